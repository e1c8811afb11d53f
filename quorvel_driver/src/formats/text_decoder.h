// TextDecoder: turns the lines of a text event file into events pushed into
// a sink (sink interface in event_sink.h). Text holds no triggers.
//
// Lines that do not parse as events are skipped and counted; so is any line
// longer than kMaxLineBytes. Times are taken as written, in whatever order
// they come (exports sorted by pixel are common). Events outside the sensor
// are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "formats/event_sink.h"
#include "formats/state_offset.h"
#include "formats/text_format.h"

namespace quorvel {

struct TextState {
    std::uint64_t unparsedLines = 0;
    bool inLongLine = false;  // inside a line already counted as too long

    friend bool operator==(const TextState&, const TextState&) = default;

    // For decoding from a guess (formats/state_offset.h): times are as
    // written, and the unparsed lines a running count.
    std::optional<StateOffset> offsetTo(const TextState& truth) const {
        if (truth.inLongLine != inLongLine) return std::nullopt;
        return StateOffset{0, truth.unparsedLines - unparsedLines};
    }
    void shift(const StateOffset& offset) { unparsedLines += offset.count; }
    bool offsetHoldsUntil(const TextState&, const StateOffset&) const { return true; }
};

class TextDecoder {
public:
    using State = TextState;
    // Chunk bounds are exact (from every event); times may be in any order.
    static constexpr bool kTimeOrdered = false;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    // Times may come in any order in a valid file.
    static constexpr bool kMayBeOutOfOrder = true;
    // Where a decode may begin: a line start (no fixed word).
    static constexpr std::size_t kWordBytes = 0;

    // width/height: the sensor, each in 1..kMaxSensorSide.
    TextDecoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    // Decodes the whole lines of data[0, size), and the last unterminated one
    // when `endOfData`. Returns the bytes consumed: up to the end of the last
    // whole line, so that a line cut by the end of a block is decoded with the
    // next block; everything when a line is already too long to be an event;
    // or up to the start of the line of an event at or past sink.stopAt,
    // where it stopped (and set sink.stopped). Only in a file whose times are
    // in order does that mean no later event is before it; the readers stop
    // only in such files.
    //
    // Inlined into its caller whatever the compiler thinks of its size (see
    // BlockBuffer::decode): a decode of its own keeps the sink's cursor in
    // memory, which slowed the opening pass.
    template <EventSink Sink>
    [[gnu::always_inline]] std::size_t decode(const std::uint8_t* data, std::size_t size, TextState& s, Sink& sink,
                                              bool endOfData) const {
        const char* text = reinterpret_cast<const char*>(data);
        typename Sink::Cursor cursor = sink.cursor();
        DamageNotes notes;  // for a DamageSink: told once, at the end
        std::size_t pos = 0;
        while (pos < size) {
            const void* found = std::memchr(text + pos, '\n', size - pos);
            std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : size;
            if (!found && !endOfData) {
                if (size - pos > text::kMaxLineBytes) {
                    if (!s.inLongLine) ++s.unparsedLines;
                    s.inLongLine = true;
                    if constexpr (DamageSink<Sink>) notes.damaged(pos, 0, size - pos);
                    pos = size;
                }
                break;
            }
            if (s.inLongLine) {
                s.inLongLine = false;
                if constexpr (DamageSink<Sink>) notes.damaged(pos, 0, end - pos);
            } else if (end - pos > text::kMaxLineBytes) {
                ++s.unparsedLines;
                if constexpr (DamageSink<Sink>) notes.damaged(pos, 0, end - pos);
            } else if (!line(std::string_view(text + pos, end - pos), pos, s, sink, cursor, notes)) {
                sink.stopped = true;
                break;
            }
            pos = end + (found ? 1 : 0);
        }
        sink.settle(cursor);
        if constexpr (DamageSink<Sink>) notes.tell(sink, data);
        return pos;
    }

private:
    // False, with nothing done, when the line is an event at or past the stop.
    // `at`: where the line starts in the data (for `notes`).
    template <EventSink Sink>
    bool line(std::string_view bytes, std::size_t at, TextState& s, Sink& sink, typename Sink::Cursor& cursor,
              DamageNotes& notes) const {
        text::TextEvent e;
        switch (text::parseLine(bytes, e)) {
        case text::LineKind::Event:
            if (e.x < width_ && e.y < height_) {
                if (e.timeUs >= sink.stopAt) return false;
                cursor = sink.event(cursor, e.timeUs, static_cast<std::uint16_t>(e.x), static_cast<std::uint16_t>(e.y), e.polarity);
            } else if constexpr (DamageSink<Sink>) {
                notes.dropped(at, e.timeUs, 1);
            }
            break;
        case text::LineKind::Unparsed:
            ++s.unparsedLines;
            // The line's bytes (its end not counted) held no event.
            if constexpr (DamageSink<Sink>) notes.damaged(at, 0, bytes.size());
            break;
        default:
            break;
        }
        return true;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
