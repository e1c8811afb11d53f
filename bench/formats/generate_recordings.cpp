// Writes the benchmark recordings: a dense vectorised EVT 3.0 file and an
// unvectorised EVT 2.0 file of about the same size, from the same kind of
// scene at 1280 x 720: row runs of 8 to 48 pixels with three quarters of
// their pixels set, mixed with single events, time advancing a microsecond
// every few events. The EVT 3.0 file is what our recorder writes; the
// EVT 2.0 file, which the driver does not write, comes from the test codec.
//
//   formats_generate <evt3 path> <evt2 path> <bytes per file>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "evt2_codec.h"
#include "formats/evt3_writer.h"

namespace {

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;

// The scene: batches of events in time order, endless.
class Scene {
public:
    explicit Scene(std::uint64_t seed) : rng_(seed) {}

    // Appends about `count` events to `out` (cleared first).
    void next(std::vector<quorvel::EventRecord>& out, std::size_t count) {
        out.clear();
        while (out.size() < count) {
            if (++groups_ % 3 == 0) ++time_;
            const auto y = static_cast<std::uint16_t>(rng_() % kHeight);
            const auto p = static_cast<std::uint8_t>(rng_() & 1);
            if (rng_() % 100 < 30) {
                const unsigned length = 8 + static_cast<unsigned>(rng_() % 41);
                const unsigned x0 = static_cast<unsigned>(rng_() % (kWidth - length));
                for (unsigned i = 0; i < length; ++i) {
                    if (rng_() % 4 != 0) out.push_back(event(x0 + i, y, p));
                }
            } else {
                out.push_back(event(static_cast<unsigned>(rng_() % kWidth), y, p));
            }
        }
    }

private:
    quorvel::EventRecord event(unsigned x, std::uint16_t y, std::uint8_t p) const {
        quorvel::EventRecord e;
        e.timestampUs = time_;
        e.x = static_cast<std::uint16_t>(x);
        e.y = y;
        e.polarity = p;
        return e;
    }

    std::mt19937_64 rng_;
    std::uint64_t time_ = 1'000'000;
    std::uint64_t groups_ = 0;
};

bool writeEvt3(const std::string& path, std::uint64_t bytes) {
    auto writer = quorvel::Evt3Writer::create(path, kWidth, kHeight);
    if (!writer) return false;
    Scene scene(1);
    std::vector<quorvel::EventRecord> batch;
    std::uint64_t events = 0;
    while (writer->bytesWritten() < bytes) {
        scene.next(batch, 65536);
        if (!writer->appendEvents(batch.data(), batch.data() + batch.size())) return false;
        events += batch.size();
    }
    const bool ok = writer->finish();
    std::printf("wrote %s: %llu events, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(events),
                static_cast<unsigned long long>(writer->bytesWritten()));
    return ok;
}

bool writeEvt2(const std::string& path, std::uint64_t bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const auto header = test_codec::evt2::encodeRaw(kWidth, kHeight, {});
    std::fwrite(header.data(), 1, header.size(), file);
    Scene scene(2);
    std::vector<quorvel::EventRecord> batch;
    std::vector<test_codec::Event> events;
    std::uint64_t written = header.size(), count = 0;
    while (written < bytes) {
        scene.next(batch, 65536);
        events.clear();
        for (const auto& e : batch) events.push_back({e.timestampUs, e.x, e.y, e.polarity});
        // Each batch starts with its own TIME_HIGH, which the stream already
        // has or moves on from.
        const auto words = test_codec::evt2::encodeWords(events, {});
        // Little-endian words, as the machines this runs on store them.
        if (std::fwrite(words.data(), 4, words.size(), file) != words.size()) {
            std::fclose(file);
            return false;
        }
        written += 4 * words.size();
        count += batch.size();
    }
    std::printf("wrote %s: %llu events, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(written));
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <evt3 path> <evt2 path> <bytes per file>\n", argv[0]);
        return 2;
    }
    const std::uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
    if (!writeEvt3(argv[1], bytes) || !writeEvt2(argv[2], bytes)) {
        std::fprintf(stderr, "could not write the recordings\n");
        return 1;
    }
    return 0;
}
