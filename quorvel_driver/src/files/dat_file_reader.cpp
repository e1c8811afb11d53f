// DAT files: '%' header lines that name no EVT format, then the event type
// (CD events) and size (8) bytes, then 8-byte records (decoding rules in
// formats/dat_decoder.h). The size comes from "% Width"/"% Height" (or
// "% geometry WxH"), by the one rule of formats/sensor_size.h, else from the
// events. A file refused after its header says why.
#include "files/cancellable_factory.h"
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/dat_decoder.h"
#include "formats/header_lines.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

// "% Width" and "% Height" lines (a header with either must give both),
// else "% geometry".
StatedSensorSize datSensorSize(const HeaderLines& header) {
    const std::string* width = header.find("width");
    const std::string* height = header.find("height");
    if (width || height) return StatedSensorSize::of(width ? *width : "", height ? *height : "");
    const EvtHeader geometry = describeEvtHeader(header);
    if (geometry.sizeMalformed) return StatedSensorSize::malformed();
    if (geometry.width == 0) return StatedSensorSize::none();
    return {true, true, geometry.width, geometry.height};
}

class DatReaderFactory final : public CancellableReaderFactory {
public:
    DatReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        // A '%' header followed by a type or size byte of DAT's that is
        // refused says why.
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        auto probe = probeFile(path, kMaxHeaderBytes + 2);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, false);
        if (!header || header->find("evt") || header->find("format")) return {};
        const std::size_t at = header->dataOffset;
        if (at + 2 > probe->head.size()) return {};
        const unsigned type = probe->head[at], recordBytes = probe->head[at + 1];
        if (type != dat::kCdEventType || recordBytes != dat::kRecordBytes) {
            // Text after '%' comments is no DAT file; a record size or event
            // type of DAT's beside another value is.
            if (type == dat::kCdEventType) refusal = "DAT records of " + std::to_string(recordBytes) + " bytes; CD events take 8";
            if (recordBytes == dat::kRecordBytes) {
                refusal = "DAT file of event type " + std::to_string(type) + "; only CD events (type 0) are read";
            }
            return {};
        }
        const StatedSensorSize size = datSensorSize(*header);
        if (size.stated && !size.valid) {
            refusal = std::string("DAT header states a size that is no sensor's (") + kSensorSizeRule + ")";
            return {};
        }
        const unsigned limitX = size.valid ? size.width : kMaxSensorSide;
        const unsigned limitY = size.valid ? size.height : kMaxSensorSide;
        IndexedFileSetup setup;
        setup.dataOffset = at + 2;
        setup.width = size.width;
        setup.height = size.height;
        setup.sorting = sorting_;
        setup.pass = pass_;
        setup.format.name = "DAT";
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        std::string why;
        setup.refusal = &why;
        auto reader = IndexedFileReader<DatDecoder>::open(std::move(probe->file), DatDecoder(limitX, limitY), DatState{},
                                                          setup, &shared_);
        if (!reader && !why.empty()) refusal = "DAT file: " + why;
        return reader;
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
