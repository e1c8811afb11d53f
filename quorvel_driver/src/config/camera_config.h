// The virtual cameras of the driver's QUORVEL_CAMERAS setting: a JSON array,
// or the path of a JSON file holding one. Each entry is an object:
//   {"type": "simulated", "serial": "...", "width": 640, "height": 480,
//    "eventRate": 2000000, "seed": 1}
//   {"type": "replay", "serial": "...", "path": "recording.raw", "loop": false}
// width and height are integers from 1 to 2048; eventRate is events per
// second, above 0 and at most 1e9; seed a non-negative integer; loop a
// boolean. Those members may be left out and take the values shown. A
// replay's relative path is taken from the folder of the file the setting
// names, or from the working folder when the setting holds the array itself.
//
// An entry that is not valid (unknown type or member, a value of the wrong
// kind or out of range, a serial used before, a replay file that cannot be
// opened) is skipped with one problem naming it; the other entries still
// count. Replay files and the setting's own file are read only when they
// are regular files (a folder, a FIFO, a device is named as such), and
// never in a way that waits: listing the cameras cannot hang on them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

struct SimulatedCameraConfig {
    std::string serial;
    std::uint16_t width = 640;
    std::uint16_t height = 480;
    double eventRate = 2000000.0;
    std::uint64_t seed = 1;
};

struct ReplayCameraConfig {
    std::string serial;
    std::string path;  // bytes as the platform's file functions take them
    bool loop = false;
};

using VirtualCameraConfig = std::variant<SimulatedCameraConfig, ReplayCameraConfig>;

struct CameraConfigList {
    std::vector<VirtualCameraConfig> cameras;  // in the setting's order
    std::vector<std::string> problems;         // one line each, without newline
};

const std::string& serialOf(const VirtualCameraConfig& config);

// Why no reader takes a replay's file, in the words of the reader that
// recognised it; empty when one takes it. A setting read with such a check
// skips a replay entry whose file is refused, with that reason.
using ReplayFileCheck = std::function<std::string(const std::string& path)>;

// Parses JSON text holding the array; relative replay paths are joined to
// `baseFolder` (empty: left as they are).
CameraConfigList parseCameraConfigJson(const std::string& text, const std::string& baseFolder,
                                       const ReplayFileCheck& check = {});

// Parses a value of the setting: the array itself when it starts with '['
// (after blanks), else the path of a file holding it. Empty or blank: no
// cameras, no problem.
CameraConfigList parseCamerasSetting(const std::string& value, const ReplayFileCheck& check = {});

// Reads and parses the QUORVEL_CAMERAS environment variable.
CameraConfigList readCamerasSetting(const ReplayFileCheck& check = {});

}  // namespace quorvel
