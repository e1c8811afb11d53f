// Text event files (CSV or whitespace-separated; rules in
// formats/text_format.h). Recognised by content: text bytes only, and at
// least one line that parses as an event.
#include "files/cancellable_factory.h"
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/sensor_size.h"
#include "formats/text_decoder.h"

namespace quorvel {
namespace {

// The layout is judged from this head alone; `wholeFile` goes along with it, since the head of a
// longer file may end in the middle of a line.
constexpr std::size_t kHeadBytes = 64 * 1024;

class TextReaderFactory final : public CancellableReaderFactory {
public:
    TextReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    // An empty result with `refusal` untouched means that the probe or the layout check did not
    // take the file, or that the open failed without giving a reason.
    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        // A text file that is refused says why.
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        auto probe = probeFile(path, kHeadBytes);
        if (!probe) return {};
        const auto layout = text::describeTextHead(probe->head.data(), probe->head.size(), probe->wholeFile);
        if (!layout) return {};
        if (layout->sizeRefused) {
            refusal = std::string("text file states a size that is no sensor's (") + kSensorSizeRule + ")";
            return {};
        }
        const std::string size = std::to_string(layout->width) + " x " + std::to_string(layout->height);
        // A side the file does not state is 0: the decoder is then bounded by kMaxSensorSide,
        // while `setup` still carries the 0.
        const unsigned limitX = layout->width != 0 ? layout->width : kMaxSensorSide;
        const unsigned limitY = layout->height != 0 ? layout->height : kMaxSensorSide;
        IndexedFileSetup setup;
        setup.dataOffset = layout->dataOffset;
        setup.width = layout->width;
        setup.height = layout->height;
        setup.requireItems = true;
        setup.sorting = sorting_;
        setup.pass = pass_;
        setup.format.name = "text";
        // `setup` holds bare pointers to `cancellation` and `why`, so both must live until open()
        // has returned.
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        std::string why;
        setup.refusal = &why;
        auto reader = IndexedFileReader<TextDecoder>::open(std::move(probe->file), TextDecoder(limitX, limitY), TextState{},
                                                           setup, &shared_);
        // A 640 x 480 file without a usable line is refused with "... reads as an event (t,x,y,p)
        // inside its 640 x 480 sensor"; with width 0 the size is left out.
        if (!reader && !why.empty()) {
            refusal = why == kHoldsNoEvents
                          ? "no line of the text file reads as an event (t,x,y,p)" +
                                (layout->width != 0 ? " inside its " + size + " sensor" : std::string())
                          : "text file: " + why;
        }
        return reader;
    }

private:
    const SortLimits sorting_;
    const IndexPassPlan pass_;
    // Belongs to the factory, not to one open, so that each open through it is handed the same
    // indexes; it must stay mutable for that.
    SharedIndexes<FileIndex<TextState>> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeTextReaderFactory(SortLimits sorting, IndexPassPlan pass) {
    return std::make_shared<TextReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
