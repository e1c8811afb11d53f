// Bags for the ROS 2 bag reader's tests, written through the test codec
// (codec/ros2_bag_codec.h, from the format notes): a topic of EventPackets
// of each encoding with the events the codec reads from its payloads, other
// topics around it, and each container the reader knows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "evt3_codec.h"
#include "ros2_bag_codec.h"

namespace quorvel::testing {

namespace bag = test_codec::ros2;

// The containers and their forms.
enum class BagForm { Db3, Db3SchemaV1, Db3SchemaV4, Db3Zstd, McapPlain, McapLz4, McapZstd, McapNoSummary, McapLoose };

inline const char* bagFormName(BagForm form) {
    switch (form) {
    case BagForm::Db3: return "Db3";
    case BagForm::Db3SchemaV1: return "Db3SchemaV1";
    case BagForm::Db3SchemaV4: return "Db3SchemaV4";
    case BagForm::Db3Zstd: return "Db3Zstd";
    case BagForm::McapPlain: return "McapPlain";
    case BagForm::McapLz4: return "McapLz4";
    case BagForm::McapZstd: return "McapZstd";
    case BagForm::McapNoSummary: return "McapNoSummary";
    case BagForm::McapLoose: return "McapLoose";
    }
    return "?";
}

inline bool isDb3(BagForm form) {
    return form == BagForm::Db3 || form == BagForm::Db3SchemaV1 || form == BagForm::Db3SchemaV4 || form == BagForm::Db3Zstd;
}

// A bag's topics and messages, and what the reader must find in it: the
// events and triggers of the topic read.
struct BagFixture {
    std::vector<bag::Topic> topics;
    std::vector<bag::Message> messages;
    std::vector<test_codec::Event> events;
    std::vector<test_codec::Trigger> triggers;
    unsigned width = 0;
    unsigned height = 0;
};

// Writes the fixture in `form` to `path`; the chunk places of an MCAP file
// go to `chunks`.
inline void writeBag(BagForm form, const BagFixture& fixture, const std::string& path,
                     std::vector<bag::McapChunkPlace>* chunks = nullptr, std::size_t chunkBytes = 16384) {
    if (isDb3(form)) {
        bag::Db3Options options;
        if (form == BagForm::Db3SchemaV1) options.schemaVersion = 1;
        if (form == BagForm::Db3SchemaV4) options.schemaVersion = 4;
        if (form == BagForm::Db3SchemaV1) options.timestampIndex = false;
        options.zstdMessages = form == BagForm::Db3Zstd;
        ASSERT_TRUE(bag::writeDb3(path, fixture.topics, fixture.messages, options));
        return;
    }
    bag::McapOptions options;
    options.chunkBytes = chunkBytes;
    if (form == BagForm::McapLz4) options.compression = "lz4";
    if (form == BagForm::McapZstd) options.compression = "zstd";
    if (form == BagForm::McapNoSummary) {
        options.summary = false;
        options.channelsUpFront = false;  // the walk meets them inside chunks
    }
    if (form == BagForm::McapLoose) options.chunkBytes = 0;
    writeBytes(path, bag::encodeMcap(fixture.topics, fixture.messages, options, chunks));
}

// A packet of the topic read.
inline bag::Packet packetOf(const BagFixture& f, const std::string& encoding, std::uint64_t seq, std::uint64_t timeBaseNs,
                            test_codec::Bytes payload) {
    bag::Packet p;
    p.width = f.width;
    p.height = f.height;
    p.seq = seq;
    p.timeBaseNs = timeBaseNs;
    p.encoding = encoding;
    p.payload = std::move(payload);
    p.sec = static_cast<std::int32_t>(1'700'000'000 + seq / 100);
    p.nanosec = static_cast<std::uint32_t>(seq % 100) * 10'000'000u;
    return p;
}

// Log times of the recorder: increasing, about 2 ms apart.
inline std::uint64_t logTimeOf(std::size_t packet) { return 1'702'000'000'000'000'000ull + 2'000'000ull * packet + 17 * (packet % 7); }

// An evt3 topic: a random recording (with triggers) written as EVT 3.0 words
// and cut into `packets` payloads at random words.
inline BagFixture evt3Fixture(std::mt19937_64& rng, std::size_t events, std::size_t packets, unsigned width = 640,
                              unsigned height = 480, std::uint64_t firstTime = 3'000'000) {
    BagFixture f;
    f.width = width;
    f.height = height;
    f.topics = {{"/camera/events"}};
    const auto recording = randomRecording(rng, events, width, height, firstTime, 3'000'000);
    std::vector<test_codec::Trigger> triggers;
    for (std::size_t i = 0; i < recording.size(); i += 997) triggers.push_back({recording[i].timestampUs, static_cast<std::uint8_t>(i % 3), static_cast<std::uint8_t>(i % 2)});
    test_codec::evt3::Options options;
    options.vectors = true;
    const auto words = test_codec::evt3::encodeWords(codecEvents(recording), triggers, options);
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < packets; ++k) cuts.push_back(static_cast<std::size_t>(rng() % words.size()));
    std::sort(cuts.begin(), cuts.end());
    const auto payloads = bag::cutWords(words, cuts);
    std::vector<bag::Packet> written;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        written.push_back(packetOf(f, "evt3", k, 0, payloads[k]));
        f.messages.push_back({0, logTimeOf(k), bag::cdr(written.back())});
    }
    const auto decoded = bag::decodeEvt3(written);
    f.events = decoded.events;
    f.triggers = decoded.triggers;
    return f;
}

// A libcaer topic: packets of the cAER polarity events at Unix times. The
// sensor's 31-bit counter wraps once: at the first event of the middle
// packet (the driver then moves that packet's time_base on by the wrap), or
// with `wrapInside` in the middle of that packet (the reader counts it; the
// packets after it have the time_base moved on). Every 50th event is
// invalid.
inline BagFixture libcaerFixture(std::mt19937_64& rng, std::size_t packets, std::size_t eventsPerPacket, bool wrapInside,
                                 unsigned width = 346, unsigned height = 260) {
    BagFixture f;
    f.width = width;
    f.height = height;
    f.topics = {{"/dvs/events"}};
    constexpr std::uint64_t kCounter = std::uint64_t{1} << 31;
    const std::uint64_t hostStartNs = 1'702'306'974'272'224'018ull;
    const std::size_t count = packets * eventsPerPacket;
    std::vector<std::uint64_t> elapsed(count);  // us since an origin, without wraps
    for (std::size_t i = 1; i < count; ++i) elapsed[i] = elapsed[i - 1] + 1 + rng() % 40;
    const std::size_t wrapAt = (packets / 2) * eventsPerPacket + (wrapInside ? eventsPerPacket / 2 : 0);
    const std::uint64_t origin = kCounter - elapsed[wrapAt];  // the counter reads 0 at the wrapping event
    std::vector<bag::Packet> written;
    for (std::size_t k = 0; k < packets; ++k) {
        std::vector<bag::CaerEvent> events;
        for (std::size_t i = k * eventsPerPacket; i < (k + 1) * eventsPerPacket; ++i) {
            bag::CaerEvent e;
            e.timestampUs = static_cast<std::int32_t>((origin + elapsed[i]) % kCounter);
            e.x = static_cast<std::uint16_t>(rng() % width);
            e.y = static_cast<std::uint16_t>(rng() % height);
            e.p = static_cast<std::uint8_t>(rng() & 1);
            e.valid = i % 50 != 49;
            events.push_back(e);
        }
        const std::uint64_t wrapsBefore = (origin + elapsed[k * eventsPerPacket]) / kCounter;
        written.push_back(packetOf(f, "libcaer", 1000 + k, hostStartNs + wrapsBefore * kCounter * 1000, bag::libcaerPayload(events)));
        f.messages.push_back({0, logTimeOf(k), bag::cdr(written.back())});
    }
    for (const bag::NanoEvent& e : bag::decodeLibcaer(written)) f.events.push_back({e.tNs / 1000, e.x, e.y, e.p});
    return f;
}

// A libcaer_cmp topic: packets of events in column order, some as vectors,
// the column carried from packet to packet.
inline BagFixture libcaerCmpFixture(std::mt19937_64& rng, std::size_t packets, std::size_t eventsPerPacket, unsigned width = 346,
                                    unsigned height = 260) {
    BagFixture f;
    f.width = width;
    f.height = height;
    f.topics = {{"/cmp/events"}};
    std::vector<std::vector<bag::CmpEvent>> events(packets);
    std::uint64_t timeBase = 1'744'227'144'732'712'000ull;
    std::vector<std::uint64_t> bases;
    for (std::size_t k = 0; k < packets; ++k) {
        std::uint32_t offset = 0;
        std::uint16_t x = static_cast<std::uint16_t>(rng() % width);
        while (events[k].size() < eventsPerPacket) {
            offset += static_cast<std::uint32_t>(rng() % 30);
            if (rng() % 4 == 0) x = static_cast<std::uint16_t>(rng() % width);
            const auto p = static_cast<std::uint8_t>(rng() & 1);
            std::uint16_t y = static_cast<std::uint16_t>(rng() % (height - 16));
            const unsigned run = 1 + static_cast<unsigned>(rng() % 5);
            for (unsigned i = 0; i < run; ++i, y = static_cast<std::uint16_t>(y + 1 + rng() % 2)) events[k].push_back({offset, x, y, p});
        }
        bases.push_back(timeBase);
        timeBase += (std::uint64_t{offset} + 5) * 1000 + 123;
    }
    const auto payloads = bag::libcaerCmpPayloads(events, true, true);
    std::vector<bag::Packet> written;
    for (std::size_t k = 0; k < packets; ++k) {
        written.push_back(packetOf(f, "libcaer_cmp", k, bases[k], payloads[k]));
        f.messages.push_back({0, logTimeOf(k), bag::cdr(written.back())});
    }
    f.events = bag::decodeLibcaerCmp(written);
    return f;
}

// Topics around the one read: another type first (by name and by id), and
// another EventPacket topic whose name sorts after it, their messages
// interleaved with the read topic's.
inline void addOtherTopics(BagFixture& f, std::mt19937_64& rng) {
    std::vector<bag::Topic> topics = {{"/a/imu", "sensor_msgs/msg/Imu"}, {"/zz/events"}};
    topics.insert(topics.end(), f.topics.begin(), f.topics.end());
    std::vector<bag::Message> messages;
    for (std::size_t k = 0; k < f.messages.size(); ++k) {
        if (k % 3 == 0) messages.push_back({0, f.messages[k].logTimeNs + 5, test_codec::Bytes(40 + rng() % 60, 0x5A)});
        bag::Message moved = f.messages[k];
        moved.topic = 2;
        messages.push_back(std::move(moved));
        if (k % 4 == 1) {
            bag::Packet other = packetOf(f, "evt3", k, 0, test_codec::Bytes(64, 0x66));
            messages.push_back({1, f.messages[k].logTimeNs + 9, bag::cdr(other)});
        }
    }
    f.topics = std::move(topics);
    f.messages = std::move(messages);
}

// The events of a whole read, as the codec's.
inline std::vector<test_codec::Event> eventsOf(EvFileReader& reader) {
    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    const auto all = reader.readRange(start, end - start);
    return all ? codecEvents(*all) : std::vector<test_codec::Event>{};
}

}  // namespace quorvel::testing
