// Timing and memory readings shared by the benchmark programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_support {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"); 0 where there is
// none (Linux only).
inline std::uint64_t statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

// Makes VmHWM start again from the memory held now (Linux only).
inline void resetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

}  // namespace bench_support
