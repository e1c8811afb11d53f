// The HDF5 reader: every layout, filter, time type and unit the format notes
// name, in files written through libhdf5 by the test codec (and by h5py,
// where Debian's python3-h5py is installed), read back event by event; the
// files it refuses and why; damage.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>
#include <random>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/hdf5_file_reader.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using test_codec::hdf5::Filter;
using test_codec::hdf5::Layout;
using test_codec::hdf5::Options;
using test_codec::hdf5::TimeType;
using Bytes = std::vector<std::uint8_t>;

// The sensor that every recording() is drawn on, and the size that with() asks the file to state
// unless a case changes the options.
constexpr unsigned kWidth = 346;
constexpr unsigned kHeight = 260;

// Events in time order over the whole sensor, with bursts of equal times
// and pauses, from `first` on.
std::vector<test_codec::Event> recording(std::size_t count, std::uint64_t first, std::uint64_t seed) {
    // The generator is local and seeded by the caller, so a case draws the same random sequence on
    // every run, whichever tests ran before it.
    std::mt19937_64 rng(seed);
    return codecEvents(randomRecording(rng, count, kWidth, kHeight, first, 2'000'000));
}

// The events a reader gives for `events` in the file: in time order, file
// order among equal times.
std::vector<Event> inTimeOrder(std::vector<test_codec::Event> events) {
    // The sort has to be stable: a plain sort leaves the order of equal times open, and the exact
    // comparisons of the two lists would then fail at random. It works on the by-value parameter,
    // so the caller's events keep their file order.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    return asTuples(events);
}

// The expected answer to a read of [from, to): `from` is inside, `to` is not, and the order of
// `all` is kept. A `from` later than the last event gives an empty list.
std::vector<Event> inSpan(const std::vector<Event>& all, std::uint64_t from, std::uint64_t to) {
    std::vector<Event> out;
    for (const auto& e : all) {
        if (std::get<0>(e) >= from && std::get<0>(e) < to) out.push_back(e);
    }
    return out;
}

// The same event-by-event checks as every format's: the whole span, the
// timeline's slices, random windows and seeks, and the promises of
// file_reader_exercise.h.
void expectReadsExactly(EvFileReader& reader, const std::vector<Event>& expected, std::uint64_t seed) {
    std::uint64_t start = 0, end = 0, count = 0;
    // The ASSERT lines leave only this helper when they fail; the calling test goes on with its
    // next statement.
    ASSERT_TRUE(reader.getStartTimestamp(start));
    ASSERT_TRUE(reader.getEndTimestamp(end));
    ASSERT_TRUE(reader.getEventCount(count));
    // front() and back() below need at least one event.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(start, std::get<0>(expected.front()));
    // The end is exclusive. With the last event at 500 the reader must answer 501, so that the
    // read of `end - start` from `start` still includes that event.
    EXPECT_EQ(end, std::get<0>(expected.back()) + 1);
    ASSERT_EQ(asTuples(*reader.readRange(start, end - start)), expected);

    // Every slice of the timeline, in order.
    std::vector<Event> swept;
    // The slices are joined and compared with the whole list, so an event lost or read twice where
    // two slices meet shows up here even when the single large read was right.
    reader.seek(start);
    while (!reader.atEnd()) {
        const auto slice = reader.readNext(33'333);
        const auto tuples = asTuples(*slice);
        swept.insert(swept.end(), tuples.begin(), tuples.end());
    }
    EXPECT_TRUE(swept == expected) << "the timeline's slices read " << swept.size() << " events";

    std::mt19937_64 rng(seed);
    for (int i = 0; i < 300; ++i) {
        // Starts run from 1000 us before the file to 999 us after its end. With a start below 1000
        // the subtraction can wrap: 31 + 200 - 1000 becomes a number just under 2^64. inSpan then
        // finds no event at or after it, so the reader has to return an empty list as well.
        const std::uint64_t from = start + rng() % (end - start + 2000) - 1000;
        // From 1 us to a quarter of the file, with 0 to 49 us added below: 999 becomes 999 to
        // 1048, so such reads fall on both sides of a whole millisecond, the step of the files'
        // time index.
        const std::uint64_t lengths[] = {1, 999, 1000, 1001, 33'333, 500'000, (end - start) / 4};
        const std::uint64_t length = lengths[rng() % 7] + rng() % 50;
        SCOPED_TRACE(::testing::Message() << "span " << from << " + " << length);
        if (rng() % 2 == 0) {
            ASSERT_EQ(asTuples(*reader.readRange(from, length)), inSpan(expected, from, from + length));
        } else {
            reader.seek(from);
            // The expectation starts from the position the reader reports, not from the time asked
            // for, so it holds wherever the seek settles for a time outside the file.
            const std::uint64_t at = reader.currentTimestamp();
            ASSERT_EQ(asTuples(*reader.readNext(length)), inSpan(expected, at, at + length));
        }
    }
    EXPECT_EQ(exerciseFileReader(reader, seed), "");
}

// A cross-cast to the report interface. A reader that does not implement it gives a default-made
// format, so the caller's comparison decides the test instead of a null pointer being followed.
FileFormat formatOf(const EvFileReader& reader) {
    const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
    return report ? report->fileFormat() : FileFormat{};
}
// Falls back as formatOf does. The result is a copy, so it stays as it was at the call while later
// reads go through the reader.
FileReadStatistics statisticsOf(const EvFileReader& reader) {
    const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
    return report ? report->readStatistics() : FileReadStatistics{};
}

// One file to write and what must come back from it. `name` is also the file's name and the test's
// name, so it must be unique and hold only letters, digits and underscores, as gtest demands.
// `events` is the number of events and also the seed of the recording and of the random reads.
struct LayoutCase {
    const char* name;
    Options options;
    std::size_t events;
    std::uint64_t firstTime;
    bool shuffled;           // t out of order in the file
    const char* detail;      // the format's detail, whole
    unsigned width, height;  // as the reader must give them (0: the smallest that holds every event)
};

// The options most cases share. HDF5 filters work on chunked datasets only, so a case with a real
// filter needs a chunk above 0; the calls in this file that pass 0 all use Filter::None. `more` is
// a plain function pointer, which a lambda converts to only when it captures nothing.
Options with(Layout layout, Filter filter, TimeType time, std::size_t chunk, void (*more)(Options&) = nullptr) {
    Options o;
    o.layout = layout;
    o.filter = filter;
    o.time = time;
    o.chunkRows = chunk;
    o.width = kWidth;
    o.height = kHeight;
    // Runs last, so that a case can override what was set above, such as a width of 0 in place of
    // kWidth.
    if (more) more(o);
    return o;
}

// The detail strings are compared whole, so a change to the reader's wording, or to the order of
// its parts, has to be made in every row it touches. Many counts do not divide by their chunk,
// which leaves a partly filled last chunk: 20 011 events in chunks of 999 fill 20 chunks and put
// 31 rows in the next.
std::vector<LayoutCase> layoutCases() {
    return {
        {"DsecBloscZstd", with(Layout::Dsec, Filter::BloscZstd, TimeType::U32, 999, [](Options& o) { o.timeOffset = 1'500'000; }),
         20'011, 1'700'000, false, "DSEC layout, blosc (zstd)", kWidth, kHeight},
        {"DsecBloscLz4WrongMsIndex", with(Layout::Dsec, Filter::BloscLz4, TimeType::I64, 4096, [](Options& o) { o.wrongMsEntry = 3; }),
         15'000, 10, false, "DSEC layout, blosc (lz4), ms_to_idx not used (it does not match t)", kWidth, kHeight},
        {"DsecBlosclzNoSize", with(Layout::Dsec, Filter::BloscBlosclz, TimeType::U32, 1234, [](Options& o) { o.width = o.height = 0; }),
         12'345, 0, false, "DSEC layout, blosc (blosclz)", 0, 0},
        {"M3edLzf", with(Layout::M3ed, Filter::Lzf, TimeType::I64, 40'000, [](Options& o) { o.width = 0; }),
         100'003, 77, false, "M3ED layout, lzf", 0, 0},
        {"PlainGzipShuffleNanoseconds", with(Layout::EventsGroup, Filter::GzipShuffle, TimeType::I64, 3000, [](Options& o) {
             // The row after this one sets nanoseconds without unitAttribute and still expects "t
             // in ns", so the reader must recognise the unit in both cases. The signed polarity
             // does not change what is expected: the events must come back with the 0 or 1 they
             // were recorded with.
             o.nanoseconds = true;
             o.unitAttribute = true;
             o.signedPolarity = true;
         }),
         9'001, 123'456, false, "plain layout, shuffle, gzip, t in ns", kWidth, kHeight},
        {"PlainGzipAbsoluteNanoseconds", with(Layout::EventsGroup, Filter::Gzip, TimeType::U64, 2048, [](Options& o) { o.nanoseconds = true; }),
         8'000, 1'700'000'000'000'000, false, "plain layout, gzip, t in ns", kWidth, kHeight},
        {"RootContiguousWithoutP", with(Layout::Root, Filter::None, TimeType::U64, 0, [](Options& o) { o.polarity = false; }),
         7'777, 5, false, "plain layout, no p: every event ON", kWidth, kHeight},
        {"TableSecondsSensorSize", with(Layout::Table, Filter::GzipShuffle, TimeType::Seconds, 777, [](Options& o) {
             // The comparison is in whole microseconds although the file holds seconds: 3 000 000
             // us is stored as 3.0. Most microsecond values have no exact binary fraction in
             // seconds, so a conversion that cut off instead of rounding could come out 1 us
             // early.
             o.signedPolarity = true;
             o.sensorSizeAttribute = true;
         }),
         10'101, 3'000'000, false, "N x 4 layout, shuffle, gzip, t in s", kWidth, kHeight},
        {"PlainSignedPolarity", with(Layout::EventsGroup, Filter::None, TimeType::I64, 2000, [](Options& o) { o.signedPolarity = true; }),
         6'007, 31, false, "plain layout", kWidth, kHeight},
        {"TableMicroseconds", with(Layout::Table, Filter::None, TimeType::I64, 500), 5'000, 42, false, "N x 4 layout", kWidth, kHeight},
        {"UnsortedLzf", with(Layout::EventsGroup, Filter::Lzf, TimeType::I64, 1500), 30'000, 100, true, "plain layout, lzf",
         kWidth, kHeight},
        {"UnsortedDsecSecondsUnit", with(Layout::Dsec, Filter::BloscZstd, TimeType::Seconds, 2500, [](Options& o) {
             // This case is shuffled, and a millisecond index only makes sense over rows in time
             // order. The file is written without one, and the expected detail accordingly says
             // nothing about ms_to_idx.
             o.unitAttribute = true;
             o.msIndex = false;
         }),
         12'000, 9'000'000, true, "DSEC layout, blosc (zstd), t in s", kWidth, kHeight},
    };
}

// Each case is written, opened through openFileReader, checked for size, format and statistics,
// and then read in full by expectReadsExactly.
class Hdf5Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Hdf5Layouts, ReadBackEventByEvent) {
    const LayoutCase& c = GetParam();
    ScratchDir dir;
    auto events = recording(c.events, c.firstTime, c.events);
    if (c.shuffled) {
        // By pixel, as exports sorted by pixel are.
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    }
    const std::string path = dir.file(std::string(c.name) + ".h5");
    ASSERT_TRUE(test_codec::hdf5::write(path, events, c.options));
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EvFileReader& reader = *opening.reader;

    // Taken after the shuffle, because the order among equal times is that of the file as written.
    // Two events at one time on pixels (9, 0) and (2, 0) are expected with x = 2 first in a
    // shuffled case, whichever was recorded first.
    const std::vector<Event> expected = inTimeOrder(events);
    unsigned maxX = 0, maxY = 0;
    for (const auto& e : events) {
        maxX = std::max<unsigned>(maxX, e.x);
        maxY = std::max<unsigned>(maxY, e.y);
    }
    // Where the case gives 0, the size follows from the events: coordinates count from 0, so a
    // largest x of 345 makes a width of 346. M3edLzf sets only the width option to 0, yet both of
    // its sizes are expected to be found this way.
    EXPECT_EQ(reader.getWidth(), c.width != 0 ? c.width : maxX + 1);
    EXPECT_EQ(reader.getHeight(), c.height != 0 ? c.height : maxY + 1);
    const FileFormat format = formatOf(reader);
    EXPECT_EQ(format.name, "HDF5");
    EXPECT_EQ(format.detail, c.detail);
    // Among the cases only the one that begins at 1 700 000 000 000 000 us reaches this bound; the
    // others begin at 9 000 000 us or earlier and must be reported as relative time.
    EXPECT_EQ(format.absoluteTime, c.firstTime >= 1'000'000'000'000'000);
    const FileReadStatistics statistics = statisticsOf(reader);
    EXPECT_EQ(statistics.sortedCopy, c.shuffled);
    EXPECT_EQ(statistics.droppedEvents, 0u);
    // Only files in time order have to be clean. For a shuffled one either answer passes, since
    // its sorted copy is already checked above.
    EXPECT_TRUE(statistics.clean() || c.shuffled);
    if (c.options.polarity) {
        expectReadsExactly(reader, expected, c.events);
    } else {
        // The file has no polarity column, so the recorded values cannot come back. Only the
        // fourth place of each tuple is replaced; times and pixels are still compared as recorded.
        std::vector<Event> on = expected;
        for (auto& e : on) std::get<3>(e) = 1;
        expectReadsExactly(reader, on, c.events);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Hdf5Layouts, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A second reader of a file open takes the first one's index; the millisecond
// index, where it agrees with t, finds the rows of a read's milliseconds.
TEST(Hdf5Index, ASecondReaderSharesTheIndexAndTheMsIndexIsUsedOnlyWhereItAgrees) {
    ScratchDir dir;
    const auto events = recording(50'000, 1000, 3);
    for (const bool wrong : {false, true}) {
        Options options = with(Layout::Dsec, Filter::BloscZstd, TimeType::U32, 3333);
        // One wrong entry is enough for the whole index to be reported as not agreeing with t.
        if (wrong) options.wrongMsEntry = 100;
        const std::string path = dir.file(wrong ? "wrong.h5" : "right.h5");
        ASSERT_TRUE(test_codec::hdf5::write(path, events, options));
        // Both readers stay open to the end of the turn, so the second is opened while the first
        // still holds its index.
        auto first = EvFileReader::createFileReader(path);
        auto second = EvFileReader::createFileReader(path);
        ASSERT_TRUE(first && second);
        // The cast to a reference throws if the file was opened by some other kind of reader,
        // which ends the test as a failure.
        const auto& a = dynamic_cast<const Hdf5FileReader&>(*first).index();
        const auto& b = dynamic_cast<const Hdf5FileReader&>(*second).index();
        // Compares addresses, not contents: two equal indexes built separately would not pass.
        EXPECT_EQ(&a, &b);
        EXPECT_EQ(a.msIndexAgrees, !wrong);
        // Run for the wrong index too: it may change how rows are found, but not which events a
        // read returns.
        expectReadsExactly(*second, inTimeOrder(events), 17);
    }
}

TEST(Hdf5Rows, RowsOutsideTheStatedSensorAreDroppedAndCounted) {
    ScratchDir dir;
    auto events = recording(6'000, 0, 5);
    // A stated sensor smaller than the events reach.
    Options options = with(Layout::Dsec, Filter::Gzip, TimeType::I64, 1000);
    // Overrides the 346 x 260 set by with(), while the events still spread over that larger
    // sensor.
    options.width = 200;
    options.height = 100;
    const std::string path = dir.file("outside.h5");
    ASSERT_TRUE(test_codec::hdf5::write(path, events, options));
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    std::vector<test_codec::Event> inside;
    for (const auto& e : events) {
        // The stated size is exclusive: x = 199 stays, x = 200 is dropped.
        if (e.x < 200 && e.y < 100) inside.push_back(e);
    }
    // Makes sure that the recording really has events outside, as otherwise the checks below would
    // pass with nothing dropped.
    ASSERT_LT(inside.size(), events.size());
    EXPECT_EQ(reader->getWidth(), 200u);
    EXPECT_EQ(reader->getHeight(), 100u);
    EXPECT_EQ(statisticsOf(*reader).droppedEvents, events.size() - inside.size());
    // The expected start and end come from the kept events alone, so a dropped row at either end
    // of the recording must not stretch the reader's span.
    expectReadsExactly(*reader, inTimeOrder(inside), 1);
}

TEST(Hdf5Rows, ColumnsOfDifferentLengthsGiveTheirCommonPrefix) {
    ScratchDir dir;
    const auto events = recording(5'000, 10, 6);
    Options options = with(Layout::EventsGroup, Filter::Lzf, TimeType::I64, 700);
    // The x column gets 5321 rows and the others keep 5000. The rows common to all columns are
    // then the 5000 events, and the surplus of 321 is what the note must state.
    options.extraXRows = 321;
    const std::string path = dir.file("lengths.h5");
    ASSERT_TRUE(test_codec::hdf5::write(path, events, options));
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const auto statistics = statisticsOf(*reader);
    EXPECT_TRUE(statistics.truncated);
    ASSERT_FALSE(statistics.notes.empty());
    EXPECT_EQ(statistics.notes.front().kind, FileReadNote::Kind::Truncated);
    EXPECT_EQ(statistics.notes.front().amount, 321u);
    expectReadsExactly(*reader, inTimeOrder(events), 2);
}

// A chunk that does not decompress loses its own rows alone.
TEST(Hdf5Damage, AChunkThatDoesNotDecompressLosesItsRowsAlone) {
    ScratchDir dir;
    const auto events = recording(20'000, 100, 8);
    const Options options = with(Layout::EventsGroup, Filter::Gzip, TimeType::I64, 1000);
    const std::string path = dir.file("chunk.h5");
    ASSERT_TRUE(test_codec::hdf5::write(path, events, options));
    // Where chunk 7 of t lies in the file, as libhdf5 says.
    haddr_t address = 0;
    hsize_t bytes = 0;
    {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t t = H5Dopen2(file, "/events/t", H5P_DEFAULT);
        // The chunk is addressed by the row it begins with, not by its number: with 1000 rows to a
        // chunk, chunk 7 holds rows 7000 to 7999.
        const hsize_t offset[1] = {7000};
        unsigned mask = 0;
        ASSERT_GE(H5Dget_chunk_info_by_coord(t, offset, &mask, &address, &bytes), 0);
        // Closed before the bytes are changed, as libhdf5 shares its state between openings of one
        // file in a process and could otherwise answer from what it had read before the damage.
        H5Dclose(t);
        H5Fclose(file);
    }
    auto damaged = readBytes(path);
    ASSERT_LE(address + bytes, damaged.size());
    // A zlib stream cannot begin with 0xFF, whose low four bits do not name the deflate method, so
    // the chunk fails to decompress rather than yielding wrong times. The length stays the same,
    // so everything else in the file keeps its address.
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(address), static_cast<std::size_t>(bytes), 0xFF);
    writeBytes(path, damaged);

    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    // The x, y and p values of rows 7000 to 7999 are intact, but without their times those rows
    // are no events. 19 000 of the 20 000 remain.
    std::vector<test_codec::Event> kept(events.begin(), events.begin() + 7000);
    kept.insert(kept.end(), events.begin() + 8000, events.end());
    const auto statistics = statisticsOf(*reader);
    EXPECT_EQ(statistics.skippedPackets, 1u);
    expectReadsExactly(*reader, inTimeOrder(kept), 3);
}

// A file that claims far more rows than it has bytes for (chunks never
// written read as fill values) costs what its bytes could hold, and says so.
TEST(Hdf5Damage, RowsBeyondWhatTheFileHoldsAreLeftOutAndCounted) {
    ScratchDir dir;
    const std::string path = dir.file("claims.h5");
    {
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t group = H5Gcreate2(file, "events", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        // About 68.7 billion rows are claimed. Chunked datasets get file space only as chunks are
        // written, so the file itself stays small.
        const hsize_t dims[1] = {hsize_t{1} << 36}, chunk[1] = {1000};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, chunk);
        std::vector<std::uint16_t> values(1000);
        // The same rising values, 100 to 1099, serve as x, y and t, so the written rows are in
        // time order.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(100 + i);
        const hsize_t first[1] = {0}, count[1] = {1000};
        const hid_t memory = H5Screate_simple(1, count, nullptr);
        // Selects the first 1000 rows, exactly one chunk; the later chunks are never allocated.
        H5Sselect_hyperslab(space, H5S_SELECT_SET, first, nullptr, count, nullptr);
        for (const char* name : {"x", "y", "t"}) {
            // Unwritten times after the written ones, so that the file
            // stays in time order.
            const std::uint16_t fill = name[0] == 't' ? 5000 : 1;
            // A dataset takes its own copy of the creation properties, so one list serves all
            // three columns, with the fill value changed before each is created: 1 for x and y,
            // 5000 for t.
            H5Pset_fill_value(dcpl, H5T_NATIVE_UINT16, &fill);
            const hid_t dataset = H5Dcreate2(group, name, H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
            ASSERT_GE(H5Dwrite(dataset, H5T_NATIVE_UINT16, memory, space, H5P_DEFAULT, values.data()), 0);
            H5Dclose(dataset);
        }
        for (const hid_t id : {memory, space}) H5Sclose(id);
        H5Pclose(dcpl);
        H5Gclose(group);
        H5Fclose(file);
    }
    const auto fileBytes = readBytes(path).size();
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    const auto statistics = statisticsOf(*opening.reader);
    // A row takes 6 bytes, two in each of x, y and t, and each byte of the file is allowed to
    // stand for 4096 bytes of rows. A file of 12 000 bytes could thus hold 8 192 000 rows.
    const std::uint64_t held = fileBytes * 4096 / 6;
    // The figure expected here is a number of rows: those claimed less those kept.
    EXPECT_EQ(statistics.damagedBytes, (std::uint64_t{1} << 36) - held);
    std::uint64_t count = 0;
    opening.reader->getEventCount(count);
    EXPECT_EQ(count, held);
    EXPECT_EQ(checkReaderInvariants(*opening.reader, 1), "");
}

// `file` is a function, so the bytes are made when the test runs and not when the cases are
// listed.
struct Refusal {
    const char* name;
    std::function<std::vector<std::uint8_t>()> file;
    const char* reason;  // what the refusal must hold
};

std::vector<Refusal> refusals() {
    // The lambdas below capture this by value because they run long after refusals() has returned;
    // a reference would dangle.
    const auto events = recording(3'000, 100, 4);
    return {
        {"UnavailableFilter",
         [events] { return test_codec::hdf5::encode(events, with(Layout::Dsec, Filter::Unavailable, TimeType::U32, 500)); },
         "HDF5 filter 32123 (test pass-through) is not available"},
        {"TruncatedFile",
         [events] {
             auto bytes = test_codec::hdf5::encode(events, with(Layout::Dsec, Filter::BloscZstd, TimeType::U32, 500));
             // The file's header still records the full length, which is how libhdf5 notices that
             // the end is missing.
             bytes.resize(bytes.size() * 2 / 3);
             return bytes;
         },
         "libhdf5 cannot open the HDF5 file: truncated file"},
        {"NoEventDatasets",
         [] {
             // x and y, but no t anywhere.
             Bytes image;
             const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
             // The file lives in memory, growing by 64 KiB at a time. The last argument, 0, turns
             // off the backing store, so closing it writes no "no_t.h5" to disk.
             H5Pset_fapl_core(fapl, 1 << 16, 0);
             const hid_t file = H5Fcreate("no_t.h5", H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
             const hid_t group = H5Gcreate2(file, "events", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
             const hsize_t dims[1] = {4};
             const hid_t space = H5Screate_simple(1, dims, nullptr);
             const std::uint16_t values[4] = {1, 2, 3, 4};
             for (const char* name : {"x", "y", "time"}) {
                 const hid_t dataset = H5Dcreate2(group, name, H5T_STD_U16LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
                 H5Dwrite(dataset, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
                 H5Dclose(dataset);
             }
             // The image is taken from what has reached the file driver, so cached data must be
             // flushed first. The first call below, without a buffer, only returns the size; the
             // second copies the bytes.
             H5Fflush(file, H5F_SCOPE_GLOBAL);
             image.resize(static_cast<std::size_t>(H5Fget_file_image(file, nullptr, 0)));
             H5Fget_file_image(file, image.data(), image.size());
             H5Sclose(space);
             H5Gclose(group);
             H5Fclose(file);
             H5Pclose(fapl);
             return image;
         },
         "the HDF5 file holds no event datasets"},
        {"SensorSizeNoSensorHas",
         [events] {
             Options o = with(Layout::Root, Filter::None, TimeType::I64, 0);
             // The height stays at 260 from with(), so one impossible side is enough for the
             // refusal.
             o.width = 5000;
             return test_codec::hdf5::encode(events, o);
         },
         "the HDF5 file's attributes state a sensor size that no sensor has"},
        {"NoEvents", [] { return test_codec::hdf5::encode({}, with(Layout::EventsGroup, Filter::None, TimeType::I64, 0)); },
         "the HDF5 file's event datasets (/events) hold no events"},
    };
}

class RefusedHdf5 : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedHdf5, SaysWhy) {
    ScratchDir dir;
    const std::string path = dir.file("refused.h5");
    const auto bytes = GetParam().file();
    // An empty result means that making the file failed, which would otherwise look like a wrong
    // refusal.
    ASSERT_FALSE(bytes.empty());
    writeBytes(path, bytes);
    const FileOpening opening = openFileReader(path);
    EXPECT_FALSE(opening.reader);
    EXPECT_NE(opening.refusal.find(GetParam().reason), std::string::npos) << opening.refusal;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedHdf5, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// With its plugin gone, a blosc file is refused naming the filter, never
// read as zeros; with the plugin back it reads again.
TEST(Hdf5Filters, AFileWhosePluginIsMissingIsRefusedNamingTheFilter) {
#if QUORVEL_HDF5_OWN_FILTERS
    // Leaves the test at once, so the filter that the build registered itself is not removed for
    // the tests that follow.
    GTEST_SKIP() << "this build registers its blosc filter itself: there is no plugin to go missing";
#endif
    ScratchDir dir;
    const auto events = recording(2'000, 100, 10);
    const std::string path = dir.file("blosc.h5");
    ASSERT_TRUE(test_codec::hdf5::write(path, events, with(Layout::Dsec, Filter::BloscZstd, TimeType::U32, 500)));
    {
        // Loaded plugins stay cached: the filter goes, and plugin loading
        // with it.
        const auto lock = hdf5::lockLibrary();
        H5Zunregister(hdf5::kFilterBlosc);
        H5PLset_loading_state(0);
    }
    const FileOpening refused = openFileReader(path);
    {
        const auto lock = hdf5::lockLibrary();
        // Plugin loading is a setting of the whole process, so it is restored before anything is
        // checked. Nothing registers the filter again here: libhdf5 loads the plugin when the next
        // open needs it.
        H5PLset_loading_state(H5PL_ALL_PLUGIN);
    }
    EXPECT_FALSE(refused.reader);
    EXPECT_EQ(refused.refusal, "HDF5 filter 32001 (blosc) is not available");
    const FileOpening opened = openFileReader(path);
    ASSERT_TRUE(opened.reader) << opened.refusal;
    expectReadsExactly(*opened.reader, inTimeOrder(events), 4);
}

TEST(Hdf5Open, AnOpenGivesUpWhenAsked) {
    ScratchDir dir;
    const std::string path = dir.file("cancel.h5");
    ASSERT_TRUE(test_codec::hdf5::write(path, recording(300'000, 0, 11), with(Layout::Dsec, Filter::Lzf, TimeType::U32, 1000)));
    int asked = 0;
    FileOpenRequest request;
    request.path = path;
    // Answers no twice and yes from the third question on, so the open is stopped after it has
    // begun. The file needs enough rows for the reader to ask that often, which the last check
    // confirms.
    request.cancelled = [&asked] { return ++asked > 2; };
    const FileOpening opening = openFileReader(request);
    EXPECT_FALSE(opening.reader);
    EXPECT_TRUE(opening.cancelled);
    EXPECT_GT(asked, 2);
}

// The datasets' own tool: one file per layout written by h5py, with the
// filters those datasets use.
TEST(Hdf5WrittenByH5py, EveryLayoutReadsBack) {
    const char* python = "/usr/bin/python3";
    // A missing interpreter and a missing module both give a non-zero status, so either one skips
    // the test.
    if (std::system((std::string(python) + " -c 'import h5py, numpy' > /dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "no h5py: " << python << " with Debian's python3-h5py is not installed";
    }
    ScratchDir dir;
    const auto events = recording(25'000, 2'000'000, 12);
    // The events as raw arrays, which the script reads with numpy.
    {
        // Both streams close with this block, which flushes them before the script runs. Each
        // event adds 8 bytes to one file and 6 to the other, matching the script's '<u8' and its
        // rows of three '<u2'; the host must be little-endian for that.
        std::ofstream t(dir.file("t.u64"), std::ios::binary), xy(dir.file("xyp.u16"), std::ios::binary);
        for (const auto& e : events) {
            t.write(reinterpret_cast<const char*>(&e.t), 8);
            const std::uint16_t values[3] = {e.x, e.y, e.p};
            xy.write(reinterpret_cast<const char*>(values), sizeof values);
        }
    }
    const std::string script = dir.file("write.py");
    {
        std::ofstream out(script);
        // All four files hold the same events. In dsec.h5 the times are relative to t_offset and
        // start at 7, and entry k of ms_to_idx is the first row at or after k * 1000 us of that
        // relative time. In m3ed.h5 the right camera's times are 5 us later than the left's, so
        // reading the wrong side fails the comparison. plain.h5 holds nanoseconds, named by an
        // attribute, and table.h5 seconds in floating point; both store OFF events as -1.
        out << R"(import sys, h5py, numpy as np
d = sys.argv[1]
t = np.fromfile(d + '/t.u64', dtype='<u8')
xyp = np.fromfile(d + '/xyp.u16', dtype='<u2').reshape(-1, 3)
x, y, p = xyp[:, 0], xyp[:, 1], xyp[:, 2]
blosc = dict(compression=32001, compression_opts=(0, 0, 0, 0, 5, 1, 5))
with h5py.File(d + '/dsec.h5', 'w') as f:
    offset = int(t[0]) - 7
    rel = (t - offset).astype('<u4')
    g = f.create_group('events')
    g.create_dataset('x', data=x, chunks=(3001,), **blosc)
    g.create_dataset('y', data=y, chunks=(3001,), **blosc)
    g.create_dataset('t', data=rel, chunks=(3001,), **blosc)
    g.create_dataset('p', data=p.astype('u1'), chunks=(3001,), **blosc)
    f.create_dataset('t_offset', data=np.int64(offset))
    f.create_dataset('ms_to_idx', data=np.searchsorted(rel, np.arange(int(rel[-1]) // 1000 + 1) * 1000).astype('<u8'))
with h5py.File(d + '/m3ed.h5', 'w') as f:
    f.create_group('ovc').create_dataset('imu', data=np.zeros(3))
    for side in ('left', 'right'):
        g = f.create_group('prophesee/' + side)
        shift = 0 if side == 'left' else 5
        g.create_dataset('x', data=x, chunks=(20000,), compression='lzf')
        g.create_dataset('y', data=y, chunks=(20000,), compression='lzf')
        g.create_dataset('t', data=(t + shift).astype('<i8'), chunks=(20000,), compression='lzf')
        g.create_dataset('p', data=p.astype('i1'), chunks=(20000,), compression='lzf')
        g.create_dataset('ms_map_idx', data=np.searchsorted(t + shift, np.arange(int(t[-1] + shift) // 1000) * 1000).astype('<u8'))
with h5py.File(d + '/plain.h5', 'w') as f:
    g = f.create_group('events')
    g.attrs['width'] = 346
    g.attrs['height'] = 260
    g.create_dataset('x', data=x.astype('<i2'), chunks=(2500,), compression='gzip', shuffle=True)
    g.create_dataset('y', data=y.astype('<i2'), chunks=(2500,), compression='gzip', shuffle=True)
    g.create_dataset('t', data=t.astype('<i8') * 1000, chunks=(2500,), compression='gzip', shuffle=True).attrs['units'] = 'ns'
    g.create_dataset('p', data=np.where(p > 0, 1, -1).astype('i1'), chunks=(2500,), compression='gzip', shuffle=True)
with h5py.File(d + '/table.h5', 'w') as f:
    f.attrs['sensor_size'] = np.array([346, 260, 2])
    rows = np.stack([t / 1e6, x, y, np.where(p > 0, 1.0, -1.0)], axis=1)
    f.create_dataset('events', data=rows, chunks=(1000, 4), compression='gzip')
)";
    }
    ASSERT_EQ(std::system((std::string(python) + " " + script + " " + dir.path()).c_str()), 0);
    // One list serves all four files, since offsets, units and signed polarities must be undone by
    // the reader.
    const std::vector<Event> expected = inTimeOrder(events);
    struct Written {
        const char* file;
        const char* detail;
    };
    for (const Written w : {Written{"dsec.h5", "DSEC layout, blosc (zstd)"}, Written{"m3ed.h5", "M3ED layout, lzf"},
                            Written{"plain.h5", "plain layout, shuffle, gzip, t in ns"},
                            Written{"table.h5", "N x 4 layout, gzip, t in s"}}) {
        SCOPED_TRACE(w.file);
        const FileOpening opening = openFileReader(dir.file(w.file));
        ASSERT_TRUE(opening.reader) << opening.refusal;
        EXPECT_EQ(formatOf(*opening.reader).detail, w.detail);
        expectReadsExactly(*opening.reader, expected, 21);
    }
}

}  // namespace
}  // namespace quorvel
