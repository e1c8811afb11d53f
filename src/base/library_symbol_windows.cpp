#include "base/library_symbol.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel_native {

void* findSymbolBeside(const void* addressInLibrary, const char* name) {
    HMODULE library = nullptr;
    // UNCHANGED_REFCOUNT: the module stays loaded through whoever loaded it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(addressInLibrary), &library)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

}  // namespace quorvel_native
