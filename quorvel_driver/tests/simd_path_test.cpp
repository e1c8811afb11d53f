// The choice of decoding path from QUORVEL_SIMD and what the CPU runs: the
// path asked for when the CPU runs it, else the widest it runs, with a word
// on standard error for a path it cannot run or a value that names none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simd/simd_path.h"

namespace quorvel::simd {
namespace {

struct ChoiceCase {
    const char* wanted;  // null: not set
    std::vector<Path> available;
    Path path;
    std::string warning;
};

TEST(SimdPath, TheVariableChoosesAmongThePathsTheCpuRuns) {
    const std::vector<Path> upToAvx2 = {Path::Plain, Path::Sse2, Path::Avx2};
    const std::vector<Path> all = {Path::Plain, Path::Sse2, Path::Avx2, Path::Avx512};
    const ChoiceCase cases[] = {
        {nullptr, upToAvx2, Path::Avx2, ""},
        {"", all, Path::Avx512, ""},
        {"plain", all, Path::Plain, ""},
        {"sse2", all, Path::Sse2, ""},
        {"avx2", upToAvx2, Path::Avx2, ""},
        {"avx512", all, Path::Avx512, ""},
        {"avx512", upToAvx2, Path::Avx2, "QUORVEL_SIMD=avx512: this CPU cannot run that path; using avx2"},
        {"avx2", {Path::Plain}, Path::Plain, "QUORVEL_SIMD=avx2: this CPU cannot run that path; using plain"},
        {"AVX2", all, Path::Avx512, "QUORVEL_SIMD=AVX2 names no path (plain, sse2, avx2, avx512); using avx512"},
        {"avx", upToAvx2, Path::Avx2, "QUORVEL_SIMD=avx names no path (plain, sse2, avx2, avx512); using avx2"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.wanted == nullptr ? "(not set)" : c.wanted);
        const PathChoice choice = choosePath(c.wanted, c.available);
        EXPECT_EQ(choice.path, c.path);
        EXPECT_EQ(choice.warning, c.warning);
    }
}

TEST(SimdPath, AnOverrideLastsAsLongAsItsScopeAndIgnoresWhatTheCpuCannotRun) {
    const Path before = chosen();
    for (const Path p : supportedPaths()) {
        const PathOverride use(p);
        EXPECT_EQ(chosen(), p);
    }
    EXPECT_EQ(chosen(), before);
    if (!supported(Path::Avx512)) {
        const PathOverride use(Path::Avx512);
        EXPECT_EQ(chosen(), before);
    }
}

}  // namespace
}  // namespace quorvel::simd
