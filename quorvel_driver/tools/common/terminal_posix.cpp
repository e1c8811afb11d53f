/*
 * Counts stop signals in an atomic that the handler raises and stopRequested() reads, so a loop
 * that polls it can end in its own time.
 */
#include "common/terminal.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace quorvel::tools {
namespace {

std::atomic<int> requests{0};

extern "C" void onStopSignal(int signal) {
    if (requests.fetch_add(1) > 0) {
        // A second request: the default action, at once.
        std::signal(signal, SIG_DFL);
        // This signal is blocked while its handler runs, so the raised one ends the process as the
        // handler returns.
        std::raise(signal);
    }
}

}  // namespace

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void catchStopRequests() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool stopRequested() { return requests.load() > 0; }

}  // namespace quorvel::tools
