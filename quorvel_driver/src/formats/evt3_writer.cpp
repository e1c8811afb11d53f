#include "formats/evt3_writer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "formats/evt3_format.h"
#include "formats/header_lines.h"

namespace quorvel {
namespace {

using evt3::WordType;
using evt3::word;

// Handed to the operating system whenever this much is buffered: a cut-off
// recording loses at most this much, and writes stay large.
constexpr std::size_t kFlushThresholdBytes = 256 * 1024;

}  // namespace

// Mirrors what a decoder knows at this point of the stream, so that only the
// words that change it are written.
struct Evt3Writer::State {
    std::string path;
    FileHandle file;
    std::string problem;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> buffer;
    std::uint64_t bytesWritten = 0;
    bool failed = false;
    bool finished = false;

    bool haveBase = false;
    std::uint64_t baseUnits = 0;  // time >> 12 as the decoder has it, wraps included
    std::uint32_t timeLow = 0;
    std::int32_t y = -1;
    std::uint64_t lastTime = 0;  // latest time written; later items are clamped to it
    std::uint64_t origin = 0;    // the time the words count from
    std::uint64_t events = 0;    // events taken

    // The row run being gathered: same time, row and polarity, x increasing,
    // each within the current vector word or the next one.
    struct Run {
        bool open = false;
        bool baseWritten = false;  // VECT_BASE_X already written
        std::uint64_t time = 0;
        std::uint16_t y = 0;
        std::uint8_t polarity = 0;
        std::uint16_t firstX = 0;
        std::uint16_t lastX = 0;
        std::uint32_t wordBase = 0;  // x of bit 0 of the current vector word
        std::uint32_t mask = 0;
        std::uint32_t count = 0;
    } run;

    void put(WordType type, std::uint32_t payload) {
        const std::uint16_t w = word(type, static_cast<std::uint16_t>(payload));
        buffer.push_back(static_cast<std::uint8_t>(w & 0xFFu));
        buffer.push_back(static_cast<std::uint8_t>(w >> 8));
    }

    // Every TIME_HIGH is followed by a TIME_LOW, so that readers which keep
    // time low across TIME_HIGH (as the format says) and readers which reset
    // it read the same times.
    void putTimeHigh(std::uint64_t units, std::uint32_t low) {
        put(WordType::TimeHigh, static_cast<std::uint32_t>(units & 0x0FFFu));
        put(WordType::TimeLow, low);
        timeLow = low;
    }

    // Brings the decoder's time to `t` (t >= the time written so far). A
    // pause longer than kMaxWrittenStep units gets keep-alive TIME_HIGH words
    // at most that far apart, so that no reader can take a step for a wrap.
    void setTime(std::uint64_t t) {
        const std::uint64_t units = t >> evt3::kTimeLowBits;
        const auto low = static_cast<std::uint32_t>(t & evt3::kTimeLowMask);
        if (!haveBase) {
            // Readers count wraps from the first TIME_HIGH: a first time past
            // the first wrap is reached from zero.
            haveBase = true;
            baseUnits = units < evt3::kTimeHighRange ? units : 0;
            putTimeHigh(baseUnits, low);
        }
        while (baseUnits < units) {
            baseUnits += std::min<std::uint64_t>(units - baseUnits, evt3::kMaxWrittenStep);
            putTimeHigh(baseUnits, low);
        }
        if (low != timeLow) {
            put(WordType::TimeLow, low);
            timeLow = low;
        }
    }

    void setY(std::uint16_t row) {
        if (row != y) {
            put(WordType::AddrY, row);
            y = row;
        }
    }

    void writeRunWord(bool last) {
        if (!run.baseWritten) {
            put(WordType::VectBaseX, run.firstX | (run.polarity ? evt3::kPolarityBit : 0u));
            run.baseWritten = true;
        }
        // A last word whose bits fit in eight is a VECT_8; both are one word.
        put(last && run.mask < 0x100u ? WordType::Vect8 : WordType::Vect12, run.mask);
    }

    void closeRun() {
        if (!run.open) return;
        if (run.count == 1 && !run.baseWritten) {
            put(WordType::AddrX, run.firstX | (run.polarity ? evt3::kPolarityBit : 0u));
        } else {
            writeRunWord(true);
        }
        run.open = false;
    }

    void addEvent(std::uint64_t t, std::uint16_t x, std::uint16_t row, std::uint8_t polarity) {
        if (run.open && t == run.time && row == run.y && polarity == run.polarity && x > run.lastX &&
            x < run.wordBase + 2 * evt3::kVectorWidth) {
            if (x >= run.wordBase + evt3::kVectorWidth) {
                writeRunWord(false);
                run.wordBase += evt3::kVectorWidth;
                run.mask = 0;
            }
            run.mask |= 1u << (x - run.wordBase);
            run.lastX = x;
            ++run.count;
            return;
        }
        closeRun();
        setTime(t);
        setY(row);
        run.open = true;
        run.baseWritten = false;
        run.time = t;
        run.y = row;
        run.polarity = polarity;
        run.firstX = x;
        run.lastX = x;
        run.wordBase = x;
        run.mask = 1;
        run.count = 1;
    }

    bool writeOut() {
        if (failed) return false;
        if (buffer.empty()) return true;
        if (std::fwrite(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
            failed = true;
            problem = "writing failed (disk full?)";
            buffer.clear();
            return false;
        }
        bytesWritten += buffer.size();
        buffer.clear();
        return true;
    }

    bool usable() const { return !failed && !finished; }
};

std::unique_ptr<Evt3Writer> Evt3Writer::create(const std::string& path, std::uint16_t width, std::uint16_t height,
                                               std::string* refusal) {
    return create(path, width, height, std::nullopt, refusal);
}

std::unique_ptr<Evt3Writer> Evt3Writer::create(const std::string& path, std::uint16_t width, std::uint16_t height,
                                               std::optional<std::uint64_t> startTimeUs, std::string* refusal) {
    const auto refuse = [refusal](std::string why) {
        if (refusal != nullptr) *refusal = std::move(why);
        return std::unique_ptr<Evt3Writer>();
    };
    if (width == 0 || height == 0 || width > evt3::kCoordinateRange || height > evt3::kCoordinateRange) {
        return refuse("EVT 3.0 cannot hold a sensor of " + std::to_string(width) + " x " + std::to_string(height) +
                      " (1 to 2048 on each side)");
    }
    auto state = std::make_unique<State>();
    state->path = path;
    // A regular file only, never written through a link: a FIFO there
    // would make the open, or every write, wait for a reader.
    CreatedFile created = createRegularFile(path);
    if (!created.file) return refuse("the path " + created.refusal);
    state->file = std::move(created.file);
    // Our own buffer decides when bytes reach the operating system.
    std::setvbuf(state->file.get(), nullptr, _IONBF, 0);
    state->width = width;
    state->height = height;
    state->buffer.reserve(kFlushThresholdBytes + 4096);
    state->origin = startTimeUs.value_or(0);
    state->lastTime = state->origin;
    const std::string header = evtHeaderText(EvtVersion::Evt30, width, height, startTimeUs);
    state->buffer.assign(header.begin(), header.end());
    if (!state->writeOut()) return refuse("the header could not be written: " + state->problem);
    return std::make_unique<Evt3Writer>(ConstructionKey{}, std::move(state));
}

Evt3Writer::Evt3Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Evt3Writer::Evt3Writer(ConstructionKey, std::unique_ptr<State> state) : Evt3Writer(std::move(state)) {}

Evt3Writer::~Evt3Writer() { finish(); }

bool Evt3Writer::appendEvents(const EventRecord* first, const EventRecord* last) {
    State& s = *state_;
    if (!s.usable()) return false;
    for (const EventRecord* e = first; e != last; ++e) {
        // Events the header's sensor cannot hold would be dropped by every
        // reader; they are not written.
        if (e->x >= s.width || e->y >= s.height) continue;
        const std::uint64_t t = std::max(e->timestampUs, s.lastTime);
        s.lastTime = t;
        s.addEvent(t - s.origin, e->x, e->y, e->polarity ? 1 : 0);
        ++s.events;
        if (s.buffer.size() >= kFlushThresholdBytes) {
            s.closeRun();
            if (!s.writeOut()) return false;
        }
    }
    // A batch ends its run, so that flush() never has to split a word.
    s.closeRun();
    if (s.buffer.size() >= kFlushThresholdBytes) return s.writeOut();
    return true;
}

bool Evt3Writer::appendTrigger(const TriggerRecord& trigger) {
    State& s = *state_;
    if (!s.usable()) return false;
    s.closeRun();
    const std::uint64_t t = std::max(trigger.timestampUs, s.lastTime);
    s.lastTime = t;
    s.setTime(t - s.origin);
    // The channel field has four bits; higher channel ids keep their low bits.
    s.put(WordType::ExtTrigger, ((trigger.id & 0xFu) << 8) | (trigger.polarity ? 1u : 0u));
    if (s.buffer.size() >= kFlushThresholdBytes) return s.writeOut();
    return true;
}

bool Evt3Writer::flush() {
    State& s = *state_;
    if (!s.usable()) return false;
    s.closeRun();
    if (!s.writeOut()) return false;
    if (std::fflush(s.file.get()) != 0) {
        s.failed = true;
        s.problem = "writing failed (disk full?)";
    }
    return !s.failed;
}

bool Evt3Writer::finish() {
    State& s = *state_;
    if (s.finished) return !s.failed;
    const bool flushed = flush();
    s.finished = true;
    // Written to a file that the path no longer names, the recording is
    // lost with it (or lies elsewhere): said, not passed over.
    const bool named = pathStillNames(s.path, s.file.get());
    // fclose reports what the last writes could not do.
    const bool closed = std::fclose(s.file.release()) == 0;
    if (!closed && s.problem.empty()) s.problem = "writing failed (disk full?)";
    if (!named && s.problem.empty()) {
        s.problem = "the path no longer names the file written: it was moved, removed or replaced while recording";
    }
    if (!closed || !named) s.failed = true;
    return flushed && closed && named;
}

bool Evt3Writer::failed() const { return state_->failed; }

const std::string& Evt3Writer::problem() const { return state_->problem; }

std::uint64_t Evt3Writer::bytesWritten() const { return state_->bytesWritten; }

std::uint64_t Evt3Writer::eventsAppended() const { return state_->events; }

}  // namespace quorvel
