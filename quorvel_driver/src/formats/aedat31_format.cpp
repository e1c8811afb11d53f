/*
 * Finds a sensor's pixel size by searching an upper-cased copy of its device name for the known
 * model names.
 */
#include "formats/aedat31_format.h"

#include <string>

namespace quorvel::aedat31 {

std::optional<Sensor> sensorOf(std::string_view device) {
    std::string name(device);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    auto names = [&name](std::string_view part) { return name.find(part) != std::string::npos; };
    // First match wins: "iniDavis346b" becomes "INIDAVIS346B" and gives 346 x 260.
    if (names("DVS128")) return Sensor{128, 128};
    if (names("DAVIS240")) return Sensor{240, 180};
    if (names("DAVIS346")) return Sensor{346, 260};
    if (names("DAVIS640")) return Sensor{640, 480};
    return std::nullopt;
}

}  // namespace quorvel::aedat31
