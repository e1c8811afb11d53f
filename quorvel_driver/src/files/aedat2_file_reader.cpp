// AEDAT 2.0 files (jAER): the '#' header (formats/aedat_header.h) names the
// chip, which gives the address layout and the size (formats/aedat2_format.h);
// then 8-byte records (decoding rules in formats/aedat2_decoder.h). A file
// whose records step back in time is read through a sorted copy; its
// triggers (external input events) through a copy of their own.
//
// This factory also answers for the AEDAT versions no reader takes (1.0 and
// others that are neither 3.x nor 4.0), saying so.
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "files/cancellable_factory.h"
#include "formats/aedat2_decoder.h"
#include "formats/aedat_header.h"

namespace quorvel {
namespace {

class Aedat2ReaderFactory final : public CancellableReaderFactory {
public:
    Aedat2ReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    // A file that starts with "#!AER-DAT" of this version, or of none that
    // is read, and is refused says why.
    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        auto probe = probeFile(path, kAedatMagic.size());
        if (!probe || probe->head.size() < kAedatMagic.size() ||
            std::string_view(reinterpret_cast<const char*>(probe->head.data()), kAedatMagic.size()) != kAedatMagic ||
            !readMoreOfHead(*probe, kMaxAedatHeaderBytes)) {
            return {};
        }
        const auto header = readAedatHeader(probe->head.data(), probe->head.size(), probe->wholeFile);
        if (!header) {
            refusal = "AEDAT header does not end within " + std::to_string(kMaxAedatHeaderBytes >> 10) + " KiB";
            return {};
        }
        // 3.x and 4.0 have readers of their own.
        if (header->version.rfind("3.", 0) == 0) return {};
        if (header->version.rfind("4.0", 0) == 0) {
            refusal = "AEDAT 4.0 version line does not end with \"\\r\\n\"";
            return {};
        }
        if (header->version != aedat2::kVersion) {
            refusal = "AEDAT version \"" + header->version + "\" is not read (2.0, 3.1 and 4.0 are)";
            return {};
        }
        aedat2::Chip chip = aedat2::kDvs128;
        if (!header->chip.empty()) {
            const auto named = aedat2::chipOf(header->chip);
            if (!named) {
                refusal = "AEDAT 2.0 address layout not known for source " + header->chip;
                return {};
            }
            chip = *named;
        }
        IndexedFileSetup setup;
        setup.dataOffset = header->dataOffset;
        setup.width = chip.width;
        setup.height = chip.height;
        setup.sorting = sorting_;
        setup.pass = pass_;
        setup.format.name = "AEDAT 2.0";
        setup.format.version = std::string(aedat2::kVersion);
        setup.format.detail = header->chip.empty() ? std::string("DVS128 addresses (no chip named)")
                                                   : header->chip.substr(header->chip.find_last_of('.') + 1);
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        std::string why;
        setup.refusal = &why;
        auto reader = IndexedFileReader<Aedat2Decoder>::open(std::move(probe->file), Aedat2Decoder(chip), Aedat2State{}, setup,
                                                             &shared_);
        if (!reader) {
            if (!why.empty()) refusal = "AEDAT 2.0 file: " + why;
            return {};
        }
        // A file that does not say is a DVS128's only when every address
        // fits one.
        const std::uint64_t misfits = reader->readStatistics().damagedBytes / aedat2::kRecordBytes;
        if (header->chip.empty() && misfits != 0) {
            refusal = "AEDAT 2.0 address layout not known for source (no AEChip line): " + std::to_string(misfits) +
                      " addresses do not fit a DVS128";
            return {};
        }
        return reader;
    }

private:
    const SortLimits sorting_;
    const IndexPassPlan pass_;
    SharedIndexes<FileIndex<Aedat2State>> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeAedat2ReaderFactory(SortLimits sorting, IndexPassPlan pass) {
    return std::make_shared<Aedat2ReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
