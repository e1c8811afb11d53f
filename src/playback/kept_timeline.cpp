/*
 * Turns a timeline into a flat byte record, a header followed by fixed-size entries, and back
 * again, and stores it as a named attachment through the reader. One function writes the header
 * for both directions: saving puts it before the entries, and loading builds the header it expects
 * and compares the bytes. A record made for other facts therefore fails before an entry is
 * decoded. An empty result tells the caller that there is no usable timeline.
 */
#include "playback/kept_timeline.h"

#include <array>
#include <cstring>
#include <string>

#include "quorvel/file_attachments.h"

namespace quorvel_native {

namespace {

// The attachment's name, and what its bytes begin with: the layout's
// version is in the last byte, so that a timeline kept by another version
// of this module is built again instead of misread.
const std::string kAttachmentName = "quorvel_native.timeline";
constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'V', 'T', 'L', 'I', 'N', 'E', 1};
// 8 magic bytes, four 8-byte values, two 2-byte values and the 8-byte count make 52. This must
// match what putFacts writes, as the entries are read from this offset.
constexpr std::size_t kFactsBytes = kMagic.size() + 4 * 8 + 2 * 2 + 8;  // and the entry count
constexpr std::size_t kEntryBytes = 16;

// Lowest byte first whatever the machine's own order, so 0x0102 in 2 bytes is written as 02 01.
// Bits above the given width are dropped.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Moves `at` past the bytes read, so calls must follow the order of the puts. It checks no bounds;
// the caller has verified the size.
std::uint64_t get(const std::uint8_t*& at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    at += bytes;
    return value;
}

void putFacts(std::vector<std::uint8_t>& out, const KeptTimelineFacts& facts, std::uint64_t entries) {
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    put(out, facts.slicing.start, 8);
    put(out, facts.slicing.end, 8);
    put(out, facts.slicing.sliceUs, 8);
    put(out, facts.eventCount, 8);
    put(out, facts.width, 2);
    put(out, facts.height, 2);
    put(out, entries, 8);
}

quorvel::EvFileAttachments* attachmentsOf(quorvel::EvFileReader& reader) {
    return dynamic_cast<quorvel::EvFileAttachments*>(&reader);
}

}  // namespace

std::vector<std::uint8_t> timelineBytes(const KeptTimelineFacts& facts, const std::vector<TimelineEntry>& timeline) {
    std::vector<std::uint8_t> out;
    out.reserve(kFactsBytes + kEntryBytes * timeline.size());
    putFacts(out, facts, timeline.size());
    for (const TimelineEntry& entry : timeline) {
        put(out, entry.timestampUs, 8);
        put(out, entry.eventCount, 4);
        put(out, entry.hasTrigger ? 1 : 0, 1);
        put(out, static_cast<std::uint8_t>(entry.triggerId), 1);
        put(out, static_cast<std::uint8_t>(entry.triggerPolarity), 1);
        put(out, 0, 1);
    }
    return out;
}

std::optional<std::vector<TimelineEntry>> timelineFromBytes(const std::vector<std::uint8_t>& bytes,
                                                            const KeptTimelineFacts& facts) {
    // The size test comes first because the unsigned subtraction would wrap on a shorter record.
    // 84 bytes give (84 - 52) / 16 = 2 entries, 52 give an empty timeline, and 60 are refused.
    if (bytes.size() < kFactsBytes || (bytes.size() - kFactsBytes) % kEntryBytes != 0) return std::nullopt;
    const std::uint64_t entries = (bytes.size() - kFactsBytes) / kEntryBytes;
    // The facts and the count, as this open would write them.
    std::vector<std::uint8_t> expected;
    putFacts(expected, facts, entries);
    if (std::memcmp(bytes.data(), expected.data(), expected.size()) != 0) return std::nullopt;
    std::vector<TimelineEntry> timeline(static_cast<std::size_t>(entries));
    const std::uint8_t* at = bytes.data() + kFactsBytes;
    for (TimelineEntry& entry : timeline) {
        entry.timestampUs = get(at, 8);
        entry.eventCount = static_cast<std::uint32_t>(get(at, 4));
        const std::uint64_t hasTrigger = get(at, 1);
        // The cast restores the sign: -1 was stored as 255 and becomes -1 again.
        entry.triggerId = static_cast<std::int8_t>(get(at, 1));
        entry.triggerPolarity = static_cast<std::int8_t>(get(at, 1));
        const std::uint64_t spare = get(at, 1);
        // One bad entry rejects the whole record, so a partial timeline is never returned.
        if (hasTrigger > 1 || spare != 0) return std::nullopt;
        entry.hasTrigger = hasTrigger == 1;
    }
    return timeline;
}

std::optional<std::vector<TimelineEntry>> keptTimeline(quorvel::EvFileReader& reader, const KeptTimelineFacts& facts) {
    quorvel::EvFileAttachments* attachments = attachmentsOf(reader);
    if (attachments == nullptr) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> bytes = attachments->attachment(kAttachmentName);
    if (!bytes) return std::nullopt;
    return timelineFromBytes(*bytes, facts);
}

void keepTimeline(quorvel::EvFileReader& reader, const KeptTimelineFacts& facts,
                  const std::vector<TimelineEntry>& timeline) {
    if (quorvel::EvFileAttachments* attachments = attachmentsOf(reader)) {
        // Not kept, not needed: the next open builds it again.
        attachments->keepAttachment(kAttachmentName, timelineBytes(facts, timeline));
    }
}

}  // namespace quorvel_native
