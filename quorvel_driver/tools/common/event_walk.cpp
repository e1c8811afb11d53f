#include "common/event_walk.h"

#include <algorithm>
#include <vector>

#include "quorvel/span_access.h"

namespace quorvel::tools {
namespace {

// Events a window should hold: enough that a window costs little beyond
// its events, few enough that a reader that makes a window's events at once
// (one without pieces of its own) holds little.
constexpr std::uint64_t kWindowEvents = std::uint64_t{1} << 20;
constexpr std::uint64_t kFirstWindowUs = 1000;
// However sparse a file, it is walked in about this many windows at most.
constexpr std::uint64_t kMostWindows = std::uint64_t{1} << 20;

// The reader's trigger callback while a walk runs.
class TriggerCollection {
public:
    TriggerCollection(EvFileReader& reader, bool wanted) : reader_(reader) {
        if (wanted) id_ = reader_.addTriggerCallback([this](const TriggerRecord& t) { triggers.push_back(t); });
    }
    ~TriggerCollection() {
        if (id_ != 0) reader_.removeTriggerCallback(id_);
    }
    TriggerCollection(const TriggerCollection&) = delete;
    TriggerCollection& operator=(const TriggerCollection&) = delete;

    std::vector<TriggerRecord> triggers;

private:
    EvFileReader& reader_;
    int id_ = 0;
};

// Hands `events` over, the window's triggers that come before each of them
// first. `next` is the first trigger not handed over yet.
bool handOver(const EventRecord* events, std::size_t count, const std::vector<TriggerRecord>& triggers, std::size_t& next,
              const WalkHandlers& handlers) {
    std::size_t at = 0;
    while (at < count) {
        std::size_t end = count;
        if (next < triggers.size()) {
            // The events up to the trigger's microsecond go first.
            const std::uint64_t t = triggers[next].timestampUs;
            end = static_cast<std::size_t>(std::upper_bound(events + at, events + count, t,
                                                            [](std::uint64_t v, const EventRecord& e) { return v < e.timestampUs; }) -
                                           events);
        }
        for (std::size_t from = at; from < end; from += kWalkPieceEvents) {
            if (!handlers.events(events + from, std::min(kWalkPieceEvents, end - from))) return false;
        }
        at = end;
        if (at < count && !handlers.trigger(triggers[next++])) return false;
    }
    return true;
}

}  // namespace

bool walkSpan(EvFileReader& reader, std::uint64_t fromUs, std::uint64_t toUs, const WalkHandlers& handlers) {
    // Within the file's span, where the sequential position can go: its
    // windows are then the very windows of the reads.
    std::uint64_t start = 0, end = 0;
    if (!reader.getStartTimestamp(start) || !reader.getEndTimestamp(end)) return true;
    fromUs = std::max(fromUs, start);
    toUs = std::min(toUs, end);
    if (toUs <= fromUs) return true;
    auto* pieces = dynamic_cast<EvFileSpanAccess*>(&reader);
    TriggerCollection collected(reader, static_cast<bool>(handlers.trigger));
    const std::uint64_t widest = std::max<std::uint64_t>(1'000'000, (toUs - fromUs) / kMostWindows);
    std::uint64_t window = kFirstWindowUs;
    reader.seek(fromUs);
    for (std::uint64_t t = fromUs; t < toUs;) {
        const std::uint64_t span = std::min(window, toUs - t);
        collected.triggers.clear();
        std::uint64_t events = 0;
        std::size_t next = 0;
        if (pieces != nullptr) {
            // The triggers (and the count) from the sequential pass, then
            // the events in pieces: each only when it is wanted.
            if (handlers.trigger) events = pieces->countNext(span);
            if (handlers.events) {
                std::uint64_t read = 0;
                const bool whole = pieces->readRangeInPieces(t, span, kWalkPieceEvents, [&](const EventRecord* e, std::size_t n) {
                    read += n;
                    return handOver(e, n, collected.triggers, next, handlers);
                });
                if (!whole) return false;
                if (!handlers.trigger) events = read;
            }
        } else {
            const auto read = reader.readNext(span);
            events = read ? read->size() : 0;
            if (read && handlers.events && !handOver(read->data(), read->size(), collected.triggers, next, handlers)) return false;
        }
        for (; next < collected.triggers.size(); ++next) {
            if (!handlers.trigger(collected.triggers[next])) return false;
        }
        t += span;
        if (handlers.progress && !handlers.progress(t)) return false;
        if (events > kWindowEvents) {
            window = std::max<std::uint64_t>(1, window / 2);
        } else if (events < kWindowEvents / 4) {
            window = std::min(widest, window * 2);
        }
    }
    return true;
}

}  // namespace quorvel::tools
