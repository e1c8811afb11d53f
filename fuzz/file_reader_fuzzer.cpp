// libFuzzer target: arbitrary bytes as an event file, through
// createFileReader, its index pass, readRange at random spans and readNext
// (the checks are in file_reader_exercise.h). Built once per format, each
// with its own seed corpus and dictionary (fuzz/corpus/<format>/,
// fuzz/dict/<format>.dict); the format only names the scratch file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "file_reader_exercise.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchPath();
    const std::string broken = quorvel::testing::exerciseFileBytes(data, size, path);
    if (!broken.empty()) {
        std::fprintf(stderr, "file reader check failed: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
