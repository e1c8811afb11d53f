/*
 * Turns a JSON description and packed 16-byte event records into the bytes of a whole event file,
 * and such bytes back into events and triggers, through the test codec. On the way out the records
 * are unpacked, a dispatcher picks the codec by format name, fills its option struct from the JSON
 * and returns the file as an ArrayBuffer; the way back is the mirror image, for fewer formats. Bad
 * names and malformed options are raised as C++ exceptions inside callBoundary. The one piece of
 * state kept between calls is a counter that names scratch files for SQLite bags.
 */
#include "event_file_codec.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "aedat4_codec.h"
#include "dat_codec.h"
#include "evt21_codec.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "hdf5_codec.h"
#include "js_values.h"
#include "ros2_bag_codec.h"
#include "text_codec.h"

namespace harness {
namespace {

using Json = nlohmann::json;
constexpr std::size_t kRecordBytes = 16;  // t u64, x u16, y u16, polarity u8, padding

// Unpacks records in the order they lie in the buffer, without sorting or checking them. The
// division rounds down, so bytes after the last whole record are ignored: 40 bytes give two events
// and the last 8 are dropped. An empty buffer gives no events.
std::vector<test_codec::Event> eventsOf(const std::vector<std::uint8_t>& packed) {
    std::vector<test_codec::Event> events(packed.size() / kRecordBytes);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Fields are read by offset, 0 for t, 8 for x, 10 for y and 12 for polarity, so the result
        // depends on neither the host's byte order nor the alignment of the buffer. Bytes 13 to 15
        // are padding and never looked at.
        const std::uint8_t* r = packed.data() + i * kRecordBytes;
        events[i] = {test_codec::loadLittleEndian(r, 8), static_cast<std::uint16_t>(test_codec::loadLittleEndian(r + 8, 2)),
                     static_cast<std::uint16_t>(test_codec::loadLittleEndian(r + 10, 2)), r[12]};
    }
    return events;
}

// The inverse of eventsOf. The two must keep the same offsets, or events decoded from a file no
// longer compare equal to those it was encoded from.
std::vector<std::uint8_t> packed(const std::vector<test_codec::Event>& events) {
    std::vector<std::uint8_t> out;
    out.reserve(events.size() * kRecordBytes);
    for (const auto& e : events) {
        test_codec::appendLittleEndian(out, e.t, 8);
        test_codec::appendLittleEndian(out, e.x, 2);
        test_codec::appendLittleEndian(out, e.y, 2);
        // Four bytes, not one: the polarity lands in byte 12 and the zero bytes above it fill the
        // padding, so that 8 + 2 + 2 + 4 makes a full 16-byte record. A polarity of 1 is written
        // as 01 00 00 00.
        test_codec::appendLittleEndian(out, e.p, 4);
    }
    return out;
}

// Reads [[t, channel, value], ...] from the options. A missing key means no triggers; an entry
// with fewer than three elements throws from at(), and elements after the third are ignored.
std::vector<test_codec::Trigger> triggersOf(const Json& options) {
    std::vector<test_codec::Trigger> triggers;
    for (const auto& t : options.value("triggers", Json::array())) {
        triggers.push_back({t.at(0).get<std::uint64_t>(), t.at(1).get<std::uint8_t>(), t.at(2).get<std::uint8_t>()});
    }
    return triggers;
}

// A ROS 2 bag of one EventPacket topic (after a topic of another type):
// "ros2-db3" (SQLite, written through SQLite into a scratch file) or
// "ros2-mcap"; options encoding ("evt3", "libcaer", "libcaer_cmp"),
// packetWords (evt3) or packetEvents, topic, and for MCAP compression,
// chunkBytes and summary.
std::vector<std::uint8_t> encodeBag(const std::string& format, const Json& o, const std::vector<test_codec::Event>& events) {
    namespace bag = test_codec::ros2;
    const unsigned width = o.value("width", 0u), height = o.value("height", 0u);
    const std::string encoding = o.value("encoding", std::string("evt3"));
    std::vector<bag::Packet> packets;
    if (encoding == "evt3") {
        // The triggers reach the bag only with this encoding; the two libcaer branches do not pass
        // them on, so a "triggers" option has no effect there.
        packets = bag::evt3Packets(width, height, events, triggersOf(o), o.value("packetWords", std::size_t{4096}));
    } else if (encoding == "libcaer") {
        packets = bag::libcaerPackets(width, height, events, o.value("packetEvents", std::size_t{1000}));
    } else if (encoding == "libcaer_cmp") {
        packets = bag::libcaerCmpPackets(width, height, events, o.value("packetEvents", std::size_t{1000}));
    } else {
        throw std::invalid_argument("no bag encoding " + encoding);
    }
    // The event topic gives only its name and keeps the default type of bag::Topic. The unrelated
    // topic stands before it, so a reader that simply takes the first topic finds the wrong one.
    const std::vector<bag::Topic> topics = {{"/imu", "sensor_msgs/msg/Imu"}, {o.value("topic", std::string("/event_camera/events"))}};
    const std::vector<bag::Message> messages = bag::messagesOf(packets, 1, 1'700'000'000'000'000'000ull, 1'000'000);
    if (format == "ros2-mcap") {
        bag::McapOptions options;
        // Each lookup passes the field's present value as the fallback, so an option left out of
        // the JSON keeps the codec's own default. The option blocks in encode work the same way.
        options.compression = o.value("compression", options.compression);
        options.chunkBytes = o.value("chunkBytes", options.chunkBytes);
        options.summary = o.value("summary", options.summary);
        return bag::encodeMcap(topics, messages, options);
    }
    // Shared by every call in the process. The increment is atomic, so bags made on different
    // threads at once get different numbers and do not write to one file: the first name ends in
    // -0.db3, the next in -1.db3.
    static std::atomic<unsigned> made{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvel-harness-bag-" + std::to_string(reinterpret_cast<std::uintptr_t>(&made)) + "-" + std::to_string(made++) + ".db3");
    if (!bag::writeDb3(path.string(), topics, messages)) throw std::runtime_error("SQLite cannot write " + path.string());
    std::ifstream in(path, std::ios::binary);
    // A stream buffer iterator copies every byte as it is, where formatted reading would skip
    // whitespace bytes. The empty braces make the end-of-stream iterator.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Closed before the removal because Windows refuses to delete a file that is still open.
    in.close();
    std::filesystem::remove(path);
    return bytes;
}

// Chooses the codec by exact format name and builds its options afresh for each call. Keys that
// the chosen format does not read are silently ignored, while a key of the wrong JSON type throws.
// Width and height fall back to 0 when the options leave them out.
std::vector<std::uint8_t> encode(const std::string& format, const Json& o, const std::vector<test_codec::Event>& events) {
    if (format == "ros2-db3" || format == "ros2-mcap") return encodeBag(format, o, events);
    const unsigned width = o.value("width", 0u), height = o.value("height", 0u);
    if (format == "evt3") {
        test_codec::evt3::Options options;
        options.vectors = o.value("vectors", options.vectors);
        options.keepAliveUnits = o.value("keepAliveUnits", options.keepAliveUnits);
        options.timeLowAfterTimeHigh = o.value("timeLowAfterTimeHigh", options.timeLowAfterTimeHigh);
        options.timeHighCopies = o.value("timeHighCopies", options.timeHighCopies);
        options.cutOffLastWord = o.value("cutOffLastWord", options.cutOffLastWord);
        // Assigned only when the key is present; otherwise the codec's default header stays in
        // place.
        if (o.contains("header")) options.header = o.at("header").get<std::string>();
        return test_codec::evt3::encode(width, height, events, triggersOf(o), options);
    }
    if (format == "evt2") {
        test_codec::evt2::Options options;
        options.keepAliveUnits = o.value("keepAliveUnits", options.keepAliveUnits);
        options.timeHighCopies = o.value("timeHighCopies", options.timeHighCopies);
        options.cutOffLastWord = o.value("cutOffLastWord", options.cutOffLastWord);
        if (o.contains("header")) options.header = o.at("header").get<std::string>();
        return test_codec::evt2::encode(width, height, events, triggersOf(o), options);
    }
    if (format == "evt21") {
        test_codec::evt21::Options options;
        options.keepAliveUnits = o.value("keepAliveUnits", options.keepAliveUnits);
        options.formatName = o.value("formatName", options.formatName);
        options.cutOffLastWord = o.value("cutOffLastWord", options.cutOffLastWord);
        if (o.contains("header")) options.header = o.at("header").get<std::string>();
        return test_codec::evt21::encode(width, height, events, triggersOf(o), options);
    }
    if (format == "aedat4") {
        test_codec::aedat4::Options options;
        const std::string compression = o.value("compression", std::string("lz4"));
        // The position in this list becomes the enum value below, so the order must match
        // test_codec::aedat4::Compression: "zstd" is at index 3 and is cast to the enumerator with
        // value 3.
        const char* names[] = {"none", "lz4", "lz4high", "zstd", "zstdhigh"};
        const auto known = std::find(std::begin(names), std::end(names), compression);
        // Must come before the cast: an unknown name leaves `known` at the end, which would turn
        // into index 5, one past the last name.
        if (known == std::end(names)) throw std::invalid_argument("no AEDAT 4 compression " + compression);
        options.compression = static_cast<test_codec::aedat4::Compression>(known - std::begin(names));
        options.dataTable = o.value("dataTable", options.dataTable);
        options.packetEvents = o.value("packetEvents", options.packetEvents);
        options.packetTriggers = o.value("packetTriggers", options.packetTriggers);
        return test_codec::aedat4::encode(width, height, events, triggersOf(o), options);
    }
    if (format == "hdf5") {
        test_codec::hdf5::Options options;
        const std::string layout = o.value("layout", std::string("dsec"));
        // Same scheme as the AEDAT 4 names: the order must follow test_codec::hdf5::Layout, so
        // "events" becomes value 2. Reordering either side alone would select another layout
        // without any error.
        const char* layouts[] = {"dsec", "m3ed", "events", "root", "table"};
        const auto knownLayout = std::find(std::begin(layouts), std::end(layouts), layout);
        if (knownLayout == std::end(layouts)) throw std::invalid_argument("no HDF5 layout " + layout);
        options.layout = static_cast<test_codec::hdf5::Layout>(knownLayout - std::begin(layouts));
        const std::string filter = o.value("filter", std::string("blosc-zstd"));
        // The order must follow test_codec::hdf5::Filter; the default "blosc-zstd" is index 3 and
        // "unavailable" is index 7.
        const char* filters[] = {"none", "gzip", "gzip-shuffle", "blosc-zstd", "blosc-lz4", "blosc-blosclz", "lzf", "unavailable"};
        const auto knownFilter = std::find(std::begin(filters), std::end(filters), filter);
        if (knownFilter == std::end(filters)) throw std::invalid_argument("no HDF5 filter " + filter);
        options.filter = static_cast<test_codec::hdf5::Filter>(knownFilter - std::begin(filters));
        options.chunkRows = o.value("chunkRows", options.chunkRows);
        options.timeOffset = o.value("timeOffset", options.timeOffset);
        // This codec takes the sensor size through its options rather than as arguments. It is
        // given no triggers either, and neither are the DAT and text codecs below, so a "triggers"
        // option changes nothing in these formats.
        options.width = width;
        options.height = height;
        return test_codec::hdf5::encode(events, options);
    }
    if (format == "dat") {
        test_codec::dat::Options options;
        options.sized = o.value("sized", options.sized);
        options.geometry = o.value("geometry", options.geometry);
        options.extraLines = o.value("extraLines", options.extraLines);
        options.cutOffLastRecord = o.value("cutOffLastRecord", options.cutOffLastRecord);
        return test_codec::dat::encode(width, height, events, options);
    }
    if (format == "text") {
        test_codec::text::Options options;
        options.commas = o.value("commas", options.commas);
        const std::string size = o.value("size", std::string("comment"));
        // Unlike the compression, layout and filter names, an unknown size name does not throw:
        // anything other than "pair" or "none" gives the comment form.
        options.size = size == "pair" ? test_codec::text::SizeLine::Pair
                       : size == "none" ? test_codec::text::SizeLine::None
                                        : test_codec::text::SizeLine::Comment;
        options.columnNames = o.value("columnNames", options.columnNames);
        options.seconds = o.value("seconds", options.seconds);
        options.minusOneForOff = o.value("minusOneForOff", options.minusOneForOff);
        options.lineEnd = o.value("lineEnd", options.lineEnd);
        options.headLines = o.value("headLines", options.headLines);
        return test_codec::text::encode(width, height, events, options);
    }
    throw std::invalid_argument("no test codec for the format " + format);
}

// Covers four formats only. Files that encode can make as "evt21", "aedat4", "hdf5" or a ROS 2 bag
// end in the exception here.
test_codec::Decoded decode(const std::string& format, const std::vector<std::uint8_t>& bytes) {
    if (format == "evt3") return test_codec::evt3::decode(bytes);
    if (format == "evt2") return test_codec::evt2::decode(bytes);
    if (format == "dat") return test_codec::dat::decode(bytes);
    if (format == "text") return test_codec::text::decode(bytes);
    throw std::invalid_argument("no test codec for the format " + format);
}

}  // namespace

napi_value encodeEventFile(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 3);
        const std::string format = readStringArgument(env, args.at(0));
        const Json options = Json::parse(readStringArgument(env, args.at(1)));
        // The events argument may be left out, which encodes a file without events; the format and
        // options are required, since at() throws when they are missing.
        const auto events = eventsOf(args.size() > 2 ? bytesOf(env, args[2]) : std::vector<std::uint8_t>{});
        const auto bytes = encode(format, options, events);
        return arrayBufferOf(env, bytes.data(), bytes.size());
    });
}

napi_value decodeEventFile(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 2);
        const test_codec::Decoded decoded = decode(readStringArgument(env, args.at(0)), bytesOf(env, args.at(1)));
        Json triggers = Json::array();
        // Three numbers in braces are appended as one nested array, so a trigger at time 1000 on
        // channel 0 with value 1 becomes [1000,0,1].
        for (const auto& t : decoded.triggers) triggers.push_back({t.t, t.channel, t.value});
        napi_value result = makeObject(env);
        setProperty(env, result, "width", makeNumber(env, decoded.width));
        setProperty(env, result, "height", makeNumber(env, decoded.height));
        const auto events = packed(decoded.events);
        setProperty(env, result, "events", arrayBufferOf(env, events.data(), events.size()));
        // The triggers cross as JSON text, not as a JavaScript array, so the caller has to parse
        // this property; with no triggers it is the text [].
        setProperty(env, result, "triggers", makeString(env, triggers.dump()));
        return result;
    });
}

}  // namespace harness
