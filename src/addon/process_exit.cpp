#include "addon/process_exit.h"

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace {
std::atomic<bool> terminating{false};
}  // namespace

// The C runtime calls this before it destroys the DLL's static objects. A
// non-null `reserved` on detach means the whole process is ending, rather
// than the DLL being unloaded from a process that goes on.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) terminating = true;
    return TRUE;
}

namespace quorvel_native {

bool processIsTerminating() { return terminating.load(); }

}  // namespace quorvel_native

#else

namespace quorvel_native {

bool processIsTerminating() { return false; }

}  // namespace quorvel_native

#endif
