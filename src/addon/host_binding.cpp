// resolveHostModule: on Windows the Node-API functions are imported from
// "node.exe" and bound on first use. This delayed-binding hook redirects that
// import to the running host, so the addon works in node.exe as well as in an
// application that embeds the runtime (libnode.dll) under another name.
// Elsewhere the loader resolves the host's functions by itself.
#if defined(_WIN32)

#include "addon/host_binding.h"

namespace quorvel_native {

FARPROC WINAPI resolveHostModule(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) {
        return nullptr;
    }
    if (_stricmp(info->szDll, "node.exe") != 0) return nullptr;
    HMODULE host = GetModuleHandleA("libnode.dll");
    if (host == nullptr) host = GetModuleHandleA(nullptr);
    return reinterpret_cast<FARPROC>(host);
}

}  // namespace quorvel_native

// The binder reads this hook before every binding step. <delayimp.h> has
// declared it, with C linkage; mingw-w64 declares it writable, unlike the
// const of other toolchains, and the definition must match the declaration.
PfnDliHook __pfnDliNotifyHook2 = quorvel_native::resolveHostModule;

#endif
