// resolveHostModule: the Windows delayed-binding notification hook through
// which the Node-API functions, imported from "node.exe", are bound to the
// running host. Installed as the binder's notification hook by
// host_binding.cpp; declared here so that tests can call it directly.
//
// On dliNotePreLoadLibrary for a library named "node.exe" (any letter case)
// it returns the handle of "libnode.dll" when that library is loaded in the
// process, else the handle of the main executable; the binder then takes the
// functions from that module instead of loading one. For every other
// notification or library name, and for a null description, it returns
// nullptr and the binder proceeds as usual. It loads nothing and takes no
// reference on the module it returns. Called by the binder on whichever
// thread makes the first call to a bound function; keeps no state.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <delayimp.h>

namespace quorvel_native {

FARPROC WINAPI resolveHostModule(unsigned notification, PDelayLoadInfo info);

}  // namespace quorvel_native

#endif
