// ProgressLine: one line on standard error that a long task rewrites as it
// goes ("converting ... 45 % [=========           ] 12.3 Mev/s"), at most
// a few times a second, and clears when it is done. Silent when standard
// error is no terminal (a pipe, a log), so that programs reading the
// tools' output see none of it.
//
// Threads: one thread at a time.
#pragma once

#include <chrono>
#include <string>

namespace quorvel::tools {

class ProgressLine {
public:
    // `shown`: whether to write anything at all (standardErrorIsTerminal()
    // and whatever else the caller decides).
    explicit ProgressLine(bool shown);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The line: `label`, then, for a fraction in [0, 1], a percentage and a
    // bar, then `detail`. Rewritten only when a fifth of a second passed
    // since the last time (or `now` says so).
    void show(const std::string& label, double fraction, const std::string& detail, bool now = false);
    // The same without a fraction (a task whose length is unknown).
    void show(const std::string& label, const std::string& detail, bool now = false);
    // Clears the line.
    void clear();

private:
    bool due(bool now);
    void write(const std::string& text);

    const bool shown_;
    bool written_ = false;
    std::size_t width_ = 0;  // of the text on the line
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace quorvel::tools
