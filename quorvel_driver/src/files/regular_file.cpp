// What both platforms' regular files share (regular_file_posix.cpp,
// regular_file_windows.cpp hold the rest).
#include "files/regular_file.h"

namespace quorvel {

RegularFileCreationSeam& regularFileCreationSeam() {
    static RegularFileCreationSeam seam;
    return seam;
}

}  // namespace quorvel
