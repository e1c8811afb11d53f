// Marks what the driver library exports from its shared library.
#pragma once

#if defined(_WIN32)
#if defined(QUORVEL_DRIVER_BUILD)
#define QUORVEL_API __declspec(dllexport)
#else
#define QUORVEL_API __declspec(dllimport)
#endif
#else
#define QUORVEL_API __attribute__((visibility("default")))
#endif
