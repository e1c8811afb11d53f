#include "playback/file_existence.h"

#include <filesystem>
#include <system_error>

namespace quorvel_native {

namespace {

// A char8_t path, so that the bytes are taken as UTF-8 also where the narrow
// encoding of the platform is something else (the ANSI code page on
// Windows).
std::filesystem::path utf8PathOf(const std::string& text) {
    std::u8string bytes;
    bytes.reserve(text.size());
    for (const char c : text) bytes.push_back(static_cast<char8_t>(c));
    return std::filesystem::path(bytes);
}

bool meansNotFound(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        error == std::errc::filename_too_long || error == std::errc::invalid_argument) {
        return true;
    }
#ifdef _WIN32
    // Where the error carries the system's own code rather than an errno.
    constexpr int kNotFoundCodes[] = {
        2,    // ERROR_FILE_NOT_FOUND
        3,    // ERROR_PATH_NOT_FOUND
        15,   // ERROR_INVALID_DRIVE
        53,   // ERROR_BAD_NETPATH
        67,   // ERROR_BAD_NET_NAME
        123,  // ERROR_INVALID_NAME
        161,  // ERROR_BAD_PATHNAME
        206,  // ERROR_FILENAME_EXCED_RANGE
    };
    if (error.category() == std::system_category()) {
        for (const int code : kNotFoundCodes) {
            if (error.value() == code) return true;
        }
    }
#endif
    return false;
}

}  // namespace

bool playbackFileExists(const std::string& utf8Path) {
    if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos) return false;
    const std::filesystem::path path = utf8PathOf(utf8Path);
    std::error_code error;
    // Reports a missing entry as false without an error; other failures set
    // `error`.
    const bool exists = std::filesystem::exists(path, error);
    if (!error) return exists;
    if (meansNotFound(error)) return false;
    throw std::filesystem::filesystem_error("cannot check the playback file", path, error);
}

}  // namespace quorvel_native
