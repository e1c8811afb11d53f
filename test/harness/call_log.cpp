/*
 * Keeps the entries in one process-wide vector behind a mutex; loggedCalls returns a copy, so
 * later calls do not alter a caller's list.
 */
#include "call_log.h"

#include <mutex>

namespace harness {
namespace {
std::mutex logMutex;
std::vector<std::string> entries;
}  // namespace

void logCall(std::string entry) {
    std::lock_guard<std::mutex> lock(logMutex);
    entries.push_back(std::move(entry));
}

std::vector<std::string> loggedCalls() {
    std::lock_guard<std::mutex> lock(logMutex);
    return entries;
}

void clearCalls() {
    std::lock_guard<std::mutex> lock(logMutex);
    entries.clear();
}

}  // namespace harness
