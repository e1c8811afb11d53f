/*
 * Writes AEDAT 4 files and reads them back, with the FlatBuffers laid out and walked by hand. For
 * writing, encode() cuts the merged stream into runs of one kind, Writer compresses each run as it
 * is added, and build() computes the packets' offsets and joins version line, IOHeader, packets
 * and the optional data table. FlatBytes only grows forward: an offset is written as 0 and patched
 * once its target has a position. For reading, decode() decompresses each packet and follows its
 * offsets through FlatReader. Numbers are copied in the host's byte order, which matches the
 * format on little-endian machines.
 */
#include "aedat4_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <lz4frame.h>
#include <lz4hc.h>
#include <zstd.h>

namespace test_codec::aedat4 {
namespace {

// A FlatBuffer laid out front to back. Positions are from the start of the
// whole buffer (size prefix included), which is what alignment is measured
// from.
class FlatBytes {
public:
    // The zero bytes reserve the size prefix (if any), the root offset and the identifier, 4 bytes
    // each. setRoot() and finish() fill in the first two later; `identifier` must have at least 4
    // characters.
    FlatBytes(bool sizePrefixed, const char* identifier) : prefixed_(sizePrefixed) {
        bytes_.assign(sizePrefixed ? 12 : 8, 0);
        root_ = sizePrefixed ? 4 : 0;
        std::memcpy(bytes_.data() + root_ + 4, identifier, 4);
    }

    std::size_t size() const { return bytes_.size(); }

    // From 13 bytes an `align` of 8 pads to 16; a size that is already a multiple gets nothing.
    // The new size is also the position of whatever is appended next.
    std::size_t pad(std::size_t align) {
        while (bytes_.size() % align != 0) bytes_.push_back(0);
        return bytes_.size();
    }

    template <class T>
    std::size_t scalar(T value) {
        // FlatBuffers want a number at a multiple of its own size, so the position may lie past
        // the old end. Callers keep it to patch the number later.
        const std::size_t at = pad(sizeof(T));
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
        return at;
    }

    // Overwrites in place and never grows the buffer, so the sizeof(T) bytes at `at` must have
    // been written before.
    template <class T>
    void patch(std::size_t at, T value) {
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }

    // A u32 offset at `field` to `target`, which lies after it.
    void pointTo(std::size_t field, std::size_t target) { patch(field, static_cast<std::uint32_t>(target - field)); }
    // An offset counts from its own place, not from the buffer's start: behind a size prefix the
    // root offset lies at 4, so a table at 16 is stored as 12.
    void setRoot(std::size_t table) { pointTo(root_, table); }

    // One field of a table. The caller gives slot, bytes and alignment; table() adds the position,
    // through which an offset is pointed at its target afterwards.
    struct Field {
        // The index in the vtable, which need not follow the order of the fields in the table.
        int slot;
        std::vector<std::uint8_t> bytes;  // empty: an offset to fill in later
        // Not used for an offset, which table() puts on a multiple of 4.
        std::size_t align;
        std::size_t position = 0;         // set by table()
    };

    // A table of `fields` (slots in any order, absent slots left out), its
    // vtable right after it. Returns the table's position.
    std::size_t table(std::vector<Field>& fields) {
        const std::size_t at = pad(8);
        // Holds the place of the signed offset to the vtable, whose position is known only after
        // the fields are written.
        scalar<std::int32_t>(0);
        int slots = 0;
        for (auto& f : fields) {
            // The vtable needs a word for each slot up to the highest one used, absent slots
            // included: slots 1 and 2 alone still take 3 words.
            slots = std::max(slots, f.slot + 1);
            f.position = pad(f.bytes.empty() ? 4 : f.align);
            if (f.bytes.empty()) {
                scalar<std::uint32_t>(0);
            } else {
                bytes_.insert(bytes_.end(), f.bytes.begin(), f.bytes.end());
            }
        }
        // Taken before the vtable's padding, since the vtable records the size of the table alone,
        // with its first word and the gaps between fields.
        const std::size_t tableBytes = bytes_.size() - at;
        const std::size_t vtable = pad(2);
        // For a trigger's int64 time and int8 type, counted from the table: time at 8, type at 16,
        // 17 bytes in all, the vtable at 18 with the words 8, 17, 8 and 16.
        scalar<std::uint16_t>(static_cast<std::uint16_t>(4 + 2 * slots));
        scalar<std::uint16_t>(static_cast<std::uint16_t>(tableBytes));
        // A slot without a field keeps 0 here, which FlatReader::slot() takes as absent.
        std::vector<std::uint16_t> offsets(static_cast<std::size_t>(slots), 0);
        for (const auto& f : fields) offsets[static_cast<std::size_t>(f.slot)] = static_cast<std::uint16_t>(f.position - at);
        for (const std::uint16_t o : offsets) scalar(o);
        // The vtable lies at table - soffset: after the table, so negative.
        patch(at, static_cast<std::int32_t>(static_cast<std::int64_t>(at) - static_cast<std::int64_t>(vtable)));
        return at;
    }

    // A vector's length word, placed so that its elements are aligned.
    std::size_t vectorStart(std::size_t count, std::size_t elementAlign) {
        // On a multiple of 4 first, so that whole zero words can reach the wider alignment. From
        // 24 bytes with 8-byte elements one word is added: the length lies at 28, the elements
        // start at 32.
        pad(4);
        while ((bytes_.size() + 4) % elementAlign != 0) scalar<std::uint32_t>(0);
        return scalar(static_cast<std::uint32_t>(count));
    }

    std::size_t string(const std::string& text) {
        // The length leaves out the closing zero byte that FlatBuffers strings carry: "abc" stores
        // 3 and takes 8 bytes.
        const std::size_t at = scalar(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        return at;
    }

    // Adds no padding, so the elements have to keep their own alignment: 16-byte events stay on
    // multiples of 8 once vectorStart() has placed the first.
    void append(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }

    // Moves the bytes out, so this must be the last call, after every offset is patched.
    std::vector<std::uint8_t> finish() {
        // The prefix does not count itself: a buffer of 64 bytes stores 60.
        if (prefixed_) patch(0, static_cast<std::uint32_t>(bytes_.size() - 4));
        return std::move(bytes_);
    }

private:
    bool prefixed_;
    std::size_t root_;
    std::vector<std::uint8_t> bytes_;
};

// For Field::bytes, which carries a value of any width and leaves the alignment to Field::align.
template <class T>
std::vector<std::uint8_t> bytesOf(T value) {
    std::vector<std::uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// A table whose slot 0 is a vector of tables, each built by `element`.
template <class Element>
std::vector<std::uint8_t> vectorOfTables(const char* identifier, bool sizePrefixed, std::size_t count, Element element) {
    FlatBytes fb(sizePrefixed, identifier);
    std::vector<FlatBytes::Field> root = {{0, {}, 4}};
    fb.setRoot(fb.table(root));
    const std::size_t vector = fb.vectorStart(count, 4);
    // Possible only now: table() has set the position of the offset field, and vectorStart() that
    // of the length word it points at.
    fb.pointTo(root[0].position, vector);
    std::vector<std::size_t> slots;
    // All offset words come first, because a vector's elements must lie side by side; the tables
    // follow behind them. Offsets are unsigned, so a target has to come after its word.
    for (std::size_t i = 0; i < count; ++i) slots.push_back(fb.scalar<std::uint32_t>(0));
    for (std::size_t i = 0; i < count; ++i) {
        // The fields need a named vector, since table() takes them by reference to write their
        // positions.
        std::vector<FlatBytes::Field> fields = element(i);
        fb.pointTo(slots[i], fb.table(fields));
    }
    return fb.finish();
}

// Unlike FlatBytes::scalar() this adds no padding: a packet's header starts right where the body
// before it ended, at whatever offset that is.
void appendInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
    const auto bytes = bytesOf(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> eventBuffer(const std::vector<EventElement>& events) {
    FlatBytes fb(true, "EVTS");
    std::vector<FlatBytes::Field> root = {{0, {}, 4}};
    fb.setRoot(fb.table(root));
    // The root has one slot, so the places are fixed: table at 16, its offset field at 20, vtable
    // from 24 to 30, length word at 36, first event at 40.
    const std::size_t vector = fb.vectorStart(events.size(), 8);
    fb.pointTo(root[0].position, vector);
    for (const auto& e : events) {
        // int64 time, int16 x, int16 y, bool, 3 bytes of padding.
        std::uint8_t element[16] = {};
        std::memcpy(element, &e.t, 8);
        std::memcpy(element + 8, &e.x, 2);
        std::memcpy(element + 10, &e.y, 2);
        // The three bytes after this one stay 0 from the initializer, so equal events give equal
        // bytes.
        element[12] = e.on ? 1 : 0;
        fb.append(element, sizeof element);
    }
    return fb.finish();
}

// Unlike events, which lie inline as 16-byte structs, triggers are tables, each reached through
// its own offset.
std::vector<std::uint8_t> triggerBuffer(const std::vector<TriggerElement>& triggers) {
    return vectorOfTables("TRIG", true, triggers.size(), [&](std::size_t i) {
        std::vector<FlatBytes::Field> fields = {{0, bytesOf(triggers[i].t), 8}};
        // Type 0 left out: an absent slot reads as its default, 0.
        if (triggers[i].type != 0) fields.push_back({1, bytesOf(triggers[i].type), 1});
        return fields;
    });
}

// Produces the shape streamsOf() searches for, with one node per stream named by its id. The text
// is the same for every compression: decode() takes the method from the IOHeader, not from here.
// Types go in unescaped, so they must not hold XML markup.
std::string streamXml(const std::vector<Stream>& streams) {
    std::string xml = "<dv version=\"2.0\"><node name=\"outInfo\" path=\"/mainloop/Recorder/outInfo/\">";
    for (const auto& s : streams) {
        const std::string path = "/mainloop/Recorder/outInfo/" + std::to_string(s.id) + "/";
        xml += "<node name=\"" + std::to_string(s.id) + "\" path=\"" + path + "\">";
        xml += "<attr key=\"compression\" type=\"string\">LZ4</attr>";
        xml += "<attr key=\"originalModuleName\" type=\"string\">capture</attr>";
        xml += "<attr key=\"typeIdentifier\" type=\"string\">" + s.type + "</attr>";
        // The info node is left out only when both sizes are 0; streamsOf() then reads the missing
        // sizes back as 0.
        if (s.sizeX != 0 || s.sizeY != 0) {
            xml += "<node name=\"info\" path=\"" + path + "info/\">";
            xml += "<attr key=\"sizeX\" type=\"int\">" + std::to_string(s.sizeX) + "</attr>";
            xml += "<attr key=\"sizeY\" type=\"int\">" + std::to_string(s.sizeY) + "</attr>";
            xml += "<attr key=\"source\" type=\"string\">DVXplorer_test</attr></node>";
        }
        xml += "</node>";
    }
    return xml + "</node></dv>";
}

// The compression is fixed here because packets are compressed as they are added. zstdContentSize
// is likewise read at each compression and must be set before the packets it is meant for, while
// xml, plainHeader and sizePrefixedTable count only in build().
Writer::Writer(Compression compression, std::vector<Stream> streams)
    : compression_(compression), streams_(std::move(streams)) {}

std::vector<std::uint8_t> Writer::compress(const std::vector<std::uint8_t>& buffer) const {
    switch (compression_) {
    case Compression::None: return buffer;
    case Compression::Lz4:
    case Compression::Lz4High: {
        LZ4F_preferences_t preferences;
        // Zero selects LZ4F's defaults, and its reserved fields have to be zero.
        std::memset(&preferences, 0, sizeof preferences);
        preferences.frameInfo.blockMode = LZ4F_blockLinked;
        preferences.frameInfo.contentSize = 0;  // no size stored: read until the frame ends
        // Level 0 takes the fast compressor, the HC level the slower and stronger one. Both give
        // ordinary LZ4 frames, so decompressed() treats them alike.
        preferences.compressionLevel = compression_ == Compression::Lz4High ? LZ4HC_CLEVEL_DEFAULT : 0;
        std::vector<std::uint8_t> out(LZ4F_compressFrameBound(buffer.size(), &preferences));
        const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), buffer.data(), buffer.size(), &preferences);
        if (LZ4F_isError(n)) throw std::runtime_error("LZ4F_compressFrame failed");
        // The buffer was sized for the worst case. Bytes left behind the frame would make
        // decompressed() refuse the body.
        out.resize(n);
        return out;
    }
    case Compression::Zstd:
    case Compression::ZstdHigh: {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, compression_ == Compression::ZstdHigh ? 19 : 3);
        // With 0 the frame header leaves the content size out, so a reader cannot size its output
        // beforehand and has to go on until the frame ends.
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, zstdContentSize ? 1 : 0);
        std::vector<std::uint8_t> out(ZSTD_compressBound(buffer.size()));
        std::size_t n = 0;
        if (zstdContentSize) {
            n = ZSTD_compress2(context, out.data(), out.size(), buffer.data(), buffer.size());
        } else {
            // Streamed, so that the frame header cannot know the size.
            ZSTD_inBuffer in{buffer.data(), buffer.size(), 0};
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            // With ZSTD_e_end the return value is what remains to be flushed, so the frame is
            // complete only at 0.
            do {
                n = ZSTD_compressStream2(context, &o, &in, ZSTD_e_end);
            } while (!ZSTD_isError(n) && n != 0);
            // n was a return code up to here; now it is the frame's size, as in the other branch,
            // so the check and the resize below serve both.
            if (!ZSTD_isError(n)) n = o.pos;
        }
        // Freed ahead of the check, so that the throw below does not leak the context.
        ZSTD_freeCCtx(context);
        if (ZSTD_isError(n)) throw std::runtime_error("ZSTD compression failed");
        out.resize(n);
        return out;
    }
    }
    // Each case above returns or throws; a value without a case leaves the bytes uncompressed.
    return buffer;
}

void Writer::addEvents(std::int32_t stream, const std::vector<EventElement>& events) {
    // The whole list is scanned, so the elements need not be in time order. An empty list still
    // makes a packet, with the int64 maximum as its first time and the minimum as its last.
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    for (const auto& e : events) first = std::min(first, e.t), last = std::max(last, e.t);
    packets_.push_back({stream, compress(eventBuffer(events)), static_cast<std::int64_t>(events.size()), first, last});
}

void Writer::addTriggers(std::int32_t stream, const std::vector<TriggerElement>& triggers) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    for (const auto& t : triggers) first = std::min(first, t.t), last = std::max(last, t.t);
    packets_.push_back({stream, compress(triggerBuffer(triggers)), static_cast<std::int64_t>(triggers.size()), first, last});
}

// The body is stored as it is, so it must already have the Writer's compression if decode() is to
// read it. `elements` is taken on trust, and the data table gets 0 for both times.
void Writer::addRawPacket(std::int32_t stream, std::vector<std::uint8_t> body, std::int64_t elements) {
    packets_.push_back({stream, std::move(body), elements, 0, 0});
}

// Sizes and offsets are worked out first and the bytes written afterwards, because the IOHeader
// near the front holds the position of the table at the end. Nothing in the Writer changes, so it
// can be built again with other settings.
Writer::File Writer::build(bool withDataTable) const {
    // A non-empty xml replaces the generated text as a whole; streams_ then plays no part in the
    // file.
    const std::string info = xml.empty() ? streamXml(streams_) : xml;
    // Real writers build the IOHeader as a size-prefixed buffer: its prefix
    // is the file's size field, and alignment counts from there.
    auto header = [&](std::int64_t tablePosition) {
        // The plain form has no prefix inside the buffer, so its alignment counts from behind the
        // size word, which is appended separately below.
        FlatBytes fb(!plainHeader, "IOHE");
        std::vector<FlatBytes::Field> fields;
        // Absent slots read as their defaults: no compression, no table.
        if (compression_ != Compression::None) fields.push_back({0, bytesOf(static_cast<std::int32_t>(compression_)), 4});
        if (withDataTable) fields.push_back({1, bytesOf(tablePosition), 8});
        // Has to stay the last field, because fields.back() is the one pointed at the text. Its
        // empty bytes mark it as an offset.
        fields.push_back({2, {}, 4});
        fb.setRoot(fb.table(fields));
        fb.pointTo(fields.back().position, fb.string(info));
        return fb.finish();
    };

    File file;
    const std::string magic = "#!AER-DAT4.0\r\n";
    // The header's size does not depend on the position it holds. With its
    // size prefix.
    const std::size_t headerBytes = header(0).size() + (plainHeader ? 4 : 0);
    std::uint64_t offset = magic.size() + headerBytes;
    for (const auto& p : packets_) {
        file.packetOffsets.push_back(offset);
        // Eight bytes of stream id and size precede each body: after a packet at 414 with a body
        // of 100 bytes the next one starts at 522.
        offset += 8 + p.body.size();
    }
    if (withDataTable) file.dataTablePosition = offset;
    // The same fields as in the measuring call, now with the real position. If the two calls
    // differed in size, every packet offset above would be wrong.
    const auto headerBuffer = header(static_cast<std::int64_t>(file.dataTablePosition));

    auto& out = file.bytes;
    out.assign(magic.begin(), magic.end());
    if (plainHeader) appendInt32(out, static_cast<std::int32_t>(headerBuffer.size()));
    out.insert(out.end(), headerBuffer.begin(), headerBuffer.end());
    for (const auto& p : packets_) {
        appendInt32(out, p.stream);
        // The size as stored, after compression.
        appendInt32(out, static_cast<std::int32_t>(p.body.size()));
        out.insert(out.end(), p.body.begin(), p.body.end());
    }
    if (withDataTable) {
        // Both forms can be written, but decode() accepts only the size-prefixed one.
        const auto table = vectorOfTables("FTAB", sizePrefixedTable, packets_.size(), [&](std::size_t i) {
            const auto& p = packets_[i];
            // Stream id and size go inline as one 8-byte struct aligned to 4, hence a single field
            // in slot 1 instead of two.
            std::vector<std::uint8_t> info(8);
            std::memcpy(info.data(), &p.stream, 4);
            const auto size = static_cast<std::int32_t>(p.body.size());
            std::memcpy(info.data() + 4, &size, 4);
            // Slot 0 gives the place of the body, not of the packet: a packet at 414 is listed as
            // 422, which is what decode() compares with.
            return std::vector<FlatBytes::Field>{
                {0, bytesOf(static_cast<std::int64_t>(file.packetOffsets[i] + 8)), 8},
                {1, info, 4},
                {2, bytesOf(p.elements), 8},
                {3, bytesOf(p.firstTime), 8},
                {4, bytesOf(p.lastTime), 8},
            };
        });
        // Compressed like a packet's body but written without stream id or size, so the table
        // simply runs to the file's end.
        const auto stored = compress(table);
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return file;
}

std::vector<EventElement> elementsOf(const std::vector<Event>& events) {
    std::vector<EventElement> out;
    out.reserve(events.size());
    for (const Event& e : events) {
        // Coordinates pass through int16: 40000 is stored as -25536, and decode()'s cast to uint16
        // makes it 40000 again.
        out.push_back({static_cast<std::int64_t>(e.t), static_cast<std::int16_t>(e.x), static_cast<std::int16_t>(e.y), e.p != 0});
    }
    return out;
}

TriggerElement elementOf(const Trigger& trigger) {
    const bool external = trigger.channel == 0;
    // Channel 0 gives types 1 and 2, every other channel 4 and 5, so a trigger of channel 3 comes
    // back from decode() as channel 1.
    const std::int8_t type = trigger.value != 0 ? (external ? 1 : 4) : (external ? 2 : 5);
    return {static_cast<std::int64_t>(trigger.t), type};
}

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options) {
    // decode() finds the streams by their type in the XML, so these ids only have to differ.
    constexpr std::int32_t kEvents = 1, kTriggers = 4;
    Writer writer(options.compression,
                  {{kEvents, "EVTS", static_cast<int>(width), static_cast<int>(height)}, {kTriggers, "TRIG"}});
    // At most one of the two runs holds anything at a time: an item of the other kind flushes
    // first. That keeps the packets in the order of the merged stream.
    std::vector<Event> eventRun;
    std::vector<TriggerElement> triggerRun;
    auto flush = [&] {
        if (!eventRun.empty()) writer.addEvents(kEvents, elementsOf(eventRun));
        if (!triggerRun.empty()) writer.addTriggers(kTriggers, triggerRun);
        eventRun.clear();
        triggerRun.clear();
    };
    for (const StreamItem& item : mergeByTime(events, triggers)) {
        if (item.isTrigger) {
            // Two events, a trigger and another event make three packets, however large the limits
            // are. A limit of 0 works as 1.
            if (!eventRun.empty() || triggerRun.size() >= std::max<std::size_t>(1, options.packetTriggers)) flush();
            triggerRun.push_back(elementOf(triggers[item.index]));
        } else {
            if (!triggerRun.empty() || eventRun.size() >= std::max<std::size_t>(1, options.packetEvents)) flush();
            eventRun.push_back(events[item.index]);
        }
    }
    // Writes the run that no later item has flushed; with no events and no triggers it adds no
    // packet.
    flush();
    return writer.build(options.dataTable).bytes;
}

// Reading, by hand. Every position is checked against the bytes before it
// is read, so that a writer's mistake shows as a message, not a crash.
namespace {

// Never returns, so the checks that call it can go straight on to the value they have just tested.
[[noreturn]] void wrong(const std::string& what) { throw std::runtime_error("AEDAT 4: " + what); }

// A FlatBuffer: `bytes` from the start of the buffer (its size prefix,
// when it has one), which is what alignment counts from.
class FlatReader {
public:
    // Borrows the bytes, which must outlive the reader; `name` only tells in a message which
    // buffer was wrong.
    FlatReader(const std::uint8_t* bytes, std::size_t size, std::string name)
        : bytes_(bytes), size_(size), name_(std::move(name)) {}

    template <class T>
    T at(std::size_t position) const {
        // Compared by subtraction, because position + sizeof(T) could wrap around for a huge
        // position and pass.
        if (position > size_ || size_ - position < sizeof(T)) wrong(name_ + ": a read past the buffer's end");
        T value;
        // Copied rather than read through a cast pointer, since the address in memory need not be
        // aligned for T.
        std::memcpy(&value, bytes_ + position, sizeof(T));
        return value;
    }

    // The table a u32 offset at `field` points at.
    std::size_t follow(std::size_t field) const { return field + at<std::uint32_t>(field); }

    // Where slot `slot` of the table at `table` lies, 0 when absent.
    std::size_t slot(std::size_t table, unsigned slot) const {
        const auto soffset = at<std::int32_t>(table);
        // The offset is signed and subtracted, so the vtable may lie on either side: a table at 16
        // with -8 has it at 24, behind the table, as FlatBytes writes it.
        const std::int64_t vtable = static_cast<std::int64_t>(table) - soffset;
        if (vtable < 0) wrong(name_ + ": a vtable before the buffer");
        const auto vtableBytes = at<std::uint16_t>(static_cast<std::size_t>(vtable));
        // A vtable may end before a slot: one of 8 bytes covers slots 0 and 1, while slot 2 would
        // need 10 and so is absent.
        if (4 + 2 * slot + 2 > vtableBytes) return 0;
        const auto offset = at<std::uint16_t>(static_cast<std::size_t>(vtable) + 4 + 2 * slot);
        return offset == 0 ? 0 : table + offset;
    }

    template <class T>
    T field(std::size_t table, unsigned slot, T absent) const {
        const std::size_t at_ = this->slot(table, slot);
        if (at_ == 0) return absent;
        // Checked on the position in the buffer, which is what the format aligns, not on the
        // address in memory.
        if (at_ % alignof(T) != 0) wrong(name_ + ": a field off its alignment");
        return at<T>(at_);
    }

    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::string name_;
};

Bytes decompressed(Compression compression, const std::uint8_t* body, std::size_t size) {
    Bytes out;
    if (compression == Compression::None) return Bytes(body, body + size);
    if (compression == Compression::Lz4 || compression == Compression::Lz4High) {
        LZ4F_dctx* context = nullptr;
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) wrong("no LZ4 context");
        // LZ4F_decompress() returns 0 once the frame is complete. Starting at 1 lets the loop
        // begin and makes an empty body fail the check after it.
        std::size_t used = 0, result = 1;
        std::uint8_t chunk[65536];
        while (used < size && result != 0) {
            // Both go in as the room available and come back as the bytes taken and produced, so
            // they are set anew each round.
            std::size_t in = size - used, produced = sizeof(chunk);
            result = LZ4F_decompress(context, chunk, &produced, body + used, &in, nullptr);
            if (LZ4F_isError(result)) {
                LZ4F_freeDecompressionContext(context);
                wrong("a body that is no LZ4 frame");
            }
            used += in;
            out.insert(out.end(), chunk, chunk + produced);
        }
        LZ4F_freeDecompressionContext(context);
        // A frame cut short leaves result above 0; bytes behind a finished frame leave used below
        // size.
        if (result != 0 || used != size) wrong("an LZ4 body that is not one whole frame");
        return out;
    }
    // Whatever is neither None nor LZ4 ends up here, including a number in the header that has no
    // enumerator.
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_inBuffer in{body, size, 0};
    std::uint8_t chunk[65536];
    std::size_t result = 1;
    // The same scheme as for LZ4: 0 means a frame decoded and flushed in full, and the position
    // must then be at the body's end.
    while (in.pos < in.size && result != 0) {
        ZSTD_outBuffer produced{chunk, sizeof(chunk), 0};
        result = ZSTD_decompressStream(stream, &produced, &in);
        if (ZSTD_isError(result)) {
            ZSTD_freeDStream(stream);
            wrong("a body that is no zstd frame");
        }
        out.insert(out.end(), chunk, chunk + produced.pos);
    }
    ZSTD_freeDStream(stream);
    if (result != 0 || in.pos != size) wrong("a zstd body that is not one whole frame");
    return out;
}

// The root table of a size-prefixed buffer with `identifier`.
std::size_t sizePrefixedRoot(const FlatReader& buffer, const char* identifier) {
    // The prefix lies at 0 and does not count itself, the root offset follows at 4 and the
    // identifier at 8.
    if (buffer.at<std::uint32_t>(0) + 4 != buffer.size()) wrong("a size prefix that is not the buffer's size");
    if (std::memcmp(buffer.bytes() + 8, identifier, 4) != 0) wrong(std::string("a buffer that is not ") + identifier);
    return buffer.follow(4);
}

// The XML's streams: under "outInfo", nodes named by their id, each with a
// typeIdentifier and maybe an "info" node with sizeX and sizeY. Plain text
// search: what this codec reads is what a writer of ours wrote.
std::vector<Stream> streamsOf(const std::string& xml) {
    std::vector<Stream> streams;
    const std::size_t outInfo = xml.find("<node name=\"outInfo\"");
    if (outInfo == std::string::npos) wrong("no outInfo node in the XML");
    const auto attribute = [&xml](std::size_t from, std::size_t to, const std::string& key) -> std::string {
        const std::string open = "<attr key=\"" + key + "\"";
        const std::size_t at = xml.find(open, from);
        // `to` keeps the search inside one stream's node; without it a stream lacking the key
        // would take the value of the next stream.
        if (at == std::string::npos || at >= to) return "";
        const std::size_t start = xml.find('>', at) + 1;
        return xml.substr(start, xml.find("</attr>", start) - start);
    };
    std::size_t pos = xml.find('>', outInfo) + 1;
    while (true) {
        const std::size_t node = xml.find("<node name=\"", pos);
        if (node == std::string::npos) break;
        // The 12 added next is the length of the text searched for, which puts nameStart on the
        // name's first character.
        const std::size_t nameStart = node + 12;
        const std::string name = xml.substr(nameStart, xml.find('"', nameStart) - nameStart);
        // A node whose name is not made of digits alone ends the list. Info nodes do not get here,
        // as pos moves past the whole stream each time.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) break;
        // The stream's node ends after its info node's end, if it has one.
        std::size_t end = xml.find("</node>", node);
        const std::size_t info = xml.find("<node name=\"info\"", node);
        // With an info node inside, the first closing tag belongs to it and the second to the
        // stream; 7 is the length of that tag.
        if (info != std::string::npos && info < end) end = xml.find("</node>", xml.find("</node>", info) + 7);
        Stream stream;
        stream.id = std::stoi(name);
        stream.type = attribute(node, end, "typeIdentifier");
        const std::string x = attribute(node, end, "sizeX");
        const std::string y = attribute(node, end, "sizeY");
        // A missing attribute comes back as empty text, on which std::stoi would throw.
        stream.sizeX = x.empty() ? 0 : std::stoi(x);
        stream.sizeY = y.empty() ? 0 : std::stoi(y);
        streams.push_back(stream);
        pos = end + 7;
    }
    return streams;
}

}  // namespace

FileContents decode(const Bytes& file) {
    constexpr std::string_view kMagic = "#!AER-DAT4.0\r\n";
    if (file.size() < kMagic.size() + 4 || std::memcmp(file.data(), kMagic.data(), kMagic.size()) != 0) wrong("no version line");
    FileContents out;
    // The IOHeader, size-prefixed from byte 14: positions from there.
    const std::size_t headerStart = kMagic.size();
    // Also used for the packets' headers, which have no alignment, so they are read with at() and
    // not with field().
    const FlatReader whole(file.data(), file.size(), "file");
    const std::uint32_t headerBytes = whole.at<std::uint32_t>(headerStart);
    if (headerStart + 4 + headerBytes > file.size()) wrong("an IOHeader past the file's end");
    const FlatReader header(file.data() + headerStart, 4 + headerBytes, "IOHeader");
    if (std::memcmp(header.bytes() + 8, "IOHE", 4) != 0) wrong("no IOHE identifier at bytes 4..7 of the header");
    const std::size_t root = header.follow(4);
    out.compression = static_cast<Compression>(header.field<std::int32_t>(root, 0, 0));
    // -1 stands for an absent slot, a file without a data table; the packets then run to the
    // file's end.
    const std::int64_t tablePosition = header.field<std::int64_t>(root, 1, -1);
    const std::size_t infoField = header.slot(root, 2);
    if (infoField == 0) wrong("no info node");
    const std::size_t info = header.follow(infoField);
    const std::uint32_t infoLength = header.at<std::uint32_t>(info);
    if (info + 4 + infoLength > header.size()) wrong("an info node past the header");
    out.streams = streamsOf(std::string(reinterpret_cast<const char*>(header.bytes() + info + 4), infoLength));
    std::int32_t eventStream = -1, triggerStream = -1;
    for (const Stream& stream : out.streams) {
        // The first stream of a type counts. Packets of further ones are still decompressed and
        // counted, but their elements are not read.
        if (stream.type == "EVTS" && eventStream < 0) {
            eventStream = stream.id;
            out.decoded.width = static_cast<unsigned>(stream.sizeX);
            out.decoded.height = static_cast<unsigned>(stream.sizeY);
        }
        if (stream.type == "TRIG" && triggerStream < 0) triggerStream = stream.id;
    }

    // The packets, up to the table or the file's end.
    const std::size_t dataEnd = tablePosition >= 0 ? static_cast<std::size_t>(tablePosition) : file.size();
    if (dataEnd > file.size()) wrong("a data table past the file's end");
    std::vector<std::pair<std::size_t, std::int32_t>> bodies;  // offset and stream of each packet's body
    std::size_t at = headerStart + 4 + headerBytes;
    while (at < dataEnd) {
        const auto stream = whole.at<std::int32_t>(at);
        const auto size = whole.at<std::int32_t>(at + 4);
        // The sign is tested before the cast, which would turn -1 into a huge number and let the
        // sum wrap around.
        if (size < 0 || at + 8 + static_cast<std::size_t>(size) > dataEnd) wrong("a packet past the data's end");
        bodies.emplace_back(at + 8, stream);
        // Done for every stream, also those skipped below, so that a broken body in one of them is
        // noticed too.
        const Bytes body = decompressed(out.compression, file.data() + at + 8, static_cast<std::size_t>(size));
        at += 8 + static_cast<std::size_t>(size);
        ++out.packets;
        if (stream != eventStream && stream != triggerStream) continue;
        const FlatReader buffer(body.data(), body.size(), "packet");
        const bool events = stream == eventStream;
        const std::size_t packet = sizePrefixedRoot(buffer, events ? "EVTS" : "TRIG");
        const std::size_t elementsField = buffer.slot(packet, 0);
        // A buffer may leave its vector out; such a packet is counted but gives no elements.
        if (elementsField == 0) continue;
        const std::size_t vector = buffer.follow(elementsField);
        const std::uint32_t count = buffer.at<std::uint32_t>(vector);
        if (events) {
            if ((vector + 4) % 8 != 0) wrong("events off their 8-byte alignment");
            for (std::uint32_t i = 0; i < count; ++i) {
                // Events lie inline behind the length word: with the vector at 36, event 2 starts
                // at 36 + 4 + 32 = 72.
                const std::size_t e = vector + 4 + 16 * static_cast<std::size_t>(i);
                const auto t = buffer.at<std::int64_t>(e);
                const auto x = buffer.at<std::int16_t>(e + 8);
                const auto y = buffer.at<std::int16_t>(e + 10);
                const auto p = buffer.at<std::uint8_t>(e + 12);
                out.decoded.events.push_back({static_cast<std::uint64_t>(t), static_cast<std::uint16_t>(x),
                                              static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(p != 0 ? 1 : 0)});
            }
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                // Each word of the vector is an offset counted from its own position, so the
                // word's place is passed on, not its value.
                const std::size_t trigger = buffer.follow(vector + 4 + 4 * static_cast<std::size_t>(i));
                const auto t = buffer.field<std::int64_t>(trigger, 0, 0);
                // An absent type reads as 0. Types other than 1 to 5 add no trigger, and 3 comes
                // back as a rising edge just like 1.
                const auto type = buffer.field<std::int8_t>(trigger, 1, 0);
                // As the notes map them: external input channel 0, generator 1.
                if (type == 1 || type == 3) out.decoded.triggers.push_back({static_cast<std::uint64_t>(t), 0, 1});
                if (type == 2) out.decoded.triggers.push_back({static_cast<std::uint64_t>(t), 0, 0});
                if (type == 4) out.decoded.triggers.push_back({static_cast<std::uint64_t>(t), 1, 1});
                if (type == 5) out.decoded.triggers.push_back({static_cast<std::uint64_t>(t), 1, 0});
            }
        }
    }

    if (tablePosition >= 0) {
        // No size is stored for the table: everything from its position to the file's end has to
        // be the one frame.
        const Bytes table = decompressed(out.compression, file.data() + dataEnd, file.size() - dataEnd);
        const FlatReader buffer(table.data(), table.size(), "data table");
        const std::size_t root = sizePrefixedRoot(buffer, "FTAB");
        const std::size_t listField = buffer.slot(root, 0);
        if (listField == 0) wrong("a data table without its list");
        const std::size_t list = buffer.follow(listField);
        out.tableEntries = buffer.at<std::uint32_t>(list);
        // Has to hold before the loop, which uses the same index for the entries and for `bodies`.
        if (out.tableEntries != bodies.size()) wrong("a data table that does not list every packet");
        for (std::size_t i = 0; i < out.tableEntries; ++i) {
            const std::size_t entry = buffer.follow(list + 4 + 4 * i);
            // The default of -1 matches no body's offset, so an entry without the field fails here
            // as well.
            if (buffer.field<std::int64_t>(entry, 0, -1) != static_cast<std::int64_t>(bodies[i].first)) {
                wrong("a data table entry that does not give its packet's body");
            }
            const std::size_t packetInfo = buffer.slot(entry, 1);
            // The stream id is the first word of the inline struct. The size behind it is not
            // compared, nor are the entry's element count and times.
            if (packetInfo == 0 || buffer.at<std::int32_t>(packetInfo) != bodies[i].second) {
                wrong("a data table entry that names another stream");
            }
        }
    }
    return out;
}

}  // namespace test_codec::aedat4
