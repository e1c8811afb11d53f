// Writes the event files whose density has no bound but the format's, with
// the test codec (never our writer): millions of events within one
// microsecond, as a damaged or hostile file may hold them.
//
//   playback_generate_crafted <folder>
// writes there (each only when it is missing):
//   aedat4-dense-8.aedat4         ZSTD, 8 packets of 16.7 M events, each at one µs, 1 µs apart
//   aedat4-dense-8-spaced.aedat4  the same, the packets 1 s apart
//   aedat4-dense-50-spaced.aedat4 50 such packets, 1 s apart
//   evt3-vectors-40MB.raw         EVT 3.0: 40 MB of VECT_12 words, all at one time
//   dat-zeros-2GB.dat             DAT: a header, then 2 GiB of zero bytes (2^28 events at t = 0)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aedat4_codec.h"
#include "dat_codec.h"
#include "evt3_codec.h"

namespace {

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;
// Just under the reader's bound on a packet body (256 MiB).
constexpr std::size_t kPacketEvents = 16700000;
constexpr std::int64_t kUnixStartUs = 1700000000000000;

bool writeFile(const std::filesystem::path& path, const test_codec::Bytes& bytes) {
    const std::filesystem::path partial = path.string() + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) return false;
    std::filesystem::rename(partial, path);
    std::printf("wrote %s: %zu bytes\n", path.c_str(), bytes.size());
    return true;
}

// One pixel per packet, its polarity alternating: a few kilobytes of ZSTD
// per packet, as the files that took the process down were. Each body is
// kept at its compressed size (the codec's own buffer is as large as the
// packet's bound), so that writing 50 of them costs what one does; without
// a data table, whose times would need the packets' own.
bool denseAedat4(const std::filesystem::path& path, int packets, std::int64_t packetStepUs) {
    namespace a4 = test_codec::aedat4;
    a4::Writer writer(a4::Compression::Zstd, {a4::Stream{1, "EVTS", static_cast<int>(kWidth), static_cast<int>(kHeight)}});
    std::vector<a4::EventElement> events(kPacketEvents);
    for (int k = 0; k < packets; ++k) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            events[i].t = kUnixStartUs + k * packetStepUs;
            events[i].x = static_cast<std::int16_t>((k * 37) % kWidth);
            events[i].y = static_cast<std::int16_t>((k * 11) % kHeight);
            events[i].on = (i & 1) != 0;
        }
        const std::vector<std::uint8_t> body = writer.compress(a4::eventBuffer(events));
        writer.addRawPacket(1, std::vector<std::uint8_t>(body.begin(), body.end()), static_cast<std::int64_t>(events.size()));
    }
    return writeFile(path, writer.build(false).bytes);
}

bool vectorsAtOneTime(const std::filesystem::path& path, std::size_t bytes) {
    namespace e3 = test_codec::evt3;
    std::vector<std::uint16_t> words = {e3::timeHigh(0), e3::timeLow(1)};
    // Rows of VECT_BASE_X and 53 VECT_12 words: 636 events per row.
    for (unsigned y = 0; words.size() * 2 < bytes; y = (y + 1) % kHeight) {
        words.push_back(e3::addrY(y));
        words.push_back(e3::vectBaseX(0, y & 1));
        for (int v = 0; v < 53; ++v) words.push_back(e3::vect12(0xFFF));
    }
    return writeFile(path, e3::encodeRaw(kWidth, kHeight, words));
}

bool zeroDat(const std::filesystem::path& path, std::uint64_t zeroBytes) {
    const std::filesystem::path partial = path.string() + ".partial";
    const test_codec::Bytes header = test_codec::dat::encode(kWidth, kHeight, {});
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    const std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
    for (std::uint64_t left = zeroBytes; written && left != 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        written = std::fwrite(zeros.data(), 1, piece, file) == piece;
        left -= piece;
    }
    if (std::fclose(file) != 0 || !written) return false;
    std::filesystem::rename(partial, path);
    std::printf("wrote %s: %llu bytes\n", path.c_str(), static_cast<unsigned long long>(header.size() + zeroBytes));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto missing = [&](const char* name) { return !std::filesystem::exists(folder / name); };
    bool ok = true;
    if (missing("aedat4-dense-8.aedat4")) ok = denseAedat4(folder / "aedat4-dense-8.aedat4", 8, 1) && ok;
    if (missing("aedat4-dense-8-spaced.aedat4")) ok = denseAedat4(folder / "aedat4-dense-8-spaced.aedat4", 8, 1000000) && ok;
    if (missing("aedat4-dense-50-spaced.aedat4")) ok = denseAedat4(folder / "aedat4-dense-50-spaced.aedat4", 50, 1000000) && ok;
    if (missing("evt3-vectors-40MB.raw")) ok = vectorsAtOneTime(folder / "evt3-vectors-40MB.raw", 40000000) && ok;
    if (missing("dat-zeros-2GB.dat")) ok = zeroDat(folder / "dat-zeros-2GB.dat", std::uint64_t{2} << 30) && ok;
    return ok ? 0 : 1;
}
