// The writers behind openFileWriter (quorvel/file_writer.h), each file read
// back by the test codec's own decoder for its format (written from the
// format notes, never through the driver): every event and trigger the
// format can hold, at its time, and what it cannot hold left out and
// counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "written_files.h"
#include "files/hdf5_file_writer.h"
#include "formats/aedat4_writer.h"
#include "formats/byte_output.h"
#include "hdf5_codec.h"
#include "quorvel/file_writer.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using Bytes = std::vector<std::uint8_t>;

// One row of the format table below. The test expects trigger ids below channels to be held and
// the rest left out and counted, so with 0 channels no trigger reaches the file.
struct WriterCase {
    const char* name;
    EventFileType type;
    PacketCompression compression = PacketCompression::Lz4;
    unsigned channels = 0;  // trigger channels the format holds
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriterCase; without it a failing case would be printed as raw bytes.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class EventFileWriters : public ::testing::TestWithParam<WriterCase> {};

// Makes 60 triggers whose times are copied from randomly picked events, so they tie with events
// and the tie order in appendMerged gets used. Ids cycle through 0 to channels - 1. Neither events
// nor channels may be empty or zero, as both are used as a modulus.
std::vector<TriggerRecord> triggersOn(std::mt19937_64& rng, const std::vector<EventRecord>& events, unsigned channels) {
    std::vector<TriggerRecord> out;
    for (unsigned i = 0; i < 60; ++i) {
        out.push_back(triggerRecord(events[rng() % events.size()].timestampUs, i % channels, static_cast<unsigned>(rng() & 1)));
    }
    // appendMerged walks the triggers in time order, and the tests compare them in sequence with
    // what is read back. The stable sort keeps triggers of one microsecond in the order they were
    // made.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
    return out;
}

// Appends events and triggers merged by time, triggers after the events of
// their microsecond, in batches of `batch` events.
void appendMerged(EvFileWriter& writer, const std::vector<EventRecord>& events, const std::vector<TriggerRecord>& triggers,
                  std::size_t batch) {
    // The next event and the next trigger still to be appended; both lists must already be sorted
    // by time.
    std::size_t e = 0, g = 0;
    while (e < events.size() || g < triggers.size()) {
        // The comparison is strict, so a trigger that ties with the next event waits for it. A
        // failed ASSERT here returns from this helper only; the calling test carries on to its own
        // checks.
        if (g < triggers.size() && (e == events.size() || triggers[g].timestampUs < events[e].timestampUs)) {
            ASSERT_TRUE(writer.appendTrigger(triggers[g++])) << writer.problem();
            continue;
        }
        // Counts the events that may go before the next trigger. At least one qualifies, since
        // otherwise the branch above would have taken the trigger, so the loop moves on as long as
        // batch is not zero. With events at 10, 10 and 12 and a trigger at 10, the first batch is
        // two events, then comes the trigger, then the event at 12.
        std::size_t n = 0;
        while (n < batch && e + n < events.size() && (g == triggers.size() || events[e + n].timestampUs <= triggers[g].timestampUs)) ++n;
        ASSERT_TRUE(writer.appendEvents(events.data() + e, n)) << writer.problem();
        e += n;
    }
}


// Writes a random recording with triggers through openFileWriter, decodes the file with the test
// codec, and compares the items as well as the writer's own counts.
TEST_P(EventFileWriters, WriteWhatTheCodecReadsBack) {
    const WriterCase& c = GetParam();
    ScratchDir dir;
    // A fixed seed makes failures repeatable. It depends on the type alone, so the three AEDAT 4
    // cases write the same recording and differ only in compression.
    std::mt19937_64 rng(5 + static_cast<int>(c.type));
    // Relative times with pauses past the counters' wraps, then absolute
    // (Unix) times written from a start.
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "relative");
        // 1.7 billion seconds in microseconds, far beyond the 2^34 us (about 17,180 s) that a
        // 34-bit time can count.
        const std::uint64_t first = absolute ? 1'700'000'000'000'000 : 0;
        // The recording may hold slightly more than 50,000 events because a row run is finished
        // once begun, so the checks below use events.size().
        const auto events = randomRecording(rng, 50'000, 640, 480, first, 30'000'000);
        // Two channels past what the format holds.
        const auto triggers = triggersOn(rng, events, c.channels + 2);
        FileWriterOptions options;
        options.type = c.type;
        options.width = 640;
        options.height = 480;
        options.compression = c.compression;
        // Only the absolute round states a start. It is the first event's own time, so no event
        // lies before it.
        if (absolute) options.startTimeUs = events.front().timestampUs;
        // Both rounds write to this same path, so the second one also has to replace an existing
        // file completely.
        const std::string path = dir.file("out");
        FileWriterOpening opening = openFileWriter(path, options);
        ASSERT_TRUE(opening.writer) << opening.refusal;
        appendMerged(*opening.writer, events, triggers, 777);
        // The file is read only after finish() has succeeded. The writer stays alive in opening,
        // so its counts can still be asked for below.
        ASSERT_TRUE(opening.writer->finish()) << opening.writer->problem();

        const Bytes file = readBytes(path);
        const WrittenFile back = readWrittenFile(c.type, path);
        EXPECT_EQ(back.width, 640u);
        EXPECT_EQ(back.height, 480u);
        // EVT words count from the start the header states; the other
        // formats hold times as they are.
        const bool counted = absolute && (c.type == EventFileType::Evt3 || c.type == EventFileType::Evt2);
        EXPECT_EQ(back.start.has_value(), counted);
        if (counted) {
            EXPECT_EQ(*back.start, options.startTimeUs.value());
        }
        EXPECT_EQ(back.events, codecEvents(events));
        EXPECT_EQ(opening.writer->eventsWritten(), events.size());
        // The expected split is worked out from the ids rather than taken from the writer. For
        // Evt3 the ids run from 0 to 17, and among 60 triggers 16 and 17 each occur three times,
        // giving 54 held and 6 left out. For Csv all 60 are left out.
        std::vector<test_codec::Trigger> held;
        std::uint64_t leftOut = 0;
        for (const auto& t : triggers) {
            if (t.id < c.channels) {
                held.push_back({t.timestampUs, t.id, static_cast<std::uint8_t>(t.polarity)});
            } else {
                ++leftOut;
            }
        }
        EXPECT_EQ(back.triggers, held);
        EXPECT_EQ(opening.writer->triggersWritten(), held.size());
        EXPECT_EQ(opening.writer->triggersLeftOut(), leftOut);
        // A far start costs no words: the file is about its events' size.
        if (counted) {
            // Four bytes for each event plus a fixed allowance: 50,000 events may take just under
            // 300,000 bytes. Filling the time from zero up to the start with time words would go
            // far past that.
            EXPECT_LT(file.size(), 4 * events.size() + 100'000);
        }
    }
}

// The compression given in the Evt and Csv rows is there because channels comes after it in
// positional initialisation. The names become part of the test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EventFileWriters,
                         ::testing::Values(WriterCase{"Evt3", EventFileType::Evt3, PacketCompression::Lz4, 16},
                                           WriterCase{"Evt2", EventFileType::Evt2, PacketCompression::Lz4, 32},
                                           WriterCase{"Csv", EventFileType::Csv, PacketCompression::Lz4, 0},
                                           WriterCase{"Aedat4Uncompressed", EventFileType::Aedat4, PacketCompression::None, 2},
                                           WriterCase{"Aedat4Lz4", EventFileType::Aedat4, PacketCompression::Lz4, 2},
                                           WriterCase{"Aedat4Zstd", EventFileType::Aedat4, PacketCompression::Zstd, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Times that go back, events outside the sensor, a first time past the
// counters' range: what every writer does with what a format cannot hold.
TEST(EventFileWriters, ItemsOutOfOrderAreWrittenAtTheLastTimeAndOutsideTheSensorLeftOut) {
    // No start time is set in this test, so the writers have to cope with the large first time by
    // themselves.
    ScratchDir dir;
    const std::uint64_t late = (std::uint64_t{1} << 34) + 12'345;  // past EVT 2.0's 34-bit time
    // After the first event come one that goes back 100 us, one with x = 700 on a sensor 640 wide,
    // one with y = 500 on a sensor 480 high, and one that is valid.
    const std::vector<EventRecord> given = {record(late, 1, 1, 1), record(late - 100, 2, 2, 0), record(late + 5, 700, 3, 1),
                                            record(late + 6, 3, 500, 0), record(late + 7, 4, 4, 1)};
    // The second event keeps its position and polarity but takes the time late. The two outside
    // the sensor vanish, and the last keeps its own time, late + 7.
    const std::vector<test_codec::Event> expected = {{late, 1, 1, 1}, {late, 2, 2, 0}, {late + 7, 4, 4, 1}};
    for (const EventFileType type : {EventFileType::Evt3, EventFileType::Evt2, EventFileType::Csv, EventFileType::Aedat4}) {
        SCOPED_TRACE(eventFileTypeName(type));
        FileWriterOptions options;
        options.type = type;
        options.width = 640;
        options.height = 480;
        const std::string path = dir.file("out");
        FileWriterOpening opening = openFileWriter(path, options);
        ASSERT_TRUE(opening.writer) << opening.refusal;
        // Leaving events out is not a failure: the call returns true although two of the five are
        // dropped.
        ASSERT_TRUE(opening.writer->appendEvents(given.data(), given.size()));
        ASSERT_TRUE(opening.writer->finish());
        // Done before the file is read back, so the checks below also show that the refused append
        // changed neither the file nor the count.
        EXPECT_FALSE(opening.writer->appendEvents(given.data(), 1)) << "appends after finish are refused";
        EXPECT_EQ(readWrittenFile(type, path).events, expected);
        // The event moved to a later time counts as written; the two outside the sensor do not.
        EXPECT_EQ(opening.writer->eventsWritten(), 3u);
    }
}

TEST(EventFileWriters, ASensorTheFormatCannotHoldIsRefusedAndThePathLeftAlone) {
    ScratchDir dir;
    struct Case {
        EventFileType type;
        std::uint16_t width;
        std::uint16_t height;
    };
    // EVT coordinates have 11 bits, enough for 2048 pixels, so 2049 is one too many, tried once as
    // width and once as height. The Csv case covers a width of zero.
    for (const Case c : {Case{EventFileType::Evt3, 2049, 10}, Case{EventFileType::Evt2, 10, 2049}, Case{EventFileType::Csv, 0, 10},
                         Case{EventFileType::Aedat4, 4097, 10}}) {
        FileWriterOptions options;
        options.type = c.type;
        options.width = c.width;
        options.height = c.height;
        const std::string path = dir.file("refused");
        const FileWriterOpening opening = openFileWriter(path, options);
        EXPECT_FALSE(opening.writer);
        EXPECT_NE(opening.refusal.find("cannot hold a sensor of"), std::string::npos) << opening.refusal;
        // The cases share one path that nothing creates beforehand, so a file found here means a
        // refused opening touched the disk.
        EXPECT_FALSE(std::filesystem::exists(path)) << eventFileTypeName(c.type);
    }
    // A folder where the file should go.
    std::filesystem::create_directories(dir.file("folder"));
    // The type and size are acceptable here, so the refusal can only come from the path, and its
    // text has to say so.
    FileWriterOptions options;
    options.type = EventFileType::Evt2;
    options.width = 64;
    options.height = 64;
    EXPECT_NE(openFileWriter(dir.file("folder"), options).refusal.find("the path"), std::string::npos);
}

// Memory a writer writes into, which may refuse a write past a size.
class MemoryOutput final : public ByteOutput {
public:
    // The bytes belong to the test, which reads them after the writer is done, so the vector must
    // outlive this object. The tests declare it before the writer for that reason.
    MemoryOutput(Bytes& bytes, std::size_t limit) : bytes_(bytes), limit_(limit) {}
    // A write is taken whole or not at all, so bytes_ never grows past limit_. After one failure
    // even a write that would fit is refused.
    bool append(const std::uint8_t* data, std::size_t size) override {
        if (failed_ || bytes_.size() + size > limit_) return fail();
        bytes_.insert(bytes_.end(), data, data + size);
        return true;
    }
    // Replaces bytes already appended and never extends them; a range reaching past the end counts
    // as a failure.
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (failed_ || offset + size > bytes_.size()) return fail();
        std::copy(data, data + size, bytes_.begin() + static_cast<long>(offset));
        return true;
    }
    // Reports any earlier failure again, so a caller that checks only the close still learns of
    // it.
    bool close() override { return !failed_; }
    const std::string& problem() const override { return problem_; }

private:
    // Makes the failure permanent and returns false, so that callers can refuse in one statement.
    bool fail() {
        failed_ = true;
        problem_ = "the disk is full";
        return false;
    }
    Bytes& bytes_;
    const std::size_t limit_;
    bool failed_ = false;
    std::string problem_;
};

// Packets compressed on several threads come out in the order they were
// given, whatever thread finishes first, triggers among them.
TEST(Aedat4Writer, PacketsCompressedOnSeveralThreadsStayInOrder) {
    std::mt19937_64 rng(9);
    // The 123 events beyond 40 full packets force at least one more packet, which is where the 41
    // checked below comes from.
    const auto events = randomRecording(rng, 40 * aedat4::kPacketEvents + 123, 320, 240, 1'600'000'000'000'000, 2000);
    const auto triggers = triggersOn(rng, events, 2);
    for (const PacketCompression compression : {PacketCompression::Lz4, PacketCompression::Zstd}) {
        // One thread gives the plain sequential case; the larger numbers let packets finish out of
        // turn. The same events and triggers are used throughout, so the result must not depend on
        // the thread count.
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            Bytes bytes;
            FileWriterOptions options;
            options.type = EventFileType::Aedat4;
            options.width = 320;
            options.height = 240;
            options.compression = compression;
            std::string refusal;
            // The largest size_t as limit means the memory output never fills up. The writer takes
            // over the output, while bytes stays with the test.
            auto writer = makeAedat4Writer(std::make_unique<MemoryOutput>(bytes, ~std::size_t{0}), options, refusal, threads);
            ASSERT_TRUE(writer) << refusal;
            appendMerged(*writer, events, triggers, 5000);
            ASSERT_TRUE(writer->finish());
            const auto contents = test_codec::aedat4::decode(bytes);
            EXPECT_EQ(contents.decoded.events, codecEvents(events));
            EXPECT_EQ(contents.decoded.triggers, codecTriggers(triggers));
            // The data table at the end of the file must have an entry for each packet, triggers
            // included.
            EXPECT_EQ(contents.tableEntries, contents.packets);
            // A lower bound, because trigger packets and partly filled ones add to the number.
            EXPECT_GE(contents.packets, 41u);
        }
    }
}

TEST(Aedat4Writer, AFailedWriteStopsTheWriterAndSaysWhy) {
    std::mt19937_64 rng(10);
    const auto events = randomRecording(rng, 10 * aedat4::kPacketEvents, 320, 240, 0, 2000);
    Bytes bytes;
    FileWriterOptions options;
    options.type = EventFileType::Aedat4;
    options.width = 320;
    options.height = 240;
    std::string refusal;
    // The output refuses anything past 300,000 bytes, which the recording is meant to exceed, with
    // two threads compressing.
    auto writer = makeAedat4Writer(std::make_unique<MemoryOutput>(bytes, 300'000), options, refusal, 2);
    ASSERT_TRUE(writer);
    bool ok = true;
    for (std::size_t at = 0; at < events.size() && ok; at += 1000) ok = writer->appendEvents(events.data() + at, 1000);
    // finish() stands first so that it runs even after a failed append; with the operands swapped,
    // && would skip it. The failure may show up in an append or only here, and the test accepts
    // either.
    ok = writer->finish() && ok;
    EXPECT_FALSE(ok);
    EXPECT_EQ(writer->problem(), "the disk is full");
    EXPECT_LE(bytes.size(), 300'000u);
}

// The first event index at or after each millisecond of the times (from
// `origin`), up to the last event's millisecond: DSEC's ms_to_idx.
std::vector<std::uint64_t> msIndexOf(const std::vector<EventRecord>& events, std::uint64_t origin) {
    // Entry k is the index for millisecond k. Each event fills the entries up to its own
    // millisecond, so empty milliseconds repeat the index of the next event. Times 0, 300 and 2500
    // us after origin give 0, 2, 2. Times must ascend and not lie before origin, as the
    // subtraction is unsigned.
    std::vector<std::uint64_t> index;
    for (std::size_t i = 0; i < events.size(); ++i) {
        while (index.size() <= (events[i].timestampUs - origin) / 1000) index.push_back(i);
    }
    return index;
}

// HDF5 in the DSEC layout, read back through libhdf5 by the codec and, where
// Debian's python3-h5py is installed, by h5py, the datasets' own tool.
TEST(Hdf5Writer, WritesTheDsecLayoutThatOthersRead) {
    ScratchDir dir;
    std::mt19937_64 rng(21);
    std::vector<ColumnCompression> columns = {ColumnCompression::Gzip, ColumnCompression::None};
    // 32001 is the registered HDF5 filter number of blosc, a plugin that may not be installed;
    // without it only gzip and uncompressed columns are tested.
    if (test_codec::hdf5::filterAvailable(32001)) columns.push_back(ColumnCompression::BloscZstd);
    // The command exits with 0 only when the import works. Otherwise the h5py half is skipped and
    // the codec's checks still run.
    const bool h5py = std::system("/usr/bin/python3 -c 'import h5py' > /dev/null 2>&1") == 0;
    for (const ColumnCompression compression : columns) {
        for (const bool absolute : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(compression)) + (absolute ? " absolute" : " relative"));
            // Several chunks, pauses of a few seconds, a first time far from zero.
            const auto events = randomRecording(rng, 3 * hdf5::kChunkRows + 77, 346, 260, absolute ? 1'700'000'000'123'456 : 5'000'000, 900'000);
            FileWriterOptions options;
            options.type = EventFileType::Hdf5;
            options.width = 346;
            options.height = 260;
            options.columns = compression;
            // Set in both rounds, so t_offset must equal the first event's time and the stored t
            // column starts at 0.
            options.startTimeUs = events.front().timestampUs;
            const std::string path = dir.file("dsec.h5");
            // The rounds share this path; removing the last file makes sure that what is read back
            // was written in this round.
            std::filesystem::remove(path);
            FileWriterOpening opening = openFileWriter(path, options);
            ASSERT_TRUE(opening.writer) << opening.refusal;
            ASSERT_TRUE(opening.writer->appendEvents(events.data(), events.size()));
            // The layout has no place for triggers, so the append succeeds and the trigger is only
            // counted as left out.
            ASSERT_TRUE(opening.writer->appendTrigger(triggerRecord(events[5].timestampUs, 0, 1)));
            ASSERT_TRUE(opening.writer->finish()) << opening.writer->problem();
            EXPECT_EQ(opening.writer->eventsWritten(), events.size());
            EXPECT_EQ(opening.writer->triggersLeftOut(), 1u);

            const auto contents = test_codec::hdf5::decodeDsec(path);
            EXPECT_EQ(contents.decoded.events, codecEvents(events));
            EXPECT_EQ(contents.decoded.width, 346u);
            EXPECT_EQ(contents.decoded.height, 260u);
            EXPECT_TRUE(contents.hasTimeOffset);
            EXPECT_EQ(static_cast<std::uint64_t>(contents.timeOffset), events.front().timestampUs);
            EXPECT_EQ(contents.tTypes, std::vector<std::string>{"int64"});
            // The origin is the first event, matching t_offset, so the index starts with entry 0
            // for event 0.
            const auto index = msIndexOf(events, events.front().timestampUs);
            EXPECT_EQ(contents.msToIdx, index);

            if (!h5py) continue;
            // What h5py sees: the sums and ends of the columns, the index's
            // rule, and t's filter.
            std::uint64_t sumX = 0, sumY = 0, on = 0;
            for (const auto& e : events) {
                sumX += e.x;
                sumY += e.y;
                on += e.polarity;
            }
            const std::string script = dir.file("read.py");
            // The stream is a temporary, so the script is flushed and closed at the end of this
            // statement, before Python opens it. In the script, good checks each index entry k
            // from both sides: the event before it is earlier than k ms, and the event it points
            // to is not.
            std::ofstream(script) << R"(import sys, h5py
with h5py.File(sys.argv[1], 'r') as f:
    e = f['events']
    t = e['t'][:] + int(f['t_offset'][()])
    m = [int(v) for v in f['ms_to_idx'][:]]
    rel = [int(v) for v in e['t'][:]]
    good = all(m[k] == 0 or rel[m[k] - 1] < k * 1000 for k in range(len(m))) and all(m[k] >= len(rel) or rel[m[k]] >= k * 1000 for k in range(len(m)))
    plist = e['t'].id.get_create_plist()
    filters = ','.join(str(plist.get_filter(i)[0]) for i in range(plist.get_nfilters())) or 'none'
    print(len(t), int(e['x'][:].sum()), int(e['y'][:].sum()), int(e['p'][:].sum()), int(t[0]), int(t[-1]), len(m), int(good),
          int(e.attrs['width']), int(e.attrs['height']), filters, str(e['t'].dtype))
)";
            const std::string out = dir.file("read.txt");
            ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " > " + out).c_str()), 0);
            std::ifstream answer(out);
            // These are read in the order the script prints them, so both lists must change
            // together. The script prints none for an unfiltered column so that the type after it
            // does not slip into its place.
            std::uint64_t n = 0, x = 0, y = 0, p = 0, first = 0, last = 0, entries = 0, good = 0, width = 0, height = 0;
            std::string filter, type;
            answer >> n >> x >> y >> p >> first >> last >> entries >> good >> width >> height >> filter >> type;
            EXPECT_EQ(n, events.size());
            EXPECT_EQ(x, sumX);
            EXPECT_EQ(y, sumY);
            EXPECT_EQ(p, on);
            EXPECT_EQ(first, events.front().timestampUs);
            EXPECT_EQ(last, events.back().timestampUs);
            EXPECT_EQ(entries, index.size());
            EXPECT_EQ(good, 1u);
            EXPECT_EQ(width, 346u);
            EXPECT_EQ(height, 260u);
            // Shuffle (2) before deflate (1); blosc is 32001.
            EXPECT_EQ(filter, compression == ColumnCompression::Gzip ? "2,1" : compression == ColumnCompression::None ? "none" : "32001");
            EXPECT_EQ(type, "int64");
        }
    }
}

}  // namespace
}  // namespace quorvel
