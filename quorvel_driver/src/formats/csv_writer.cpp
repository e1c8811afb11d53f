/*
 * Turns events into text lines formatted straight into the shared write buffer. The factory checks
 * the sensor and writes the head before handing the writer out, so appends can only follow the
 * head. Counts, time order, failure and closing come from the base class, whose finish() needs no
 * extra end data here.
 */
#include "formats/csv_writer.h"

#include <algorithm>
#include <charconv>

#include "formats/buffered_event_writer.h"
#include "formats/sensor_size.h"
#include "formats/text_format.h"

namespace quorvel {
namespace {

class CsvWriter final : public BufferedEventWriter {
public:
    CsvWriter(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options)
        : BufferedEventWriter(std::move(output), options) {}

    bool writeHead() {
        return buffer().put(std::string(text::kSizeCommentStart) + std::to_string(options_.width) + " height=" +
                            std::to_string(options_.height) + "\n" + std::string(text::kColumnNames) + "\n");
    }

    bool appendEvents(const EventRecord* events, std::size_t count) override {
        if (!usable()) return false;
        // In batches of lines that fit the buffer's room (at most 20 + 1 + 5
        // + 1 + 5 + 3 bytes a line), the time and sensor in locals.
        constexpr std::size_t kBatch = WriteBuffer::roomBytes() / 40;
        std::uint64_t written = 0;
        // A failed buffer ends the loop at the next batch boundary, not in mid-batch.
        for (std::size_t i = 0; i < count && !failed();) {
            const std::size_t end = std::min(count, i + kBatch);
            char* const first = reinterpret_cast<char*>(buffer().room());
            char* at = first;
            Order order = this->order();
            for (; i < end; ++i) {
                const EventRecord& e = events[i];
                // Skipped before order.of(), so an event outside the sensor cannot push later
                // times forward.
                if (!order.inSensor(e)) continue;
                // Times never go back: 10, 7, 12 are written as 10, 10, 12.
                at = std::to_chars(at, at + 24, order.of(e.timestampUs)).ptr;
                *at++ = ',';
                at = std::to_chars(at, at + 6, e.x).ptr;
                *at++ = ',';
                at = std::to_chars(at, at + 6, e.y).ptr;
                *at++ = ',';
                *at++ = e.polarity != 0 ? '1' : '0';
                *at++ = '\n';
                ++written;
            }
            // Must precede the next batch's order(), which starts again from the stored last time.
            keep(order);
            buffer().commit(static_cast<std::size_t>(at - first));
        }
        eventsWritten_ += written;
        return !failed();
    }

    bool appendTrigger(const TriggerRecord&) override {
        if (!usable()) return false;
        // Still a success: a trigger only raises this count.
        ++triggersLeftOut_;
        return true;
    }
};

}  // namespace

std::unique_ptr<EvFileWriter> makeCsvWriter(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                            std::string& refusal) {
    refusal = sensorRefusal("CSV", options, kMaxSensorSide);
    // Returns before anything is put into the output.
    if (!refusal.empty()) return {};
    return started(std::make_unique<CsvWriter>(std::move(output), options), &CsvWriter::writeHead, refusal);
}

}  // namespace quorvel
