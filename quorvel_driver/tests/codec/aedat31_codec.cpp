/*
 * Builds AEDAT 3.1 bytes out of the tests' events and triggers. encode() writes the header text,
 * walks the stream merged by time and gathers encoded 8-byte events in a pending buffer, which
 * packet() turns into one packet whenever the kind, the overflow or the size limit asks for a new
 * one. packet() takes its counts from the bytes themselves, so encode() never sets them. The two
 * event encoders mask a field to its bits: a value too large is cut, not refused.
 */
#include "aedat31_codec.h"

#include <algorithm>

namespace test_codec::aedat31 {
namespace {

// What one step of a packet's overflow is worth: a time of 2147483653 splits into overflow 1 and
// timestamp 5.
constexpr std::uint64_t kOverflowUs = std::uint64_t{1} << 31;

// Any value but 0 is a rising edge. Channels other than 0, 1 and 2 share input 2, so channel 7 is
// written just as channel 3 is.
Special edgeOf(const Trigger& trigger) {
    const bool rising = trigger.value != 0;
    switch (trigger.channel) {
    case 0: return rising ? Special::ExternalRising : Special::ExternalFalling;
    case 1: return rising ? Special::GeneratorRising : Special::GeneratorFalling;
    case 2: return rising ? Special::Input1Rising : Special::Input1Falling;
    default: return rising ? Special::Input2Rising : Special::Input2Falling;
    }
}

}  // namespace

Bytes polarityEvent(unsigned x, unsigned y, unsigned polarity, std::uint32_t timestamp, bool valid) {
    Bytes out;
    // x 3, y 2, polarity 1 and valid give 0x60000 | 0x8 | 0x2 | 0x1 = 0x6000B.
    const std::uint32_t data = ((x & 0x7FFFu) << 17) | ((y & 0x7FFFu) << 2) | ((polarity & 1u) << 1) | (valid ? 1u : 0u);
    appendLittleEndian(out, data, 4);
    appendLittleEndian(out, timestamp & 0x7FFFFFFFu, 4);
    return out;
}

Bytes specialEvent(Special type, std::uint32_t timestamp, unsigned data, bool valid) {
    Bytes out;
    appendLittleEndian(out, ((data & 0xFFFFFFu) << 8) | ((static_cast<unsigned>(type) & 0x7Fu) << 1) | (valid ? 1u : 0u), 4);
    appendLittleEndian(out, timestamp & 0x7FFFFFFFu, 4);
    return out;
}

Bytes packet(PacketHeader header, const Bytes& events, bool keepCounts) {
    // An event size of 0 or less cannot divide the bytes into events, so such a header keeps the
    // counts it came with.
    if (!keepCounts && header.eventSize > 0) {
        header.capacity = static_cast<std::int32_t>(events.size() / static_cast<std::size_t>(header.eventSize));
        header.number = header.capacity;
        header.valid = 0;
        for (std::size_t at = 0; at + 4 <= events.size(); at += static_cast<std::size_t>(header.eventSize)) {
            // The data word is little-endian, so its bit 0, the valid flag, lies in the event's
            // first byte.
            header.valid += events[at] & 1;
        }
    }
    Bytes out;
    appendLittleEndian(out, static_cast<std::uint16_t>(header.type), 2);
    appendLittleEndian(out, static_cast<std::uint16_t>(header.source), 2);
    for (const std::int32_t field : {header.eventSize, header.timestampOffset, header.overflow, header.capacity,
                                     header.number, header.valid}) {
        appendLittleEndian(out, static_cast<std::uint32_t>(field), 4);
    }
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

std::string header(const Options& options) {
    const std::string& end = options.lineEnd;
    std::string out = "#!AER-DAT3.1" + end;
    out += "#Format: RAW" + end;
    if (!options.device.empty()) out += "#Source " + std::to_string(options.source) + ": " + options.device + end;
    out += "#Start-Time: 2017-08-18 11:21:57 (TZ+0200)" + end;
    if (options.endHeaderLine) out += "#!END-HEADER" + end;
    return out;
}

Bytes encode(const std::vector<Event>& events, const std::vector<Trigger>& triggers, const Options& options) {
    Bytes out;
    appendText(out, header(options));
    PacketHeader current;
    current.source = options.source;
    Bytes pending;
    std::size_t count = 0;
    auto flush = [&] {
        if (count != 0) {
            const Bytes p = packet(current, pending);
            out.insert(out.end(), p.begin(), p.end());
        }
        pending.clear();
        count = 0;
    };
    for (const StreamItem& item : mergeByTime(events, triggers)) {
        const std::uint64_t t = item.isTrigger ? triggers[item.index].t : events[item.index].t;
        const std::int16_t type = item.isTrigger ? kSpecialType : kPolarityType;
        const auto overflow = static_cast<std::int32_t>(t / kOverflowUs);
        // Tested before `current` changes, because flush() writes the finished packet's header
        // from it. With packetEvents 2, three polarity events and then a trigger make packets of
        // 2, 1 and 1. A limit of 0 works as 1.
        if (count != 0 && (type != current.type || overflow != current.overflow || count >= std::max<std::size_t>(1, options.packetEvents))) {
            flush();
        }
        current.type = type;
        current.overflow = overflow;
        const auto stamp = static_cast<std::uint32_t>(t % kOverflowUs);
        const Bytes event = item.isTrigger ? specialEvent(edgeOf(triggers[item.index]), stamp)
                                           : polarityEvent(events[item.index].x, events[item.index].y, events[item.index].p, stamp);
        pending.insert(pending.end(), event.begin(), event.end());
        ++count;
    }
    // The loop flushes only ahead of a further event, so the last packet is still pending here.
    flush();
    return out;
}

}  // namespace test_codec::aedat31
