// CameraTool: one group of a camera's adjustable parameters (biases, region of
// interest, ...). A tool describes its parameters in one of two ways:
//  - by descriptors: descriptors() lists them with their limits, get() and
//    set() read and change them;
//  - by a parameter map: descriptors() is empty, parameters() maps each name
//    to its kind, and getInfo/getValue/setValue work one parameter at a time.
// Every name taken here is a bare parameter name, never "Tool.parameter".
//
// Threads: a tool may be called from any thread; implementations serialise
// their own state. A tool outlives the camera that handed it out only as a
// detached object: after the camera is closed, set() and setValue() refuse.
#pragma once

#include "quorvel/export.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/params.h"

namespace quorvel {

// Selects a tool in ICamera::getTool. Values beyond the named ones are valid
// for cameras that have tools of their own.
enum class ToolType : std::uint32_t {
    Biases = 1,
    RegionOfInterest = 2,
    EventRateLimiter = 3,
    AntiFlicker = 4,
    ExternalTrigger = 5,
};

// How a camera announces one of its tools.
struct ToolInfo {
    ToolType type = ToolType::Biases;
    std::string name;                     // what a settings panel shows before "."
    std::vector<std::string> paramNames;  // preferred listing order
};

class QUORVEL_API CameraTool {
public:
    virtual ~CameraTool();
    CameraTool(const CameraTool&) = delete;
    CameraTool& operator=(const CameraTool&) = delete;

    // The tool's parameters with their limits; empty for a mapped tool.
    const std::vector<ParamDescriptor>& descriptors() const;
    // The current value of a described parameter; empty when the camera
    // reports none.
    std::optional<ParamValue> get(const std::string& name) const;
    // Changes a described parameter; false when the tool refuses the value
    // (unknown name, wrong kind, out of its limits).
    bool set(const std::string& name, const ParamValue& value);

    // The parameter map: bare name to kind, in ascending name order.
    virtual std::map<std::string, BasicParameterInfo> parameters() const;

    // Limits of one mapped parameter; false when the name is unknown or of
    // another kind (the record is then left as it was).
    virtual bool getInfo(const std::string& name, StringParameterInfo& info) const;
    virtual bool getInfo(const std::string& name, EnumParameterInfo& info) const;
    virtual bool getInfo(const std::string& name, BoolParameterInfo& info) const;
    virtual bool getInfo(const std::string& name, FloatParameterInfo& info) const;
    virtual bool getInfo(const std::string& name, IntParameterInfo& info) const;

    // Current value of one mapped parameter; false as for getInfo.
    virtual bool getValue(const std::string& name, std::string& value) const;
    virtual bool getValue(const std::string& name, bool& value) const;
    virtual bool getValue(const std::string& name, float& value) const;
    virtual bool getValue(const std::string& name, std::int32_t& value) const;

    // Changes one mapped parameter; false when refused.
    virtual bool setValue(const std::string& name, const std::string& value);
    virtual bool setValue(const std::string& name, bool value);
    virtual bool setValue(const std::string& name, float value);
    virtual bool setValue(const std::string& name, std::int32_t value);

protected:
    // A described tool passes its descriptors; a mapped tool passes none.
    explicit CameraTool(std::vector<ParamDescriptor> descriptors = {});

    // What get() and set() do for a described tool. The defaults report no
    // value and refuse every change.
    virtual std::optional<ParamValue> describedValue(const std::string& name) const;
    virtual bool changeDescribedValue(const std::string& name, const ParamValue& value);

private:
    const std::vector<ParamDescriptor> descriptors_;
};

}  // namespace quorvel
