/*
 * Builds whole DAT files from event lists and parses such files back into events. Encoding puts
 * the text header first, then two bytes for record type and size, then a time and an address word
 * per event. Decoding walks the same layout in order, and rebuilds the time bits above 32 from the
 * drops it sees between records.
 */
#include "dat_codec.h"

namespace test_codec::dat {

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const Options& options) {
    std::string header = "% Data file containing CD events\n% Version 2\n";
    for (const std::string& line : options.extraLines) header += line + "\n";
    // The geometry line wins when both options are set; with neither, no size is written and
    // decode reports 0 by 0.
    if (options.geometry) {
        header += "% geometry " + std::to_string(width) + "x" + std::to_string(height) + "\n";
    } else if (options.sized) {
        header += "% Width " + std::to_string(width) + "\n% Height " + std::to_string(height) + "\n";
    }
    Bytes out(header.begin(), header.end());
    out.push_back(0);  // CD events
    out.push_back(8);  // bytes per record
    for (const Event& e : events) {
        appendLittleEndian(out, e.t & 0xFFFFFFFFu, 4);
        const std::uint32_t polarity = e.p ? options.polarityOn : 0u;
        // x fills bits 0 to 13, y bits 14 to 27, polarity the top four: x 5, y 3, polarity 1 gives
        // 0x1000C005.
        appendLittleEndian(out, (e.x & 0x3FFFu) | (static_cast<std::uint32_t>(e.y & 0x3FFFu) << 14) | ((polarity & 0xFu) << 28), 4);
    }
    if (options.cutOffLastRecord) out.insert(out.end(), {1, 2, 3, 4, 5});
    return out;
}

Decoded decode(const Bytes& file) {
    Decoded out;
    std::size_t pos = 0;
    while (pos < file.size() && file[pos] == '%') {
        const std::string line = takeLine(file, pos);
        if (line.rfind("% Width ", 0) == 0) out.width = static_cast<unsigned>(std::stoul(line.substr(8)));
        if (line.rfind("% Height ", 0) == 0) out.height = static_cast<unsigned>(std::stoul(line.substr(9)));
        if (line.rfind("% geometry ", 0) == 0 && out.width == 0) {
            out.width = static_cast<unsigned>(std::stoul(line.substr(11)));
            out.height = static_cast<unsigned>(std::stoul(line.substr(line.find('x') + 1)));
        }
    }
    pos += 2;  // event type and size
    std::uint64_t wraps = 0, previous = 0;
    for (; pos + 8 <= file.size(); pos += 8) {
        const std::uint64_t time = loadLittleEndian(file.data() + pos, 4);
        const auto address = static_cast<std::uint32_t>(loadLittleEndian(file.data() + pos + 4, 4));
        // Time 0x10 after 0xFFFFFFF0 counts a wrap and decodes as 2^32 + 16; a smaller drop stays
        // visible as time going back.
        if (time < previous && previous - time > (std::uint64_t{1} << 31)) ++wraps;
        previous = time;
        out.events.push_back({(wraps << 32) | time, static_cast<std::uint16_t>(address & 0x3FFFu),
                              static_cast<std::uint16_t>((address >> 14) & 0x3FFFu), static_cast<std::uint8_t>((address >> 28) != 0)});
    }
    return out;
}

}  // namespace test_codec::dat
