/*
 * Lets a recorder write EVT 3.0 through the RecordSink interface: the factory creates the writer,
 * wraps it in a sink that owns it, and each sink call passes straight to that writer, its result
 * returned unchanged.
 */
#include <utility>

#include "formats/evt3_writer.h"
#include "recording/record_sink.h"

namespace quorvel {
namespace {

class Evt3RecordSink final : public RecordSink {
public:
    explicit Evt3RecordSink(std::unique_ptr<Evt3Writer> writer) : writer_(std::move(writer)) {}

    bool appendEvents(const EventRecord* first, const EventRecord* last) override {
        return writer_->appendEvents(first, last);
    }
    bool appendTrigger(const TriggerRecord& trigger) override { return writer_->appendTrigger(trigger); }
    bool flush() override { return writer_->flush(); }
    bool finish() override { return writer_->finish(); }
    std::string problem() const override { return writer_->problem(); }

private:
    const std::unique_ptr<Evt3Writer> writer_;
};

}  // namespace

std::unique_ptr<RecordSink> createEvt3RecordSink(const std::string& path, std::uint16_t width, std::uint16_t height,
                                                 std::string* refusal) {
    auto writer = Evt3Writer::create(path, width, height, refusal);
    // No sink ever exists without a writer, so the forwarding methods need no null check; the
    // reason travels through `refusal`.
    if (!writer) return {};
    return std::make_unique<Evt3RecordSink>(std::move(writer));
}

}  // namespace quorvel
