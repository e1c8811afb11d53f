// What quorvel-info finds in a file: counts, triggers per channel, the peak
// rate over 1 ms, the forward jumps of time, the damage the reader met, in
// its JSON and its warnings; on files the test codec writes with those
// figures put in.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "event_file_test_support.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "info/file_survey.h"
#include "info/survey_report.h"

namespace quorvel::tools {
namespace {

using namespace quorvel::testing;

// A recording with every figure known: 3000 events 10 us apart (ON every
// third), a burst of 5000 events in one millisecond, then two pauses of
// 1.5 s and 3 s, and triggers on channels 0 and 5.
struct KnownRecording {
    std::vector<test_codec::Event> events;
    std::vector<test_codec::Trigger> triggers;
    // Counted while the events are made, so the expected figure does not depend on the code under
    // test.
    std::uint64_t on = 0;
};

// Builds the timeline the tests below quote. The steady events run from 1,000,000 to 1,029,990 us,
// the burst from 1,030,000 to 1,030,999, and single events follow at 1,031,000, 2,531,000,
// 2,531,010 and 5,531,010. That makes 8,004 events, 2,668 of them ON. Changing any step here moves
// the times, indices and counts written out in the assertions.
KnownRecording knownRecording() {
    KnownRecording r;
    std::uint64_t t = 1'000'000;
    const auto add = [&r](std::uint64_t time, unsigned i) {
        const std::uint8_t p = i % 3 == 0 ? 1 : 0;
        // The remainders keep each pixel on the 640 by 480 sensor that the test encodes for.
        r.events.push_back({time, static_cast<std::uint16_t>(i % 640), static_cast<std::uint16_t>(i % 480), p});
        r.on += p;
    };
    // t moves on with i, so it ends at 1,030,000, one step after the last steady event, and the
    // burst starts there.
    for (unsigned i = 0; i < 3000; ++i, t += 10) add(t, i);
    // The burst: 5000 events in [t, t + 1000), 5 events per microsecond.
    const std::uint64_t burst = t;
    // Integer division puts five events on each microsecond: i from 0 to 4 gives burst, and 4,999
    // gives burst + 999, the last microsecond of the bin.
    for (unsigned i = 0; i < 5000; ++i) add(burst + i / 5, i);
    t = burst + 1000;
    add(t, 1);
    t += 1'500'000;  // the first jump, after event 8000
    add(t, 2);
    add(t + 10, 3);
    // The extra 10 makes up for the event at t + 10, so the pause is exactly 3,000,000 us.
    t += 3'000'010;  // the second, after event 8002
    add(t, 4);
    // Channel 0 gets three rising and two falling edges, channel 5 a single rising one. All lie
    // among the steady events, so they neither stretch the recording nor fall into a pause.
    r.triggers = {{1'000'500, 0, 1}, {1'000'600, 0, 0}, {1'001'000, 5, 1}, {1'002'000, 0, 1},
                  {1'003'000, 0, 0}, {1'004'000, 0, 1}};
    return r;
}

TEST(FileSurvey, FindsTheCountsTriggersPeakAndJumpsAFileHolds) {
    ScratchDir dir;
    const KnownRecording r = knownRecording();
    // The same recording in two encodings must give the same figures; only the format's name
    // differs. The second round writes over the file of the first.
    for (const bool evt3 : {true, false}) {
        SCOPED_TRACE(evt3 ? "EVT 3.0" : "EVT 2.0");
        const std::string path = dir.file("known");
        writeBytes(path, evt3 ? test_codec::evt3::encode(640, 480, r.events, r.triggers) : test_codec::evt2::encode(640, 480, r.events, r.triggers));
        const FileSurvey s = surveyFile(path);
        ASSERT_TRUE(s.read) << s.refusal;
        EXPECT_EQ(s.format.name, evt3 ? "EVT 3.0" : "EVT 2.0");
        EXPECT_EQ(s.width, 640u);
        EXPECT_EQ(s.height, 480u);
        EXPECT_EQ(s.events, r.events.size());
        EXPECT_EQ(s.countedEvents, r.events.size());
        EXPECT_EQ(s.onEvents, r.on);
        EXPECT_EQ(s.offEvents, r.events.size() - r.on);
        EXPECT_EQ(s.firstEventUs, r.events.front().t);
        EXPECT_EQ(s.lastEventUs, r.events.back().t);
        // From 1,000,000 to 5,531,010 us, so 4,531,010 us, pauses included.
        EXPECT_EQ(s.durationUs(), r.events.back().t - r.events.front().t);
        // Bins count from the first event: the burst fills one, with the
        // event that opens the next millisecond outside it.
        EXPECT_EQ(s.peakBinEvents, 5000u);
        // Bins of 1,000 us from the first event at 1,000,000 put a boundary exactly at 1,030,000,
        // so the burst is not split over two bins.
        EXPECT_EQ(s.peakBinStartUs, 1'030'000u);
        // 5,000 events in 1 ms, scaled to a second.
        EXPECT_DOUBLE_EQ(s.peakRate(), 5e6);
        // Channels without triggers have no entry, so channel 5 comes second. The size is asserted
        // first because the lines below index the list.
        ASSERT_EQ(s.triggers.size(), 2u);
        EXPECT_EQ(s.triggers[0].channel, 0u);
        EXPECT_EQ(s.triggers[0].count, 5u);
        EXPECT_EQ(s.triggers[0].rising, 3u);
        EXPECT_EQ(s.triggers[0].falling, 2u);
        EXPECT_EQ(s.triggers[1].channel, 5u);
        EXPECT_EQ(s.triggers[1].count, 1u);
        ASSERT_EQ(s.forwardJumps, 2u);
        ASSERT_EQ(s.jumps.size(), 2u);
        EXPECT_EQ(s.jumps[0].fromUs, 1'031'000u);
        EXPECT_EQ(s.jumps[0].toUs, 2'531'000u);
        // Counts from zero: the steady events and the burst take 0 to 7,999, so the event at
        // 1,031,000 us is 8,000. The next two are 8,001 and 8,002, and the second pause follows
        // the latter.
        EXPECT_EQ(s.jumps[0].afterEvent, 8000u);
        EXPECT_EQ(s.jumps[1].afterEvent, 8002u);
        EXPECT_TRUE(s.statistics.clean());
        // Both jumps share one warning, which gives their number and describes the first.
        ASSERT_EQ(s.warnings.size(), 1u);
        EXPECT_NE(s.warnings[0].find("time jumps forward by more than 1 s 2 times; the first by 1.500000 s at 1,031,000 us, after event 8,000"),
                  std::string::npos)
            << s.warnings[0];

        const auto json = surveyJson(s);
        EXPECT_EQ(json["events"], r.events.size());
        EXPECT_EQ(json["onEvents"], r.on);
        EXPECT_TRUE(json["firstEventUtc"].is_null()) << "relative times have no date";
        EXPECT_EQ(json["triggers"][0]["rising"], 3);
        EXPECT_EQ(json["forwardJumps"]["count"], 2);
        // Derived from the two ends of the jump: 2,531,000 - 1,031,000.
        EXPECT_EQ(json["forwardJumps"]["first"][0]["gapUs"], 1'500'000);
        EXPECT_EQ(json["damage"]["damagedBytes"], 0);
        EXPECT_EQ(json["peakRateEventsPerSecond"], 5e6);
    }
}

// A file with damage put in by hand: the reader's statistics, in the
// survey's warnings and JSON.
TEST(FileSurvey, SaysWhatShareOfAFileIsDamagedAndWhere) {
    ScratchDir dir;
    namespace w = test_codec::evt3;
    // In EVT 3.0 a word for x carries neither time nor row, so the time and y words have to come
    // before the events that use them.
    std::vector<std::uint16_t> words = {w::timeHigh(1), w::timeLow(0), w::addrY(3)};
    for (unsigned i = 0; i < 100; ++i) words.push_back(w::addrX(i, 1));
    // The index of the first bad word, 103: three words of state and 100 events come before it.
    const std::size_t firstGarbage = words.size();
    // 300 words of two bytes each make the 600 damaged bytes expected below.
    for (unsigned i = 0; i < 300; ++i) words.push_back(0xB000);  // a type the format does not define
    // These words are well formed, with columns 900 to 949, so they count as dropped events and
    // not as damaged bytes.
    for (unsigned i = 0; i < 50; ++i) words.push_back(w::addrX(900 + i, 0));  // past the sensor's 640 columns
    w::Options options;
    options.cutOffLastWord = true;
    const auto bytes = w::encodeRaw(640, 480, words, options);
    const std::string path = dir.file("damaged.raw");
    writeBytes(path, bytes);
    // Offsets in the notes count from the start of the file, so the length of the text header is
    // needed to place a word. The arguments must match the format and size that encodeRaw was
    // given.
    const std::size_t header = test_codec::evtHeader("3.0", "EVT3", 640, 480).size();

    const FileSurvey s = surveyFile(path);
    ASSERT_TRUE(s.read) << s.refusal;
    EXPECT_EQ(s.events, 100u);
    EXPECT_EQ(s.statistics.damagedBytes, 600u);
    EXPECT_EQ(s.statistics.droppedEvents, 50u);
    EXPECT_TRUE(s.statistics.truncated);
    const auto json = surveyJson(s);
    EXPECT_EQ(json["damage"]["damagedBytes"], 600);
    // The share is taken of the whole file, header included.
    EXPECT_DOUBLE_EQ(json["damage"]["damagedShare"].get<double>(), 600.0 / static_cast<double>(bytes.size()));
    EXPECT_EQ(json["damage"]["droppedEvents"], 50);
    EXPECT_EQ(json["damage"]["truncated"], true);
    // Other damage may add notes of its own, so the right one is searched for by kind; the flag
    // makes the test fail if none is found.
    bool noted = false;
    for (const auto& note : json["damage"]["notes"]) {
        if (note["kind"] == "damagedData") {
            // The header plus 2 * 103 = 206 bytes.
            EXPECT_EQ(note["offset"], header + 2 * firstGarbage);
            noted = true;
        }
    }
    EXPECT_TRUE(noted);
    // Warnings are expected in a fixed order, damaged bytes, dropped events, then the cut-off end;
    // more may follow them.
    ASSERT_GE(s.warnings.size(), 3u);
    const std::string share = countText(600) + " bytes (" ;
    // rfind with position 0 can only match at the beginning, so this checks that the warning
    // starts with the byte count.
    EXPECT_EQ(s.warnings[0].rfind(share, 0), 0u) << s.warnings[0];
    EXPECT_NE(s.warnings[0].find("of the file) hold nothing valid; the first at byte " + countText(header + 2 * firstGarbage)), std::string::npos)
        << s.warnings[0];
    EXPECT_NE(s.warnings[1].find("50 events were left out"), std::string::npos) << s.warnings[1];
    EXPECT_NE(s.warnings[2].find("cut off"), std::string::npos) << s.warnings[2];
    // The text names it too.
    EXPECT_NE(surveyText(s).find("hold nothing valid"), std::string::npos);
}

TEST(FileSurvey, ARefusedFileSaysWhy) {
    ScratchDir dir;
    writeBytes(dir.file("hello.raw"), textBytes("hello"));
    // A file that holds no events, a path with nothing there, and a folder.
    for (const std::string& path : {dir.file("hello.raw"), dir.file("missing.raw"), dir.path()}) {
        const FileSurvey s = surveyFile(path);
        EXPECT_FALSE(s.read);
        EXPECT_FALSE(s.refusal.empty());
        const auto json = surveyJson(s);
        EXPECT_EQ(json["read"], false);
        EXPECT_EQ(json["refusal"], s.refusal);
        // A program reading the JSON finds no count at all for a refused file, rather than a zero
        // it could take for a result.
        EXPECT_FALSE(json.contains("events"));
    }
}

// Opening alone: the reader's facts and the opening pass's damage, the same
// refusals, and nothing that only the pass over the events can know.
TEST(FileSurvey, OpeningOnlyTellsWhatOpeningTheFileTells) {
    ScratchDir dir;
    namespace w = test_codec::evt3;
    std::vector<std::uint16_t> words = {w::timeHigh(1), w::timeLow(0), w::addrY(3)};
    for (unsigned i = 0; i < 100; ++i) words.push_back(w::addrX(i, 1));
    for (unsigned i = 0; i < 300; ++i) words.push_back(0xB000);  // a type the format does not define
    const auto bytes = w::encodeRaw(640, 480, words);
    const std::string damaged = dir.file("damaged.raw");
    writeBytes(damaged, bytes);

    const FileSurvey s = surveyOpening(damaged);
    ASSERT_TRUE(s.read) << s.refusal;
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);
    // The opening pass yields this count, so it is known although the survey's own pass over the
    // events never ran.
    EXPECT_EQ(s.countedEvents, 100u);
    EXPECT_EQ(s.statistics.damagedBytes, 600u);
    const auto json = surveyJson(s);
    EXPECT_EQ(json["openingOnly"], true);
    EXPECT_EQ(json["countedEvents"], 100);
    EXPECT_EQ(json["format"]["name"], "EVT 3.0");
    EXPECT_EQ(json["damage"]["damagedBytes"], 600);
    EXPECT_DOUBLE_EQ(json["damage"]["damagedShare"].get<double>(), 600.0 / static_cast<double>(bytes.size()));
    // Damaged bytes are the only fault put into this file, so there is one warning and no more.
    ASSERT_EQ(json["warnings"].size(), 1u);
    EXPECT_NE(json["warnings"][0].get<std::string>().find("hold nothing valid"), std::string::npos);
    // Left out of the JSON rather than given as zero or null.
    for (const char* passField : {"events", "onEvents", "firstEventUs", "triggers", "forwardJumps"}) {
        EXPECT_FALSE(json.contains(passField)) << passField;
    }
    EXPECT_NE(surveyText(s).find("100 (counted by the opening pass)"), std::string::npos) << surveyText(s);

    writeBytes(dir.file("hello.raw"), textBytes("hello"));
    for (const std::string& path : {dir.file("hello.raw"), dir.file("missing.raw")}) {
        const FileSurvey opening = surveyOpening(path);
        EXPECT_FALSE(opening.read);
        // Both ways of surveying must word the refusal alike for the same path.
        EXPECT_EQ(opening.refusal, surveyFile(path).refusal);
    }
}

TEST(FileSurvey, AStopEndsTheSurvey) {
    ScratchDir dir;
    std::mt19937_64 rng(2);
    const std::string path = dir.file("long.raw");
    // Long enough that the reading stage reports more than twice; with fewer reports the stop
    // would never be asked for.
    writeBytes(path, test_codec::evt3::encode(640, 480, codecEvents(randomRecording(rng, 100'000, 640, 480, 0, 200'000)), {}));
    // Asked from the survey's threads while the reading one counts.
    std::atomic<int> windows{0};
    SurveyHooks hooks;
    hooks.stop = [&windows] { return windows.load() > 2; };
    hooks.progress = [&windows](const char* stage, double) {
        // Only reports of the reading stage are counted, so the stop cannot come during an earlier
        // one. The conversion to std::string compares the text, not the pointers.
        if (std::string(stage) == "reading") ++windows;
    };
    const FileSurvey s = surveyFile(path, hooks);
    // A stopped survey counts as not read, so its figures cannot pass for those of the whole file;
    // stopped tells it from a refusal.
    EXPECT_FALSE(s.read);
    EXPECT_TRUE(s.stopped);
}

TEST(TimeText, WritesAndReadsTimesAsPeopleDo) {
    // Dates from the calendar: a leap day, the epoch, the real files' times.
    EXPECT_EQ(utcText(0), "1970-01-01T00:00:00.000000Z");
    // 2000 is divisible by 400 and so a leap year, which a rule that skips all century years would
    // get wrong. The last digit shows that single microseconds survive.
    EXPECT_EQ(utcText(951'782'400'000'001), "2000-02-29T00:00:00.000001Z");
    EXPECT_EQ(utcText(1'605'537'493'718'345), "2020-11-16T14:38:13.718345Z");
    EXPECT_EQ(utcText(1'702'309'120'762'236), "2023-12-11T15:38:40.762236Z");
    EXPECT_EQ(durationText(589'917), "0.589917 s");
    // 1 h, 2 min and 3.456789 s: from the hours form the last three digits are cut off, as
    // rounding would give .457.
    EXPECT_EQ(durationText(3'723'456'789), "1:02:03.456");
    EXPECT_EQ(rateText(312), "312 ev/s");
    // From 1,000 up the rate is scaled to k or M and shown with three significant digits.
    EXPECT_EQ(rateText(65'900), "65.9 kev/s");
    EXPECT_EQ(rateText(3'210'000), "3.21 Mev/s");
    EXPECT_EQ(countText(0), "0");
    EXPECT_EQ(countText(1'234'567), "1,234,567");
    // A count whose last group is all zeros keeps them.
    EXPECT_EQ(countText(100'000), "100,000");

    struct Case {
        const char* text;
        bool fileTime;
        std::uint64_t us;
    };
    // A plain number is in microseconds, a unit may follow a decimal fraction, digits before the
    // point may be missing, and a leading @ marks a time of the file.
    for (const Case c : {Case{"1500000", false, 1'500'000}, Case{"1500000us", false, 1'500'000}, Case{"250ms", false, 250'000},
                         Case{"1.5s", false, 1'500'000}, Case{"2m", false, 120'000'000}, Case{"1h", false, 3'600'000'000},
                         Case{".5s", false, 500'000}, Case{"@1605537493718345", true, 1'605'537'493'718'345}}) {
        const auto parsed = parseTimeArgument(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->fileTime, c.fileTime) << c.text;
        EXPECT_EQ(parsed->us, c.us) << c.text;
    }
    // Signs, spaces, exponents and unknown units are refused, as is an @ without a whole number
    // after it. The last one has twenty nines, more than 64 bits hold even before the hours are
    // multiplied out, and must be refused rather than wrap round.
    for (const char* bad : {"", "s", "-1s", "1.2.3s", "3 s", "1x", "@", "@1.5", "@-3", "1e3", "99999999999999999999h"}) {
        EXPECT_FALSE(parseTimeArgument(bad)) << bad;
    }
}

}  // namespace
}  // namespace quorvel::tools
