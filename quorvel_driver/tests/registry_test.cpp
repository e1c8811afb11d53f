/*
 * Exercises the registration of camera providers and file reader factories with small fakes that
 * answer from fixed values. A test registers its fakes, asks through EvCameraService,
 * createFileReader or openFileReader, and then removes them by the ids that registration returned.
 * Registrations are shared beyond the test that makes them, so one left behind could change what a
 * later test sees; the empty camera list expected after removal depends on this. The last test
 * registers nothing and writes one file per format to check the readers that are already in place.
 */
#include "quorvel/registry.h"

#include <gtest/gtest.h>

#include "event_file_test_support.h"
#include "quorvel/camera_service.h"
#include "quorvel/file_reader.h"
#include "quorvel/driver_extensions.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

// A camera that does nothing beyond carrying its description: callbacks are dropped, starting a
// stream succeeds without producing events, and recording is refused. The tests look only at its
// serial.
class FixedCamera : public ICamera {
public:
    explicit FixedCamera(const std::string& serial)
        : ICamera(CameraDescription{serial, "Fixed", "Test", "0"}) {}
    int addEventCallback(EventCallback) override { return 1; }
    bool startStreaming() override { return true; }
    void stopStreaming() override {}
    void close() override {}
    bool startRecording(const std::string&) override { return false; }
    void stopRecording() override {}
    std::uint16_t getWidth() const override { return 4; }
    std::uint16_t getHeight() const override { return 2; }
    void setStatisticsCallback(StatisticsCallback) override {}
};

// Offers one camera per serial it was given, in that order, which the listing test relies on.
class FixedProvider : public CameraProvider {
public:
    explicit FixedProvider(std::vector<std::string> serials) : serials_(std::move(serials)) {}
    std::vector<CameraDescription> listCameras() override {
        std::vector<CameraDescription> out;
        for (const auto& serial : serials_) out.push_back({serial, "Fixed", "Test", "0"});
        return out;
    }
    std::shared_ptr<ICamera> open(const std::string& serial) override {
        for (const auto& known : serials_) {
            // Each call makes a new camera, so two opens of one serial share no object. An unknown
            // serial gives an empty pointer.
            if (known == serial) return std::make_shared<FixedCamera>(serial);
        }
        return {};
    }

private:
    std::vector<std::string> serials_;
};

// Counts how often it is asked about one path and never gives a reader, so a test can tell whether
// the search for a reader got as far as the factories.
class ClaimingFactory : public FileReaderFactory {
public:
    ClaimingFactory(std::string path, int* hits) : path_(std::move(path)), hits_(hits) {}
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        if (path == path_) ++*hits_;
        return {};
    }

private:
    std::string path_;
    // Not owned: it points at a local of the test, so the factory must be unregistered before that
    // variable goes out of scope.
    int* hits_;
};

// Recognises one file and refuses it, saying why.
class ExplainingFactory : public FileReaderFactory {
public:
    ExplainingFactory(std::string path, std::string reason) : path_(std::move(path)), reason_(std::move(reason)) {}
    std::unique_ptr<EvFileReader> tryOpen(const std::string&) override { return {}; }
    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        // The reason travels back in the request while the returned pointer stays empty. For
        // another path the refusal is left alone, so an unknown file still gets the general
        // reason.
        if (request.path == path_) request.refusal = reason_;
        return {};
    }

private:
    std::string path_;
    std::string reason_;
};

TEST(Registry, ServiceListsProvidersInTheOrderTheyWereAdded) {
    const int first = addCameraProvider(std::make_shared<FixedProvider>(std::vector<std::string>{"A", "B"}));
    const int second = addCameraProvider(std::make_shared<FixedProvider>(std::vector<std::string>{"C"}));
    EvCameraService service;
    std::vector<std::string> serials;
    // Both orders count here: A before B within one provider, and the first provider's cameras
    // before C of the second.
    for (const auto& description : service.listCameras()) serials.push_back(description.serial);
    EXPECT_EQ(serials, (std::vector<std::string>{"A", "B", "C"}));

    auto camera = service.open("C");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->description().serial, "C");
    EXPECT_FALSE(service.open("missing"));

    removeCameraProvider(first);
    removeCameraProvider(second);
    // The service was made before the removal, so an empty list also shows that it keeps no copy
    // of the providers it saw earlier.
    EXPECT_TRUE(service.listCameras().empty());
}

TEST(Registry, CreateFileReaderAsksEveryFactoryAndGivesNothingForAnUnknownFile) {
    testing::ScratchDir dir;
    const std::string path = dir.file("unknown.bin");
    // The file must exist: the test below shows that factories are not asked about a missing path.
    testing::writeBytes(path, {1, 2, 3});
    int hits = 0;
    const int id = addFileReaderFactory(std::make_shared<ClaimingFactory>(path, &hits));
    EXPECT_FALSE(EvFileReader::createFileReader(path));
    EXPECT_EQ(hits, 1);
    removeFileReaderFactory(id);
    EXPECT_FALSE(EvFileReader::createFileReader(path));
    // The count stays at 1 because the removed factory is no longer asked; a second hit would mean
    // that removal had no effect.
    EXPECT_EQ(hits, 1);
}

// Each factory watches exactly one of the paths asked for below, so a single consultation about
// any of them would raise the shared count above 0.
TEST(Registry, CreateFileReaderAsksNoFactoryAboutWhatIsNotARegularFile) {
    testing::ScratchDir dir;
    int hits = 0;
    const std::string missing = dir.file("missing.raw");
    const int first = addFileReaderFactory(std::make_shared<ClaimingFactory>(missing, &hits));
    const int second = addFileReaderFactory(std::make_shared<ClaimingFactory>(dir.path(), &hits));
    const int third = addFileReaderFactory(std::make_shared<ClaimingFactory>("", &hits));
    // A NUL byte would cut the path short where the platform takes it.
    testing::writeBytes(dir.file("ab"), {1, 2, 3});
    // The explicit length of 3 keeps the NUL, where a plain literal would end at once. The path is
    // "ab", NUL, "cd"; cut at the NUL it would name the existing file "ab" and pass for a regular
    // file.
    const std::string withNul = dir.file("ab") + std::string("\0cd", 3);
    const int fourth = addFileReaderFactory(std::make_shared<ClaimingFactory>(withNul, &hits));
    EXPECT_FALSE(EvFileReader::createFileReader(missing));
    EXPECT_FALSE(EvFileReader::createFileReader(dir.path()));
    EXPECT_FALSE(EvFileReader::createFileReader(""));
    EXPECT_FALSE(EvFileReader::createFileReader(withNul));
    EXPECT_EQ(hits, 0);
    for (const int id : {first, second, third, fourth}) removeFileReaderFactory(id);
}

TEST(Registry, OpenFileReaderSaysWhyNoReaderTookTheFile) {
    testing::ScratchDir dir;
    const std::string unknown = dir.file("unknown.bin");
    testing::writeBytes(unknown, {1, 2, 3});
    const std::string recognised = dir.file("recognised.bin");
    testing::writeBytes(recognised, {4, 5, 6});
    // The expected refusal repeats this text exactly, so a factory's reason must reach the caller
    // unchanged.
    const int id = addFileReaderFactory(std::make_shared<ExplainingFactory>(recognised, "the header is damaged"));

    struct Case {
        std::string path;
        std::string refusal;
    };
    const Case cases[] = {
        {dir.file("missing.raw"), "no file at this path"},
        {dir.path(), "not a regular file (a folder, device, FIFO or socket)"},
        {unknown, "no reader recognises the file's format"},
        {recognised, "the header is damaged"},
    };
    // The first two cases are refused for what lies at the path. The last two are both regular
    // files and differ only in whether a factory set a reason.
    for (const Case& c : cases) {
        const FileOpening opening = openFileReader(c.path);
        EXPECT_FALSE(opening.reader) << c.path;
        EXPECT_EQ(opening.refusal, c.refusal) << c.path;
    }
    // A request cancelled before any factory answers makes no reader.
    FileOpenRequest cancelled;
    cancelled.path = recognised;
    // The path is one whose factory has a reason ready, so getting the cancellation text instead
    // shows that the cancel takes precedence over it.
    cancelled.cancelled = [] { return true; };
    const FileOpening given = openFileReader(std::move(cancelled));
    EXPECT_FALSE(given.reader);
    EXPECT_TRUE(given.cancelled);
    EXPECT_EQ(given.refusal, "the open was cancelled");

    // The same open, reached the way a caller that may run against another
    // driver reaches it.
    const quorvel::DriverExtensions* extensions = quorvel_driver_extensions_v1();
    ASSERT_NE(extensions, nullptr);
    // A larger table is accepted, since it still holds the members this code was compiled with; a
    // smaller one might lack openFileReader, so the test stops before calling it.
    ASSERT_GE(extensions->size, sizeof(quorvel::DriverExtensions));
    FileOpenRequest throughTable;
    throughTable.path = recognised;
    EXPECT_EQ(extensions->openFileReader(std::move(throughTable)).refusal, "the header is damaged");

    removeFileReaderFactory(id);
    // With its factory gone the same file gets the general reason, which shows that the damaged
    // header was reported by the factory alone.
    EXPECT_EQ(openFileReader(recognised).refusal, "no reader recognises the file's format");
}

TEST(Registry, OurReadersNameTheirFormatAndStartClean) {
    testing::ScratchDir dir;
    // The times ascend and the coordinates, at most 3 and 2, fit the 8 by 4 sensor size the files
    // are written with.
    const std::vector<EventRecord> events = {testing::record(100, 1, 2, 1), testing::record(250, 3, 1, 0)};
    struct Case {
        testing::Format format;
        const char* name;
    };
    const Case cases[] = {
        {testing::Format::Evt3, "EVT 3.0"}, {testing::Format::Evt2, "EVT 2.0"}, {testing::Format::Evt21, "EVT 2.1"},
        {testing::Format::Dat, "DAT"},      {testing::Format::Text, "text"},    {testing::Format::Aedat4, "AEDAT 4"},
        {testing::Format::Hdf5, "HDF5"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string("events_") + testing::formatName(c.format));
        testing::writeEventFile(c.format, path, events, {}, 8, 4);
        const FileOpening opening = openFileReader(path);
        ASSERT_TRUE(opening.reader) << c.name << ": " << opening.refusal;
        EXPECT_TRUE(opening.refusal.empty());
        // The cast only borrows the reader, which opening owns, so report is valid until the end
        // of this pass of the loop.
        const auto* report = dynamic_cast<const EvFileReaderReport*>(opening.reader.get());
        ASSERT_NE(report, nullptr) << c.name;
        EXPECT_EQ(report->fileFormat().name, c.name);
        // Of the formats listed, only AEDAT 4 is expected to give absolute times; a format added
        // to the cases that does so too must be named here.
        EXPECT_EQ(report->fileFormat().absoluteTime, c.format == testing::Format::Aedat4) << c.name;
        EXPECT_TRUE(report->readStatistics().clean()) << c.name;
    }
}

}  // namespace
}  // namespace quorvel
