/*
 * Serves event-file reads from JSON scripts held in memory, so that a test decides what a
 * recording contains and how reading it goes wrong. A script is registered under its path in the
 * driver's encoding; opening that path copies the entry out under the factory's lock and builds a
 * reader from the copy. The copies still share two things through pointers: the count of readers
 * now open on the path and the attachments kept for it. A reader answers from its own event and
 * trigger lists and moves its own position, logging its operations as it goes.
 */
#include "scripted_reader.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/ansi_path.h"
#include "call_log.h"
#include "quorvel/file_attachments.h"
#include "test_clock.h"

namespace harness {
namespace {

constexpr std::int64_t kNsPerMs = 1000000;

// Testing against the room left above `a` avoids the overflow itself: with `a` 5 below the maximum
// and `b` 10, 10 > 5 gives the maximum. A wrapped sum would put a window's end before its start,
// and the read would come back empty.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

class ScriptedReader : public quorvel::EvFileReader {
public:
    ScriptedReader(std::string path, const Json& script, std::vector<quorvel::EventRecord> extra,
                   std::shared_ptr<std::atomic<unsigned>> open)
        : open_(std::move(open)),
          path_(std::move(path)),
          events_(readEvents(valueOr(script, "events", Json::array()))),
          triggers_(readTriggers(valueOr(script, "triggers", Json::array()))),
          isOpen_(valueOr(script, "isOpen", true)),
          width_(valueOr(script, "width", std::uint16_t{4})),
          height_(valueOr(script, "height", std::uint16_t{2})),
          stuck_(valueOr(script, "advance", std::string("exact")) == "stuck"),
          omit_(valueOr(script, "omit", Json::array())),
          throws_(valueOr(script, "throws", Json::object())),
          readRangeDelayMs_(valueOr(script, "readRangeDelayMs", 0)),
          readNextDelayMs_(valueOr(script, "readNextDelayMs", 0)) {
        // Appended without sorting, and the default times below come from the front and back of
        // the joined list, so script events and extra events together must be in time order for
        // those defaults to hold.
        events_.insert(events_.end(), extra.begin(), extra.end());
        const std::uint64_t first = events_.empty() ? 0 : events_.front().timestampUs;
        // One past the last event, because windows exclude their end: events at 10, 20 and 30 give
        // start 10 and end 31. With no events both are 0, and the reader is at its end from the
        // beginning.
        const std::uint64_t last = events_.empty() ? 0 : events_.back().timestampUs + 1;
        start_ = valueOr(script, "start", first);
        end_ = valueOr(script, "end", last);
        count_ = valueOr(script, "count", static_cast<std::uint64_t>(events_.size()));
        position_ = start_;
        // Raised as the last step: if reading the script throws earlier in this constructor, the
        // destructor does not run, and the count must not have been raised by then.
        ++*open_;
    }

    ~ScriptedReader() override {
        log("closed");
        --*open_;
    }

    bool isOpen() const override {
        log("isOpen");
        return isOpen_;
    }
    bool getStartTimestamp(std::uint64_t& out) const override { return report("getStartTimestamp", start_, out); }
    bool getEndTimestamp(std::uint64_t& out) const override { return report("getEndTimestamp", end_, out); }
    bool getEventCount(std::uint64_t& out) const override { return report("getEventCount", count_, out); }

    // Goes by the end time, not by the events left, so a script whose "end" lies beyond its last
    // event gives empty reads before this turns true.
    bool atEnd() const override {
        log("atEnd");
        return position_ >= end_;
    }

    bool seek(std::uint64_t timestampUs) override {
        log("seek " + std::to_string(timestampUs));
        failIfScripted("seek");
        // std::clamp needs its lower bound to be no greater than its upper one; the max keeps that
        // true when a script sets "end" before "start". With 10 and 31, seeking 5 lands on 10 and
        // seeking 100 on 31.
        position_ = std::clamp(timestampUs, start_, std::max(start_, end_));
        return true;
    }

    std::uint64_t currentTimestamp() const override { return position_; }

    std::shared_ptr<const EventList> readNext(std::uint64_t durationUs) override {
        log("readNext " + std::to_string(durationUs));
        failIfScripted("readNext");
        TestClock::instance().delay(readNextDelayMs_ * kNsPerMs);
        // A null pointer, not an empty list, with the position unmoved and no trigger delivered.
        if (stuck_) return {};
        const std::uint64_t from = position_;
        const std::uint64_t to = saturatingAdd(from, durationUs);
        // The callbacks are copied first so that one of them may add or remove callbacks without
        // upsetting the loop. They run before the position moves, so currentTimestamp() called
        // from inside one still gives the start of the window.
        std::vector<TriggerCallback> callbacks;
        for (const auto& [id, callback] : triggerCallbacks_) callbacks.push_back(callback);
        for (const auto& trigger : triggers_) {
            if (trigger.timestampUs >= from && trigger.timestampUs < to) {
                for (const auto& callback : callbacks) callback(trigger);
            }
        }
        // The position stops at the end although the window does not: from 25 with duration 10 and
        // end 31, the position becomes 31 while events are looked up in 25 to 35.
        position_ = std::min(to, std::max(end_, start_));
        return eventsIn(from, to);
    }

    // Independent of the sequential reading: it neither uses nor moves the position, delivers no
    // triggers, and still answers when "advance" is "stuck".
    std::shared_ptr<const EventList> readRange(std::uint64_t startUs, std::uint64_t durationUs) override {
        log("readRange " + std::to_string(startUs) + " " + std::to_string(durationUs));
        failIfScripted("readRange");
        TestClock::instance().delay(readRangeDelayMs_ * kNsPerMs);
        return eventsIn(startUs, saturatingAdd(startUs, durationUs));
    }

    int addTriggerCallback(TriggerCallback callback) override {
        log("addTriggerCallback");
        // Ids count up from 1 and are not reused within a reader, so a stale id cannot remove a
        // later callback.
        const int id = nextCallbackId_++;
        triggerCallbacks_[id] = std::move(callback);
        return id;
    }

    void removeTriggerCallback(int id) override {
        log("removeTriggerCallback " + std::to_string(id));
        triggerCallbacks_.erase(id);
    }

    std::uint16_t getWidth() const override {
        log("getWidth");
        return width_;
    }
    std::uint16_t getHeight() const override {
        log("getHeight");
        return height_;
    }

protected:
    void log(const std::string& operation) const { logCall("reader " + path_ + " " + operation); }

private:

    // A getter named in "omit" is still logged, but answers false and leaves `out` as the caller
    // set it.
    bool report(const char* operation, std::uint64_t value, std::uint64_t& out) const {
        log(operation);
        for (const Json& name : omit_) {
            if (name == operation) return false;
        }
        out = value;
        return true;
    }

    // An operation named in "throws" succeeds that many times, then raises.
    void failIfScripted(const char* operation) {
        // Needed before the lookup below: throws_ is const, and indexing a const Json object
        // requires the key to exist.
        if (!throws_.contains(operation)) return;
        int& calls = callCounts_[operation];
        // The count starts at 0 for each reader: with 2 in the script, calls one and two see 0 and
        // 1 and pass, while the third and later ones throw. With 0 the first call already throws.
        if (calls++ >= throws_[operation].get<int>()) {
            throw std::runtime_error(std::string("scripted ") + operation + " failure");
        }
    }

    // Includes `from` and excludes `to`, so an event on the boundary of two adjoining windows is
    // returned by just one of them. The scan covers the whole list and does not depend on its
    // order.
    std::shared_ptr<const EventList> eventsIn(std::uint64_t from, std::uint64_t to) const {
        auto events = std::make_shared<EventList>();
        for (const auto& event : events_) {
            if (event.timestampUs >= from && event.timestampUs < to) events->push_back(event);
        }
        return events;
    }

    // Shared with the factory's entry, so the destructor can still lower the count after the entry
    // has been replaced or removed.
    const std::shared_ptr<std::atomic<unsigned>> open_;
    const std::string path_;
    EventList events_;
    const std::vector<quorvel::TriggerRecord> triggers_;
    const bool isOpen_;
    const std::uint16_t width_;
    const std::uint16_t height_;
    const bool stuck_;
    const Json omit_;
    const Json throws_;
    const int readRangeDelayMs_;
    const int readNextDelayMs_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t position_ = 0;
    int nextCallbackId_ = 1;
    std::map<int, TriggerCallback> triggerCallbacks_;
    std::map<std::string, int> callCounts_;
};

// A scripted reader that keeps attachments, as the driver's own readers do
// in their index cache: per path, for as long as the harness is not reset.
class AttachingReader final : public ScriptedReader, public quorvel::EvFileAttachments {
public:
    AttachingReader(std::string path, const Json& script, std::vector<quorvel::EventRecord> extra,
                    std::shared_ptr<std::atomic<unsigned>> open,
                    std::shared_ptr<ScriptedReaderFactory::KeptAttachments> kept)
        : ScriptedReader(std::move(path), script, std::move(extra), std::move(open)),
          kept_(std::move(kept)),
          keepFails_(valueOr(script, "keepFails", false)) {}

    std::optional<std::vector<std::uint8_t>> attachment(const std::string& name) override {
        log("attachment " + name);
        // The lock is the attachments' own, since readers of one path share them and may run on
        // different threads; the bytes are copied out while it is held.
        std::lock_guard<std::mutex> lock(kept_->mutex);
        const auto found = kept_->byName.find(name);
        if (found == kept_->byName.end()) return std::nullopt;
        return found->second;
    }

    bool keepAttachment(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        log("keepAttachment " + name + " " + std::to_string(bytes.size()));
        if (keepFails_) return false;
        std::lock_guard<std::mutex> lock(kept_->mutex);
        kept_->byName[name] = bytes;
        return true;
    }

private:
    // Owned jointly with the factory's entry, so what one reader keeps is there for the next
    // reader of the path.
    const std::shared_ptr<ScriptedReaderFactory::KeptAttachments> kept_;
    const bool keepFails_;
};

}  // namespace

// Returns a copy, empty for an unregistered path. The factory's lock is released before the
// attachments' lock is taken, so the two are not held together; the shared pointer keeps the
// attachments alive if the entry is removed in between.
ScriptedReaderFactory::Attachments ScriptedReaderFactory::attachments(const std::string& path) {
    std::shared_ptr<KeptAttachments> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = readers_.find(quorvel_native::utf8ToAnsiPath(path));
        if (found == readers_.end()) return {};
        kept = found->second.kept;
    }
    std::lock_guard<std::mutex> lock(kept->mutex);
    return kept->byName;
}

void ScriptedReaderFactory::setAttachment(const std::string& path, const std::string& name,
                                          std::vector<std::uint8_t> bytes) {
    std::shared_ptr<KeptAttachments> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = readers_.find(quorvel_native::utf8ToAnsiPath(path));
        // An unregistered path is silently ignored, so the reader has to be added before its
        // attachments are set.
        if (found == readers_.end()) return;
        kept = found->second.kept;
    }
    std::lock_guard<std::mutex> lock(kept->mutex);
    kept->byName[name] = std::move(bytes);
}

std::unique_ptr<quorvel::EvFileReader> ScriptedReaderFactory::tryOpen(const std::string& path) {
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Looked up without conversion, unlike in the other methods: here the path arrives already
        // in the encoding the keys use.
        const auto found = readers_.find(path);
        if (found == readers_.end()) return {};
        // A copy, so the "later" keys merged below and the events moved out affect this reader
        // alone and leave the registered script intact.
        entry = found->second;
    }
    logCall("reader " + entry.path + " createFileReader");
    if (*entry.open > 0 && entry.script.contains("later")) {
        // Copied out because the loop writes into the object it came from. Keys are replaced
        // whole: a "throws" in here drops the script's entire "throws" object rather than merging
        // with it.
        const Json later = entry.script["later"];
        for (const auto& [key, value] : later.items()) entry.script[key] = value;
    }
    // Checked after the merge, so "createFails" inside "later" lets the first reader open and
    // refuses those made while it is open.
    if (valueOr(entry.script, "createFails", false)) return {};
    if (valueOr(entry.script, "attachments", false)) {
        return std::make_unique<AttachingReader>(entry.path, entry.script, std::move(entry.extraEvents), entry.open,
                                                 entry.kept);
    }
    return std::make_unique<ScriptedReader>(entry.path, entry.script, std::move(entry.extraEvents), entry.open);
}

void ScriptedReaderFactory::addReader(const std::string& path, const Json& script,
                                      std::vector<quorvel::EventRecord> extraEvents) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding a path again starts it afresh, with a new open count and no attachments; readers
    // already open hold on to the old ones.
    readers_[quorvel_native::utf8ToAnsiPath(path)] = Entry{path, script, std::move(extraEvents)};
}

void ScriptedReaderFactory::removeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    readers_.clear();
}

}  // namespace harness
