// An opening pass gives up when its request says so, on one thread or
// many, in the count, the fix-up or the sorted copy: the open then makes
// no reader, leaves no temporary file, does not ask again once told, and
// the next open of the file makes a whole reader of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/reader_factories.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// A plan that cuts even a small file into many stretches.
IndexPassPlan passOn(unsigned threads) {
    IndexPassPlan plan;
    plan.threads = threads;
    plan.minStretchChunks = 2;
    plan.stretchesPerThread = 4;
    return plan;
}

struct CancelCase {
    const char* name;
    Format format;
    unsigned threads;
    bool outOfOrder;  // read through a sorted copy merged on disk
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class OpenCancellation : public ::testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override {
        std::mt19937_64 rng(17);
        // Several megabytes of file whatever the format (vectors make EVT
        // 3.0 and 2.1 small).
        const bool vectors = GetParam().format == Format::Evt3 || GetParam().format == Format::Evt21;
        auto events = randomRecording(rng, vectors ? 1'500'000 : 300'000, kWidth, kHeight, 1000, 3000);
        events_ = events.size();
        if (GetParam().outOfOrder) {
            // Sorted by pixel, as text exports often are.
            std::stable_sort(events.begin(), events.end(),
                             [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        }
        std::vector<TriggerRecord> triggers;
        if (hasTriggers(GetParam().format)) triggers = {triggerRecord(events[100].timestampUs, 1, 1)};
        writeEventFile(GetParam().format, path_, events, triggers, kWidth, kHeight);
        std::filesystem::create_directories(scratch_);
        factory_ = makeFactory();
    }

    std::shared_ptr<FileReaderFactory> makeFactory() const {
        const IndexPassPlan plan = passOn(GetParam().threads);
        // Runs of 20 000 events: the copy is merged on disk, in the scratch folder.
        const SortLimits sorting{20'000, scratch_};
        switch (GetParam().format) {
        case Format::Evt3: return makeEvt3ReaderFactory(plan);
        case Format::Evt2: return makeEvt2ReaderFactory(plan);
        case Format::Evt21: return makeEvt21ReaderFactory(plan);
        case Format::Dat: return makeDatReaderFactory(sorting, plan);
        case Format::Text: return makeTextReaderFactory(sorting, plan);
        case Format::Aedat4: {
            // Batches of a few packets, each thread's share of them small.
            Aedat4PassPlan aedat4;
            aedat4.threads = GetParam().threads;
            aedat4.bytesPerThread = 64 * 1024;
            return makeAedat4ReaderFactory(sorting, aedat4);
        }
        case Format::Aedat2: return makeAedat2ReaderFactory(sorting, plan);
        case Format::Aedat31: return makeAedat31ReaderFactory(sorting, plan);
        case Format::EventStream: return makeEventStreamReaderFactory(plan);
        // Its pass is libhdf5's reads, asked between pieces in its own tests.
        case Format::Hdf5: break;
        }
        return {};
    }

    // Opens the file with a request whose `cancelled` says yes from its
    // `yesFrom`-th call on (0: never); the calls made go to `calls`, and
    // those made after the first yes to `callsAfterYes`.
    std::unique_ptr<EvFileReader> open(std::uint64_t yesFrom, std::uint64_t& calls, std::uint64_t& callsAfterYes) {
        std::atomic<std::uint64_t> made{0}, after{0};
        FileOpenRequest request;
        request.path = path_;
        request.cancelled = [&] {
            const std::uint64_t call = ++made;
            if (yesFrom != 0 && call > yesFrom) ++after;
            return yesFrom != 0 && call >= yesFrom;
        };
        auto reader = factory_->tryOpenRequest(request);
        calls = made;
        callsAfterYes = after;
        return reader;
    }

    ScratchDir dir_;
    std::size_t events_ = 0;
    const std::string path_ = dir_.file("recording");
    const std::string scratch_ = dir_.file("scratch");
    std::shared_ptr<FileReaderFactory> factory_;
};

// Told at the start, in the middle or at the last question it asks: no
// reader, nothing left in the scratch folder, no question after the yes
// but those other threads had begun; and the next open reads the whole
// file.
TEST_P(OpenCancellation, GivesUpWhereverItIsToldAndLeavesNothing) {
    std::uint64_t asked = 0, after = 0;
    ASSERT_TRUE(open(0, asked, after));
    ASSERT_GT(asked, 20u) << "the pass asks too seldom to be interrupted";
    for (const std::uint64_t yesFrom : {std::uint64_t{1}, asked / 3, asked / 2, asked - 3, asked}) {
        SCOPED_TRACE(::testing::Message() << "yes from question " << yesFrom << " of " << asked);
        std::uint64_t calls = 0;
        EXPECT_FALSE(open(yesFrom, calls, after));
        EXPECT_LT(after, GetParam().threads) << "asked again after it was told";
        EXPECT_TRUE(std::filesystem::is_empty(scratch_)) << "a temporary file was left";
    }
    std::uint64_t calls = 0;
    auto reader = open(0, calls, after);
    ASSERT_TRUE(reader);
    std::uint64_t count = 0;
    reader->getEventCount(count);
    EXPECT_EQ(count, events_);
    EXPECT_EQ(exerciseFileReader(*reader, 2), "");
}

// Told from another thread while the pass runs: it ends soon after, and
// makes no reader. The pass is held at its tenth question until the other
// thread has said so, so that it is surely under way.
TEST_P(OpenCancellation, GivesUpSoonAfterAnotherThreadSaysSo) {
    std::atomic<std::uint64_t> questions{0};
    std::atomic<bool> held{false}, stop{false};
    std::atomic<std::chrono::steady_clock::time_point::rep> toldAt{0};
    std::thread canceller([&] {
        while (!held.load()) std::this_thread::yield();
        toldAt = std::chrono::steady_clock::now().time_since_epoch().count();
        stop = true;
    });
    FileOpenRequest request;
    request.path = path_;
    request.cancelled = [&] {
        if (++questions == 10) {
            held = true;
            while (!stop.load()) std::this_thread::yield();
            return false;  // not seen yet: the next question sees it
        }
        return stop.load();
    };
    auto reader = factory_->tryOpenRequest(request);
    const auto endedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    EXPECT_FALSE(reader);
    EXPECT_GT(questions.load(), 10u);
    // Generous for the sanitizers and a busy machine: the pass asks at
    // every chunk.
    EXPECT_LT(endedAt - toldAt.load(), std::chrono::nanoseconds(std::chrono::seconds(5)).count());
    EXPECT_TRUE(std::filesystem::is_empty(scratch_));
}

INSTANTIATE_TEST_SUITE_P(Passes, OpenCancellation,
                         ::testing::Values(CancelCase{"Evt3OnOneThread", Format::Evt3, 1, false},
                                           CancelCase{"Evt3OnFourThreads", Format::Evt3, 4, false},
                                           CancelCase{"Evt2OnFourThreads", Format::Evt2, 4, false},
                                           CancelCase{"Evt21OnOneThread", Format::Evt21, 1, false},
                                           CancelCase{"DatOnFourThreads", Format::Dat, 4, false},
                                           CancelCase{"DatSortedOnDiskOnOneThread", Format::Dat, 1, true},
                                           CancelCase{"TextSortedOnDiskOnFourThreads", Format::Text, 4, true},
                                           CancelCase{"Aedat4OnOneThread", Format::Aedat4, 1, false},
                                           CancelCase{"Aedat4OnFourThreads", Format::Aedat4, 4, false},
                                           CancelCase{"Aedat4SortedOnDiskOnFourThreads", Format::Aedat4, 4, true},
                                           CancelCase{"Aedat2OnFourThreads", Format::Aedat2, 4, false},
                                           CancelCase{"Aedat31SortedOnDiskOnFourThreads", Format::Aedat31, 4, true},
                                           CancelCase{"EventStreamOnOneThread", Format::EventStream, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
