// The playback render of one window beside readRange alone of the same
// window: the addon's PlaybackReader::draw (the window read in pieces of
// about the L2 size, each drawn right after it is read, with readRange in
// pieces of time where the reader offers no pieces) against the reader's
// readRange of the whole window, on the same reader, window after window,
// each pair back to back so that both see the same cache and load.
// Prints one JSON line starting with "RESULT ": per window the two times,
// in milliseconds, and whether every frame equals the one drawn from
// readRange's events.
//
//   playback_window_bench <event file> <windows> [window us]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/polarity_frame.h"
#include "playback/playback_reader.h"
#include "quorvel/file_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string list(const std::vector<double>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%.4f", i == 0 ? "" : ",", values[i]);
        text += item;
    }
    return text + "]";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <event file> <windows> [window us]\n", argv[0]);
        return 2;
    }
    const int windows = std::atoi(argv[2]);
    const std::uint64_t windowUs = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 33333;
    auto file = quorvel::EvFileReader::createFileReader(argv[1]);
    if (!file) return 1;
    std::uint64_t start = 0;
    file->getStartTimestamp(start);
    const std::uint16_t width = file->getWidth();
    const std::uint16_t height = file->getHeight();

    quorvel_native::PlaybackReader reader;
    reader.load(std::move(file), width, height);
    quorvel::EvFileReader& plain = *reader.file();

    std::vector<double> readMs;
    std::vector<double> renderMs;
    bool identical = true;
    std::vector<std::uint8_t> drawn;
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(width) * height);
    for (int i = 0; i < windows; ++i) {
        const std::uint64_t from = start + static_cast<std::uint64_t>(i) * windowUs;
        // readRange alone, its result released as the addon would.
        auto t0 = Clock::now();
        {
            const auto events = plain.readRange(from, windowUs);
            if (events && !events->empty()) {
                std::fill(expected.begin(), expected.end(), std::uint8_t{0});
                quorvel_native::drawPlaybackEvents(expected.data(), width, height, events->data(),
                                                   events->data() + events->size());
            } else {
                std::fill(expected.begin(), expected.end(), std::uint8_t{0});
            }
        }
        // (The check's drawing is not timed as the read: measured again
        // below without it.)
        t0 = Clock::now();
        plain.readRange(from, windowUs);
        readMs.push_back(msSince(t0));

        t0 = Clock::now();
        reader.draw(from, windowUs, [] { return false; });
        renderMs.push_back(msSince(t0));
        reader.takeDrawnFrame(drawn);
        if (drawn != expected) identical = false;
    }
    std::printf("RESULT {\"readRangeMs\":%s,\"renderMs\":%s,\"identical\":%s}\n", list(readMs).c_str(),
                list(renderMs).c_str(), identical ? "true" : "false");
    return identical ? 0 : 1;
}
