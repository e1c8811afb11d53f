#include "base/library_symbol.h"

#include <dlfcn.h>

namespace quorvel_native {

void* findSymbolBeside(const void* addressInLibrary, const char* name) {
    Dl_info info{};
    if (dladdr(addressInLibrary, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    // RTLD_NOLOAD: only a library already loaded, which the address says it
    // is; the handle adds a reference that dlclose takes back, and the
    // library stays loaded through the reference that holds it already.
    void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* symbol = dlsym(library, name);
    dlclose(library);
    return symbol;
}

}  // namespace quorvel_native
