// libFuzzer target: arbitrary bytes as an event file, through
// createFileReader, its index pass, readRange at random spans and readNext
// (the checks are in file_reader_exercise.h). Built once per format, each
// with its own seed corpus and dictionary (fuzz/corpus/<format>/,
// fuzz/dict/<format>.dict); the format only names the scratch file.
// Every input goes through every decoding path the CPU has, and each must
// give the events of the plain word-by-word path.
#include <cstdio>
#include <cstdlib>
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

// The events of the whole file, in the order read, under the current path.
std::vector<quorvel::testing::ExercisedEvent> everyEvent(const std::string& path) {
    std::vector<quorvel::testing::ExercisedEvent> out;
    const auto reader = quorvel::EvFileReader::createFileReader(path);
    std::uint64_t start = 0, end = 0;
    if (!reader || !reader->getStartTimestamp(start) || !reader->getEndTimestamp(end)) return out;
    if (const auto events = reader->readRange(start, end - start)) {
        for (const auto& e : *events) out.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
    }
    return out;
}

void fail(const std::string& what, quorvel::simd::Path path) {
    std::fprintf(stderr, "file reader check failed (path %s): %s\n", std::string(quorvel::simd::name(path)).c_str(),
                 what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchPath();
    std::vector<quorvel::testing::ExercisedEvent> plain;
    for (const quorvel::simd::Path p : quorvel::simd::supportedPaths()) {
        const quorvel::simd::PathOverride use(p);
        const std::string broken = quorvel::testing::exerciseFileBytes(data, size, path);
        if (!broken.empty()) fail(broken, p);
        const auto events = everyEvent(path);
        if (p == quorvel::simd::Path::Plain) {
            plain = events;
        } else if (events != plain) {
            fail("the events differ from the plain path's (" + std::to_string(events.size()) + " events, plain " +
                     std::to_string(plain.size()) + ")",
                 p);
        }
    }
    return 0;
}
