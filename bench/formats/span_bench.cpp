// What span access and the opening pass cost, through the public interface
// (quorvel/span_access.h, openFileReader), as a playback timeline uses them:
//
//   formats_span_bench craft <kind> <path>
//       writes one of the crafted files whose density no camera reaches:
//       aedat4-burst (ZSTD high, 8 packets of 16.7 M events at one
//       microsecond: 181 kB),
//       aedat4-apart (the same packets 1 s apart), aedat4-fifty (50 such
//       packets 1 s apart), evt3-vectors (40 MB of vectors at one time),
//       dat-zeros (a DAT header and 2 GB of zeros: 268 M events at t = 0).
//   formats_span_bench measure <path> <threads>
//       opens the file (the opening pass on QUORVEL_OPEN_THREADS threads),
//       counts it as a timeline does (slices of 33 333 us, or more when the
//       span would need more than 2^18 of them, on <threads> readers that
//       share the index, each counting a range of slices with countNext and
//       a trigger callback, as a timeline's readers have),
//       and reads every event in pieces of 64 Ki; each phase's time and the
//       process's peak memory beyond what it held before the open.
//   formats_span_bench cancel <path> <delay ms> [<delay ms> ...]
//       opens the file and gives the open up after each delay, from another
//       thread: the time from the request to the open's return.
// Each prints one JSON object on a line starting with "RESULT ".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "aedat4_codec.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/span_access.h"
#include "../support/process_stats.h"

namespace {

using bench_support::Clock;
using bench_support::resetPeakMemory;
using bench_support::secondsSince;
using bench_support::statusKiB;


// --- Crafted files ---------------------------------------------------------

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;
constexpr std::size_t kBurstEvents = 16'700'000;
constexpr std::int64_t kEpochUs = 1'700'000'000'000'000;

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

// `packets` ZSTD packets of kBurstEvents each at one microsecond, the k-th
// at `apartUs` * k after the first.
bool craftAedat4(const std::string& path, int packets, std::int64_t apartUs) {
    using namespace test_codec::aedat4;
    // A few pixels over and over: the packets compress to a few kilobytes
    // each, as the crafted files that take a reader the most memory do.
    std::vector<EventElement> burst(kBurstEvents);
    for (std::size_t i = 0; i < kBurstEvents; ++i) {
        burst[i] = {kEpochUs, static_cast<std::int16_t>(i % 4), static_cast<std::int16_t>(i % 3), (i & 1) != 0};
    }
    // ZSTD with high effort, as the crafted file of 181 kB was written.
    Writer writer(Compression::ZstdHigh, {{0, "EVTS", static_cast<int>(kWidth), static_cast<int>(kHeight)}});
    std::vector<std::uint8_t> buffer = eventBuffer(burst);
    burst = {};
    // The elements' times, patched in place packet by packet.
    std::uint32_t root = 0, toVector = 0;
    std::memcpy(&root, buffer.data() + 4, 4);
    std::memcpy(&toVector, buffer.data() + 4 + root + 4, 4);
    const std::size_t elements = 4 + root + 4 + toVector + 4;
    std::vector<std::uint8_t> body;
    for (int k = 0; k < packets; ++k) {
        if (k == 0 || apartUs != 0) {
            const std::int64_t t = kEpochUs + apartUs * k;
            for (std::size_t i = 0; i < kBurstEvents; ++i) std::memcpy(buffer.data() + elements + 16 * i, &t, 8);
            body = writer.compress(buffer);
        }
        writer.addRawPacket(0, body, static_cast<std::int64_t>(kBurstEvents));
    }
    const auto file = writer.build(true);
    std::printf("wrote %s: %d packets of %zu events, %zu bytes\n", path.c_str(), packets, kBurstEvents, file.bytes.size());
    return writeFile(path, file.bytes);
}

// 40 MB of EVT 3.0: one time, then rows of vectors across the sensor.
bool craftEvt3Vectors(const std::string& path) {
    std::string header = "% evt 3.0\n% format EVT3;height=" + std::to_string(kHeight) + ";width=" + std::to_string(kWidth) + "\n% end\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    auto word = [&bytes](std::uint16_t w) {
        bytes.push_back(static_cast<std::uint8_t>(w));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    };
    word(0x8000 | 5);  // TIME_HIGH
    word(0x6000 | 7);  // TIME_LOW
    std::uint64_t events = 0;
    for (unsigned y = 0; bytes.size() < 40'000'000; y = (y + 1) % kHeight) {
        word(static_cast<std::uint16_t>(0x0000 | y));  // ADDR_Y
        word(0x3000);                                  // VECT_BASE_X 0, polarity 0
        for (unsigned x = 0; x + 12 <= kWidth; x += 12) {
            word(0x4FFF);  // VECT_12, every bit
            events += 12;
        }
    }
    std::printf("wrote %s: %llu events at one time, %zu bytes\n", path.c_str(), static_cast<unsigned long long>(events), bytes.size());
    return writeFile(path, bytes);
}

// A DAT header, then 2 GB of zeros: records of t = 0 at (0, 0).
bool craftDatZeros(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const std::string header = "% Data file containing CD events\n% Version 2\n% Width 640\n% Height 480\n";
    std::fwrite(header.data(), 1, header.size(), out);
    const std::uint8_t typeAndSize[2] = {0, 8};
    std::fwrite(typeAndSize, 1, 2, out);
    const std::vector<std::uint8_t> zeros(std::size_t{1} << 24, 0);
    for (int i = 0; i < 128; ++i) std::fwrite(zeros.data(), 1, zeros.size(), out);
    std::printf("wrote %s: %llu records of zeros\n", path.c_str(), static_cast<unsigned long long>((std::uint64_t{128} << 24) / 8));
    return std::fclose(out) == 0;
}

int craft(const std::string& kind, const std::string& path) {
    bool ok = false;
    if (kind == "aedat4-burst") ok = craftAedat4(path, 8, 0);
    else if (kind == "aedat4-apart") ok = craftAedat4(path, 8, 1'000'000);
    else if (kind == "aedat4-fifty") ok = craftAedat4(path, 50, 1'000'000);
    else if (kind == "evt3-vectors") ok = craftEvt3Vectors(path);
    else if (kind == "dat-zeros") ok = craftDatZeros(path);
    else std::fprintf(stderr, "no such kind: %s\n", kind.c_str());
    return ok ? 0 : 1;
}

// --- Measuring -------------------------------------------------------------

double peakMiBBeyond(std::uint64_t baseKiB) {
    const std::uint64_t peak = statusKiB("VmHWM:");
    return peak > baseKiB ? static_cast<double>(peak - baseKiB) / 1024.0 : 0.0;
}

// The slices of a timeline of the span, as the playback timeline cuts it.
std::uint64_t sliceOf(std::uint64_t span) {
    constexpr std::uint64_t kSlices = std::uint64_t{1} << 18;
    return std::max<std::uint64_t>(33'333, span / kSlices + (span % kSlices != 0 ? 1 : 0));
}

int measure(const std::string& path, unsigned threads) {
    const std::uint64_t baseKiB = statusKiB("VmRSS:");
    resetPeakMemory();
    auto started = Clock::now();
    quorvel::FileOpening opened = quorvel::openFileReader(path);
    const double openSeconds = secondsSince(started);
    if (!opened.reader) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), opened.refusal.c_str());
        return 1;
    }
    const double openPeakMiB = peakMiBBeyond(baseKiB);
    auto& reader = *opened.reader;
    std::uint64_t start = 0, end = 0, count = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    reader.getEventCount(count);

    // The timeline: ranges of whole slices, one reader per thread.
    const std::uint64_t slice = sliceOf(end - start);
    const std::uint64_t slices = (end - start + slice - 1) / slice;
    const unsigned used = static_cast<unsigned>(std::clamp<std::uint64_t>(slices / 16, 1, std::max(threads, 1u)));
    std::vector<std::uint64_t> counted(used, 0);
    std::atomic<bool> failed{false};
    started = Clock::now();
    {
        std::vector<std::thread> workers;
        for (unsigned k = 0; k < used; ++k) {
            workers.emplace_back([&, k] {
                auto own = quorvel::EvFileReader::createFileReader(path);
                auto* access = own ? dynamic_cast<quorvel::EvFileSpanAccess*>(own.get()) : nullptr;
                if (access == nullptr) {
                    failed = true;
                    return;
                }
                // As a timeline's readers do: its triggers are marks on it.
                own->addTriggerCallback([](const quorvel::TriggerRecord&) {});
                const std::uint64_t first = slices * k / used, last = slices * (k + 1) / used;
                own->seek(start + first * slice);
                for (std::uint64_t s = first; s < last; ++s) counted[k] += access->countNext(slice);
            });
        }
        for (auto& w : workers) w.join();
    }
    const double countSeconds = secondsSince(started);
    const double countPeakMiB = peakMiBBeyond(baseKiB);
    std::uint64_t countedEvents = 0;
    for (const std::uint64_t c : counted) countedEvents += c;

    // Every event in pieces.
    auto* access = dynamic_cast<quorvel::EvFileSpanAccess*>(&reader);
    std::uint64_t handed = 0;
    resetPeakMemory();
    started = Clock::now();
    if (access != nullptr) {
        access->readRangeInPieces(start, end - start, 1 << 16, [&handed](const quorvel::EventRecord*, std::size_t n) {
            handed += n;
            return true;
        });
    }
    const double piecesSeconds = secondsSince(started);
    const double piecesPeakMiB = peakMiBBeyond(baseKiB);
    std::printf(
        "RESULT {\"file\":\"%s\",\"events\":%llu,\"spanUs\":%llu,\"threads\":%u,\"openSeconds\":%.3f,\"openPeakMiB\":%.1f,"
        "\"countSeconds\":%.3f,\"countPeakMiB\":%.1f,\"counted\":%llu,\"piecesSeconds\":%.3f,\"piecesPeakMiB\":%.1f,"
        "\"handed\":%llu}\n",
        path.c_str(), static_cast<unsigned long long>(count), static_cast<unsigned long long>(end - start), used, openSeconds,
        openPeakMiB, countSeconds, countPeakMiB, static_cast<unsigned long long>(countedEvents), piecesSeconds, piecesPeakMiB,
        static_cast<unsigned long long>(handed));
    if (failed || countedEvents != count || handed != count) {
        std::fprintf(stderr, "counted %llu and handed %llu of %llu events\n", static_cast<unsigned long long>(countedEvents),
                     static_cast<unsigned long long>(handed), static_cast<unsigned long long>(count));
        return 1;
    }
    return 0;
}

int cancel(const std::string& path, const std::vector<int>& delaysMs) {
    std::printf("RESULT {\"file\":\"%s\",\"latenciesMs\":[", path.c_str());
    bool first = true;
    for (const int delay : delaysMs) {
        std::atomic<bool> stop{false};
        std::atomic<Clock::rep> toldAt{0};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            toldAt = Clock::now().time_since_epoch().count();
            stop = true;
        });
        quorvel::FileOpenRequest request;
        request.path = path;
        request.cancelled = [&stop] { return stop.load(std::memory_order_relaxed); };
        const auto opened = quorvel::openFileReader(std::move(request));
        const auto endedAt = Clock::now().time_since_epoch().count();
        canceller.join();
        const double ms = opened.cancelled ? static_cast<double>(endedAt - toldAt.load()) / 1e6 : -1.0;
        std::printf("%s[%d,%.2f]", first ? "" : ",", delay, ms);
        first = false;
    }
    std::printf("]}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "craft" && argc == 4) return craft(argv[2], argv[3]);
    if (what == "measure" && argc == 4) return measure(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    if (what == "cancel" && argc >= 4) {
        std::vector<int> delays;
        for (int i = 3; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
        return cancel(argv[2], delays);
    }
    std::fprintf(stderr, "usage: formats_span_bench craft <kind> <path> | measure <path> <threads> | cancel <path> <ms>...\n");
    return 2;
}
