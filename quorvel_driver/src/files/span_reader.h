// SpanReader: the EvFileReader contract of every format's reader (the span
// and its getters, the sequential position, readNext with its trigger
// callbacks, readRange, the reuse of results) and the span access of
// quorvel/span_access.h (countNext, readRangeInPieces), on top of what a
// format provides: collect the events and triggers of a span, and, where
// it can do better than through collect, count them (countSpan) and hand
// them over in pieces (collectPieces).
//
// A format's reader sets the span, count and size once it has indexed its
// file (setDescription), and implements collect(). It names its format
// (setFileFormat) and notes what it meets that a clean file would not hold
// (noteRead), which the report (quorvel/file_report.h) hands on. A reader
// that keeps its index in the index cache gives it its slot there
// (setIndexCacheSlot), through which callers keep attachments
// (quorvel/file_attachments.h).
//
// Memory: a result is reused once its caller has let go of it, so that
// steady reading allocates nothing; one of more than kMostKeptResultEvents
// (a read the caller asked to be that large) is not kept past its caller.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "files/event_sinks.h"
#include "files/index_cache_slot.h"
#include "files/read_notes.h"
#include "quorvel/file_attachments.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/span_access.h"

namespace quorvel {

class SpanReader : public EvFileReader, public EvFileReaderReport, public EvFileSpanAccess, public EvFileAttachments {
public:
    FileFormat fileFormat() const override { return format_; }
    FileReadStatistics readStatistics() const override { return statistics_; }

    bool isOpen() const override { return true; }
    bool getStartTimestamp(std::uint64_t& out) const override {
        out = start_;
        return true;
    }
    bool getEndTimestamp(std::uint64_t& out) const override {
        out = end_;
        return true;
    }
    bool getEventCount(std::uint64_t& out) const override {
        out = events_;
        return true;
    }
    bool atEnd() const override { return position_ >= end_; }
    bool seek(std::uint64_t timestampUs) override {
        position_ = std::clamp(timestampUs, start_, end_);
        return true;
    }
    std::uint64_t currentTimestamp() const override { return position_; }
    std::uint16_t getWidth() const override { return width_; }
    std::uint16_t getHeight() const override { return height_; }

    std::shared_ptr<const EventList> readNext(std::uint64_t durationUs) override {
        const std::uint64_t from = position_;
        const std::uint64_t to = from + std::min(durationUs, end_ - from);
        triggers_.clear();
        auto events = read(from, to, &triggers_);
        position_ = to;
        announceTriggers();
        return events;
    }

    std::shared_ptr<const EventList> readRange(std::uint64_t startUs, std::uint64_t durationUs) override {
        const std::uint64_t end = startUs + std::min(durationUs, kNoTime - startUs);
        return read(startUs, end, nullptr);
    }

    std::uint64_t countNext(std::uint64_t durationUs) override {
        const std::uint64_t from = position_;
        const std::uint64_t to = from + std::min(durationUs, end_ - from);
        triggers_.clear();
        // The triggers only for the callbacks: without any, a count need
        // not find them.
        std::vector<TriggerRecord>* triggers = callbacks_.empty() ? nullptr : &triggers_;
        const std::uint64_t events = to > from && items_ != 0 ? countSpan(from, to, triggers) : 0;
        position_ = to;
        announceTriggers();
        return events;
    }

    bool readRangeInPieces(std::uint64_t startUs, std::uint64_t durationUs, std::size_t maxEvents,
                           const EventPiece& piece) override {
        const std::uint64_t end = startUs + std::min(durationUs, kNoTime - startUs);
        if (end <= startUs || items_ == 0) return true;
        return collectPieces(startUs, end, std::max<std::size_t>(maxEvents, 1), piece);
    }

    // Kept in the file's entry of the index cache, for a reader that keeps
    // its index there (setIndexCacheSlot); none for the others.
    std::optional<std::vector<std::uint8_t>> attachment(const std::string& name) override {
        return cacheSlot_ ? cacheSlot_->attachment(name) : std::nullopt;
    }
    bool keepAttachment(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        return cacheSlot_ && cacheSlot_->keepAttachment(name, bytes);
    }

    int addTriggerCallback(TriggerCallback callback) override {
        const int id = nextCallbackId_++;
        callbacks_.emplace_back(id, std::move(callback));
        return id;
    }

    void removeTriggerCallback(int id) override {
        callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                        [id](const auto& entry) { return entry.first == id; }),
                         callbacks_.end());
    }

protected:
    SpanReader() = default;

    void setFileFormat(FileFormat format) { format_ = std::move(format); }
    // The file's place in the index cache, where the reader keeps its index
    // (index_cache_slot.h); empty: none.
    void setIndexCacheSlot(std::shared_ptr<IndexCacheSlot> slot) { cacheSlot_ = std::move(slot); }
    void setSortedCopy(bool sorted) { statistics_.sortedCopy = sorted; }
    void setTruncated() { statistics_.truncated = true; }
    // Counts `note` into the totals of its kind and keeps its place while
    // fewer than kMostNotesPerKind of that kind are kept.
    void noteRead(const FileReadNote& note) { addReadNote(statistics_, note); }
    // Adds what another pass found (totals and notes) to what is kept.
    void noteReads(const FileReadStatistics& found) { addReadStatistics(statistics_, found); }

    // What the format found: [start, end) covers every event and trigger;
    // `items` is the number of events and triggers (reads of a file without
    // any return nothing without asking collect()).
    void setDescription(std::uint64_t start, std::uint64_t end, std::uint64_t events, std::uint64_t items,
                        std::uint16_t width, std::uint16_t height) {
        start_ = start;
        end_ = end;
        events_ = events;
        items_ = items;
        width_ = width;
        height_ = height;
        position_ = start;
    }

    // Writes the events of [start, end), start < end, over `out` (cut to
    // what was written), and the triggers of the span into `triggers` when
    // given. Called only when the file holds events or triggers.
    virtual void collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) = 0;

    // The number of events of [start, end), start < end, with the
    // triggers of the span into `triggers`, as collect() finds them. This
    // one collects them into a scratch list, which a format that can count
    // without making the events does better.
    virtual std::uint64_t countSpan(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) {
        collect(start, end, countScratch_, triggers);
        const std::uint64_t events = countScratch_.size();
        releaseIfLarge(countScratch_);
        return events;
    }

    // The events of [start, end), start < end, as collect() finds them,
    // to `piece` in pieces of 1 to `maxEvents` (at least 1); false when
    // `piece` stopped the read. This one collects the span whole first,
    // which a format that decodes into a bounded buffer does better.
    virtual bool collectPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const EventPiece& piece) {
        collect(start, end, countScratch_, nullptr);
        bool complete = true;
        for (std::size_t at = 0; complete && at < countScratch_.size(); at += maxEvents) {
            complete = piece(countScratch_.data() + at, std::min(maxEvents, countScratch_.size() - at));
        }
        releaseIfLarge(countScratch_);
        return complete;
    }

    // A result of more events than this is handed to its caller and not
    // kept for the next read (64 MiB: a playback window of a dense
    // recording stays well below).
    static constexpr std::size_t kMostKeptResultEvents = std::size_t{1} << 22;

    static void releaseIfLarge(EventList& list) {
        if (list.capacity() > kMostKeptResultEvents) list = EventList();
    }

private:
    FileFormat format_;
    FileReadStatistics statistics_;
    std::shared_ptr<IndexCacheSlot> cacheSlot_;

    std::shared_ptr<const EventList> read(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) {
        // Reused once the caller has let go of the previous result.
        if (!lastResult_ || lastResult_.use_count() != 1) lastResult_ = std::make_shared<EventList>();
        const auto& result = lastResult_;
        if (end <= start || items_ == 0) {
            result->clear();
            return result;
        }
        collect(start, end, *result, triggers);
        if (result->capacity() > kMostKeptResultEvents) {
            // Its memory goes when the caller lets go of it.
            std::shared_ptr<const EventList> large = std::move(lastResult_);
            return large;
        }
        return result;
    }

    // Calls the trigger callbacks with the triggers of the read that just
    // moved the position, as readNext and countNext do.
    void announceTriggers() {
        if (triggers_.empty() || callbacks_.empty()) return;
        // A snapshot: a callback may add or remove callbacks.
        const auto callbacks = callbacks_;
        for (const auto& trigger : triggers_) {
            for (const auto& entry : callbacks) entry.second(trigger);
        }
    }

    std::uint64_t events_ = 0;
    std::uint64_t items_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t position_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::vector<TriggerRecord> triggers_;
    std::vector<std::pair<int, TriggerCallback>> callbacks_;
    int nextCallbackId_ = 1;
    std::shared_ptr<EventList> lastResult_;
    EventList countScratch_;  // the plain countSpan's and collectPieces' list
};

}  // namespace quorvel
