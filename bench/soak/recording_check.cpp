// Reads a recording through the driver's public reader, window by window,
// and prints one JSON line: its span, the events the index counted and the
// events read, how many went back in time, the largest gap between
// consecutive events (with where it lies), and how many gaps reach
// `gapUs` (default 1000: half of one of the simulated sensor's batches).
//   soak_recording_check <file> [gapUs]
#include <cstdint>
#include <cstdio>
#include <string>

#include "quorvel/file_reader.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: soak_recording_check <file> [gapUs]\n");
        return 2;
    }
    const std::uint64_t gapUs = argc == 3 ? std::stoull(argv[2]) : 1000;
    const auto reader = quorvel::EvFileReader::createFileReader(argv[1]);
    if (!reader) {
        std::printf("{\"error\":\"no reader opens the file\"}\n");
        return 1;
    }
    std::uint64_t start = 0, end = 0, counted = 0;
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    reader->getEventCount(counted);

    // 100 ms windows: a few million events each at the soak's rate, so the
    // memory stays bounded whatever the segment's length.
    constexpr std::uint64_t kWindowUs = 100000;
    std::uint64_t read = 0, backwards = 0, largestGapUs = 0, gapAtUs = start, gaps = 0;
    std::uint64_t previous = start;
    bool first = true;
    for (std::uint64_t from = start; from < end; from += kWindowUs) {
        const auto events = reader->readRange(from, kWindowUs);
        if (!events) continue;
        for (const auto& e : *events) {
            if (!first && e.timestampUs < previous) ++backwards;
            if (!first && e.timestampUs > previous) {
                const std::uint64_t gap = e.timestampUs - previous;
                if (gap >= gapUs) ++gaps;
                if (gap > largestGapUs) {
                    largestGapUs = gap;
                    gapAtUs = previous;
                }
            }
            previous = e.timestampUs;
            first = false;
        }
        read += events->size();
    }
    std::printf(
        "{\"startUs\":%llu,\"endUs\":%llu,\"counted\":%llu,\"read\":%llu,\"backwards\":%llu,"
        "\"largestGapUs\":%llu,\"gapAtUs\":%llu,\"gaps\":%llu}\n",
        static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
        static_cast<unsigned long long>(counted), static_cast<unsigned long long>(read),
        static_cast<unsigned long long>(backwards), static_cast<unsigned long long>(largestGapUs),
        static_cast<unsigned long long>(gapAtUs), static_cast<unsigned long long>(gaps));
    return 0;
}
