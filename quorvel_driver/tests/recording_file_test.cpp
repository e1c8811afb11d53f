// A recording is never written through a link: the recorder's file is
// opened without following one, checked to be the regular file its path
// names, and only then emptied. Whatever sits at the path (a link, dangling
// or not, a folder, a device, a FIFO, a socket, a file of several hard
// links) is refused with its reason and left as it was, with whatever it
// leads to; so is a path whose entry is swapped while it is opened, at
// either moment another process could do it; and a file that the path no
// longer names at the end of a recording is reported, not passed over.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cameras/simulated_camera.h"
#include "event_file_test_support.h"
#include "platform/regular_file.h"
#include "formats/evt3_writer.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Windows lets only privileged users make links (wine not at all): the
// cases that need one are left out there.
bool canLink(const ScratchDir& dir) {
    std::error_code error;
    fs::create_symlink(dir.file("nowhere"), dir.file("probe-link"), error);
    const bool made = !error && fs::is_symlink(fs::symlink_status(dir.file("probe-link")));
    fs::remove(dir.file("probe-link"), error);
    return made;
}

// Sets the creation seam for one test, and clears it again.
class SeamScope {
public:
    SeamScope(std::function<void(const std::string&)> before, std::function<void(const std::string&)> after) {
        regularFileCreationSeam().beforeOpen = std::move(before);
        regularFileCreationSeam().afterOpen = std::move(after);
    }
    ~SeamScope() { regularFileCreationSeam() = {}; }
    SeamScope(const SeamScope&) = delete;
    SeamScope& operator=(const SeamScope&) = delete;
};

// What is at the path when a recording is asked for, and what must hold
// afterwards of it and of what it leads to.
struct AtThePath {
    const char* name;
    bool needsLinks;
    // Makes the entry at `path`; may make files beside it in `dir`.
    std::function<void(const ScratchDir& dir, const std::string& path)> make;
    const char* reason;  // in the refusal
    // True when the entry and what it leads to are as they were made.
    std::function<bool(const ScratchDir& dir, const std::string& path)> untouched;
};

std::vector<AtThePath> refusedEntries() {
    const auto outsideKept = [](const ScratchDir& dir, const std::string&) { return contentOf(dir.file("outside.raw")) == "precious"; };
    std::vector<AtThePath> cases = {
        {"LinkToAFile", true,
         [](const ScratchDir& dir, const std::string& path) {
             writeText(dir.file("outside.raw"), "precious");
             fs::create_symlink(dir.file("outside.raw"), path);
         },
         "symbolic link",
         [outsideKept](const ScratchDir& dir, const std::string& path) {
             return outsideKept(dir, path) && fs::is_symlink(fs::symlink_status(path));
         }},
        {"DanglingLink", true,
         [](const ScratchDir& dir, const std::string& path) { fs::create_symlink(dir.file("target.raw"), path); },
         "symbolic link",
         [](const ScratchDir& dir, const std::string& path) {
             return !fs::exists(fs::symlink_status(dir.file("target.raw"))) && fs::is_symlink(fs::symlink_status(path));
         }},
        {"LinkToAFolder", true,
         [](const ScratchDir& dir, const std::string& path) {
             fs::create_directories(dir.file("folder"));
             fs::create_symlink(dir.file("folder"), path);
         },
         "symbolic link",
         [](const ScratchDir& dir, const std::string&) { return fs::is_empty(dir.file("folder")); }},
        {"Folder", false, [](const ScratchDir&, const std::string& path) { fs::create_directories(path); }, "folder",
         [](const ScratchDir&, const std::string& path) { return fs::is_directory(path) && fs::is_empty(path); }},
        {"FileWithAnotherHardLink", false,
         [](const ScratchDir& dir, const std::string& path) {
             writeText(dir.file("outside.raw"), "precious");
             fs::create_hard_link(dir.file("outside.raw"), path);
         },
         "hard link", outsideKept},
    };
#ifndef _WIN32
    cases.push_back({"Fifo", false, [](const ScratchDir&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                     "FIFO", [](const ScratchDir&, const std::string& path) { return fs::is_fifo(path); }});
    cases.push_back({"Socket", false,
                     [](const ScratchDir&, const std::string& path) {
                         const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
                         sockaddr_un address{};
                         address.sun_family = AF_UNIX;
                         ASSERT_LT(path.size(), sizeof(address.sun_path));
                         path.copy(address.sun_path, path.size());
                         ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
                         close(listener);
                     },
                     "socket", [](const ScratchDir&, const std::string& path) { return fs::is_socket(path); }});
    cases.push_back({"LinkToADevice", true,
                     [](const ScratchDir&, const std::string& path) { fs::create_symlink("/dev/null", path); },
                     "symbolic link", [](const ScratchDir&, const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }});
#endif
    return cases;
}

TEST(RecordingFile, RefusesWhatIsNoPlainFileAndLeavesIt) {
    for (const AtThePath& c : refusedEntries()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.needsLinks && !canLink(dir)) continue;
        const std::string path = dir.file("take.raw");
        c.make(dir, path);

        const CreatedFile created = createRegularFile(path);
        EXPECT_FALSE(created.file);
        EXPECT_NE(created.refusal.find(c.reason), std::string::npos) << created.refusal;
        std::string refusal;
        EXPECT_FALSE(Evt3Writer::create(path, 640, 480, &refusal));
        EXPECT_EQ(refusal, "the path " + created.refusal);
        SimulatedCameraConfig config;
        config.serial = "QV-RECORDS-NOWHERE";
        auto camera = openSimulatedCamera(config, nullptr);
        ASSERT_TRUE(camera);
        EXPECT_FALSE(camera->startRecording(path));
        camera->close();
        EXPECT_TRUE(c.untouched(dir, path));
    }
#ifndef _WIN32
    // A device named directly: refused before it is opened.
    const CreatedFile device = createRegularFile("/dev/null");
    EXPECT_FALSE(device.file);
    EXPECT_NE(device.refusal.find("device"), std::string::npos) << device.refusal;
#endif
}

TEST(RecordingFile, AMissingFileIsCreatedAndAnExistingPlainOneEmptied) {
    ScratchDir dir;
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing" : "missing");
        const std::string path = dir.file(existed ? "old.raw" : "new.raw");
        if (existed) writeText(path, "an older recording");
        CreatedFile created = createRegularFile(path);
        ASSERT_TRUE(created.file) << created.refusal;
        EXPECT_TRUE(pathStillNames(path, created.file.get()));
        std::fputs("new", created.file.get());
        created.file.reset();
        EXPECT_EQ(contentOf(path), "new");
    }
}

// The two moments at which another process may change the path while a
// recording starts: after the look at the entry, before the open; after
// the open, before the check. At each, every kind of swap: what the path
// leads to afterwards is never written, and a link never succeeds.
TEST(RecordingFile, AnEntrySwappedInWhileTheFileIsOpenedIsCaught) {
    // Each puts its swap at `path` with a rename, as another process would;
    // false when the system refused it (Windows keeps the name of a file
    // open without delete sharing, as the recorder's is).
    struct Swap {
        const char* name;
        bool needsLinks;
        std::function<bool(const ScratchDir&, const std::string&)> apply;
    };
    const auto renameOver = [](const std::string& from, const std::string& to) {
        std::error_code error;
        fs::rename(from, to, error);
        return !error;
    };
    const std::vector<Swap> swaps = {
        {"LinkToAFile", true,
         [&](const ScratchDir& dir, const std::string& path) {
             fs::create_symlink(dir.file("outside.raw"), dir.file("swap"));
             return renameOver(dir.file("swap"), path);
         }},
        {"DanglingLink", true,
         [&](const ScratchDir& dir, const std::string& path) {
             fs::create_symlink(dir.file("target.raw"), dir.file("swap"));
             return renameOver(dir.file("swap"), path);
         }},
        {"HardLinkToAFile", false,
         [&](const ScratchDir& dir, const std::string& path) {
             fs::create_hard_link(dir.file("outside.raw"), dir.file("swap"));
             return renameOver(dir.file("swap"), path);
         }},
        {"AnotherFile", false,
         [&](const ScratchDir& dir, const std::string& path) {
             writeText(dir.file("swap"), "another's");
             return renameOver(dir.file("swap"), path);
         }},
    };
    for (const bool afterOpen : {false, true}) {
        for (const bool existed : {false, true}) {
            for (const Swap& swap : swaps) {
                SCOPED_TRACE(std::string(swap.name) + (afterOpen ? " after the open" : " before the open") +
                             (existed ? ", over a file" : ", where nothing was"));
                ScratchDir dir;
                if (swap.needsLinks && !canLink(dir)) continue;
                const std::string path = dir.file("take.raw");
                writeText(dir.file("outside.raw"), "precious");
                if (existed) writeText(path, "an older recording");
                bool tried = false, swapped = false;
                const auto once = [&](const std::string& at) {
                    if (!std::exchange(tried, true)) swapped = swap.apply(dir, at);
                };
                CreatedFile created;
                {
                    const SeamScope seam(afterOpen ? nullptr : std::function<void(const std::string&)>(once),
                                         afterOpen ? std::function<void(const std::string&)>(once) : nullptr);
                    created = createRegularFile(path);
                }
                EXPECT_TRUE(tried);
#ifndef _WIN32
                EXPECT_TRUE(swapped) << "here every swap can be made";
#endif
                EXPECT_EQ(contentOf(dir.file("outside.raw")), "precious");
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("target.raw"))));
                // A plain file that the path names when it is opened is the
                // file at the path: replaced, as an older recording is. And
                // a swap the system refused left the path as it was.
                const bool stillPlain = !swapped || (!afterOpen && std::string(swap.name) == "AnotherFile");
                if (stillPlain) {
                    ASSERT_TRUE(created.file) << created.refusal;
                    EXPECT_TRUE(pathStillNames(path, created.file.get()));
                    continue;
                }
                EXPECT_FALSE(created.file);
                EXPECT_FALSE(created.refusal.empty());
                if (std::string(swap.name) == "AnotherFile") {
                    EXPECT_EQ(contentOf(path), "another's");
                }
            }
        }
    }
}

// The same swaps by another thread, at whatever moment they fall, while
// recordings start over and over: nothing behind the path is ever written,
// and every file that is created is the one the path names.
TEST(RecordingFile, LinksRenamedOverThePathInALoopAreNeverWrittenThrough) {
    ScratchDir dir;
    if (!canLink(dir)) GTEST_SKIP() << "links cannot be made here";
    const std::string path = dir.file("take.raw");
    writeText(dir.file("outside.raw"), "precious");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            std::error_code ignored;
            const std::string temporary = dir.file("swap-" + std::to_string(i % 2));
            fs::remove(temporary, ignored);
            if (i % 3 == 0) {
                writeText(temporary, "");
            } else {
                fs::create_symlink(i % 3 == 1 ? dir.file("outside.raw") : dir.file("target.raw"), temporary, ignored);
            }
            fs::rename(temporary, path, ignored);
        }
    });
    unsigned created = 0, refused = 0;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        CreatedFile file = createRegularFile(path);
        if (file.file) {
            ++created;
            std::fputs("recorded", file.file.get());
        } else {
            ++refused;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(contentOf(dir.file("outside.raw")), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("target.raw"))));
    EXPECT_GT(refused, 0u) << "no link was ever met";
    RecordProperty("created", static_cast<int>(created));
}

// A file moved, removed or replaced while it is recorded is lost to its
// path, or lies elsewhere: finishing says so instead of passing over it.
TEST(RecordingFile, AFileThePathNoLongerNamesIsReportedWhenTheRecordingEnds) {
    ScratchDir dir;
    const bool links = canLink(dir);
    writeText(dir.file("outside.raw"), "precious");
    // Each changes the path as another process would; false when the
    // system refused it (see the swaps above).
    struct Change {
        const char* name;
        bool needsLinks;
        std::function<bool(const std::string&)> apply;
    };
    const std::vector<Change> changes = {
        {"Moved", false,
         [&](const std::string& path) {
             std::error_code error;
             fs::rename(path, dir.file("moved.raw"), error);
             return !error;
         }},
        {"Removed", false,
         [&](const std::string& path) {
             std::error_code error;
             return fs::remove(path, error);
         }},
        {"ReplacedByALink", true,
         [&](const std::string& path) {
             std::error_code error;
             fs::create_symlink(dir.file("outside.raw"), dir.file("swap"));
             fs::rename(dir.file("swap"), path, error);
             return !error;
         }},
        {"Unchanged", false, [](const std::string&) { return false; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        if (change.needsLinks && !links) continue;
        const std::string path = dir.file(std::string(change.name) + ".raw");
        auto writer = Evt3Writer::create(path, 64, 48);
        ASSERT_TRUE(writer);
        const EventRecord event = record(10, 1, 2, 1);
        ASSERT_TRUE(writer->appendEvents(&event, &event + 1));
        const bool changed = change.apply(path);
#ifndef _WIN32
        EXPECT_EQ(changed, std::string(change.name) != "Unchanged");
#endif
        EXPECT_EQ(writer->finish(), !changed);
        EXPECT_EQ(writer->problem().find("no longer names") != std::string::npos, changed) << writer->problem();
    }
    EXPECT_EQ(contentOf(dir.file("outside.raw")), "precious");
}

}  // namespace
}  // namespace quorvel
