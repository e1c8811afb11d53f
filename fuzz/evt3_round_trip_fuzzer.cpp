// libFuzzer target: arbitrary bytes choose a recording (events, triggers,
// batches, flushes; evt3_round_trip.h), which Evt3Writer writes and which
// our reader and the test codec's decoder must both read back as written.
// The reader of one file in kFullCheckEvery (by a hash of its bytes), or of
// every file when QUORVEL_FUZZ_FULL_CHECK=1, also gets the full cross-check
// of file_reader_exercise.h, as in file_reader_fuzzer.cpp. The reader
// decodes on one of the decoding paths the CPU has, chosen by the same hash:
// the writer's words get every path in turn at the cost of one read each
// (the file-reader targets compare the paths with each other).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "evt3_round_trip.h"
#include "simd/simd_path.h"

namespace {

constexpr std::uint64_t kFullCheckEvery = 32;

std::string scratchPath() {
    const char* dir = std::getenv("QUORVEL_FUZZ_SCRATCH_DIR");
    std::string base = dir != nullptr ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    return base + "/quorvel-fuzz-round-trip-" + std::to_string(getpid()) + ".raw";
}

bool fullCheckAlways() {
    const char* value = std::getenv("QUORVEL_FUZZ_FULL_CHECK");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchPath();
    static const bool always = fullCheckAlways();
    static const std::vector<quorvel::simd::Path> paths = quorvel::simd::supportedPaths();
    const std::uint64_t hash = quorvel::testing::fnv1a(data, size);
    const bool full = always || (hash >> 40) % kFullCheckEvery == 0;
    const quorvel::simd::PathOverride use(paths[(hash >> 32) % paths.size()]);
    const std::string broken = quorvel::testing::roundTripEvt3(data, size, path, full);
    if (!broken.empty()) {
        std::fprintf(stderr, "round trip check failed: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
