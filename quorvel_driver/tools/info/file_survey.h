// FileSurvey: what quorvel-info tells of one event file: what the reader
// says of it (format, size, span, count, what its opening pass met that a
// clean file would not hold: quorvel/file_report.h), and what one pass over
// its events and triggers finds (ON and OFF counts, triggers per channel,
// the first and last event, the peak rate over 1 ms, the forward jumps of
// time longer than 1 s), with the warnings that follow from both.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/file_report.h"

namespace quorvel::tools {

struct ChannelTriggers {
    unsigned channel = 0;
    std::uint64_t count = 0;
    std::uint64_t rising = 0;   // value 1
    std::uint64_t falling = 0;  // value 0
};

// Time stepping forward by more than FileReadStatistics::kForwardJumpUs
// between two consecutive events.
struct ForwardJump {
    std::uint64_t fromUs = 0;
    std::uint64_t toUs = 0;
    std::uint64_t afterEvent = 0;  // the index of the event before the jump
};

struct FileSurvey {
    static constexpr std::size_t kMostJumpsListed = 16;
    static constexpr std::uint64_t kPeakBinUs = 1000;

    std::string path;
    std::uint64_t sizeBytes = 0;
    bool read = false;            // false: refused (refusal says why) or stopped
    std::string refusal;
    bool stopped = false;         // a stop was asked for before the survey ended
    bool openingOnly = false;     // surveyOpening: the fields of the pass below are not filled

    bool reported = false;        // the reader gave an EvFileReaderReport
    FileFormat format;
    FileReadStatistics statistics;

    unsigned width = 0;
    unsigned height = 0;
    std::uint64_t startUs = 0;    // the reader's span: its events and triggers
    std::uint64_t endUs = 0;
    std::uint64_t countedEvents = 0;  // the reader's count

    std::uint64_t events = 0;     // what the pass over the file found
    std::uint64_t onEvents = 0;
    std::uint64_t offEvents = 0;
    std::optional<std::uint64_t> firstEventUs;
    std::optional<std::uint64_t> lastEventUs;
    std::uint64_t peakBinEvents = 0;  // the most events in 1 ms, bins from the first event on
    std::uint64_t peakBinStartUs = 0;
    std::vector<ChannelTriggers> triggers;  // by channel
    std::uint64_t forwardJumps = 0;
    std::vector<ForwardJump> jumps;         // the first kMostJumpsListed

    std::vector<std::string> warnings;      // sentences, most serious first

    std::uint64_t durationUs() const { return firstEventUs ? *lastEventUs - *firstEventUs : 0; }
    double meanRate() const;  // events per second over the duration (0 with fewer than 2 events' span)
    double peakRate() const { return static_cast<double>(peakBinEvents) * 1e6 / kPeakBinUs; }
    std::uint64_t triggerCount() const;
};

struct SurveyHooks {
    // Asked between pieces of work; once true the survey ends (stopped).
    std::function<bool()> stop;
    // While the file is opened (its opening pass) and then read: the stage
    // ("opening", "reading") and how far it is (0..1; below 0 while
    // unknown). Called on the surveying thread only.
    std::function<void(const char* stage, double fraction)> progress;
};

FileSurvey surveyFile(const std::string& path, const SurveyHooks& hooks = {});

// Only what opening the file tells, as the addon opens it: read or the
// refusal, the format, the sensor, the reader's span and count, what the
// opening pass met, and the warnings that follow from that alone. For a
// program that must know whether the driver takes a file before it hands
// the file over, at the cost of the opening pass rather than of reading
// every event.
FileSurvey surveyOpening(const std::string& path, const SurveyHooks& hooks = {});

}  // namespace quorvel::tools
