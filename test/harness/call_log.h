// The ordered log of every driver call that scripted objects receive, so a
// test can assert which calls the addon made and in which order. Entries read
// "camera <serial> <operation> [arguments]", "tool <tool name> <operation>
// ...", "reader <path> <operation> ...". Safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace harness {

void logCall(std::string entry);
std::vector<std::string> loggedCalls();
void clearCalls();

}  // namespace harness
