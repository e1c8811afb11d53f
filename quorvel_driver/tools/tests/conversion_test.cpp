// quorvel-convert's conversions: every input format the driver reads
// (files the test codec writes) into every output format, whole, a range
// and a region, each output read back by the test codec's decoder for its
// format and checked event by event against the input; and the refusals
// and the overwrite rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "aedat2_codec.h"
#include "aedat31_codec.h"
#include "dat_codec.h"
#include "event_stream_codec.h"
#include "evt21_codec.h"
#include "ros2_bag_test_support.h"
#include "tool_test_support.h"

namespace quorvel::tools {
namespace {

using namespace quorvel::testing;
using namespace quorvel::tools::testing;

// Runs convertFile on files written into a scratch directory and checks the files it leaves there.
// In the parameterised test an InputCase writes a file and returns what it put in; that return
// value is the truth for all that follows. expectedOf cuts it down to a time span, a region and
// the output's trigger channels, and readBack decodes the converted file for comparison. The other
// tests start from the small file of smallInput or a long recording and look at refusals,
// replacing, stopping and the parsing of regions and format names. Each test has its own
// directory, so counting the entries in it shows whether anything was left over.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// An input: its file, and the events and triggers the driver reads from it.
struct Input {
    // Must not be empty and must be in time order: the parameterised test takes front() and back()
    // as the earliest and latest times.
    std::vector<test_codec::Event> events;
    // Stays empty for cases whose writer is given no triggers; the test then takes the file's
    // bounds from the events alone.
    std::vector<test_codec::Trigger> triggers;
};

// Ties a way of writing a file to the data expected back from it. The write function both creates
// the file at path and returns its contents, so the two come from the same values. The generator
// is passed by reference, so the triggers drawn after the events carry on from the same sequence.
struct InputCase {
    const char* name;
    std::function<Input(const std::string& path, std::mt19937_64& rng)> write;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct instead of the case's name.
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

// Callers choose first per format. Times counted from some start get small values, at most
// 3,000,000,000 here, and Unix times in microseconds get values above 10^15; the test tells the
// two kinds apart by that size.
std::vector<test_codec::Event> recording(std::mt19937_64& rng, std::uint64_t first) {
    return codecEvents(randomRecording(rng, 20'000, kWidth, kHeight, first, 400'000));
}

// Takes each trigger's time from a randomly picked event, so triggers lie within the recording and
// share timestamps with events. Channels go round in turn: with 3 channels, 40 triggers give
// channel 0 fourteen and channels 1 and 2 thirteen each. Neither events nor channels may be empty
// or zero, since both are used as a divisor.
std::vector<test_codec::Trigger> triggersAmong(std::mt19937_64& rng, const std::vector<test_codec::Event>& events, unsigned channels) {
    std::vector<test_codec::Trigger> out;
    for (unsigned i = 0; i < 40; ++i) {
        // A braced list is evaluated from left to right, so the draw for the time comes before the
        // draw for the polarity on every compiler and a seed gives one sequence.
        out.push_back({events[rng() % events.size()].t, static_cast<std::uint8_t>(i % channels), static_cast<std::uint8_t>(rng() & 1)});
    }
    // The picked times come in random order. Stable sorting keeps triggers of equal time in the
    // order they were made, which matters because the test compares whole lists, order included.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    return out;
}

// Builds the input half of the test matrix. In each case the events are made first, because the
// triggers borrow their times. A new case needs a name of its own and must return exactly what a
// reader of its file should see.
std::vector<InputCase> inputCases() {
    return {
        {"Evt3",
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 1000), {}};
             in.triggers = triggersAmong(rng, in.events, 4);
             test_codec::evt3::Options options;
             options.vectors = true;
             writeBytes(path, test_codec::evt3::encode(kWidth, kHeight, in.events, in.triggers, options));
             return in;
         }},
        {"Evt2",
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 5'000'000), {}};
             // Twenty channels, the most of any case here: triggers reach channel 19, so an output
             // that holds fewer channels has to leave some out, which expectedOf allows for.
             in.triggers = triggersAmong(rng, in.events, 20);
             writeBytes(path, test_codec::evt2::encode(kWidth, kHeight, in.events, in.triggers));
             return in;
         }},
        {"Evt21",
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 0), {}};
             in.triggers = triggersAmong(rng, in.events, 3);
             writeBytes(path, test_codec::evt21::encode(kWidth, kHeight, in.events, in.triggers));
             return in;
         }},
        {"Dat",
         [](const std::string& path, std::mt19937_64& rng) {
             // The encoder below takes events only, so the trigger list stays empty and the
             // outputs are expected to hold none.
             Input in{recording(rng, 77), {}};
             writeBytes(path, test_codec::dat::encode(kWidth, kHeight, in.events));
             return in;
         }},
        {"Text",
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 12), {}};
             writeBytes(path, test_codec::text::encode(kWidth, kHeight, in.events));
             return in;
         }},
        {"Aedat4",  // absolute (Unix) times
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 1'605'537'493'718'345), {}};
             in.triggers = triggersAmong(rng, in.events, 2);
             writeBytes(path, test_codec::aedat4::encode(kWidth, kHeight, in.events, in.triggers));
             return in;
         }},
        {"Aedat2",  // a DAVIS camera, its one external input
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 1'000), {}};
             in.triggers = triggersAmong(rng, in.events, 1);
             test_codec::aedat2::Options options;
             // The dereference relies on namedSensor knowing a sensor of 640 by 480; other values
             // of kWidth and kHeight need an entry there too.
             options.chip = namedSensor(kWidth, kHeight)->chip;
             writeBytes(path, test_codec::aedat2::encode(kWidth, kHeight, in.events, in.triggers, options));
             return in;
         }},
        {"Aedat31",  // past the first wrap of the 31-bit timestamp
         [](const std::string& path, std::mt19937_64& rng) {
             // The wrap is at 2^31 = 2,147,483,648 us, so this start leaves 852,516,352 in the
             // 31-bit field after one wrap. A reader that ignored the wrap would give times too
             // small by 2^31.
             Input in{recording(rng, 3'000'000'000), {}};
             in.triggers = triggersAmong(rng, in.events, 4);
             test_codec::aedat31::Options options;
             options.device = namedSensor(kWidth, kHeight)->device;
             // This encoder gets no width or height; the device in the options is the only thing
             // passed that ties the file to a sensor.
             writeBytes(path, test_codec::aedat31::encode(in.events, in.triggers, options));
             return in;
         }},
        {"EventStream",
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 0), {}};
             writeBytes(path, test_codec::event_stream::encodeDvs(kWidth, kHeight, in.events));
             return in;
         }},
        {"Hdf5Dsec",  // absolute times: t plus t_offset
         [](const std::string& path, std::mt19937_64& rng) {
             Input in{recording(rng, 1'600'000'000'000'000), {}};
             test_codec::hdf5::Options options;
             options.layout = test_codec::hdf5::Layout::Dsec;
             options.filter = test_codec::hdf5::Filter::GzipShuffle;
             options.width = kWidth;
             options.height = kHeight;
             // The same value as the start given to recording, so the stored t stay small: an
             // event at 1,600,000,000,000,250 us is stored as 250 and gets its full time back when
             // the offset is added.
             options.timeOffset = 1'600'000'000'000'000;
             // An ASSERT macro returns without a value, which a function returning an Input cannot
             // do, so this check is an EXPECT.
             EXPECT_TRUE(test_codec::hdf5::write(path, in.events, options));
             return in;
         }},
        {"Ros2BagEvt3",
         [](const std::string& path, std::mt19937_64& rng) {
             BagFixture f;
             f.width = kWidth;
             f.height = kHeight;
             f.events = recording(rng, 14'224'870);
             f.triggers = triggersAmong(rng, f.events, 2);
             f.topics = {{"/event_camera/events"}};
             f.messages = bag::messagesOf(bag::evt3Packets(kWidth, kHeight, f.events, f.triggers, 3000), 0, 1'700'000'000'000'000'000, 1'000'000);
             writeBag(BagForm::Db3, f, path);
             // The fixture holds the lists that went into the packets, so they can be returned as
             // the expected contents.
             return Input{f.events, f.triggers};
         }},
        {"Ros2BagLibcaer",  // absolute times: the packets' time base
         [](const std::string& path, std::mt19937_64& rng) {
             BagFixture f;
             f.width = kWidth;
             f.height = kHeight;
             f.events = recording(rng, 1'702'309'120'762'236);
             f.topics = {{"/event_camera/events"}};
             f.messages = bag::messagesOf(bag::libcaerPackets(kWidth, kHeight, f.events, 1500), 0, 1'702'309'120'000'000'000, 1'000'000);
             writeBag(BagForm::McapLz4, f, path);
             // Only events were given to the packets, so no triggers are expected from this bag.
             return Input{f.events, {}};
         }},
    };
}

// What the conversion of a span must give: the input's events of the range
// inside the region, moved to its corner, and its triggers of the range on
// the channels the output holds.
Input expectedOf(const Input& in, std::uint64_t from, std::uint64_t to, const std::optional<Region>& region, unsigned channels) {
    Input out;
    for (const auto& e : in.events) {
        // The range is half open: an event at from is kept, one at to is not.
        if (e.t < from || e.t >= to) continue;
        // Half open as well: a region with x 100 and width 200 keeps columns 100 to 299.
        if (region && (e.x < region->x || e.x >= region->x + region->width || e.y < region->y || e.y >= region->y + region->height)) continue;
        // With the region 100,50,200,150 an event at (150, 60) is expected at (50, 10).
        out.events.push_back({e.t, static_cast<std::uint16_t>(region ? e.x - region->x : e.x),
                              static_cast<std::uint16_t>(region ? e.y - region->y : e.y), e.p});
    }
    for (const auto& t : in.triggers) {
        // A trigger has no pixel, so the region does not touch it; only the range and the channel
        // decide. With 2 channels, a trigger on channel 2 is left out.
        if (t.t >= from && t.t < to && t.channel < channels) out.triggers.push_back(t);
    }
    return out;
}

using ConversionCase = std::tuple<InputCase, OutputCase>;

// Holds no state: each pair of input and output is a test of its own that writes its input afresh.
class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, GiveTheInputsEventsEventByEvent) {
    const auto& [input, output] = GetParam();
    ScratchDir dir;
    // Seeded from the input's name alone, so within a run every output format is tried on the same
    // recording. The conversion to std::string makes the hash cover the characters and not the
    // pointer.
    std::mt19937_64 rng(std::hash<std::string>{}(std::string(input.name)));
    const std::string in = dir.file("input");
    const Input written = input.write(in, rng);
    // A failed ASSERT inside a helper ends only that helper. This stops the test before it works
    // with an input that was not written properly.
    ASSERT_FALSE(HasFatalFailure());
    // 10^15 us after the epoch is in September 2001. The times counted from a start stay far below
    // it and the Unix times used here lie above it.
    const bool absolute = written.events.front().t > 1'000'000'000'000'000;
    // All ones is neutral for min, as zero is for max in the next line, so a missing trigger list
    // does not move the bounds. The type is spelled out because std::uint64_t and the type of
    // ~0ull may differ, and min could then not deduce one.
    const std::uint64_t first = std::min<std::uint64_t>(written.events.front().t, written.triggers.empty() ? ~0ull : written.triggers.front().t);
    const std::uint64_t last = std::max<std::uint64_t>(written.events.back().t, written.triggers.empty() ? 0ull : written.triggers.back().t);

    // One conversion to try. from, to and region go into the request as a user would give them;
    // fromUs and toUs are the file times they must resolve to, the end being exclusive.
    struct Span {
        const char* name;
        std::optional<TimeArgument> from, to;
        std::optional<Region> region;
        std::uint64_t fromUs, toUs;
    };
    // One more than the distance, because the end is exclusive and the last item has to fall
    // inside it.
    const std::uint64_t span = last + 1 - first;
    // The flag in a TimeArgument is false for a time counted from the start and true for a time of
    // the file. With first 1,000 and span 400,000, the range runs from 121,000 to 281,000 and the
    // region's span starts at 81,000. The expected bounds repeat the integer arithmetic of the
    // arguments, so both round down alike.
    const std::vector<Span> spans = {
        {"whole", std::nullopt, std::nullopt, std::nullopt, first, last + 1},
        // From the start, as the command line counts.
        {"range", TimeArgument{false, span * 3 / 10}, TimeArgument{false, span * 7 / 10}, std::nullopt, first + span * 3 / 10,
         first + span * 7 / 10},
        // In the file's own times.
        {"region", TimeArgument{true, first + span / 5}, std::nullopt, Region{100, 50, 200, 150}, first + span / 5, last + 1},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(s.name);
        ConversionRequest request;
        request.input = in;
        // The name has no extension, so the format has to come from the request. Each span has its
        // own name, so no conversion meets the output of the one before.
        request.output = dir.file(std::string("out_") + s.name);
        request.format = output.format;
        request.from = s.from;
        request.to = s.to;
        request.region = s.region;
        const ConversionResult result = convertFile(request);
        // Fatal, since everything after it reads the output.
        ASSERT_TRUE(result.written) << result.problem;
        // The result reports the bounds as file times, also when the request counted them from the
        // start.
        EXPECT_EQ(result.fromUs, s.fromUs);
        EXPECT_EQ(result.toUs, s.toUs);

        const Input expected = expectedOf(written, s.fromUs, s.toUs, s.region, output.channels);
        const ReadBack back = readBack(output.format, request.output);
        // 200 and 150 are the size of the region in the spans above and must change with it: a
        // cut-out file has the region's size, not the sensor's.
        EXPECT_EQ(back.width, s.region ? 200u : kWidth);
        EXPECT_EQ(back.height, s.region ? 150u : kHeight);
        EXPECT_EQ(back.events, expected.events);
        EXPECT_EQ(back.triggers, expected.triggers);
        EXPECT_EQ(result.events, expected.events.size());
        // Counts what is in the output, so triggers on channels the format cannot hold are not
        // included.
        EXPECT_EQ(result.triggers, expected.triggers.size());
        // EVT words of absolute times count from the first item written.
        EXPECT_EQ(back.start.has_value(), output.format.startsAtFirstItem(absolute));
        if (back.start) {
            // The start is expected at the earliest event or trigger of the range alone. Neither
            // the region nor the output's channels are applied here, so an item left out for
            // either reason can still set it.
            std::uint64_t firstItem = ~std::uint64_t{0};
            for (const auto& e : written.events) {
                if (e.t >= s.fromUs && e.t < s.toUs) firstItem = std::min(firstItem, e.t);
            }
            for (const auto& t : written.triggers) {
                if (t.t >= s.fromUs && t.t < s.toUs) firstItem = std::min(firstItem, t.t);
            }
            EXPECT_EQ(*back.start, firstItem);
        }
        // Nothing is left beside the output.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
        }
    }
}

// Crosses the 12 inputs with each output format, so a new entry in either list is tested against
// the whole of the other.
INSTANTIATE_TEST_SUITE_P(EveryFormat, Conversions, ::testing::Combine(::testing::ValuesIn(inputCases()), ::testing::ValuesIn(outputCases())),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in such a
                             // name and wants each to be unique, which the name fields of both
                             // lists must respect.
                             return std::string(std::get<0>(info.param).name) + "To" + std::get<1>(info.param).name;
                         });

// A small EVT 3.0 file for the refusals.
std::string smallInput(const ScratchDir& dir) {
    // Three events at 10, 20 and 3,000,000 us. The refusal cases rely on these times: an end at 5
    // lies before the first event and a start 60 s in lies after the last.
    const std::string path = dir.file("small.raw");
    writeBytes(path, test_codec::evt3::encode(kWidth, kHeight, {{10, 1, 1, 1}, {20, 2, 2, 0}, {3'000'000, 3, 3, 1}}, {}));
    return path;
}

TEST(Conversion, RefusesWhatItCannotDoAndLeavesNothingBehind) {
    ScratchDir dir;
    const std::string in = smallInput(dir);
    // Serves two cases, once as the input and once as the output.
    std::filesystem::create_directories(dir.file("folder.raw"));
    writeBytes(dir.file("not-events.raw"), textBytes("hello"));
    struct Case {
        const char* name;
        // Changes a request that would otherwise succeed, so the refusal can be put down to this
        // one change.
        std::function<void(ConversionRequest&)> set;
        const char* problem;  // a part of the message
    };
    // The folder and same-file cases also set replace, to show that permission to replace does not
    // lift those refusals. The lambdas hold references to dir and in, which outlive the loop.
    const std::vector<Case> cases = {
        {"UnknownExtension", [&](ConversionRequest& r) { r.output = dir.file("out.xyz"); }, "names no format this tool writes"},
        {"NoExtension", [&](ConversionRequest& r) { r.output = dir.file("out"); }, "has no extension"},
        {"InputMissing", [&](ConversionRequest& r) { r.input = dir.file("missing.raw"); }, "cannot read"},
        {"InputNoEventFile", [&](ConversionRequest& r) { r.input = dir.file("not-events.raw"); }, "cannot read"},
        {"InputAFolder", [&](ConversionRequest& r) { r.input = dir.file("folder.raw"); }, "not a regular file"},
        {"EmptyRange", [](ConversionRequest& r) { r.from = TimeArgument{false, 500}; r.to = TimeArgument{false, 400}; }, "--to must lie after --from"},
        {"RangeAfterTheEnd", [](ConversionRequest& r) { r.from = TimeArgument{false, 60'000'000}; }, "begins after the file's end"},
        {"RangeBeforeTheStart", [](ConversionRequest& r) { r.to = TimeArgument{true, 5}; }, "ends before the file's start"},
        {"RegionOutsideTheSensor", [](ConversionRequest& r) { r.region = Region{600, 0, 100, 10}; }, "does not lie inside the sensor"},
        {"OutputAFolder", [&](ConversionRequest& r) { r.output = dir.file("folder.raw"); r.replace = true; }, "is not a regular file"},
        {"OutputTheInput", [&](ConversionRequest& r) { r.output = in; r.replace = true; }, "the output is the input"},
        {"SensorTooWideForTheFormat", [&](ConversionRequest& r) { r.format = OutputFormat{EventFileType::Evt2}; r.input = dir.file("wide.csv"); }, "cannot hold a sensor"},
    };
    // Has to exist before the loop, as the last case reads it. EVT 2.0 stores x in 11 bits, enough
    // for 2,048 columns, so a width of 4,000 does not fit.
    writeBytes(dir.file("wide.csv"), textBytes("# width=4000 height=10\n1,3999,2,1\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionRequest request;
        request.input = in;
        request.output = dir.file("out.raw");
        // Applied after the defaults, so a case overrides just the fields it is about.
        c.set(request);
        // Counted right before the conversion, so the files placed here on purpose are part of the
        // number. The empty braces stand for the end iterator.
        const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        const ConversionResult result = convertFile(request);
        EXPECT_FALSE(result.written);
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before) << "a file was left behind";
    }
}

TEST(Conversion, AnExistingOutputIsReplacedOnlyWhenAskedTo) {
    ScratchDir dir;
    const std::string in = smallInput(dir);
    const std::string out = dir.file("taken.csv");
    // Content that no conversion would write, so the check after the refusal can tell an untouched
    // file from a rewritten one.
    writeBytes(out, textBytes("precious"));
    ConversionRequest request;
    request.input = in;
    request.output = out;
    const ConversionResult refused = convertFile(request);
    EXPECT_FALSE(refused.written);
    EXPECT_NE(refused.problem.find("exists: give --force to replace it"), std::string::npos) << refused.problem;
    EXPECT_EQ(readBytes(out), textBytes("precious"));

    // The same request with only this flag changed, so the flag alone decides between the refusal
    // and the success.
    request.replace = true;
    const ConversionResult replaced = convertFile(request);
    ASSERT_TRUE(replaced.written) << replaced.problem;
    // The three events of smallInput; decoding also shows that nothing of the old text remains in
    // front of them.
    EXPECT_EQ(test_codec::text::decode(readBytes(out)).events.size(), 3u);

    // A link at the output's name is not written through, even when asked
    // to replace: it is a link, not a regular file.
#ifndef _WIN32
    const std::string target = dir.file("target.csv");
    writeBytes(target, textBytes("keep me"));
    std::filesystem::create_symlink(target, dir.file("link.csv"));
    request.output = dir.file("link.csv");
    // replace is still set from above, so it is the link that causes the refusal.
    EXPECT_FALSE(convertFile(request).written);
    EXPECT_EQ(readBytes(target), textBytes("keep me"));
#endif
}

// A stop asked for while the file is read leaves neither the output nor
// its partial file.
TEST(Conversion, AStopLeavesNoOutput) {
    ScratchDir dir;
    std::mt19937_64 rng(4);
    const std::string in = dir.file("long.raw");
    // Must be long enough for more than three progress calls; otherwise the conversion would
    // finish before the stop is asked for.
    writeBytes(in, test_codec::evt3::encode(kWidth, kHeight, codecEvents(randomRecording(rng, 200'000, kWidth, kHeight, 0, 100'000)), {}));
    ConversionRequest request;
    request.input = in;
    request.output = dir.file("stopped.evt2");
    // Asked after a few windows were read, once the opening is done.
    std::atomic<int> windows{0};
    ConversionHooks hooks;
    // The fourth progress call brings the count to 4, and from then on each query answers true.
    // The counter is atomic, so it holds even if the two hooks run on different threads.
    hooks.stop = [&windows] { return windows.load() > 3; };
    hooks.progress = [&windows](double, std::uint64_t) { ++windows; };
    const ConversionResult result = convertFile(request, hooks);
    EXPECT_FALSE(result.written);
    // Set apart from problem, so a caller can tell a stop from a failure.
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(std::filesystem::exists(request.output));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "only the input is left";
}

TEST(Conversion, ParsesRegionsAndNamesFormats) {
    EXPECT_EQ(parseRegion("1,2,3,4")->width, 3u);
    // In turn: too few numbers, too many, a width of zero, a letter, a negative height, nothing at
    // all, and an empty field.
    for (const char* bad : {"1,2,3", "1,2,3,4,5", "1,2,0,4", "a,2,3,4", "1,2,3,-4", "", "1,,3,4"}) EXPECT_FALSE(parseRegion(bad)) << bad;
    std::string why;
    struct Named {
        const char* text;
        EventFileType type;
        PacketCompression compression;
    };
    // The extension is matched without regard to case, after any folders in the path, and .csv and
    // .txt lead to the same format.
    for (const Named n : {Named{"out.raw", EventFileType::Evt3, PacketCompression::Lz4}, Named{"a/b.EVT2", EventFileType::Evt2, PacketCompression::Lz4},
                          Named{"x.csv", EventFileType::Csv, PacketCompression::Lz4}, Named{"x.txt", EventFileType::Csv, PacketCompression::Lz4},
                          Named{"x.aedat4", EventFileType::Aedat4, PacketCompression::Lz4}}) {
        const auto format = outputFormatOf(n.text, why);
        ASSERT_TRUE(format) << n.text;
        EXPECT_EQ(format->type, n.type) << n.text;
    }
    // A suffix after the format's name picks the compression, again without regard to case.
    EXPECT_EQ(outputFormatNamed("AEDAT4-zstd", why)->compression, PacketCompression::Zstd);
    EXPECT_EQ(outputFormatNamed("aedat4-none", why)->compression, PacketCompression::None);
    // DAT is read but not written, so its name is refused; the call also fills why with the list
    // of names checked next.
    EXPECT_FALSE(outputFormatNamed("dat", why));
    EXPECT_NE(why.find("evt3, evt2, csv"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::tools
