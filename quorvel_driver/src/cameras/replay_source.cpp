/*
 * Turns stretches of a recorded file into batches on the stream's clock. produce() walks the
 * requested span in pieces, readSpan() reads each piece and shifts its times, and endPass() either
 * rewinds for another pass or ends the content. Triggers take a detour: the reader's callback
 * queues them and readSpan() collects them after the read. The file position and passStartUs_ must
 * move together, since the time shift relies on that pairing.
 */
#include "cameras/replay_source.h"

#include <algorithm>
#include <utility>

namespace quorvel {

// reader_ is declared before the sizes and so is set first; they read through it because the
// parameter has been moved from.
ReplaySource::ReplaySource(std::unique_ptr<EvFileReader> reader, bool loop)
    : reader_(std::move(reader)), loop_(loop), width_(reader_->getWidth()), height_(reader_->getHeight()) {
    triggerCallbackId_ =
        reader_->addTriggerCallback([this](const TriggerRecord& trigger) { pendingTriggers_.push_back(trigger); });
    if (!reader_->getStartTimestamp(fileStart_)) fileStart_ = 0;
    endKnown_ = reader_->getEndTimestamp(fileEnd_);
    // Keeps the unsigned span in endPass() from wrapping.
    if (endKnown_ && fileEnd_ < fileStart_) fileEnd_ = fileStart_;
    restart();
}

ReplaySource::~ReplaySource() {
    // The callback captured `this`, so it must not stay registered past this object.
    if (triggerCallbackId_ != 0) reader_->removeTriggerCallback(triggerCallbackId_);
}

void ReplaySource::restart() {
    reader_->seek(fileStart_);
    passStartUs_ = 0;
    lastFileTime_ = fileStart_;
    lastEventTime_ = 0;
    lastTriggerTime_ = 0;
    finished_ = false;
    pendingTriggers_.clear();
}

void ReplaySource::endPass(std::uint64_t nowUs) {
    // A span of 0 would loop without ever moving on.
    const std::uint64_t span = endKnown_ ? fileEnd_ - fileStart_ : lastFileTime_ + 1 - fileStart_;
    if (!loop_ || span == 0) {
        finished_ = true;
        return;
    }
    reader_->seek(fileStart_);
    // With the end known, passes follow at the file's own span; without it,
    // the end shows only after reading past it, and the next pass starts now.
    passStartUs_ = endKnown_ ? passStartUs_ + span : nowUs;
    // The last event and trigger times are left alone: they are stream times, which must not fall
    // back when the file does.
    lastFileTime_ = fileStart_;
}

void ReplaySource::readSpan(std::uint64_t streamFrom, std::uint64_t duration, EventBuffer& events,
                            std::vector<TriggerRecord>& triggers) {
    const std::uint64_t streamTo = streamFrom + duration;
    // Whatever a damaged file yields outside the span, or backwards, is not
    // passed on: batches stay in time order and within their span.
    auto rebase = [&](std::uint64_t fileTime, std::uint64_t notBefore, std::uint64_t& out) {
        // Tested first because the unsigned subtraction below would wrap.
        if (fileTime < fileStart_) return false;
        out = passStartUs_ + (fileTime - fileStart_);
        return out >= std::max(streamFrom, notBefore) && out < streamTo;
    };

    pendingTriggers_.clear();
    const auto list = reader_->readNext(duration);
    if (list) {
        for (const EventRecord& event : *list) {
            std::uint64_t time = 0;
            if (event.x >= width_ || event.y >= height_ || !rebase(event.timestampUs, lastEventTime_, time)) continue;
            lastFileTime_ = std::max(lastFileTime_, event.timestampUs);
            lastEventTime_ = time;
            events.push(time, event.x, event.y, event.polarity ? 1 : 0);
        }
    }
    for (const TriggerRecord& trigger : pendingTriggers_) {
        std::uint64_t time = 0;
        if (!rebase(trigger.timestampUs, lastTriggerTime_, time)) continue;
        lastFileTime_ = std::max(lastFileTime_, trigger.timestampUs);
        lastTriggerTime_ = time;
        TriggerRecord rebased;
        rebased.timestampUs = time;
        rebased.polarity = trigger.polarity ? 1 : 0;
        rebased.id = trigger.id;
        triggers.push_back(rebased);
    }
    pendingTriggers_.clear();
}

void ReplaySource::produce(std::uint64_t beginUs, std::uint64_t endUs, const ControlValues&, EventBuffer& events,
                           std::vector<TriggerRecord>& triggers) {
    std::uint64_t cursor = beginUs;
    while (cursor < endUs && !finished_) {
        // For a file known to run from 1000 to 5000, the second pass starts at stream time 4000,
        // so cursor 4500 reads from 1500.
        const std::uint64_t fileFrom = fileStart_ + (cursor - passStartUs_);
        std::uint64_t duration = endUs - cursor;
        if (endKnown_) {
            if (fileFrom >= fileEnd_) {
                endPass(cursor);
                continue;
            }
            // Stops the piece at the file's end; when looping, the rest of the span is filled from
            // the next pass.
            duration = std::min(duration, fileEnd_ - fileFrom);
        }
        readSpan(cursor, duration, events, triggers);
        cursor += duration;
        // Without a known end, only the reader can tell that the pass is over, and the next one
        // begins at the cursor.
        if (endKnown_ ? fileFrom + duration >= fileEnd_ : reader_->atEnd()) endPass(cursor);
    }
}

}  // namespace quorvel
