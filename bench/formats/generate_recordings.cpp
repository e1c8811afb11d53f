// Writes the benchmark recordings, each of about `bytes` (of file for the
// raw formats, of decompressed packets for AEDAT 4), from the same kind of
// scene at 1280 x 720: row runs of 8 to 48 pixels with three quarters of
// their pixels set, mixed with single events, time advancing a microsecond
// every few events. Kinds: evt3 (dense, vectorised: what our recorder
// writes), and, from the test codec, the formats the driver does not write:
// evt2 (unvectorised), evt21 (32-pixel masks), aedat4-lz4 and aedat4-zstd
// (packets of 8192 events at Unix times, as the other family's tools record
// them); and ROS 2 bags of the words of an evt3 file: bag-db3 (SQLite),
// bag-mcap, bag-mcap-lz4, bag-mcap-zstd (chunks of 768 KiB, rosbag2's size,
// CRCs 0 as rosbag2 writes them), packets of 16384 words (32 KiB: about a
// millisecond of the scene, a camera driver's usual packet).
//
//   formats_generate <bytes> <kind>=<path> [<kind>=<path> ...]
//   (a bag's kind is <kind>=<path>@<evt3 file>: the words it wraps)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "aedat4_codec.h"
#include "evt21_codec.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "formats/evt3_writer.h"
#include "ros2_bag_codec.h"

namespace {

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;

// The scene: batches of events in time order, endless.
class Scene {
public:
    explicit Scene(std::uint64_t seed, std::uint64_t firstTime = 1'000'000) : rng_(seed), time_(firstTime) {}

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
    std::uint64_t time_;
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

// A stream of the test codec's words: `header`, then the scene of `seed`
// in batches, each encoded by `encode` (which starts with its own TIME_HIGH,
// one the stream already has or moves on from) and written as the words
// are in memory: little-endian, as the machines this runs on store them.
template <class Encode>
bool writeWordStream(const std::string& path, std::uint64_t bytes, const test_codec::Bytes& header, std::uint64_t seed,
                     Encode encode) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fwrite(header.data(), 1, header.size(), file);
    Scene scene(seed);
    std::vector<quorvel::EventRecord> batch;
    std::vector<test_codec::Event> events;
    std::uint64_t written = header.size(), count = 0;
    while (written < bytes) {
        scene.next(batch, 65536);
        events.clear();
        for (const auto& e : batch) events.push_back({e.timestampUs, e.x, e.y, e.polarity});
        const auto words = encode(events);
        const std::size_t wordBytes = sizeof(words[0]);
        if (std::fwrite(words.data(), wordBytes, words.size(), file) != words.size()) {
            std::fclose(file);
            return false;
        }
        written += wordBytes * words.size();
        count += batch.size();
    }
    std::printf("wrote %s: %llu events, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(written));
    return std::fclose(file) == 0;
}

bool writeEvt2(const std::string& path, std::uint64_t bytes) {
    return writeWordStream(path, bytes, test_codec::evt2::encodeRaw(kWidth, kHeight, {}), 2,
                           [](const auto& events) { return test_codec::evt2::encodeWords(events, {}); });
}

// Events of one time, row and polarity within 32 pixels share a word.
bool writeEvt21(const std::string& path, std::uint64_t bytes) {
    return writeWordStream(path, bytes, test_codec::evt21::encodeRaw(kWidth, kHeight, {}), 3,
                           [](const auto& events) { return test_codec::evt21::encodeWords(events, {}); });
}

bool writeAedat4(const std::string& path, std::uint64_t decompressedBytes, test_codec::aedat4::Compression compression) {
    using namespace test_codec::aedat4;
    Writer writer(compression, {{0, "EVTS", static_cast<int>(kWidth), static_cast<int>(kHeight)}, {2, "TRIG"}});
    Scene scene(4, 1'700'000'000'000'000);
    std::vector<quorvel::EventRecord> batch;
    std::vector<EventElement> packet;
    std::uint64_t events = 0;
    while (events * 16 < decompressedBytes) {
        scene.next(batch, 8192);
        packet.clear();
        for (const auto& e : batch) {
            packet.push_back({static_cast<std::int64_t>(e.timestampUs), static_cast<std::int16_t>(e.x),
                              static_cast<std::int16_t>(e.y), e.polarity != 0});
        }
        writer.addEvents(0, packet);
        events += batch.size();
    }
    const auto file = writer.build(true);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
    std::printf("wrote %s: %llu events, %zu packets, %zu bytes\n", path.c_str(), static_cast<unsigned long long>(events),
                file.packetOffsets.size(), file.bytes.size());
    return std::fclose(out) == 0 && ok;
}

// The words after the header of the evt3 file `raw`, as EventPackets of
// `packetWords` words each, handed to `add` one by one.
template <class Add>
bool eachPacketOf(const std::string& raw, std::size_t packetWords, Add add) {
    std::FILE* file = std::fopen(raw.c_str(), "rb");
    if (!file) return false;
    // The '%' header ends with "% end\n".
    std::string line;
    for (int c = 0; (c = std::fgetc(file)) != EOF;) {
        line.push_back(static_cast<char>(c));
        if (c != '\n') continue;
        const bool end = line == "% end\n";
        line.clear();
        if (end) break;
    }
    test_codec::ros2::Packet packet;
    packet.width = kWidth;
    packet.height = kHeight;
    packet.encoding = "evt3";
    std::uint64_t seq = 0;
    while (true) {
        packet.payload.resize(2 * packetWords);
        packet.payload.resize(std::fread(packet.payload.data(), 1, packet.payload.size(), file) & ~std::size_t{1});
        if (packet.payload.empty()) break;
        packet.seq = seq++;
        add(test_codec::ros2::Message{1, 1'700'000'000'000'000'000ull + 1'000'000ull * packet.seq, test_codec::ros2::cdr(packet)});
    }
    std::fclose(file);
    return true;
}

bool writeBag(const std::string& kind, const std::string& path, const std::string& raw) {
    namespace bag = test_codec::ros2;
    constexpr std::size_t kPacketWords = 16384;
    const std::vector<bag::Topic> topics = {{"/imu", "sensor_msgs/msg/Imu"}, {"/event_camera/events"}};
    std::uint64_t packets = 0;
    bool ok = false;
    if (kind == "bag-db3") {
        bag::Db3Writer writer(path, topics);
        ok = eachPacketOf(raw, kPacketWords, [&](const bag::Message& m) {
            writer.add(m);
            ++packets;
        });
        ok = writer.finish() && ok;
    } else {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return false;
        bag::McapOptions options;
        options.chunkBytes = 768 * 1024;
        options.crcs = false;
        options.compression = kind == "bag-mcap-lz4" ? "lz4" : kind == "bag-mcap-zstd" ? "zstd" : "";
        bool written = true;
        bag::McapWriter writer(topics, options, [&](const test_codec::Bytes& bytes) {
            written = written && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        });
        ok = eachPacketOf(raw, kPacketWords, [&](const bag::Message& m) {
            writer.add(m);
            ++packets;
        });
        writer.finish();
        ok = std::fclose(out) == 0 && written && ok;
    }
    std::printf("wrote %s: %llu packets of the words of %s\n", path.c_str(), static_cast<unsigned long long>(packets), raw.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <bytes> <kind>=<path> ...  (kinds: evt3 evt2 evt21 aedat4-lz4 aedat4-zstd; bag-db3 bag-mcap bag-mcap-lz4 bag-mcap-zstd as <kind>=<path>@<evt3 file>)\n",
                     argv[0]);
        return 2;
    }
    const std::uint64_t bytes = std::strtoull(argv[1], nullptr, 10);
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string kind = arg.substr(0, eq), path = eq == std::string::npos ? "" : arg.substr(eq + 1);
        bool ok = false;
        if (kind == "evt3") ok = writeEvt3(path, bytes);
        else if (kind == "evt2") ok = writeEvt2(path, bytes);
        else if (kind == "evt21") ok = writeEvt21(path, bytes);
        else if (kind == "aedat4-lz4") ok = writeAedat4(path, bytes, test_codec::aedat4::Compression::Lz4);
        else if (kind == "aedat4-zstd") ok = writeAedat4(path, bytes, test_codec::aedat4::Compression::Zstd);
        else if (kind.rfind("bag-", 0) == 0 && path.find('@') != std::string::npos) {
            ok = writeBag(kind, path.substr(0, path.find('@')), path.substr(path.find('@') + 1));
        }
        if (!ok) {
            std::fprintf(stderr, "could not write %s\n", arg.c_str());
            return 1;
        }
    }
    return 0;
}
