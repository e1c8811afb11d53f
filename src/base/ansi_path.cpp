#include "base/ansi_path.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace quorvel_native {

#if defined(_WIN32)

std::string utf8ToAnsiPath(const std::string& text) {
    if (text.empty()) return {};

    // Both conversions are asked for their size first; the lengths include
    // the terminating NUL because the input is passed NUL-terminated, which
    // also cuts it at its first NUL byte.
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (wideLength <= 0) return text;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), wideLength) == 0) {
        return text;
    }
    if (!wide.empty() && wide.back() == L'\0') wide.pop_back();

    const int narrowLength =
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0) return text;
    std::string narrow(static_cast<std::size_t>(narrowLength), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), narrowLength, nullptr,
                            nullptr) == 0) {
        return text;
    }
    if (!narrow.empty() && narrow.back() == '\0') narrow.pop_back();
    return narrow;
}

#else

std::string utf8ToAnsiPath(const std::string& text) { return text; }

#endif

}  // namespace quorvel_native
