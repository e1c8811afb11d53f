#include "convert/output_file.h"

#include <system_error>

#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel::tools {

unsigned long processId() { return static_cast<unsigned long>(_getpid()); }

bool claimName(const std::string& path) {
    // CREATE_NEW fails on anything at the name, a link included.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& why) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the name.
    if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
    const DWORD error = GetLastError();
    why = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? "something is at that name now"
                                                                       : std::system_category().message(static_cast<int>(error));
    return false;
}

}  // namespace quorvel::tools
