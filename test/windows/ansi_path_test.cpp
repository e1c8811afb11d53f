// utf8ToAnsiPath with the system's code-page functions: what the driver gets
// for ASCII, empty, accented and unrepresentable text and for text with a NUL
// inside, and that the narrow path it gets opens the file the caller named.
#include "base/ansi_path.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorvel_native {
namespace {

// The expectations below hold for Windows-1252, the ANSI code page of a
// Western European system (and of a new wine prefix).
constexpr UINT kWesternEuropean = 1252;

TEST(Utf8ToAnsiPath, ReturnsAsciiByteForByteAndEmptyForEmpty) {
    const std::string cases[] = {
        "",
        "C:\\recordings\\run-01.raw",
        "relative/with spaces/and~symbols!#$%&'()+,;=@[]^_`{}.raw",
        std::string("\x01\x7f", 2),
    };
    for (const auto& text : cases) EXPECT_EQ(utf8ToAnsiPath(text), text);
}

TEST(Utf8ToAnsiPath, ReadsTheInputOnlyUpToItsFirstNul) {
    EXPECT_EQ(utf8ToAnsiPath(std::string("C:\\a.raw\0C:\\b.raw", 17)), "C:\\a.raw");
    // Nothing before the NUL: the conversion yields the empty string, which
    // is not a failure.
    EXPECT_EQ(utf8ToAnsiPath(std::string("\0tail", 5)), "");
}

TEST(Utf8ToAnsiPath, WritesWesternEuropeanLettersAsTheirSingleCodePageByte) {
    if (GetACP() != kWesternEuropean) GTEST_SKIP() << "ANSI code page is " << GetACP();
    const struct {
        const char* utf8;
        const char* ansi;
    } cases[] = {
        {"C:\\tmp\\caf\xc3\xa9.raw", "C:\\tmp\\caf\xe9.raw"},        // U+00E9
        {"\xc3\x9c" "ber\\\xc3\x9f.raw", "\xdc" "ber\\\xdf.raw"},    // U+00DC, U+00DF
        {"\xe2\x82\xac-\xc3\xbf", "\x80-\xff"},                      // U+20AC is 0x80 in 1252
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToAnsiPath(c.utf8), c.ansi) << c.utf8;
}

TEST(Utf8ToAnsiPath, WritesCharactersOutsideTheCodePageAsItsDefaultCharacter) {
    if (GetACP() != kWesternEuropean) GTEST_SKIP() << "ANSI code page is " << GetACP();
    CPINFO info{};
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    const std::string fallback(1, static_cast<char>(info.DefaultChar[0]));
    // Ideographs have no best-fit Latin form either, so each becomes exactly
    // one default character, and the letters around them are kept.
    EXPECT_EQ(utf8ToAnsiPath("a\xe6\x97\xa5z"), "a" + fallback + "z");  // U+65E5
    EXPECT_EQ(utf8ToAnsiPath("C:\\\xe4\xb8\xad\xe6\x96\x87\\caf\xc3\xa9.raw"),
              "C:\\" + fallback + fallback + "\\caf\xe9.raw");  // U+4E2D U+6587
}

// The driver opens files with the narrow functions, which read bytes in the
// ANSI code page. Whatever name the caller gives as UTF-8 and that the code
// page can write must lead them to the file of that name.
class NonAsciiFileName : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring directory(MAX_PATH + 1, L'\0');
        directory.resize(GetTempPathW(static_cast<DWORD>(directory.size()), directory.data()));
        ASSERT_FALSE(directory.empty());
        wideName_ = directory + L"quorvel-caf\u00e9-\u00dc-" + std::to_wstring(GetCurrentProcessId()) +
                    L".raw";
        const int length = WideCharToMultiByte(CP_UTF8, 0, wideName_.c_str(), -1, nullptr, 0,
                                               nullptr, nullptr);
        ASSERT_GT(length, 1);
        utf8Name_.assign(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wideName_.c_str(), -1, utf8Name_.data(), length, nullptr,
                            nullptr);
        utf8Name_.pop_back();
        ansiName_ = utf8ToAnsiPath(utf8Name_);
    }
    void TearDown() override { DeleteFileW(wideName_.c_str()); }

    std::wstring wideName_;
    std::string utf8Name_;
    std::string ansiName_;
};

TEST_F(NonAsciiFileName, TheNarrowPathReadsAndWritesTheFileOfTheWideName) {
    if (GetACP() != kWesternEuropean) GTEST_SKIP() << "ANSI code page is " << GetACP();
    ASSERT_NE(ansiName_, utf8Name_);

    // Written under its wide name, read through the narrow path.
    {
        FILE* file = _wfopen(wideName_.c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fputs("evt", file);
        std::fclose(file);
    }
    {
        FILE* file = std::fopen(ansiName_.c_str(), "rb");
        ASSERT_NE(file, nullptr) << "fopen of the narrow path failed";
        char text[4] = {};
        EXPECT_EQ(std::fread(text, 1, 3, file), 3u);
        std::fclose(file);
        EXPECT_STREQ(text, "evt");
    }
    const HANDLE mapped = CreateFileA(ansiName_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(mapped, INVALID_HANDLE_VALUE) << "CreateFileA failed, error " << GetLastError();
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(mapped, &size));
    EXPECT_EQ(size.QuadPart, 3);
    CloseHandle(mapped);

    // Written through the narrow path (as a recording is), found by its wide
    // name.
    ASSERT_TRUE(DeleteFileW(wideName_.c_str()));
    {
        FILE* file = std::fopen(ansiName_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    EXPECT_NE(GetFileAttributesW(wideName_.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace quorvel_native
