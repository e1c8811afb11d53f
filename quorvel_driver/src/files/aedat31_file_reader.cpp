// AEDAT 3.1 files (cAER): the '#' header (formats/aedat_header.h) up to
// "#!END-HEADER", then packets (decoding rules in formats/aedat31_decoder.h).
// The packets read are those of the header's first "#Source" (of any
// source when the header names none): a file may hold the packets of
// several cameras. Its device name gives the size (formats/aedat31_format.h);
// else the events do. A file whose polarity packets step back in time is
// read through a sorted copy; its triggers (special events) through a copy
// of their own.
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "files/cancellable_factory.h"
#include "formats/aedat31_decoder.h"
#include "formats/aedat_header.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

class Aedat31ReaderFactory final : public CancellableReaderFactory {
public:
    Aedat31ReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    // A file that starts with "#!AER-DAT3." and is refused says why.
    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        auto probe = probeFile(path, kAedatMagic.size() + 2);
        if (!probe || probe->head.size() < kAedatMagic.size() + 2 ||
            std::string_view(reinterpret_cast<const char*>(probe->head.data()), kAedatMagic.size() + 2) !=
                std::string(kAedatMagic) + "3." ||
            !readMoreOfHead(*probe, kMaxAedatHeaderBytes)) {
            return {};
        }
        const auto header = readAedatHeader(probe->head.data(), probe->head.size(), probe->wholeFile);
        if (!header) return {};  // the AEDAT 2.0 factory says why
        if (header->version != aedat31::kVersion) {
            refusal = "AEDAT version \"" + header->version + "\" is not read (2.0, 3.1 and 4.0 are)";
            return {};
        }
        if (!header->format.empty() && header->format != "RAW") {
            refusal = "AEDAT 3.1 data of the format \"" + header->format + "\" is not read (RAW is)";
            return {};
        }
        int source = -1;
        std::string device;
        if (!header->sources.empty()) {
            source = header->sources.front().id;
            device = header->sources.front().device;
        }
        const auto sensor = aedat31::sensorOf(device);
        IndexedFileSetup setup;
        setup.dataOffset = header->dataOffset;
        setup.width = sensor ? sensor->width : 0;
        setup.height = sensor ? sensor->height : 0;
        setup.sorting = sorting_;
        setup.pass = pass_;
        setup.format.name = "AEDAT 3.1";
        setup.format.version = std::string(aedat31::kVersion);
        setup.format.detail = device.empty() ? std::string("no source named") : device + " (source " + std::to_string(source) + ")";
        const unsigned limitX = sensor ? sensor->width : kMaxSensorSide;
        const unsigned limitY = sensor ? sensor->height : kMaxSensorSide;
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        std::string why;
        setup.refusal = &why;
        auto reader = IndexedFileReader<Aedat31Decoder>::open(std::move(probe->file), Aedat31Decoder(source, limitX, limitY),
                                                              Aedat31State::atDataStart(), setup, &shared_);
        if (!reader && !why.empty()) refusal = "AEDAT 3.1 file: " + why;
        return reader;
    }

private:
    const SortLimits sorting_;
    const IndexPassPlan pass_;
    SharedIndexes<FileIndex<Aedat31State>> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeAedat31ReaderFactory(SortLimits sorting, IndexPassPlan pass) {
    return std::make_shared<Aedat31ReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
