// Files out of time order are read through a copy sorted by time: in memory
// up to a bound, beyond it merged on disk in a temporary file that goes away
// with the reader. Either way the reads are the same; without room for the
// copy the file is refused with a message that says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/aedat4_file_reader.h"
#include "files/hdf5_file_reader.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/dat_decoder.h"
#include "formats/text_decoder.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

using namespace quorvel::testing;

constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;

// Random times over 20 s, then sorted by row and column, so neighbours in the file are close on
// the sensor but far apart in time. The seed fixes the recording, and a failure repeats.
std::vector<EventRecord> byPixel(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<EventRecord> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(record(rng() % 20'000'000, rng() % kWidth, rng() % kHeight, rng() & 1));
    }
    // Every seventh event hands its time to the next: event 1 takes that of event 0, event 8 that
    // of event 7. These ties show whether a copy keeps equal times in the order of the file.
    for (std::size_t i = 0; i + 1 < count; i += 7) events[i + 1].timestampUs = events[i].timestampUs;
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return events;
}

// The order the reads are held to. The sort has to be stable: events of one microsecond stay as
// the file has them, and a merge that swapped such a pair would fail the comparison.
std::vector<EventRecord> inTimeOrder(std::vector<EventRecord> events) {
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
    return events;
}

// Null for two causes, a reader of another decoder and a reader that made no sorted copy; the
// tests assert that the result is set before they use it.
template <class Decoder>
const SortedEvents* copyOf(const EvFileReader& reader) {
    const auto* indexed = dynamic_cast<const IndexedFileReader<Decoder>*>(&reader);
    return indexed ? indexed->sortedCopy() : nullptr;
}

struct SortCase {
    const char* name;
    Format format;
};

// Each test runs once per format. The limits go in through the factory, not the request, so one
// file can be opened with a copy in memory and one on disk side by side.
class SortedCopy : public ::testing::TestWithParam<SortCase> {
protected:
    std::unique_ptr<EvFileReader> open(const std::string& path, const SortLimits& limits, std::string* refusal = nullptr) {
        FileOpenRequest request;
        request.path = path;
        auto reader = factory(limits)->tryOpenRequest(request);
        // The request is local to this call, so its refusal has to be copied out here, whether or
        // not a reader came back.
        if (refusal != nullptr) *refusal = request.refusal;
        return reader;
    }
    std::shared_ptr<FileReaderFactory> factory(const SortLimits& limits) {
        switch (GetParam().format) {
        case Format::Dat: return makeDatReaderFactory(limits);
        case Format::Aedat4: return makeAedat4ReaderFactory(limits);
        case Format::Hdf5: return makeHdf5ReaderFactory(limits);
        default: return makeTextReaderFactory(limits);
        }
    }
    // Where the copy is kept differs by reader, hence the casts. The pointer is borrowed from the
    // reader and must not be used once the reader is gone.
    const SortedEvents* copy(const EvFileReader& reader) {
        switch (GetParam().format) {
        case Format::Dat: return copyOf<DatDecoder>(reader);
        case Format::Aedat4: {
            const auto* aedat4 = dynamic_cast<const Aedat4FileReader*>(&reader);
            return aedat4 ? aedat4->sortedCopy() : nullptr;
        }
        case Format::Hdf5: {
            const auto* hdf5 = dynamic_cast<const Hdf5FileReader*>(&reader);
            return hdf5 ? hdf5->index().sorted.get() : nullptr;
        }
        default: return copyOf<TextDecoder>(reader);
        }
    }
};

TEST_P(SortedCopy, OnDiskReadsAsInMemory) {
    ScratchDir dir;
    const auto events = byPixel(30'000, 3);
    const auto expected = asTuples(inTimeOrder(events));
    const std::string path = dir.file("by-pixel");
    writeEventFile(GetParam().format, path, events, {}, kWidth, kHeight);

    // The folder for the temporary file has to exist beforehand: a missing one refuses the open,
    // as the next test shows.
    std::filesystem::create_directories(dir.file("scratch"));
    auto inMemory = open(path, SortLimits{});
    // At 4096 events a run, 30,000 events make seven full runs and one of 1,328.
    auto onDisk = open(path, SortLimits{4096, dir.file("scratch")});  // eight runs to merge
    ASSERT_TRUE(inMemory);
    ASSERT_TRUE(onDisk);
    ASSERT_TRUE(copy(*inMemory));
    ASSERT_TRUE(copy(*onDisk));
    EXPECT_FALSE(copy(*inMemory)->onDisk());
    EXPECT_TRUE(copy(*onDisk)->onDisk());
#ifndef _WIN32
    // Unlinked at once: nothing of it shows in the folder, even after a crash.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("scratch")));
#endif

    for (auto* reader : {inMemory.get(), onDisk.get()}) {
        std::uint64_t start = 0, end = 0, count = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        reader->getEventCount(count);
        EXPECT_EQ(count, events.size());
        // A range leaves out its end, so this holds the last event only if the end timestamp lies
        // past it.
        EXPECT_EQ(asTuples(*reader->readRange(start, end - start)), expected);
        std::vector<Event> sequential;
        // Some 600 slices of 33,333 us cover the 20 s; joined, they must equal the single read,
        // with no event lost or doubled where two slices meet.
        reader->seek(start);
        while (!reader->atEnd()) {
            const auto slice = asTuples(*reader->readNext(33'333));
            sequential.insert(sequential.end(), slice.begin(), slice.end());
        }
        EXPECT_EQ(sequential, expected);
        // Counting and pieces from the copy too.
        EXPECT_EQ(exerciseFileReader(*reader, 5), "");
    }
    // Short spans anywhere, on block boundaries of the disk copy or not.
    std::mt19937_64 rng(8);
    for (int i = 0; i < 300; ++i) {
        // With about 1,500 events a second, a span of up to 20 ms holds some 30 events or fewer on
        // average, and the shortest are mostly empty.
        const std::uint64_t from = rng() % 20'000'000, length = 1 + rng() % 20'000;
        const auto expectedSpan = inMemory->readRange(from, length);
        ASSERT_EQ(asTuples(*onDisk->readRange(from, length)), asTuples(*expectedSpan)) << from;
        auto* access = dynamic_cast<EvFileSpanAccess*>(onDisk.get());
        ASSERT_NE(access, nullptr);
        ASSERT_EQ(piecesDifference(*access, *expectedSpan, from, length, 1 + rng() % 700, 0), "") << from;
        // Both readers go back to the same time, because counting and reading each move the
        // position on.
        onDisk->seek(from);
        inMemory->seek(from);
        ASSERT_EQ(access->countNext(length), inMemory->readNext(length)->size()) << from;
    }
    // The copy goes with its reader.
    onDisk.reset();
    // On Windows the check for an empty folder above is left out, so there this one alone shows
    // that the file is removed.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("scratch")));
}

TEST_P(SortedCopy, WithoutRoomForItTheFileIsRefusedWithTheReason) {
    ScratchDir dir;
    const std::string path = dir.file("by-pixel");
    writeEventFile(GetParam().format, path, byPixel(5'000, 4), {}, kWidth, kHeight);
    // The reason is the open's refusal; the library says nothing on
    // standard error about a file's content.
    std::string refusal;
    ::testing::internal::CaptureStderr();
    // A bound of 1000 for 5,000 events forces the copy to disk, and the folder it is given was
    // never created.
    auto reader = open(path, SortLimits{1000, dir.file("no/such/folder")}, &refusal);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(reader);
    EXPECT_NE(refusal.find("out of time order"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("cannot create a temporary file"), std::string::npos) << refusal;
    EXPECT_EQ(said, "");
}

#ifndef _WIN32
TEST_P(SortedCopy, ADiskThatFillsUpWhileSortingRefusesTheFile) {
    ScratchDir dir;
    const std::string path = dir.file("by-pixel");
    // Written before the fork, so the child's limit on file size cannot cut the input short.
    writeEventFile(GetParam().format, path, byPixel(20'000, 5), {}, kWidth, kHeight);
    std::filesystem::create_directories(dir.file("scratch"));
    // In a child: a limit on the size of files this process writes stands
    // in for a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child that hangs is ended by the alarm's signal; the parent then sees no normal exit
        // and fails instead of waiting forever.
        alarm(20);
        // The signal's default action would kill the child at the limit. Ignored, it leaves the
        // write to fail with an error the reader can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100'000, 100'000};  // about 6000 events
        setrlimit(RLIMIT_FSIZE, &limit);
        auto reader = open(path, SortLimits{2000, dir.file("scratch")});
        // Leaves without running destructors, so the child does not remove the scratch folder its
        // parent still uses. Status 0 stands for a refused file.
        _exit(reader ? 1 : 0);
    }
    int status = 0;
    // A signal may interrupt the wait, which is then simply taken up again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

INSTANTIATE_TEST_SUITE_P(Formats, SortedCopy,
                         ::testing::Values(SortCase{"dat", Format::Dat}, SortCase{"text", Format::Text},
                                           SortCase{"aedat4", Format::Aedat4}, SortCase{"hdf5", Format::Hdf5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
