// EVT 3.0 files: a '%' header naming EVT 3.0 and a sensor of at most
// 2048 x 2048, then 16-bit words (decoding rules in formats/evt3_decoder.h).
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/evt3_decoder.h"
#include "formats/header_lines.h"

namespace quorvel {
namespace {

class Evt3ReaderFactory final : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        auto probe = probeFile(path, kMaxHeaderBytes);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, true);
        if (!header) return {};
        const EvtHeader evt = describeEvtHeader(*header);
        if (evt.version != EvtVersion::Evt30) return {};
        if (evt.width == 0 || evt.height == 0 || evt.width > evt3::kMaxSensorSide ||
            evt.height > evt3::kMaxSensorSide) {
            return {};
        }
        return IndexedFileReader<Evt3Decoder>::open(std::move(probe->file), header->dataOffset,
                                                    Evt3Decoder(evt.width, evt.height), Evt3State{}, evt.width,
                                                    evt.height, false);
    }
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeEvt3ReaderFactory() { return std::make_shared<Evt3ReaderFactory>(); }

}  // namespace quorvel
