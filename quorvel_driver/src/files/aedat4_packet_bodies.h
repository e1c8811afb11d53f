// Aedat4PacketBodies: the packet bodies of one AEDAT 4 file, decompressed
// and verified, and what they hold handed to a sink, with what one body
// may cost in memory bounded whatever it holds.
//
// A body that decompresses to at most kWholeBytes is decompressed whole and
// verified by the FlatBuffers Verifier before anything of it is read. A
// larger one (up to the bounds of aedat4_format.h: 16 Mi events) is
// streamed: its first kWholeBytes are kept for the header, the rest comes
// in pieces of kPieceBytes. The Verifier's checks of an EventPacket need
// only its size and a few header bytes (aedat4_event_layout.h), and the
// size prefix says what the size must be, so the header is checked before
// the elements are read; the size itself is known when the stream ends. So
// a sink that can take events back (RevocableSink) gets them as the body
// streams and gives them back when the body then turns out short, long or
// damaged; any other sink (the pieces of readRangeInPieces, the sorted
// copy) gets them from a second pass once the first has verified the
// body. A header that lies past the first kWholeBytes (no writer lays one
// out so) is read by decoding the body again up to it.
//
// A trigger body is a vector of tables anywhere in its buffer, so it is
// held whole, up to kMostTriggerBodyBytes; a larger one is not read.
//
// Memory: the kept first part and a piece of the stream, the compressed
// input read in blocks, and the codec's own state (for zstd a window of at
// most 2^zstdWindowLog bytes): a few MiB, whatever a body holds.
//
// Threads: one thread at a time per object; objects on one file are
// independent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "files/file_window.h"
#include "files/open_cancellation.h"
#include "platform/random_access_file.h"
#include "formats/aedat4_event_layout.h"
#include "formats/aedat4_packets.h"
#include "formats/body_decompressor.h"

namespace quorvel {

// A sink that can take back what a packet gave it.
template <class Sink>
concept RevocableSink = requires(Sink& sink, const Sink& view) { sink.rollBack(view.mark()); };

class Aedat4PacketBodies {
public:
    // The most a body may decompress to and still be held whole (64 Ki
    // events): real packets hold a few thousand.
    static constexpr std::size_t kWholeBytes = std::size_t{1} << 20;
    // What a streamed body is decompressed into at a time.
    static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
    static constexpr std::size_t kMostTriggerBodyBytes = std::size_t{16} << 20;

    // `file` must outlive the object; `cancellation`, when given, is asked
    // between pieces of a streamed body, which then ends as if damaged.
    Aedat4PacketBodies(const RandomAccessFile& file, aedat4::Compression compression, unsigned width, unsigned height,
                       int zstdWindowLog = aedat4::BodyDecompressor::kLargestZstdWindowLog,
                       const OpenCancellation* cancellation = nullptr);
    Aedat4PacketBodies(const Aedat4PacketBodies&) = delete;
    Aedat4PacketBodies& operator=(const Aedat4PacketBodies&) = delete;

    // The events that count of the event packet whose body lies at
    // [offset, offset + size) of the file, into `sink` (an EventSink, or an
    // EventSummarizer). False, with nothing given, when the body does not
    // decompress or verify.
    template <class Sink>
    bool events(std::uint64_t offset, std::uint32_t size, Sink& sink);

    // What an opening pass's helper threads do: the body's summary when it
    // decompresses whole here. Undecided when it is larger, or does not
    // decompress within this object's limits (another's may decide).
    enum class Whole { Verified, Refused, Undecided };
    Whole summaryIfWhole(std::uint64_t offset, std::uint32_t size, aedat4::EventSummary& summary);

    // The triggers of the trigger packet at [offset, offset + size), into
    // `sink`. False when the body does not decompress or verify, or is
    // larger than kMostTriggerBodyBytes (then `tooLarge` is set).
    template <TriggerSink Sink>
    bool triggers(std::uint64_t offset, std::uint32_t size, Sink& sink, bool& tooLarge);

    // The window the bodies are read through, for the packet headers
    // between them.
    FileWindow& window() { return window_; }

    // The compressed bytes of the bodies handed in so far.
    std::uint64_t bytesDecoded() const { return bytesDecoded_; }
    // Gives back what a large body took beyond the usual.
    void release();

private:
    // A pass over one body as a stream, from its start.
    bool beginStream(std::uint64_t offset, std::uint32_t size);
    // Up to `capacity` more bytes of the body into `out`; fewer only when
    // the stream ended or failed.
    std::size_t pull(std::uint8_t* out, std::size_t capacity);
    // The stream to its end: true when it ended well.
    bool drain();
    // `length` bytes at `at` of the body, from the kept first part or by
    // decoding the body again up to there.
    bool readFar(std::uint64_t at, std::uint8_t* out, std::size_t length);
    // The body whole, its first part, and a piece: made on first need.
    std::uint8_t* headBuffer();
    std::uint8_t* pieceBuffer();

    template <class Sink>
    bool streamEvents(std::uint64_t offset, std::uint32_t size, Sink& sink);
    template <class Sink>
    bool feedStream(const aedat4::EventElements& layout, std::uint64_t claimed, Sink& sink);
    template <class Sink>
    void feed(const std::uint8_t* bytes, std::uint64_t at, std::size_t length, const aedat4::EventElements& layout,
              Sink& sink);
    template <class Sink>
    void hand(const std::uint8_t* bytes, std::size_t count, Sink& sink);

    const RandomAccessFile& file_;
    const unsigned width_;
    const unsigned height_;
    const OpenCancellation* const cancellation_;
    FileWindow window_;
    aedat4::BodyDecompressor decompressor_;
    std::uint64_t bytesDecoded_ = 0;

    std::unique_ptr<std::uint8_t[]> head_;
    std::unique_ptr<std::uint8_t[]> piece_;
    std::vector<std::uint8_t> input_;
    // The stream under way.
    std::uint64_t bodyOffset_ = 0;
    std::uint32_t bodySize_ = 0;
    std::uint64_t taken_ = 0;      // compressed bytes used
    std::size_t inputAt_ = 0;      // input_[inputAt_, inputEnd_) read but not used
    std::size_t inputEnd_ = 0;
    std::uint64_t produced_ = 0;   // body bytes decompressed
    std::size_t headBytes_ = 0;    // of them kept in head_
    bool ended_ = false;
    bool failed_ = false;
    // An element cut by the end of a piece.
    std::uint8_t carry_[aedat4::kEventElementBytes];
    std::size_t carried_ = 0;
};

template <class Sink>
void Aedat4PacketBodies::hand(const std::uint8_t* bytes, std::size_t count, Sink& sink) {
    if (count == 0) return;
    if constexpr (std::is_same_v<Sink, aedat4::EventSummarizer>) {
        sink.add(bytes, count);
    } else {
        aedat4::decodeEventElements(bytes, count, width_, height_, sink);
    }
}

template <class Sink>
bool Aedat4PacketBodies::events(std::uint64_t offset, std::uint32_t size, Sink& sink) {
    bytesDecoded_ += size;
    if (size <= kWholeBytes) {
        const std::uint8_t* body = window_.bytes(offset, size);
        if (body == nullptr) return false;
        switch (decompressor_.decompressAtMost(body, size, kWholeBytes)) {
        case aedat4::BodyDecompressor::Outcome::Done: {
            const auto* packet = aedat4::verifiedBody<aedat4::EventPacket>(decompressor_.data(), decompressor_.size(),
                                                                           aedat4::kEventsIdentifier);
            if (packet == nullptr) return false;
            if (const auto* elements = packet->elements()) {
                hand(reinterpret_cast<const std::uint8_t*>(elements->Data()), elements->size(), sink);
            }
            return true;
        }
        case aedat4::BodyDecompressor::Outcome::Failed: return false;
        case aedat4::BodyDecompressor::Outcome::Larger: break;
        }
    }
    return streamEvents(offset, size, sink);
}

template <class Sink>
bool Aedat4PacketBodies::streamEvents(std::uint64_t offset, std::uint32_t size, Sink& sink) {
    if (!beginStream(offset, size)) return false;
    std::uint8_t* head = headBuffer();
    headBytes_ = pull(head, kWholeBytes);
    if (failed_) return false;
    if (ended_) {
        // Small after all (its compressed bytes were many): whole.
        const auto* packet = aedat4::verifiedBody<aedat4::EventPacket>(head, headBytes_, aedat4::kEventsIdentifier);
        if (packet == nullptr) return false;
        if (const auto* elements = packet->elements()) {
            hand(reinterpret_cast<const std::uint8_t*>(elements->Data()), elements->size(), sink);
        }
        return true;
    }
    // The size the prefix claims, which the body must turn out to have.
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, head, 4);
    const std::uint64_t claimed = std::uint64_t{prefix} + 4;
    if (claimed < 12 || claimed > aedat4::kMaxBodyBytes) return false;
    bool far = false;
    std::optional<aedat4::EventElements> layout =
        aedat4::locateEventElements(claimed, [&](std::uint64_t at, std::uint8_t* out, std::size_t length) {
            if (at + length > headBytes_) {
                far = true;
                return false;
            }
            std::memcpy(out, head + at, length);
            return true;
        });
    if (!layout && !far) return false;  // refused on the bytes at hand, whatever follows
    if (!layout) {
        // The header lies past the first part: the size first, then the
        // header's bytes, then the elements on a pass of their own.
        if (!drain() || produced_ != claimed) return false;
        layout = aedat4::locateEventElements(claimed, [&](std::uint64_t at, std::uint8_t* out, std::size_t length) {
            return readFar(at, out, length);
        });
        if (!layout || !beginStream(offset, size)) return false;
        headBytes_ = 0;
        feedStream(*layout, claimed, sink);
        return true;
    }
    if constexpr (RevocableSink<Sink>) {
        const auto mark = sink.mark();
        if (feedStream(*layout, claimed, sink)) return true;
        sink.rollBack(mark);
        return false;
    } else {
        // Verified first, then handed over.
        if (!drain() || produced_ != claimed) return false;
        if (!beginStream(offset, size)) return false;
        headBytes_ = 0;
        feedStream(*layout, claimed, sink);
        return true;
    }
}

// Hands over the elements of the stream under way (from what head_ keeps
// of it on) and goes on to its end; true when it ended well at the size
// claimed.
template <class Sink>
bool Aedat4PacketBodies::feedStream(const aedat4::EventElements& layout, std::uint64_t claimed, Sink& sink) {
    carried_ = 0;
    if (headBytes_ != 0) feed(head_.get(), 0, headBytes_, layout, sink);
    std::uint8_t* piece = pieceBuffer();
    while (!ended_ && !failed_ && produced_ <= claimed) {
        const std::uint64_t at = produced_;
        const std::size_t got = pull(piece, kPieceBytes);
        feed(piece, at, got, layout, sink);
    }
    return ended_ && !failed_ && produced_ == claimed;
}

// The elements among body bytes [at, at + length), which `bytes` holds.
template <class Sink>
void Aedat4PacketBodies::feed(const std::uint8_t* bytes, std::uint64_t at, std::size_t length,
                              const aedat4::EventElements& layout, Sink& sink) {
    const std::uint64_t first = layout.offset, last = layout.offset + aedat4::kEventElementBytes * layout.count;
    const std::uint64_t from = std::max(at, first), to = std::min(at + length, last);
    if (from >= to) return;
    const std::uint8_t* p = bytes + (from - at);
    auto left = static_cast<std::size_t>(to - from);
    if (carried_ != 0) {
        const std::size_t take = std::min(aedat4::kEventElementBytes - carried_, left);
        std::memcpy(carry_ + carried_, p, take);
        carried_ += take;
        p += take;
        left -= take;
        if (carried_ < aedat4::kEventElementBytes) return;
        hand(carry_, 1, sink);
        carried_ = 0;
    }
    const std::size_t whole = left / aedat4::kEventElementBytes;
    hand(p, whole, sink);
    p += whole * aedat4::kEventElementBytes;
    left -= whole * aedat4::kEventElementBytes;
    if (left != 0) {
        std::memcpy(carry_, p, left);
        carried_ = left;
    }
}

template <TriggerSink Sink>
bool Aedat4PacketBodies::triggers(std::uint64_t offset, std::uint32_t size, Sink& sink, bool& tooLarge) {
    tooLarge = false;
    bytesDecoded_ += size;
    if (size > kMostTriggerBodyBytes) {
        tooLarge = true;
        return false;
    }
    const std::uint8_t* body = window_.bytes(offset, size);
    if (body == nullptr) return false;
    switch (decompressor_.decompressAtMost(body, size, kMostTriggerBodyBytes)) {
    case aedat4::BodyDecompressor::Outcome::Done: break;
    case aedat4::BodyDecompressor::Outcome::Failed: return false;
    case aedat4::BodyDecompressor::Outcome::Larger: tooLarge = true; return false;
    }
    const auto* packet =
        aedat4::verifiedBody<aedat4::TriggerPacket>(decompressor_.data(), decompressor_.size(), aedat4::kTriggersIdentifier);
    if (packet == nullptr) return false;
    aedat4::decodeTriggers(*packet, sink);
    return true;
}

}  // namespace quorvel
