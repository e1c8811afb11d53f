/*
 * Picks the vector path of the process from the CPU's features and the environment. chosen() runs
 * decide(), which on the first call hands QUORVEL_SIMD and the list from supportedPaths() to
 * choosePath(), prints any warning and stores the result in an atomic. PathOverride replaces that
 * value for its own lifetime. On x86 the features are probed once and cached; elsewhere just the
 * plain path is supported.
 */
#include "simd/simd_path.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if QUORVEL_SIMD_X86
#include <cpuid.h>
#endif

namespace quorvel::simd {
namespace {

#if QUORVEL_SIMD_X86

struct CpuFeatures {
    bool avx2 = false;    // with the scalar extensions its path uses
    bool avx512 = false;  // the subset its path uses
};

// The register state the operating system saves (XCR0): a CPU that has the
// instructions is of no use when their registers are not kept across
// context switches.
std::uint64_t savedRegisterState() {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

CpuFeatures detect() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osSaves = (c >> 27) & 1u;  // OSXSAVE: xgetbv may be used
    const bool popcnt = (c >> 23) & 1u;
    const bool avx = (c >> 28) & 1u;
    // Both flags stay false here. Without OSXSAVE the xgetbv in savedRegisterState() would raise
    // an invalid-opcode fault.
    if (!osSaves || !avx) return f;
    const std::uint64_t state = savedRegisterState();
    // Every bit of a mask must be set: a state of 0x7 gives ymmSaved but not zmmSaved, 0xE7 gives
    // both.
    const bool ymmSaved = (state & 0x6u) == 0x6u;     // SSE and AVX state
    const bool zmmSaved = (state & 0xE6u) == 0xE6u;   // plus opmask and the upper ZMM registers
    unsigned maxLeaf = 0;
    maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    const bool bmi1 = (b >> 3) & 1u;
    const bool avx2 = (b >> 5) & 1u;
    const bool bmi2 = (b >> 8) & 1u;
    const bool avx512f = (b >> 16) & 1u;
    const bool avx512bw = (b >> 30) & 1u;
    const bool avx512vl = (b >> 31) & 1u;
    const bool avx512vbmi = (c >> 1) & 1u;
    const bool avx512vbmi2 = (c >> 6) & 1u;
    const bool avx512bitalg = (c >> 12) & 1u;
    unsigned ea = 0, eb = 0, ec = 0, ed = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &ea, &eb, &ec, &ed) && ((ec >> 5) & 1u);
    f.avx2 = ymmSaved && avx2 && bmi1 && bmi2 && popcnt && lzcnt;
    // Requires f.avx2 as well, so a machine with the widest path also has the one below it.
    f.avx512 = f.avx2 && zmmSaved && avx512f && avx512bw && avx512vl && avx512vbmi && avx512vbmi2 && avx512bitalg;
    return f;
}

const CpuFeatures& features() {
    static const CpuFeatures f = detect();
    return f;
}

#endif

// What chosen() answers; set once from the environment, changed only by
// PathOverride.
std::atomic<Path> current{Path::Plain};
std::once_flag decided;

void decide() {
    std::call_once(decided, [] {
        const PathChoice choice = choosePath(std::getenv("QUORVEL_SIMD"), supportedPaths());
        if (!choice.warning.empty()) std::fprintf(stderr, "quorvel: %s\n", choice.warning.c_str());
        current.store(choice.path);
    });
}

}  // namespace

std::optional<Path> parsePath(std::string_view text) {
    for (Path p : {Path::Plain, Path::Sse2, Path::Avx2, Path::Avx512}) {
        // The match is exact, so "AVX2" or "avx2 " gives nullopt.
        if (text == name(p)) return p;
    }
    return std::nullopt;
}

bool supported(Path path) {
    switch (path) {
    case Path::Plain: return true;
#if QUORVEL_SIMD_X86
    case Path::Sse2: return true;
    case Path::Avx2: return features().avx2;
    case Path::Avx512: return features().avx512;
#else
    default: return false;
#endif
    }
    return false;
}

std::vector<Path> supportedPaths() {
    std::vector<Path> paths;
    for (Path p : {Path::Plain, Path::Sse2, Path::Avx2, Path::Avx512}) {
        if (supported(p)) paths.push_back(p);
    }
    return paths;
}

PathChoice choosePath(const char* wanted, const std::vector<Path>& available) {
    // Relies on the narrowest-first order: for plain, sse2, avx2 the last entry, avx2, is the
    // widest.
    const Path widest = available.empty() ? Path::Plain : available.back();
    // An empty variable counts as not set and gives no warning.
    if (wanted == nullptr || *wanted == '\0') return {widest, ""};
    const std::string value = wanted;
    const std::string fallback = "; using " + std::string(name(widest));
    const auto path = parsePath(value);
    if (!path) return {widest, "QUORVEL_SIMD=" + value + " names no path (plain, sse2, avx2, avx512)" + fallback};
    if (std::find(available.begin(), available.end(), *path) == available.end()) {
        return {widest, "QUORVEL_SIMD=" + value + ": this CPU cannot run that path" + fallback};
    }
    return {*path, ""};
}

Path chosen() {
    decide();
    return current.load();
}

// Going through chosen() forces the one-time decision first; otherwise a later first call would
// run decide() and overwrite the override.
PathOverride::PathOverride(Path path) : previous_(chosen()) {
    if (supported(path)) current.store(path);
}

// Puts back the value found at construction, so nested overrides must end in reverse order of
// creation, as scopes do.
PathOverride::~PathOverride() { current.store(previous_); }

}  // namespace quorvel::simd
