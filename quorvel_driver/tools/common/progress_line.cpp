/*
 * Draws and erases a single progress line on standard error with carriage returns. Both show()
 * forms ask due() first, then hand their text to write(), which records its width so that the next
 * write() or clear() can blank what is left. The destructor clears too, so an early return leaves
 * no remains on the terminal.
 */
#include "common/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace quorvel::tools {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(200);
constexpr int kBarCells = 24;

}  // namespace

ProgressLine::ProgressLine(bool shown) : shown_(shown) {}

ProgressLine::~ProgressLine() { clear(); }

bool ProgressLine::due(bool now) {
    if (!shown_) return false;
    const auto t = std::chrono::steady_clock::now();
    // Until something is written, or after clear(), the interval does not count, so the next text
    // shows at once.
    if (!now && written_ && t - last_ < kInterval) return false;
    last_ = t;
    return true;
}

void ProgressLine::show(const std::string& label, double fraction, const std::string& detail, bool now) {
    if (!due(now)) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Rounded down, so the bar fills up only at 1: a fraction of 0.99 gives 23 of 24 cells.
    const int cells = static_cast<int>(fraction * kBarCells);
    char percent[16];
    std::snprintf(percent, sizeof(percent), "%3d %% [", static_cast<int>(fraction * 100));
    write(label + " " + percent + std::string(static_cast<std::size_t>(cells), '=') +
          std::string(static_cast<std::size_t>(kBarCells - cells), ' ') + "] " + detail);
}

void ProgressLine::show(const std::string& label, const std::string& detail, bool now) {
    if (!due(now)) return;
    write(label + " " + detail);
}

void ProgressLine::clear() {
    if (!written_) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
    written_ = false;
    width_ = 0;
}

void ProgressLine::write(const std::string& text) {
    // Padded over what the line held before.
    const std::size_t width = std::max(width_, text.size());
    std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(width - text.size(), ' ').c_str());
    std::fflush(stderr);
    written_ = true;
    // The padding is not counted, as those cells are already blank.
    width_ = text.size();
}

}  // namespace quorvel::tools
