// QUORVEL_OPEN_THREADS as the driver and the addon both read it: only a
// whole number from 1 to 256, nothing around it, counts; anything else
// leaves the choice to the machine. Read afresh, as a host may set it late.
#include "quorvel/open_threads_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/environment.h"

#ifndef _WIN32
#include <cstdlib>
#endif

namespace {

using quorvel::parseOpenThreadsSetting;

TEST(OpenThreadsSetting, OnlyAWholeNumberFromOneTo256Counts) {
    const struct {
        const char* text;
        std::optional<unsigned> threads;
    } cases[] = {
        {"1", 1u},       {"2", 2u},        {"256", 256u}, {"007", 7u},
        {"", std::nullopt},     {"0", std::nullopt},   {"257", std::nullopt},
        {"-1", std::nullopt},   {"+4", std::nullopt},  {" 4", std::nullopt},
        {"4 ", std::nullopt},   {"4x", std::nullopt},  {"0x10", std::nullopt},
        {"4.0", std::nullopt},  {"many", std::nullopt},
        {"99999999999999999999", std::nullopt},  // beyond unsigned: no wrap into range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseOpenThreadsSetting(c.text), c.threads) << '"' << c.text << '"';
    }
}

class OpenThreadsEnvironment : public ::testing::Test {
protected:
    void SetUp() override { saved_ = quorvel::environmentValue(quorvel::kOpenThreadsSettingName); }
    void TearDown() override { set(saved_.empty() ? nullptr : saved_.c_str()); }

    // Sets the variable in the process's own environment, as a host does
    // after start (nullptr removes it).
    static void set(const char* value) {
#ifdef _WIN32
        SetEnvironmentVariableA(quorvel::kOpenThreadsSettingName, value);
#else
        if (value == nullptr) ::unsetenv(quorvel::kOpenThreadsSettingName);
        else ::setenv(quorvel::kOpenThreadsSettingName, value, 1);
#endif
    }

private:
    std::string saved_;
};

TEST_F(OpenThreadsEnvironment, TheDriverFollowsTheSettingAsItIsNow) {
    set("3");
    EXPECT_EQ(quorvel::openThreadsSetting(), 3u);
    EXPECT_EQ(quorvel::openThreads(), 3u);
    set("5");
    EXPECT_EQ(quorvel::openThreads(), 5u);
    // A value too long for any valid number is refused, not cut short.
    set("40000000000000000000000000000000000000000");
    EXPECT_EQ(quorvel::openThreadsSetting(), std::nullopt);
    EXPECT_EQ(quorvel::openThreads(), quorvel::machineThreads());
    set(nullptr);
    EXPECT_EQ(quorvel::openThreadsSetting(), std::nullopt);
    EXPECT_EQ(quorvel::openThreads(), quorvel::machineThreads());
    EXPECT_GE(quorvel::machineThreads(), 1u);
}

}  // namespace
