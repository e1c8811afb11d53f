// Text event files (CSV or whitespace-separated; rules in
// formats/text_format.h). Recognised by content: text bytes only, and at
// least one line that parses as an event.
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/text_decoder.h"

namespace quorvel {
namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;

class TextReaderFactory final : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        auto probe = probeFile(path, kHeadBytes);
        if (!probe) return {};
        const auto layout = text::describeTextHead(probe->head.data(), probe->head.size(), probe->wholeFile);
        if (!layout || layout->sizeRefused) return {};
        const unsigned limitX = layout->width != 0 ? layout->width : text::kMaxSensorSide;
        const unsigned limitY = layout->height != 0 ? layout->height : text::kMaxSensorSide;
        return IndexedFileReader<TextDecoder>::open(std::move(probe->file), layout->dataOffset,
                                                    TextDecoder(limitX, limitY), TextState{}, layout->width,
                                                    layout->height, true);
    }
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeTextReaderFactory() { return std::make_shared<TextReaderFactory>(); }

}  // namespace quorvel
