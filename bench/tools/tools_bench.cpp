// Measures the command-line tools on a large EVT 3.0 recording, each figure
// beside its bound measured in the same run:
// - quorvel-info's survey (its opening pass and its one pass over the file)
//   beside the opening pass plus one readRange of the whole file (in the
//   consecutive windows a whole file's read takes, each released before the
//   next);
// - converting to EVT 2.0, AEDAT 4 with LZ4, and CSV, in events per second,
//   beside decoding alone: the same walk over the same span with nothing
//   written. A reader of the file stays open throughout, so every
//   conversion's reader shares its index, and the figures are of reading
//   and writing, not of opening. CSV, some 25 bytes an event, is converted
//   over the first eighth of the span only.
// The machine is shared and noisy: every figure is the best of kRounds.
// Prints one JSON object on a line starting with "RESULT ".
//
//   tools_bench <evt3 file> <scratch folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/event_walk.h"
#include "convert/conversion.h"
#include "info/file_survey.h"
#include "quorvel/file_report.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2;
constexpr std::uint64_t kWindowUs = 33'333;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class Body>
double best(Body body) {
    double seconds = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        body();
        seconds = std::min(seconds, secondsSince(start));
    }
    return seconds;
}

// Decoding alone: the conversions' walk, the events only counted.
std::uint64_t walkOnly(quorvel::EvFileReader& reader, std::uint64_t from, std::uint64_t to, bool triggers) {
    std::uint64_t events = 0;
    quorvel::tools::WalkHandlers handlers;
    handlers.events = [&events](const quorvel::EventRecord*, std::size_t n) {
        events += n;
        return true;
    };
    if (triggers) handlers.trigger = [](const quorvel::TriggerRecord&) { return true; };
    quorvel::tools::walkSpan(reader, from, to, handlers);
    return events;
}

struct Conversion {
    const char* name;
    quorvel::tools::OutputFormat format;
    const char* file;
    bool eighth;  // over the first eighth of the span
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tools_bench <evt3 file> <scratch folder>\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::filesystem::path scratch = argv[2];
    std::filesystem::create_directories(scratch);
    const double fileBytes = static_cast<double>(std::filesystem::file_size(path));

    // The opening pass, on a reader of its own each time.
    const double openSeconds = best([&] {
        if (!quorvel::openFileReader(path).reader) std::exit(1);
    });
    // The reader kept open: later readers of the file share its index.
    quorvel::FileOpening kept = quorvel::openFileReader(path);
    quorvel::EvFileReader& reader = *kept.reader;
    std::uint64_t start = 0, end = 0, count = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    reader.getEventCount(count);

    // One readRange of the whole file, in windows.
    std::uint64_t read = 0;
    const double readRangeSeconds = best([&] {
        read = 0;
        for (std::uint64_t t = start; t < end; t += kWindowUs) read += reader.readRange(t, kWindowUs)->size();
    });

    // quorvel-info's survey, its own opening pass included: a fresh process
    // has no reader to share an index with, so the kept one goes first.
    kept.reader.reset();
    std::uint64_t surveyed = 0;
    const double infoSeconds = best([&] { surveyed = quorvel::tools::surveyFile(path).events; });
    kept = quorvel::openFileReader(path);
    quorvel::EvFileReader& again = *kept.reader;

    const std::uint64_t eighthEnd = start + (end - start) / 8;
    std::uint64_t walked = 0, walkedEighth = 0;
    const double decodeSeconds = best([&] { walked = walkOnly(again, start, end, true); });
    const double decodeEighthSeconds = best([&] { walkedEighth = walkOnly(again, start, eighthEnd, false); });

    const Conversion conversions[] = {
        {"evt2", {quorvel::EventFileType::Evt2}, "bench.evt2", false},
        {"aedat4-lz4", {quorvel::EventFileType::Aedat4, quorvel::PacketCompression::Lz4}, "bench.aedat4", false},
        {"csv", {quorvel::EventFileType::Csv}, "bench.csv", true},
    };
    std::string results;
    for (const Conversion& c : conversions) {
        quorvel::tools::ConversionRequest request;
        request.input = path;
        request.output = (scratch / c.file).string();
        request.format = c.format;
        request.replace = true;
        if (c.eighth) request.to = quorvel::tools::TimeArgument{true, eighthEnd};
        std::uint64_t events = 0, bytes = 0;
        const double seconds = best([&] {
            const auto result = quorvel::tools::convertFile(request);
            if (!result.written) {
                std::fprintf(stderr, "%s: %s\n", c.name, result.problem.c_str());
                std::exit(1);
            }
            events = result.events;
            bytes = std::filesystem::file_size(request.output);
            std::filesystem::remove(request.output);
        });
        const double decodeMevps = static_cast<double>(c.eighth ? walkedEighth : walked) / (c.eighth ? decodeEighthSeconds : decodeSeconds) / 1e6;
        char line[512];
        std::snprintf(line, sizeof(line), "%s{\"format\":\"%s\",\"events\":%llu,\"outputBytes\":%llu,\"seconds\":%.3f,\"mevps\":%.1f,\"decodeMevps\":%.1f,\"eighth\":%s}",
                      results.empty() ? "" : ",", c.name, static_cast<unsigned long long>(events), static_cast<unsigned long long>(bytes),
                      seconds, static_cast<double>(events) / seconds / 1e6, decodeMevps, c.eighth ? "true" : "false");
        results += line;
    }
    std::printf(
        "RESULT {\"file\":\"%s\",\"fileBytes\":%.0f,\"events\":%llu,\"openSeconds\":%.3f,\"readRangeSeconds\":%.3f,"
        "\"infoSeconds\":%.3f,\"decodeSeconds\":%.3f,\"conversions\":[%s]}\n",
        path.c_str(), fileBytes, static_cast<unsigned long long>(count), openSeconds, readRangeSeconds, infoSeconds, decodeSeconds,
        results.c_str());
    if (read != count || surveyed != count || walked != count) {
        std::fprintf(stderr, "read %llu, surveyed %llu, walked %llu events of %llu\n", static_cast<unsigned long long>(read),
                     static_cast<unsigned long long>(surveyed), static_cast<unsigned long long>(walked), static_cast<unsigned long long>(count));
        return 1;
    }
    return 0;
}
