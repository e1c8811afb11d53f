// SpanReader: the EvFileReader contract of every format's reader (the span
// and its getters, the sequential position, readNext with its trigger
// callbacks, readRange, the reuse of results) on top of one operation that a
// format provides: collect the events and triggers of a span.
//
// A format's reader sets the span, count and size once it has indexed its
// file (setDescription), and implements collect(). It names its format
// (setFileFormat) and notes what it meets that a clean file would not hold
// (noteRead), which the report (quorvel/file_report.h) hands on.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "files/event_sinks.h"
#include "files/read_notes.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/span_access.h"

namespace quorvel {

class SpanReader : public EvFileReader, public EvFileReaderReport, public EvFileSpanAccess {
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
        if (!triggers_.empty() && !callbacks_.empty()) {
            // A snapshot: a callback may add or remove callbacks.
            const auto callbacks = callbacks_;
            for (const auto& trigger : triggers_) {
                for (const auto& entry : callbacks) entry.second(trigger);
            }
        }
        return events;
    }

    std::shared_ptr<const EventList> readRange(std::uint64_t startUs, std::uint64_t durationUs) override {
        const std::uint64_t end = startUs + std::min(durationUs, kNoTime - startUs);
        return read(startUs, end, nullptr);
    }

    // For now both go through the span's whole result; the pieces then
    // bound what the caller holds, not what the reader does.
    std::uint64_t countNext(std::uint64_t durationUs) override {
        const auto events = readNext(durationUs);
        return events ? events->size() : 0;
    }
    bool readRangeInPieces(std::uint64_t startUs, std::uint64_t durationUs, std::size_t maxEvents,
                           const EventPiece& piece) override {
        const auto events = readRange(startUs, durationUs);
        const std::size_t step = std::max<std::size_t>(maxEvents, 1);
        for (std::size_t at = 0; events && at < events->size(); at += step) {
            if (!piece(events->data() + at, std::min(step, events->size() - at))) return false;
        }
        return true;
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

private:
    FileFormat format_;
    FileReadStatistics statistics_;

    std::shared_ptr<const EventList> read(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) {
        // Reused once the caller has let go of the previous result.
        if (!lastResult_ || lastResult_.use_count() != 1) lastResult_ = std::make_shared<EventList>();
        const auto& result = lastResult_;
        if (end <= start || items_ == 0) {
            result->clear();
            return result;
        }
        collect(start, end, *result, triggers);
        return result;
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
};

}  // namespace quorvel
