// Writes the seed corpus of the file-reader fuzz targets through the test
// codec (quorvel_driver/tests/codec/, from the format notes): a few small
// valid files per format, each showing what a reader must handle (vectors,
// triggers, wraps, long pauses, time low kept across TIME_HIGH, lines out of
// time order, comments, a cut-off last word, 32-pixel masks, packets of every
// compression), so that the fuzzer starts from deep inside the decoders
// instead of at the header; and random choices for the round-trip target.
// ROS 2 bags (SQLite and MCAP) hold a topic of each payload encoding.
//   make_fuzz_seeds <dir>           small seeds (fuzz/corpus/<format>/, committed)
//   make_fuzz_seeds --large <dir>   about 100 kB each, so that a file spans
//                                   several of the driver's 32 KiB index chunks
// scripts/fuzz.js writes the large ones into its build folder before each run
// and gives them the full check after it (the fuzz build's own chunks are
// small, so that the small seeds already span several).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "aedat4_codec.h"
#include "dat_codec.h"
#include "evt21_codec.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "ros2_bag_codec.h"
#include "text_codec.h"

namespace {

using test_codec::Bytes;
using test_codec::Event;
using test_codec::Trigger;

// A generator of our own, so that the seeds are the same on every machine.
// The draws come from the state's high bits: the low bits of a power-of-two
// congruential generator have short periods (bit 0 alternates), so that
// `% 2` gave every event one polarity and `% 6` made row runs of 20 more
// than twice as frequent as meant, which doubled the seeds' size.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    unsigned operator()(unsigned bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    std::uint32_t state_;
};

struct Stream {
    std::vector<Event> events;
    std::vector<Trigger> triggers;
};

// Events in time order at random pixels, `step` us apart at most, a pause of
// `pauseUs` every `pauseEvery` events; some in row runs (vectors in EVT 3.0),
// a trigger now and then.
Stream scene(Random& random, unsigned width, unsigned height, unsigned count, std::uint64_t firstUs, unsigned step,
             unsigned pauseEvery = 0, std::uint64_t pauseUs = 0) {
    Stream s;
    std::uint64_t t = firstUs;
    for (unsigned i = 0; i < count; ++i) {
        t += random(step);
        if (pauseEvery != 0 && i % pauseEvery == pauseEvery - 1) t += pauseUs;
        const auto y = static_cast<std::uint16_t>(random(height));
        const auto p = static_cast<std::uint8_t>(random(2));
        if (random(6) == 0 && width > 20) {
            const unsigned x0 = random(width - 20);
            for (unsigned k = 0; k < 20; ++k) {
                if (random(4) != 0) s.events.push_back({t, static_cast<std::uint16_t>(x0 + k), y, p});
            }
        } else {
            s.events.push_back({t, static_cast<std::uint16_t>(random(width)), y, p});
        }
        if (random(8) == 0) s.triggers.push_back({t, static_cast<std::uint8_t>(random(16)), static_cast<std::uint8_t>(random(2))});
    }
    return s;
}

// The scene's words in pieces of `piece` events (each with the triggers of
// its time), `encode` making each, with words that carry no event between
// them.
template <class Word, class Encode, class Filler>
std::vector<Word> inPieces(const Stream& s, std::size_t piece, Encode encode, Filler filler) {
    std::vector<Word> words;
    for (std::size_t at = 0; at < s.events.size(); at += piece) {
        const std::vector<Event> events(s.events.begin() + static_cast<long>(at),
                                        s.events.begin() + static_cast<long>(std::min(at + piece, s.events.size())));
        std::vector<Trigger> triggers;
        for (const Trigger& g : s.triggers) {
            if (g.t >= events.front().t && g.t <= events.back().t) triggers.push_back(g);
        }
        const std::vector<Word> part = encode(events, triggers);
        words.insert(words.end(), part.begin(), part.end());
        const std::vector<Word> between = filler();
        words.insert(words.end(), between.begin(), between.end());
    }
    return words;
}

Bytes evt3(Random& random, unsigned width, unsigned height, const Stream& s, test_codec::evt3::Options options) {
    namespace w = test_codec::evt3;
    options.vectors = true;
    const auto words = inPieces<std::uint16_t>(
        s, 64, [&](const auto& events, const auto& triggers) { return w::encodeWords(events, triggers, options); },
        [&] { return std::vector<std::uint16_t>{w::others(random(4096)), w::continued12(random(4096)), w::continued4(random(16)), w::padding()}; });
    return w::encodeRaw(width, height, words, options);
}

Bytes evt2(Random& random, unsigned width, unsigned height, const Stream& s, test_codec::evt2::Options options) {
    namespace w = test_codec::evt2;
    const auto words = inPieces<std::uint32_t>(
        s, 50, [&](const auto& events, const auto& triggers) { return w::encodeWords(events, triggers, options); },
        [&] { return std::vector<std::uint32_t>{w::others(random(1u << 28)), w::continued(random(1u << 28))}; });
    return w::encodeRaw(width, height, words, options);
}

// Masks of a bit or two when `sparse`, so that a large seed spans many
// index chunks without a million events to check per input; otherwise the
// scene's row runs share words.
Bytes evt21(Random& random, unsigned width, unsigned height, const Stream& s, bool sparse,
            const test_codec::evt21::Options& options) {
    namespace w = test_codec::evt21;
    std::vector<std::uint64_t> words = inPieces<std::uint64_t>(
        s, 50, [&](const auto& events, const auto& triggers) { return w::encodeWords(events, triggers, options); },
        [&] { return std::vector<std::uint64_t>{w::word(0xE, random(1u << 30)), w::word(0xF, random(1u << 30))}; });
    if (sparse) {
        for (std::uint64_t& word : words) {
            if (word >> 61 == 0) word = (word & ~std::uint64_t{0xFFFFFFFF}) | (1u << random(32)) | (1u << random(32));
        }
    }
    return w::encodeRaw(width, height, words, options);
}

// An AEDAT 4 recording of the scene, `perPacket` events a packet, triggers
// of several types and a stream the reader skips in between.
Bytes aedat4(const Stream& s, test_codec::aedat4::Compression compression, std::size_t perPacket, bool table) {
    namespace a = test_codec::aedat4;
    a::Writer writer(compression, {{0, "EVTS", 64, 48}, {2, "TRIG"}, {5, "IMUS"}});
    for (std::size_t at = 0, packet = 0; at < s.events.size(); at += perPacket, ++packet) {
        const std::vector<Event> events(s.events.begin() + static_cast<long>(at),
                                        s.events.begin() + static_cast<long>(std::min(at + perPacket, s.events.size())));
        writer.addEvents(0, a::elementsOf(events));
        const auto t = static_cast<std::int64_t>(events.back().t);
        if (packet % 3 == 1) writer.addTriggers(2, {{t, 1}, {t + 1, 2}, {t + 2, 4}, {t + 3, 0}, {t + 4, 5}});
        if (packet % 4 == 2) writer.addRawPacket(5, Bytes(24, 0x3C));
    }
    return writer.build(table).bytes;
}

// Text with a line that is no event every 50 lines.
Bytes withJunkLines(const Bytes& text, const std::string& lineEnd) {
    std::string out, line;
    unsigned lines = 0;
    for (const std::uint8_t c : text) {
        out.push_back(static_cast<char>(c));
        if (c == '\n' && ++lines % 50 == 25) out += "not an event line" + lineEnd;
    }
    return Bytes(out.begin(), out.end());
}

std::vector<Event> byPixel(std::vector<Event> events) {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return events;
}

namespace bag = test_codec::ros2;

// A bag: an IMU topic, then the EventPacket topic of `packets`, their
// messages interleaved, one packet lost (a gap in seq).
struct Bag {
    std::vector<bag::Topic> topics = {{"/imu", "sensor_msgs/msg/Imu"}, {"/events"}};
    std::vector<bag::Message> messages;
};

Bag bagOf(std::vector<bag::Packet> packets) {
    Bag b;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        packets[k].seq = 100 + k + (k >= 4 ? 1 : 0);
        const std::uint64_t logTime = 1'700'000'000'000'000'000ull + 1'000'000ull * k;
        if (k % 2 == 0) b.messages.push_back({0, logTime + 3, Bytes(24, 0x11)});
        b.messages.push_back({1, logTime, bag::cdr(packets[k])});
    }
    return b;
}

// The scene's EVT 3.0 words cut into `packets` payloads at random words.
Bag evt3Bag(Random& random, unsigned width, unsigned height, const Stream& s, unsigned packets) {
    test_codec::evt3::Options options;
    options.vectors = true;
    const auto words = test_codec::evt3::encodeWords(s.events, s.triggers, options);
    std::vector<std::size_t> cuts;
    for (unsigned k = 1; k < packets; ++k) cuts.push_back(random(static_cast<unsigned>(words.size())));
    std::sort(cuts.begin(), cuts.end());
    std::vector<bag::Packet> out;
    for (Bytes& payload : bag::cutWords(words, cuts)) {
        bag::Packet p;
        p.width = width;
        p.height = height;
        p.encoding = "evt3";
        p.payload = std::move(payload);
        out.push_back(std::move(p));
    }
    return bagOf(std::move(out));
}

// The scene as libcaer or libcaer_cmp packets (time bases ending in 18 ns,
// as a real driver's did).
Bag libcaerBag(unsigned width, unsigned height, const Stream& s, std::size_t perPacket) {
    return bagOf(bag::libcaerPackets(width, height, s.events, perPacket, 18));
}
Bag libcaerCmpBag(unsigned width, unsigned height, const Stream& s, std::size_t perPacket) {
    return bagOf(bag::libcaerCmpPackets(width, height, s.events, perPacket, 18));
}

Bytes mcap(const Bag& b, const std::string& compression, std::size_t chunkBytes, bool summary) {
    bag::McapOptions options;
    options.compression = compression;
    options.chunkBytes = chunkBytes;
    options.summary = summary;
    options.channelsUpFront = summary;
    return bag::encodeMcap(b.topics, b.messages, options);
}

// SQLite writes files: the bag is written to a scratch file and read back.
Bytes db3(const Bag& b, bag::Db3Options options) {
    const auto path = std::filesystem::temp_directory_path() / "quorvel-make-fuzz-seeds.db3";
    options.pageSize = 512;  // SQLite's smallest page: small seeds
    if (!bag::writeDb3(path.string(), b.topics, b.messages, options)) {
        std::fprintf(stderr, "SQLite cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

using Seeds = std::map<std::string, std::map<std::string, Bytes>>;

Seeds smallSeeds() {
    Seeds seeds;
    {
        Random random(1);
        test_codec::evt3::Options cut;
        cut.header = "% camera_integrator_name someone\n% evt 3.0\n% geometry 32x16\n% end\n";
        cut.cutOffLastWord = true;
        test_codec::evt3::Options keptLow;
        keptLow.timeLowAfterTimeHigh = false;
        keptLow.keepAliveUnits = 1;
        seeds["evt3"]["small.raw"] = evt3(random, 64, 48, scene(random, 64, 48, 300, 5000, 40), {});
        seeds["evt3"]["wraps.raw"] = evt3(random, 1280, 720, scene(random, 1280, 720, 400, 16'700'000, 40, 150, 20'000'000), {});
        seeds["evt3"]["cut.raw"] = evt3(random, 32, 16, scene(random, 32, 16, 120, 0, 40), cut);
        seeds["evt3"]["kept-low.raw"] = evt3(random, 64, 48, scene(random, 64, 48, 200, 1000, 9000), keptLow);
    }
    {
        Random random(2);
        test_codec::evt2::Options late;
        late.header = "% evt 2.0\n% geometry 640x480\n% end\n";
        late.cutOffLastWord = true;
        seeds["evt2"]["small.raw"] = evt2(random, 64, 48, scene(random, 64, 48, 220, 1000, 30), {});
        seeds["evt2"]["late.raw"] = evt2(random, 640, 480, scene(random, 640, 480, 220, std::uint64_t{1} << 33, 30), late);
        seeds["evt2"]["pauses.raw"] = evt2(random, 64, 48, scene(random, 64, 48, 160, 0, 30, 40, 3'600'000'000ull), {});
    }
    {
        Random random(3);
        test_codec::dat::Options unsized;
        unsized.sized = false;
        unsized.extraLines = {"% Date 2024-03-01 10:20:30"};
        seeds["dat"]["small.dat"] = test_codec::dat::encode(64, 48, scene(random, 64, 48, 75, 100, 60).events);
        seeds["dat"]["wrap.dat"] = test_codec::dat::encode(640, 480, scene(random, 640, 480, 75, 0xFFFFFFFFull - 5000, 60).events);
        seeds["dat"]["unsized.dat"] = test_codec::dat::encode(30, 20, scene(random, 30, 20, 50, 0, 60).events, unsized);
        seeds["dat"]["by-pixel.dat"] = test_codec::dat::encode(64, 48, byPixel(scene(random, 64, 48, 75, 100, 60).events));
    }
    {
        Random random(4);
        test_codec::text::Options csv;
        csv.headLines = {"# recorded by hand"};
        test_codec::text::Options spaces;
        spaces.commas = false;
        spaces.size = test_codec::text::SizeLine::Pair;
        spaces.columnNames = false;
        spaces.lineEnd = "\r\n";
        test_codec::text::Options seconds;
        seconds.size = test_codec::text::SizeLine::None;
        seconds.seconds = true;
        seconds.minusOneForOff = true;
        seconds.headLines = {"% seconds with a decimal point"};
        seeds["text"]["events.csv"] = withJunkLines(test_codec::text::encode(64, 48, scene(random, 64, 48, 200, 10, 500).events, csv), "\n");
        seeds["text"]["events.txt"] = withJunkLines(test_codec::text::encode(40, 30, scene(random, 40, 30, 200, 0, 500).events, spaces), "\r\n");
        seeds["text"]["seconds.csv"] = test_codec::text::encode(20, 10, scene(random, 20, 10, 150, 1'500'000, 500).events, seconds);
        seeds["text"]["by-pixel.csv"] = test_codec::text::encode(64, 48, byPixel(scene(random, 64, 48, 200, 10, 500).events));
    }
    {
        Random random(6);
        test_codec::evt21::Options wraps;
        wraps.formatName = "EVT2.1";
        wraps.cutOffLastWord = true;
        seeds["evt21"]["small.raw"] = evt21(random, 64, 48, scene(random, 64, 48, 200, 1000, 30), false, {});
        // A whole wrap of the 34-bit time every 90 events, in steps.
        seeds["evt21"]["wraps.raw"] = evt21(random, 1280, 720, scene(random, 1280, 720, 200, (std::uint64_t{1} << 34) - 5000, 30, 90, std::uint64_t{1} << 34), false, wraps);
    }
    {
        Random random(7);
        namespace a = test_codec::aedat4;
        // Unix times, as the other family's tools record them.
        const std::uint64_t unix = 1'600'000'000'000'000;
        seeds["aedat4"]["plain.aedat4"] = aedat4(scene(random, 64, 48, 3, unix, 20), a::Compression::None, 10, false);
        seeds["aedat4"]["plain-table.aedat4"] = aedat4(scene(random, 64, 48, 3, unix, 20), a::Compression::None, 10, true);
        seeds["aedat4"]["lz4-table.aedat4"] = aedat4(scene(random, 64, 48, 16, unix, 20), a::Compression::Lz4, 30, true);
        seeds["aedat4"]["zstd.aedat4"] = aedat4(scene(random, 64, 48, 16, unix, 20), a::Compression::Zstd, 30, false);
    }
    {
        Random random(9);
        const std::uint64_t unix = 1'700'000'000'000'000;
        seeds["ros2_mcap"]["evt3.mcap"] = mcap(evt3Bag(random, 64, 48, scene(random, 64, 48, 150, 16'000'000, 40), 6), "", 600, true);
        seeds["ros2_mcap"]["evt3-lz4.mcap"] = mcap(evt3Bag(random, 64, 48, scene(random, 64, 48, 120, 0, 40), 5), "lz4", 400, true);
        seeds["ros2_mcap"]["libcaer-zstd.mcap"] = mcap(libcaerBag(64, 48, scene(random, 64, 48, 60, unix, 40), 12), "zstd", 400, true);
        seeds["ros2_mcap"]["libcaer-cmp-walked.mcap"] = mcap(libcaerCmpBag(64, 48, scene(random, 64, 48, 80, unix, 40), 16), "", 500, false);
        seeds["ros2_mcap"]["evt3-loose.mcap"] = mcap(evt3Bag(random, 32, 16, scene(random, 32, 16, 60, 1000, 40), 4), "", 0, false);
        bag::Db3Options v4;
        v4.schemaVersion = 4;
        bag::Db3Options zstd;
        zstd.zstdMessages = true;
        seeds["ros2_db3"]["evt3.db3"] = db3(evt3Bag(random, 64, 48, scene(random, 64, 48, 150, 16'000'000, 40), 6), {});
        seeds["ros2_db3"]["libcaer-v4.db3"] = db3(libcaerBag(64, 48, scene(random, 64, 48, 60, unix, 40), 12), v4);
        seeds["ros2_db3"]["libcaer-cmp-zstd.db3"] = db3(libcaerCmpBag(64, 48, scene(random, 64, 48, 80, unix, 40), 16), zstd);
    }
    {
        // The round trip's inputs are choices, not files (see
        // evt3_round_trip.h): random bytes of a few lengths make
        // recordings of every kind of step from the start.
        Random random(8);
        for (const std::size_t length : {64, 600, 4000}) {
            Bytes choices(length);
            for (auto& b : choices) b = static_cast<std::uint8_t>(random(256));
            seeds["evt3_round_trip"]["choices-" + std::to_string(length) + ".bin"] = choices;
        }
    }
    return seeds;
}

Seeds largeSeeds() {
    Seeds seeds;
    Random random(5);
    seeds["evt3"]["large.raw"] = evt3(random, 640, 480, scene(random, 640, 480, 16000, 16'000'000, 40, 7000, 20'000'000), {});
    seeds["evt2"]["large.raw"] = evt2(random, 640, 480, scene(random, 640, 480, 20000, 3000, 30), {});
    seeds["dat"]["large.dat"] = test_codec::dat::encode(640, 480, scene(random, 640, 480, 10000, 4'294'000'000ull, 60).events);
    seeds["text"]["large.csv"] = test_codec::text::encode(640, 480, scene(random, 640, 480, 6000, 0, 500).events);
    seeds["text"]["large-by-pixel.csv"] = test_codec::text::encode(640, 480, byPixel(scene(random, 640, 480, 6000, 0, 500).events));
    seeds["evt21"]["large.raw"] = evt21(random, 640, 480, scene(random, 640, 480, 13000, 3000, 30, 5000, std::uint64_t{1} << 34), true, {});
    seeds["aedat4"]["large-lz4.aedat4"] = aedat4(scene(random, 64, 48, 12000, 1'600'000'000'000'000, 20), test_codec::aedat4::Compression::Lz4, 300, true);
    seeds["ros2_mcap"]["large.mcap"] = mcap(evt3Bag(random, 640, 480, scene(random, 640, 480, 16000, 16'000'000, 40, 7000, 20'000'000), 200), "lz4", 8000, true);
    seeds["ros2_db3"]["large.db3"] = db3(libcaerBag(640, 480, scene(random, 640, 480, 9000, 1'700'000'000'000'000, 40), 60), {});
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    const bool large = argc == 3 && std::strcmp(argv[1], "--large") == 0;
    if (argc != 2 && !large) {
        std::fprintf(stderr, "usage: %s [--large] <dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path target = argv[argc - 1];
    for (const auto& [format, files] : large ? largeSeeds() : smallSeeds()) {
        const auto dir = target / format;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const auto& [name, bytes] : files) {
            std::ofstream out(dir / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
                return 1;
            }
        }
    }
    return 0;
}
