#include "aedat2_codec.h"

namespace test_codec::aedat2 {
namespace {

void appendBigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::uint32_t davisEvent(unsigned width, unsigned height, unsigned x, unsigned y, unsigned polarity) {
    const std::uint32_t storedX = width - 1 - x;
    const std::uint32_t storedY = height - 1 - y;
    return ((storedY & 0x1FFu) << 22) | ((storedX & 0x3FFu) << 12) | ((polarity & 1u) << 11);
}

std::uint32_t davisExternal(ExternalEdge edge) { return (1u << 10) | static_cast<std::uint32_t>(edge); }

std::uint32_t davisApsSample(unsigned x, unsigned y, unsigned value) {
    return (1u << 31) | ((y & 0x1FFu) << 22) | ((x & 0x3FFu) << 12) | (value & 0x3FFu);
}

std::uint32_t dvs128Event(unsigned x, unsigned y, unsigned polarity) {
    return (((127 - y) & 0x7Fu) << 8) | ((x & 0x7Fu) << 1) | (polarity & 1u);
}

std::string header(const Options& options) {
    const std::string& end = options.lineEnd;
    std::string out = "#!AER-DAT2.0" + end;
    out += "# This is a raw AE data file - do not edit" + end;
    out += "# Data format is int32 address, int32 timestamp (8 bytes total), repeated for each event" + end;
    out += "# Timestamps tick is 1 us" + end;
    out += "# created Fri Sep 22 06:06:27 CEST 2023" + end;
    if (!options.chip.empty()) out += "# AEChip: " + options.chip + end;
    if (options.preferences) {
        out += "# Preferences:" + end;
        out += "# <?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>" + end;
        out += "# <!DOCTYPE preferences SYSTEM \"http://java.sun.com/dtd/preferences.dtd\">" + end;
        out += "# <preferences EXTERNAL_XML_VERSION=\"1.0\"><root type=\"user\"/></preferences>" + end;
        out += "# End of Preferences" + end;
    }
    out += "# Creation time: System.currentTimeMillis() 1695355587880" + end;
    if (options.endHeaderLine) out += "#!END-HEADER" + end;
    return out;
}

Bytes encodeRecords(const std::vector<Record>& records, const Options& options) {
    Bytes out;
    appendText(out, header(options));
    for (const Record& r : records) {
        appendBigEndian(out, r.address);
        appendBigEndian(out, r.timestamp);
    }
    if (options.cutOffLastRecord) out.insert(out.end(), {0x00, 0x12, 0x34, 0x56, 0x78});
    return out;
}

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options) {
    std::vector<Record> records;
    records.reserve(events.size() + triggers.size());
    for (const StreamItem& item : mergeByTime(events, triggers)) {
        if (item.isTrigger) {
            const Trigger& g = triggers[item.index];
            const auto stamp = static_cast<std::uint32_t>(g.t);
            if (options.layout == Layout::Davis) {
                records.push_back({davisExternal(g.value != 0 ? ExternalEdge::Rising : ExternalEdge::Falling), stamp});
            } else if (g.value != 0) {
                records.push_back({kDvs128Sync, stamp});
            }
        } else {
            const Event& e = events[item.index];
            const std::uint32_t address =
                options.layout == Layout::Davis ? davisEvent(width, height, e.x, e.y, e.p) : dvs128Event(e.x, e.y, e.p);
            records.push_back({address, static_cast<std::uint32_t>(e.t)});
        }
    }
    return encodeRecords(records, options);
}

}  // namespace test_codec::aedat2
