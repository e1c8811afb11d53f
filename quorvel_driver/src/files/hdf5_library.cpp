#include "files/hdf5_library.h"

#include "files/hdf5_filters.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace quorvel::hdf5 {
namespace {

std::recursive_mutex& libraryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void setUpLibrary() {
    H5open();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
#ifndef _WIN32
    // Debian's LZF plugin (hdf5-plugin-lzf) calls lzf_decompress without
    // naming liblzf among its own libraries, so it loads only where liblzf
    // is already loaded for everyone: made so here, before the library
    // first looks for the plugin. Without liblzf1 the filter stays
    // unavailable, and files that use it are refused naming it.
    dlopen("liblzf.so.1", RTLD_NOW | RTLD_GLOBAL);
#endif
    // Where libhdf5 has no plugins (the Windows build), the driver's own.
    registerOwnFilters();
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockLibrary() {
    std::unique_lock<std::recursive_mutex> lock(libraryMutex());
    static const bool ready = (setUpLibrary(), true);
    (void)ready;
    return lock;
}

void Id::reset() {
    if (id_ < 0) return;
    const auto lock = lockLibrary();
    switch (H5Iget_type(id_)) {
        case H5I_FILE: H5Fclose(id_); break;
        case H5I_GROUP: H5Gclose(id_); break;
        case H5I_DATASET: H5Dclose(id_); break;
        case H5I_DATASPACE: H5Sclose(id_); break;
        case H5I_DATATYPE: H5Tclose(id_); break;
        case H5I_ATTR: H5Aclose(id_); break;
        case H5I_GENPROP_LST: H5Pclose(id_); break;
        default: H5Idec_ref(id_); break;
    }
    id_ = H5I_INVALID_HID;
}

std::string errorText() {
    std::string text;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned depth, const H5E_error2_t* entry, void* out) -> herr_t {
            if (depth == 0 && entry->desc != nullptr) *static_cast<std::string*>(out) = entry->desc;
            return 0;
        },
        &text);
    H5Eclear2(H5E_DEFAULT);
    return text;
}

}  // namespace quorvel::hdf5
