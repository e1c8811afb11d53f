// BufferedEventWriter: what the writers of the formats share, the
// EvFileWriter contract (quorvel/file_writer.h) over a WriteBuffer: the
// counts, the order of times, the failure that stops everything, and the
// end of the file. A format's writer puts its words or lines through
// buffer() and adds what its format puts at the end (writeEnd).
//
// Threads: one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "formats/byte_output.h"
#include "formats/write_buffer.h"
#include "quorvel/file_writer.h"

namespace quorvel {

class BufferedEventWriter : public EvFileWriter {
public:
    ~BufferedEventWriter() override = default;

    bool finish() override {
        if (finished_) return !failed();
        finished_ = true;
        bool ok = !buffer_.failed() && writeEnd();
        ok = buffer_.flush() && ok;
        ok = buffer_.output().close() && ok;
        if (!ok && problem_.empty()) problem_ = buffer_.output().problem();
        if (!ok && problem_.empty()) problem_ = "writing failed";
        failed_ = failed_ || !ok;
        return ok;
    }

    const std::string& problem() const override { return problem_.empty() ? buffer_.output().problem() : problem_; }
    std::uint64_t eventsWritten() const override { return eventsWritten_; }
    std::uint64_t triggersWritten() const override { return triggersWritten_; }
    std::uint64_t triggersLeftOut() const override { return triggersLeftOut_; }

protected:
    BufferedEventWriter(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options)
        : options_(options), buffer_(std::move(output)), lastTime_(options.startTimeUs.value_or(0)) {}

    // Appends are taken while this holds.
    bool usable() const { return !finished_ && !failed(); }
    bool failed() const { return failed_ || buffer_.failed(); }
    // A derived writer's own failure.
    bool fail(std::string why) {
        if (problem_.empty()) problem_ = std::move(why);
        failed_ = true;
        return false;
    }

    // The time an item at `t` is written at: never before the last one
    // written (nor before the start, for the formats that count from it).
    std::uint64_t inOrder(std::uint64_t t) {
        lastTime_ = std::max(t, lastTime_);
        return lastTime_;
    }
    bool inSensor(const EventRecord& e) const { return e.x < options_.width && e.y < options_.height; }

    // For a writer's loop over many events, which keeps these in locals
    // (its stores through byte pointers would make the compiler reload
    // members after each): the latest time written, and the sensor.
    struct Order {
        std::uint64_t last;
        const std::uint32_t width;
        const std::uint32_t height;
        bool inSensor(const EventRecord& e) const { return e.x < width && e.y < height; }
        std::uint64_t of(std::uint64_t t) {
            last = t > last ? t : last;
            return last;
        }
    };
    Order order() const { return {lastTime_, options_.width, options_.height}; }
    void keep(const Order& order) { lastTime_ = order.last; }

    // What the format puts at the end, before the buffer is handed on for
    // the last time.
    virtual bool writeEnd() { return true; }

    WriteBuffer& buffer() { return buffer_; }

    const FileWriterOptions options_;
    std::uint64_t eventsWritten_ = 0;
    std::uint64_t triggersWritten_ = 0;
    std::uint64_t triggersLeftOut_ = 0;

private:
    WriteBuffer buffer_;
    std::uint64_t lastTime_;
    bool finished_ = false;
    bool failed_ = false;
    std::string problem_;
};

// Why `format`, whose sides hold 1 to `most` pixels, cannot take the
// options' sensor; empty when it can.
inline std::string sensorRefusal(const char* format, const FileWriterOptions& options, unsigned most) {
    if (options.width != 0 && options.height != 0 && options.width <= most && options.height <= most) return {};
    return std::string(format) + " cannot hold a sensor of " + std::to_string(options.width) + " x " +
           std::to_string(options.height) + " (1 to " + std::to_string(most) + " on each side)";
}

// `writer`, once `start` wrote the beginning of its file; empty, with the
// reason in `refusal`, when it could not.
template <class Writer>
std::unique_ptr<EvFileWriter> started(std::unique_ptr<Writer> writer, bool (Writer::*start)(), std::string& refusal) {
    if (!((*writer).*start)()) {
        refusal = "the start of the file could not be written: " + writer->problem();
        return {};
    }
    return writer;
}

}  // namespace quorvel
