// DAT files: '%' header lines that name no EVT format, then the event type
// (CD events) and size (8) bytes, then 8-byte records (decoding rules in
// formats/dat_decoder.h). The size comes from "% Width"/"% Height" (or
// "% geometry WxH"), else from the events.
#include "files/cancellable_factory.h"
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/dat_decoder.h"
#include "formats/header_lines.h"

namespace quorvel {
namespace {

std::optional<std::uint64_t> headerNumber(const HeaderLines& header, std::string_view key) {
    const std::string* value = header.find(key);
    return value ? parseUnsigned(*value, 0xFFFFFFFFu) : std::nullopt;
}

class DatReaderFactory final : public CancellableReaderFactory {
public:
    DatReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        const std::string& path = request.path;
        auto probe = probeFile(path, kMaxHeaderBytes + 2);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, false);
        if (!header || header->find("evt") || header->find("format")) return {};
        const std::size_t at = header->dataOffset;
        if (at + 2 > probe->head.size() || probe->head[at] != dat::kCdEventType ||
            probe->head[at + 1] != dat::kRecordBytes) {
            return {};
        }
        unsigned width = 0, height = 0;
        const auto w = headerNumber(*header, "width");
        const auto h = headerNumber(*header, "height");
        if (w && h) {
            width = static_cast<unsigned>(*w);
            height = static_cast<unsigned>(*h);
        } else {
            const EvtHeader geometry = describeEvtHeader(*header);
            width = geometry.width;
            height = geometry.height;
        }
        if ((width != 0) != (height != 0) || width > dat::kMaxSensorSide || height > dat::kMaxSensorSide) return {};
        const unsigned limitX = width != 0 ? width : dat::kMaxSensorSide;
        const unsigned limitY = height != 0 ? height : dat::kMaxSensorSide;
        IndexedFileSetup setup;
        setup.dataOffset = at + 2;
        setup.width = width;
        setup.height = height;
        setup.sorting = sorting_;
        setup.pass = pass_;
        setup.name = path;
        setup.format.name = "DAT";
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        setup.refusal = &request.refusal;
        return IndexedFileReader<DatDecoder>::open(std::move(probe->file), DatDecoder(limitX, limitY), DatState{}, setup,
                                                    &shared_);
    }

private:
    const SortLimits sorting_;
    const IndexPassPlan pass_;
    SharedIndexes<FileIndex<DatState>> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeDatReaderFactory(SortLimits sorting, IndexPassPlan pass) {
    return std::make_shared<DatReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
