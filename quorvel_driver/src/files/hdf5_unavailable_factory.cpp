// The HDF5 factory of a build without libhdf5: it recognises the files and
// refuses them with the reason, so that they are not taken for another
// format nor refused as unknown; and the HDF5 writer of such a build, which
// refuses every file with the reason.
#include <algorithm>
#include <array>

#include "files/file_probe.h"
#include "files/hdf5_file_writer.h"
#include "files/reader_factories.h"
#include "formats/hdf5_layout.h"

namespace quorvel {
namespace {

class UnavailableHdf5ReaderFactory final : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string&) override { return {}; }

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        const auto probe = probeFile(request.path, hdf5::kSignature.size());
        if (!probe || !startsLikeHdf5(*probe)) return {};
        request.refusal = "HDF5 files cannot be read by this build of the driver: it was built without libhdf5";
        return {};
    }

private:
    static bool startsLikeHdf5(const FileProbe& probe) {
        const auto& signature = hdf5::kSignature;
        std::array<std::uint8_t, 8> bytes{};
        for (std::uint64_t at = 0; at + bytes.size() <= probe.file->size(); at = at == 0 ? hdf5::kFirstUserBlockBytes : at * 2) {
            if (probe.file->readAt(at, bytes.data(), bytes.size()) != bytes.size()) return false;
            if (std::equal(signature.begin(), signature.end(), bytes.begin())) return true;
        }
        return false;
    }
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeHdf5ReaderFactory(SortLimits) {
    return std::make_shared<UnavailableHdf5ReaderFactory>();
}

std::unique_ptr<EvFileWriter> makeHdf5FileWriter(const std::string&, const FileWriterOptions&, std::string& refusal) {
    refusal = "HDF5 files cannot be written by this build of the driver: it was built without libhdf5";
    return {};
}

}  // namespace quorvel
