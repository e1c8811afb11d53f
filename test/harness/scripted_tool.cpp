/*
 * Plays a camera tool whose parameters live in two separate tables built from the script. Entries
 * of "descriptors" are handed to the base class and read or changed through describedValue and
 * changeDescribedValue; entries of "map" answer parameters, getInfo, getValue and setValue. The
 * same name may occur in both, with independent values. Operations log first and then apply a
 * scripted throw, so failed calls appear in the log too; mutex_ guards the tables afterwards.
 */
#include "scripted_tool.h"

#include <stdexcept>

#include "call_log.h"

namespace harness {
namespace {

// A free function because its result is needed for the base class, before the tool's members
// exist. "type" and "info" are read independently, so a script can make them disagree.
std::vector<quorvel::ParamDescriptor> readDescriptors(const Json& script) {
    std::vector<quorvel::ParamDescriptor> descriptors;
    const Json items = valueOr(script, "descriptors", Json::array());
    for (const Json& item : items) {
        quorvel::ParamDescriptor descriptor;
        descriptor.name = valueOr(item, "name", std::string{});
        descriptor.type = static_cast<quorvel::ParamType>(valueOr(item, "type", 0u));
        descriptor.info = readParamInfo(valueOr(item, "info", Json::object()));
        descriptors.push_back(std::move(descriptor));
    }
    return descriptors;
}

}  // namespace

ScriptedTool::ScriptedTool(const Json& script)
    : CameraTool(readDescriptors(script)),
      name_(valueOr(script, "name", std::string{})),
      throws_(valueOr(script, "throws", Json::array())),
      accept_(valueOr(script, "accept", true)) {
    const Json descriptors = valueOr(script, "descriptors", Json::array());
    // A second pass keeps what the descriptors do not carry: the current value and whether changes
    // are accepted. An entry without "value" is stored as nullopt, so the name is known and can be
    // set. "accept" falls back to the tool-wide setting.
    for (const Json& item : descriptors) {
        const std::string name = valueOr(item, "name", std::string{});
        describedValues_[name] = readParamValue(valueOr(item, "value", Json()));
        describedAccept_[name] = valueOr(item, "accept", accept_);
    }
    // Kept in a named variable because items() refers to the object it walks; called on the
    // temporary from valueOr, it would dangle.
    const Json map = valueOr(script, "map", Json::object());
    for (const auto& [name, item] : map.items()) {
        MappedParam param;
        param.type = static_cast<quorvel::ParamType>(valueOr(item, "type", 0u));
        param.info = readParamInfo(valueOr(item, "info", Json::object()));
        param.infoFails = valueOr(item, "infoFails", false);
        param.accept = valueOr(item, "accept", accept_);
        param.value = readParamValue(valueOr(item, "value", Json()));
        map_[name] = std::move(param);
    }
}

// A listed operation throws on each call, with no count of successes beforehand. Names are the
// logged ones, so "set" and "setValue" are separate.
void ScriptedTool::failIfScripted(const char* operation) const {
    for (const Json& name : throws_) {
        if (name == operation) throw std::runtime_error(std::string("scripted ") + operation + " failure");
    }
}

std::map<std::string, quorvel::BasicParameterInfo> ScriptedTool::parameters() const {
    logCall("tool " + name_ + " parameters");
    failIfScripted("parameters");
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, quorvel::BasicParameterInfo> out;
    for (const auto& [name, param] : map_) out[name] = quorvel::BasicParameterInfo{param.type};
    return out;
}

// Succeeds when the scripted info is exactly the requested kind: a float info asked for as an int
// info gives false. On false the caller's info is unchanged.
template <typename Info>
bool ScriptedTool::readInfo(const std::string& name, Info& info) const {
    logCall("tool " + name_ + " getInfo " + name);
    failIfScripted("getInfo");
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = map_.find(name);
    if (found == map_.end() || found->second.infoFails) return false;
    const auto* held = std::get_if<Info>(&found->second.info);
    if (held == nullptr) return false;
    info = *held;
    return true;
}

bool ScriptedTool::getInfo(const std::string& n, quorvel::StringParameterInfo& i) const { return readInfo(n, i); }
bool ScriptedTool::getInfo(const std::string& n, quorvel::EnumParameterInfo& i) const { return readInfo(n, i); }
bool ScriptedTool::getInfo(const std::string& n, quorvel::BoolParameterInfo& i) const { return readInfo(n, i); }
bool ScriptedTool::getInfo(const std::string& n, quorvel::FloatParameterInfo& i) const { return readInfo(n, i); }
bool ScriptedTool::getInfo(const std::string& n, quorvel::IntParameterInfo& i) const { return readInfo(n, i); }

// No conversion takes place: a stored int 42 read as a float gives false and leaves the argument
// as it was. A parameter scripted without a value also gives false.
template <typename Value>
bool ScriptedTool::readValue(const std::string& name, Value& value) const {
    logCall("tool " + name_ + " getValue " + name);
    failIfScripted("getValue");
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = map_.find(name);
    if (found == map_.end() || !found->second.value) return false;
    const auto* held = std::get_if<Value>(&*found->second.value);
    if (held == nullptr) return false;
    value = *held;
    return true;
}

bool ScriptedTool::getValue(const std::string& n, std::string& v) const { return readValue(n, v); }
bool ScriptedTool::getValue(const std::string& n, bool& v) const { return readValue(n, v); }
bool ScriptedTool::getValue(const std::string& n, float& v) const { return readValue(n, v); }
bool ScriptedTool::getValue(const std::string& n, std::int32_t& v) const { return readValue(n, v); }

// The operation name selects the table as well as the log text and the throw to check: "set"
// changes a described value, anything else a mapped one. A refused change is logged but leaves the
// old value.
bool ScriptedTool::store(const char* operation, const std::string& name,
                         const quorvel::ParamValue& value) {
    logCall("tool " + name_ + " " + operation + " " + name + " " + describeValue(value));
    failIfScripted(operation);
    std::lock_guard<std::mutex> lock(mutex_);
    // Compared as a string, since comparing the char pointers would test addresses rather than
    // text.
    if (std::string(operation) == "set") {
        const auto found = describedValues_.find(name);
        // The constructor fills both described maps with the same names, so the [] lookup finds an
        // entry here and adds none.
        if (found == describedValues_.end() || !describedAccept_[name]) return false;
        found->second = value;
        return true;
    }
    const auto found = map_.find(name);
    if (found == map_.end() || !found->second.accept) return false;
    // The new value may be of another type than the old one. After a float is stored over an int,
    // the int getValue returns false.
    found->second.value = value;
    return true;
}

bool ScriptedTool::setValue(const std::string& n, const std::string& v) { return store("setValue", n, v); }
bool ScriptedTool::setValue(const std::string& n, bool v) { return store("setValue", n, v); }
bool ScriptedTool::setValue(const std::string& n, float v) { return store("setValue", n, v); }
bool ScriptedTool::setValue(const std::string& n, std::int32_t v) { return store("setValue", n, v); }

std::optional<quorvel::ParamValue> ScriptedTool::describedValue(const std::string& name) const {
    logCall("tool " + name_ + " get " + name);
    failIfScripted("get");
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = describedValues_.find(name);
    // An unknown name and a known one without a value both give nullopt; the caller cannot tell
    // them apart.
    return found == describedValues_.end() ? std::nullopt : found->second;
}

bool ScriptedTool::changeDescribedValue(const std::string& name, const quorvel::ParamValue& value) {
    return store("set", name, value);
}

}  // namespace harness
