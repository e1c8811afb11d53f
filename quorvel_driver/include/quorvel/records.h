// Records that the driver library hands to its callers. Their sizes and field
// offsets are part of the binary interface: a batch of events is a contiguous
// array that callers walk with a pointer, so the layout must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// One event of the sensor: a pixel, a polarity and a time in microseconds.
struct EventRecord {
    std::uint64_t timestampUs = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t polarity = 0;  // 1 = brighter (ON), 0 = darker (OFF)
    std::uint8_t reserved[3] = {0, 0, 0};
};
static_assert(sizeof(EventRecord) == 16, "EventRecord is 16 bytes");
static_assert(offsetof(EventRecord, timestampUs) == 0);
static_assert(offsetof(EventRecord, x) == 8);
static_assert(offsetof(EventRecord, y) == 10);
static_assert(offsetof(EventRecord, polarity) == 12);

// One edge on the sensor's external trigger input.
struct TriggerRecord {
    std::uint16_t polarity = 0;  // edge value: 1 = rising, 0 = falling
    std::uint8_t reserved0[6] = {0, 0, 0, 0, 0, 0};
    std::uint64_t timestampUs = 0;
    std::uint8_t id = 0;  // trigger channel
    std::uint8_t reserved1[7] = {0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(TriggerRecord) == 24, "TriggerRecord is 24 bytes");
static_assert(offsetof(TriggerRecord, polarity) == 0);
static_assert(offsetof(TriggerRecord, timestampUs) == 8);
static_assert(offsetof(TriggerRecord, id) == 16);

// What a streaming camera reports about itself, about every 200 ms.
struct StatisticsRecord {
    std::uint64_t dataRateBytesPerSecond = 0;  // as the stream would take encoded
    std::uint64_t eventRatePerSecond = 0;
};
static_assert(offsetof(StatisticsRecord, dataRateBytesPerSecond) == 0);
static_assert(offsetof(StatisticsRecord, eventRatePerSecond) == 8);

// Who a camera is. Every ICamera holds its own.
struct CameraDescription {
    std::string serial;
    std::string product;
    std::string manufacturer;
    std::string firmwareVersion;
};

}  // namespace quorvel
