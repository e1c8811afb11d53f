// The timeline array where the host will not compile the function that
// makes its objects: the same objects, made by property calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/call_frame.h"
#include "fake_node_api.h"
#include "playback/timeline_array.h"

namespace {

using quorvel_native::TimelineEntry;

// Takes the fields in the order in which they appear as properties of the finished object.
TimelineEntry entry(std::uint64_t t, std::uint32_t count, bool trigger, std::int8_t id, std::int8_t polarity) {
    TimelineEntry e;
    e.timestampUs = t;
    e.eventCount = count;
    e.hasTrigger = trigger;
    e.triggerId = id;
    e.triggerPolarity = polarity;
    return e;
}

// The fake host's napi_run_script refuses every script, which forces the property calls without
// any setup. Array elements are stored as properties, so properties[i] is the i-th element set.
TEST(TimelineArray, WithoutTheCompiledFunctionTheEntriesAreMadeByPropertyCalls) {
    napi_env env = fake_node_api::reset();
    // The values sit at the edges of their types: -56 must keep its sign, 4294967295 is the
    // largest uint32 and would turn to -1 if read as signed, and 9007199254740992 is 2^53, up to
    // which a double holds every integer exactly. The times are out of order, so sorting the
    // entries would show.
    const std::vector<TimelineEntry> timeline = {entry(40000, 0, true, -56, 1), entry(33333, 4294967295u, false, 0, 0),
                                                 entry(9007199254740992ull, 7, false, 0, 0)};
    napi_value array = quorvel_native::makeTimelineArray(env, timeline);
    // Must stop the test on a mismatch, since the loop indexes the array's properties by the
    // timeline's size.
    ASSERT_EQ(fake_node_api::valueOf(array)->properties.size(), timeline.size());
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        fake_node_api::Value* object = fake_node_api::valueOf(array)->properties[i].second;
        std::vector<std::string> names;
        for (const auto& [name, value] : object->properties) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"timestampUs", "eventCount", "hasTrigger", "triggerId",
                                                   "triggerPolarity"}));
        // The indexes 0 to 4 follow the order of names checked just above.
        EXPECT_EQ(object->properties[0].second->number, static_cast<double>(timeline[i].timestampUs)) << i;
        EXPECT_EQ(object->properties[1].second->number, timeline[i].eventCount) << i;
        EXPECT_EQ(object->properties[2].second->flag, timeline[i].hasTrigger) << i;
        EXPECT_EQ(object->properties[3].second->number, timeline[i].triggerId) << i;
        EXPECT_EQ(object->properties[4].second->number, timeline[i].triggerPolarity) << i;
    }
}

// A refused script is made up for by property calls, but a failure of those has no further
// fallback and has to surface as a ModuleError. One entry is enough to reach the call.
TEST(TimelineArray, AFailingPropertyCallFailsTheCall) {
    napi_env env = fake_node_api::reset();
    fake_node_api::host().failing = "napi_define_properties";
    EXPECT_THROW(quorvel_native::makeTimelineArray(env, {entry(1, 1, false, 0, 0)}), quorvel_native::ModuleError);
}

}  // namespace
