// What both platforms share: the settings built on environmentValue
// (environment_posix.cpp, environment_windows.cpp).
#include "platform/environment.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace quorvel {

unsigned openThreads() {
    constexpr unsigned kMostThreads = 256;
    const std::string setting = environmentValue("QUORVEL_OPEN_THREADS");
    unsigned threads = 0;
    const char* end = setting.data() + setting.size();
    const auto parsed = std::from_chars(setting.data(), end, threads);
    if (!setting.empty() && parsed.ec == std::errc() && parsed.ptr == end && threads >= 1 && threads <= kMostThreads) {
        return threads;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quorvel
