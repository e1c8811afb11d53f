#include "playback/open_threads.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>

namespace quorvel_native {

namespace {

constexpr const char* kSettingName = "QUORVEL_OPEN_THREADS";
constexpr unsigned kMostThreads = 256;

#ifdef _WIN32
// The C runtime's getenv sees the environment as the process started with;
// a host that sets a variable later (Node, for process.env) changes only the
// process's own block. The value is a number: its characters are ASCII.
std::string settingText() {
    char value[32];
    const DWORD length = GetEnvironmentVariableA(kSettingName, value, sizeof value);
    return length == 0 || length >= sizeof value ? std::string() : std::string(value, length);
}
#else
std::string settingText() {
    const char* value = std::getenv(kSettingName);
    return value == nullptr ? std::string() : std::string(value);
}
#endif

}  // namespace

std::optional<unsigned> openThreadsSetting() {
    const std::string text = settingText();
    unsigned threads = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, threads);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || threads < 1 || threads > kMostThreads) {
        return std::nullopt;
    }
    return threads;
}

unsigned machineThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace quorvel_native
