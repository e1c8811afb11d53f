#include "common/terminal.h"

#include <atomic>
#include <cstdio>

#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel::tools {
namespace {

std::atomic<int> requests{0};

BOOL WINAPI onConsoleControl(DWORD) {
    // TRUE: handled, the process goes on; a second request is left to the
    // default handler, which ends it.
    return requests.fetch_add(1) == 0 ? TRUE : FALSE;
}

}  // namespace

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void catchStopRequests() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool stopRequested() { return requests.load() > 0; }

}  // namespace quorvel::tools
