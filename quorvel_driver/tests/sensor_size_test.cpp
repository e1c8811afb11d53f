// One rule for the sensor size of every format: whole numbers from 1 to
// 4096 on each side, as each format's header states them (EVT format line
// and geometry line, DAT "% Width"/"% Height", text comment, AEDAT 4 XML).
// A size stated any other way refuses the file rather than being read as
// something near it. And a sensor wider than the 2048 columns an EVT word
// can address reads every event the words hold, on every decoding path,
// without a bit past column 2047.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "simd/simd_path.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

// Two events in the sensor's corner: inside any size a file may state.
std::vector<test_codec::Event> cornerEvents() { return {{1000, 0, 0, 1}, {1500, 0, 0, 0}}; }

std::string evtHeaderStating(const char* evt, const char* format, const std::string& width, const std::string& height) {
    return std::string("% evt ") + evt + "\n% format " + format + ";height=" + height + ";width=" + width + "\n% end\n";
}

std::vector<std::uint8_t> aedat4Stating(const std::string& width, const std::string& height) {
    namespace a4 = test_codec::aedat4;
    a4::Writer writer(a4::Compression::Lz4, {{1, "EVTS", 11111, 22222}});
    std::string xml = a4::streamXml({{1, "EVTS", 11111, 22222}});
    xml.replace(xml.find("11111"), 5, width);
    xml.replace(xml.find("22222"), 5, height);
    writer.xml = xml;
    std::vector<test_codec::Event> events = cornerEvents();
    for (auto& e : events) e.t += 1'700'000'000'000'000;
    writer.addEvents(1, a4::elementsOf(events));
    return writer.build(true).bytes;
}

// A file of `format` whose header states the sides as these texts.
std::vector<std::uint8_t> fileStating(Format format, const std::string& width, const std::string& height) {
    const auto events = cornerEvents();
    switch (format) {
    case Format::Evt3: {
        test_codec::evt3::Options options;
        options.header = evtHeaderStating("3.0", "EVT3", width, height);
        return test_codec::evt3::encode(1, 1, events, {}, options);
    }
    case Format::Evt2: {
        test_codec::evt2::Options options;
        options.header = evtHeaderStating("2.0", "EVT2", width, height);
        return test_codec::evt2::encode(1, 1, events, {}, options);
    }
    case Format::Evt21: {
        test_codec::evt21::Options options;
        options.header = evtHeaderStating("2.1", "EVT21", width, height);
        return test_codec::evt21::encode(1, 1, events, {}, options);
    }
    case Format::Dat: {
        test_codec::dat::Options options;
        options.sized = false;
        options.extraLines = {"% Width " + width, "% Height " + height};
        return test_codec::dat::encode(1, 1, events, options);
    }
    case Format::Text: {
        test_codec::text::Options options;
        options.size = test_codec::text::SizeLine::None;
        options.headLines = {"# width=" + width + " height=" + height};
        return test_codec::text::encode(1, 1, events, options);
    }
    case Format::Aedat4: return aedat4Stating(width, height);
    case Format::Hdf5: {
        test_codec::hdf5::Options options;
        options.layout = test_codec::hdf5::Layout::EventsGroup;
        options.filter = test_codec::hdf5::Filter::None;
        options.sizeAsText = true;
        options.widthText = width;
        options.heightText = height;
        return test_codec::hdf5::encode(events, options);
    }
    }
    return {};
}

struct StatedSize {
    const char* name;
    std::string width, height;
    std::optional<std::pair<unsigned, unsigned>> read;  // the size read, or none: refused
};

void PrintTo(const StatedSize& c, std::ostream* out) { *out << c.name; }

std::vector<StatedSize> statedSizes() {
    using Size = std::pair<unsigned, unsigned>;
    return {
        {"Common", "640", "480", Size{640, 480}},
        {"Smallest", "1", "1", Size{1, 1}},
        {"Largest", "4096", "4096", Size{4096, 4096}},
        {"WiderThanAnEvtWordReaches", "2049", "2048", Size{2049, 2048}},
        {"LeadingZeros", "0640", "0480", Size{640, 480}},
        {"ZeroWide", "0", "480", std::nullopt},
        {"ZeroHigh", "640", "0", std::nullopt},
        {"PastTheLimit", "4097", "480", std::nullopt},
        {"FarPastTheLimit", "100000", "100000", std::nullopt},
        {"BeyondThirtyTwoBits", "4294967936", "480", std::nullopt},
        {"AFraction", "640.5", "480", std::nullopt},
        {"AFractionOfZero", "640", "480.0", std::nullopt},
        {"APlusSign", "+640", "480", std::nullopt},
        {"AMinusSign", "-640", "480", std::nullopt},
        {"AnExponent", "6.4e2", "480", std::nullopt},
        {"AnIntegerExponent", "64e1", "480", std::nullopt},
        {"Hexadecimal", "0x280", "480", std::nullopt},
        {"AUnit", "640px", "480", std::nullopt},
        {"EmptyWidth", "", "480", std::nullopt},
        {"EmptyHeight", "640", "", std::nullopt},
    };
}

class SensorSizeRule : public ::testing::TestWithParam<std::tuple<Format, StatedSize>> {};

TEST_P(SensorSizeRule, EveryFormatReadsTheStatedSizeOrRefusesTheFile) {
    const auto& [format, stated] = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("stated");
    writeBytes(path, fileStating(format, stated.width, stated.height));
    const FileOpening opening = openFileReader(path);
    if (!stated.read) {
        EXPECT_FALSE(opening.reader) << "read as " << opening.reader->getWidth() << " x " << opening.reader->getHeight();
        return;
    }
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EXPECT_EQ(opening.reader->getWidth(), stated.read->first);
    EXPECT_EQ(opening.reader->getHeight(), stated.read->second);
    std::uint64_t count = 0;
    opening.reader->getEventCount(count);
    EXPECT_EQ(count, cornerEvents().size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorSizeRule,
    ::testing::Combine(::testing::Values(Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Text, Format::Aedat4,
                                         Format::Hdf5),
                       ::testing::ValuesIn(statedSizes())),
    [](const auto& info) {
        return std::string(formatName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// The other ways a header states a size take the same rule; a format line
// that names one side must name both, whatever a geometry line says.
struct HeaderForm {
    const char* name;
    std::string bytes;
    std::optional<std::pair<unsigned, unsigned>> read;
};


TEST(SensorSizeRule, EveryFormOfTheHeaderTakesTheRule) {
    using Size = std::pair<unsigned, unsigned>;
    const std::string evt3Data = [] {
        const auto file = test_codec::evt3::encode(1, 1, cornerEvents(), {});
        const auto head = test_codec::readEvtHead(file);
        return std::string(file.begin() + static_cast<std::ptrdiff_t>(head.dataOffset), file.end());
    }();
    const std::string datRecords = [] {
        const auto file = test_codec::dat::encode(1, 1, cornerEvents());
        const std::string all(file.begin(), file.end());
        return all.substr(all.find("% Height 1\n") + 11);
    }();
    const std::vector<HeaderForm> forms = {
        {"Evt3Geometry", "% evt 3.0\n% geometry 3000x2500\n% end\n" + evt3Data, Size{3000, 2500}},
        {"Evt3GeometryWithBlanks", "% evt 3.0\n% geometry 640 x 480\n% end\n" + evt3Data, Size{640, 480}},
        {"Evt3GeometryFraction", "% evt 3.0\n% geometry 640.5x480\n% end\n" + evt3Data, std::nullopt},
        {"Evt3GeometryWithoutAnX", "% evt 3.0\n% geometry 640\n% end\n" + evt3Data, std::nullopt},
        {"Evt3GeometryPastTheLimit", "% evt 3.0\n% geometry 640x4097\n% end\n" + evt3Data, std::nullopt},
        {"Evt3FormatLineWithOneSide", "% evt 3.0\n% format EVT3;width=640\n% geometry 640x480\n% end\n" + evt3Data, std::nullopt},
        {"Evt3FormatLineOverGeometry", "% evt 3.0\n% format EVT3;height=720;width=1280\n% geometry 640x480\n% end\n" + evt3Data,
         Size{1280, 720}},
        {"Evt3BadFormatLineOverGeometry", "% evt 3.0\n% format EVT3;height=720;width=1280.0\n% geometry 640x480\n% end\n" + evt3Data,
         std::nullopt},
        {"DatGeometry", "% Version 2\n% geometry 4096x16\n" + datRecords, Size{4096, 16}},
        {"DatGeometryFraction", "% Version 2\n% geometry 4096x16.5\n" + datRecords, std::nullopt},
        {"DatWidthWithoutHeight", "% Version 2\n% Width 640\n" + datRecords, std::nullopt},
        {"DatWithoutASizeTakesTheEvents", "% Version 2\n" + datRecords, Size{1, 1}},
        {"TextFirstLinePair", "4096 4096\n1000,0,0,1\n", Size{4096, 4096}},
        {"TextFirstLinePairPastTheLimit", "4097 4096\n1000,0,0,1\n", std::nullopt},
        {"TextSidesInTwoComments", "# width=320\n# height=240\n1000,0,0,1\n", Size{320, 240}},
        {"TextSidesAfterSemicolons", "# size;width=320;height=240\n1000,0,0,1\n", Size{320, 240}},
        {"TextWidthAlone", "# width=320\n1000,0,0,1\n", std::nullopt},
        {"TextEmptyWidth", "# width= height=240\n1000,0,0,1\n", std::nullopt},
        {"TextWithoutASizeTakesTheEvents", "1000,0,0,1\n1001,5,3,0\n", Size{6, 4}},
    };
    ScratchDir dir;
    for (const HeaderForm& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string path = dir.file(form.name);
        writeBytes(path, textBytes(form.bytes));
        const FileOpening opening = openFileReader(path);
        if (!form.read) {
            EXPECT_FALSE(opening.reader);
            continue;
        }
        ASSERT_TRUE(opening.reader) << opening.refusal;
        EXPECT_EQ(opening.reader->getWidth(), form.read->first);
        EXPECT_EQ(opening.reader->getHeight(), form.read->second);
    }
}

// EVT words hold x and y in 11 bits: on a sensor wider or taller than 2048
// every event a word addresses is read (the test codec's decoding, which
// drops x past 2047, is the oracle), a vector that runs past column 2047
// keeps its bits before it, and every decoding path reads the same.
TEST(SensorSizeRule, EvtSensorsBeyondTheWordsReachReadEveryEventOnEveryPath) {
    namespace w3 = test_codec::evt3;
    namespace w2 = test_codec::evt2;
    namespace w21 = test_codec::evt21;
    std::mt19937_64 rng(4096);
    const auto recording = randomRecording(rng, 40'000, 2048, 2048, 5000, 20'000);
    w3::Options vectors;
    vectors.vectors = true;
    std::vector<std::uint16_t> evt3Words = w3::encodeWords(codecEvents(recording), {}, vectors);
    // Vectors from bases near the last column the words reach: their bits
    // past it are no events.
    for (unsigned base = 2030; base < 2048; ++base) {
        evt3Words.insert(evt3Words.end(), {w3::addrY(base), w3::vectBaseX(base, base & 1), w3::vect12(0xFFF), w3::vect8(0xFF)});
    }
    const auto evt3File = w3::encodeRaw(4096, 3000, evt3Words);
    const auto evt2File = w2::encode(4096, 4096, codecEvents(recording), {});
    std::vector<std::uint64_t> evt21Words = w21::encodeWords(codecEvents(recording), {});
    // After the last TIME_HIGH: 32-pixel masks from bases near column 2047
    // reach columns of a 4096-wide sensor past it.
    for (unsigned base = 2016; base < 2048; base += 5) evt21Words.push_back(w21::eventWord(1, 0, base, base, 0xFFFFFFFFu));
    const auto evt21File = w21::encodeRaw(4096, 4096, evt21Words);

    // The EVT 2.1 oracle: each mask bit at base + bit, inside the sensor.
    std::vector<Event> evt21Expected = asTuples(codecEvents(recording));
    const std::uint64_t lastTime = recording.back().timestampUs;
    for (unsigned base = 2016; base < 2048; base += 5) {
        for (unsigned bit = 0; bit < 32; ++bit) evt21Expected.emplace_back((lastTime & ~std::uint64_t{63}), base + bit, base, 1);
    }
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::vector<Event> expected;
        unsigned width, height;
    };
    const std::vector<Case> cases = {
        {"Evt3", evt3File, asTuples(w3::decode(evt3File).events), 4096, 3000},
        {"Evt2", evt2File, asTuples(codecEvents(recording)), 4096, 4096},
        {"Evt21", evt21File, evt21Expected, 4096, 4096},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        std::vector<Event> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        for (const simd::Path p : simd::supportedPaths()) {
            SCOPED_TRACE(std::string(simd::name(p)));
            const simd::PathOverride use(p);
            auto reader = EvFileReader::createFileReader(path);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->getWidth(), c.width);
            EXPECT_EQ(reader->getHeight(), c.height);
            std::vector<Event> got = readEverything(*reader).events;
            for (const Event& e : got) ASSERT_LT(std::get<1>(e), 2048u + 32u);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

}  // namespace
}  // namespace quorvel
