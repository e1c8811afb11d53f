#include "formats/evt2_writer.h"

#include <algorithm>
#include <cstring>

#include "formats/buffered_event_writer.h"
#include "formats/evt2_format.h"
#include "formats/header_lines.h"

namespace quorvel {
namespace {

using evt2::WordType;

class Evt2Writer final : public BufferedEventWriter {
public:
    Evt2Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options)
        : BufferedEventWriter(std::move(output), options), origin_(options.startTimeUs.value_or(0)) {}

    bool writeHeader() {
        return buffer().put(evtHeaderText(EvtVersion::Evt20, options_.width, options_.height, options_.startTimeUs));
    }

    bool appendEvents(const EventRecord* events, std::size_t count) override {
        if (!usable()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const EventRecord& e = events[i];
            if (!inSensor(e)) continue;
            const std::uint64_t t = inOrder(e.timestampUs) - origin_;
            if ((t >> evt2::kTimeLowBits) != base_ || !haveBase_) moveTo(t);
            put(evt2::eventWord(e.polarity != 0, static_cast<std::uint32_t>(t), e.x, e.y));
            ++eventsWritten_;
        }
        return !failed();
    }

    bool appendTrigger(const TriggerRecord& trigger) override {
        if (!usable()) return false;
        if (trigger.id >= evt2::kTriggerChannels) {
            ++triggersLeftOut_;
            return true;
        }
        const std::uint64_t t = inOrder(trigger.timestampUs) - origin_;
        moveTo(t);
        put(evt2::triggerWord(static_cast<std::uint32_t>(t), trigger.id, trigger.polarity != 0 ? 1u : 0u));
        ++triggersWritten_;
        return !failed();
    }

private:
    void put(std::uint32_t word) {
        std::memcpy(buffer().room(), &word, 4);  // little-endian, as the format and event_sink.h require
        buffer().commit(4);
    }

    // Brings the readers' time base to that of `t` (never back: times come
    // in order). Readers count wraps from the first TIME_HIGH, so a first
    // time past the 34-bit range is reached from zero.
    void moveTo(std::uint64_t t) {
        const std::uint64_t units = t >> evt2::kTimeLowBits;
        if (!haveBase_) {
            haveBase_ = true;
            base_ = units <= evt2::kTimeHighMask ? units : 0;
            put(evt2::word(WordType::TimeHigh, static_cast<std::uint32_t>(base_ & evt2::kTimeHighMask)));
        }
        while (base_ < units) {
            base_ += std::min<std::uint64_t>(units - base_, evt2::kMaxWrittenStep);
            put(evt2::word(WordType::TimeHigh, static_cast<std::uint32_t>(base_ & evt2::kTimeHighMask)));
        }
    }

    const std::uint64_t origin_;
    std::uint64_t base_ = 0;  // the readers' time >> 6, wraps included
    bool haveBase_ = false;
};

}  // namespace

std::unique_ptr<EvFileWriter> makeEvt2Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                             std::string& refusal) {
    if (options.width == 0 || options.height == 0 || options.width > evt2::kCoordinateRange ||
        options.height > evt2::kCoordinateRange) {
        refusal = "EVT 2.0 cannot hold a sensor of " + std::to_string(options.width) + " x " +
                  std::to_string(options.height) + " (1 to 2048 on each side)";
        return {};
    }
    auto writer = std::make_unique<Evt2Writer>(std::move(output), options);
    if (!writer->writeHeader()) {
        refusal = "the header could not be written: " + writer->problem();
        return {};
    }
    return writer;
}

}  // namespace quorvel
