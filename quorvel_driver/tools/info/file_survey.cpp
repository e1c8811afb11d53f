/*
 * Opens an event file, walks it from start to end and collects the counts, times and warnings of a
 * FileSurvey. openSurveyed() fills in what the reader reports; surveyOpening() stops there, while
 * surveyFile() goes on to walk the events into an EventTally and the triggers into a map by
 * channel, on two threads when a second reader can be opened. The two walks share no counters, and
 * their results reach the survey only after both have ended. Warnings come last, since they are
 * worded from the finished fields.
 */
#include "info/file_survey.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/event_walk.h"
#include "common/time_text.h"

namespace quorvel::tools {
namespace {

// What the pass over the events keeps, piece by piece.
struct EventTally {
    // Raised only at the end of a piece, so that inside add() this->events + i is the index of the
    // current event in the whole walk.
    std::uint64_t events = 0;
    std::uint64_t on = 0;
    std::uint64_t first = 0;
    std::uint64_t latest = 0;  // the latest time so far (EVT 2 items may step back within 64 us)
    std::uint64_t binEnd = 0;  // the current 1 ms bin: [binEnd - 1000, binEnd)
    std::uint64_t binEvents = 0;
    std::uint64_t peakEvents = 0;
    std::uint64_t peakStart = 0;
    std::uint64_t jumps = 0;
    std::vector<ForwardJump> listed;

    void add(const EventRecord* events, std::size_t count) {
        std::size_t i = 0;
        // The first event of the walk is the origin of the bins. Starting `latest` there as well
        // means this event can never count as a jump.
        if (this->events == 0 && count != 0) {
            first = latest = events[0].timestampUs;
            binEnd = first + FileSurvey::kPeakBinUs;
        }
        for (; i < count; ++i) {
            const std::uint64_t t = events[i].timestampUs;
            on += events[i].polarity != 0 ? 1 : 0;
            if (t >= binEnd) {
                closeBin();
                // Goes straight to the bin that holds t, however many empty ones lie between. With
                // first = 5000 and t = 8300, 3300 / 1000 + 1 = 4, so binEnd becomes 9000 and the
                // bin is [8000, 9000). The subtraction cannot wrap, because t has reached binEnd,
                // which lies after first.
                binEnd = first + ((t - first) / FileSurvey::kPeakBinUs + 1) * FileSurvey::kPeakBinUs;
            }
            ++binEvents;
            // An event that steps back in time is counted in the current bin and leaves `latest`
            // alone. Jumps are therefore measured from the latest time seen, not from the event
            // just before.
            if (t > latest) {
                if (t - latest > FileReadStatistics::kForwardJumpUs) jump(latest, t, this->events + i);
                latest = t;
            }
        }
        this->events += count;
    }

    // Runs when an event passes the end of the bin, and once more after the walk, since no later
    // event closes the last bin. Of several equally full bins the earliest stays the peak.
    void closeBin() {
        if (binEvents > peakEvents) {
            peakEvents = binEvents;
            peakStart = binEnd - FileSurvey::kPeakBinUs;
        }
        binEvents = 0;
    }

    // Every jump is counted, but only the first ones are kept, so a file full of jumps cannot grow
    // the list. `index` is that of the event after the jump; it is at least 1, so index - 1 does
    // not wrap.
    void jump(std::uint64_t from, std::uint64_t to, std::uint64_t index) {
        ++jumps;
        if (listed.size() < FileSurvey::kMostJumpsListed) listed.push_back({from, to, index - 1});
    }
};

std::string percentText(double share) {
    char text[32];
    std::snprintf(text, sizeof(text), share >= 0.001 ? "%.1f %%" : "%.3f %%", 100 * share);
    return text;
}

std::optional<FileReadNote> firstNote(const FileReadStatistics& statistics, FileReadNote::Kind kind) {
    for (const FileReadNote& note : statistics.notes) {
        if (note.kind == kind) return note;
    }
    return std::nullopt;
}

// Gives the end of a warning, or nothing when no note of this kind was kept, so the sentence
// before it must be complete without it.
std::string whereText(const FileReadStatistics& statistics, FileReadNote::Kind kind) {
    const auto note = firstNote(statistics, kind);
    return note ? "; the first at byte " + countText(note->offset) : "";
}

std::string timeText(const FileSurvey& survey, std::uint64_t us) {
    if (survey.format.absoluteTime) return utcText(us);
    return countText(us) + " us";
}

// The warnings the reader's statistics give.
void addStatisticsWarnings(FileSurvey& s) {
    const FileReadStatistics& r = s.statistics;
    using Kind = FileReadNote::Kind;
    if (r.damagedBytes != 0) {
        // The size is 0 when it could not be read, and the share is then given as 0 instead of
        // dividing by it.
        const double share = s.sizeBytes != 0 ? static_cast<double>(r.damagedBytes) / static_cast<double>(s.sizeBytes) : 0;
        s.warnings.push_back(countText(r.damagedBytes) + " bytes (" + percentText(share) +
                             " of the file) hold nothing valid" + whereText(r, Kind::DamagedData));
    }
    if (r.skippedPackets != 0) {
        s.warnings.push_back(countText(r.skippedPackets) + " packets were left out whole" + whereText(r, Kind::SkippedPacket));
    }
    if (r.droppedEvents != 0) {
        s.warnings.push_back(countText(r.droppedEvents) +
                             " events were left out (time going back, no time yet, or outside the sensor)" +
                             whereText(r, Kind::DroppedEvents));
    }
    if (r.sequenceGaps != 0) s.warnings.push_back(countText(r.sequenceGaps) + " packets are missing from the file's numbering");
    if (r.truncated) s.warnings.push_back("the file ends inside a word, record or packet (cut off while it was written?)");
    if (r.sortedCopy) s.warnings.push_back("the events are out of time order in the file: they are read through a copy sorted by time");
}

// The statistics' warnings, then those of the pass over the events.
void addWarnings(FileSurvey& s) {
    addStatisticsWarnings(s);
    if (s.forwardJumps != 0) {
        // front() is there whenever the count is not 0, because the first jump is always listed.
        const ForwardJump& j = s.jumps.front();
        s.warnings.push_back("time jumps forward by more than 1 s " + countText(s.forwardJumps) +
                             (s.forwardJumps == 1 ? " time" : " times") + "; the first by " + durationText(j.toUs - j.fromUs) +
                             " at " + timeText(s, j.fromUs) + ", after event " + countText(j.afterEvent));
    }
    if (s.events != s.countedEvents) {
        s.warnings.push_back("reading the file gave " + countText(s.events) + " events where its opening pass counted " +
                             countText(s.countedEvents));
    }
    if (s.events == 0) s.warnings.push_back("the file holds no events");
}

// Opens the file on this thread while another one shows that it is
// working: an opening pass gives no progress of its own.
FileOpening openShowingProgress(const std::string& path, const SurveyHooks& hooks) {
    FileOpenRequest request;
    request.path = path;
    if (hooks.stop) request.cancelled = hooks.stop;
    // With nobody to show progress to, the file is opened on the calling thread and no second one
    // is started.
    if (!hooks.progress) return openFileReader(std::move(request));
    std::mutex mutex;
    std::condition_variable done;
    bool opened = false;
    FileOpening opening;
    std::thread opener([&] {
        FileOpening result = openFileReader(std::move(request));
        std::lock_guard<std::mutex> lock(mutex);
        opening = std::move(result);
        opened = true;
        done.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Wakes every 200 ms to report. The predicate reads `opened` under the lock, so an opening
        // that ends while the hook runs is noticed on the next check rather than missed.
        while (!done.wait_for(lock, std::chrono::milliseconds(200), [&] { return opened; })) {
            // The opener needs this mutex to hand over its result, so it is released while the
            // hook runs, however long that takes.
            lock.unlock();
            hooks.progress("opening", -1);
            lock.lock();
        }
    }
    opener.join();
    return opening;
}

}  // namespace

double FileSurvey::meanRate() const {
    // A single event, or events that all share one time, span 0 us and give a rate of 0. Otherwise
    // 500 events over 250,000 us give 500 * 1e6 / 250,000 = 2000 per second.
    const std::uint64_t span = durationUs();
    return span == 0 ? 0 : static_cast<double>(events) * 1e6 / static_cast<double>(span);
}

std::uint64_t FileSurvey::triggerCount() const {
    std::uint64_t total = 0;
    for (const auto& c : triggers) total += c.count;
    return total;
}

namespace {

// Opens the file and fills what the reader says of it; the reader, or null
// with the refusal in `s`.
std::unique_ptr<EvFileReader> openSurveyed(FileSurvey& s, const std::string& path, const SurveyHooks& hooks) {
    s.path = path;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A size that cannot be read is not a refusal; whether the file can be read is left to the
    // opening below.
    s.sizeBytes = error ? 0 : static_cast<std::uint64_t>(size);

    FileOpening opening = openShowingProgress(path, hooks);
    if (!opening.reader) {
        s.refusal = opening.refusal;
        s.stopped = opening.cancelled;
        return nullptr;
    }
    EvFileReader& reader = *opening.reader;
    // The report is an interface a reader may lack. Without it `reported` stays false and the
    // format and statistics keep their initial values.
    if (const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader)) {
        s.reported = true;
        s.format = report->fileFormat();
        s.statistics = report->readStatistics();
    }
    s.width = reader.getWidth();
    s.height = reader.getHeight();
    reader.getStartTimestamp(s.startUs);
    reader.getEndTimestamp(s.endUs);
    reader.getEventCount(s.countedEvents);
    return std::move(opening.reader);
}

}  // namespace

FileSurvey surveyOpening(const std::string& path, const SurveyHooks& hooks) {
    FileSurvey s;
    s.openingOnly = true;
    if (!openSurveyed(s, path, hooks)) return s;
    s.read = true;
    // Not addWarnings(): no events have been walked here, so its checks on `events` would report
    // an empty file or a wrong count.
    addStatisticsWarnings(s);
    return s;
}

FileSurvey surveyFile(const std::string& path, const SurveyHooks& hooks) {
    FileSurvey s;
    const std::unique_ptr<EvFileReader> opened = openSurveyed(s, path, hooks);
    if (!opened) return s;
    EvFileReader& reader = *opened;

    EventTally tally;
    std::map<unsigned, ChannelTriggers> channels;
    const auto countTrigger = [&channels](const TriggerRecord& trigger) {
        // The first trigger of a channel creates its entry with all counts at 0.
        ChannelTriggers& c = channels[trigger.id];
        c.channel = trigger.id;
        ++c.count;
        ++(trigger.polarity != 0 ? c.rising : c.falling);
        return true;
    };
    WalkHandlers handlers;
    handlers.events = [&tally](const EventRecord* events, std::size_t count) {
        tally.add(events, count);
        return true;
    };
    handlers.progress = [&](std::uint64_t reached) {
        // Returning false ends the walk, which is how a stop request takes effect between pieces.
        if (hooks.stop && hooks.stop()) return false;
        // A span of zero length would make the fraction divide by 0, so no progress is reported
        // for it.
        if (hooks.progress && s.endUs > s.startUs) {
            hooks.progress("reading", static_cast<double>(reached - s.startUs) / static_cast<double>(s.endUs - s.startUs));
        }
        return true;
    };
    // The triggers need no order with the events: they come from a second
    // reader of the file (which shares the first one's index), on a thread
    // of its own, while this one reads the events; one reader does both
    // where a second cannot be had.
    FileOpenRequest again;
    again.path = path;
    if (hooks.stop) again.cancelled = hooks.stop;
    FileOpening second = openFileReader(std::move(again));
    bool walked = false;
    if (second.reader) {
        std::atomic<bool> triggersWalked{false};
        // While both walks run, this thread alone touches `channels` and the surveying thread
        // alone touches `tally`, so neither needs a lock. The stop hook is given to both walks and
        // must bear being called from two threads; the progress hook stays with the events' walk.
        std::thread triggers([&] {
            WalkHandlers only;
            only.trigger = countTrigger;
            only.progress = [&hooks](std::uint64_t) { return !(hooks.stop && hooks.stop()); };
            triggersWalked = walkSpan(*second.reader, s.startUs, s.endUs, only);
        });
        walked = walkSpan(reader, s.startUs, s.endUs, handlers);
        // Must come before `channels` and triggersWalked are read, and on a stopped walk too,
        // because the thread refers to locals of this function.
        triggers.join();
        walked = walked && triggersWalked;
    } else {
        handlers.trigger = countTrigger;
        walked = walkSpan(reader, s.startUs, s.endUs, handlers);
    }
    // A walk cut short leaves `read` false and its partial counts unused; what the opening gave
    // stays in the survey.
    if (!walked) {
        s.stopped = true;
        s.refusal = "stopped before the file was read";
        return s;
    }
    tally.closeBin();
    s.read = true;
    s.events = tally.events;
    s.onEvents = tally.on;
    s.offEvents = tally.events - tally.on;
    if (tally.events != 0) {
        s.firstEventUs = tally.first;
        s.lastEventUs = tally.latest;
    }
    s.peakBinEvents = tally.peakEvents;
    s.peakBinStartUs = tally.peakStart;
    s.forwardJumps = tally.jumps;
    s.jumps = std::move(tally.listed);
    // The map is ordered by its key, which gives the list its order by channel.
    for (const auto& [channel, counts] : channels) s.triggers.push_back(counts);
    // The reads may have met damage the opening pass could not see.
    if (const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader)) s.statistics = report->readStatistics();
    // Comes after the statistics are taken again, so that damage met during the walk gets its
    // warning too.
    addWarnings(s);
    return s;
}

}  // namespace quorvel::tools
