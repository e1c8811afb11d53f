/*
 * Holds a tool's parameter descriptors and gives the plain answers of a tool that has no
 * parameters to offer. get and set pass straight on to describedValue and changeDescribedValue,
 * while the typed getInfo, getValue and setValue calls stand apart from that pair.
 */
#include "quorvel/camera_tool.h"

#include <utility>

namespace quorvel {

CameraTool::CameraTool(std::vector<ParamDescriptor> descriptors)
    : descriptors_(std::move(descriptors)) {}

CameraTool::~CameraTool() = default;

const std::vector<ParamDescriptor>& CameraTool::descriptors() const { return descriptors_; }

// descriptors_ is not consulted, so a name without a descriptor reaches describedValue like the
// rest.
std::optional<ParamValue> CameraTool::get(const std::string& name) const {
    return describedValue(name);
}

bool CameraTool::set(const std::string& name, const ParamValue& value) {
    return changeDescribedValue(name, value);
}

std::optional<ParamValue> CameraTool::describedValue(const std::string&) const { return {}; }

bool CameraTool::changeDescribedValue(const std::string&, const ParamValue&) { return false; }

std::map<std::string, BasicParameterInfo> CameraTool::parameters() const { return {}; }

// False leaves the output argument as the caller had it, so the result must be checked before the
// argument is used.
bool CameraTool::getInfo(const std::string&, StringParameterInfo&) const { return false; }
bool CameraTool::getInfo(const std::string&, EnumParameterInfo&) const { return false; }
bool CameraTool::getInfo(const std::string&, BoolParameterInfo&) const { return false; }
bool CameraTool::getInfo(const std::string&, FloatParameterInfo&) const { return false; }
bool CameraTool::getInfo(const std::string&, IntParameterInfo&) const { return false; }

bool CameraTool::getValue(const std::string&, std::string&) const { return false; }
bool CameraTool::getValue(const std::string&, bool&) const { return false; }
bool CameraTool::getValue(const std::string&, float&) const { return false; }
bool CameraTool::getValue(const std::string&, std::int32_t&) const { return false; }

// The argument's type picks the overload: a string literal converts to bool sooner than to
// std::string, so text has to arrive as a std::string.
bool CameraTool::setValue(const std::string&, const std::string&) { return false; }
bool CameraTool::setValue(const std::string&, bool) { return false; }
bool CameraTool::setValue(const std::string&, float) { return false; }
bool CameraTool::setValue(const std::string&, std::int32_t) { return false; }

}  // namespace quorvel
