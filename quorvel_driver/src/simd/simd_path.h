// Which vector instructions the decoders use: one path for the whole
// process, chosen once from what the CPU (and the operating system, which
// must save the wide registers) supports. The baseline build needs nothing
// beyond SSE2, so the same binary runs everywhere; the wider paths live in
// functions compiled for their own target (the regions below) and are only
// called once this check passed.
//
// QUORVEL_SIMD=plain|sse2|avx2|avx512 forces a path, so that one machine can
// run every path it has. A path the CPU lacks is not taken: the widest one
// it has is used instead, and standard error says so. `plain` is the
// word-by-word code that every vector path is tested against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::simd {

enum class Path : std::uint8_t {
    Plain,   // no vector blocks: the reference
    Sse2,    // the x86-64 baseline
    Avx2,    // with BMI1, BMI2, POPCNT and LZCNT, which every AVX2 CPU has
    Avx512,  // F, BW, VL, VBMI, VBMI2 and BITALG (Ice Lake, Zen 4 and later)
};

constexpr std::string_view name(Path path) {
    switch (path) {
    case Path::Plain: return "plain";
    case Path::Sse2: return "sse2";
    case Path::Avx2: return "avx2";
    case Path::Avx512: return "avx512";
    }
    return "?";
}

std::optional<Path> parsePath(std::string_view text);

// Whether this CPU and operating system can run `path`.
bool supported(Path path);

// Every path this machine can run, narrowest first.
std::vector<Path> supportedPaths();

// The path of this process: QUORVEL_SIMD's when supported, else the widest
// supported. Decided on the first call; a decoder takes it when it is made.
Path chosen();

// The rule chosen() follows, for a value of QUORVEL_SIMD (null: not set)
// on a machine that runs the paths `available` (narrowest first): the path,
// and what to tell standard error ("" when all is as asked).
struct PathChoice {
    Path path;
    std::string warning;
};
PathChoice choosePath(const char* wanted, const std::vector<Path>& available);

// For tests, fuzz targets and benchmarks: makes chosen() answer `path`
// until destroyed, so that readers opened meanwhile decode with it; a path
// the machine cannot run changes nothing. Not for use while other threads
// open readers.
class PathOverride {
public:
    explicit PathOverride(Path path);
    ~PathOverride();
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

private:
    Path previous_;
};

}  // namespace quorvel::simd

#if defined(__x86_64__) || defined(_M_X64)
#define QUORVEL_SIMD_X86 1
#else
#define QUORVEL_SIMD_X86 0
#endif

// The wider paths' code lies between QUORVEL_TARGET_AVX2_BEGIN (or
// QUORVEL_TARGET_AVX512_BEGIN) and QUORVEL_TARGET_END: every function
// defined there is compiled for that target, as if each carried the
// attribute, and nothing else in the program is. Include every header the
// region needs before it begins, so that no inline function of a shared
// header is compiled for the wider target (the linker might keep that copy
// for callers on any CPU).
#if defined(__clang__)
#define QUORVEL_TARGET_AVX2_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi,bmi2,popcnt,lzcnt\"))), apply_to = function)")
// (A _Pragma takes one string literal, so the lists stay on one line.)
#define QUORVEL_TARGET_AVX512_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,avx2,bmi,bmi2,popcnt,lzcnt\"))), apply_to = function)")
#define QUORVEL_TARGET_END _Pragma("clang attribute pop")
#else
// GCC before 13 fills the unused part of many AVX-512 results from a vector
// initialised with itself ("undefined" on purpose), which its own
// uninitialised-use warnings then report at every caller; inside the
// region they say nothing about our code.
#if __GNUC__ < 13
#define QUORVEL_QUIET_UNDEFINED_VECTORS \
    _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#else
#define QUORVEL_QUIET_UNDEFINED_VECTORS
#endif
#define QUORVEL_TARGET_AVX2_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi,bmi2,popcnt,lzcnt\")") _Pragma("GCC diagnostic push")
#define QUORVEL_TARGET_AVX512_BEGIN \
    _Pragma("GCC push_options")     \
    _Pragma("GCC target(\"avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,avx2,bmi,bmi2,popcnt,lzcnt\")") \
    _Pragma("GCC diagnostic push") QUORVEL_QUIET_UNDEFINED_VECTORS
#define QUORVEL_TARGET_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif
