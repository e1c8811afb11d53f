// AEDAT 4 files (layout in formats/aedat4_format.h): the events of the
// first polarity-event stream that the XML lists, and the triggers of the
// first trigger stream.
//
// Opening walks the packets once: each packet of those two streams is
// decompressed and verified, and what it holds is counted, so that the
// event count and the span are exact and a packet that does not decompress
// or verify is left out from the start (reads then skip it the same way).
// Consecutive packets make up runs of about kRunBytes of file, one
// checkpoint each; a read decodes the runs that hold its span, packet by
// packet from the run's first header.
//
// The file data table, when the IOHeader points at one that verifies, ends
// the packets and lists where each packet starts: a packet header that
// does not fit (a damaged size, a truncated packet) ends the walk there
// without one, and with one the walk goes on at the next listed packet.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "files/chunk_index.h"
#include "files/file_probe.h"
#include "files/reader_factories.h"
#include "files/span_reader.h"
#include "formats/aedat4_packets.h"
#include "formats/aedat4_stream_info.h"
#include "formats/body_decompressor.h"

namespace quorvel {
namespace {

using namespace aedat4;

// File bytes per checkpoint: a read decodes little beyond its span, and
// the index stays about a thousandth of the file.
constexpr std::uint64_t kRunBytes = 32 * 1024;
// Bytes read from the file at a time while walking packets.
constexpr std::size_t kWalkBlockBytes = 1 << 20;

// A checkpoint's state: where its run's bytes end (runs need not touch: the
// walk may skip a damaged stretch between two).
struct RunEnd {
    std::uint64_t offset = 0;
};

struct FileLayout {
    Compression compression = Compression::None;
    std::uint64_t dataStart = 0;  // the first packet header
    std::uint64_t dataEnd = 0;    // the file data table, or the end of the file
    std::int32_t eventStream = 0;
    std::optional<std::int32_t> triggerStream;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint64_t> listedPackets;  // header offsets from the data table, ascending
};

std::int32_t loadInt32(const std::uint8_t* bytes) {
    std::int32_t value;
    std::memcpy(&value, bytes, 4);  // little-endian, as the readers require of the machine
    return value;
}

// Bytes of a file at any offset, through a buffer that holds the latest
// stretch read: consecutive small packets cost one read per block.
class FileWindow {
public:
    explicit FileWindow(const RandomAccessFile& file) : file_(file) {}

    // The `length` bytes at `offset`, or null when the file has fewer.
    const std::uint8_t* bytes(std::uint64_t offset, std::size_t length) {
        if (offset >= start_ && offset - start_ + length <= size_) return buffer_.data() + (offset - start_);
        if (offset > file_.size() || length > file_.size() - offset) return nullptr;
        // No read is longer than the file, so a small file gets a small buffer.
        const std::size_t want = static_cast<std::size_t>(
            std::max<std::uint64_t>(length, std::min<std::uint64_t>(kWalkBlockBytes, file_.size() - offset)));
        if (buffer_.size() < want) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            buffer_.resize(want);
        }
        const std::size_t got = file_.readAt(offset, buffer_.data(), want);
        start_ = offset;
        size_ = got;
        if (got < length) return nullptr;
        // A single large body: let the buffer shrink back afterwards.
        if (buffer_.size() > kWalkBlockBytes && length > kWalkBlockBytes) oversized_ = true;
        return buffer_.data();
    }

    // Gives back the memory of a body larger than a block.
    void release() {
        if (!oversized_) return;
        buffer_ = std::vector<std::uint8_t>();
        start_ = size_ = 0;
        oversized_ = false;
    }

private:
    const RandomAccessFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t size_ = 0;
    bool oversized_ = false;
};

class Aedat4FileReader final : public SpanReader {
public:
    Aedat4FileReader(std::unique_ptr<RandomAccessFile> file, FileLayout layout)
        : file_(std::move(file)), layout_(std::move(layout)), window_(*file_), decompressor_(layout_.compression) {}

    void buildIndex() {
        EventCounter<true> counter;
        Checkpoint<RunEnd> run;
        run.offset = layout_.dataStart;
        auto closeRun = [&](std::uint64_t endOffset) {
            counter.settle(counter.total);
            run.items = counter.total.events + counter.triggers;
            run.minTime = counter.total.minTime;
            run.maxTime = counter.total.maxTime;
            run.state.offset = endOffset;
            if (run.items != 0) {
                index_.add(run);
                events_ += counter.total.events;
                items_ += run.items;
            }
            counter = EventCounter<true>{};
            run = Checkpoint<RunEnd>{};
            run.offset = endOffset;
        };
        std::uint64_t offset = layout_.dataStart;
        while (offset < layout_.dataEnd) {
            const std::uint64_t next = walkPacket(offset, counter);
            if (next == 0) {
                // A header that does not fit: go on at the next listed packet.
                closeRun(offset);
                const auto listed = std::upper_bound(layout_.listedPackets.begin(), layout_.listedPackets.end(), offset);
                if (listed == layout_.listedPackets.end()) break;
                offset = *listed;
                run.offset = offset;
                continue;
            }
            offset = next;
            if (offset - run.offset >= kRunBytes) closeRun(offset);
        }
        closeRun(offset);
        index_.seal(layout_.dataEnd);
        window_.release();
        std::uint64_t start = 0, end = 0;
        if (items_ != 0) {
            start = index_[0].minTimeFromHere;
            end = index_[index_.size() - 1].maxTimeSoFar + 1;
        }
        setDescription(start, end, events_, items_, static_cast<std::uint16_t>(layout_.width),
                       static_cast<std::uint16_t>(layout_.height));
    }

private:
    void collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) override {
        EventCollector collector(out, start, end, triggers);
        std::size_t first = 0, last = 0;
        index_.candidates(start, end, first, last);
        for (std::size_t i = first; i < last; ++i) {
            if (!index_.holds(i, start, end)) continue;
            collector.allow(index_[i].items);
            std::uint64_t offset = index_[i].offset;
            while (offset < index_[i].state.offset) {
                offset = walkPacket(offset, collector);
                if (offset == 0) break;  // the file changed since it was indexed
            }
        }
        collector.finish();
        window_.release();
    }

    // Decodes the packet whose header is at `offset` into `sink` when it is
    // one of the two streams'. Returns the offset of the next header, or 0
    // when the header does not fit in the data.
    template <class Sink>
    std::uint64_t walkPacket(std::uint64_t offset, Sink& sink) {
        if (layout_.dataEnd - offset < kPacketHeaderBytes) return 0;
        const std::uint8_t* header = window_.bytes(offset, kPacketHeaderBytes);
        if (header == nullptr) return 0;
        const std::int32_t stream = loadInt32(header);
        const std::int32_t size = loadInt32(header + 4);
        const std::uint64_t body = offset + kPacketHeaderBytes;
        if (size < 0 || static_cast<std::uint64_t>(size) > layout_.dataEnd - body) return 0;
        const bool events = stream == layout_.eventStream;
        const bool triggers = layout_.triggerStream && stream == *layout_.triggerStream;
        if ((events || triggers) && static_cast<std::uint32_t>(size) <= kMaxBodyBytes) {
            const std::uint8_t* bytes = window_.bytes(body, static_cast<std::size_t>(size));
            if (bytes != nullptr && decompressor_.decompress(bytes, static_cast<std::size_t>(size))) {
                if (events) {
                    if (const auto* packet = verifiedBody<EventPacket>(decompressor_.data(), decompressor_.size(), kEventsIdentifier)) {
                        decodeEvents(*packet, layout_.width, layout_.height, sink);
                    }
                } else if (const auto* packet = verifiedBody<TriggerPacket>(decompressor_.data(), decompressor_.size(), kTriggersIdentifier)) {
                    decodeTriggers(*packet, sink);
                }
            }
        }
        return body + static_cast<std::uint64_t>(size);
    }

    std::unique_ptr<RandomAccessFile> file_;
    const FileLayout layout_;
    FileWindow window_;
    BodyDecompressor decompressor_;
    ChunkIndex<RunEnd> index_;
    std::uint64_t events_ = 0;
    std::uint64_t items_ = 0;
};

// The header offsets of the packets that a file data table lists, or
// nothing when there is no table that verifies.
std::optional<std::vector<std::uint64_t>> readDataTable(const RandomAccessFile& file, Compression compression,
                                                        std::uint64_t position, std::uint64_t dataStart) {
    const std::uint64_t bytes = file.size() - position;
    if (bytes > kMaxBodyBytes) return std::nullopt;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(bytes));
    if (file.readAt(position, body.data(), body.size()) != body.size()) return std::nullopt;
    BodyDecompressor decompressor(compression);
    if (!decompressor.decompress(body.data(), body.size())) return std::nullopt;
    const FileDataTable* table = verifiedDataTable(decompressor.data(), decompressor.size());
    if (table == nullptr) return std::nullopt;
    std::vector<std::uint64_t> listed;
    if (const auto* entries = table->table()) {
        listed.reserve(entries->size());
        for (const FileDataDefinition* entry : *entries) {
            const std::int64_t bodyOffset = entry->byte_offset();
            if (bodyOffset < static_cast<std::int64_t>(dataStart + kPacketHeaderBytes) ||
                static_cast<std::uint64_t>(bodyOffset) > position) {
                continue;
            }
            listed.push_back(static_cast<std::uint64_t>(bodyOffset) - kPacketHeaderBytes);
        }
    }
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    return listed;
}

// Reads the IOHeader and the XML; empty when the file is not an AEDAT 4
// recording of polarity events that the reader can take.
std::optional<FileLayout> readLayout(const RandomAccessFile& file) {
    const std::uint64_t fixed = kMagic.size() + 4;
    if (file.size() < fixed) return std::nullopt;
    std::uint8_t start[kMagic.size() + 4];
    if (file.readAt(0, start, sizeof start) != sizeof start) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(start), kMagic.size()) != kMagic) return std::nullopt;
    const auto headerBytes = static_cast<std::uint32_t>(loadInt32(start + kMagic.size()));
    if (headerBytes > kMaxHeaderBytes || headerBytes > file.size() - fixed) return std::nullopt;
    std::vector<std::uint8_t> headerBuffer(headerBytes);
    if (file.readAt(fixed, headerBuffer.data(), headerBytes) != headerBytes) return std::nullopt;
    const IOHeader* header = verifiedHeader(headerBuffer.data(), headerBuffer.size());
    if (header == nullptr || !isKnownCompression(header->compression()) || header->info_node() == nullptr) {
        return std::nullopt;
    }

    FileLayout layout;
    layout.compression = static_cast<Compression>(header->compression());
    layout.dataStart = fixed + headerBytes;
    const std::vector<StreamInfo> streams =
        describeStreams(std::string_view(header->info_node()->c_str(), header->info_node()->size()));
    const auto events = std::find_if(streams.begin(), streams.end(), [](const StreamInfo& s) { return s.type == kEventsIdentifier; });
    if (events == streams.end()) return std::nullopt;
    if (events->width <= 0 || events->height <= 0 || events->width > kMaxSensorSide || events->height > kMaxSensorSide) {
        return std::nullopt;
    }
    layout.eventStream = events->id;
    layout.width = static_cast<unsigned>(events->width);
    layout.height = static_cast<unsigned>(events->height);
    const auto triggers = std::find_if(streams.begin(), streams.end(), [](const StreamInfo& s) { return s.type == kTriggersIdentifier; });
    if (triggers != streams.end()) layout.triggerStream = triggers->id;

    layout.dataEnd = file.size();
    const std::int64_t tablePosition = header->data_table_position();
    if (tablePosition >= static_cast<std::int64_t>(layout.dataStart) && static_cast<std::uint64_t>(tablePosition) < file.size()) {
        // A position that leads to no table is a damaged header field: the
        // packets then run to the end of the file.
        if (auto listed = readDataTable(file, layout.compression, static_cast<std::uint64_t>(tablePosition), layout.dataStart)) {
            layout.dataEnd = static_cast<std::uint64_t>(tablePosition);
            layout.listedPackets = std::move(*listed);
        }
    }
    return layout;
}

class Aedat4ReaderFactory final : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        auto probe = probeFile(path, kMagic.size());
        if (!probe || probe->head.size() != kMagic.size() ||
            std::memcmp(probe->head.data(), kMagic.data(), kMagic.size()) != 0) {
            return {};
        }
        auto layout = readLayout(*probe->file);
        if (!layout) return {};
        auto reader = std::make_unique<Aedat4FileReader>(std::move(probe->file), std::move(*layout));
        reader->buildIndex();
        return reader;
    }
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeAedat4ReaderFactory() { return std::make_shared<Aedat4ReaderFactory>(); }

}  // namespace quorvel
