// What LeakSanitizer is not to report in the driver's tests: memory that a
// library outside ours loses, where nothing of ours holds it.
// - libblosc (which Debian's blosc filter plugin loads) allocates its
//   global context once and frees it only when asked, which the plugin
//   never does; libhdf5 unloads its plugins at exit, before the leak check,
//   so libblosc is kept loaded here for the check to name it.
// - libhdf5 1.10.8 loses the storage layout it read when H5Dopen2 then
//   fails on a damaged layout message (the call returns no id to close).
#if !defined(_WIN32)
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libblosc.so\nleak:H5D__layout_oh_read\n"; }
// libhdf5 is built without frame pointers: only the slow unwinder finds
// the function a suppression names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {
[[maybe_unused]] void* const keptBlosc = dlopen("libblosc.so.1", RTLD_NOW | RTLD_NODELETE);
}  // namespace
#endif
