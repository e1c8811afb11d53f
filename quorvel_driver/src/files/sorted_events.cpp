/*
 * Puts event records in time order and answers questions about half-open time ranges, start
 * included and end left out. The builder gathers events in run_; spill() sorts that run and
 * appends it to a temporary file. finish() hands run_ over in memory if nothing was spilled, and
 * otherwise spills the rest and merges the runs into a second file. The resulting SortedEvents
 * searches its vector directly, or narrows the search with blockTimes_ before reading from disk. A
 * cancellation or a failure sets failed_, after which finish() returns nothing.
 */
#include "files/sorted_events.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace quorvel {
namespace {

// Compares times only, so events of equal time count as equivalent and their order rests on the
// stable sort and merges below.
bool earlier(const EventRecord& a, const EventRecord& b) { return a.timestampUs < b.timestampUs; }

// Events sorted or merged between two looks at the cancellation.
constexpr std::size_t kSortStepEvents = std::size_t{1} << 16;

// The temporary files hold records just as they lie in memory, so event i starts at byte i *
// kRecordBytes, and byte counts from readAt are divided by this.
constexpr std::size_t kRecordBytes = sizeof(EventRecord);
// Blocks read from the sorted file at a time.
constexpr std::size_t kReadBlocks = 16;

}  // namespace

// count_ reads the member events_, not the moved-from parameter, so events_ must be declared
// before count_ in the class.
SortedEvents::SortedEvents(std::vector<EventRecord> events) : events_(std::move(events)), count_(events_.size()) {}

// blockTimes[k] must be the time of event k * kBlockEvents in the file, as merge() records it; the
// lookups turn a block number into a file position on that basis.
SortedEvents::SortedEvents(std::unique_ptr<TemporaryFile> file, std::uint64_t count, std::vector<std::uint64_t> blockTimes)
    : file_(std::move(file)), count_(count), blockTimes_(std::move(blockTimes)) {}

// Counts reserved capacity, not just the elements in use. For events on disk only the block times
// weigh in; the scratch buffers belong to the callers.
std::size_t SortedEvents::memoryBytes() const {
    return events_.capacity() * kRecordBytes + blockTimes_.capacity() * sizeof(std::uint64_t);
}

// Hands the events of [start, end) to `visit` in time order, one stretch per read of up to
// kReadBlocks blocks. Returns false only when `visit` did, which stops the reading. The pointers
// lead into `scratch`, which the next read overwrites, so `visit` must not keep them.
template <class Visit>
bool SortedEvents::visitOnDisk(std::uint64_t start, std::uint64_t end, std::vector<EventRecord>& scratch,
                               Visit visit) const {
    // The first event at or past `start` is in the last block that begins
    // before it, or in the first block that does not.
    const auto k = static_cast<std::size_t>(std::lower_bound(blockTimes_.begin(), blockTimes_.end(), start) - blockTimes_.begin());
    // With block times 100, 200, 300 and start 200, k is 1 and reading begins at block 0, because
    // events of time 200 may already stand at its end.
    std::uint64_t index = static_cast<std::uint64_t>(k > 0 ? k - 1 : 0) * kBlockEvents;
    scratch.resize(kReadBlocks * kBlockEvents);
    while (index < count_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), count_ - index));
        const std::size_t got = file_->readAt(index * kRecordBytes, scratch.data(), want * kRecordBytes) / kRecordBytes;
        if (got == 0) return true;
        const auto begin = scratch.begin(), stop = scratch.begin() + static_cast<std::ptrdiff_t>(got);
        const auto first = std::partition_point(begin, stop, [start](const EventRecord& e) { return e.timestampUs < start; });
        const auto last = std::partition_point(first, stop, [end](const EventRecord& e) { return e.timestampUs < end; });
        if (first != last && !visit(&*first, static_cast<std::size_t>(last - first))) return false;
        if (last != stop) return true;  // an event at or past the end
        index += got;
    }
    return true;
}

// Replaces what `out` held, so an empty or reversed range leaves it empty. Times 10, 20, 20, 30
// read over [20, 30) give the two events at 20.
void SortedEvents::read(std::uint64_t start, std::uint64_t end, std::vector<EventRecord>& out,
                        std::vector<EventRecord>& scratch) const {
    out.clear();
    if (end <= start || count_ == 0) return;
    if (!file_) {
        const auto first = std::partition_point(events_.begin(), events_.end(),
                                                [start](const EventRecord& e) { return e.timestampUs < start; });
        const auto last = std::partition_point(first, events_.end(),
                                               [end](const EventRecord& e) { return e.timestampUs < end; });
        out.assign(first, last);
        return;
    }
    visitOnDisk(start, end, scratch, [&out](const EventRecord* events, std::size_t n) {
        out.insert(out.end(), events, events + n);
        return true;
    });
}

// Gives a position in the sorted order, not a time. On disk it costs one read of at most one
// block; a `t` later than all events gives the position just past the last one.
std::uint64_t SortedEvents::firstAtOrAfter(std::uint64_t t, std::vector<EventRecord>& scratch) const {
    if (!file_) {
        return static_cast<std::uint64_t>(std::partition_point(events_.begin(), events_.end(),
                                                               [t](const EventRecord& e) { return e.timestampUs < t; }) -
                                          events_.begin());
    }
    const auto k = static_cast<std::size_t>(std::lower_bound(blockTimes_.begin(), blockTimes_.end(), t) - blockTimes_.begin());
    if (k == 0) return 0;
    // Block k - 1 begins before `t`; the event sought is in it or is the
    // first of block k.
    const std::uint64_t block = static_cast<std::uint64_t>(k - 1) * kBlockEvents;
    scratch.resize(kBlockEvents);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockEvents, count_ - block));
    const std::size_t got = file_->readAt(block * kRecordBytes, scratch.data(), want * kRecordBytes) / kRecordBytes;
    const auto stop = scratch.begin() + static_cast<std::ptrdiff_t>(got);
    return block + static_cast<std::uint64_t>(std::partition_point(scratch.begin(), stop, [t](const EventRecord& e) {
                                                  return e.timestampUs < t;
                                              }) - scratch.begin());
}

std::uint64_t SortedEvents::count(std::uint64_t start, std::uint64_t end, std::vector<EventRecord>& scratch) const {
    if (end <= start || count_ == 0) return 0;
    const std::uint64_t first = firstAtOrAfter(start, scratch);
    // The positions are unsigned: the max yields 0 instead of a wrapped, huge number should the
    // second position come out below the first.
    return std::max(firstAtOrAfter(end, scratch), first) - first;
}

// Returns false as soon as `piece` does, and true otherwise, also for an empty range. On disk the
// pieces are cut anew from each stretch read, so one in the middle of the range may be shorter
// than maxEvents.
bool SortedEvents::readInPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const Piece& piece,
                                std::vector<EventRecord>& scratch) const {
    if (end <= start || count_ == 0) return true;
    // A maxEvents of 0 would keep the loop below from advancing. With 4, a stretch of 10 events
    // goes out as 4, 4 and 2.
    const std::size_t most = std::max<std::size_t>(maxEvents, 1);
    const auto inPieces = [&piece, most](const EventRecord* events, std::size_t n) {
        for (std::size_t at = 0; at < n; at += most) {
            if (!piece(events + at, std::min(most, n - at))) return false;
        }
        return true;
    };
    if (!file_) {
        const auto first = std::partition_point(events_.begin(), events_.end(),
                                                [start](const EventRecord& e) { return e.timestampUs < start; });
        const auto last = std::partition_point(first, events_.end(),
                                               [end](const EventRecord& e) { return e.timestampUs < end; });
        // The empty case is settled first because `first` may be the end iterator, which must not
        // be dereferenced.
        return first == last || inPieces(&*first, static_cast<std::size_t>(last - first));
    }
    return visitOnDisk(start, end, scratch, inPieces);
}

SortedEventsBuilder::SortedEventsBuilder(SortLimits limits, const OpenCancellation* cancellation)
    : limits_(std::move(limits)), cancellation_(cancellation) {
    // Reserves at most 65536 events up front, however large the limit is. It reads limits_, since
    // the parameter has been moved from.
    run_.reserve(std::min<std::size_t>(limits_.memoryEvents, 1u << 16));
}

SortedEventsBuilder::~SortedEventsBuilder() = default;

// Drops the run and the file of runs when the open is cancelled. Callers must return at once on
// true: their iterators into run_ and their reads through runs_ are no longer valid.
bool SortedEventsBuilder::giveUp() {
    if (!cancelledBy(cancellation_)) return false;
    cancelled_ = true;
    failed_ = true;
    error_ = "the open was cancelled";
    run_ = {};
    runs_.reset();
    return true;
}

bool SortedEventsBuilder::sortRun() {
    // A stable sort in steps: stretches sorted apart, then merged in pairs
    // of doubling width (a merge keeps the earlier stretch first among equal
    // times), which is what one stable sort gives.
    const std::size_t n = run_.size();
    for (std::size_t at = 0; at < n; at += kSortStepEvents) {
        const auto from = run_.begin() + static_cast<std::ptrdiff_t>(at);
        std::stable_sort(from, from + static_cast<std::ptrdiff_t>(std::min(kSortStepEvents, n - at)), earlier);
        if (giveUp()) return false;
    }
    if (n <= kSortStepEvents) return true;
    std::vector<EventRecord> other(n);
    std::vector<EventRecord>* source = &run_;
    std::vector<EventRecord>* target = &other;
    // For 150000 events the stretches are 65536, 65536 and 18928. The first pass merges the first
    // two and copies the third, whose partner is empty; the second pass merges 131072 with 18928.
    for (std::size_t width = kSortStepEvents; width < n; width *= 2) {
        for (std::size_t low = 0; low < n; low += 2 * width) {
            const std::size_t middle = std::min(low + width, n), high = std::min(low + 2 * width, n);
            const auto s = source->begin();
            std::merge(s + static_cast<std::ptrdiff_t>(low), s + static_cast<std::ptrdiff_t>(middle),
                       s + static_cast<std::ptrdiff_t>(middle), s + static_cast<std::ptrdiff_t>(high),
                       target->begin() + static_cast<std::ptrdiff_t>(low), earlier);
            if (giveUp()) return false;
        }
        std::swap(source, target);
    }
    // After an odd number of passes the sorted events are in `other`; after an even number they
    // are back in run_.
    if (source != &run_) run_.swap(other);
    return true;
}

// Turns run_ into one sorted run at the end of the runs file, which is created on first use. After
// a failure it just empties run_, so events that still come in do not pile up.
void SortedEventsBuilder::spill() {
    if (failed_) {
        run_.clear();
        return;
    }
    if (!runs_) {
        runs_ = TemporaryFile::create(limits_.temporaryDirectory, error_);
        if (!runs_) {
            failed_ = true;
            run_ = {};
            return;
        }
    }
    if (!sortRun()) return;
    const std::uint64_t first = runs_->size() / kRecordBytes;
    if (!runs_->append(run_.data(), run_.size() * kRecordBytes)) {
        error_ = runs_->error();
        failed_ = true;
        run_ = {};
        runs_.reset();
        return;
    }
    // Runs are listed in the order they were spilled; merge() uses the place in this list to order
    // events of equal time.
    spilled_.push_back({first, run_.size()});
    run_.clear();
}

// Once a run is on disk, the remainder is spilled too, so that merge() has a single kind of
// source. With no events at all the result is an empty SortedEvents, not a null one.
std::unique_ptr<SortedEvents> SortedEventsBuilder::finish() {
    if (!failed_ && spilled_.empty()) {
        if (!sortRun()) return {};
        run_.shrink_to_fit();
        return std::make_unique<SortedEvents>(std::move(run_));
    }
    if (!failed_ && !run_.empty()) spill();
    if (failed_) return {};
    return merge();
}

// A k-way merge of the runs. It needs at least one spilled run, which finish() ensures, as the
// buffer size is divided by their number.
std::unique_ptr<SortedEvents> SortedEventsBuilder::merge() {
    auto out = TemporaryFile::create(limits_.temporaryDirectory, error_);
    if (!out) return {};
    run_ = {};

    // Each run is read through a buffer of its own; together they take
    // about what one run took in memory.
    struct Cursor {
        std::uint64_t next = 0;  // next event of the run to load
        std::uint64_t end = 0;
        std::vector<EventRecord> buffer;
        std::size_t at = 0;
    };
    // A limit of 1000000 events gives 10000 per buffer for 100 runs, 65536 for 10 runs (capped)
    // and 256 for 8000 runs (raised from 125).
    const std::size_t bufferEvents =
        std::clamp<std::size_t>(limits_.memoryEvents / spilled_.size(), 256, std::size_t{1} << 16);
    std::vector<Cursor> cursors(spilled_.size());
    auto refill = [&](Cursor& c) {
        c.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bufferEvents, c.end - c.next)));
        const std::size_t got = runs_->readAt(c.next * kRecordBytes, c.buffer.data(), c.buffer.size() * kRecordBytes) / kRecordBytes;
        c.buffer.resize(got);
        c.next += got;
        c.at = 0;
        return got != 0;
    };
    // Earliest time first; among equal times the earlier run, which came
    // earlier in the file.
    using Head = std::pair<std::uint64_t, std::size_t>;
    // Holds at most one entry per run, the time of its next unmerged event; pairs compare by time
    // and then by run number.
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    for (std::size_t r = 0; r < spilled_.size(); ++r) {
        cursors[r].next = spilled_[r].first;
        cursors[r].end = spilled_[r].first + spilled_[r].count;
        if (refill(cursors[r])) heads.emplace(cursors[r].buffer[0].timestampUs, r);
    }

    std::vector<EventRecord> written;
    written.reserve(SortedEvents::kBlockEvents * 64);
    std::vector<std::uint64_t> blockTimes;
    std::uint64_t count = 0;
    auto flush = [&] {
        if (!written.empty() && !out->append(written.data(), written.size() * kRecordBytes)) {
            error_ = out->error();
            return false;
        }
        written.clear();
        return true;
    };
    while (!heads.empty()) {
        const std::size_t r = heads.top().second;
        heads.pop();
        Cursor& c = cursors[r];
        const EventRecord& e = c.buffer[c.at];
        // Tested before count goes up, so the times kept are those of events 0, kBlockEvents, 2 *
        // kBlockEvents and so on.
        if (count % SortedEvents::kBlockEvents == 0) blockTimes.push_back(e.timestampUs);
        written.push_back(e);
        ++count;
        // Flushing at full capacity keeps the vector from growing, and sets how often the merge
        // looks at the cancellation.
        if (written.size() == written.capacity()) {
            if (!flush()) return {};
            if (giveUp()) return {};
        }
        // refill() overwrites the buffer `e` refers to, so the event has to be copied into
        // `written` before this step.
        if (++c.at < c.buffer.size() || refill(c)) heads.emplace(c.buffer[c.at].timestampUs, r);
    }
    if (!flush()) return {};
    runs_.reset();
    spilled_.clear();
    return std::make_unique<SortedEvents>(std::move(out), count, std::move(blockTimes));
}

}  // namespace quorvel
