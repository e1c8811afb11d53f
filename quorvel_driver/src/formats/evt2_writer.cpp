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
        // In batches that fit the buffer's room, each event with room for one
        // TIME_HIGH before it, so that the words go out without a test of
        // room per word. A step the readers could take for a wrap (a pause
        // of hours, or the first time past the 34-bit range) ends a batch:
        // moveTo() writes its keep-alive words.
        constexpr std::size_t kBatch = WriteBuffer::roomBytes() / 8;
        std::size_t i = 0;
        std::uint64_t written = 0;
        while (i < count && !failed()) {
            std::uint8_t* const first = buffer().room();
            std::uint8_t* out = first;
            const std::size_t end = std::min(count, i + kBatch);
            Order order = this->order();
            std::uint64_t base = base_;
            for (; i < end; ++i) {
                const EventRecord& e = events[i];
                if (!order.inSensor(e)) continue;
                const std::uint64_t t = order.of(e.timestampUs) - origin_;
                const std::uint64_t units = t >> evt2::kTimeLowBits;
                if (units != base || !haveBase_) {
                    base_ = base;
                    if (!oneStep(units)) break;
                    out = timeHigh(out, units);
                    base = units;
                }
                out = word(out, evt2::eventWord(e.polarity != 0, static_cast<std::uint32_t>(t), e.x, e.y));
                ++written;
            }
            base_ = base;
            keep(order);
            buffer().commit(static_cast<std::size_t>(out - first));
            if (i < end) moveTo(inOrder(events[i].timestampUs) - origin_);  // then the event at i, in the next batch
        }
        eventsWritten_ += written;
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
    static std::uint8_t* word(std::uint8_t* out, std::uint32_t w) {
        std::memcpy(out, &w, 4);  // little-endian, as the format and event_sink.h require
        return out + 4;
    }
    void put(std::uint32_t w) {
        word(buffer().room(), w);
        buffer().commit(4);
    }

    // Whether one TIME_HIGH takes the readers to `units` (times come in
    // order, so it lies at or after the base): a step no reader takes for a
    // wrap, or a first TIME_HIGH within the 28-bit counter (readers count
    // wraps from their first one).
    bool oneStep(std::uint64_t units) const {
        return haveBase_ ? units - base_ <= evt2::kMaxWrittenStep : units <= evt2::kTimeHighMask;
    }

    std::uint8_t* timeHigh(std::uint8_t* out, std::uint64_t units) { return word(out, timeHighWord(units)); }

    // Brings the readers' time base to that of `t`: a first time past the
    // 34-bit range is reached from zero, and no step exceeds kMaxWrittenStep.
    void moveTo(std::uint64_t t) {
        const std::uint64_t units = t >> evt2::kTimeLowBits;
        if (!haveBase_) put(timeHighWord(oneStep(units) ? units : 0));
        while (base_ < units) put(timeHighWord(base_ + std::min<std::uint64_t>(units - base_, evt2::kMaxWrittenStep)));
    }
    std::uint32_t timeHighWord(std::uint64_t units) {
        haveBase_ = true;
        base_ = units;
        return evt2::word(WordType::TimeHigh, static_cast<std::uint32_t>(units & evt2::kTimeHighMask));
    }

    const std::uint64_t origin_;
    std::uint64_t base_ = 0;  // the readers' time >> 6, wraps included
    bool haveBase_ = false;
};

}  // namespace

std::unique_ptr<EvFileWriter> makeEvt2Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                             std::string& refusal) {
    refusal = sensorRefusal("EVT 2.0", options, evt2::kCoordinateRange);
    if (!refusal.empty()) return {};
    return started(std::make_unique<Evt2Writer>(std::move(output), options), &Evt2Writer::writeHeader, refusal);
}

}  // namespace quorvel
