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
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/environment.h"
#include "event_file_test_support.h"
#include "files/cache_files.h"
#include "files/indexed_file_reader.h"
#include "formats/dat_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/text_decoder.h"
#include "quorvel/file_attachments.h"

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

constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;

void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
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
    explicit CacheSetting(const std::string& value) : previous_(environmentValue(kName)) { setEnvironment(kName, value); }
    ~CacheSetting() { setEnvironment(kName, previous_); }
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
    bool known = false;
    bool fromCache = false;
    std::uint64_t bytesDecoded = 0;
    std::vector<Point> points;
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint16_t, std::uint16_t> totals;
    std::shared_ptr<IndexCacheSlot> slot;
};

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
        CacheWriter state;
        CachedState<typename Decoder::State>::write(state, c.state);
        view.points.emplace_back(c.offset, state.bytes(), c.items, c.minTime, c.maxTime);
    }
    return true;
}

IndexView viewOf(const EvFileReader& reader) {
    IndexView view;
    const bool known = viewOf<Evt3Decoder>(reader, view) || viewOf<Evt2Decoder>(reader, view) ||
                       viewOf<Evt21Decoder>(reader, view) || viewOf<DatDecoder>(reader, view) ||
                       viewOf<TextDecoder>(reader, view);
    EXPECT_TRUE(known) << "not one of the built-in readers";
    return view;
}

std::unique_ptr<EvFileReader> openFile(const std::string& path) {
    auto reader = EvFileReader::createFileReader(path);
    EXPECT_TRUE(reader) << path;
    return reader;
}

// What a reader of the file gives when no cache is in play.
FileContents contentsWithoutCache(const std::string& path) {
    const CacheSetting off("off");
    auto reader = openFile(path);
    return reader ? readEverything(*reader) : FileContents{};
}

std::vector<std::string> entriesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& file : cache_files::listFolder(cache_files::pathOf(folder))) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Several chunks of every format.
std::vector<EventRecord> recordingFrom(std::uint64_t seed, std::size_t events = 80'000) {
    std::mt19937_64 rng(seed);
    return randomRecording(rng, events, kWidth, kHeight, 1'000'000, 5000);
}

void writeRecording(Format format, const std::string& path, std::uint64_t seed, std::size_t events = 80'000) {
    const auto recording = recordingFrom(seed, events);
    std::vector<TriggerRecord> triggers;
    if (hasTriggers(format)) {
        triggers = {triggerRecord(recording[10].timestampUs, 1, 1), triggerRecord(recording[900].timestampUs, 2, 0)};
    }
    writeEventFile(format, path, recording, triggers, kWidth, kHeight);
}

// --- a file opened again -----------------------------------------------------

class IndexCacheFormats : public ::testing::TestWithParam<Format> {};

TEST_P(IndexCacheFormats, AFileOpenedAgainReadsItsIndexFromTheCache) {
    ScratchDir dir;
    const std::string file = dir.file("recording");
    const std::string folder = dir.file("cache");
    writeRecording(GetParam(), file, 3);
    const CacheSetting cache(folder);

    auto first = openFile(file);
    ASSERT_TRUE(first);
    const IndexView built = viewOf(*first);
    EXPECT_FALSE(built.fromCache);
    EXPECT_GT(built.bytesDecoded, 0u);
    ASSERT_GT(built.points.size(), 2u) << "a file of several chunks";
    EXPECT_EQ(entriesIn(folder).size(), 1u);
    const FileContents expected = readEverything(*first);
    first.reset();

    auto again = openFile(file);
    ASSERT_TRUE(again);
    const IndexView cached = viewOf(*again);
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.bytesDecoded, 0u) << "no pass over the file";
    EXPECT_EQ(cached.totals, built.totals);
    EXPECT_EQ(cached.points, built.points);
    std::uint64_t start = 0, end = 0, count = 0;
    again->getStartTimestamp(start);
    again->getEndTimestamp(end);
    again->getEventCount(count);
    EXPECT_EQ(count, expected.events.size());
    EXPECT_EQ(readEverything(*again).events, expected.events);
    EXPECT_EQ(readEverything(*again).triggers, expected.triggers);
    EXPECT_EQ(sweepLikeTheTimeline(*again), count);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexCacheFormats,
                         ::testing::Values(Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Text),
                         [](const auto& info) { return std::string(formatName(info.param)); });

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

// --- what is not trusted ---------------------------------------------------

// What a case does to the file or its entry after a first open stored it.
struct Situation {
    const std::string& file;
    const std::string& entry;  // the entry's path
    const IndexCacheKey& key;  // the entry's key
    const IndexCacheEntry& stored;
};

// Puts the entry `bytes` where the file's entry lies.
void replaceEntry(const Situation& s, const std::vector<std::uint8_t>& bytes) { writeBytes(s.entry, bytes); }

void storeAs(const Situation& s, const IndexCacheKey& key, const IndexCacheEntry& entry,
             std::uint32_t version = IndexCache::kLayoutVersion) {
    replaceEntry(s, IndexCache::encode(key, entry, version));
}

struct Staleness {
    const char* name;
    std::function<void(const Situation&)> make;
};

void PrintTo(const Staleness& c, std::ostream* out) { *out << c.name; }

// The checkpoints of the stored EVT 3.0 index, changed by `change`, and
// written back as an entry whose checksums are right.
void storeChangedCheckpoints(const Situation& s, std::uint64_t dataOffset,
                             const std::function<void(std::vector<Checkpoint<Evt3State>>&, FileIndex<Evt3State>&)>& change) {
    IndexedFileSetup setup;
    setup.dataOffset = dataOffset;
    setup.width = kWidth;
    setup.height = kHeight;
    auto index = readFileIndex<Evt3Decoder>(s.stored.index, fs::file_size(s.file), setup);
    ASSERT_TRUE(index) << "the stored index reads";
    std::vector<Checkpoint<Evt3State>> points;
    for (std::size_t i = 0; i < index->chunks.size(); ++i) points.push_back(index->chunks[i]);
    change(points, *index);
    index->chunks = {};
    for (const auto& c : points) index->chunks.add(c);
    IndexCacheEntry entry = s.stored;
    entry.index = writeFileIndex(*index);
    storeAs(s, s.key, entry);
}

// Where the EVT 3.0 test file's data begins: after its header.
std::uint64_t evt3DataOffset(const std::string& file) {
    const auto bytes = readBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    return text.find("% end\n") + 6;
}

class StaleEntry : public ::testing::TestWithParam<Staleness> {};

TEST_P(StaleEntry, IsIgnoredAndReplacedByTheIndexMadeAfresh) {
    ScratchDir dir;
    const std::string file = dir.file("recording.raw");
    const std::string folder = dir.file("cache");
    writeRecording(Format::Evt3, file, 5);
    const CacheSetting cache(folder);

    IndexCacheKey key;
    {
        auto first = openFile(file);
        ASSERT_TRUE(first);
        const IndexView built = viewOf(*first);
        ASSERT_TRUE(built.slot);
        key = built.slot->key();
        ASSERT_TRUE(dynamic_cast<EvFileAttachments*>(first.get())->keepAttachment("note", {7, 8, 9}));
    }
    const std::string entry = (fs::path(folder) / IndexCache::entryName(key)).string();
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    GetParam().make(Situation{file, entry, key, *stored});

    const FileContents expected = contentsWithoutCache(file);
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        const IndexView view = viewOf(*again);
        EXPECT_FALSE(view.fromCache) << "made afresh";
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
                      bytes.resize(bytes.size() / 2);
                      replaceEntry(s, bytes);
                  }},
        Staleness{"EntryEmpty", [](const Situation& s) { replaceEntry(s, {}); }},
#ifndef _WIN32
        // An open that waited for a writer would never end.
        Staleness{"EntryIsAFifo", [](const Situation& s) {
                      fs::remove(s.entry);
                      ASSERT_EQ(mkfifo(s.entry.c_str(), 0600), 0);
                  }},
#endif
        Staleness{"EntryWithAByteMore", [](const Situation& s) {
                      auto bytes = readBytes(s.entry);
                      bytes.push_back(0);
                      replaceEntry(s, bytes);
                  }},
        Staleness{"AByteOfTheBodyFlipped", [](const Situation& s) {
                      const auto bytes = readBytes(s.entry);
                      replaceEntry(s, flipped(bytes, bytes.size() / 2));
                  }},
        Staleness{"AByteOfTheHeaderFlipped", [](const Situation& s) { replaceEntry(s, flipped(readBytes(s.entry), 17)); }},
        Staleness{"ChecksummedButAnotherLayoutVersion",
                  [](const Situation& s) { storeAs(s, s.key, s.stored, IndexCache::kLayoutVersion + 1); }},
        Staleness{"ChecksummedButOfAnotherReader", [](const Situation& s) {
                      IndexCacheKey other = s.key;
                      other.reading = "EVT 2.0" + other.reading.substr(other.reading.find(';'));
                      storeAs(s, other, s.stored);
                  }},
        Staleness{"ChecksummedButOfAnotherFile", [](const Situation& s) {
                      IndexCacheKey other = s.key;
                      other.identity.file += 1;
                      storeAs(s, other, s.stored);
                  }},
        Staleness{"ChecksummedButOtherBytesAtTheFilesEnds", [](const Situation& s) {
                      IndexCacheKey other = s.key;
                      other.edgeHash ^= 1;
                      storeAs(s, other, s.stored);
                  }},
        // An index that the pass cannot have made, in an entry that verifies.
        Staleness{"IndexOfGarbage", [](const Situation& s) {
                      IndexCacheEntry entry = s.stored;
                      std::mt19937_64 rng(1);
                      for (auto& b : entry.index) b = static_cast<std::uint8_t>(rng());
                      storeAs(s, s.key, entry);
                  }},
        Staleness{"IndexWithAByteMore", [](const Situation& s) {
                      IndexCacheEntry entry = s.stored;
                      entry.index.push_back(0);
                      storeAs(s, s.key, entry);
                  }},
        Staleness{"ACheckpointOffItsChunk", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) { points[1].offset += 2; });
                  }},
        Staleness{"CountsThatDoNotAddUp", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) { points[0].items += 1; });
                  }},
        Staleness{"MoreItemsThanAChunksBytesHold", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto& index) {
                          points[1].items += 9 * kChunkBytes;
                          index.items += 9 * kChunkBytes;
                          index.events += 9 * kChunkBytes;
                      });
                  }},
        Staleness{"ACheckpointPastTheSpan", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto& index) {
                          points[1].maxTime = index.end + 5;
                      });
                  }},
        Staleness{"MoreChunksThanTheDataHolds", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) {
                          auto extra = points.back();
                          extra.offset += kChunkBytes;
                          extra.items = 0;
                          points.push_back(extra);
                      });
                  }},
        Staleness{"AStateOutsideItsRange", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) { points[1].state.baseX = 5000; });
                  }},
        Staleness{"ARowOutsideTheSensorTakenAsInside", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto& points, auto&) {
                          points[1].state.y = kHeight + 3;
                          points[1].state.yOk = true;
                      });
                  }},
        Staleness{"AnotherSensor", [](const Situation& s) {
                      storeChangedCheckpoints(s, evt3DataOffset(s.file), [](auto&, auto& index) { index.width = kWidth * 2; });
                  }},
        // The file, changed since.
        Staleness{"FileTouched", [](const Situation& s) {
                      fs::last_write_time(s.file, fs::last_write_time(s.file) + std::chrono::seconds(5));
                  }},
        Staleness{"FileGrown", [](const Situation& s) {
                      auto bytes = readBytes(s.file);
                      bytes.insert(bytes.end(), {0x00, 0x00});
                      writeBytes(s.file, bytes);
                  }},
        Staleness{"FileRewrittenWithOtherEvents", [](const Situation& s) { writeRecording(Format::Evt3, s.file, 6); }},
        Staleness{"FileReplacedByACopy", [](const Situation& s) {
                      const std::string copy = s.file + ".copy";
                      fs::copy_file(s.file, copy);
                      fs::rename(copy, s.file);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const std::vector<std::uint8_t> sound = readBytes(entry);
    const std::optional<IndexCacheEntry> stored = IndexCache(folder).load(key);
    ASSERT_TRUE(stored);
    std::mt19937_64 rng(77);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool crafted = round % 2 == 1;
        if (crafted) {
            IndexCacheEntry changed = *stored;
            changed.index = damagedCopy(changed.index, 0, round / 2, rng, 4, 40);
            writeBytes(entry, IndexCache::encode(key, changed, IndexCache::kLayoutVersion));
        } else {
            writeBytes(entry, damagedCopy(sound, 0, round / 2, rng, 8, 200));
        }
        if (round == 59) {
            // One that passes every check: narrower time bounds. Taken, it
            // costs events (wrong but valid), never more.
            storeChangedCheckpoints(Situation{file, entry, key, *stored}, evt3DataOffset(file), [](auto& points, auto&) {
                for (auto& c : points) {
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
        if (!crafted || !view.fromCache) {
            EXPECT_FALSE(view.fromCache && !crafted) << "a damaged entry is never used";
            EXPECT_EQ(got.events, expected.events);
            continue;
        }
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        for (const auto& [t, x, y, p] : got.events) {
            ASSERT_TRUE(t >= start && t < end && x < kWidth && y < kHeight && p <= 1);
        }
    }
}

// --- a cache that cannot be written ------------------------------------------

struct Unwritable {
    const char* name;
    std::function<std::string(const ScratchDir&)> folder;  // the setting
};

void PrintTo(const Unwritable& c, std::ostream* out) { *out << c.name; }

class UnwritableCache : public ::testing::TestWithParam<Unwritable> {};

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
        EXPECT_EQ(entry.path().filename().string().find(cache_files::kTemporaryMark), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableCache,
                         ::testing::Values(Unwritable{"FolderUnderAFile",
                                                      [](const ScratchDir& dir) {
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
    const FileContents expected = contentsWithoutCache(file);
    const std::string folder = dir.file("cache");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        setenv("QUORVEL_CACHE_DIR", folder.c_str(), 1);
        auto reader = EvFileReader::createFileReader(file);
        const bool same = reader && readEverything(*reader).events == expected.events && !viewOf(*reader).fromCache &&
                          !dynamic_cast<EvFileAttachments*>(reader.get())->keepAttachment("note", {1});
        _exit(same ? 0 : 1);
    }
    int status = 0;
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

IndexCacheEntry entryOf(std::size_t bytes, std::uint8_t fill) {
    IndexCacheEntry entry;
    entry.index.assign(bytes, fill);
    return entry;
}

TEST(IndexCache, KeepsItsBoundRemovingWhatWasUsedLeastRecentlyFirst) {
    ScratchDir dir;
    const std::string folder = dir.file("cache");
    constexpr std::size_t kEntry = 10'000;
    const std::uint64_t oneEntry = IndexCache::encode(keyNamed(1), entryOf(kEntry, 1), IndexCache::kLayoutVersion).size();
    const IndexCache cache(folder, 3 * oneEntry + oneEntry / 2);
    const auto name = [](std::uint64_t file) { return IndexCache::entryName(keyNamed(file)); };
    const auto age = [&](std::uint64_t file, int secondsAgo) {
        fs::last_write_time(fs::path(folder) / name(file), fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    };
    for (std::uint64_t file : {1, 2, 3}) ASSERT_TRUE(cache.store(keyNamed(file), entryOf(kEntry, 1)));
    age(1, 30);
    age(2, 20);
    age(3, 10);
    ASSERT_TRUE(cache.load(keyNamed(1)));  // now the most recent
    ASSERT_TRUE(cache.store(keyNamed(4), entryOf(kEntry, 4)));
    const auto holds = [&](std::uint64_t file) { return fs::exists(fs::path(folder) / name(file)); };
    EXPECT_TRUE(holds(1));
    EXPECT_FALSE(holds(2)) << "the least recently used goes first";
    EXPECT_TRUE(holds(3));
    EXPECT_TRUE(holds(4));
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
    EXPECT_FALSE(holds(6));
    EXPECT_EQ(entriesIn(folder).size(), 3u);
}

TEST(IndexCache, RemovesWhatAnUnfinishedWriterLeftLongAgo) {
    ScratchDir dir;
    const std::string folder = dir.file("cache");
    const IndexCache cache(folder);
    fs::create_directories(folder);
    const std::string old = IndexCache::entryName(keyNamed(1)) + cache_files::kTemporaryMark + "1-2-3";
    const std::string young = IndexCache::entryName(keyNamed(2)) + cache_files::kTemporaryMark + "4-5-6";
    writeBytes((fs::path(folder) / old).string(), {1, 2, 3});
    writeBytes((fs::path(folder) / young).string(), {1, 2, 3});
    fs::last_write_time(fs::path(folder) / old, fs::file_time_type::clock::now() - std::chrono::hours(2));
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
        IndexCacheEntry entry = entryOf(200'000 + 1000 * static_cast<std::size_t>(w), static_cast<std::uint8_t>(w));
        entry.attachments.emplace_back("writer", std::vector<std::uint8_t>(5000, static_cast<std::uint8_t>(w)));
        written.push_back(std::move(entry));
    }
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
            for (int round = 0; round < 30; ++round) all = IndexCache(folder).store(key, written[static_cast<std::size_t>(w)]) && all;
            _exit(all ? 0 : 1);
        }
        children.push_back(child);
    }
#endif
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, loaded{0};
    std::thread reading([&] {
        while (!done.load()) {
            if (const auto got = cache.load(key)) {
                ++loaded;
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
            for (int round = 0; round < 30; ++round) cache.store(key, written[static_cast<std::size_t>(w)]);
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reading.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(loaded.load(), 0);
    const auto last = cache.load(key);
    ASSERT_TRUE(last);
    EXPECT_TRUE(isOneWritten(*last));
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
        EXPECT_EQ(dynamic_cast<EvFileAttachments*>(second.get())->attachment("timeline"), timeline);
    }
    {
        auto again = openFile(file);
        ASSERT_TRUE(again);
        auto* attachments = dynamic_cast<EvFileAttachments*>(again.get());
        EXPECT_EQ(attachments->attachment("timeline"), timeline);
        ASSERT_TRUE(attachments->keepAttachment("other", other));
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
        EXPECT_EQ(attachments->attachment("other"), other);
    }
    writeRecording(Format::Evt2, file, 11);
    auto changed = openFile(file);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(dynamic_cast<EvFileAttachments*>(changed.get())->attachment("other")) << "the file changed";
}

// --- where the cache lives ---------------------------------------------------

TEST(IndexCache, TheFolderComesFromTheSettings) {
    struct Case {
        const char* name;
        CacheFolderSettings settings;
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
    for (const Case& c : cases) EXPECT_EQ(indexCacheFolder(c.settings), c.folder) << c.name;
}

}  // namespace
}  // namespace quorvel
