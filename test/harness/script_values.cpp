/*
 * Converts script fragments into driver parameter values, infos, events and triggers, and turns a
 * parameter value back into text. The functions hold no state. A missing piece gives an empty
 * result or a default, while a piece of the wrong JSON type makes the JSON library throw, so a
 * mistyped script shows up where it is read.
 */
#include "script_values.h"

#include <cstdio>

namespace harness {

// Keys are tried in the order int, float, bool, string, and the first one present decides which
// alternative is held. A null script, which callers pass for a missing "value", gives nullopt.
std::optional<quorvel::ParamValue> readParamValue(const Json& script) {
    if (!script.is_object()) return std::nullopt;
    if (script.contains("int")) return std::optional<quorvel::ParamValue>(std::in_place, script["int"].get<std::int32_t>());
    if (script.contains("float")) return std::optional<quorvel::ParamValue>(std::in_place, script["float"].get<float>());
    if (script.contains("bool")) return std::optional<quorvel::ParamValue>(std::in_place, script["bool"].get<bool>());
    if (script.contains("string")) return std::optional<quorvel::ParamValue>(std::in_place, script["string"].get<std::string>());
    return std::nullopt;
}

quorvel::ParamInfo readParamInfo(const Json& script) {
    if (script.contains("float")) {
        const Json& info = script["float"];
        return quorvel::FloatParameterInfo{valueOr(info, "min", 0.0f), valueOr(info, "max", 0.0f),
                                           valueOr(info, "defaultValue", 0.0f)};
    }
    if (script.contains("bool")) {
        return quorvel::BoolParameterInfo{valueOr(script["bool"], "defaultValue", false)};
    }
    if (script.contains("enum")) {
        const Json& info = script["enum"];
        return quorvel::EnumParameterInfo{
            valueOr(info, "values", std::vector<std::string>{}),
            valueOr(info, "defaultValue", std::string{})};
    }
    if (script.contains("string")) {
        return quorvel::StringParameterInfo{valueOr(script["string"], "defaultValue", std::string{})};
    }
    // Int is the fallback: an empty object becomes an int info with min, max and default 0, so a
    // parameter scripted without "info" still gets one.
    const Json info = script.contains("int") ? script["int"] : Json::object();
    return quorvel::IntParameterInfo{valueOr(info, "min", 0), valueOr(info, "max", 0),
                                     valueOr(info, "defaultValue", 0)};
}

std::vector<quorvel::EventRecord> readEvents(const Json& script) {
    std::vector<quorvel::EventRecord> events;
    if (!script.is_array()) return events;
    events.reserve(script.size());
    for (const Json& item : script) {
        quorvel::EventRecord event;
        // at() throws on an item that is too short, so [10, 3, 1] without a polarity raises
        // instead of yielding a half-filled event.
        event.timestampUs = item.at(0).get<std::uint64_t>();
        event.x = item.at(1).get<std::uint16_t>();
        event.y = item.at(2).get<std::uint16_t>();
        event.polarity = item.at(3).get<std::uint8_t>();
        events.push_back(event);
    }
    return events;
}

std::vector<quorvel::TriggerRecord> readTriggers(const Json& script) {
    std::vector<quorvel::TriggerRecord> triggers;
    if (!script.is_array()) return triggers;
    for (const Json& item : script) {
        quorvel::TriggerRecord trigger;
        trigger.timestampUs = item.at(0).get<std::uint64_t>();
        // The id comes before the polarity; [50, 2, 1] is trigger 2 with polarity 1 at 50 us.
        trigger.id = item.at(1).get<std::uint8_t>();
        trigger.polarity = item.at(2).get<std::uint16_t>();
        triggers.push_back(trigger);
    }
    return triggers;
}

std::string describeValue(const quorvel::ParamValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return "int:" + std::to_string(*number);
    }
    if (const auto* number = std::get_if<float>(&value)) {
        char text[64];
        std::snprintf(text, sizeof text, "float:%.9g", static_cast<double>(*number));
        return text;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return std::string("bool:") + (*flag ? "true" : "false");
    }
    // std::get throws on another alternative, so a type added to ParamValue needs its own branch
    // above.
    return "string:" + std::get<std::string>(value);
}

}  // namespace harness
