// Running a check that could hang (a FIFO opened for reading waits for a
// writer) in a child process with a deadline, so that a regression shows as
// a failed test instead of a hung suite.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvel::testing {

// Runs `body` in a child process that must end within `seconds` and say
// yes; `no` is the failure when it says no. Where processes do not fork
// (Windows) it runs here, without a deadline.
inline ::testing::AssertionResult yesWithinSeconds(const std::function<bool()>& body, unsigned seconds = 20,
                                                   const char* no = "was not refused") {
#ifdef _WIN32
    (void)seconds;
    return body() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << no;
#else
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        alarm(seconds);  // a hang ends the child with SIGALRM
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << (WTERMSIG(status) == SIGALRM ? "hung" : "killed by a signal");
    }
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << no;
    return ::testing::AssertionSuccess();
#endif
}

}  // namespace quorvel::testing
