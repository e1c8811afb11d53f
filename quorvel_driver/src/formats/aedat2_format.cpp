/*
 * Maps the class name from a file's header to an address layout and sensor size, by its last
 * dotted part in lower case.
 */
#include "formats/aedat2_format.h"

#include <string>

namespace quorvel::aedat2 {
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// "chips.Davis346Blue" becomes "davis346blue" and gives 346 x 260: DAVIS names match by prefix, so
// suffixes pass, while DVS128 names must match whole.
std::optional<Chip> chipOf(std::string_view className) {
    const std::size_t dot = className.find_last_of('.');
    const std::string name = lowered(dot == std::string_view::npos ? className : className.substr(dot + 1));
    if (name == "dvs128" || name == "tmpdiff128") return kDvs128;
    auto startsWith = [&name](std::string_view prefix) { return name.compare(0, prefix.size(), prefix) == 0; };
    if (startsWith("davis240")) return Chip{Layout::Davis, 240, 180};
    if (startsWith("davis346")) return Chip{Layout::Davis, 346, 260};
    if (startsWith("davis640")) return Chip{Layout::Davis, 640, 480};
    return std::nullopt;
}

}  // namespace quorvel::aedat2
