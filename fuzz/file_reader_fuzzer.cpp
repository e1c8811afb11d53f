// libFuzzer target: arbitrary bytes as an event file, through
// createFileReader, its index pass, readRange at random spans and readNext
// (the checks are in file_reader_exercise.h). Built once per format, each
// with its own seed corpus and dictionary (fuzz/corpus/<format>/,
// fuzz/dict/<format>.dict); the format only names the scratch file.
// Every input goes through every decoding path the CPU has, under the same
// checks, and each must read the events of the plain word-by-word path.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_reader_exercise.h"
#include "simd/simd_path.h"

#ifndef QUORVEL_FUZZ_FORMAT
#error "QUORVEL_FUZZ_FORMAT names the format this target is built for"
#endif

namespace {

// On a memory file system when there is one: the target rewrites the file
// for every input.
std::string scratchPath() {
    const char* dir = std::getenv("QUORVEL_FUZZ_SCRATCH_DIR");
    std::string base = dir != nullptr ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    return base + "/quorvel-fuzz-" QUORVEL_FUZZ_FORMAT "-" + std::to_string(getpid()) + ".raw";
}

void fail(const std::string& what, quorvel::simd::Path path) {
    std::fprintf(stderr, "file reader check failed (path %s): %s\n", std::string(quorvel::simd::name(path)).c_str(),
                 what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchPath();
    // Written once, through the checks' own writer, for the first path.
    std::vector<quorvel::testing::ExercisedEvent> plain;
    bool opened = false;
    for (const quorvel::simd::Path p : quorvel::simd::supportedPaths()) {
        const quorvel::simd::PathOverride use(p);
        std::unique_ptr<quorvel::EvFileReader> reader;
        if (p == quorvel::simd::Path::Plain) {
            const std::string broken = quorvel::testing::exerciseFileBytes(data, size, path);
            if (!broken.empty()) fail(broken, p);
            reader = quorvel::EvFileReader::createFileReader(path);
            opened = reader != nullptr;
        } else {
            reader = quorvel::EvFileReader::createFileReader(path);
            if ((reader != nullptr) != opened) fail("opened on one path and not on another", p);
            if (reader) {
                const std::string broken = quorvel::testing::exerciseFileReader(*reader, quorvel::testing::fnv1a(data, size));
                if (!broken.empty()) fail(broken, p);
            }
        }
        if (!reader) continue;
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        std::vector<quorvel::testing::ExercisedEvent> events;
        if (const auto all = reader->readRange(start, end - start)) {
            for (const auto& e : *all) events.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
        }
        if (p == quorvel::simd::Path::Plain) {
            plain = std::move(events);
        } else if (events != plain) {
            fail("the events differ from the plain path's (" + std::to_string(events.size()) + " events, plain " +
                     std::to_string(plain.size()) + ")",
                 p);
        }
    }
    return 0;
}
