// write_aedat4_file: a test tool that writes an AEDAT 4 recording with the
// test codec (quorvel_driver/tests/codec), so that JavaScript tests can play
// back a file of the other camera family's format.
//
//   write_aedat4_file <out> <width> <height> <events> <compression> [t:type ...]
//
// <events> is a file of packed 16-byte EventRecords in time order (as
// test/support/harness.js packs them), written in packets of 1000 events;
// <compression> is none, lz4, lz4high, zstd or zstdhigh; each t:type
// argument is an element of the trigger stream (type 1 external rising
// edge, 2 falling, 4 generator rising, ...), in one packet after the events.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aedat4_codec.h"

int main(int argc, char** argv) {
    using namespace quorvel_test_codec;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <out> <width> <height> <events> <compression> [t:type ...]\n", argv[0]);
        return 2;
    }
    const std::string compressionName = argv[5];
    const char* names[] = {"none", "lz4", "lz4high", "zstd", "zstdhigh"};
    int compression = -1;
    for (int i = 0; i < 5; ++i) {
        if (compressionName == names[i]) compression = i;
    }
    if (compression < 0) {
        std::fprintf(stderr, "unknown compression %s\n", argv[5]);
        return 2;
    }
    Aedat4Writer writer(static_cast<Aedat4Compression>(compression),
                        {{0, "EVTS", std::atoi(argv[2]), std::atoi(argv[3])}, {1, "IMUS"}, {5, "TRIG"}});

    std::ifstream in(argv[4], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Aedat4Event> packet;
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        // EventRecord: u64 time, u16 x, u16 y, u8 polarity.
        std::uint64_t t;
        std::uint16_t x, y;
        std::memcpy(&t, bytes.data() + at, 8);
        std::memcpy(&x, bytes.data() + at + 8, 2);
        std::memcpy(&y, bytes.data() + at + 10, 2);
        packet.push_back({static_cast<std::int64_t>(t), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          bytes[at + 12] != 0});
        if (packet.size() == 1000) {
            writer.addEvents(0, packet);
            packet.clear();
        }
    }
    if (!packet.empty()) writer.addEvents(0, packet);
    std::vector<Aedat4Trigger> triggers;
    for (int i = 6; i < argc; ++i) {
        unsigned long long t = 0;
        int type = 0;
        if (std::sscanf(argv[i], "%llu:%d", &t, &type) != 2) {
            std::fprintf(stderr, "bad trigger %s\n", argv[i]);
            return 2;
        }
        triggers.push_back({static_cast<std::int64_t>(t), static_cast<std::int8_t>(type)});
    }
    if (!triggers.empty()) writer.addTriggers(5, triggers);

    const auto file = writer.build(true);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
