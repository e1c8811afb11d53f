/*
 * Checks the process-wide lists of camera providers and file reader factories through what
 * consults them, the camera service and createFileReader(). Small fakes give fixed answers or
 * count how often they are asked. Adding returns an id and removal takes it; the lists outlive a
 * single test, so each test takes out what it added, or a later one would see it.
 */
#include "quorvel/registry.h"

#include <gtest/gtest.h>

#include "event_file_test_support.h"
#include "quorvel/camera_service.h"
#include "quorvel/file_reader.h"

namespace quorvel {
namespace {

// Answers with constants and never calls a callback, which is enough for a camera that is only
// opened and asked for its description.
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

class FixedProvider : public CameraProvider {
public:
    explicit FixedProvider(std::vector<std::string> serials) : serials_(std::move(serials)) {}
    std::vector<CameraDescription> listCameras() override {
        std::vector<CameraDescription> out;
        for (const auto& serial : serials_) out.push_back({serial, "Fixed", "Test", "0"});
        return out;
    }
    // Makes a new camera on every call, even for a serial that is already open; an unknown serial
    // gives an empty pointer.
    std::shared_ptr<ICamera> open(const std::string& serial) override {
        for (const auto& known : serials_) {
            if (known == serial) return std::make_shared<FixedCamera>(serial);
        }
        return {};
    }

private:
    std::vector<std::string> serials_;
};

// Counts how often it is asked about one exact path, and returns no reader even then. The counter
// belongs to the test and must outlive the registration.
class ClaimingFactory : public FileReaderFactory {
public:
    ClaimingFactory(std::string path, int* hits) : path_(std::move(path)), hits_(hits) {}
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        if (path == path_) ++*hits_;
        return {};
    }

private:
    std::string path_;
    int* hits_;
};

TEST(Registry, ServiceListsProvidersInTheOrderTheyWereAdded) {
    const int first = addCameraProvider(std::make_shared<FixedProvider>(std::vector<std::string>{"A", "B"}));
    const int second = addCameraProvider(std::make_shared<FixedProvider>(std::vector<std::string>{"C"}));
    EvCameraService service;
    std::vector<std::string> serials;
    for (const auto& description : service.listCameras()) serials.push_back(description.serial);
    // An exact comparison, so it also needs the list to have been empty before this test.
    EXPECT_EQ(serials, (std::vector<std::string>{"A", "B", "C"}));

    auto camera = service.open("C");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->description().serial, "C");
    EXPECT_FALSE(service.open("missing"));

    removeCameraProvider(first);
    removeCameraProvider(second);
    // The service was made while both providers were registered, so an empty list shows that it
    // does not hold on to them.
    EXPECT_TRUE(service.listCameras().empty());
}

TEST(Registry, CreateFileReaderAsksEveryFactoryAndGivesNothingForAnUnknownFile) {
    testing::ScratchDir dir;
    const std::string path = dir.file("unknown.bin");
    testing::writeBytes(path, {1, 2, 3});
    int hits = 0;
    const int id = addFileReaderFactory(std::make_shared<ClaimingFactory>(path, &hits));
    EXPECT_FALSE(EvFileReader::createFileReader(path));
    EXPECT_EQ(hits, 1);
    removeFileReaderFactory(id);
    // The result is the same as with the factory, so the unchanged counter is what shows that the
    // factory is gone.
    EXPECT_FALSE(EvFileReader::createFileReader(path));
    EXPECT_EQ(hits, 1);
}

// Each factory counts one of the four paths. The factories never return a reader, so the empty
// results alone would not show whether they were asked; the counter does.
TEST(Registry, CreateFileReaderAsksNoFactoryAboutWhatIsNotARegularFile) {
    testing::ScratchDir dir;
    int hits = 0;
    const std::string missing = dir.file("missing.raw");
    const int first = addFileReaderFactory(std::make_shared<ClaimingFactory>(missing, &hits));
    const int second = addFileReaderFactory(std::make_shared<ClaimingFactory>(dir.path(), &hits));
    const int third = addFileReaderFactory(std::make_shared<ClaimingFactory>("", &hits));
    // A NUL byte would cut the path short where the platform takes it.
    testing::writeBytes(dir.file("ab"), {1, 2, 3});
    // The length of 3 keeps the NUL in the string. The part before it names a file that exists, so
    // a check that stopped at the NUL would find a regular file, and the fourth factory would then
    // count the full string.
    const std::string withNul = dir.file("ab") + std::string("\0cd", 3);
    const int fourth = addFileReaderFactory(std::make_shared<ClaimingFactory>(withNul, &hits));
    EXPECT_FALSE(EvFileReader::createFileReader(missing));
    EXPECT_FALSE(EvFileReader::createFileReader(dir.path()));
    EXPECT_FALSE(EvFileReader::createFileReader(""));
    EXPECT_FALSE(EvFileReader::createFileReader(withNul));
    EXPECT_EQ(hits, 0);
    // The factories point at a local counter, so they must go before the test returns.
    for (const int id : {first, second, third, fourth}) removeFileReaderFactory(id);
}

}  // namespace
}  // namespace quorvel
