// libFuzzer target: arbitrary bytes as an event file, through
// createFileReader and its index pass, on every decoding path the CPU has.
// Built once per format, each with its own seed corpus and dictionary
// (fuzz/corpus/<format>/, fuzz/dict/<format>.dict); the format only names
// the scratch file.
//
// Two depths of checking. Every input gets the cheap promises
// (file_reader_invariants.h: one read of the whole span and two that meet
// at a cut, about the cost of opening) on the plain word-by-word path, and
// on one vector path, picked by a hash of its bytes, an open and a read of
// the whole span that must answer as the plain path did (when its reader
// decodes on a path at all, or no reader took it); so the fuzzer runs at the
// rate that reaches deep into a format, and the vector paths take turns. The full cross-check (file_reader_exercise.h: random spans,
// sequential reading with triggers, some twenty reads more) runs on those
// two paths for one input in kFullCheckEvery (by the same hash, so that a
// replay checks an input the same way), and on every path, each compared
// with the plain one, for every input when QUORVEL_FUZZ_FULL_CHECK=1. libFuzzer does not tell
// the target which input grew coverage, but it writes each such input
// (reduced as it goes) to the corpus folder: scripts/fuzz.js ends every run
// with a pass over that folder (-runs=0) with the full check on, so that
// every input that grew coverage gets it too, and a failure there is saved
// as that input's crash file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_reader_exercise.h"
#include "file_reader_invariants.h"
#include "simd/simd_path.h"

#ifndef QUORVEL_FUZZ_FORMAT
#error "QUORVEL_FUZZ_FORMAT names the format this target is built for"
#endif

namespace {

// The full cross-check costs some ten times the cheap one on a path: one
// input in 64, on its two paths, adds about a third to the time per input.
constexpr std::uint64_t kFullCheckEvery = 64;

// On a memory file system when there is one: the target rewrites the file
// for every input.
std::string scratchPath() {
    const char* dir = std::getenv("QUORVEL_FUZZ_SCRATCH_DIR");
    std::string base = dir != nullptr ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    return base + "/quorvel-fuzz-" QUORVEL_FUZZ_FORMAT "-" + std::to_string(getpid()) + ".raw";
}

bool fullCheckAlways() {
    const char* value = std::getenv("QUORVEL_FUZZ_FULL_CHECK");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

[[noreturn]] void fail(const std::string& what, quorvel::simd::Path path) {
    std::fprintf(stderr, "file reader check failed (path %s): %s\n", std::string(quorvel::simd::name(path)).c_str(),
                 what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    // Every input is indexed afresh, on every path: never from the index
    // cache, which would also fill up with the inputs.
    static const bool cacheOff = setenv("QUORVEL_CACHE_DIR", "off", 1) == 0;
    (void)cacheOff;
    static const std::string path = scratchPath();
    static const bool always = fullCheckAlways();
    static const std::vector<simd::Path> paths = simd::supportedPaths();  // plain first
    const std::uint64_t hash = testing::fnv1a(data, size);
    // Bits 40 and up pick the depth, 32 and up the vector path; the low
    // ones seed the spans.
    const bool full = always || (hash >> 40) % kFullCheckEvery == 0;
    // Written once, read on every path.
    if (!testing::writeScratchFile(data, size, path)) fail("cannot write " + path, simd::Path::Plain);
    std::string broken;
    testing::ReaderAnswers plain;
    bool opened = false;
    std::vector<simd::Path> others;  // compared with the plain path
    {
        const simd::PathOverride use(simd::Path::Plain);
        const auto reader = EvFileReader::createFileReader(path);
        opened = reader != nullptr;
        if (reader && full) {
            broken = testing::exerciseFileReader(*reader, hash);
            plain = testing::answersOf(*reader);
        } else if (reader) {
            broken = testing::checkReaderInvariants(*reader, hash, &plain);
        }
        if (!broken.empty()) fail(broken, simd::Path::Plain);
        if (always) {
            others.assign(paths.begin() + 1, paths.end());
        } else if (paths.size() > 1 && (!reader || testing::decodesOnAPath(*reader))) {
            others.push_back(paths[1 + (hash >> 32) % (paths.size() - 1)]);
        }
    }
    for (const simd::Path p : others) {
        const simd::PathOverride use(p);
        const auto reader = EvFileReader::createFileReader(path);
        if ((reader != nullptr) != opened) fail("opened on one path and not on another", p);
        if (!reader) continue;
        if (full) {
            broken = testing::exerciseFileReader(*reader, hash);
            if (!broken.empty()) fail(broken, p);
        }
        broken = testing::differenceFrom(plain, testing::answersOf(*reader), "the plain path");
        if (!broken.empty()) fail(broken, p);
    }
    return 0;
}
