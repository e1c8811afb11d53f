// Writes a dense 1280 x 720 EVT 3.0 recording at a fixed event rate with the
// driver's writer: every microsecond a few row runs (stored as vectors) and
// single events at random places, about `rate` events per second.
//
//   playback_generate <out> <duration us> <events per second>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/evt3_writer.h"

namespace {

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;
constexpr std::uint64_t kStartUs = 1'000'000;

// xorshift64*: fast enough that the writer, not the scene, sets the pace.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <out> <duration us> <events per second>\n", argv[0]);
        return 2;
    }
    const std::uint64_t durationUs = std::strtoull(argv[2], nullptr, 10);
    const double perUs = std::strtod(argv[3], nullptr) / 1e6;
    auto writer = quorvel::Evt3Writer::create(argv[1], kWidth, kHeight);
    if (!writer) return 1;

    Random random;
    std::vector<quorvel::EventRecord> batch;
    batch.reserve(1 << 20);
    double owed = 0;
    std::uint64_t total = 0;
    for (std::uint64_t t = kStartUs; t < kStartUs + durationUs; ++t) {
        owed += perUs;
        while (owed >= 1) {
            quorvel::EventRecord e;
            e.timestampUs = t;
            e.y = static_cast<std::uint16_t>(random.next() % kHeight);
            e.polarity = static_cast<std::uint8_t>(random.next() & 1u);
            if (owed >= 16 && random.next() % 2 == 0) {
                // A run along the row, three quarters of its pixels set.
                const unsigned length = 8 + random.next() % 25;
                const unsigned x0 = random.next() % (kWidth - length);
                for (unsigned i = 0; i < length; ++i) {
                    if (random.next() % 4 == 0) continue;
                    e.x = static_cast<std::uint16_t>(x0 + i);
                    batch.push_back(e);
                    owed -= 1;
                }
            } else {
                e.x = static_cast<std::uint16_t>(random.next() % kWidth);
                batch.push_back(e);
                owed -= 1;
            }
        }
        if (batch.size() >= (1u << 20) - 64) {
            if (!writer->appendEvents(batch.data(), batch.data() + batch.size())) return 1;
            total += batch.size();
            batch.clear();
        }
    }
    if (!writer->appendEvents(batch.data(), batch.data() + batch.size())) return 1;
    total += batch.size();
    if (!writer->finish()) return 1;
    std::printf("wrote %s: %llu events over %llu us, %llu bytes\n", argv[1], static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(durationUs), static_cast<unsigned long long>(writer->bytesWritten()));
    return 0;
}
