/*
 * Exercises the tools of a simulated camera: what it lists, which values they take and what
 * remains after it is closed. The tools come in two styles: some publish descriptors and are used
 * through get and set with a ParamValue, the others expose a parameter map and are used through
 * getInfo, getValue and setValue. A refused value must return false and leave the earlier one in
 * place, so tests try bad values and read back. Each test opens its own camera, so no setting
 * carries over.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "cameras/simulated_camera.h"
#include "quorvel/camera_tool.h"

namespace quorvel {
namespace {

std::shared_ptr<VirtualCamera> simulatedCamera(std::uint16_t width = 640, std::uint16_t height = 480) {
    SimulatedCameraConfig config;
    config.serial = "QV-TOOLS";
    config.width = width;
    config.height = height;
    return openSimulatedCamera(config, nullptr);
}

TEST(CameraTools, TheSimulatedSensorAnnouncesItsFiveToolsBothWays) {
    auto camera = simulatedCamera();
    const auto infos = camera->getToolsInfo();
    // The size is asserted first because it guards the indexing that follows. The order of the
    // list is checked too: expected is matched by index, and the lines after the loop rely on
    // index 3 being AntiFlicker.
    ASSERT_EQ(infos.size(), 5u);
    const std::pair<ToolType, const char*> expected[] = {{ToolType::Biases, "Biases"},
                                                         {ToolType::RegionOfInterest, "RegionOfInterest"},
                                                         {ToolType::EventRateLimiter, "EventRateLimiter"},
                                                         {ToolType::AntiFlicker, "AntiFlicker"},
                                                         {ToolType::ExternalTrigger, "ExternalTrigger"}};
    int described = 0, mapped = 0;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].type, expected[i].first);
        EXPECT_EQ(infos[i].name, expected[i].second);
        auto tool = camera->getTool(infos[i].type);
        ASSERT_TRUE(tool) << infos[i].name;
        // A tool speaks one style only: with descriptors its parameter map must be empty, and
        // without them the map must hold at least the names announced in paramNames.
        if (!tool->descriptors().empty()) {
            ++described;
            EXPECT_TRUE(tool->parameters().empty());
            for (const auto& descriptor : tool->descriptors()) {
                EXPECT_TRUE(tool->get(descriptor.name)) << descriptor.name;
            }
        } else {
            ++mapped;
            const auto map = tool->parameters();
            ASSERT_FALSE(map.empty()) << infos[i].name;
            for (const auto& name : infos[i].paramNames) EXPECT_EQ(map.count(name), 1u) << name;
        }
    }
    // Without these counts the loop could pass having gone through just one of its two branches.
    EXPECT_GE(described, 1);
    EXPECT_GE(mapped, 1);
    // A mapped tool with a key beyond its preferred names, so that listing
    // the map's remaining keys is needed.
    const auto antiFlicker = camera->getTool(ToolType::AntiFlicker)->parameters();
    const auto& preferred = infos[3].paramNames;
    // The loop above found each preferred name in the map, so a larger map must hold a further
    // key.
    EXPECT_GT(antiFlicker.size(), preferred.size());
}

// One attempt to set a value. The alternative held by value matters as much as the number, since a
// tool refuses the wrong kind.
struct DescribedCase {
    ToolType tool;
    const char* name;
    ParamValue value;
    bool accepted;
};

void PrintTo(const DescribedCase& c, std::ostream* out) {
    // Any tool but the first two prints as ExternalTrigger, so a table row for a further tool
    // needs its own branch here.
    const char* tool = c.tool == ToolType::Biases             ? "Biases"
                       : c.tool == ToolType::EventRateLimiter ? "EventRateLimiter"
                                                              : "ExternalTrigger";
    *out << tool << "." << c.name << " = ";
    // The kind stays visible in the output: the bias_hpf rows print as 12f, true and "12". The
    // final std::get throws if the value holds an alternative that no branch tests for.
    if (const auto* b = std::get_if<bool>(&c.value)) *out << (*b ? "true" : "false");
    else if (const auto* f = std::get_if<float>(&c.value)) *out << *f << "f";
    else if (const auto* t = std::get_if<std::string>(&c.value)) *out << '"' << *t << '"';
    else *out << std::get<std::int32_t>(c.value);
    *out << (c.accepted ? " taken" : " refused");
}

class DescribedToolValues : public ::testing::TestWithParam<DescribedCase> {};

TEST_P(DescribedToolValues, AreTakenWithinTheirLimitsAndOtherwiseRefusedUnchanged) {
    const DescribedCase& c = GetParam();
    auto camera = simulatedCamera();
    auto tool = camera->getTool(c.tool);
    ASSERT_TRUE(tool);
    // Read before the attempt, so that a refusal can be compared with it. For a name the tool does
    // not know, this demands just that get gives the same answer as before.
    const std::optional<ParamValue> before = tool->get(c.name);
    EXPECT_EQ(tool->set(c.name, c.value), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(tool->get(c.name), c.value);
    } else {
        EXPECT_EQ(tool->get(c.name), before);
    }
}

// Limits are tried from both sides, such as 140 taken and 141 refused for bias_diff_on, or 10
// taken and 9 refused for periodUs. Other rows keep a plausible number but change its kind:
// bias_hpf refuses 12.0f and "12", and enabled refuses the integer 1. The spelled-out std::int32_t
// and std::string fix which alternative the ParamValue holds. Names must match exactly, without
// the tool name in front.
INSTANTIATE_TEST_SUITE_P(
    Table, DescribedToolValues,
    ::testing::Values(DescribedCase{ToolType::Biases, "bias_diff_on", std::int32_t{140}, true},
                      DescribedCase{ToolType::Biases, "bias_diff_on", std::int32_t{141}, false},
                      DescribedCase{ToolType::Biases, "bias_diff_off", std::int32_t{-35}, true},
                      DescribedCase{ToolType::Biases, "bias_diff_off", std::int32_t{-36}, false},
                      DescribedCase{ToolType::Biases, "bias_hpf", 12.0f, false},
                      DescribedCase{ToolType::Biases, "bias_hpf", true, false},
                      DescribedCase{ToolType::Biases, "bias_hpf", std::string("12"), false},
                      DescribedCase{ToolType::Biases, "bias_nope", std::int32_t{0}, false},
                      DescribedCase{ToolType::Biases, "Biases.bias_fo", std::int32_t{1}, false},
                      DescribedCase{ToolType::EventRateLimiter, "enabled", true, true},
                      DescribedCase{ToolType::EventRateLimiter, "enabled", std::int32_t{1}, false},
                      DescribedCase{ToolType::EventRateLimiter, "maxEventsPerSecond", std::int32_t{1}, true},
                      DescribedCase{ToolType::EventRateLimiter, "maxEventsPerSecond", std::int32_t{1000000000}, true},
                      DescribedCase{ToolType::EventRateLimiter, "maxEventsPerSecond", std::int32_t{0}, false},
                      DescribedCase{ToolType::EventRateLimiter, "maxEventsPerSecond", std::int32_t{-5}, false},
                      DescribedCase{ToolType::EventRateLimiter, "maxEventsPerSecond", std::int32_t{1000000001}, false},
                      DescribedCase{ToolType::EventRateLimiter, "maxEventsPerSecond", 5e5f, false},
                      DescribedCase{ToolType::ExternalTrigger, "enabled", true, true},
                      DescribedCase{ToolType::ExternalTrigger, "periodUs", std::int32_t{10}, true},
                      DescribedCase{ToolType::ExternalTrigger, "periodUs", std::int32_t{9}, false},
                      DescribedCase{ToolType::ExternalTrigger, "periodUs", std::int32_t{10000001}, false},
                      DescribedCase{ToolType::ExternalTrigger, "channel", std::int32_t{15}, true},
                      DescribedCase{ToolType::ExternalTrigger, "channel", std::int32_t{16}, false}));

TEST(CameraTools, EveryBiasTakesEachIntegerBetweenItsLimitsAndNothingBeyond) {
    auto camera = simulatedCamera();
    auto biases = camera->getTool(ToolType::Biases);
    ASSERT_EQ(biases->descriptors().size(), 4u);
    for (const auto& descriptor : biases->descriptors()) {
        EXPECT_EQ(descriptor.type, ParamType::Int);
        // The limits come from the descriptor, so changed limits need no change here. They must
        // stay inside the int32 range by at least one, or min - 1, max + 1 and the loop counter
        // would overflow.
        const auto& limits = std::get<IntParameterInfo>(descriptor.info);
        EXPECT_LE(limits.min, limits.defaultValue);
        EXPECT_GE(limits.max, limits.defaultValue);
        EXPECT_EQ(biases->get(descriptor.name), ParamValue(limits.defaultValue));
        for (std::int32_t value = limits.min; value <= limits.max; ++value) {
            ASSERT_TRUE(biases->set(descriptor.name, value)) << descriptor.name << " " << value;
        }
        EXPECT_FALSE(biases->set(descriptor.name, limits.min - 1));
        EXPECT_FALSE(biases->set(descriptor.name, limits.max + 1));
        // The loop ended on max, so reading max back shows that both refused values changed
        // nothing.
        EXPECT_EQ(biases->get(descriptor.name), ParamValue(limits.max));
    }
}

TEST(CameraTools, RegionOfInterestRefusesAWindowThatDoesNotFitTheSensor) {
    auto camera = simulatedCamera(640, 480);
    auto roi = camera->getTool(ToolType::RegionOfInterest);
    ASSERT_TRUE(roi->descriptors().empty());
    IntParameterInfo width;
    ASSERT_TRUE(roi->getInfo("width", width));
    EXPECT_EQ(width.min, 1);
    EXPECT_EQ(width.max, 640);
    EXPECT_EQ(width.defaultValue, 640);
    // The type of the out argument selects the kind asked for, and a mismatch is reported as
    // false.
    FloatParameterInfo wrongKind;
    EXPECT_FALSE(roi->getInfo("width", wrongKind));

    std::int32_t value = 0;
    EXPECT_FALSE(roi->setValue("x", std::int32_t{1}));  // 1 + 640 > 640
    // The order matters: narrowing to 100 first makes room to move, as 540 + 100 = 640 just fits.
    // After that 541 + 100 and 540 + 101 both give 641 and are refused.
    EXPECT_TRUE(roi->setValue("width", std::int32_t{100}));
    EXPECT_TRUE(roi->setValue("x", std::int32_t{540}));
    EXPECT_FALSE(roi->setValue("x", std::int32_t{541}));
    EXPECT_FALSE(roi->setValue("width", std::int32_t{101}));
    EXPECT_FALSE(roi->setValue("width", std::int32_t{0}));
    EXPECT_FALSE(roi->setValue("y", std::int32_t{-1}));
    EXPECT_FALSE(roi->setValue("height", std::int32_t{481}));
    EXPECT_FALSE(roi->setValue("x", 5.0f));
    EXPECT_FALSE(roi->setValue("x", std::string("5")));
    EXPECT_FALSE(roi->setValue("enabled", std::int32_t{1}));
    EXPECT_FALSE(roi->setValue("depth", std::int32_t{1}));
    ASSERT_TRUE(roi->getValue("x", value));
    EXPECT_EQ(value, 540);
    ASSERT_TRUE(roi->getValue("width", value));
    EXPECT_EQ(value, 100);

    // Starts as the opposite of the expected value, so a getValue that writes nothing is noticed.
    bool enabled = true;
    ASSERT_TRUE(roi->getValue("enabled", enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(roi->setValue("enabled", true));
    ASSERT_TRUE(roi->getValue("enabled", enabled));
    EXPECT_TRUE(enabled);
}

TEST(CameraTools, AntiFlickerTakesOnlyItsModesAndFrequenciesWithinLimits) {
    auto camera = simulatedCamera();
    auto tool = camera->getTool(ToolType::AntiFlicker);
    EnumParameterInfo modes;
    ASSERT_TRUE(tool->getInfo("mode", modes));
    EXPECT_EQ(modes.values, (std::vector<std::string>{"off", "band_stop", "band_pass"}));
    EXPECT_EQ(modes.defaultValue, "off");
    std::string mode;
    ASSERT_TRUE(tool->getValue("mode", mode));
    EXPECT_EQ(mode, "off");
    EXPECT_TRUE(tool->setValue("mode", std::string("band_stop")));
    EXPECT_FALSE(tool->setValue("mode", std::string("BAND_STOP")));
    EXPECT_FALSE(tool->setValue("mode", std::string()));
    ASSERT_TRUE(tool->getValue("mode", mode));
    EXPECT_EQ(mode, "band_stop");

    FloatParameterInfo frequency;
    ASSERT_TRUE(tool->getInfo("frequency", frequency));
    float value = 0;
    // Both limits are themselves allowed. The minimum is set last, so it is the value that must
    // survive the refusals below.
    EXPECT_TRUE(tool->setValue("frequency", frequency.max));
    EXPECT_TRUE(tool->setValue("frequency", frequency.min));
    // NaN makes both value < min and value > max false, so a range check written that way would
    // let it through.
    for (const float bad : {frequency.min - 0.5f, frequency.max + 0.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(tool->setValue("frequency", bad)) << bad;
    }
    EXPECT_FALSE(tool->setValue("frequency", std::int32_t{100}));
    ASSERT_TRUE(tool->getValue("frequency", value));
    EXPECT_EQ(value, frequency.min);
    EXPECT_TRUE(tool->setValue("bandwidth", 20.0f));
    EXPECT_FALSE(tool->setValue("bandwidth", 0.5f));
}

TEST(CameraTools, ToolsOfAClosedCameraReadButRefuseChanges) {
    auto camera = simulatedCamera();
    auto biases = camera->getTool(ToolType::Biases);
    auto roi = camera->getTool(ToolType::RegionOfInterest);
    auto antiFlicker = camera->getTool(ToolType::AntiFlicker);
    // Set while the camera is open, so that the reads after close and after reset have a known
    // value to find.
    ASSERT_TRUE(biases->set("bias_fo", std::int32_t{7}));
    camera->close();
    EXPECT_FALSE(biases->set("bias_fo", std::int32_t{8}));
    EXPECT_FALSE(roi->setValue("enabled", true));
    EXPECT_FALSE(antiFlicker->setValue("mode", std::string("band_pass")));
    EXPECT_EQ(biases->get("bias_fo"), ParamValue(std::int32_t{7}));

    // And once the camera object is gone altogether.
    camera.reset();
    // The tools are held by their own pointers and are used after the test has let go of the
    // camera, so they must not depend on its pointer staying alive.
    EXPECT_FALSE(biases->set("bias_fo", std::int32_t{9}));
    EXPECT_EQ(biases->get("bias_fo"), ParamValue(std::int32_t{7}));
    bool enabled = true;
    EXPECT_TRUE(roi->getValue("enabled", enabled));
    EXPECT_FALSE(enabled);
}

}  // namespace
}  // namespace quorvel
