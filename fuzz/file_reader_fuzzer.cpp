// libFuzzer target: arbitrary bytes as an event file, through
// createFileReader and its index pass. Built once per format, each with its
// own seed corpus and dictionary (fuzz/corpus/<format>/,
// fuzz/dict/<format>.dict); the format only names the scratch file.
//
// Two depths of checking. Every input gets the cheap promises
// (file_reader_invariants.h: one read of the whole span and two that meet
// at a cut, about the cost of opening), so that the fuzzer runs at the rate
// that reaches deep into a format. The full cross-check
// (file_reader_exercise.h: random spans, sequential reading with triggers,
// some twenty reads more) runs on one input in kFullCheckEvery, picked by a
// hash of its bytes so that a replay checks it the same way, and on every
// input when QUORVEL_FUZZ_FULL_CHECK=1. libFuzzer does not tell the target
// which input grew coverage, but it writes each such input (reduced as it
// goes) to the corpus folder: scripts/fuzz.js ends every run with a pass
// over that folder (-runs=0) with the full check on, so that every input
// that grew coverage gets it too, and a failure there is saved as that
// input's crash file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "file_reader_exercise.h"
#include "file_reader_invariants.h"

#ifndef QUORVEL_FUZZ_FORMAT
#error "QUORVEL_FUZZ_FORMAT names the format this target is built for"
#endif

namespace {

// The full cross-check costs some ten times the cheap one: one input in 32
// adds about a third to the time per input.
constexpr std::uint64_t kFullCheckEvery = 32;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchPath();
    static const bool always = fullCheckAlways();
    std::string broken;
    const auto reader = quorvel::testing::openAsFile(data, size, path, broken);
    if (reader) {
        const std::uint64_t hash = quorvel::testing::fnv1a(data, size);
        // The high bits pick: the low ones seed the spans.
        const bool full = always || (hash >> 40) % kFullCheckEvery == 0;
        broken = full ? quorvel::testing::exerciseFileReader(*reader, hash)
                      : quorvel::testing::checkReaderInvariants(*reader, hash);
    }
    if (!broken.empty()) {
        std::fprintf(stderr, "file reader check failed: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
