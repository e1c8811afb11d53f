/*
 * Checks a conversion request and carries it out, from opening the input to putting the finished
 * output at its name. The calling thread walks the input's time span and hands events and triggers
 * to a WritingThread, whose batches writeBatch cuts to the region and passes to a writer made at
 * the first item. That writer works on a partial file, which is removed on each return before the
 * move has succeeded. The two threads share the count of written events through an atomic; the
 * writer itself is touched by the calling thread only after the writing thread has finished.
 */
#include "convert/conversion.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/event_walk.h"
#include "convert/output_file.h"
#include "convert/writing_thread.h"
#include "quorvel/file_report.h"

namespace quorvel::tools {
namespace {

// The whole text must be digits that fit an unsigned; a sign, a blank or an empty text gives
// nothing.
std::optional<unsigned> wholeNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// With a file start of 1000000, "250ms" and "@1250000" both give 1250000.
std::uint64_t timeOf(const TimeArgument& time, std::uint64_t fileStart) {
    return time.fileTime ? time.us : fileStart + time.us;
}

// The writer, made when the first item comes: an EVT output of absolute
// times counts from that item's time.
class LazyWriter {
public:
    LazyWriter(std::string path, FileWriterOptions options, bool startAtFirst)
        : path_(std::move(path)), options_(options), startAtFirst_(startAtFirst) {}

    EvFileWriter* at(std::uint64_t firstTime) {
        // The opening is tried once. After a refusal later calls return null again, and after a
        // success `firstTime` no longer matters.
        if (writer_ || !refusal_.empty()) return writer_.get();
        if (startAtFirst_) options_.startTimeUs = firstTime;
        FileWriterOpening opening = openFileWriter(path_, options_);
        writer_ = std::move(opening.writer);
        refusal_ = std::move(opening.refusal);
        return writer_.get();
    }
    EvFileWriter* made() const { return writer_.get(); }
    const std::string& refusal() const { return refusal_; }

private:
    const std::string path_;
    FileWriterOptions options_;
    const bool startAtFirst_;
    std::unique_ptr<EvFileWriter> writer_;
    std::string refusal_;
};

// The partial file beside the output: its name taken at once (created
// empty and exclusively; the writer then writes it), and the file removed
// unless it was put at the output's name.
class PartialFile {
public:
    // The name is claimed here and not by the writer, which is made much later, when the first
    // item comes.
    explicit PartialFile(std::string path) : path_(std::move(path)) { claimName(path_); }
    ~PartialFile() {
        // Runs on early returns as well, which is what cleans up after a failure or a stop. The
        // error code keeps remove() from throwing inside a destructor.
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    const std::string path_;
    bool kept_ = false;
};

// Compares the files and not the spelling of their paths, so a link or a relative path to the same
// file is recognised. An error counts as different.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::optional<Region> parseRegion(const std::string& text) {
    std::optional<unsigned> parts[4];
    std::string_view rest(text);
    for (int i = 0; i < 4; ++i) {
        // The first three numbers must end at a comma and the fourth takes all that is left, so
        // "1,2,3,4,5" fails on "4,5".
        const std::size_t comma = i < 3 ? rest.find(',') : rest.size();
        if (comma == std::string_view::npos) return std::nullopt;
        parts[i] = wholeNumber(rest.substr(0, comma));
        if (!parts[i]) return std::nullopt;
        // In the last round comma + 1 is past the end, and remove_prefix must not be given more
        // than there is.
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    if (*parts[2] == 0 || *parts[3] == 0) return std::nullopt;
    return Region{*parts[0], *parts[1], *parts[2], *parts[3]};
}

ConversionResult convertFile(const ConversionRequest& request, const ConversionHooks& hooks) {
    ConversionResult result;
    // Returns a copy of the result as filled so far, with `written` still false, so that each
    // check can end the conversion in one statement.
    const auto fail = [&result](std::string why) {
        result.problem = std::move(why);
        return result;
    };
    std::string why;
    if (request.format) {
        result.format = *request.format;
    } else if (const auto byName = outputFormatOf(request.output, why)) {
        result.format = *byName;
    } else {
        return fail(why);
    }
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is gone still counts as
    // something at the output's name.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(request.output, error));
    // Comes before the look at `replace`, so that even --force cannot replace the file being read.
    if (exists && sameFile(request.input, request.output)) return fail("the output is the input file");
    if (exists && !request.replace) return fail(request.output + " exists: give --force to replace it");
    // Reached only with `replace` set: folders, devices and links are refused even then.
    if (exists && !std::filesystem::is_regular_file(std::filesystem::symlink_status(request.output, error))) {
        return fail(request.output + " is not a regular file: it is not replaced");
    }

    FileOpenRequest open;
    open.path = request.input;
    // Calling an empty std::function throws, so the hook is wrapped only when there is one.
    if (hooks.stop) {
        open.cancelled = [&hooks] {
            return hooks.stop();
        };
    }
    FileOpening opening;
    if (hooks.opening) hooks.opening();
    opening = openFileReader(std::move(open));
    if (opening.cancelled) {
        result.stopped = true;
        return fail("stopped while the input was opened");
    }
    if (!opening.reader) return fail("cannot read " + request.input + ": " + opening.refusal);
    EvFileReader& reader = *opening.reader;
    // A reader without this interface counts as having no absolute times.
    const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
    const bool absolute = report != nullptr && report->fileFormat().absoluteTime;

    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    result.fromUs = request.from ? timeOf(*request.from, start) : start;
    result.toUs = request.to ? timeOf(*request.to, start) : end;
    if (request.from && result.fromUs >= end) return fail("the range begins after the file's end");
    if (request.to && result.toUs <= start) return fail("the range ends before the file's start");
    // Also guarantees that toUs - fromUs is not zero, which the progress fraction below divides
    // by.
    if (result.toUs <= result.fromUs) return fail("the range is empty: --to must lie after --from");

    const unsigned width = reader.getWidth(), height = reader.getHeight();
    FileWriterOptions options;
    options.type = result.format.type;
    options.compression = result.format.compression;
    options.columns = result.format.columns;
    options.width = static_cast<std::uint16_t>(width);
    options.height = static_cast<std::uint16_t>(height);
    if (request.region) {
        const Region& r = *request.region;
        // The first two tests come first so that the subtractions cannot wrap. In a sensor 640
        // wide, x = 600 leaves 40 columns, so a width of 50 is refused.
        if (r.x >= width || r.y >= height || r.width > width - r.x || r.height > height - r.y) {
            return fail("the region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
                        std::to_string(r.height) + " does not lie inside the sensor's " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels");
        }
        options.width = static_cast<std::uint16_t>(r.width);
        options.height = static_cast<std::uint16_t>(r.height);
    }

    // Declared before the writer and therefore destroyed after it, so the writer is gone by the
    // time the partial file is removed.
    PartialFile partial(partialNameBeside(request.output));
    LazyWriter writer(partial.path(), options, result.format.startsAtFirstItem(absolute));
    std::atomic<std::uint64_t> written{0};
    // The output's side, on the writing thread: the region's events moved
    // to its corner, the writer made at the first item, the items written
    // in the order the walk gave them.
    std::vector<EventRecord> kept;
    // An event at 150,60 in the region 100,50,200,100 becomes 50,10. Nothing left to write counts
    // as success. `kept` lives outside so that its memory is reused from batch to batch.
    const auto appendEvents = [&](EvFileWriter& w, const EventRecord* events, std::size_t count) {
        if (request.region) {
            const Region& r = *request.region;
            kept.clear();
            for (std::size_t i = 0; i < count; ++i) {
                EventRecord e = events[i];
                if (e.x >= r.x && e.x < r.x + r.width && e.y >= r.y && e.y < r.y + r.height) {
                    e.x = static_cast<std::uint16_t>(e.x - r.x);
                    e.y = static_cast<std::uint16_t>(e.y - r.y);
                    kept.push_back(e);
                }
            }
            events = kept.data();
            count = kept.size();
        }
        return count == 0 || w.appendEvents(events, count);
    };
    const auto writeBatch = [&](const WriteBatch& batch) {
        // A trigger's `first` is the number of the batch's events that go before it, so 0 means
        // that the trigger is the earliest item. The batch must hold at least one item, or front()
        // has nothing to return.
        const std::uint64_t first = !batch.triggers.empty() && batch.triggers.front().first == 0 ? batch.triggers.front().second.timestampUs
                                                                                                  : batch.events.front().timestampUs;
        EvFileWriter* w = writer.at(first);
        if (w == nullptr) return false;
        std::size_t at = 0;
        // Writes the events between triggers as runs. With five events and triggers at 0 and 3:
        // trigger, events 0 to 2, trigger, then events 3 and 4 after the loop.
        for (const auto& [before, trigger] : batch.triggers) {
            if (!appendEvents(*w, batch.events.data() + at, before - at) || !w->appendTrigger(trigger)) return false;
            at = before;
        }
        if (!appendEvents(*w, batch.events.data() + at, batch.events.size() - at)) return false;
        // Published for the progress hook, which runs on the walking thread and must not ask the
        // writer itself.
        written = w->eventsWritten();
        return true;
    };
    bool walked = false;
    bool writeFailed = false;
    {
        WritingThread writing(writeBatch);
        WalkHandlers handlers;
        handlers.events = [&writing](const EventRecord* events, std::size_t count) { return writing.events(events, count); };
        // Triggers are looked for only where they can go: the pass that finds
        // them costs as much as counting the file again.
        if (result.format.holdsTriggers()) {
            handlers.trigger = [&writing](const TriggerRecord& trigger) { return writing.trigger(trigger); };
        }
        handlers.progress = [&](std::uint64_t reached) {
            if (hooks.stop && hooks.stop()) return false;
            if (hooks.progress) {
                hooks.progress(static_cast<double>(reached - result.fromUs) / static_cast<double>(result.toUs - result.fromUs),
                               written.load());
            }
            return true;
        };
        walked = walkSpan(reader, result.fromUs, result.toUs, handlers);
        // Must come before the block ends and the writer is used below; its result tells a failed
        // write from a stop.
        writeFailed = !writing.finish();
    }
    // A range without an item still gets its (empty) file.
    EvFileWriter* w = writer.at(result.fromUs);
    // Null here means that the output could not be opened, whether just now or at the first item,
    // so this is reported ahead of the stop and write checks.
    if (w == nullptr) return fail("cannot write " + request.output + ": " + writer.refusal());
    // The walk also ends early when writing fails, so only an early end without a write failure is
    // a stop.
    if (!walked && !writeFailed) {
        result.stopped = true;
        return fail("stopped before the output was whole; nothing was left at " + request.output);
    }
    const bool finished = w->finish();
    if (writeFailed || !finished) return fail("writing " + request.output + " failed: " + w->problem());
    result.events = w->eventsWritten();
    result.triggers = w->triggersWritten();
    result.triggersLeftOut = w->triggersLeftOut();
    // Only after finish() has succeeded, since from here on the file lies under its final name.
    if (!moveIntoPlace(partial.path(), request.output, request.replace, why)) {
        return fail("the output could not be put at " + request.output + ": " + why);
    }
    // After the move the partial name is no longer ours, so the destructor must leave it alone.
    partial.keep();
    result.written = true;
    return result;
}

}  // namespace quorvel::tools
