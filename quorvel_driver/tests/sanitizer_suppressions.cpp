// What LeakSanitizer is not to report in the driver's tests: memory that a
// library outside ours keeps for the life of the process. libblosc (which
// Debian's blosc filter plugin loads) allocates its global context once and
// frees it only when asked, which the plugin never does; libhdf5 unloads its
// plugins at exit, before the leak check, so libblosc is kept loaded here
// for the check to name it.
#if !defined(_WIN32)
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libblosc.so\n"; }

namespace {
[[maybe_unused]] void* const keptBlosc = dlopen("libblosc.so.1", RTLD_NOW | RTLD_NODELETE);
}  // namespace
#endif
