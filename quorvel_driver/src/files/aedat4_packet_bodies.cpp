/*
 * Reaches a body's bytes by two routes. summaryIfWhole decompresses in one call and verifies the
 * result, while the streaming functions share a single resumable pass whose position lives in the
 * members. beginStream has to come before pull, each pull carries on where the last one stopped,
 * and ended_ or failed_ stays set until the next beginStream. drain and readFar move that same
 * pass, so a caller that wants the elements afterwards must begin again.
 */
#include "files/aedat4_packet_bodies.h"

namespace quorvel {
namespace {

// Bodies up to this size are read through the window; larger compressed
// bodies are read in blocks of this size as they are decompressed.
constexpr std::size_t kInputBytes = std::size_t{1} << 20;

}  // namespace

Aedat4PacketBodies::Aedat4PacketBodies(const RandomAccessFile& file, aedat4::Compression compression, unsigned width,
                                       unsigned height, int zstdWindowLog, const OpenCancellation* cancellation)
    : file_(file),
      width_(width),
      height_(height),
      cancellation_(cancellation),
      window_(file, kInputBytes),
      decompressor_(compression, zstdWindowLog) {}

Aedat4PacketBodies::Whole Aedat4PacketBodies::summaryIfWhole(std::uint64_t offset, std::uint32_t size,
                                                             aedat4::EventSummary& summary) {
    if (size > kWholeBytes) return Whole::Undecided;
    bytesDecoded_ += size;
    const std::uint8_t* body = window_.bytes(offset, size);
    if (body == nullptr) return Whole::Undecided;
    if (decompressor_.decompressAtMost(body, size, kWholeBytes) != aedat4::BodyDecompressor::Outcome::Done) {
        return Whole::Undecided;
    }
    const auto* packet =
        aedat4::verifiedBody<aedat4::EventPacket>(decompressor_.data(), decompressor_.size(), aedat4::kEventsIdentifier);
    // Final, unlike the cases above: the whole body was decompressed, so this object's limits
    // played no part.
    if (packet == nullptr) return Whole::Refused;
    summary = aedat4::summarizeEvents(*packet, width_, height_);
    return Whole::Verified;
}

std::uint8_t* Aedat4PacketBodies::headBuffer() {
    if (!head_) head_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWholeBytes);
    return head_.get();
}

std::uint8_t* Aedat4PacketBodies::pieceBuffer() {
    if (!piece_) piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceBytes);
    return piece_.get();
}

bool Aedat4PacketBodies::beginStream(std::uint64_t offset, std::uint32_t size) {
    // Compared with the room left because offset + size could wrap: in a file of 100 bytes, offset
    // 90 and size 20 fail as 20 > 10.
    if (offset > file_.size() || size > file_.size() - offset) return false;
    bodyOffset_ = offset;
    bodySize_ = size;
    taken_ = 0;
    // headBytes_ is left alone, so readFar can still answer from head_ after a restart.
    // streamEvents clears it before its second pass, or feedStream would hand over the first part
    // twice.
    inputAt_ = inputEnd_ = 0;
    produced_ = 0;
    ended_ = false;
    failed_ = false;
    decompressor_.beginStream(size);
    if (input_.empty()) input_.resize(kInputBytes);
    return true;
}

std::size_t Aedat4PacketBodies::pull(std::uint8_t* out, std::size_t capacity) {
    std::size_t got = 0;
    while (got < capacity && !ended_ && !failed_) {
        // With every compressed byte taken, the loop goes on with empty input so that the
        // decompressor can give out what it still holds.
        if (inputAt_ == inputEnd_ && taken_ < bodySize_) {
            // The next block of compressed bytes.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), bodySize_ - taken_));
            inputEnd_ = file_.readAt(bodyOffset_ + taken_, input_.data(), want);
            inputAt_ = 0;
            if (inputEnd_ == 0) {
                failed_ = true;  // the file is shorter than it was
                break;
            }
        }
        // True once the block in hand reaches the body's end: for 1.5 MiB read in full blocks,
        // false during the first MiB and true for the rest.
        const bool last = taken_ + (inputEnd_ - inputAt_) >= bodySize_;
        const auto step = decompressor_.stream(input_.data() + inputAt_, inputEnd_ - inputAt_, out + got, capacity - got, last);
        inputAt_ += step.taken;
        taken_ += step.taken;
        got += step.produced;
        produced_ += step.produced;
        ended_ = step.ended;
        failed_ = step.failed;
    }
    // A long body is asked about between pieces.
    if (cancelledBy(cancellation_)) failed_ = true;
    // Bytes may come back even when failed_ was just set, so callers check the flags and not only
    // the count.
    return got;
}

bool Aedat4PacketBodies::drain() {
    std::uint8_t* piece = pieceBuffer();
    while (!ended_ && !failed_) pull(piece, kPieceBytes);
    // Both flags are needed, as cancellation can set failed_ after the stream has ended.
    return ended_ && !failed_;
}

bool Aedat4PacketBodies::readFar(std::uint64_t at, std::uint8_t* out, std::size_t length) {
    if (at + length <= headBytes_) {
        std::memcpy(out, head_.get() + at, length);
        return true;
    }
    // Decoded again from the start up to there.
    if (!beginStream(bodyOffset_, bodySize_)) return false;
    std::uint8_t* piece = pieceBuffer();
    while (at + length > produced_ + kPieceBytes && !ended_ && !failed_) pull(piece, kPieceBytes);
    const std::size_t skip = static_cast<std::size_t>(at - produced_);
    const std::size_t got = pull(piece, skip + length);
    if (got < skip + length) return false;
    std::memcpy(out, piece + skip, length);
    return true;
}

void Aedat4PacketBodies::release() {
    window_.release();
    decompressor_.release(kWholeBytes);
}

}  // namespace quorvel
