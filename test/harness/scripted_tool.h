// ScriptedTool: a camera tool whose parameters, values, answers and failures
// come from a script.
//
// {"type": 1, "name": "Biases", "paramNames": ["a"], "missing": false,
//  "descriptors": [{"name": "x", "type": 0, "info": <Info>, "value": <Value>}],
//  "map": {"a": {"type": 0, "info": <Info>, "value": <Value>, "infoFails": false}},
//  "accept": true, "throws": ["parameters", "getInfo", "getValue", "set", "setValue", "get"]}
//
// A parameter without "value" has no current value. Setters log the value as
// the driver received it and, when accepted, keep it as the new value. A
// parameter may carry its own "accept". An operation named in "throws" raises
// std::runtime_error("scripted <operation> failure").
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel/camera_tool.h"
#include "script_values.h"

namespace harness {

class ScriptedTool : public quorvel::CameraTool {
public:
    explicit ScriptedTool(const Json& script);

    std::map<std::string, quorvel::BasicParameterInfo> parameters() const override;

    bool getInfo(const std::string& name, quorvel::StringParameterInfo& info) const override;
    bool getInfo(const std::string& name, quorvel::EnumParameterInfo& info) const override;
    bool getInfo(const std::string& name, quorvel::BoolParameterInfo& info) const override;
    bool getInfo(const std::string& name, quorvel::FloatParameterInfo& info) const override;
    bool getInfo(const std::string& name, quorvel::IntParameterInfo& info) const override;

    bool getValue(const std::string& name, std::string& value) const override;
    bool getValue(const std::string& name, bool& value) const override;
    bool getValue(const std::string& name, float& value) const override;
    bool getValue(const std::string& name, std::int32_t& value) const override;

    bool setValue(const std::string& name, const std::string& value) override;
    bool setValue(const std::string& name, bool value) override;
    bool setValue(const std::string& name, float value) override;
    bool setValue(const std::string& name, std::int32_t value) override;

protected:
    std::optional<quorvel::ParamValue> describedValue(const std::string& name) const override;
    bool changeDescribedValue(const std::string& name, const quorvel::ParamValue& value) override;

private:
    struct MappedParam {
        quorvel::ParamType type;
        quorvel::ParamInfo info;
        bool infoFails = false;
        bool accept = true;
        std::optional<quorvel::ParamValue> value;
    };

    void failIfScripted(const char* operation) const;
    template <typename Info>
    bool readInfo(const std::string& name, Info& info) const;
    template <typename Value>
    bool readValue(const std::string& name, Value& value) const;
    bool store(const char* operation, const std::string& name, const quorvel::ParamValue& value);

    const std::string name_;
    const Json throws_;
    const bool accept_;
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<quorvel::ParamValue>> describedValues_;
    std::map<std::string, bool> describedAccept_;
    std::map<std::string, MappedParam> map_;
};

}  // namespace harness
