// Finding a function by name in a shared library that the process has
// loaded already, the one that holds a given address (for example the
// address of a function the module imports from it): how a capability that
// a library may or may not have is discovered at run time without linking
// against it. One source file per platform (library_symbol_posix.cpp,
// library_symbol_windows.cpp).
#pragma once

namespace quorvel_native {

// The address of the exported symbol `name` in the loaded library that
// holds `addressInLibrary`; null when there is no such library or it does
// not export the name. Never loads a library, and keeps none loaded on its
// account. Any thread.
void* findSymbolBeside(const void* addressInLibrary, const char* name);

}  // namespace quorvel_native
