// What both platforms' regular files share (regular_file_posix.cpp,
// regular_file_windows.cpp hold the rest).
#include "platform/regular_file.h"

#include <utility>

#include "platform/regular_file_refusals.h"

namespace quorvel {

RegularFileCreationSeam& regularFileCreationSeam() {
    static RegularFileCreationSeam seam;
    return seam;
}

CreatedFile refusedCreation(std::string why) {
    CreatedFile out;
    out.refusal = std::move(why);
    return out;
}

std::string otherHardLinks(std::uint64_t links) {
    // None: the entry was removed or renamed over between its look and now.
    if (links == 0) return kReplacedWhileOpened;
    return "has " + std::to_string(links - 1) + " other hard link(s), whose file writing would change too";
}

}  // namespace quorvel
