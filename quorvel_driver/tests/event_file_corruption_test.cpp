// Files that are not what they claim: refused when they cannot be read
// (saying why, when a reader recognised the file), otherwise read as
// wrong-but-valid events, never a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "checked_reads.h"
#include "event_file_test_support.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // what the refusal says
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Text, then bytes that a string literal would end at (a NUL).
std::vector<std::uint8_t> textThen(const std::string& text, std::vector<std::uint8_t> bytes) {
    auto out = textBytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<std::uint8_t> withTail(std::vector<std::uint8_t> head, std::size_t tailBytes, std::uint8_t fill = 0x60) {
    head.insert(head.end(), tailBytes, fill);
    return head;
}

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, GivesAnEmptyHandleAndSaysWhy) {
    ScratchDir dir;
    expectRefusedSaying(dir, "refused", GetParam().bytes, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFile,
    ::testing::Values(
        RefusedCase{"EmptyFile", {}, "no reader recognises"},
        RefusedCase{"Evt3WiderThan4096", withTail(textBytes("% evt 3.0\n% format EVT3;height=720;width=4097\n% end\n"), 64), "EVT 3.0 header states a size that is no sensor's"},
        RefusedCase{"Evt3TallerThan4096", withTail(textBytes("% evt 3.0\n% geometry 640x65535\n% end\n"), 64), "EVT 3.0 header states a size that is no sensor's"},
        RefusedCase{"Evt3OfSizeZero", withTail(textBytes("% format EVT3;height=0;width=640\n% end\n"), 64), "EVT 3.0 header states a size that is no sensor's"},
        RefusedCase{"Evt3WithoutASize", withTail(textBytes("% evt 3.0\n% end\n"), 64), "EVT 3.0 header gives no sensor size"},
        RefusedCase{"Evt2AbsurdSize", withTail(textBytes("% format EVT2;height=100000;width=100000\n% end\n"), 64), "EVT 2.0 header states a size that is no sensor's (a sensor's sides are whole numbers from 1 to 4096)"},
        RefusedCase{"Evt21WiderThan4096", withTail(textBytes("% evt 2.1\n% format EVT21;height=480;width=4097\n% end\n"), 64), "EVT 2.1 header states a size that is no sensor's"},
        RefusedCase{"Evt21WithoutASize", withTail(textBytes("% format EVT2.1\n% end\n"), 64), "EVT 2.1 header gives no sensor size"},
        RefusedCase{"UnknownFormatName", withTail(textBytes("% format EVT4;height=480;width=640\n% end\n"), 64), "no line of the text file reads as an event"},
        RefusedCase{"HeaderThatNeverEnds", withTail(textBytes("% evt 3.0\n% geometry 640x480\n%"), 70'000, '%'), "no line of the text file reads as an event"},
        RefusedCase{"DatOfAnotherEventType", withTail(textThen("% Width 640\n% Height 480\n", {0x0C, 0x08}), 64), "DAT file of event type 12; only CD events (type 0) are read"},
        RefusedCase{"DatOfAnotherRecordSize", withTail(textThen("% Width 640\n% Height 480\n", {0x00, 0x10}), 64), "DAT records of 16 bytes"},
        RefusedCase{"DatAbsurdSize", withTail(textThen("% Width 100000\n% Height 480\n", {0x00, 0x08}), 64), "DAT header states a size that is no sensor's"},
        RefusedCase{"TextWithoutAnEventLine", textBytes("# width=10 height=10\nt,x,y,p\nhello world\n1,2\n"), "no line of the text file reads as an event (t,x,y,p) inside its 10 x 10 sensor"},
        RefusedCase{"TextAbsurdSize", textBytes("# width=100000 height=10\n1,2,3,1\n"), "text file states a size that is no sensor's"},
        RefusedCase{"TextEventsOutsideItsSize", textBytes("4 4\n10,5,1,1\n11,1,9,0\n"), "inside its 4 x 4 sensor"},
        RefusedCase{"BinaryWithoutAHeader", withTail({0x00, 0x80, 0x12, 0x60}, 1000, 0x01), "no reader recognises"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedPath, DirectoriesMissingFilesAndEmptyPathsGiveEmptyHandles) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("folder.raw"));
    EXPECT_FALSE(EvFileReader::createFileReader(dir.file("folder.raw")));
    EXPECT_FALSE(EvFileReader::createFileReader(dir.file("missing.raw")));
    EXPECT_FALSE(EvFileReader::createFileReader(""));
}

// Reads the whole file every way and checks that what comes out is valid
// and agrees with itself. Returns the span.
std::uint64_t checkConsistent(EvFileReader& reader) {
    std::uint64_t start = 0, end = 0, count = 0;
    EXPECT_TRUE(reader.getStartTimestamp(start));
    EXPECT_TRUE(reader.getEndTimestamp(end));
    EXPECT_TRUE(reader.getEventCount(count));
    EXPECT_LE(start, end);
    const auto all = reader.readRange(start, end - start);
    EXPECT_EQ(all->size(), count);
    for (const auto& e : *all) {
        EXPECT_LT(e.x, reader.getWidth());
        EXPECT_LT(e.y, reader.getHeight());
        EXPECT_GE(e.timestampUs, start);
        EXPECT_LT(e.timestampUs, end);
        EXPECT_LE(e.polarity, 1);
        if (::testing::Test::HasFailure()) break;
    }
    // The sequential read sees the same events.
    EXPECT_EQ(sweepLikeTheTimeline(reader), count);
    return end - start;
}

class DamagedFile : public ::testing::TestWithParam<Format> {};

TEST_P(DamagedFile, FlippedBytesAndCutsGiveValidEventsOrNone) {
    const Format format = GetParam();
    ScratchDir dir;
    std::mt19937_64 rng(3 + static_cast<int>(format));
    const auto events = randomRecording(rng, 30'000, 320, 240, 5000, 300'000);
    std::vector<TriggerRecord> triggers;
    if (hasTriggers(format)) triggers = {triggerRecord(events[100].timestampUs, 1, 1)};
    const std::string clean = dir.file("clean");
    const auto [width, height] = sensorFor(format, 320, 240);
    writeEventFile(format, clean, events, triggers, width, height);
    const auto bytes = readBytes(clean);
    const std::size_t header = headerOf(format, width, height).size();

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto damaged = damagedCopy(bytes, header, round, rng);
        const std::string path = dir.file("damaged");
        writeBytes(path, damaged);
        if (auto reader = EvFileReader::createFileReader(path)) checkConsistent(*reader);
    }
}

// Another process may rewrite or cut a file while a reader has it open (a
// new recording over the one being played): the reads then see other bytes
// than the index does, and must still give valid events or none.
TEST(RewrittenFile, ReadsGiveValidEventsOrNoneAfterTheFileChangedUnderTheReader) {
    namespace words = test_codec::evt3;
    ScratchDir dir;
    const std::string path = dir.file("rewritten.raw");
    std::vector<std::uint16_t> sparse = {words::timeHigh(0), words::addrY(1)};
    for (unsigned i = 0; i < 400'000; ++i) sparse.push_back(words::addrY(i % 480));
    sparse.push_back(words::addrX(7, 0));
    const auto sparseBytes = words::encodeRaw(640, 480, sparse);
    writeBytes(path, sparseBytes);
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    std::uint64_t count = 0;
    reader->getEventCount(count);
    ASSERT_EQ(count, 1u);

    // The same size, but a vector of twelve events in almost every word.
    std::vector<std::uint16_t> full = {words::timeHigh(0), words::addrY(1), words::vectBaseX(0, 0)};
    while (full.size() < sparse.size()) {
        full.push_back(words::vect12(0xFFF));
        if (full.size() % 40 == 0) full.push_back(words::vectBaseX(0, 0));
    }
    auto dense = words::encodeRaw(640, 480, full);
    dense.resize(sparseBytes.size());
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        writeBytes(path, cut ? std::vector<std::uint8_t>(dense.begin(), dense.begin() + static_cast<long>(dense.size() / 3))
                             : dense);
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        for (const auto& events : {reader->readRange(0, ~std::uint64_t{0}), reader->readRange(start, end - start)}) {
            ASSERT_TRUE(events);
            EXPECT_LE(events->size(), count + 64);
            for (const auto& e : *events) {
                ASSERT_LT(e.x, 640);
                ASSERT_LT(e.y, 480);
            }
        }
        reader->seek(start);
        while (!reader->atEnd()) reader->readNext(33'333);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedFile,
                         ::testing::Values(Format::Evt3, Format::Evt2, Format::Dat, Format::Text, Format::Aedat2,
                                           Format::Aedat31, Format::EventStream),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
}  // namespace quorvel
