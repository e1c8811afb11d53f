// Writes the AEDAT 4 seeds of the fuzz target with the test codec: small
// files of every compression (committed under fuzz/corpus/aedat4/), or with
// --large one file of many packets that spans several checkpoints (written
// by scripts/fuzz.js into its build folder before each run).
//   aedat4_seeds <folder> [--large]
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aedat4_codec.h"

namespace {

using namespace quorvel_test_codec;

// Advances the caller's `t` by 0 to 19 per event, so times never go back, neighbours may share
// one, and the next packet continues where this one ended.
std::vector<Aedat4Event> events(std::mt19937_64& rng, std::int64_t& t, int count, int width, int height) {
    std::vector<Aedat4Event> out;
    for (int i = 0; i < count; ++i) {
        t += static_cast<std::int64_t>(rng() % 20);
        // Braces evaluate their elements left to right, which fixes the order of the random draws
        // and so the events a seed gives.
        out.push_back({t, static_cast<std::int16_t>(rng() % static_cast<unsigned>(width)),
                       static_cast<std::int16_t>(rng() % static_cast<unsigned>(height)), (rng() & 1) != 0});
    }
    return out;
}

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Closes even after a short write; fclose also reports buffered bytes that could not be
    // flushed.
    return std::fclose(out) == 0 && ok;
}

std::vector<std::uint8_t> recording(Aedat4Compression compression, int packets, int perPacket, bool table) {
    // Seeded from the arguments alone, so a repeated call draws the same events.
    std::mt19937_64 rng(static_cast<std::uint64_t>(compression) * 31 + static_cast<std::uint64_t>(packets));
    Aedat4Writer writer(compression, {{0, "EVTS", 64, 48}, {2, "TRIG"}, {5, "IMUS"}});
    std::int64_t t = 1'600'000'000'000'000;
    for (int p = 0; p < packets; ++p) {
        writer.addEvents(0, events(rng, t, perPacket, 64, 48));
        // With 4 packets, p = 1 adds triggers and p = 2 the raw packet. Triggers run from the last
        // event's time to 4 past it without moving `t`, so the next packet's events may start
        // before the last trigger.
        if (p % 3 == 1) writer.addTriggers(2, {{t, 1}, {t + 1, 2}, {t + 2, 4}, {t + 3, 0}, {t + 4, 5}});
        if (p % 4 == 2) writer.addRawPacket(5, std::vector<std::uint8_t>(24, 0x3C));
    }
    return writer.build(table).bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--large]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    if (argc > 2 && std::strcmp(argv[2], "--large") == 0) {
        // 60 packets of 300 make 18,000 events.
        ok = write(dir + "/large-lz4.aedat4", recording(Aedat4Compression::Lz4, 60, 300, true));
    } else {
        // The chain stops at the first failed write, leaving the earlier files in place.
        ok = write(dir + "/plain.aedat4", recording(Aedat4Compression::None, 4, 20, false)) &&
             write(dir + "/plain-table.aedat4", recording(Aedat4Compression::None, 3, 20, true)) &&
             write(dir + "/lz4-table.aedat4", recording(Aedat4Compression::Lz4, 4, 30, true)) &&
             write(dir + "/zstd.aedat4", recording(Aedat4Compression::Zstd, 4, 30, false));
    }
    if (!ok) std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
