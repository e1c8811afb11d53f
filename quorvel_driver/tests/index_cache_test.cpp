// The index cache: a file opened again has its index read from the cache
// instead of a pass, checkpoint for checkpoint the index the pass makes,
// and reads the same; an entry that is stale or damaged in any way is
// ignored and replaced; a cache that cannot be written costs only the
// cache; the folder keeps its bound, removing what was used least recently;
// writers side by side leave whole entries; attachments live beside the
// index.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/environment.h"
#include "event_file_test_support.h"
#include "files/aedat4_file_reader.h"
#include "files/bag_file_reader.h"
#include "files/cache_files.h"
#include "files/hdf5_file_reader.h"
#include "files/indexed_file_reader.h"
#include "formats/dat_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_cmp_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "formats/text_decoder.h"
#include "quorvel/file_attachments.h"
#include "ros2_bag_test_support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace fs = std::filesystem;

// All recordings, in the tests and in the crafted cases, use this sensor, so the cases can step
// outside it by known amounts: a row of kHeight + 3 is 243 where the last valid row is 239, and a
// width of kWidth * 2 is 640.
constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;

// An empty value removes the variable, so for callers unset and empty are one state. The change
// holds for the whole process, so it belongs where no other thread is reading the environment.
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    // A null value pointer is how Windows is told to delete the variable.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        // The last argument asks to overwrite. Without it a variable that is already set, such as
        // the "off" the tests run with, would keep its old value.
        setenv(name, value.c_str(), 1);
    }
#endif
}

// QUORVEL_CACHE_DIR set for as long as this lives (the tests run with it
// "off").
// (The value before is read as the driver reads it: on Windows the C
// runtime's copy of the environment does not see what was set since.)
class CacheSetting {
public:
    // The old value is read in the initializer list, which runs before the body changes the
    // variable. Settings can therefore nest: contentsWithoutCache turns the cache off inside a
    // test's own setting, and the test's folder is back in force when it returns.
    explicit CacheSetting(const std::string& value) : previous_(environmentValue(kName)) { setEnvironment(kName, value); }
    ~CacheSetting() { setEnvironment(kName, previous_); }
    // Two objects holding the same previous value would restore it twice, the second time perhaps
    // over a setting made in between.
    CacheSetting(const CacheSetting&) = delete;
    CacheSetting& operator=(const CacheSetting&) = delete;

private:
    static constexpr const char* kName = "QUORVEL_CACHE_DIR";
    const std::string previous_;
};

// A checkpoint as plain values, comparable across decoders.
using Point = std::tuple<std::uint64_t, std::vector<std::uint8_t>, std::uint64_t, std::uint64_t, std::uint64_t>;

// What the index of a built-in reader holds, and how it came.
struct IndexView {
    // Set by the helper that recognised the reader. While it is false the other members hold their
    // defaults and say nothing about the file.
    bool known = false;
    bool fromCache = false;
    // Where this is false bytesDecoded stays 0 even after a full pass, so a test must look here
    // before it reads anything into that number.
    bool countsBytes = true;  // whether bytesDecoded is known (libhdf5 does not say)
    std::uint64_t bytesDecoded = 0;
    std::vector<Point> points;
    // What each place holds depends on the reader: the first is a data end for the formats of
    // words but a number of runs, stretches or messages for the others. Compare the totals of two
    // views only when both are of the same kind of file.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint16_t, std::uint16_t> totals;
    // May be null, so the tests on stale entries assert it before they ask it for the entry's key.
    std::shared_ptr<IndexCacheSlot> slot;
};

// Tries one decoder: the cast gives null when the reader is of another kind, and the view is then
// left untouched so that the next helper in the chain can fill it.
template <class Decoder>
bool viewOf(const EvFileReader& reader, IndexView& view) {
    const auto* indexed = dynamic_cast<const IndexedFileReader<Decoder>*>(&reader);
    if (indexed == nullptr) return false;
    const auto& index = indexed->fileIndex();
    view.known = true;
    view.fromCache = index.fromCache;
    view.bytesDecoded = indexed->bytesDecoded();
    view.slot = index.cacheSlot;
    view.totals = {index.dataEnd, index.events, index.items, index.start, index.width, index.height};
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const auto& c = index.chunks[i];
        // A new writer for each checkpoint, so its bytes hold that one state. Written out as the
        // cache writes them, states of different decoders all become byte vectors that compare
        // with ==, which lets one Point type serve every format.
        CacheWriter state;
        CachedState<typename Decoder::State>::write(state, c.state);
        view.points.emplace_back(c.offset, state.bytes(), c.items, c.minTime, c.maxTime);
    }
    return true;
}

// An AEDAT 4 reader's runs: each one's end in the place of a state.
bool aedat4ViewOf(const EvFileReader& reader, IndexView& view) {
    const auto* aedat4 = dynamic_cast<const Aedat4FileReader*>(&reader);
    if (aedat4 == nullptr) return false;
    const Aedat4Index& index = aedat4->fileIndex();
    view.known = true;
    view.fromCache = index.fromCache;
    view.bytesDecoded = aedat4->bytesDecoded();
    view.slot = index.cacheSlot;
    // An AEDAT 4 index has no data end to compare, so the number of runs takes that place, and the
    // sensor's size is asked of the reader.
    view.totals = {index.runs.size(), index.events, index.items, index.start, reader.getWidth(), reader.getHeight()};
    for (std::size_t i = 0; i < index.runs.size(); ++i) {
        const Aedat4Run& r = index.runs[i];
        CacheWriter end;
        // The run's end goes in where other formats have a decoder state, so that two indexes
        // whose runs begin alike but end elsewhere still compare as different.
        end.put(r.state.offset);
        view.points.emplace_back(r.offset, end.bytes(), r.items, r.minTime, r.maxTime);
    }
    return true;
}

// An HDF5 reader's stretches of rows: each one's rows in the place of a state.
bool hdf5ViewOf(const EvFileReader& reader, IndexView& view) {
    const auto* hdf5 = dynamic_cast<const Hdf5FileReader*>(&reader);
    if (hdf5 == nullptr) return false;
    const Hdf5Index& index = hdf5->index();
    view.known = true;
    view.fromCache = index.fromCache;
    view.countsBytes = false;
    view.slot = index.cacheSlot;
    // The flag on the millisecond index stands in the place of the items, so an index that lost or
    // changed it in the cache would fail the comparison of totals.
    view.totals = {index.stretches.size(), index.events, index.msIndexAgrees, index.start, index.width, index.height};
    for (std::size_t i = 0; i < index.stretches.size(); ++i) {
        const auto& c = index.stretches[i];
        CacheWriter rows;
        rows.put(c.state.rows);
        view.points.emplace_back(c.offset, rows.bytes(), c.items, c.minTime, c.maxTime);
    }
    return true;
}

// A ROS 2 bag reader's runs of messages; the bytes decoded are the pass's.
template <class Decoder>
bool bagViewOf(const EvFileReader& reader, IndexView& view) {
    const auto* bagReader = dynamic_cast<const BagFileReader<Decoder>*>(&reader);
    if (bagReader == nullptr) return false;
    const auto& index = bagReader->bagIndex();
    view.known = true;
    view.fromCache = index.fromCache;
    view.bytesDecoded = index.bytesDecoded;
    view.slot = index.cacheSlot;
    // The number of messages listed is compared too, so a reopened bag that listed fewer or more
    // messages shows up even when its events add up the same.
    view.totals = {index.messages.size(), index.events, index.items, index.start, reader.getWidth(), reader.getHeight()};
    for (std::size_t i = 0; i < index.runs.size(); ++i) {
        const auto& c = index.runs[i];
        CacheWriter state;
        CachedState<typename Decoder::State>::write(state, c.state);
        view.points.emplace_back(c.offset, state.bytes(), c.items, c.minTime, c.maxTime);
    }
    return true;
}

// The || chain stops at the first helper that knows the reader, so at most one of them fills the
// view. A reader that none of them knows fails the test here and yields a default view with a null
// slot.
IndexView viewOf(const EvFileReader& reader) {
    IndexView view;
    const bool known = viewOf<Evt3Decoder>(reader, view) || viewOf<Evt2Decoder>(reader, view) ||
                       viewOf<Evt21Decoder>(reader, view) || viewOf<DatDecoder>(reader, view) ||
                       viewOf<TextDecoder>(reader, view) || aedat4ViewOf(reader, view) ||
                       bagViewOf<Evt3PacketDecoder>(reader, view) || bagViewOf<LibcaerPacketDecoder>(reader, view) ||
                       bagViewOf<LibcaerCmpPacketDecoder>(reader, view) || hdf5ViewOf(reader, view);
    EXPECT_TRUE(known) << "not one of the built-in readers";
    return view;
}

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns a pointer. A failed open is recorded here, but the caller must still check the pointer
// before using it.
std::unique_ptr<EvFileReader> openFile(const std::string& path) {
    auto reader = EvFileReader::createFileReader(path);
    EXPECT_TRUE(reader) << path;
    return reader;
}

// What a reader of the file gives when no cache is in play.
FileContents contentsWithoutCache(const std::string& path) {
    // The inner setting wins until the return, even while the caller has a cache folder set, so
    // what comes back is a fresh decode that no entry can have touched.
    const CacheSetting off("off");
    auto reader = openFile(path);
    // A file that does not open gives empty contents. openFile has already recorded the failure,
    // so an empty result cannot pass unnoticed as an expected value.
    return reader ? readEverything(*reader) : FileContents{};
}

// Sorted because a folder is listed in no particular order, so that two lists can be compared name
// by name.
std::vector<std::string> entriesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& file : cache_files::listFolder(cache_files::pathOf(folder))) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Several chunks of every format.
std::vector<EventRecord> recordingFrom(std::uint64_t seed, std::size_t events = 80'000) {
    // The generator is seeded by the argument alone, so a seed and a number of events give the
    // same recording again, and another seed gives a file of the same kind with other events.
    std::mt19937_64 rng(seed);
    return randomRecording(rng, events, kWidth, kHeight, 1'000'000, 5000);
}

// Of the formats whose readers keep triggers apart, the files the cache
// keeps are those without triggers: the copy of them is not cached.
bool cachedWithTriggers(Format format) { return format != Format::Aedat4; }

// Writing again to the same path with another seed is how the stale cases change a file under its
// cache entry.
void writeRecording(Format format, const std::string& path, std::uint64_t seed, std::size_t events = 80'000) {
    const auto recording = recordingFrom(seed, events);
    std::vector<TriggerRecord> triggers;
    if (hasTriggers(format) && cachedWithTriggers(format)) {
        // The triggers borrow the times of events 10 and 900, which keeps them inside the
        // recording's span. For a format that gets triggers here, `events` must therefore be above
        // 900.
        triggers = {triggerRecord(recording[10].timestampUs, 1, 1), triggerRecord(recording[900].timestampUs, 2, 0)};
    }
    writeEventFile(format, path, recording, triggers, kWidth, kHeight);
}

// --- a file opened again -----------------------------------------------------

class IndexCacheFormats : public ::testing::TestWithParam<Format> {};

// Opens the same file twice under one cache folder. The first open makes the pass and stores an
// entry, the second must find it, and everything a caller can see is compared between the two. The
// file's name has no extension, so none of the formats can be told by it.
TEST_P(IndexCacheFormats, AFileOpenedAgainReadsItsIndexFromTheCache) {
    ScratchDir dir;
    const std::string file = dir.file("recording");
    const std::string folder = dir.file("cache");
    // HDF5's stretches are some 60 000 rows.
    writeRecording(GetParam(), file, 3, GetParam() == Format::Hdf5 ? 200'000 : 80'000);
    const CacheSetting cache(folder);

    auto first = openFile(file);
    ASSERT_TRUE(first);
    // Taken right after the open and before any read, so the number of bytes decoded speaks for
    // the open alone.
    const IndexView built = viewOf(*first);
    EXPECT_FALSE(built.fromCache);
    if (built.countsBytes) {
        EXPECT_GT(built.bytesDecoded, 0u);
    }
    // With one or two checkpoints a wrong order or a lost state could go unseen, so the comparison
    // below needs a file that gives at least three.
    ASSERT_GT(built.points.size(), 2u) << "a file of several chunks";
    EXPECT_EQ(entriesIn(folder).size(), 1u);
    const FileContents expected = readEverything(*first);
    std::uint64_t builtStart = 0, builtEnd = 0;
    first->getStartTimestamp(builtStart);
    first->getEndTimestamp(builtEnd);
    const FileReadStatistics builtStatistics = dynamic_cast<EvFileReaderReport&>(*first).readStatistics();
    const std::string builtDetail = dynamic_cast<EvFileReaderReport&>(*first).fileFormat().detail;
    // A second reader of a file that is still open shares the first one's index in memory. The
    // first reader has to be gone, or the next open would prove nothing about the entry on disk.
    first.reset();

    auto again = openFile(file);
    ASSERT_TRUE(again);
    const IndexView cached = viewOf(*again);
    EXPECT_TRUE(cached.fromCache);
    if (cached.countsBytes) {
        // Together with fromCache this shows that the entry replaced the pass, rather than being
        // read beside it.
        EXPECT_EQ(cached.bytesDecoded, 0u) << "no pass over the file";
    }
    // Compared before anything is read, so that a difference points at the stored index and not at
    // the reading that builds on it.
    EXPECT_EQ(cached.totals, built.totals);
    EXPECT_EQ(cached.points, built.points);
    EXPECT_EQ(dynamic_cast<EvFileReaderReport&>(*again).fileFormat().detail, builtDetail);
    std::uint64_t start = 0, end = 0, count = 0;
    again->getStartTimestamp(start);
    again->getEndTimestamp(end);
    again->getEventCount(count);
    EXPECT_EQ(start, builtStart);
    EXPECT_EQ(end, builtEnd);
    const FileReadStatistics statistics = dynamic_cast<EvFileReaderReport&>(*again).readStatistics();
    // A cached index carries no notes, so both opens must be clean. The line after compares the
    // number of notes as well.
    EXPECT_TRUE(statistics.clean() && builtStatistics.clean());
    EXPECT_EQ(statistics.notes.size(), builtStatistics.notes.size());
    EXPECT_EQ(count, expected.events.size());
    EXPECT_EQ(readEverything(*again).events, expected.events);
    EXPECT_EQ(readEverything(*again).triggers, expected.triggers);
    // The sweep reads the file in pieces, which start from the checkpoints, and must come to the
    // same count as the whole. A wrong state in a cached checkpoint could lose or add events here
    // even if a read from the start did not.
    EXPECT_EQ(sweepLikeTheTimeline(*again), count);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexCacheFormats,
                         ::testing::Values(Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Text, Format::Aedat4,
                                           Format::Hdf5),
                         [](const auto& info) { return std::string(formatName(info.param)); });

// Sorting by row and column leaves the times jumping back and forth, so the reader has to work
// from a sorted copy. Such a file gets no entry, and with no entry there is nothing for an
// attachment to live beside, so keepAttachment must answer false.
TEST(IndexCache, AFileOutOfTimeOrderIsNotKept) {
    ScratchDir dir;
    const std::string file = dir.file("by-pixel.dat");
    auto events = recordingFrom(4, 5000);
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    writeEventFile(Format::Dat, file, events, {}, kWidth, kHeight);
    const CacheSetting cache(dir.file("cache"));
    auto reader = openFile(file);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(dynamic_cast<EvFileReaderReport*>(reader.get())->readStatistics().sortedCopy);
    EXPECT_TRUE(entriesIn(dir.file("cache")).empty());
    EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(reader.get())->keepAttachment("timeline", {1, 2, 3}));
}

// Opened twice because one open could only show that nothing was read from the cache. The second
// shows that the first left nothing behind to be found, and that the trigger is still read both
// times.
TEST(IndexCache, AnAedat4FileWithTriggersIsNotKept) {
    ScratchDir dir;
    const std::string file = dir.file("recording.aedat4");
    const auto events = recordingFrom(13, 20'000);
    writeEventFile(Format::Aedat4, file, events, {triggerRecord(events[10].timestampUs, 1, 1)}, kWidth, kHeight);
    const CacheSetting cache(dir.file("cache"));
    for (int open = 0; open < 2; ++open) {
        auto reader = openFile(file);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(viewOf(*reader).fromCache);
        EXPECT_EQ(readEverything(*reader).triggers.size(), 1u);
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(reader.get())->keepAttachment("timeline", {1, 2, 3}));
    }
    EXPECT_TRUE(entriesIn(dir.file("cache")).empty());
}

// --- what is not trusted ---------------------------------------------------

// What a case does to the file or its entry after a first open stored it.
struct Situation {
    // The members are references to the test's own variables and to a temporary Situation's
    // arguments, so a case may use them while its function runs but must not keep them.
    const std::string& file;
    const std::string& entry;  // the entry's path
    const IndexCacheKey& key;  // the entry's key
    const IndexCacheEntry& stored;
};

// Puts the entry `bytes` where the file's entry lies.
void replaceEntry(const Situation& s, const std::vector<std::uint8_t>& bytes) { writeBytes(s.entry, bytes); }

// Writes an entry whose checksums are right under the path of the original key, even when `key` is
// another one. The next open therefore finds it by name and has to notice from the key inside, or
// from the layout version, that it is not the entry it wants.
void storeAs(const Situation& s, const IndexCacheKey& key, const IndexCacheEntry& entry,
             std::uint32_t version = IndexCache::kLayoutVersion) {
    replaceEntry(s, IndexCache::encode(key, entry, version));
}

// The name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores, and it has to be unique within its suite.
struct Staleness {
    const char* name;
    std::function<void(const Situation&)> make;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages, where it
// would otherwise print the bytes of the struct.
void PrintTo(const Staleness& c, std::ostream* out) { *out << c.name; }

// The checkpoints of the stored EVT 3.0 index, changed by `change`, and
// written back as an entry whose checksums are right.
void storeChangedCheckpoints(const Situation& s, std::uint64_t dataOffset,
                             const std::function<void(std::vector<Checkpoint<Evt3State>>&, FileIndex<Evt3State>&)>& change) {
    // The stored index is decoded with the data offset and sensor that the file really has, so it
    // is read as sound before it is changed. Whatever is refused later is then refused for the
    // change alone.
    IndexedFileSetup setup;
    setup.dataOffset = dataOffset;
    setup.width = kWidth;
    setup.height = kHeight;
    auto index = readFileIndex<Evt3Decoder>(s.stored.index, fs::file_size(s.file), setup);
    ASSERT_TRUE(index) << "the stored index reads";
    // The checkpoints are copied to a plain vector, which a case can edit in place or lengthen.
    // The index's own container is refilled from it afterwards.
    std::vector<Checkpoint<Evt3State>> points;
    for (std::size_t i = 0; i < index->chunks.size(); ++i) points.push_back(index->chunks[i]);
    change(points, *index);
    // Emptied first, because add appends: the changed checkpoints would otherwise follow the old
    // ones.
    index->chunks = {};
    for (const auto& c : points) index->chunks.add(c);
    // Starts from the stored entry, so its attachments stay in the changed one. If that entry were
    // taken by mistake, the note inside it would give it away.
    IndexCacheEntry entry = s.stored;
    entry.index = writeFileIndex(*index);
    storeAs(s, s.key, entry);
}

// Where the EVT 3.0 test file's data begins: after its header.
std::uint64_t evt3DataOffset(const std::string& file) {
    // The header is text and ends with a line of six characters, its newline included, so the data
    // starts six bytes after the place where that line is found: at 106 if it is found at 100. The
    // file must hold such a line.
    const auto bytes = readBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    return text.find("% end\n") + 6;
}

class StaleEntry : public ::testing::TestWithParam<Staleness> {};

// Three opens. The first stores an entry, which the case then spoils (or it changes the file), the
// second must refuse the entry and make the pass, and the third must find the entry that the
// second one left. Without the third, a driver that refused the bad entry forever and never
// replaced it would pass.
TEST_P(StaleEntry, IsIgnoredAndReplacedByTheIndexMadeAfresh) {
    ScratchDir dir;
    const std::string file = dir.file("recording.raw");
    const std::string folder = dir.file("cache");
    writeRecording(Format::Evt3, file, 5);
    const CacheSetting cache(folder);

    // Declared outside the block because the key outlives the first reader, which must be closed
    // before the entry is touched so that its index in memory is not shared with the next open.
    IndexCacheKey key;
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        const IndexView built = viewOf(*first);
        ASSERT_TRUE(built.slot);
        key = built.slot->key();
        // The note is a marker. It belongs to the entry about to go stale, so finding it after the
        // second open would mean that part of the old entry had been carried over.
        ASSERT_TRUE(dynamic_cast<EvFileAttachments*>(first.get())->keepAttachment("note", {7, 8, 9}));
    }
    const std::string entry = (fs::path(folder) / IndexCache::entryName(key)).string();
    // Loaded after the note was kept, so the copy that the cases change and write back contains
    // it.
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    GetParam().make(Situation{file, entry, key, *stored});

    // Read after the case has run, so where the case changed the file these are the contents of
    // the changed file, which is what the later opens must give.
    const FileContents expected = contentsWithoutCache(file);
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        const IndexView view = viewOf(*again);
        EXPECT_FALSE(view.fromCache) << "made afresh";
        // Backs up the flag with work done: an index made afresh must have decoded something.
        EXPECT_GT(view.bytesDecoded, 0u);
        EXPECT_EQ(readEverything(*again).events, expected.events);
        EXPECT_EQ(readEverything(*again).triggers, expected.triggers);
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(again.get())->attachment("note")) << "nothing of the stale entry";
    }
    // The entry made afresh replaced it, or stands beside it for the file
    // as it is now.
    auto third = openFile(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(viewOf(*third).fromCache);
    EXPECT_EQ(readEverything(*third).events, expected.events);
}

// Takes the bytes by value, so the caller's copy stays whole. XOR with one set bit changes the
// byte whatever it was: 0x00 becomes 0x10 and 0x10 becomes 0x00. `at` must be less than the size.
std::vector<std::uint8_t> flipped(std::vector<std::uint8_t> bytes, std::size_t at) {
    bytes[at] ^= 0x10;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StaleEntry,
    ::testing::Values(
        // The entry itself.
        Staleness{"EntryCutShort", [](const Situation& s) {
                      auto bytes = readBytes(s.entry);
                      // Half an entry, as a writer that stopped midway would leave if it wrote
                      // under the final name.
                      bytes.resize(bytes.size() / 2);
                      replaceEntry(s, bytes);
                  }},
        Staleness{"EntryEmpty", [](const Situation& s) { replaceEntry(s, {}); }},
#ifndef _WIN32
        // An open that waited for a writer would never end.
        Staleness{"EntryIsAFifo", [](const Situation& s) {
                      // The old entry has to go first, since mkfifo fails when the name already
                      // exists.
                      fs::remove(s.entry);
                      ASSERT_EQ(mkfifo(s.entry.c_str(), 0600), 0);
                  }},
#endif
        Staleness{"EntryWithAByteMore", [](const Situation& s) {
                      auto bytes = readBytes(s.entry);
                      // All that was written is still there and in order, so this is refused only
                      // if the entry's length is checked as well as its contents.
                      bytes.push_back(0);
                      replaceEntry(s, bytes);
                  }},
        Staleness{"AByteOfTheBodyFlipped", [](const Situation& s) {
                      // The middle of the entry lies well past its header, so this falls to the
                      // checksum over the body and not to a check on the header's fields.
                      const auto bytes = readBytes(s.entry);
                      replaceEntry(s, flipped(bytes, bytes.size() / 2));
                  }},
        Staleness{"AByteOfTheHeaderFlipped", [](const Situation& s) { replaceEntry(s, flipped(readBytes(s.entry), 17)); }},
        Staleness{"ChecksummedButAnotherLayoutVersion",
                  [](const Situation& s) { storeAs(s, s.key, s.stored, IndexCache::kLayoutVersion + 1); }},
        Staleness{"ChecksummedButOfAnotherReader", [](const Situation& s) {
                      IndexCacheKey other = s.key;
                      // Replaces what stands before the first semicolon and keeps the rest, so the
                      // key differs from the right one in the reader alone.
                      other.reading = "EVT 2.0" + other.reading.substr(other.reading.find(';'));
                      storeAs(s, other, s.stored);
                  }},
        Staleness{"ChecksummedButOfAnotherFile", [](const Situation& s) {
                      IndexCacheKey other = s.key;
                      // The entry still lies under the original file's name, so the difference is
                      // found only by comparing the key stored inside with the key looked for.
                      other.identity.file += 1;
                      storeAs(s, other, s.stored);
                  }},
        Staleness{"ChecksummedButOtherBytesAtTheFilesEnds", [](const Situation& s) {
                      IndexCacheKey other = s.key;
                      // One bit differs in the hash of the file's ends while the rest of the key
                      // stays equal, so this case fails if that field is left out of the
                      // comparison.
                      other.edgeHash ^= 1;
                      storeAs(s, other, s.stored);
                  }},
        // An index that the pass cannot have made, in an entry that verifies.
        Staleness{"IndexOfGarbage", [](const Situation& s) {
                      IndexCacheEntry entry = s.stored;
                      std::mt19937_64 rng(1);
                      // The length is kept, so a check on size alone would let this through. The
                      // checksum is made over the garbage and holds, which leaves the refusal to
                      // the code that reads the index.
                      for (auto& b : entry.index) b = static_cast<std::uint8_t>(rng());
                      storeAs(s, s.key, entry);
                  }},
        Staleness{"IndexWithAByteMore", [](const Situation& s) {
                      IndexCacheEntry entry = s.stored;
                      // The index in front of the extra byte reads correctly, so reading has to
                      // insist that nothing is left over at the end.
                      entry.index.push_back(0);
                      storeAs(s, s.key, entry);
                  }},
        Staleness{"ACheckpointOffItsChunk", [](const Situation& s) {
                      // Two bytes are one EVT 3.0 word, so the checkpoint still lies on a word but
                      // no longer where its chunk begins.
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) { points[1].offset += 2; });
                  }},
        Staleness{"CountsThatDoNotAddUp", [](const Situation& s) {
                      // One chunk claims an item more while the total in the index stays as it
                      // was, so the sum over the chunks comes out one too high.
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) { points[0].items += 1; });
                  }},
        Staleness{"MoreItemsThanAChunksBytesHold", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto& index) {
                          // The totals are raised by the same amount, so the sums still agree and
                          // the limit for one chunk is what has to catch this. An EVT 3.0 word of
                          // two bytes stands for at most 12 events, which is six a byte, so nine
                          // more a byte cannot be true.
                          points[1].items += 9 * kChunkBytes;
                          index.items += 9 * kChunkBytes;
                          index.events += 9 * kChunkBytes;
                      });
                  }},
        Staleness{"ACheckpointPastTheSpan", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto& index) {
                          // Puts a checkpoint's last time beyond the end of the whole recording's
                          // span.
                          points[1].maxTime = index.end + 5;
                      });
                  }},
        Staleness{"MoreChunksThanTheDataHolds", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) {
                          // The added checkpoint follows at the right distance and claims no
                          // items, so places and sums stay in order. What is wrong is that the
                          // file has no data where this chunk would be.
                          auto extra = points.back();
                          extra.offset += kChunkBytes;
                          extra.items = 0;
                          points.push_back(extra);
                      });
                  }},
        Staleness{"AStateOutsideItsRange", [](const Situation& s) {
                      // An x in EVT 3.0 has 11 bits and reaches 2047 at most, so no pass can leave
                      // a decoder with a base of 5000.
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) { points[1].state.baseX = 5000; });
                  }},
        Staleness{"ARowOutsideTheSensorTakenAsInside", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) {
                          // Row 243 does not exist on a sensor of 240 rows, yet the flag says it
                          // was checked. If this state were taken, events up to the next row word
                          // would be given out with a row outside the sensor.
                          points[1].state.y = kHeight + 3;
                          points[1].state.yOk = true;
                      });
                  }},
        Staleness{"AnotherSensor", [](const Situation& s) {
                      // The index says 640 where the file says 320. Events read with the wrong
                      // width could pass the bounds check and still lie outside the sensor.
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto&, auto& index) { index.width = kWidth * 2; });
                  }},
        // The file, changed since.
        Staleness{"FileTouched", [](const Situation& s) {
                      // The bytes stay the same and the time moves by five seconds, which shows
                      // even on a file system that keeps whole seconds.
                      fs::last_write_time(s.file, fs::last_write_time(s.file) + std::chrono::seconds(5));
                  }},
        Staleness{"FileGrown", [](const Situation& s) {
                      auto bytes = readBytes(s.file);
                      // Two bytes keep the data a whole number of words, so the file stays
                      // readable while its size no longer fits the key.
                      bytes.insert(bytes.end(), {0x00, 0x00});
                      writeBytes(s.file, bytes);
                  }},
        Staleness{"FileRewrittenWithOtherEvents", [](const Situation& s) { writeRecording(Format::Evt3, s.file, 6); }},
        Staleness{"FileReplacedByACopy", [](const Situation& s) {
                      // The copy has the same bytes but is another file, and the rename puts it
                      // under the old path. Equal contents at an equal path must not be enough to
                      // take the entry.
                      const std::string copy = s.file + ".copy";
                      fs::copy_file(s.file, copy);
                      fs::rename(copy, s.file);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// An AEDAT 4 entry that verifies, holding runs the pass cannot have made of
// the file (or a file changed since), is ignored and replaced. The index is
// u64 words: events, start, end, the number of runs, then per run its
// offset, its end, its events and its first and last time.
struct Aedat4Staleness {
    const char* name;
    // A case sets either this or changeFile, and the test runs the one that is there. A null
    // function here sends it to the other.
    std::function<void(std::vector<std::uint64_t>& words)> change;  // of the stored index
    std::function<void(const std::string& file)> changeFile = {};   // or of the file
};

void PrintTo(const Aedat4Staleness& c, std::ostream* out) { *out << c.name; }

// A remainder of fewer than eight bytes would be dropped, so the test checks that the size divides
// by eight before it calls this. memcpy is used because a byte vector may not be read through a
// pointer to u64.
std::vector<std::uint64_t> wordsOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint64_t> words(bytes.size() / 8);
    std::memcpy(words.data(), bytes.data(), words.size() * 8);
    return words;
}

std::vector<std::uint8_t> bytesOf(const std::vector<std::uint64_t>& words) {
    std::vector<std::uint8_t> bytes(words.size() * 8);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Field `field` of run `run`.
std::uint64_t& runField(std::vector<std::uint64_t>& words, std::size_t run, std::size_t field) { return words[4 + 5 * run + field]; }

class StaleAedat4Entry : public ::testing::TestWithParam<Aedat4Staleness> {};

// The same three opens as for EVT 3.0, with the index changed as words. The changed entry goes
// through IndexCache::store, which gives it right checksums, so the refusal has to come from what
// the AEDAT 4 reader checks in the runs.
TEST_P(StaleAedat4Entry, IsIgnoredAndReplacedByTheIndexMadeAfresh) {
    ScratchDir dir;
    const std::string file = dir.file("recording.aedat4");
    const std::string folder = dir.file("cache");
    writeRecording(Format::Aedat4, file, 14);
    const CacheSetting cache(folder);
    IndexCacheKey key;
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        const IndexView built = viewOf(*first);
        ASSERT_TRUE(built.slot);
        // The cases change runs 0, 1, 2 and the last one, so there must be at least four for the
        // last to be none of the others.
        ASSERT_GT(built.points.size(), 3u);
        key = built.slot->key();
        ASSERT_TRUE(dynamic_cast<EvFileAttachments*>(first.get())->keepAttachment("note", {7, 8, 9}));
    }
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->index.size() % 8, 0u);
    if (GetParam().change) {
        std::vector<std::uint64_t> words = wordsOf(stored->index);
        // Pins the layout the cases rely on: four words in front and five for each run, so 6 runs
        // make 34 words. If the layout changes the test stops here instead of changing the wrong
        // fields.
        ASSERT_EQ(words.size(), 4 + 5 * words[3]);
        GetParam().change(words);
        // The copy keeps the note of the stored entry, which the second open must not give back.
        IndexCacheEntry entry = *stored;
        entry.index = bytesOf(words);
        ASSERT_TRUE(IndexCache(folder).store(key, entry));
    } else {
        GetParam().changeFile(file);
    }

    const FileContents expected = contentsWithoutCache(file);
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        const IndexView view = viewOf(*again);
        EXPECT_FALSE(view.fromCache) << "made afresh";
        EXPECT_GT(view.bytesDecoded, 0u);
        EXPECT_EQ(readEverything(*again).events, expected.events);
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(again.get())->attachment("note")) << "nothing of the stale entry";
    }
    auto third = openFile(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(viewOf(*third).fromCache);
    EXPECT_EQ(readEverything(*third).events, expected.events);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StaleAedat4Entry,
    ::testing::Values(
        Aedat4Staleness{"IndexOfGarbage",
                        [](auto& words) {
                            std::mt19937_64 rng(2);
                            // The word that holds the number of runs becomes random too, so the
                            // reader has to hold that number against the index's size before it
                            // relies on it.
                            for (auto& w : words) w = rng();
                        }},
        Aedat4Staleness{"IndexCutShort", [](auto& words) { words.pop_back(); }},
        Aedat4Staleness{"ARunBeforeTheData", [](auto& words) { runField(words, 0, 0) = 0; }},
        Aedat4Staleness{"RunsOverlapping", [](auto& words) { runField(words, 1, 0) = runField(words, 0, 1) - 1; }},
        Aedat4Staleness{"ARunEndingPastTheData", [](auto& words) { runField(words, words[3] - 1, 1) += 1 << 20; }},
        Aedat4Staleness{"ARunOfNoEvents",
                        [](auto& words) {
                            // The run's events are taken off the total before they are set to 0.
                            // The other way round nothing would be taken off, and the case would
                            // fall to the sum instead of to the empty run.
                            words[0] -= runField(words, 1, 2);
                            runField(words, 1, 2) = 0;
                        }},
        Aedat4Staleness{"EventsThatDoNotAddUp", [](auto& words) { words[0] += 1; }},
        Aedat4Staleness{"MoreEventsThanTheRunsBytesHold",
                        [](auto& words) {
                            // 2^40 events are added to the run and to the total alike. The sums
                            // agree, so the limit on what a run's bytes can hold has to refuse it.
                            const std::uint64_t more = std::uint64_t{1} << 40;
                            runField(words, 1, 2) += more;
                            words[0] += more;
                        }},
        Aedat4Staleness{"TimesGoingBackFromRunToRun",
                        [](auto& words) { runField(words, 2, 3) = runField(words, 1, 3); }},
        Aedat4Staleness{"ARunPastTheSpan", [](auto& words) { runField(words, 1, 4) = words[2] + 5; }},
        Aedat4Staleness{"ASpanWiderThanTheEvents", [](auto& words) { words[2] += 5; }},
        Aedat4Staleness{"FileRewrittenWithOtherEvents", nullptr,
                        [](const std::string& file) { writeRecording(Format::Aedat4, file, 15); }},
        Aedat4Staleness{"FileRewrittenLonger", nullptr,
                        [](const std::string& file) { writeRecording(Format::Aedat4, file, 16, 120'000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexCache, AnAedat4FileWithDamageNotedIsNotKept) {
    ScratchDir dir;
    const std::string file = dir.file("recording.aedat4");
    writeRecording(Format::Aedat4, file, 17);
    // A byte deep in the last packets flipped: that packet does not verify.
    auto bytes = readBytes(file);
    // Nine tenths into the file: byte 900 of 1000. XOR with 0x55 turns four bits, so the byte
    // differs whatever it held.
    bytes[bytes.size() - bytes.size() / 10] ^= 0x55;
    writeBytes(file, bytes);
    const CacheSetting cache(dir.file("cache"));
    for (int open = 0; open < 2; ++open) {
        auto reader = openFile(file);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(viewOf(*reader).fromCache);
        // Checked at both opens, since an entry without the note would make the second open look
        // clean although the damage is still there.
        EXPECT_FALSE(dynamic_cast<EvFileReaderReport&>(*reader).readStatistics().clean()) << "the damage is noted";
    }
    EXPECT_TRUE(entriesIn(dir.file("cache")).empty());
}

// --- ROS 2 bags ------------------------------------------------------------

enum class BagEncoding { Evt3, Libcaer, LibcaerCmp };

const char* bagEncodingName(BagEncoding e) {
    switch (e) {
    case BagEncoding::Evt3: return "evt3";
    case BagEncoding::Libcaer: return "libcaer";
    case BagEncoding::LibcaerCmp: return "libcaer_cmp";
    }
    // Reached only by a value that is none of the enumerators. With no default case in the switch,
    // compilers can warn when an encoding is added and not named here.
    return "?";
}

// Bags of many runs of messages, among other topics.
BagFixture bagFixture(BagEncoding encoding, std::uint64_t seed) {
    // One generator makes the packets and then the other topics, so an encoding and a seed always
    // give the same bag.
    std::mt19937_64 rng(seed);
    BagFixture f;
    switch (encoding) {
    case BagEncoding::Evt3: f = evt3Fixture(rng, 80'000, 120); break;
    case BagEncoding::Libcaer: f = libcaerFixture(rng, 60, 1000, true); break;
    case BagEncoding::LibcaerCmp: f = libcaerCmpFixture(rng, 200, 1000); break;
    }
    addOtherTopics(f, rng);
    return f;
}

std::string writeBagFile(const ScratchDir& dir, BagForm form, const BagFixture& f) {
    // The form decides the extension, and there is one name for each of the two kinds. Two bags of
    // one kind therefore need a scratch folder each.
    const std::string path = dir.file(isDb3(form) ? "bag.db3" : "bag.mcap");
    writeBag(form, f, path);
    return path;
}

class IndexCacheBags : public ::testing::TestWithParam<std::tuple<BagForm, BagEncoding>> {};

// The same proof as for the single files, for each form of bag with each encoding. The contents
// are also held against a read without the cache and against the events the bag was made from, so
// an error common to both opens would still show.
TEST_P(IndexCacheBags, ABagOpenedAgainReadsWhatItsPassCountedFromTheCache) {
    const auto [form, encoding] = GetParam();
    ScratchDir dir;
    // The encoding's number is added to 20, so the three encodings use the seeds 20, 21 and 22,
    // and a failing case can be made again by itself.
    const BagFixture f = bagFixture(encoding, 20 + static_cast<unsigned>(encoding));
    const std::string file = writeBagFile(dir, form, f);
    const std::string folder = dir.file("cache");
    const FileContents uncached = contentsWithoutCache(file);
    const CacheSetting cache(folder);

    auto first = openFile(file);
    ASSERT_TRUE(first);
    const IndexView built = viewOf(*first);
    EXPECT_FALSE(built.fromCache);
    EXPECT_GT(built.bytesDecoded, 0u);
    ASSERT_GT(built.points.size(), 2u) << "a bag of several runs";
    EXPECT_EQ(entriesIn(folder).size(), 1u);
    const FileContents expected = readEverything(*first);
    EXPECT_EQ(expected.events, uncached.events);
    // Compares with what went into the bag rather than with another read, so it does not depend on
    // the reader agreeing with itself.
    EXPECT_EQ(asTuples(codecEvents(*first->readRange(0, kNoTime))), asTuples(f.events)) << "as the codec reads the bag";
    std::uint64_t builtStart = 0, builtEnd = 0;
    first->getStartTimestamp(builtStart);
    first->getEndTimestamp(builtEnd);
    first.reset();

    auto again = openFile(file);
    ASSERT_TRUE(again);
    const IndexView cached = viewOf(*again);
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.bytesDecoded, 0u) << "no pass over the messages";
    EXPECT_EQ(cached.totals, built.totals);
    EXPECT_EQ(cached.points, built.points);
    std::uint64_t start = 0, end = 0, count = 0;
    again->getStartTimestamp(start);
    again->getEndTimestamp(end);
    again->getEventCount(count);
    EXPECT_EQ(start, builtStart);
    EXPECT_EQ(end, builtEnd);
    EXPECT_EQ(count, expected.events.size());
    EXPECT_TRUE(dynamic_cast<EvFileReaderReport&>(*again).readStatistics().clean());
    EXPECT_EQ(readEverything(*again).events, expected.events);
    EXPECT_EQ(readEverything(*again).triggers, expected.triggers);
    EXPECT_EQ(sweepLikeTheTimeline(*again), count);
    // Kept through a reader whose index came from the cache, to show that such a reader can still
    // add to its entry and not just one that made the pass.
    ASSERT_TRUE(dynamic_cast<EvFileAttachments*>(again.get())->keepAttachment("timeline", {4, 5}));
    again.reset();
    auto third = openFile(file);
    ASSERT_TRUE(third);
    EXPECT_EQ(dynamic_cast<EvFileAttachments*>(third.get())->attachment("timeline"), (std::vector<std::uint8_t>{4, 5}));
}

INSTANTIATE_TEST_SUITE_P(FormsAndEncodings, IndexCacheBags,
                         ::testing::Combine(::testing::Values(BagForm::Db3, BagForm::Db3Zstd, BagForm::McapZstd,
                                                              BagForm::McapNoSummary, BagForm::McapLoose),
                                            ::testing::Values(BagEncoding::Evt3, BagEncoding::Libcaer,
                                                              BagEncoding::LibcaerCmp)),
                         [](const auto& info) {
                             // Form and encoding are joined by an underscore, which gives each
                             // combination a name of its own.
                             return std::string(bagFormName(std::get<0>(info.param))) + "_" +
                                    bagEncodingName(std::get<1>(info.param));
                         });

// A bag whose pass noted anything (here packets lost: a gap in seq) is
// counted afresh at every open: the cache holds no notes.
TEST(IndexCache, ABagWithLostPacketsIsNotKept) {
    ScratchDir dir;
    BagFixture f = bagFixture(BagEncoding::Evt3, 30);
    for (std::size_t k = 0; k < f.messages.size(); ++k) {
        auto p = bag::parseCdr(f.messages[k].data);
        // Leaves out the other topics, the messages that do not parse and the packets before seq
        // 50.
        if (f.messages[k].topic != 2 || !p || p->seq < 50) continue;
        // All packets from 50 on move up by the same 3, so there is a single gap: 49 is followed
        // by 53, and 50, 51 and 52 are missing. That is the 3 expected below, and the numbers
        // after it run on without a break.
        p->seq += 3;
        f.messages[k].data = bag::cdr(*p);
    }
    const std::string file = writeBagFile(dir, BagForm::Db3, f);
    const CacheSetting cache(dir.file("cache"));
    for (int open = 0; open < 2; ++open) {
        auto reader = openFile(file);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(viewOf(*reader).fromCache);
        EXPECT_EQ(dynamic_cast<EvFileReaderReport&>(*reader).readStatistics().sequenceGaps, 3u);
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(reader.get())->keepAttachment("timeline", {1}));
    }
    EXPECT_TRUE(entriesIn(dir.file("cache")).empty());
}

// A bag's entry that verifies but holds what its pass cannot have made of
// the bag as listed now is ignored and replaced. The libcaer_cmp index:
// the listing's hash, events, items, start, end and the number of runs
// (u64 each), then per run its state (time offset, x and base y: u32; the
// vectors' polarity: u8), its items and its first and last time (u64).
struct BagStaleness {
    const char* name;
    // As with the AEDAT 4 cases, a null function means that the case changes the file through
    // changeFile instead.
    std::function<void(std::vector<std::uint8_t>& index)> change;  // of the stored index
    std::function<void(const std::string& file)> changeFile = {};   // or of the file
};

void PrintTo(const BagStaleness& c, std::ostream* out) { *out << c.name; }

// Six u64 fields come before the first run: 6 * 8 = 48.
constexpr std::size_t kBagHeadBytes = 48;
// The state takes three u32 and one u8, 13 bytes, and three u64 follow it: 13 + 24 = 37.
constexpr std::size_t kCmpRunBytes = 13 + 24;

// Runs of 37 bytes leave most u64 fields off their alignment, so the value is copied out with
// memcpy rather than read through a pointer. Eight bytes must exist from `at` on.
std::uint64_t getU64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}
void setU64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); }
// Where run `run`'s field lies: 0 time offset, 4 x, 8 base y, 12 polarity,
// 13 items, 21 first time, 29 last time.
std::size_t cmpRunField(std::size_t run, std::size_t field) { return kBagHeadBytes + run * kCmpRunBytes + field; }

// The first run of `index` that holds events, from `from` on.
std::size_t cmpRunWithEvents(const std::vector<std::uint8_t>& index, std::size_t from) {
    while (getU64(index, cmpRunField(from, 13)) == 0) ++from;
    // Empty runs are passed over: with 0, 0 and 5 items in runs 1, 2 and 3, a search from 1 gives
    // 3. The search ends at a run with events, so the caller must know that there is one at `from`
    // or later.
    return from;
}

class StaleBagEntry : public ::testing::TestWithParam<BagStaleness> {};

// Three opens again, here for a bag, whose index also carries a hash of the listing. The hash ties
// the runs to the messages as they are listed now, which file checks alone would not do.
TEST_P(StaleBagEntry, IsIgnoredAndReplacedByTheIndexMadeAfresh) {
    ScratchDir dir;
    const std::string file = writeBagFile(dir, BagForm::Db3, bagFixture(BagEncoding::LibcaerCmp, 31));
    const std::string folder = dir.file("cache");
    const CacheSetting cache(folder);
    IndexCacheKey key;
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        const IndexView built = viewOf(*first);
        ASSERT_TRUE(built.slot);
        // The cases reach into runs 1 and 2 and look for further runs that hold events, so the bag
        // needs some to spare.
        ASSERT_GT(built.points.size(), 4u);
        key = built.slot->key();
        ASSERT_TRUE(dynamic_cast<EvFileAttachments*>(first.get())->keepAttachment("note", {7, 8, 9}));
    }
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    // Pins the layout, with the number of runs read from byte 40: five runs make 48 + 5 * 37 = 233
    // bytes.
    ASSERT_EQ(stored->index.size(), kBagHeadBytes + getU64(stored->index, 40) * kCmpRunBytes);
    if (GetParam().change) {
        IndexCacheEntry entry = *stored;
        GetParam().change(entry.index);
        // Stored through the cache itself, so the key and the checksums are right and what is left
        // to refuse the entry is the bag reader's own check.
        ASSERT_TRUE(IndexCache(folder).store(key, entry));
    } else {
        GetParam().changeFile(file);
    }

    const FileContents expected = contentsWithoutCache(file);
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        const IndexView view = viewOf(*again);
        EXPECT_FALSE(view.fromCache) << "made afresh";
        EXPECT_GT(view.bytesDecoded, 0u);
        EXPECT_EQ(readEverything(*again).events, expected.events);
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(again.get())->attachment("note")) << "nothing of the stale entry";
    }
    auto third = openFile(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(viewOf(*third).fromCache);
    EXPECT_EQ(readEverything(*third).events, expected.events);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StaleBagEntry,
    ::testing::Values(
        BagStaleness{"IndexOfGarbage",
                     [](auto& index) {
                         std::mt19937_64 rng(3);
                         for (auto& b : index) b = static_cast<std::uint8_t>(rng());
                     }},
        BagStaleness{"IndexCutShort", [](auto& index) { index.pop_back(); }},
        BagStaleness{"AnotherListing", [](auto& index) { index[0] ^= 1; }},
        BagStaleness{"ARunMore",
                     [](auto& index) {
                         setU64(index, 40, getU64(index, 40) + 1);
                         index.insert(index.end(), index.end() - kCmpRunBytes, index.end());
                     }},
        BagStaleness{"MoreEventsThanItems", [](auto& index) { setU64(index, 8, getU64(index, 16) + 1); }},
        BagStaleness{"ItemsThatDoNotAddUp",
                     [](auto& index) {
                         // One more item in run 1 while the total at byte 16 stays, so the runs
                         // add up to one too many.
                         const std::size_t at = cmpRunField(1, 13);
                         setU64(index, at, getU64(index, at) + 1);
                     }},
        BagStaleness{"AStateOutsideItsRange", [](auto& index) { index[cmpRunField(2, 4) + 1] = 0x10; }},
        BagStaleness{"AnEmptyRunWithTimes",
                     [](auto& index) {
                         // The run's items come off both totals, at 16 and at 8, before the run is
                         // set to 0. Its first and last time stay, and a run without items that
                         // still has times is the single thing wrong.
                         const std::size_t run = cmpRunWithEvents(index, 1);
                         setU64(index, 16, getU64(index, 16) - getU64(index, cmpRunField(run, 13)));
                         setU64(index, 8, getU64(index, 8) - getU64(index, cmpRunField(run, 13)));
                         setU64(index, cmpRunField(run, 13), 0);
                     }},
        BagStaleness{"TimesGoingBackFromRunToRun",
                     [](auto& index) {
                         // Empty runs have no times worth comparing, so the case takes two
                         // successive runs that do hold events and gives the second one the first
                         // time of the first.
                         const std::size_t a = cmpRunWithEvents(index, 1);
                         const std::size_t b = cmpRunWithEvents(index, a + 1);
                         setU64(index, cmpRunField(b, 21), getU64(index, cmpRunField(a, 21)));
                     }},
        BagStaleness{"ASpanWiderThanTheEvents", [](auto& index) { setU64(index, 32, getU64(index, 32) + 5); }},
        BagStaleness{"BagRewrittenWithOtherPackets", nullptr,
                     [](const std::string& file) {
                         // The new bag is made in a scratch folder of its own and its bytes then
                         // go to the old path, since writeBagFile picks the name itself and takes
                         // no path.
                         ScratchDir other;
                         const std::string written = writeBagFile(other, BagForm::Db3, bagFixture(BagEncoding::LibcaerCmp, 32));
                         writeBytes(file, readBytes(written));
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Indexes changed at random inside sound entries (what only a crafted entry
// holds), of the readers whose indexes are not the formats of words: one
// that passes the reader's checks may be taken, and then still reads only
// events of the file's span and sensor, never more than the file holds;
// one that does not is replaced by the index made afresh. The last rounds
// take fewer events than each run holds, which passes every check.
struct CraftedFile {
    const char* name;
    // Writes the file into the folder it is given and returns its path. The file must be one that
    // the cache keeps, since the test starts from its stored entry.
    std::function<std::string(const ScratchDir&)> write;
    // The index's layout: where the totals of events and items lie (the
    // same place when they are one), the bytes before the first run, each
    // run's bytes and where its items lie in them.
    std::size_t eventsAt, itemsAt, headBytes, runBytes, runItemsAt;
};

void PrintTo(const CraftedFile& c, std::ostream* out) { *out << c.name; }

// Every run with half its items, the totals with them.
std::vector<std::uint8_t> halvedRuns(std::vector<std::uint8_t> index, const CraftedFile& f) {
    // Rounds the halves so that a run with events keeps at least one: 7 items become 4 and 1 stays
    // 1. A run brought down to 0 would contradict its times and be refused, and these rounds are
    // meant to be taken.
    std::uint64_t less = 0;
    for (std::size_t at = f.headBytes + f.runItemsAt; at + 8 <= index.size(); at += f.runBytes) {
        const std::uint64_t items = getU64(index, at);
        setU64(index, at, items - items / 2);
        less += items / 2;
    }
    setU64(index, f.eventsAt, getU64(index, f.eventsAt) - less);
    // Where events and items are one field the line above has already lowered it, and taking the
    // amount off again would break the sum.
    if (f.itemsAt != f.eventsAt) setU64(index, f.itemsAt, getU64(index, f.itemsAt) - less);
    return index;
}

class CraftedIndexes : public ::testing::TestWithParam<CraftedFile> {};

// Checks two outcomes. A changed index that is refused must cost nothing, so the events are
// exactly the file's. One that is taken may give wrong events, but they must lie within the span
// and the sensor and be no more than the file holds.
TEST_P(CraftedIndexes, ReadOnlyWhatTheFileCouldHold) {
    ScratchDir dir;
    const std::string file = GetParam().write(dir);
    const std::string folder = dir.file("cache");
    const FileContents expected = contentsWithoutCache(file);
    const CacheSetting cache(folder);
    IndexCacheKey key;
    unsigned width = 0, height = 0;
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        key = viewOf(*first).slot->key();
        width = first->getWidth();
        height = first->getHeight();
    }
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    // Catches a change of layout by the remainder: a head or a run of another size would in
    // general not divide evenly.
    ASSERT_EQ((stored->index.size() - GetParam().headBytes) % GetParam().runBytes, 0u) << "the layout the test knows";
    // A fixed seed, so a round that fails is the same one when the test runs again. The trace
    // below names it.
    std::mt19937_64 rng(78);
    // Rounds 0 to 39 change the index at random and rounds 40 to 44 halve the runs.
    constexpr int kRounds = 45, kHalved = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Starts from the sound entry in every round, so changes do not pile up.
        IndexCacheEntry changed = *stored;
        if (round >= kHalved) {
            changed.index = halvedRuns(changed.index, GetParam());
        } else {
            changed.index = damagedCopy(changed.index, 0, round, rng, 2, 16);
        }
        ASSERT_TRUE(IndexCache(folder).store(key, changed));
        // The reader ends with its round, so the next round's open cannot share its index and has
        // to read the entry stored for it.
        auto reader = openFile(file);
        ASSERT_TRUE(reader);
        const bool taken = viewOf(*reader).fromCache;
        if (round >= kHalved) {
            EXPECT_TRUE(taken) << "it passes the checks";
        }
        const FileContents got = readEverything(*reader);
        // A refused index means the pass was made, and the pass knows nothing of the damage, so
        // nothing less than the exact events will do.
        if (!taken) {
            EXPECT_EQ(got.events, expected.events);
            continue;
        }
        std::uint64_t start = 0, end = 0, count = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        reader->getEventCount(count);
        for (const auto& [t, x, y, p] : got.events) {
            // The end is exclusive, so an event at `end` itself counts as outside the span.
            ASSERT_TRUE(t >= start && t < end && x < width && y < height && p <= 1);
        }
        // No more than the file holds, however the reads are cut.
        EXPECT_LE(got.events.size(), expected.events.size());
        // Reading in pieces must not count events twice where changed runs meet or overlap, which
        // one read of the whole might not show.
        EXPECT_LE(sweepLikeTheTimeline(*reader), expected.events.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CraftedIndexes,
    ::testing::Values(CraftedFile{"Aedat4",
                                  [](const ScratchDir& dir) {
                                      const std::string file = dir.file("recording.aedat4");
                                      writeRecording(Format::Aedat4, file, 18);
                                      return file;
                                  },
                                  0, 0, 32, 40, 16},
                      // Events, start, end (u64), the sensor (u16 each), the
                      // millisecond index's flag, the number of stretches.
                      CraftedFile{"Hdf5",
                                  [](const ScratchDir& dir) {
                                      const std::string file = dir.file("recording.h5");
                                      writeRecording(Format::Hdf5, file, 19, 300'000);
                                      return file;
                                  },
                                  0, 0, 37, 40, 16},
                      // Evt3PacketState: 4 u64, 4 u32 and 4 booleans.
                      CraftedFile{"BagEvt3",
                                  [](const ScratchDir& dir) {
                                      // The state takes 4 * 8 + 4 * 4 + 4 = 52 bytes, so a run's
                                      // items begin at 52 and, with its three u64, a run is 76
                                      // bytes long.
                                      return writeBagFile(dir, BagForm::McapZstd, bagFixture(BagEncoding::Evt3, 33));
                                  },
                                  8, 16, kBagHeadBytes, 52 + 24, 52},
                      // LibcaerPacketState: u64, i32 and a boolean.
                      CraftedFile{"BagLibcaer",
                                  [](const ScratchDir& dir) {
                                      // The state takes 8 + 4 + 1 = 13 bytes, which puts the items
                                      // at 13 and makes a run 37 bytes long.
                                      return writeBagFile(dir, BagForm::Db3, bagFixture(BagEncoding::Libcaer, 34));
                                  },
                                  8, 16, kBagHeadBytes, 13 + 24, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// An HDF5 entry that verifies, holding stretches the pass cannot have made
// of the datasets (or a file changed since), is ignored and replaced. The
// index: events, start, end (u64), width, height (u16), the millisecond
// index's flag (u8), the number of stretches (u64); then per stretch its
// first row, rows, events and first and last time (u64).
TEST(IndexCache, AStaleHdf5EntryIsIgnoredAndReplaced) {
    // The head is three u64, two u16, one u8 and one u64: 24 + 4 + 1 + 8 = 37. A stretch is five
    // u64, 40 bytes.
    constexpr std::size_t kHead = 37, kStretch = 40;
    // The events of stretch 1 are at field(1, 16) = 37 + 40 + 16 = 93.
    const auto field = [](std::size_t stretch, std::size_t at) { return kHead + stretch * kStretch + at; };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool rewriteFile = false;
    };
    const Case cases[] = {
        {"a stretch off its place", [&](auto& index) { setU64(index, field(1, 0), getU64(index, field(1, 0)) + 1); }},
        {"a stretch of other rows", [&](auto& index) { setU64(index, field(1, 8), getU64(index, field(1, 8)) - 1); }},
        {"more events than rows",
         [&](auto& index) {
             // Adds the stretch's own number of rows to its events, which takes them past the rows
             // as soon as it holds one event. The total in the first field rises by the same
             // amount, so the sum still holds.
             const std::uint64_t more = getU64(index, field(1, 8));
             setU64(index, field(1, 16), getU64(index, field(1, 16)) + more);
             setU64(index, 0, getU64(index, 0) + more);
         }},
        {"times going back", [&](auto& index) { setU64(index, field(2, 24), getU64(index, field(1, 24))); }},
        {"another sensor", [](auto& index) { index[24] ^= 1; }},
        {"the file rewritten", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, recording and cache, so an entry that one case leaves
        // cannot help or hinder the next.
        ScratchDir dir;
        const std::string file = dir.file("recording.h5");
        const std::string folder = dir.file("cache");
        writeRecording(Format::Hdf5, file, 21, 300'000);
        const CacheSetting cache(folder);
        IndexCacheKey key;
        {
            auto first = openFile(file);
            ASSERT_TRUE(first);
            const IndexView built = viewOf(*first);
            ASSERT_TRUE(built.slot);
            // Stretches 1 and 2 are changed, and with at least four neither is the last, which may
            // be shorter than the rest.
            ASSERT_GT(built.points.size(), 3u);
            key = built.slot->key();
        }
        const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
        ASSERT_TRUE(stored);
        // The number of stretches lies at 24 + 4 + 1 = 29, after the times, the sensor and the
        // flag.
        ASSERT_EQ(stored->index.size(), kHead + getU64(stored->index, 29) * kStretch);
        if (c.rewriteFile) {
            writeRecording(Format::Hdf5, file, 22, 300'000);
        } else {
            IndexCacheEntry entry = *stored;
            // Works on a copy with the stored key. For the other sensor it changes byte 24, the
            // low byte of the width, so 320 (0x140) becomes 321.
            c.change(entry.index);
            ASSERT_TRUE(IndexCache(folder).store(key, entry));
        }
        // Comes after the change, so for the rewritten file this is the new recording.
        const FileContents expected = contentsWithoutCache(file);
        {
            auto again = openFile(file);
            ASSERT_TRUE(again);
            EXPECT_FALSE(viewOf(*again).fromCache) << "made afresh";
            EXPECT_EQ(readEverything(*again).events, expected.events);
        }
        auto third = openFile(file);
        ASSERT_TRUE(third);
        EXPECT_TRUE(viewOf(*third).fromCache);
        EXPECT_EQ(readEverything(*third).events, expected.events);
    }
}

// Damage at random: torn, flipped or overwritten entries are refused by
// their checksums; an index changed at random inside a sound entry (what
// only a crafted entry holds) may be taken when it passes the reader's
// checks, and then still reads only events of the file's span and sensor.
TEST(IndexCache, DamageAtRandomCostsOnlyTheEntry) {
    ScratchDir dir;
    const std::string file = dir.file("recording.raw");
    const std::string folder = dir.file("cache");
    writeRecording(Format::Evt3, file, 12);
    const FileContents expected = contentsWithoutCache(file);
    const CacheSetting cache(folder);
    IndexCacheKey key;
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        key = viewOf(*first).slot->key();
    }
    const std::string entry = (fs::path(folder) / IndexCache::entryName(key)).string();
    // The entry's bytes as they lie on disk, checksums included. `stored` is the same entry
    // decoded. The even rounds damage the first and the odd rounds the second.
    const std::vector<std::uint8_t> sound = readBytes(entry);
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    std::mt19937_64 rng(77);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool crafted = round % 2 == 1;
        if (crafted) {
            IndexCacheEntry changed = *stored;
            // Round / 2 counts each of the two kinds from 0 to 29, so both go through the same
            // series of damage.
            changed.index = damagedCopy(changed.index, 0, round / 2, rng, 4, 40);
            // Encoding anew gives checksums that fit the damaged index. Without this the odd
            // rounds would be refused for the same reason as the even ones and never reach the
            // reader's checks.
            writeBytes(entry, IndexCache::encode(key, changed, IndexCache::kLayoutVersion));
        } else {
            writeBytes(entry, damagedCopy(sound, 0, round / 2, rng, 8, 200));
        }
        // Round 59 is odd, so it counts as crafted, and this writes over the randomly damaged
        // entry put there just above.
        if (round == 59) {
            // One that passes every check: narrower time bounds. Taken, it
            // costs events (wrong but valid), never more.
            storeChangedCheckpoints(Situation{file, entry, key, *stored}, evt3DataOffset(file), [](auto& points, auto&) {
                for (auto& c : points) {
                    // Halves the time each chunk claims: from 100 to 300 becomes from 100 to 200.
                    // Chunks without items are left alone, since they hold no times to narrow.
                    if (c.items != 0) c.maxTime = c.minTime + (c.maxTime - c.minTime) / 2;
                }
            });
        }
        auto reader = openFile(file);
        ASSERT_TRUE(reader);
        const IndexView view = viewOf(*reader);
        if (round == 59) {
            EXPECT_TRUE(view.fromCache);
        }
        const FileContents got = readEverything(*reader);
        // Two ways to get here: the bytes of the entry were damaged, or a crafted index was
        // refused. In both the pass must have been made and the events must be exact.
        if (!crafted || !view.fromCache) {
            EXPECT_FALSE(view.fromCache && !crafted) << "a damaged entry is never used";
            EXPECT_EQ(got.events, expected.events);
            continue;
        }
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        for (const auto& [t, x, y, p] : got.events) {
            // Holds a taken index to the span it states itself, the end exclusive, and to the
            // sensor the file was written for.
            ASSERT_TRUE(t >= start && t < end && x < kWidth && y < kHeight && p <= 1);
        }
    }
}

// --- a cache that cannot be written ------------------------------------------

struct Unwritable {
    const char* name;
    // May create what it needs in the scratch folder before it returns the value for the cache
    // setting.
    std::function<std::string(const ScratchDir&)> folder;  // the setting
};

void PrintTo(const Unwritable& c, std::ostream* out) { *out << c.name; }

class UnwritableCache : public ::testing::TestWithParam<Unwritable> {};

// Opened twice, to show that the failure to store is repeated without harm and that no entry turns
// up at the second open. Both attachment calls must answer with nothing rather than fail in
// another way.
TEST_P(UnwritableCache, CostsNothingButTheCache) {
    ScratchDir dir;
    const std::string file = dir.file("recording.raw");
    writeRecording(Format::Evt3, file, 7);
    const FileContents expected = contentsWithoutCache(file);
    const std::string folder = GetParam().folder(dir);
    const CacheSetting cache(folder);
    for (int open = 0; open < 2; ++open) {
        auto reader = openFile(file);
        ASSERT_TRUE(reader);
        const IndexView view = viewOf(*reader);
        EXPECT_FALSE(view.fromCache);
        EXPECT_EQ(readEverything(*reader).events, expected.events);
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(reader.get())->keepAttachment("note", {1}));
        EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(reader.get())->attachment("note"));
    }
    // Nothing half written left behind.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        // The search covers the whole scratch folder, because in these cases the cache folder is a
        // plain file, lies under one or was never asked for, and so cannot be listed itself.
        EXPECT_EQ(entry.path().filename().string().find(cache_files::kTemporaryMark), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableCache,
                         ::testing::Values(Unwritable{"FolderUnderAFile",
                                                      [](const ScratchDir& dir) {
                                                          // A plain file where a folder is needed makes
                                                          // creating the cache fail for any user. Permissions
                                                          // would not do, since root may write regardless of
                                                          // them.
                                                          writeBytes(dir.file("plain-file"), {1});
                                                          return dir.file("plain-file") + "/cache";
                                                      }},
                                           Unwritable{"FolderThatIsAFile",
                                                      [](const ScratchDir& dir) {
                                                          writeBytes(dir.file("plain-file"), {1});
                                                          return dir.file("plain-file");
                                                      }},
                                           Unwritable{"CacheOff", [](const ScratchDir&) { return std::string("off"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A full disk: no file may grow past a few bytes, so the entry cannot be
// written (the file being read is written before the limit).
TEST(IndexCache, AFullDiskCostsNothingButTheCache) {
    ScratchDir dir;
    const std::string file = dir.file("recording.raw");
    writeRecording(Format::Evt3, file, 8);
    // Worked out before the fork, so the child inherits the result and compares with it under the
    // limit.
    const FileContents expected = contentsWithoutCache(file);
    const std::string folder = dir.file("cache");
    // The limit on file size applies to a whole process and, once lowered, cannot in general be
    // raised again, so it is set in a child that ends with the test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends the child by a signal if it hangs, so the wait below returns and reports a failure.
        alarm(60);
        // By default this signal kills the process at the first write past the limit. Ignored, it
        // leaves the write to fail with an error, as it does on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Set directly, with nothing to restore, because the environment belongs to the child and
        // goes with it.
        setenv("QUORVEL_CACHE_DIR", folder.c_str(), 1);
        auto reader = EvFileReader::createFileReader(file);
        const bool same = reader && readEverything(*reader).events == expected.events && !viewOf(*reader).fromCache &&
                          !dynamic_cast<EvFileAttachments*>(reader.get())->keepAttachment("note", {1});
        // Leaves at once, without destructors or exit handlers: the child must not remove the
        // scratch folder the parent still uses, nor write out test output it inherited in its
        // buffers. The result travels in the exit code.
        _exit(same ? 0 : 1);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, and it is then simply taken up
    // again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(entriesIn(folder).empty()) << "neither an entry nor what was written of one";
}
#endif

// --- the bound, and what goes first ------------------------------------------

IndexCacheKey keyNamed(std::uint64_t file) {
    IndexCacheKey key;
    key.identity.device = 1;
    key.identity.file = file;
    key.identity.size = 1000;
    key.reading = "test";
    return key;
}

// The fill byte tells entries apart when they are loaded again.
IndexCacheEntry entryOf(std::size_t bytes, std::uint8_t fill) {
    IndexCacheEntry entry;
    entry.index.assign(bytes, fill);
    return entry;
}

TEST(IndexCache, KeepsItsBoundRemovingWhatWasUsedLeastRecentlyFirst) {
    ScratchDir dir;
    const std::string folder = dir.file("cache");
    constexpr std::size_t kEntry = 10'000;
    // Measured by encoding an entry, so the bound below counts in real entries whatever the layout
    // adds to the 10 000 bytes.
    const std::uint64_t oneEntry = IndexCache::encode(keyNamed(1), entryOf(kEntry, 1), IndexCache::kLayoutVersion).size();
    // Room for three and a half entries: a third one fits, and a fourth makes one of the others
    // go.
    const IndexCache cache(folder, 3 * oneEntry + oneEntry / 2);
    const auto name = [](std::uint64_t file) { return IndexCache::entryName(keyNamed(file)); };
    const auto age = [&](std::uint64_t file, int secondsAgo) {
        // The cache judges how recently an entry was used by its file's time, so setting that time
        // stands in for waiting.
        fs::last_write_time(fs::path(folder) / name(file), fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    };
    for (std::uint64_t file : {1, 2, 3}) ASSERT_TRUE(cache.store(keyNamed(file), entryOf(kEntry, 1)));
    age(1, 30);
    age(2, 20);
    age(3, 10);
    // Entry 1 was the oldest at 30 seconds. Loading it renews its time, which leaves entry 2, at
    // 20 seconds, as the one to go.
    ASSERT_TRUE(cache.load(keyNamed(1)));  // now the most recent
    ASSERT_TRUE(cache.store(keyNamed(4), entryOf(kEntry, 4)));
    const auto holds = [&](std::uint64_t file) { return fs::exists(fs::path(folder) / name(file)); };
    EXPECT_TRUE(holds(1));
    EXPECT_FALSE(holds(2)) << "the least recently used goes first";
    EXPECT_TRUE(holds(3));
    EXPECT_TRUE(holds(4));
    // The ages are set anew so that entry 3 is now the oldest. The second removal thus follows the
    // times and not the order in which entries were stored.
    age(1, 5);
    age(3, 30);
    age(4, 20);
    ASSERT_TRUE(cache.store(keyNamed(5), entryOf(kEntry, 5)));
    EXPECT_TRUE(holds(1));
    EXPECT_FALSE(holds(3));
    EXPECT_TRUE(holds(4));
    EXPECT_TRUE(holds(5));
    std::uint64_t total = 0;
    for (const auto& f : cache_files::listFolder(cache_files::pathOf(folder))) total += f.bytes;
    EXPECT_LE(total, cache.boundBytes());

    // Larger than the whole cache: not kept, and nothing goes for it.
    EXPECT_FALSE(cache.store(keyNamed(6), entryOf(static_cast<std::size_t>(cache.boundBytes()), 6)));
    // The index alone is as large as the bound, and the entry around it makes it larger. That has
    // to be seen before room is made, or the three others would have gone for nothing.
    EXPECT_FALSE(holds(6));
    EXPECT_EQ(entriesIn(folder).size(), 3u);
}

TEST(IndexCache, RemovesWhatAnUnfinishedWriterLeftLongAgo) {
    ScratchDir dir;
    const std::string folder = dir.file("cache");
    const IndexCache cache(folder);
    // Nothing has been stored yet, so the folder is made by hand for the leftovers to lie in.
    fs::create_directories(folder);
    const std::string old = IndexCache::entryName(keyNamed(1)) + cache_files::kTemporaryMark + "1-2-3";
    const std::string young = IndexCache::entryName(keyNamed(2)) + cache_files::kTemporaryMark + "4-5-6";
    writeBytes((fs::path(folder) / old).string(), {1, 2, 3});
    writeBytes((fs::path(folder) / young).string(), {1, 2, 3});
    // Two hours old, while the other file keeps the time it was just written. Age is the
    // difference that decides between the two.
    fs::last_write_time(fs::path(folder) / old, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Storing an entry of another key sets off the clearing, so leftovers go even if their own
    // file is never opened again.
    ASSERT_TRUE(cache.store(keyNamed(3), entryOf(100, 3)));
    EXPECT_FALSE(fs::exists(fs::path(folder) / old));
    EXPECT_TRUE(fs::exists(fs::path(folder) / young)) << "may still be being written";
}

// --- writers side by side ----------------------------------------------------

TEST(IndexCache, WritersSideBySideLeaveOneWholeEntry) {
    ScratchDir dir;
    const std::string folder = dir.file("cache");
    const IndexCache cache(folder);
    const IndexCacheKey key = keyNamed(9);
    constexpr int kWriters = 4;
    std::vector<IndexCacheEntry> written;
    for (int w = 0; w < kWriters; ++w) {
        // Each writer has its own length and its own fill byte: 200 000 bytes of 0, 201 000 of 1
        // and so on. An entry put together from two writers then matches none of them.
        IndexCacheEntry entry = entryOf(200'000 + 1000 * static_cast<std::size_t>(w), static_cast<std::uint8_t>(w));
        entry.attachments.emplace_back("writer", std::vector<std::uint8_t>(5000, static_cast<std::uint8_t>(w)));
        written.push_back(std::move(entry));
    }
    // Index and attachments must come from the same writer, so an entry with one writer's index
    // and another's attachment counts as torn.
    const auto isOneWritten = [&](const IndexCacheEntry& got) {
        for (const auto& w : written) {
            if (got.index == w.index && got.attachments == w.attachments) return true;
        }
        return false;
    };
#ifndef _WIN32
    // Other processes, as two viewers opening the same file would be;
    // forked before this process starts a thread of its own, so that no
    // lock another thread held is copied into them held.
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(120);
            bool all = true;
            // The store stands first in the condition, so it is made in all 30 rounds even after
            // one has failed, and the failure is still remembered.
            for (int round = 0; round < 30; ++round) all = IndexCache(folder).store(key, written[static_cast<std::size_t>(w)]) && all;
            _exit(all ? 0 : 1);
        }
        children.push_back(child);
    }
#endif
    // Atomic because the loading thread reads it while this thread sets it. The counters below are
    // shared in the same way.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, loaded{0};
    std::thread reading([&] {
        while (!done.load()) {
            if (const auto got = cache.load(key)) {
                ++loaded;
                // Counted here and checked after the join, so the thread goes on loading while the
                // writers are at work.
                if (!isOneWritten(*got)) ++torn;
            }
        }
    });
#ifndef _WIN32
    for (const pid_t child : children) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
#endif
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // The results are not looked at: what matters is that no load sees a mixture and that
            // a whole entry is left at the end.
            for (int round = 0; round < 30; ++round) cache.store(key, written[static_cast<std::size_t>(w)]);
        });
    }
    for (auto& t : writers) t.join();
    // Set after the last writer has been joined, so loading overlaps with the writing for as long
    // as it lasts.
    done = true;
    reading.join();
    EXPECT_EQ(torn.load(), 0);
    // Without a single load the check for torn entries would have had nothing to check.
    EXPECT_GT(loaded.load(), 0);
    const auto last = cache.load(key);
    ASSERT_TRUE(last);
    EXPECT_TRUE(isOneWritten(*last));
    // Exactly one name in the folder, the entry's own, though more than a hundred stores have gone
    // through it.
    EXPECT_EQ(entriesIn(folder), std::vector<std::string>{IndexCache::entryName(key)}) << "no temporary file left";
}

// --- attachments -------------------------------------------------------------

TEST(IndexCache, AttachmentsLiveBesideTheIndexOfTheSameFile) {
    ScratchDir dir;
    const std::string file = dir.file("recording.raw");
    writeRecording(Format::Evt2, file, 10);
    const CacheSetting cache(dir.file("cache"));
    const std::vector<std::uint8_t> timeline(3000, 42), other = {1, 2, 3};
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        auto* attachments = dynamic_cast<EvFileAttachments*>(first.get());
        ASSERT_NE(attachments, nullptr);
        EXPECT_FALSE(attachments->attachment("timeline"));
        ASSERT_TRUE(attachments->keepAttachment("timeline", timeline));
        // A second reader of the open file shares its index, and what it keeps.
        auto second = openFile(file);
        ASSERT_TRUE(second);
        // Asked while the first reader is still open, so this also covers an attachment kept after
        // the file's index was first stored.
        EXPECT_EQ(dynamic_cast<EvFileAttachments*>(second.get())->attachment("timeline"), timeline);
    }
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        auto* attachments = dynamic_cast<EvFileAttachments*>(again.get());
        EXPECT_EQ(attachments->attachment("timeline"), timeline);
        ASSERT_TRUE(attachments->keepAttachment("other", other));
        // Replaces one attachment after another was added. The next open must find the new value
        // and the other untouched.
        ASSERT_TRUE(attachments->keepAttachment("timeline", {9}));
    }
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        auto* attachments = dynamic_cast<EvFileAttachments*>(again.get());
        EXPECT_EQ(attachments->attachment("other"), other);
        EXPECT_EQ(attachments->attachment("timeline"), std::vector<std::uint8_t>{9}) << "replaced";
        // More than the whole cache: refused, the others kept.
        EXPECT_FALSE(attachments->keepAttachment("huge", std::vector<std::uint8_t>(kIndexCacheBytes, 1)));
        EXPECT_FALSE(attachments->attachment("huge"));
        // The refusal must come before anything is written, or the entry with its earlier
        // attachments would be lost along with the one that is too large.
        EXPECT_EQ(attachments->attachment("other"), other);
    }
    // All earlier readers are closed by now, so the open below cannot share an index made of the
    // old contents.
    writeRecording(Format::Evt2, file, 11);
    auto changed = openFile(file);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(changed.get())->attachment("other")) << "the file changed";
}

// --- where the cache lives ---------------------------------------------------

TEST(IndexCache, TheFolderComesFromTheSettings) {
    struct Case {
        const char* name;
        // In the order of the rows below: the setting, XDG_CACHE_HOME, HOME, LOCALAPPDATA and
        // whether the system is Windows. As they are passed in and not read from the environment,
        // the Windows rows are tested on any system.
        CacheFolderSettings settings;
        // Empty means that no folder is used and nothing is cached.
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"the setting's own folder", {"/srv/cache", "/xdg", "/home/u", "", false}, "/srv/cache"},
        {"a relative setting, as given", {"cache", "/xdg", "/home/u", "", false}, "cache"},
        {"off", {"off", "/xdg", "/home/u", "C:\\Users\\u\\AppData\\Local", false}, std::nullopt},
        {"off on Windows", {"off", "", "", "C:\\Users\\u\\AppData\\Local", true}, std::nullopt},
        {"XDG_CACHE_HOME", {"", "/xdg", "/home/u", "", false}, "/xdg/quorvel"},
        {"a relative XDG_CACHE_HOME is ignored", {"", "xdg", "/home/u", "", false}, "/home/u/.cache/quorvel"},
        {"HOME's .cache", {"", "", "/home/u", "", false}, "/home/u/.cache/quorvel"},
        {"no home", {"", "", "", "", false}, std::nullopt},
        {"LOCALAPPDATA on Windows", {"", "/xdg", "/home/u", "C:\\Users\\u\\AppData\\Local", true}, "C:\\Users\\u\\AppData\\Local\\quorvel"},
        {"no LOCALAPPDATA on Windows", {"", "/xdg", "/home/u", "", true}, std::nullopt},
        {"the setting on Windows", {"D:\\cache", "", "", "C:\\Users\\u\\AppData\\Local", true}, "D:\\cache"},
    };
    // The setting wins over all else, then LOCALAPPDATA on Windows, or elsewhere XDG_CACHE_HOME if
    // absolute and then HOME. A Windows row with /xdg and /home/u but no LOCALAPPDATA still gives
    // nothing, so the two systems' rules do not mix.
    for (const Case& c : cases) EXPECT_EQ(indexCacheFolder(c.settings), c.folder) << c.name;
}

}  // namespace
}  // namespace quorvel
