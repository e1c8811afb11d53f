// The process environment on Windows (see environment.h).
#include "platform/environment.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel {

// The C runtime's getenv sees the environment as it was when the process
// started; a host that sets a variable later changes only the process's own
// block, read here as UTF-16.
std::string environmentValue(const char* name) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (length == 0) return {};
    std::wstring wide(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(wideName.c_str(), wide.data(), length);
    if (written == 0 || written >= length) return {};
    wide.resize(written);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr,
                        nullptr);
    return text;
}

}  // namespace quorvel
