// The reader factory shared by the EVT formats: a '%' header naming the
// format's version and a sensor size (sensor_size.h: the one rule of every
// format), then the format's words, decoded by Decoder. A header line
// "% start_time_us N" moves every time the words give by N (a file with
// absolute times is written counting from its first event); a line that
// holds no whole number refuses the file. Readers of a file open at once
// share its index; an opening pass gives up when the request asks it to.
// A header that names the format but gives no size it can take refuses the
// file, saying so.
#pragma once

#include <memory>
#include <string>

#include "files/cancellable_factory.h"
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
class EvtReaderFactory final : public CancellableReaderFactory {
public:
    explicit EvtReaderFactory(IndexPassPlan pass) : pass_(pass) {}

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        // A file whose header names this format and is refused says why.
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        auto probe = probeFile(path, kMaxHeaderBytes);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, true);
        if (!header) return {};
        const EvtHeader evt = describeEvtHeader(*header);
        if (evt.version != version) return {};
        const std::string name = evtFormatName(version);
        if (!isSensorSize(evt.width, evt.height)) {
            refusal = evt.sizeMalformed ? name + " header states a size that is no sensor's (" + kSensorSizeRule + ")"
                                        : name + " header gives no sensor size (width= and height= on the format line, "
                                                 "or a geometry line)";
            return {};
        }
        if (evt.startTimeMalformed) {
            refusal = name + " header's start_time_us is no whole number of microseconds";
            return {};
        }
        IndexedFileSetup setup;
        setup.dataOffset = header->dataOffset;
        setup.width = evt.width;
        setup.height = evt.height;
        setup.pass = pass_;
        setup.format.name = name;
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        setup.refusal = &request.refusal;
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
