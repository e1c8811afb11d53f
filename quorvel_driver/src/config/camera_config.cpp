/*
 * Reads the camera list out of an environment variable and turns it into checked configurations
 * plus one line of text per problem. The value is either the JSON array itself or the path of a
 * file holding it; both ways end in parseCameraConfigJson(), which hands each array element to a
 * short-lived EntryReader. Checks report failure by returning the reason as text, with an empty
 * string meaning success. The parsing loop puts the setting's name and the entry's number in front
 * of that reason and goes on with the next entry.
 */
#include "config/camera_config.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/random_access_file.h"
#include "platform/regular_file.h"

namespace quorvel {
namespace {

using Json = nlohmann::json;

constexpr const char* kSettingName = "QUORVEL_CAMERAS";
// A camera list is a few hundred bytes; anything far larger is not one, and
// is not read into memory.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;
// These three limits are also written out as text in the problem messages below (64, 1e9 and
// 2048), so a change here needs the same change there. kMaxSide must also stay within 16 bits,
// since readSide() narrows to that.
constexpr std::size_t kMaxSerialLength = 64;
constexpr double kMaxEventRate = 1e9;
constexpr std::int64_t kMaxSide = 2048;

// A member's value in a problem line: short, and never a multi-line dump.
std::string shown(const Json& value) {
    std::string text = value.dump();
    // A dump of 41 characters or more is cut to 37 plus three dots, so what is shown is at most 40
    // long.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

bool isAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    // A drive letter: C:\ or C:/
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string folderOf(const std::string& path) {
    // The slash is kept, so that a relative path can simply be appended: "cams/list.json" gives
    // "cams/". A bare file name gives an empty folder, which leaves replay paths relative to the
    // working folder.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Why the file at `path` cannot be read, in words that follow the path;
// empty when it can. Only a regular file counts, found out without opening
// it and checked again once open without waiting (as the readers do it:
// files/regular_file.h), so that a FIFO never makes listing the cameras
// wait for a writer and a folder or a device is never taken for a file.
std::string whyUnreadable(const std::string& path) {
    if (std::string why = whyNotARegularFile(path); !why.empty()) return why;
    if (!RandomAccessFile::open(path)) return "cannot be opened for reading as a regular file";
    return {};
}

// Checks one entry; on success fills `out` and returns an empty string, else
// returns what is wrong with it.
class EntryReader {
public:
    // Keeps references to all three arguments, so a reader must not outlive them; the parsing loop
    // uses it as a temporary within one expression.
    EntryReader(const Json& entry, const std::string& baseFolder, const ReplayFileCheck& check)
        : entry_(entry), baseFolder_(baseFolder), check_(check) {}

    std::string read(VirtualCameraConfig& out) {
        if (!entry_.is_object()) return "is not an object";
        const auto type = entry_.find("type");
        if (type == entry_.end() || !type->is_string()) return "needs a \"type\": \"simulated\" or \"replay\"";
        const auto serial = entry_.find("serial");
        if (serial == entry_.end() || !serial->is_string()) return "needs a \"serial\" string";
        const std::string serialText = serial->get<std::string>();
        if (serialText.empty() || serialText.size() > kMaxSerialLength) {
            return "\"serial\" must be 1 to 64 characters long";
        }
        // The bytes are compared as unsigned: where char is signed, the bytes of a non-ASCII UTF-8
        // character would be negative and be taken for control characters.
        for (const unsigned char c : serialText) {
            if (c < 0x20 || c == 0x7F) return "\"serial\" must not hold control characters";
        }
        if (*type == "simulated") return readSimulated(serialText, out);
        if (*type == "replay") return readReplay(serialText, out);
        return "\"type\" must be \"simulated\" or \"replay\", not " + shown(*type);
    }

private:
    // Called before the members are read, so that a misspelt optional member such as "heigth" is
    // reported instead of its default being used unnoticed.
    std::string unknownMember(std::initializer_list<const char*> known) const {
        for (const auto& [key, value] : entry_.items()) {
            bool found = false;
            for (const char* name : known) found = found || key == name;
            if (!found) return "has an unknown member \"" + key + "\"";
        }
        return {};
    }

    // A missing member leaves `out` alone, which keeps the default of the config struct. Unsigned
    // values are capped at kMaxSide + 1 before the cast: 5000000000 becomes 2049 and fails the
    // range check, while the message still quotes the number as written. A value such as 640.0 is
    // a float in JSON terms and is refused.
    std::string readSide(const char* name, std::uint16_t& out) const {
        const auto found = entry_.find(name);
        if (found == entry_.end()) return {};
        const std::string quoted = std::string("\"") + name + "\"";
        if (!found->is_number_integer()) return quoted + " must be an integer, not " + shown(*found);
        // Non-negative JSON integers parse as unsigned; keep huge ones huge.
        const std::int64_t value =
            found->is_number_unsigned()
                ? static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), kMaxSide + 1))
                : found->get<std::int64_t>();
        if (value < 1 || value > kMaxSide) return quoted + " must be from 1 to 2048, not " + shown(*found);
        out = static_cast<std::uint16_t>(value);
        return {};
    }

    std::string readSimulated(const std::string& serial, VirtualCameraConfig& out) const {
        auto problem = unknownMember({"type", "serial", "width", "height", "eventRate", "seed"});
        if (!problem.empty()) return problem;
        SimulatedCameraConfig config;
        config.serial = serial;
        if (problem = readSide("width", config.width); !problem.empty()) return problem;
        if (problem = readSide("height", config.height); !problem.empty()) return problem;
        if (const auto rate = entry_.find("eventRate"); rate != entry_.end()) {
            if (!rate->is_number()) return "\"eventRate\" must be a number, not " + shown(*rate);
            const double value = rate->get<double>();
            // Written as a negated range so that a NaN, for which each comparison is false, would
            // be refused as well.
            if (!(value > 0.0 && value <= kMaxEventRate)) {
                return "\"eventRate\" must be above 0 and at most 1e9 events per second, not " + shown(*rate);
            }
            config.eventRate = value;
        }
        if (const auto seed = entry_.find("seed"); seed != entry_.end()) {
            // The type is tested before the value is fetched: -1 is a signed integer and fails the
            // second test, and 1.5 is no integer at all.
            const bool valid =
                seed->is_number_unsigned() || (seed->is_number_integer() && seed->get<std::int64_t>() >= 0);
            if (!valid) return "\"seed\" must be a non-negative integer, not " + shown(*seed);
            config.seed = seed->get<std::uint64_t>();
        }
        // Assigned once every member has passed, so a refused entry leaves `out` as it was.
        out = config;
        return {};
    }

    std::string readReplay(const std::string& serial, VirtualCameraConfig& out) const {
        if (auto problem = unknownMember({"type", "serial", "path", "loop"}); !problem.empty()) return problem;
        ReplayCameraConfig config;
        config.serial = serial;
        const auto path = entry_.find("path");
        if (path == entry_.end() || !path->is_string() || path->get<std::string>().empty()) {
            return "needs a \"path\" string naming an event file";
        }
        config.path = path->get<std::string>();
        // Joined before the file is checked, so the check, the stored path and any message all
        // refer to the same file. With the base folder "cams/", "a.raw" becomes "cams/a.raw" and
        // "/data/a.raw" stays as it is.
        if (!baseFolder_.empty() && !isAbsolutePath(config.path)) config.path = baseFolder_ + config.path;
        if (const auto loop = entry_.find("loop"); loop != entry_.end()) {
            if (!loop->is_boolean()) return "\"loop\" must be true or false, not " + shown(*loop);
            config.loop = loop->get<bool>();
        }
        if (const std::string why = whyUnreadable(config.path); !why.empty()) {
            return "names a \"path\" that cannot be replayed: " + config.path + " " + why;
        }
        // An empty std::function tests false, so the check is optional. It comes after the test
        // for a readable regular file, and so is not asked about a folder or a FIFO.
        if (check_) {
            if (const std::string why = check_(config.path); !why.empty()) {
                return "names a \"path\" that cannot be replayed: " + config.path + ": " + why;
            }
        }
        out = config;
        return {};
    }

    const Json& entry_;
    const std::string& baseFolder_;
    const ReplayFileCheck& check_;
};

std::string problemLine(const std::string& what) { return std::string(kSettingName) + ": " + what; }

}  // namespace

const std::string& serialOf(const VirtualCameraConfig& config) {
    // The lambda's return type is spelled out because a deduced one would be a copy of the string,
    // and the reference returned here would then dangle. Each alternative of the variant must have
    // a `serial` member of type std::string.
    return std::visit([](const auto& camera) -> const std::string& { return camera.serial; }, config);
}

CameraConfigList parseCameraConfigJson(const std::string& text, const std::string& baseFolder,
                                       const ReplayFileCheck& check) {
    CameraConfigList list;
    // With the last argument false, the library gives back a discarded value on a syntax error
    // instead of throwing.
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        list.problems.push_back(problemLine("not valid JSON"));
        return list;
    }
    if (!parsed.is_array()) {
        list.problems.push_back(problemLine("must be a JSON array of cameras"));
        return list;
    }
    std::set<std::string> serials;
    for (std::size_t index = 0; index < parsed.size(); ++index) {
        VirtualCameraConfig config;
        std::string problem = EntryReader(parsed[index], baseFolder, check).read(config);
        // The serial is recorded only for an entry that passed its own checks, so a skipped entry
        // does not block a later one with the same serial. Of two valid entries the earlier wins.
        if (problem.empty() && !serials.insert(serialOf(config)).second) {
            problem = "uses the serial " + serialOf(config) + " of an earlier entry";
        }
        if (!problem.empty()) {
            list.problems.push_back(problemLine("entry " + std::to_string(index + 1) + " skipped: it " + problem));
            continue;
        }
        list.cameras.push_back(std::move(config));
    }
    return list;
}

CameraConfigList parseCamerasSetting(const std::string& value, const ReplayFileCheck& check) {
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // A path that starts with '[' is therefore taken for JSON. The array given directly has no
    // folder of its own, hence the empty base folder.
    if (value[first] == '[') return parseCameraConfigJson(value, {}, check);

    const auto last = value.find_last_not_of(" \t\r\n");
    const std::string path = value.substr(first, last - first + 1);
    CameraConfigList list;
    if (const std::string why = whyUnreadable(path); !why.empty()) {
        list.problems.push_back(problemLine("cannot read the file " + path + ": it " + why));
        return list;
    }
    const auto file = RandomAccessFile::open(path);
    if (!file || file->size() > kMaxFileBytes) {
        list.problems.push_back(problemLine("the file " + path + " is not a camera list (over 1 MiB)"));
        return list;
    }
    std::string text(static_cast<std::size_t>(file->size()), '\0');
    // A short read counts as a failure, for instance when the file shrank after its size was
    // taken; otherwise the rest of the text would be zero bytes.
    if (file->readAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size()) != text.size()) {
        list.problems.push_back(problemLine("cannot read the file " + path));
        return list;
    }
    return parseCameraConfigJson(text, folderOf(path), check);
}

CameraConfigList readCamerasSetting(const ReplayFileCheck& check) {
    return parseCamerasSetting(environmentValue(kSettingName), check);
}

}  // namespace quorvel
