/*
 * Renders a finished FileSurvey in two ways: surveyJson() builds an object for programs and
 * surveyText() builds labelled lines for people. Both only read the survey, and both follow the
 * same branches: a file that was not read gives little more than its refusal, an opening-only
 * survey gives the reader's count and span, and a full one gives what the walk found. A value that
 * was not found is null in the JSON, while its line is left out of the text.
 */
#include "info/survey_report.h"

#include "common/time_text.h"

namespace quorvel::tools {
namespace {

using nlohmann::json;

// Null rather than 0, since 0 can be a real time in a file.
json timeOrNull(const std::optional<std::uint64_t>& us) { return us ? json(*us) : json(nullptr); }

// The UTC text of a time, for files whose times are Unix times.
json utcOrNull(const FileSurvey& s, const std::optional<std::uint64_t>& us) {
    // Null also when the times are not Unix times, so the key is present either way and a program
    // need not test for it.
    return s.format.absoluteTime && us ? json(utcText(*us)) : json(nullptr);
}

std::string formatText(const FileSurvey& s) {
    if (!s.reported) return "(the reader does not say)";
    std::string text = s.format.name;
    // The version is added only when the name does not already contain it: the name "EVT 3.0" with
    // version "3.0" stays "EVT 3.0", while the name "EVT" would become "EVT 3.0".
    if (!s.format.version.empty() && s.format.name.find(s.format.version) == std::string::npos) text += " " + s.format.version;
    if (!s.format.detail.empty()) text += ", " + s.format.detail;
    return text;
}

std::string timeLine(const FileSurvey& s, std::uint64_t us) {
    std::string text = countText(us) + " us";
    if (s.format.absoluteTime) text += " (" + utcText(us) + ")";
    return text;
}

}  // namespace

// These strings are values in the JSON output, so changing one changes what programs read. A new
// kind needs a case here, or it comes out as an empty string.
const char* noteKindName(FileReadNote::Kind kind) {
    switch (kind) {
    case FileReadNote::Kind::DamagedData: return "damagedData";
    case FileReadNote::Kind::SkippedPacket: return "skippedPacket";
    case FileReadNote::Kind::DroppedEvents: return "droppedEvents";
    case FileReadNote::Kind::ForwardJump: return "forwardJump";
    case FileReadNote::Kind::SequenceGap: return "sequenceGap";
    case FileReadNote::Kind::Truncated: return "truncated";
    }
    return "";
}

namespace {

// What the pass over the events found.
void passJson(json& out, const FileSurvey& s) {
    out["events"] = s.events;
    out["onEvents"] = s.onEvents;
    out["offEvents"] = s.offEvents;
    out["firstEventUs"] = timeOrNull(s.firstEventUs);
    out["lastEventUs"] = timeOrNull(s.lastEventUs);
    out["firstEventUtc"] = utcOrNull(s, s.firstEventUs);
    out["lastEventUtc"] = utcOrNull(s, s.lastEventUs);
    out["durationUs"] = s.durationUs();
    out["startUs"] = s.startUs;
    out["endUs"] = s.endUs;
    out["meanRateEventsPerSecond"] = s.meanRate();
    out["peakRateEventsPerSecond"] = s.peakRate();
    // With no events the peak's start is still its initial 0, which would read as a time, so null
    // is given.
    out["peakRateAtUs"] = s.events != 0 ? json(s.peakBinStartUs) : json(nullptr);
    json triggers = json::array();
    for (const ChannelTriggers& c : s.triggers) {
        triggers.push_back({{"channel", c.channel}, {"count", c.count}, {"rising", c.rising}, {"falling", c.falling}});
    }
    out["triggers"] = std::move(triggers);
    json jumps = json::array();
    for (const ForwardJump& j : s.jumps) {
        // The gap cannot wrap, because a jump is recorded only where time went forward.
        jumps.push_back({{"fromUs", j.fromUs}, {"toUs", j.toUs}, {"gapUs", j.toUs - j.fromUs}, {"afterEvent", j.afterEvent}});
    }
    // "count" covers every jump, while "first" holds at most kMostJumpsListed of them: 40 jumps
    // give a count of 40 and 16 entries.
    out["forwardJumps"] = {{"count", s.forwardJumps}, {"first", std::move(jumps)}};
}

// Uses the reader's statistics alone, so it serves opening-only surveys too. The share is 0 when
// the file's size is unknown.
json damageJson(const FileSurvey& s) {
    const FileReadStatistics& r = s.statistics;
    json notes = json::array();
    for (const FileReadNote& note : r.notes) {
        notes.push_back({{"kind", noteKindName(note.kind)}, {"offset", note.offset}, {"timestampUs", note.timestampUs}, {"amount", note.amount}});
    }
    return {{"damagedBytes", r.damagedBytes},
            {"damagedShare", s.sizeBytes != 0 ? static_cast<double>(r.damagedBytes) / static_cast<double>(s.sizeBytes) : 0.0},
            {"skippedPackets", r.skippedPackets},
            {"droppedEvents", r.droppedEvents},
            {"sequenceGaps", r.sequenceGaps},
            {"truncated", r.truncated},
            {"sortedCopy", r.sortedCopy},
            {"notes", std::move(notes)}};
}

}  // namespace

json surveyJson(const FileSurvey& s) {
    json out;
    out["path"] = s.path;
    out["sizeBytes"] = s.sizeBytes;
    out["read"] = s.read;
    // The object ends here, so a program must look at "read" before it expects any of the later
    // keys.
    if (!s.read) {
        out["refusal"] = s.refusal;
        return out;
    }
    out["format"] = s.reported ? json{{"name", s.format.name},
                                      {"version", s.format.version},
                                      {"detail", s.format.detail},
                                      {"absoluteTime", s.format.absoluteTime}}
                               : json(nullptr);
    out["width"] = s.width;
    out["height"] = s.height;
    if (s.openingOnly) {
        out["openingOnly"] = true;
        out["startUs"] = s.startUs;
        out["endUs"] = s.endUs;
        // Has a key of its own because this is the reader's count; "events" appears only when the
        // events were walked.
        out["countedEvents"] = s.countedEvents;
    } else {
        passJson(out, s);
    }
    out["damage"] = damageJson(s);
    out["warnings"] = s.warnings;
    return out;
}

std::string surveyText(const FileSurvey& s) {
    std::string text = s.path + "\n";
    // Values start in column 15: two spaces, then the label padded to 12. A label must not be
    // longer than 12 characters, because the subtraction is unsigned and would wrap to a huge
    // length.
    const auto line = [&text](const char* label, const std::string& value) {
        text += "  " + std::string(label) + std::string(12 - std::string(label).size(), ' ') + value + "\n";
    };
    if (!s.read) {
        line("refused", s.refusal);
        return text;
    }
    line("format", formatText(s));
    line("size", countText(s.sizeBytes) + " bytes");
    line("sensor", std::to_string(s.width) + " x " + std::to_string(s.height));
    if (s.openingOnly) {
        line("events", countText(s.countedEvents) + " (counted by the opening pass)");
        line("span", timeLine(s, s.startUs) + " to " + timeLine(s, s.endUs));
    } else {
        line("events", countText(s.events) + " (" + countText(s.onEvents) + " ON, " + countText(s.offEvents) + " OFF)");
    }
    // Empty when the file holds no events and also after an opening-only survey, so these lines
    // appear only when the walk found something. lastEventUs is set together with firstEventUs,
    // which makes reading it here valid.
    if (s.firstEventUs) {
        line("first", timeLine(s, *s.firstEventUs));
        line("last", timeLine(s, *s.lastEventUs));
        line("duration", durationText(s.durationUs()));
        line("rate", rateText(s.meanRate()) + " mean, " + rateText(s.peakRate()) + " peak over 1 ms (at " +
                         timeLine(s, s.peakBinStartUs) + ")");
    }
    if (s.openingOnly) {
        // The triggers are counted by the pass over the file alone.
    } else if (s.triggers.empty()) {
        line("triggers", "none");
    } else {
        for (const ChannelTriggers& c : s.triggers) {
            // Only the first channel carries the label; the others get blanks of the same width.
            // The test compares addresses, so the loop has to go by reference: a copy would never
            // match the list's first element.
            line(&c == &s.triggers.front() ? "triggers" : "", "channel " + std::to_string(c.channel) + ": " + countText(c.count) + " (" +
                                                              countText(c.rising) + " rising, " + countText(c.falling) + " falling)");
        }
    }
    if (s.warnings.empty()) {
        line("warnings", "none");
    } else {
        // Labelled in the same way, with one warning to a line in the order the survey holds them.
        for (const std::string& w : s.warnings) line(&w == &s.warnings.front() ? "warnings" : "", w);
    }
    return text;
}

}  // namespace quorvel::tools
