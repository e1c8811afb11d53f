// The test codec: event files written and read by the tests themselves,
// from the format notes alone, so that no fixture is made by the writer
// under test and no expected value comes from the reader under test. It
// includes nothing of the driver: its own records, its own word layouts.
//
// One file pair per format (evt3_codec, evt2_codec, evt21_codec, dat_codec,
// text_codec, aedat4_codec, aedat2_codec, aedat31_codec,
// event_stream_codec). Encoders take events and triggers and return a
// whole file; decoders read a whole file word by word, plainly, with no rule
// about damage: what they are given to check (our writer's output) must need
// none, so whatever it holds shows, a time going back included. The EVT 2.1,
// AEDAT 2.0 and 3.1 codecs only encode: nothing of ours writes those files.
// The AEDAT 4 codec reads too, to check the AEDAT 4 writer; the Event Stream
// decoder reads the real file beside the notes, against which its encoder
// is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_codec {

using Bytes = std::vector<std::uint8_t>;

struct Event {
    std::uint64_t t = 0;  // microseconds
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t p = 0;  // 0 or 1
    friend bool operator==(const Event&, const Event&) = default;
};

struct Trigger {
    std::uint64_t t = 0;
    std::uint8_t channel = 0;
    std::uint8_t value = 0;  // edge: 0 or 1
    friend bool operator==(const Trigger&, const Trigger&) = default;
};

// A whole file as the decoders see it.
struct Decoded {
    unsigned width = 0;  // from the header (0 when it gives none)
    unsigned height = 0;
    std::vector<Event> events;
    std::vector<Trigger> triggers;
};

// Appends `value` as `bytes` little-endian bytes.
inline void appendLittleEndian(Bytes& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t loadLittleEndian(const std::uint8_t* in, unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

inline void appendText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// One item of a stream: the events and triggers of a file merged by time,
// each list keeping its own order; a trigger goes after the events of its
// own microsecond (as a camera's recorder merges them).
struct StreamItem {
    bool isTrigger = false;
    std::size_t index = 0;  // into the events or the triggers
};

inline std::vector<StreamItem> mergeByTime(const std::vector<Event>& events, const std::vector<Trigger>& triggers) {
    std::vector<StreamItem> out;
    out.reserve(events.size() + triggers.size());
    std::size_t e = 0, g = 0;
    while (e < events.size() || g < triggers.size()) {
        if (g < triggers.size() && (e == events.size() || triggers[g].t < events[e].t)) {
            out.push_back({true, g++});
        } else {
            out.push_back({false, e++});
        }
    }
    return out;
}

// The line that starts at `pos`, without its '\n'; `pos` moves past it.
inline std::string takeLine(const Bytes& file, std::size_t& pos) {
    std::size_t end = pos;
    while (end < file.size() && file[end] != '\n') ++end;
    std::string line(file.begin() + static_cast<std::ptrdiff_t>(pos), file.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end < file.size() ? end + 1 : end;
    return line;
}

// The '%' header of the EVT formats: `evt` is "3.0", "2.0" or "2.1",
// `format` "EVT3", "EVT2" or "EVT21".
inline std::string evtHeader(std::string_view evt, std::string_view format, unsigned width, unsigned height) {
    return "% evt " + std::string(evt) + "\n% format " + std::string(format) + ";height=" + std::to_string(height) +
           ";width=" + std::to_string(width) + "\n% end\n";
}

// The size of an EVT header ("format ...;width=W;height=H", else
// "geometry WxH") and where the data starts (after "% end"); dataOffset is
// the file's size when the marker is missing.
struct EvtHead {
    unsigned width = 0;
    unsigned height = 0;
    std::size_t dataOffset = 0;
};
inline EvtHead readEvtHead(const Bytes& file) {
    EvtHead head;
    std::size_t pos = 0;
    while (pos < file.size() && file[pos] == '%') {
        const std::string line = takeLine(file, pos);
        auto number = [&line](const std::string& key) -> unsigned {
            const std::size_t at = line.find(key);
            return at == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(line.substr(at + key.size())));
        };
        if (line.rfind("% format", 0) == 0) {
            head.width = number("width=");
            head.height = number("height=");
        } else if (line.rfind("% geometry ", 0) == 0 && head.width == 0) {
            head.width = number("% geometry ");
            head.height = number("x");
        }
        if (line == "% end" || line == "% end\r") {
            head.dataOffset = pos;
            return head;
        }
    }
    head.dataOffset = file.size();
    return head;
}

}  // namespace test_codec
