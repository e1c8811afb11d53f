// DAT files: '%' header lines that name no EVT format, then the event type
// (CD events) and size (8) bytes, then 8-byte records (decoding rules in
// formats/dat_decoder.h). The size comes from "% Width"/"% Height" (or
// "% geometry WxH"), else from the events. A file refused after its header
// says why.
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "files/refusing_reader_factory.h"
#include "formats/dat_decoder.h"
#include "formats/header_lines.h"

namespace quorvel {
namespace {

std::optional<std::uint64_t> headerNumber(const HeaderLines& header, std::string_view key) {
    const std::string* value = header.find(key);
    return value ? parseUnsigned(*value, 0xFFFFFFFFu) : std::nullopt;
}

class DatReaderFactory final : public RefusingReaderFactory {
public:
    DatReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

private:
    // A '%' header followed by a type or size byte of DAT's that is refused
    // says why.
    std::unique_ptr<EvFileReader> open(const std::string& path, std::string& refusal) override {
        auto probe = probeFile(path, kMaxHeaderBytes + 2);
        if (!probe) return {};
        const auto header = readHeaderLines(probe->head.data(), probe->head.size(), probe->wholeFile, false);
        if (!header || header->find("evt") || header->find("format")) return {};
        const std::size_t at = header->dataOffset;
        if (at + 2 > probe->head.size()) return {};
        const unsigned type = probe->head[at], size = probe->head[at + 1];
        if (type != dat::kCdEventType || size != dat::kRecordBytes) {
            // Text after '%' comments is no DAT file; a record size or event
            // type of DAT's beside another value is.
            if (type == dat::kCdEventType) refusal = "DAT records of " + std::to_string(size) + " bytes; CD events take 8";
            if (size == dat::kRecordBytes) refusal = "DAT file of event type " + std::to_string(type) + "; only CD events (type 0) are read";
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
        if ((width != 0) != (height != 0) || width > dat::kMaxSensorSide || height > dat::kMaxSensorSide) {
            refusal = "DAT header claims a sensor of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels; at most " + std::to_string(dat::kMaxSensorSide) + " on each side are read";
            return {};
        }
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
        std::string why;
        auto reader = IndexedFileReader<DatDecoder>::open(std::move(probe->file), DatDecoder(limitX, limitY), DatState{},
                                                          setup, &shared_, &why);
        if (!reader) refusal = "DAT file: " + why;
        return reader;
    }

    const SortLimits sorting_;
    const IndexPassPlan pass_;
    SharedIndexes<FileIndex<DatState>> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeDatReaderFactory(SortLimits sorting, IndexPassPlan pass) {
    return std::make_shared<DatReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
