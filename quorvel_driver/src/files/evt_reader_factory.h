// The reader factory shared by the EVT formats: a '%' header naming the
// format's version and a sensor size (sensor_size.h: the one rule of every
// format), then the format's words, decoded by Decoder. A header line
// "% start_time_us N" moves every time the words give by N (a file with
// absolute times is written counting from its first event); a line that
// holds no whole number refuses the file. Readers of a file
// open at once share its index.
#pragma once

#include <memory>
#include <string>

#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "formats/header_lines.h"
#include "formats/sensor_size.h"
#include "quorvel/registry.h"

namespace quorvel {

constexpr const char* evtFormatName(EvtVersion version) {
    switch (version) {
        case EvtVersion::Evt20: return "EVT 2.0";
        case EvtVersion::Evt21: return "EVT 2.1";
        case EvtVersion::Evt30: return "EVT 3.0";
        case EvtVersion::None: break;
    }
    return "";
}

template <typename Decoder, typename State, EvtVersion version>
class EvtReaderFactory final : public FileReaderFactory {
public:
    explicit EvtReaderFactory(IndexPassPlan pass) : pass_(pass) {}

    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        auto probe = probeFile(path, kMaxHeaderBytes);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, true);
        if (!header) return {};
        const EvtHeader evt = describeEvtHeader(*header);
        if (evt.version != version) return {};
        if (!isSensorSize(evt.width, evt.height) || evt.startTimeMalformed) return {};
        IndexedFileSetup setup;
        setup.dataOffset = header->dataOffset;
        setup.width = evt.width;
        setup.height = evt.height;
        setup.pass = pass_;
        setup.name = path;
        setup.format.name = evtFormatName(version);
        // Times counted from a start the header gives are that start's
        // (Unix) times: the reader gives them so.
        setup.timeOffsetUs = evt.startTimeUs.value_or(0);
        setup.format.absoluteTime = evt.startTimeUs.has_value();
        return IndexedFileReader<Decoder>::open(std::move(probe->file), Decoder(evt.width, evt.height), State{}, setup,
                                                &shared_);
    }

private:
    const IndexPassPlan pass_;
    SharedIndexes<FileIndex<State>> shared_;
};

}  // namespace quorvel
