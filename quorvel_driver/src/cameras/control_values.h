// ControlValues: every setting of a virtual camera that shapes its stream, as
// one plain value. The stream thread takes a copy at the start of each batch
// (CameraControls::snapshot), so a batch is made under one consistent set of
// settings whatever the tools do meanwhile.
#pragma once

#include <cstdint>

namespace quorvel {

// Sensor biases in the sensor's own integer units; 0 is the factory setting.
// Their effect on the simulated stream is documented in simulated_scene.h.
struct BiasValues {
    std::int32_t diffOn = 0;   // ON contrast threshold: higher, fewer ON events
    std::int32_t diffOff = 0;  // OFF contrast threshold: higher, fewer OFF events
    std::int32_t fo = 0;       // photoreceptor bandwidth: higher, more noise
    std::int32_t hpf = 0;      // high-pass filter: higher, less noise
};

// A window of the sensor, in pixels; it always fits the sensor.
struct RegionOfInterest {
    bool enabled = false;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct RateLimit {
    bool enabled = false;
    std::int32_t maxEventsPerSecond = 1000000;
};

enum class FlickerFilterMode : std::uint8_t {
    Off,
    BandStop,  // removes events of a light flickering within the band
    BandPass,  // keeps only events of a light flickering within the band
};

struct FlickerFilter {
    FlickerFilterMode mode = FlickerFilterMode::Off;
    float frequencyHz = 100.0f;  // centre of the band
    float bandwidthHz = 10.0f;   // full width of the band

    bool covers(double flickerHz) const {
        const double half = static_cast<double>(bandwidthHz) / 2.0;
        return flickerHz >= frequencyHz - half && flickerHz <= frequencyHz + half;
    }
};

// The sensor's trigger output looped back to its input: a square wave.
struct TriggerOutput {
    bool enabled = false;
    std::int32_t periodUs = 10000;
    std::uint8_t channel = 0;
};

struct ControlValues {
    BiasValues biases;
    RegionOfInterest roi;
    RateLimit rateLimit;
    FlickerFilter antiFlicker;
    TriggerOutput trigger;
};

}  // namespace quorvel
