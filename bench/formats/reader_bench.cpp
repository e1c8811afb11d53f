// Measures the event-file readers on large recordings, each figure beside
// its physical bound where one applies, on the decoding path of the process
// (QUORVEL_SIMD, see simd/simd_path.h; run.js runs every path):
// - the opening pass (count, end time, checkpoint index) in GB/s of file,
//   beside reading the file alone in the reader's block size;
// - readRange decode throughput into EventRecords on one core, in 33 333 us
//   windows across the whole file, beside a memcpy of the same output bytes;
// - readRange latency of one 33 333 us window at the start, middle and end;
// - peak memory while reading, beyond the index and the events returned;
// - for AEDAT 4, the bound of both: reading the file and decompressing the
//   same packets with the same libraries, nothing else.
// The machine is shared and noisy: every figure is the best of kRounds
// rounds, decode and memcpy interleaved, so both see the same conditions.
// Prints one JSON object per file on a line starting with "RESULT ".
//
//   formats_bench <file> [<file> ...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "files/bag_file_reader.h"
#include "files/indexed_file_reader.h"
#include "formats/aedat4_packets.h"
#include "formats/body_decompressor.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/evt3_packet_decoder.h"
#include "quorvel/file_reader.h"
#include "simd/simd_path.h"
#include "../support/process_stats.h"

namespace {

using bench_support::Clock;
using bench_support::secondsSince;
using bench_support::statusKiB;

void resetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

std::size_t indexBytes(const quorvel::EvFileReader& reader) {
    if (auto* r = dynamic_cast<const quorvel::IndexedFileReader<quorvel::Evt3Decoder>*>(&reader)) return r->index().memoryBytes();
    if (auto* r = dynamic_cast<const quorvel::IndexedFileReader<quorvel::Evt2Decoder>*>(&reader)) return r->index().memoryBytes();
    if (auto* r = dynamic_cast<const quorvel::IndexedFileReader<quorvel::Evt21Decoder>*>(&reader)) return r->index().memoryBytes();
    if (auto* r = dynamic_cast<const quorvel::BagFileReader<quorvel::Evt3PacketDecoder>*>(&reader)) {
        return r->bagIndex().runs.memoryBytes() + r->bagIndex().messages.capacity() * sizeof(quorvel::BagMessage);
    }
    return 0;
}

// Reads an AEDAT 4 file front to back and decompresses every packet body:
// what any reader must do at least. Seconds, with the decompressed bytes;
// 0 seconds when the file is not AEDAT 4.
struct DecompressionBound {
    double seconds = 0;
    double decompressedBytes = 0;
};

DecompressionBound decompressAll(const std::string& path) {
    namespace a4 = quorvel::aedat4;
    DecompressionBound bound;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bound;
    std::vector<std::uint8_t> head(a4::kMagic.size() + 4);
    if (std::fread(head.data(), 1, head.size(), file) != head.size() ||
        std::memcmp(head.data(), a4::kMagic.data(), a4::kMagic.size()) != 0) {
        std::fclose(file);
        return bound;
    }
    const auto start = Clock::now();
    std::uint32_t headerBytes = 0;
    std::memcpy(&headerBytes, head.data() + a4::kMagic.size(), 4);
    std::vector<std::uint8_t> header(headerBytes);
    if (std::fread(header.data(), 1, header.size(), file) != header.size()) headerBytes = 0;
    const auto* io = a4::verifiedHeader(header.data(), header.size());
    if (io == nullptr) {
        std::fclose(file);
        return bound;
    }
    const std::int64_t end = io->data_table_position() > 0 ? io->data_table_position() : std::numeric_limits<std::int64_t>::max();
    a4::BodyDecompressor decompressor(static_cast<a4::Compression>(io->compression()));
    std::int64_t offset = static_cast<std::int64_t>(head.size() + header.size());
    std::vector<std::uint8_t> body;
    std::int32_t packet[2];
    while (offset < end && std::fread(packet, 4, 2, file) == 2 && packet[1] >= 0) {
        body.resize(static_cast<std::size_t>(packet[1]));
        if (std::fread(body.data(), 1, body.size(), file) != body.size()) break;
        if (decompressor.decompress(body.data(), body.size())) bound.decompressedBytes += static_cast<double>(decompressor.size());
        benchmark::DoNotOptimize(decompressor.data());
        offset += 8 + packet[1];
    }
    bound.seconds = secondsSince(start);
    std::fclose(file);
    return bound;
}

constexpr std::uint64_t kWindowUs = 33'333;
constexpr int kRounds = 3;

// Reading the whole file in the reader's block size: the floor under the
// opening pass.
double readSeconds(const std::string& path) {
    std::vector<std::uint8_t> block(quorvel::kBlockBytes);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    const auto start = Clock::now();
    while (std::fread(block.data(), 1, block.size(), file) == block.size()) benchmark::DoNotOptimize(block.data());
    const double seconds = secondsSince(start);
    std::fclose(file);
    return seconds;
}

// Drops the file's pages from the system's cache, so that the reads below
// bring it back as the system reads any file (in large pieces), whichever
// way its writer wrote it: SQLite writes a page at a time, and a file kept
// in the cache as it was written reads markedly slower.
void dropCachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

int measure(const std::string& path) {
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const auto fileBytes = static_cast<double>(probe.tellg());
    dropCachedPages(path);

    resetPeakMemory();
    const std::uint64_t baseKiB = statusKiB("VmRSS:");
    double openSeconds = 1e30;
    std::unique_ptr<quorvel::EvFileReader> reader;
    double fileReadSeconds = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        reader.reset();
        fileReadSeconds = std::min(fileReadSeconds, readSeconds(path));
        const auto opened = Clock::now();
        reader = quorvel::EvFileReader::createFileReader(path);
        openSeconds = std::min(openSeconds, secondsSince(opened));
        if (!reader) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return 1;
        }
    }
    std::uint64_t start = 0, end = 0, count = 0;
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    reader->getEventCount(count);

    // Decode throughput, the way playback reads: consecutive windows, each
    // result released before the next read. The bound: copying the same
    // output bytes, window by window.
    std::vector<std::size_t> windowEvents;
    std::size_t largestResult = 0;
    std::uint64_t decoded = 0;
    double decodeSeconds = 1e30, copySeconds = 1e30;
    std::uint64_t peakKiB = 0;
    std::vector<quorvel::EventRecord> source, target;
    for (int round = 0; round < kRounds; ++round) {
        windowEvents.clear();
        decoded = 0;
        const auto decodeStart = Clock::now();
        for (std::uint64_t t = start; t < end; t += kWindowUs) {
            auto events = reader->readRange(t, kWindowUs);
            windowEvents.push_back(events->size());
            largestResult = std::max(largestResult, events->capacity());
            decoded += events->size();
            benchmark::DoNotOptimize(events->data());
        }
        decodeSeconds = std::min(decodeSeconds, secondsSince(decodeStart));
        if (round == 0) {
            peakKiB = statusKiB("VmHWM:");
            source.resize(largestResult);
            target.resize(largestResult);
        }
        const auto copyStart = Clock::now();
        for (const std::size_t n : windowEvents) {
            std::memcpy(target.data(), source.data(), n * sizeof(quorvel::EventRecord));
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
        copySeconds = std::min(copySeconds, secondsSince(copyStart));
    }

    // The bound of AEDAT 4, measured between the readers' rounds.
    double boundSeconds = 0, decompressedBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto bound = decompressAll(path);
        if (bound.seconds == 0) break;
        boundSeconds = round == 0 ? bound.seconds : std::min(boundSeconds, bound.seconds);
        decompressedBytes = bound.decompressedBytes;
    }

    // Latency of one window at three places, median of repeated reads.
    const std::uint64_t places[3] = {start, start + (end - start) / 2, end > kWindowUs ? end - kWindowUs : start};
    double latencyUs[3] = {0, 0, 0};
    std::size_t latencyEvents[3] = {0, 0, 0};
    std::vector<double> samples[3];
    for (int round = 0; round < 41; ++round) {
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            auto events = reader->readRange(places[i], kWindowUs);
            samples[i].push_back(secondsSince(t0) * 1e6);
            latencyEvents[i] = events->size();
        }
    }
    for (int i = 0; i < 3; ++i) {
        std::sort(samples[i].begin(), samples[i].end());
        latencyUs[i] = samples[i][samples[i].size() / 2];
    }

    const double beyondKiB = static_cast<double>(peakKiB - baseKiB) -
                             static_cast<double>(indexBytes(*reader) + largestResult * sizeof(quorvel::EventRecord)) / 1024.0;
    std::printf(
        "RESULT {\"file\":\"%s\",\"path\":\"%s\",\"fileBytes\":%.0f,\"events\":%llu,\"spanUs\":%llu,"
        "\"openSeconds\":%.3f,\"openGBps\":%.2f,\"fileReadGBps\":%.2f,"
        "\"decodeMevps\":%.1f,\"memcpyMevps\":%.1f,"
        "\"latencyUs\":[%.1f,%.1f,%.1f],\"latencyEvents\":[%zu,%zu,%zu],"
        "\"indexMiB\":%.2f,\"largestResultMiB\":%.2f,\"peakBeyondMiB\":%.2f,"
        "\"boundGBps\":%.2f,\"boundMevps\":%.1f,\"decompressedGB\":%.3f}\n",
        path.c_str(), std::string(quorvel::simd::name(quorvel::simd::chosen())).c_str(), fileBytes,
        static_cast<unsigned long long>(count), static_cast<unsigned long long>(end - start), openSeconds,
        fileBytes / openSeconds / 1e9, fileBytes / fileReadSeconds / 1e9, static_cast<double>(decoded) / decodeSeconds / 1e6,
        static_cast<double>(decoded) / copySeconds / 1e6, latencyUs[0], latencyUs[1], latencyUs[2], latencyEvents[0],
        latencyEvents[1], latencyEvents[2], static_cast<double>(indexBytes(*reader)) / 1048576.0,
        static_cast<double>(largestResult * sizeof(quorvel::EventRecord)) / 1048576.0, beyondKiB / 1024.0,
        boundSeconds > 0 ? fileBytes / boundSeconds / 1e9 : 0.0,
        boundSeconds > 0 ? static_cast<double>(count) / boundSeconds / 1e6 : 0.0, decompressedBytes / 1e9);
    if (decoded != count) {
        std::fprintf(stderr, "decoded %llu events of %llu\n", static_cast<unsigned long long>(decoded),
                     static_cast<unsigned long long>(count));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) status |= measure(argv[i]);
    return status;
}
