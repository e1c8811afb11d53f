// openFileWriter: the writers of formats/ over a file created never
// through a link (files/file_output.h); EVT 3.0 through the recorder's own
// writer.
#include "quorvel/file_writer.h"

#include <utility>

#include "files/file_output.h"
#include "files/hdf5_file_writer.h"
#include "formats/aedat4_writer.h"
#include "formats/buffered_event_writer.h"
#include "formats/csv_writer.h"
#include "formats/evt2_writer.h"
#include "formats/evt2_format.h"
#include "formats/sensor_size.h"
#include "formats/evt3_writer.h"

namespace quorvel {
namespace {

// Evt3Writer, which creates its own file, as an EvFileWriter.
class Evt3FileWriter final : public EvFileWriter {
public:
    // Takes sole ownership; `writer` must not be null, as every method calls through it.
    explicit Evt3FileWriter(std::unique_ptr<Evt3Writer> writer) : writer_(std::move(writer)) {}

    bool appendEvents(const EventRecord* events, std::size_t count) override {
        // Counts by the writer's own total before and after instead of adding `count`, so the
        // figure follows what was taken even when the call fails: a total going from 100 to 160
        // adds 60, whatever the batch size.
        const std::uint64_t before = writer_->eventsAppended();
        const bool ok = writer_->appendEvents(events, events + count);
        eventsWritten_ += writer_->eventsAppended() - before;
        return ok;
    }
    bool appendTrigger(const TriggerRecord& trigger) override {
        // The channel field has four bits: a higher channel would come back
        // as another one.
        if (trigger.id >= kChannels) {
            // Leaving a trigger out is not an error: the caller gets false only if the writer had
            // already failed, and can otherwise go on. Channel 16, for instance, would be 0 in
            // four bits.
            ++triggersLeftOut_;
            return !writer_->failed();
        }
        const bool ok = writer_->appendTrigger(trigger);
        if (ok) ++triggersWritten_;
        return ok;
    }
    bool finish() override { return writer_->finish(); }
    const std::string& problem() const override { return writer_->problem(); }
    std::uint64_t eventsWritten() const override { return eventsWritten_; }
    std::uint64_t triggersWritten() const override { return triggersWritten_; }
    std::uint64_t triggersLeftOut() const override { return triggersLeftOut_; }

private:
    // Four bits hold the channels 0 to 15.
    static constexpr unsigned kChannels = 16;
    std::unique_ptr<Evt3Writer> writer_;
    std::uint64_t eventsWritten_ = 0;
    std::uint64_t triggersWritten_ = 0;
    std::uint64_t triggersLeftOut_ = 0;
};

}  // namespace

// On refusal the writer stays empty and `refusal` carries the reason. EVT 3.0 and HDF5 branch off
// first because their writers are given the path itself; the other formats write to an output
// created here.
FileWriterOpening openFileWriter(const std::string& path, const FileWriterOptions& options) {
    FileWriterOpening opening;
    if (options.type == EventFileType::Evt3) {
        // create() reports its reason straight into the opening, and the adapter is made only
        // around a writer that exists.
        if (auto writer = Evt3Writer::create(path, options.width, options.height, options.startTimeUs, &opening.refusal)) {
            opening.writer = std::make_unique<Evt3FileWriter>(std::move(writer));
        }
        return opening;
    }
    if (options.type == EventFileType::Hdf5) {
        opening.writer = makeHdf5FileWriter(path, options, opening.refusal);
        return opening;
    }
    // The sensor first, so that a refusal leaves the path as it was.
    opening.refusal = sensorRefusal(eventFileTypeName(options.type), options,
                                    options.type == EventFileType::Evt2 ? evt2::kCoordinateRange : kMaxSensorSide);
    // An empty string means the sensor fits. EVT 2.0 is held to its own coordinate range, the
    // other formats that get here to kMaxSensorSide.
    if (!opening.refusal.empty()) return opening;
    auto output = createFileOutput(path, opening.refusal);
    if (!output) return opening;
    // The output is moved into the one writer chosen. A new file type needs a case here, or the
    // caller gets neither a writer nor a reason although the file has been created.
    switch (options.type) {
    case EventFileType::Evt2: opening.writer = makeEvt2Writer(std::move(output), options, opening.refusal); break;
    case EventFileType::Csv: opening.writer = makeCsvWriter(std::move(output), options, opening.refusal); break;
    case EventFileType::Aedat4: opening.writer = makeAedat4Writer(std::move(output), options, opening.refusal); break;
    // Both types returned above, so these cases are not reached; they keep the switch complete.
    case EventFileType::Evt3:
    case EventFileType::Hdf5: break;
    }
    return opening;
}

// The name also goes to sensorRefusal() for its message. The strings are literals, so the pointer
// stays valid and is not to be freed.
const char* eventFileTypeName(EventFileType type) {
    switch (type) {
    case EventFileType::Evt3: return "EVT 3.0";
    case EventFileType::Evt2: return "EVT 2.0";
    case EventFileType::Csv: return "CSV";
    case EventFileType::Aedat4: return "AEDAT 4";
    case EventFileType::Hdf5: return "HDF5";
    }
    return "";
}

}  // namespace quorvel
