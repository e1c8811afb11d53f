// The floor under openPlayback of an EVT 3.0 or EVT 2.0 file, measured the same way it
// would be: the reader's own opening pass (createFileReader), then a bare
// decode of the whole file with the format's decoder, block by block, once
// materialising EventRecords into one reused buffer and once only counting.
// Prints one JSON line starting with "RESULT ".
//
//   playback_decode_baseline <evt3 or evt2 file>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/event_sinks.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/header_lines.h"
#include "quorvel/file_reader.h"
#include "../support/process_stats.h"

namespace {

using bench_support::Clock;
using bench_support::secondsSince;
using bench_support::statusKiB;

// Small enough that room for the most events a block can hold (12 per
// 16-bit word) stays modest.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kMostEventsPerByte = 6;

// Feeds the data of `path` from `offset` on to `decodeBlock(data, size,
// endOfData)`, which returns the bytes it consumed, a block at a time.
template <class DecodeBlock>
bool decodeWholeFile(const char* path, std::size_t offset, DecodeBlock decodeBlock) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    std::vector<std::uint8_t> buffer(kBlockBytes);
    std::size_t carried = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + carried, 1, buffer.size() - carried, file);
        const std::size_t size = carried + got;
        if (size == 0) break;
        const bool endOfData = got == 0;
        const std::size_t used = decodeBlock(buffer.data(), size, endOfData);
        carried = size - used;
        std::memmove(buffer.data(), buffer.data() + used, carried);
        if (endOfData) break;
    }
    std::fclose(file);
    return true;
}

// Decodes the whole file twice with `Decoder`: once materialising, once
// counting.
template <class Decoder>
void decodeTwice(const char* path, std::size_t dataOffset, const Decoder& decoder, double& decodeSeconds,
                 double& countSeconds, std::uint64_t& materialised, std::uint64_t& counted) {
    std::vector<quorvel::EventRecord> events;
    typename Decoder::State state{};
    const auto decodeStart = Clock::now();
    decodeWholeFile(path, dataOffset, [&](const std::uint8_t* data, std::size_t size, bool endOfData) {
        quorvel::EventCollector collector(events, 0, quorvel::kNoTime, nullptr);
        collector.allow(size * kMostEventsPerByte);
        const std::size_t used = decoder.decode(data, size, state, collector, endOfData);
        // Counted from the cursor rather than cut with finish(), so that the
        // buffer keeps its size and is not constructed again for each block.
        materialised += static_cast<std::uint64_t>(collector.cursor() - events.data());
        return used;
    });
    decodeSeconds = secondsSince(decodeStart);

    state = typename Decoder::State{};
    const auto countStart = Clock::now();
    decodeWholeFile(path, dataOffset, [&](const std::uint8_t* data, std::size_t size, bool endOfData) {
        quorvel::EventCounter<false> counter;
        const std::size_t used = decoder.decode(data, size, state, counter, endOfData);
        counted += counter.total.events;
        return used;
    });
    countSeconds = secondsSince(countStart);
}

}  // namespace

int main(int argc, char** argv) {
    // The opening pass is the floor measured: never the index cache's copy.
    setenv("QUORVEL_CACHE_DIR", "off", 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <evt3 or evt2 file>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const std::uint64_t baseKiB = statusKiB("VmRSS:");

    const auto opened = Clock::now();
    auto reader = quorvel::EvFileReader::createFileReader(path);
    const double openSeconds = secondsSince(opened);
    if (!reader) return 1;
    std::uint64_t count = 0;
    reader->getEventCount(count);

    std::vector<std::uint8_t> head(quorvel::kMaxHeaderBytes);
    std::FILE* file = std::fopen(path, "rb");
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    const auto header = quorvel::readHeaderLines(head.data(), head.size(), false, true);
    const auto evt = quorvel::describeEvtHeader(*header);

    double decodeSeconds = 0;
    double countSeconds = 0;
    std::uint64_t materialised = 0;
    std::uint64_t counted = 0;
    if (evt.version == quorvel::EvtVersion::Evt20) {
        decodeTwice(path, header->dataOffset, quorvel::Evt2Decoder(evt.width, evt.height), decodeSeconds, countSeconds,
                    materialised, counted);
    } else {
        decodeTwice(path, header->dataOffset, quorvel::Evt3Decoder(evt.width, evt.height), decodeSeconds, countSeconds,
                    materialised, counted);
    }

    std::printf(
        "RESULT {\"events\":%llu,\"openSeconds\":%.3f,\"decodeSeconds\":%.3f,\"countSeconds\":%.3f,"
        "\"materialised\":%llu,\"counted\":%llu,\"peakMiB\":%.1f,\"baseMiB\":%.1f}\n",
        static_cast<unsigned long long>(count), openSeconds, decodeSeconds, countSeconds,
        static_cast<unsigned long long>(materialised), static_cast<unsigned long long>(counted),
        static_cast<double>(statusKiB("VmHWM:")) / 1024.0, static_cast<double>(baseKiB) / 1024.0);
    return materialised == count && counted == count ? 0 : 1;
}
