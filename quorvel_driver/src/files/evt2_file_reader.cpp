// EVT 2.0 files: a '%' header naming EVT 2.0 and a sensor of at most
// 2048 x 2048, then 32-bit words (decoding rules in formats/evt2_decoder.h).
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/evt2_decoder.h"
#include "formats/header_lines.h"

namespace quorvel {
namespace {

class Evt2ReaderFactory final : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        auto probe = probeFile(path, kMaxHeaderBytes);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, true);
        if (!header) return {};
        const EvtHeader evt = describeEvtHeader(*header);
        if (evt.version != EvtVersion::Evt20) return {};
        if (evt.width == 0 || evt.height == 0 || evt.width > evt2::kMaxSensorSide ||
            evt.height > evt2::kMaxSensorSide) {
            return {};
        }
        return IndexedFileReader<Evt2Decoder>::open(std::move(probe->file), header->dataOffset,
                                                    Evt2Decoder(evt.width, evt.height), Evt2State{}, evt.width,
                                                    evt.height, false);
    }
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeEvt2ReaderFactory() { return std::make_shared<Evt2ReaderFactory>(); }

}  // namespace quorvel
