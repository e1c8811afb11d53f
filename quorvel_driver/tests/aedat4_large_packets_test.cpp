// AEDAT 4 packets too large to hold whole: read as streams, verified from
// their header bytes and size the way the FlatBuffers Verifier verifies a
// whole body (a differential test holds the two equal on buffers mutated
// every way), every event still counted and read, in every compression
// and layout; a large body that is short, long or damaged is lost alone,
// and gives nothing to any read; and what reading such a packet costs in
// memory does not follow what it holds. Fixtures come from the test codec,
// and one buffer laid out by hand with its header past the first MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <zstd.h>

#include "aedat4_codec.h"
#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/aedat4_file_reader.h"
#include "files/reader_factories.h"
#include "formats/aedat4_elements.h"
#include "formats/aedat4_event_layout.h"
#include "formats/aedat4_packets.h"
#include "heap_in_use.h"
#include "quorvel/span_access.h"
#include "simd/simd_path.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using namespace test_codec::aedat4;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::int64_t kEpochUs = 1'700'000'000'000'000;

std::vector<EventElement> packetOf(std::mt19937_64& rng, std::int64_t from, std::size_t count) {
    std::vector<EventElement> out;
    out.reserve(count);
    std::int64_t t = from;
    for (std::size_t i = 0; i < count; ++i) {
        if (rng() % 8 == 0) ++t;
        out.push_back({t, static_cast<std::int16_t>(rng() % kWidth), static_cast<std::int16_t>(rng() % kHeight), (rng() & 1) != 0});
    }
    return out;
}

std::vector<Event> expectedOf(const std::vector<EventElement>& events) {
    std::vector<Event> out;
    for (const auto& e : events) {
        if (e.t >= 0 && e.x >= 0 && e.x < kWidth && e.y >= 0 && e.y < kHeight) {
            out.emplace_back(static_cast<std::uint64_t>(e.t), static_cast<unsigned>(e.x), static_cast<unsigned>(e.y), e.on ? 1u : 0u);
        }
    }
    return out;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// An EventPacket buffer laid out by hand with `gap` unused bytes between
// the identifier and the table (a Verifier only bounds what it does not
// read), so that the table, its vtable and the vector's length lie that far
// into the buffer.
Bytes eventBufferWithGap(const std::vector<EventElement>& events, std::size_t gap) {
    const std::size_t vtable = 12 + gap;  // 4-aligned when gap is
    const std::size_t table = vtable + 8;
    const std::size_t vector = table + 8;
    Bytes b(vector + 4 + 16 * events.size(), 0);
    put32(b, 0, static_cast<std::uint32_t>(b.size() - 4));
    put32(b, 4, static_cast<std::uint32_t>(table - 4));
    std::memcpy(b.data() + 8, "EVTS", 4);
    put16(b, vtable, 6);      // vtable size
    put16(b, vtable + 2, 8);  // table size
    put16(b, vtable + 4, 4);  // elements: 4 bytes into the table
    put32(b, table, static_cast<std::uint32_t>(table - vtable));
    put32(b, table + 4, static_cast<std::uint32_t>(vector - (table + 4)));
    put32(b, vector, static_cast<std::uint32_t>(events.size()));
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::uint8_t* e = b.data() + vector + 4 + 16 * i;
        std::memcpy(e, &events[i].t, 8);
        std::memcpy(e + 8, &events[i].x, 2);
        std::memcpy(e + 10, &events[i].y, 2);
        e[12] = events[i].on ? 1 : 0;
    }
    return b;
}

// What the Verifier says of a whole buffer, as the readers ask it.
std::optional<aedat4::EventElements> verifiedElements(const Bytes& b) {
    const auto* packet = aedat4::verifiedBody<aedat4::EventPacket>(b.data(), b.size(), aedat4::kEventsIdentifier);
    if (packet == nullptr) return std::nullopt;
    if (packet->elements() == nullptr) return aedat4::EventElements{};
    return aedat4::EventElements{static_cast<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(packet->elements()->Data()) - b.data()),
                                 packet->elements()->size()};
}

std::optional<aedat4::EventElements> locatedElements(const Bytes& b) {
    // As the streamed bodies are checked: no buffer beyond the bound.
    if (b.size() < 12 || b.size() > aedat4::kMaxBodyBytes) return std::nullopt;
    return aedat4::locateEventElements(b.size(), [&b](std::uint64_t at, std::uint8_t* out, std::size_t n) {
        if (at + n > b.size()) return false;
        std::memcpy(out, b.data() + at, n);
        return true;
    });
}

// Header words of every kind changed, bytes flipped anywhere near the
// header, the buffer cut or grown: the checks made from a few bytes and
// the size agree with the Verifier's every time.
TEST(Aedat4EventLayout, TheChecksFromTheHeaderBytesAreTheVerifiers) {
    std::mt19937_64 rng(31);
    std::vector<Bytes> bases = {eventBuffer({}), eventBuffer(packetOf(rng, kEpochUs, 1)), eventBuffer(packetOf(rng, kEpochUs, 7)),
                                eventBufferWithGap(packetOf(rng, kEpochUs, 5), 40)};
    std::size_t accepted = 0, refused = 0;
    for (int round = 0; round < 20'000; ++round) {
        Bytes b = bases[rng() % bases.size()];
        const int changes = 1 + static_cast<int>(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            if (b.empty()) b.push_back(static_cast<std::uint8_t>(rng()));
            switch (rng() % 6) {
            case 0: b[rng() % std::min<std::size_t>(b.size(), 64)] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
            case 2: b.resize(b.size() - std::min<std::size_t>(b.size(), rng() % 24)); break;
            case 3: b.resize(b.size() + rng() % 24, static_cast<std::uint8_t>(rng())); break;
            case 4: {
                // A 32-bit word of the header set to a small or a wild value.
                if (b.size() < 8) break;
                const std::size_t at = 4 * (rng() % std::min<std::size_t>(b.size() / 4, 12));
                const std::uint32_t v = rng() % 2 ? static_cast<std::uint32_t>(rng() % 96) : static_cast<std::uint32_t>(rng());
                std::memcpy(b.data() + at, &v, std::min<std::size_t>(4, b.size() - at));
                break;
            }
            default:
                // The size prefix made to agree again with what is there.
                if (b.size() >= 4) put32(b, 0, static_cast<std::uint32_t>(b.size() - 4));
                break;
            }
        }
        const auto verified = verifiedElements(b);
        ASSERT_EQ(locatedElements(b), verified) << "round " << round << ", " << b.size() << " bytes";
        (verified ? accepted : refused) += 1;
    }
    // Both answers came up often: the mutations reached every check.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 1000u);
}

// Elements that are records already, and others of every kind at every
// place of a vector step: each path finds the same run of plain ones, the
// one at a time test's.
TEST(Aedat4PlainElements, EveryPathFindsTheRunOfRecordsThatTheReferenceFinds) {
    std::mt19937_64 rng(12);
    const aedat4::PlainLimits limits{kWidth, kHeight, 1000, 5000};
    for (int round = 0; round < 3000; ++round) {
        const std::size_t count = rng() % 40;
        Bytes bytes(16 * count + 8);
        const std::size_t shift = rng() % 8;  // at any alignment
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t t = 1000 + static_cast<std::int64_t>(rng() % 5000);
            std::uint16_t x = static_cast<std::uint16_t>(rng() % kWidth), y = static_cast<std::uint16_t>(rng() % kHeight);
            std::uint8_t tail[4] = {static_cast<std::uint8_t>(rng() & 1), 0, 0, 0};
            if (rng() % 12 == 0) {
                switch (rng() % 9) {
                case 0: t = -1 - static_cast<std::int64_t>(rng() % 100); break;
                case 1: t = 999; break;
                case 2: t = 6000; break;
                case 3: x = kWidth; break;
                case 4: y = static_cast<std::uint16_t>(-1); break;
                case 5: tail[0] = 2; break;
                case 6: tail[1 + rng() % 3] = static_cast<std::uint8_t>(1 + rng() % 255); break;
                case 7: t = static_cast<std::int64_t>(0x8000000000000000ull + 1000); break;
                default: x = static_cast<std::uint16_t>(0x8000 | x); break;
                }
            }
            std::uint8_t* e = bytes.data() + shift + 16 * i;
            std::memcpy(e, &t, 8);
            std::memcpy(e + 8, &x, 2);
            std::memcpy(e + 10, &y, 2);
            std::memcpy(e + 12, tail, 4);
        }
        const std::size_t expected = aedat4::plainElementPrefixOneByOne(bytes.data() + shift, count, limits);
        for (const simd::Path path : simd::supportedPaths()) {
            ASSERT_EQ(aedat4::plainElementPrefix(path, bytes.data() + shift, count, limits), expected)
                << simd::name(path) << ", round " << round;
        }
    }
}

struct LargeCase {
    const char* name;
    Compression compression;
    bool contentSize;   // zstd frames say their size
    std::size_t gap;    // bytes between the identifier and the table
};

void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.name; }

// A recording whose middle packet is large (300 000 events: 4.8 MB as the
// file's FlatBuffer), between small ones, and the events a reader must find.
struct LargeRecording {
    Bytes bytes;
    std::vector<Event> events;
    std::uint64_t largeStart = 0;
};

LargeRecording largeRecording(const LargeCase& c, const std::function<void(Writer&, const std::vector<EventElement>&)>& addLarge) {
    std::mt19937_64 rng(8);
    Writer writer(c.compression, {{1, "EVTS", kWidth, kHeight}, {4, "TRIG"}});
    writer.zstdContentSize = c.contentSize;
    LargeRecording r;
    const auto before = packetOf(rng, kEpochUs, 500);
    auto large = packetOf(rng, kEpochUs + 1000, 300'000);
    large[17].x = -4;  // elements a reader drops
    large[299'990].t = -1;
    const auto after = packetOf(rng, kEpochUs + 200'000, 500);
    writer.addEvents(1, before);
    addLarge(writer, large);
    writer.addEvents(1, after);
    r.bytes = writer.build(true).bytes;
    const std::vector<EventElement>* parts[] = {&before, &large, &after};
    for (const std::vector<EventElement>* part : parts) {
        const auto expected = expectedOf(*part);
        r.events.insert(r.events.end(), expected.begin(), expected.end());
    }
    r.largeStart = static_cast<std::uint64_t>(large.front().t);
    return r;
}

class Aedat4LargePacket : public ::testing::TestWithParam<LargeCase> {
protected:
    ScratchDir dir_;
    std::string write(const Bytes& bytes) {
        const std::string path = dir_.file("large.aedat4");
        writeBytes(path, bytes);
        return path;
    }
    static void addWhole(Writer& w, const std::vector<EventElement>& e, std::size_t gap) {
        if (gap == 0) {
            w.addEvents(1, e);
        } else {
            w.addRawPacket(1, w.compress(eventBufferWithGap(e, gap)), static_cast<std::int64_t>(e.size()));
        }
    }
};

TEST_P(Aedat4LargePacket, EveryEventIsCountedAndReadInEveryWay) {
    const LargeCase& c = GetParam();
    const auto recording = largeRecording(c, [&c](Writer& w, const auto& e) { addWhole(w, e, c.gap); });
    auto reader = EvFileReader::createFileReader(write(recording.bytes));
    ASSERT_TRUE(reader);
    std::uint64_t count = 0;
    reader->getEventCount(count);
    EXPECT_EQ(count, recording.events.size());
    EXPECT_EQ(readEverything(*reader).events, recording.events);
    EXPECT_EQ(sweepLikeTheTimeline(*reader), recording.events.size());
    // The cross-check: random spans in pieces, counts against readNext.
    EXPECT_EQ(exerciseFileReader(*reader, 4), "");
}

// The damage below in every layout but ZSTD's high effort, whose frames the
// reader takes as ZSTD's and whose writing takes seconds.
class Aedat4DamagedLargePacket : public Aedat4LargePacket {};

// A large body whose size is not what its prefix claims (one element more
// or less), or whose stream is cut: lost alone, whichever way it is read;
// the sinks that took its events as it streamed gave them back.
TEST_P(Aedat4DamagedLargePacket, IsLostToEveryRead) {
    const LargeCase& c = GetParam();
    for (int damage = 0; damage < 3; ++damage) {
        SCOPED_TRACE(damage);
        const auto recording = largeRecording(c, [&](Writer& w, const auto& e) {
            Bytes buffer = c.gap == 0 ? eventBuffer(e) : eventBufferWithGap(e, c.gap);
            if (damage == 0) buffer.resize(buffer.size() + 16, 0);  // longer than it says
            if (damage == 1) buffer.resize(buffer.size() - 16);     // shorter
            Bytes body = w.compress(buffer);
            if (damage == 2) body.resize(body.size() - std::min<std::size_t>(body.size() / 3, 5000));  // a cut stream
            w.addRawPacket(1, std::move(body), static_cast<std::int64_t>(e.size()));
        });
        std::vector<Event> expected;
        for (const auto& e : recording.events) {
            if (std::get<0>(e) < recording.largeStart || std::get<0>(e) >= static_cast<std::uint64_t>(kEpochUs + 200'000)) {
                expected.push_back(e);
            }
        }
        auto reader = EvFileReader::createFileReader(write(recording.bytes));
        ASSERT_TRUE(reader);
        std::uint64_t count = 0;
        reader->getEventCount(count);
        EXPECT_EQ(count, expected.size());
        EXPECT_EQ(readEverything(*reader).events, expected);
        EXPECT_EQ(exerciseFileReader(*reader, 5), "");
        const auto* report = dynamic_cast<const EvFileReaderReport*>(reader.get());
        ASSERT_NE(report, nullptr);
        EXPECT_FALSE(report->readStatistics().clean());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Aedat4LargePacket,
                         ::testing::Values(LargeCase{"Uncompressed", Compression::None, true, 0},
                                           LargeCase{"Lz4", Compression::Lz4, true, 0},
                                           LargeCase{"Lz4HeaderPastTheFirstMiB", Compression::Lz4, true, std::size_t{3} << 19},
                                           LargeCase{"ZstdWithItsSize", Compression::Zstd, true, 0},
                                           LargeCase{"ZstdWithoutItsSize", Compression::Zstd, false, 0},
                                           LargeCase{"ZstdHeaderPastTheFirstMiB", Compression::Zstd, false, std::size_t{3} << 19},
                                           LargeCase{"ZstdHigh", Compression::ZstdHigh, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, Aedat4DamagedLargePacket,
                         ::testing::Values(LargeCase{"Uncompressed", Compression::None, true, 0},
                                           LargeCase{"Lz4", Compression::Lz4, true, 0},
                                           LargeCase{"Lz4HeaderPastTheFirstMiB", Compression::Lz4, true, std::size_t{3} << 19},
                                           LargeCase{"ZstdWithItsSize", Compression::Zstd, true, 0},
                                           LargeCase{"ZstdHeaderPastTheFirstMiB", Compression::Zstd, false, std::size_t{3} << 19}),
                         [](const auto& info) { return std::string(info.param.name); });

// A large packet out of time order: the file is read through its sorted
// copy, made from a second pass over the verified body.
TEST(Aedat4LargeOutOfOrder, IsReadInTimeOrderThroughTheSortedCopy) {
    ScratchDir dir;
    std::mt19937_64 rng(3);
    auto large = packetOf(rng, kEpochUs, 200'000);
    std::shuffle(large.begin(), large.end(), rng);
    Writer writer(Compression::Lz4, {{1, "EVTS", kWidth, kHeight}});
    writer.addEvents(1, large);
    const std::string path = dir.file("shuffled.aedat4");
    writeBytes(path, writer.build(false).bytes);
    auto expected = expectedOf(large);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    auto reader = makeAedat4ReaderFactory(SortLimits{50'000, dir.path()})->tryOpen(path);
    ASSERT_TRUE(reader);
    const auto* aedat4 = dynamic_cast<const Aedat4FileReader*>(reader.get());
    ASSERT_TRUE(aedat4 && aedat4->sortedCopy());
    EXPECT_TRUE(aedat4->sortedCopy()->onDisk());
    EXPECT_EQ(readEverything(*reader).events, expected);
    EXPECT_EQ(exerciseFileReader(*reader, 6), "");
}

// A zstd frame that asks for a window of 32 MiB: read in pieces within that,
// and the window given back once the read is over.
TEST(Aedat4Bounds, AStreamsWindowIsGivenBackAfterTheRead) {
    ScratchDir dir;
    std::mt19937_64 rng(14);
    const auto events = packetOf(rng, kEpochUs, 400'000);
    const Bytes buffer = eventBuffer(events);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 25);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    Bytes body(ZSTD_compressBound(buffer.size()));
    ZSTD_inBuffer in{buffer.data(), buffer.size(), 0};
    ZSTD_outBuffer out{body.data(), body.size(), 0};
    std::size_t left = 0;
    do {
        left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
    } while (!ZSTD_isError(left) && left != 0);
    ZSTD_freeCCtx(context);
    ASSERT_FALSE(ZSTD_isError(left));
    body.resize(out.pos);
    Writer writer(Compression::Zstd, {{1, "EVTS", kWidth, kHeight}});
    writer.addRawPacket(1, body, static_cast<std::int64_t>(events.size()));
    const std::string path = dir.file("window.aedat4");
    writeBytes(path, writer.build(false).bytes);

    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    auto* access = dynamic_cast<EvFileSpanAccess*>(reader.get());
    ASSERT_NE(access, nullptr);
    std::uint64_t start = 0, end = 0;
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    HeapPeak after;
    std::uint64_t handed = 0;
    EXPECT_TRUE(access->readRangeInPieces(start, end - start, 1 << 14, [&](const EventRecord*, std::size_t n) {
        handed += n;
        return true;
    }));
    EXPECT_EQ(handed, expectedOf(events).size());
    after.sample();
    if (after.known()) {
        EXPECT_LT(after.mostBeyondStart(), std::size_t{8} << 20) << "the stream's window was kept";
    }
}

// One packet of 4 Mi events at one microsecond (64 MiB as records, a few
// hundred kilobytes as zstd): opening the file, counting it and reading it
// in pieces each cost a few MiB; every event is there.
TEST(Aedat4Bounds, APacketOfMillionsOfEventsCostsABoundedBuffer) {
    ScratchDir dir;
    constexpr std::size_t kEvents = std::size_t{1} << 22;
    std::vector<EventElement> burst(kEvents);
    for (std::size_t i = 0; i < kEvents; ++i) {
        burst[i] = {kEpochUs, static_cast<std::int16_t>(i % kWidth), static_cast<std::int16_t>((i / kWidth) % kHeight), (i & 1) != 0};
    }
    Writer writer(Compression::Zstd, {{1, "EVTS", kWidth, kHeight}});
    writer.addEvents(1, burst);
    const std::string path = dir.file("burst.aedat4");
    writeBytes(path, writer.build(true).bytes);
    burst = {};

    HeapPeak opening;
    FileOpenRequest request;
    request.path = path;
    // Asked between pieces of the large body: where its memory is sampled.
    request.cancelled = [&opening] {
        opening.sample();
        return false;
    };
    FileOpening opened = openFileReader(std::move(request));
    ASSERT_TRUE(opened.reader) << opened.refusal;
    auto& reader = *opened.reader;
    std::uint64_t count = 0;
    reader.getEventCount(count);
    EXPECT_EQ(count, kEvents);
    if (opening.known()) {
        EXPECT_LT(opening.mostBeyondStart(), std::size_t{16} << 20) << "the opening pass held the packet";
    }

    auto* access = dynamic_cast<EvFileSpanAccess*>(&reader);
    ASSERT_NE(access, nullptr);
    HeapPeak reading;
    std::uint64_t handed = 0;
    EXPECT_TRUE(access->readRangeInPieces(static_cast<std::uint64_t>(kEpochUs), 1, 4096, [&](const EventRecord* e, std::size_t n) {
        reading.sample();
        for (std::size_t i = 0; i < n; ++i) {
            if (e[i].timestampUs != static_cast<std::uint64_t>(kEpochUs)) ADD_FAILURE() << "an event at " << e[i].timestampUs;
        }
        handed += n;
        return true;
    }));
    EXPECT_EQ(handed, kEvents);
    if (reading.known()) {
        EXPECT_LT(reading.mostBeyondStart(), std::size_t{16} << 20) << "the pieces held the packet";
    }
    reader.seek(0);
    EXPECT_EQ(access->countNext(~0ull), kEvents);
}

}  // namespace
}  // namespace quorvel
