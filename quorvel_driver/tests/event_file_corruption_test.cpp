// Files that are not what they claim: refused when they cannot be read
// (saying why, when a reader recognised the file), otherwise read as
// wrong-but-valid events, never a crash or a hang. Damage to a file of every
// format goes through one table and one checker (file_reader_exercise.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "aedat4_codec.h"
#include "checked_reads.h"
#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "hdf5_codec.h"
#include "ros2_bag_test_support.h"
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase. A failure then prints the case's name instead of a dump of the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Text, then bytes that a string literal would end at (a NUL).
std::vector<std::uint8_t> textThen(const std::string& text, std::vector<std::uint8_t> bytes) {
    auto out = textBytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Takes the head by value and grows that copy. The tail puts data behind a header, so that a case
// is not merely a file that stops where its events should begin.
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
    // The folder bears a recording's extension, so its name alone does not give it away.
    std::filesystem::create_directories(dir.file("folder.raw"));
    EXPECT_FALSE(EvFileReader::createFileReader(dir.file("folder.raw")));
    EXPECT_FALSE(EvFileReader::createFileReader(dir.file("missing.raw")));
    EXPECT_FALSE(EvFileReader::createFileReader(""));
}

// One format's file, damaged in rounds: a clean file, the bytes at its
// start left whole (a header, a version line), and how hard each round
// hits the rest (see damagedCopy).
struct DamageCase {
    std::string name;
    std::string suffix;  // of the damaged copy: bags are told by it
    std::function<std::vector<std::uint8_t>(ScratchDir&)> clean;
    std::size_t keep = 0;
    int flips = 200;
    std::size_t stretch = 5000;
    int rounds = 12;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// A random recording with a trigger where the format holds them, written
// by the test codec.
DamageCase recordingCase(Format format, std::size_t events = 30'000) {
    const auto [width, height] = sensorFor(format, 320, 240);
    DamageCase c;
    c.name = formatName(format);
    c.keep = headerOf(format, width, height).size();
    c.clean = [format, events, width = width, height = height](ScratchDir&) {
        std::mt19937_64 rng(3 + static_cast<int>(format));
        const auto recording = randomRecording(rng, events, width, height, 5000, 300'000);
        std::vector<TriggerRecord> triggers;
        if (hasTriggers(format)) triggers = {triggerRecord(recording[100].timestampUs, 1, 1)};
        return encodeEventFile(format, recording, triggers, width, height);
    };
    return c;
}

// AEDAT 4 as the other family's tools write it: streams the reader skips
// (frames, a second event and trigger stream, raw bodies), elements it drops
// (outside the sensor, before 1970), every trigger type. Damage comes in
// small doses: most of it loses a compressed packet whole.
DamageCase aedat4Case(const char* name, test_codec::aedat4::Compression compression) {
    namespace a4 = test_codec::aedat4;
    DamageCase c;
    c.name = name;
    c.suffix = ".aedat4";
    c.keep = headerOf(Format::Aedat4, 0, 0).size();  // the version line
    c.flips = 40;
    c.stretch = 400;
    c.clean = [compression](ScratchDir&) {
        constexpr int kWidth = 346, kHeight = 260;
        constexpr std::int64_t kEpochUs = 1'700'000'123'456'789;
        std::mt19937_64 rng(44);
        const auto packet = [&rng](std::uint64_t from, std::size_t count, unsigned width, unsigned height) {
            return a4::elementsOf(codecEvents(randomRecording(rng, count, width, height, from, 3)));
        };
        a4::Writer writer(compression, {{0, "FRME", kWidth, kHeight}, {3, "EVTS", kWidth, kHeight}, {7, "IMUS"},
                                        {12, "TRIG"}, {20, "EVTS", 640, 480}, {31, "TRIG"}});
        writer.addRawPacket(0, std::vector<std::uint8_t>(3000, 0x5A));
        auto first = packet(kEpochUs, 3000, kWidth, kHeight);
        first[10].x = kWidth;
        first[11].y = -1;
        first[12].x = -300;
        first[13].t = -5;
        writer.addEvents(3, first);
        writer.addRawPacket(7, std::vector<std::uint8_t>(200, 0x11));
        std::vector<a4::TriggerElement> triggers;
        for (std::int8_t type = 0; type <= 9; ++type) triggers.push_back({kEpochUs + 2000 + type, type});
        writer.addTriggers(12, triggers);
        writer.addEvents(20, packet(kEpochUs + 3000, 100, 640, 480));
        writer.addTriggers(31, {{kEpochUs + 4000, 1}});
        writer.addEvents(3, packet(kEpochUs + 5000, 2500, kWidth, kHeight));
        return writer.build(true).bytes;
    };
    return c;
}

// HDF5 in DSEC's layout, blosc with zstd, in many small chunks, so that
// damage meets the B-tree, the chunks and the filters' headers alike.
DamageCase hdf5Case() {
    DamageCase c;
    c.name = "Hdf5";
    c.suffix = ".h5";
    c.keep = 8;  // the signature
    c.flips = 20;
    c.stretch = 400;
    c.rounds = 90;
    c.clean = [](ScratchDir&) {
        std::mt19937_64 rng(9);
        test_codec::hdf5::Options options;
        options.layout = test_codec::hdf5::Layout::Dsec;
        options.filter = test_codec::hdf5::Filter::BloscZstd;
        options.time = test_codec::hdf5::TimeType::U32;
        options.chunkRows = 500;
        options.width = 346;
        options.height = 260;
        return test_codec::hdf5::encode(codecEvents(randomRecording(rng, 4'000, 346, 260, 1000, 2'000'000)), options);
    };
    return c;
}

// A ROS 2 bag of EVT 3.0 packets with triggers.
DamageCase bagCase(BagForm form) {
    DamageCase c;
    c.name = std::string("Bag") + bagFormName(form);
    c.suffix = isDb3(form) ? ".db3" : ".mcap";
    c.keep = 16;
    c.flips = 40;
    c.stretch = 3000;
    c.rounds = 24;
    c.clean = [form](ScratchDir& dir) {
        std::mt19937_64 rng(15);
        const std::string path = dir.file(std::string("clean") + (isDb3(form) ? ".db3" : ".mcap"));
        writeBag(form, evt3Fixture(rng, 20'000, 80), path);
        return readBytes(path);
    };
    return c;
}

std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    for (const Format format : {Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Text, Format::Aedat2,
                                Format::Aedat31, Format::EventStream}) {
        cases.push_back(recordingCase(format));
    }
    cases.push_back(aedat4Case("Aedat4None", test_codec::aedat4::Compression::None));
    cases.push_back(aedat4Case("Aedat4Lz4", test_codec::aedat4::Compression::Lz4));
    cases.push_back(aedat4Case("Aedat4Zstd", test_codec::aedat4::Compression::Zstd));
    cases.push_back(hdf5Case());
    for (const BagForm form : {BagForm::Db3, BagForm::McapPlain, BagForm::McapLz4, BagForm::McapNoSummary}) {
        cases.push_back(bagCase(form));
    }
    return cases;
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

// Flipped bits, random stretches and cuts: the file is refused, or read
// with every promise of the interface kept (the fuzz targets' checks).
TEST_P(DamagedFile, FlippedBytesStretchesAndCutsKeepEveryReaderPromise) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    const auto bytes = c.clean(dir);
    ASSERT_GT(bytes.size(), c.keep);
    std::mt19937_64 rng(fnv1a(reinterpret_cast<const std::uint8_t*>(c.name.data()), c.name.size()));
    int read = 0;
    for (int round = 0; round < c.rounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const auto damaged = damagedCopy(bytes, c.keep, round, rng, c.flips, c.stretch);
        // A file of its own each round: a reader's factory keeps indexes of
        // the files it opened, which a rewrite in place could meet again.
        const std::string path = dir.file("damaged" + std::to_string(round) + c.suffix);
        std::string broken;
        const auto reader = openAsFile(damaged.data(), damaged.size(), path, broken);
        ASSERT_EQ(broken, "");
        if (!reader) continue;
        ++read;
        EXPECT_EQ(exerciseFileReader(*reader, fnv1a(damaged.data(), damaged.size())), "");
    }
    // Damage that every reader refused would check no promise at all.
    EXPECT_GT(read, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedFile, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.name; });

// Another process may rewrite or cut a file while a reader has it open (a
// new recording over the one being played): the reads then see other bytes
// than the index does, and must still give valid events or none.
TEST(RewrittenFile, ReadsGiveValidEventsOrNoneAfterTheFileChangedUnderTheReader) {
    namespace words = test_codec::evt3;
    ScratchDir dir;
    const std::string path = dir.file("rewritten.raw");
    // A long file with almost nothing in it: 400,000 row words, then one column word that makes
    // the single event. The last row word holds 399,999 % 480 = 159.
    std::vector<std::uint16_t> sparse = {words::timeHigh(0), words::addrY(1)};
    for (unsigned i = 0; i < 400'000; ++i) sparse.push_back(words::addrY(i % 480));
    sparse.push_back(words::addrX(7, 0));
    const auto sparseBytes = words::encodeRaw(640, 480, sparse);
    writeBytes(path, sparseBytes);
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    std::uint64_t count = 0;
    reader->getEventCount(count);
    // The size limit checked after the rewrite builds on this count of one.
    ASSERT_EQ(count, 1u);

    // The same size, but a vector of twelve events in almost every word.
    std::vector<std::uint16_t> full = {words::timeHigh(0), words::addrY(1), words::vectBaseX(0, 0)};
    while (full.size() < sparse.size()) {
        full.push_back(words::vect12(0xFFF));
        // Each vector moves the column on by twelve, so the base goes back to 0 at every 40th
        // word. At most 39 vectors follow one another, reaching column 468 and staying inside the
        // width of 640.
        if (full.size() % 40 == 0) full.push_back(words::vectBaseX(0, 0));
    }
    auto dense = words::encodeRaw(640, 480, full);
    // With equal lengths, the first pass changes the contents without changing the file's size;
    // the second pass leaves a third of it.
    dense.resize(sparseBytes.size());
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        writeBytes(path, cut ? std::vector<std::uint8_t>(dense.begin(), dense.begin() + static_cast<long>(dense.size() / 3))
                             : dense);
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        // Both reads finish before the first list is checked, and both results are held meanwhile,
        // so the second cannot take over the first one's storage.
        for (const auto& events : {reader->readRange(0, ~std::uint64_t{0}), reader->readRange(start, end - start)}) {
            ASSERT_TRUE(events);
            // The limit is 65 events, while the new contents encode more than four million: a read
            // must stay near the count found on opening.
            EXPECT_LE(events->size(), count + 64);
            for (const auto& e : *events) {
                ASSERT_LT(e.x, 640);
                ASSERT_LT(e.y, 480);
            }
        }
        // The events are not looked at here. What counts is that the position still reaches the
        // end, or the loop would never finish.
        reader->seek(start);
        while (!reader->atEnd()) reader->readNext(33'333);
    }
}

}  // namespace
}  // namespace quorvel
