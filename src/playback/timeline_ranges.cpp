#include "playback/timeline_ranges.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvel_native {

namespace {

// No range holds fewer slices: below that a thread and a reader cost more
// than they save, so short files are read on the calling thread alone.
constexpr std::uint64_t kMinRangeSlices = 8;
// Ranges per thread, so that a thread done early takes another: a
// recording is seldom equally dense throughout.
constexpr std::uint64_t kRangesPerThread = 4;
// How often the calling thread, once its own ranges are read, looks whether
// the environment of the open is being torn down (only it may look).
constexpr std::chrono::milliseconds kStopPoll{5};

// Thrown into a range's reads once another range has failed: its result
// would be dropped anyway.
struct RangesAbandoned {};

bool describesTheSameFile(const quorvel::EvFileReader& reader, const TimelineFileFacts& file) {
    if (!reader.isOpen()) return false;
    // As the open reads them: a getter that leaves its out-value alone
    // reads as 0.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    reader.getEventCount(count);
    return start == file.start && std::max(start, end) == file.end && count == file.eventCount &&
           reader.getWidth() == file.width && reader.getHeight() == file.height;
}

// The ranges, taken by the threads one at a time until none is left, and
// what each thread found.
class RangeWork {
public:
    RangeWork(const TimelineSlicing& slicing, std::size_t count, PlaybackOpenStop& stop)
        : slicing_(slicing), ranges_(count), stop_(stop) {
        const std::uint64_t slices = slicing.sliceCount();
        for (std::size_t r = 0; r < count; ++r) {
            Range& range = ranges_[r];
            range.from = slicing.sliceStart(r * slices / count);
            range.last = r + 1 == count;
            range.until = range.last ? slicing.end : slicing.sliceStart((r + 1) * slices / count);
        }
    }

    // Reads ranges with `reader` until none is left or one has failed.
    void readWith(quorvel::EvFileReader& reader) noexcept {
        try {
            TimelineSliceReader slices(reader);
            const auto check = [this] {
                if (failed_.load()) throw RangesAbandoned{};
                stop_.check();
            };
            for (std::size_t r = next_++; r < ranges_.size() && !failed_.load(); r = next_++) {
                if (!readRange(slices, r, check)) {
                    fail();
                    return;
                }
            }
            slices.finish();
        } catch (...) {
            // A reader failure, the stop, or another range's failure: the
            // caller decides from the stop and the flag.
            fail();
        }
    }

    // On a thread of its own: readWith() a reader of its own, when the
    // driver gives one that describes the file as the session's reader did.
    // A thread without one leaves the ranges to the others.
    void readWithOwnReader(const TimelineFileFacts& file) noexcept {
        try {
            std::unique_ptr<quorvel::EvFileReader> own = quorvel::EvFileReader::createFileReader(file.driverPath);
            if (own && describesTheSameFile(*own, file)) readWith(*own);
        } catch (...) {
            // No reader of its own: the others read its share.
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --helpersRunning_;
        helpersDone_.notify_all();
    }

    // Counts a thread about to start (uncounted again when it could not).
    void helperStarting() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++helpersRunning_;
    }
    void helperNotStarted() {
        std::lock_guard<std::mutex> lock(mutex_);
        --helpersRunning_;
    }

    // Waits for the other threads, asking the stop meanwhile (which throws
    // to give up; the threads then stop at their next slice).
    void awaitHelpers() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!helpersDone_.wait_for(lock, kStopPoll, [this] { return helpersRunning_ == 0; })) {
            lock.unlock();
            try {
                stop_.check();
            } catch (...) {
                fail();
                throw;
            }
            lock.lock();
        }
    }

    bool failed() const { return failed_.load(); }

    // The pieces in order (once every thread has ended).
    std::vector<TimelineEntry> joined() {
        std::size_t total = 0;
        for (const Range& range : ranges_) total += range.entries.size();
        std::vector<TimelineEntry> timeline;
        timeline.reserve(total);
        for (Range& range : ranges_) {
            timeline.insert(timeline.end(), range.entries.begin(), range.entries.end());
            range.entries = {};
        }
        return timeline;
    }

private:
    struct Range {
        std::uint64_t from = 0;   // the first slice's start
        std::uint64_t until = 0;  // the next range's first slice's start; the span's end for the last
        bool last = false;
        std::vector<TimelineEntry> entries;
    };

    // Reads range `r` as the sequential build would from its start; false
    // when the reader did not stand or end where that build's reads would
    // have brought it.
    template <class Check>
    bool readRange(TimelineSliceReader& slices, std::size_t r, const Check& check) {
        Range& range = ranges_[r];
        quorvel::EvFileReader& reader = slices.reader();
        reader.seek(range.from);
        if (reader.currentTimestamp() != range.from) return false;
        // The sequential build asks once, after its first seek; a reader at
        // its end there gives it an empty timeline, which it builds itself.
        if (r == 0 && reader.atEnd()) return false;
        const SliceRun run = slices.read(slicing_, range.until, check, range.entries);
        // The last range too must reach the span's end: a reader that stops
        // short of it (no progress) may not be the session's, whose build
        // would have gone on.
        return run.position == range.until && (range.last || !run.ended);
    }

    void fail() { failed_ = true; }

    const TimelineSlicing slicing_;
    std::vector<Range> ranges_;
    PlaybackOpenStop& stop_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable helpersDone_;
    unsigned helpersRunning_ = 0;
};

}  // namespace

std::size_t timelineRangeCount(std::uint64_t slices, unsigned threads) {
    if (threads <= 1) return 0;
    const std::uint64_t count = std::min(slices / kMinRangeSlices, std::uint64_t{threads} * kRangesPerThread);
    return count >= 2 ? static_cast<std::size_t>(count) : 0;
}

std::optional<std::vector<TimelineEntry>> buildTimelineInRanges(quorvel::EvFileReader& reader,
                                                                const TimelineFileFacts& file,
                                                                const TimelineSlicing& slicing, std::size_t ranges,
                                                                unsigned threads, PlaybackOpenStop& stop) {
    RangeWork work(slicing, ranges, stop);
    {
        const auto helpers = static_cast<unsigned>(std::min<std::size_t>(threads, ranges) - 1);
        std::vector<std::jthread> started;
        for (unsigned i = 0; i < helpers; ++i) {
            work.helperStarting();
            try {
                started.emplace_back([&work, &file] { work.readWithOwnReader(file); });
            } catch (const std::system_error&) {
                // The system has no more threads for us: the others read it all.
                work.helperNotStarted();
                break;
            }
        }
        work.readWith(reader);
        work.awaitHelpers();
    }  // joins
    // A cancellation seen by any thread ends the open.
    stop.check();
    if (work.failed()) return std::nullopt;
    return work.joined();
}

}  // namespace quorvel_native
