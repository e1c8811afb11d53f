// QUORVEL_OPEN_THREADS: how many threads opening a file may use, a whole
// number from 1 to 256 (1: the opening pass runs on the calling thread
// alone). The driver and a host that builds on it read the one setting the
// same way, so this unit is header-only: a host compiles it into itself and
// needs nothing of the library for it, whichever library it is linked to.
//
// Include it from a source file only: on Windows it brings <windows.h>.
// Threads: every function may be called from any thread; the setting is
// read afresh at each call, so a host may change it while running.
#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace quorvel {

inline constexpr const char* kOpenThreadsSettingName = "QUORVEL_OPEN_THREADS";
inline constexpr unsigned kMostOpenThreads = 256;

// The number that `text` holds when it is a whole number from 1 to
// kMostOpenThreads and nothing else; empty otherwise.
inline std::optional<unsigned> parseOpenThreadsSetting(std::string_view text) {
    unsigned threads = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, threads);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || threads < 1 || threads > kMostOpenThreads) {
        return std::nullopt;
    }
    return threads;
}

// The setting as the process's environment holds it now; empty when it is
// not set or holds anything but such a number.
inline std::optional<unsigned> openThreadsSetting() {
#ifdef _WIN32
    // The C runtime's getenv sees the environment the process started with;
    // a host that sets a variable later (Node, for process.env) changes only
    // the process's own block. A valid value is a short number in ASCII.
    char value[32];
    const DWORD length = GetEnvironmentVariableA(kOpenThreadsSettingName, value, sizeof value);
    if (length == 0 || length >= sizeof value) return std::nullopt;
    return parseOpenThreadsSetting(std::string_view(value, length));
#else
    const char* value = std::getenv(kOpenThreadsSettingName);
    return value == nullptr ? std::nullopt : parseOpenThreadsSetting(value);
#endif
}

// The machine's hardware threads, at least 1.
inline unsigned machineThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace quorvel
