// AEDAT 4 files: the reader (aedat4_file_reader.h), and what the IOHeader
// and the file data table say of a file before its packets are read.
#include "files/aedat4_file_reader.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "files/event_sinks.h"
#include "files/file_probe.h"
#include "files/reader_factories.h"
#include "files/refusing_reader_factory.h"
#include "files/trigger_copy.h"
#include "formats/aedat4_packets.h"
#include "formats/aedat4_stream_info.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

using namespace aedat4;

// File bytes per checkpoint: a read decodes little beyond its span, and
// the index stays about a thousandth of the file.
constexpr std::uint64_t kRunBytes = 32 * 1024;
// Bytes read from the file at a time while walking packets.
constexpr std::size_t kWalkBlockBytes = 1 << 20;
// The most events a run may hold to be kept decoded (16 MiB of them): a run
// of a few packets holds thousands; a larger one is read straight into each
// result.
constexpr std::uint64_t kKeptRunItems = std::uint64_t{1} << 20;

std::int32_t loadInt32(const std::uint8_t* bytes) {
    std::int32_t value;
    std::memcpy(&value, bytes, 4);  // little-endian, as the readers require of the machine
    return value;
}

}  // namespace

// Counts the events of a run (their number and times, and whether one comes
// before the event ahead of it in the stream) a packet at a time, and hands
// every trigger to the trigger copy.
class Aedat4FileReader::IndexingSink {
public:
    explicit IndexingSink(SortedEventsBuilder& triggers) : triggers_(triggers) {}

    void takeEvents(const EventSummary& packet) {
        if (packet.events == 0) return;
        events += packet.events;
        minTime = std::min(minTime, packet.minTime);
        maxTime = std::max(maxTime, packet.maxTime);
        outOfOrder = outOfOrder || !packet.inOrder || packet.firstTime < lastTime;
        lastTime = packet.lastTime;
    }
    void trigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
        triggers_.add(storedTrigger(t, channel, value));
        ++triggerCount;
        firstTrigger = std::min(firstTrigger, t);
        lastTrigger = std::max(lastTrigger, t);
    }

    // Starts the next run; the order goes on across runs.
    void nextRun() {
        events = 0;
        minTime = kNoTime;
        maxTime = 0;
    }

    // The run's events; its triggers are not among them, so that the run's
    // times are those of its events.
    std::uint64_t events = 0;
    std::uint64_t minTime = kNoTime;
    std::uint64_t maxTime = 0;
    std::uint64_t lastTime = 0;  // of the latest event of the stream
    bool outOfOrder = false;
    std::uint64_t triggerCount = 0;
    std::uint64_t firstTrigger = kNoTime;
    std::uint64_t lastTrigger = 0;

private:
    SortedEventsBuilder& triggers_;
};

std::unique_ptr<Aedat4FileReader> Aedat4FileReader::open(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout,
                                                         const SortLimits& sorting, const std::string& name) {
    auto reader = std::make_unique<Aedat4FileReader>(std::move(file), std::move(layout));
    if (!reader->buildIndex(sorting, name)) return {};
    if (reader->outOfOrder_ && !reader->sortCopy(sorting, name)) return {};
    return reader;
}

Aedat4FileReader::Aedat4FileReader(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout)
    : file_(std::move(file)),
      layout_(std::move(layout)),
      window_(*file_, kWalkBlockBytes),
      decompressor_(layout_.compression) {
    FileFormat format;
    format.name = "AEDAT 4";
    format.version = "4.0";
    format.detail = compressionName(layout_.compression);
    format.absoluteTime = true;
    setFileFormat(std::move(format));
}

std::size_t Aedat4FileReader::keptBytes() const {
    return decoded_.events.capacity() * sizeof(EventRecord) + triggerBuffer_.capacity() * sizeof(EventRecord) +
           sortScratch_.capacity() * sizeof(EventRecord) +
           (triggers_ ? triggers_->memoryBytes() : 0);
}

bool Aedat4FileReader::buildIndex(const SortLimits& sorting, const std::string& name) {
    SortedEventsBuilder triggerCopy(sorting);
    IndexingSink sink(triggerCopy);
    Checkpoint<RunEnd> run;
    run.offset = layout_.dataStart;
    auto closeRun = [&](std::uint64_t endOffset) {
        run.items = sink.events;
        run.minTime = sink.minTime;
        run.maxTime = sink.maxTime;
        run.state.offset = endOffset;
        if (run.items != 0) {
            index_.add(run);
            events_ += run.items;
        }
        sink.nextRun();
        run = Checkpoint<RunEnd>{};
        run.offset = endOffset;
    };
    std::uint64_t offset = layout_.dataStart;
    while (offset < layout_.dataEnd) {
        const std::uint64_t next = walkPacket(offset, sink, true);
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
    outOfOrder_ = sink.outOfOrder;
    triggers_ = triggerCopy.finish();
    if (!triggers_) {
        std::cerr << "quorvel: " << name << ": the triggers cannot be sorted: " << triggerCopy.error() << "\n";
        return false;
    }
    items_ = events_ + sink.triggerCount;
    std::uint64_t start = 0, end = 0;
    if (items_ != 0) {
        start = sink.firstTrigger;
        end = sink.triggerCount != 0 ? sink.lastTrigger + 1 : 0;
        if (events_ != 0) {
            start = std::min(start, index_[0].minTimeFromHere);
            end = std::max(end, index_[index_.size() - 1].maxTimeSoFar + 1);
        }
    }
    setDescription(start, end, events_, items_, static_cast<std::uint16_t>(layout_.width),
                   static_cast<std::uint16_t>(layout_.height));
    return true;
}

bool Aedat4FileReader::sortCopy(const SortLimits& sorting, const std::string& name) {
    SortedEventsBuilder builder(sorting);
    EventAppender<SortedEventsBuilder> appender(builder);
    for (std::size_t i = 0; i < index_.size(); ++i) walkRun(i, appender);
    window_.release();
    sorted_ = builder.finish();
    if (!sorted_) {
        std::cerr << "quorvel: " << name << ": the events are out of time order and cannot be sorted: " << builder.error()
                  << "\n";
        return false;
    }
    // Reads come from the copy from now on.
    index_ = {};
    setSortedCopy(true);
    return true;
}

void Aedat4FileReader::collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) {
    if (triggers != nullptr) {
        readTriggerCopy(*triggers_, start, end, *triggers, triggerBuffer_, sortScratch_);
    }
    if (sorted_) {
        sorted_->read(start, end, out, sortScratch_);
        return;
    }
    EventCollector collector(out, start, end, nullptr);
    std::size_t first = 0, last = 0;
    index_.candidates(start, end, first, last);
    for (std::size_t i = first; i < last; ++i) {
        if (!index_.holds(i, start, end)) continue;
        const Checkpoint<RunEnd>& run = index_[i];
        if ((run.minTime >= start && run.maxTime < end) || run.items > kKeptRunItems) {
            // Wholly in the span (or too large to keep): straight into the result.
            collector.allow(run.items);
            walkRun(i, collector);
            continue;
        }
        // The span begins or ends in this run: the reads around it take it
        // from what is kept.
        const DecodedRun& kept = decoded(i);
        const auto from = std::partition_point(kept.events.begin(), kept.events.end(),
                                               [start](const EventRecord& e) { return e.timestampUs < start; });
        const auto to = std::partition_point(from, kept.events.end(), [end](const EventRecord& e) { return e.timestampUs < end; });
        collector.allow(static_cast<std::uint64_t>(to - from));
        auto cursor = collector.cursor();
        for (auto e = from; e != to; ++e) cursor = collector.event(cursor, e->timestampUs, e->x, e->y, e->polarity);
        collector.settle(cursor);
    }
    collector.finish();
    window_.release();
}

const Aedat4FileReader::DecodedRun& Aedat4FileReader::decoded(std::size_t run) {
    if (decoded_.run != run) {
        decoded_.run = run;
        decoded_.events.clear();
        EventAppender<DecodedRun> appender(decoded_);
        walkRun(run, appender);
    }
    return decoded_;
}

// The events of run `run` into `sink` (the triggers come from their copy).
template <class Sink>
void Aedat4FileReader::walkRun(std::size_t run, Sink& sink) {
    std::uint64_t offset = index_[run].offset;
    while (offset < index_[run].state.offset) {
        offset = walkPacket(offset, sink, false);
        if (offset == 0) break;  // the file changed since it was indexed
    }
}

// Decodes the packet whose header is at `offset` into `sink` when it is of
// the event stream, or of the trigger stream and `triggersToo`. Returns the
// offset of the next header, or 0 when the header does not fit in the data.
template <class Sink>
std::uint64_t Aedat4FileReader::walkPacket(std::uint64_t offset, Sink& sink, bool triggersToo) {
    if (layout_.dataEnd - offset < kPacketHeaderBytes) return 0;
    const std::uint8_t* header = window_.bytes(offset, kPacketHeaderBytes);
    if (header == nullptr) return 0;
    const std::int32_t stream = loadInt32(header);
    const std::int32_t size = loadInt32(header + 4);
    const std::uint64_t body = offset + kPacketHeaderBytes;
    if (size < 0 || static_cast<std::uint64_t>(size) > layout_.dataEnd - body) return 0;
    const bool events = stream == layout_.eventStream;
    const bool triggers = triggersToo && layout_.triggerStream && stream == *layout_.triggerStream;
    if ((events || triggers) && static_cast<std::uint32_t>(size) <= kMaxBodyBytes) {
        const std::uint8_t* bytes = window_.bytes(body, static_cast<std::size_t>(size));
        bytesDecoded_ += static_cast<std::uint64_t>(size);
        if (bytes != nullptr && decompressor_.decompress(bytes, static_cast<std::size_t>(size))) {
            if (events) {
                if (const auto* packet = verifiedBody<EventPacket>(decompressor_.data(), decompressor_.size(), kEventsIdentifier)) {
                    if constexpr (std::is_same_v<Sink, IndexingSink>) {
                        sink.takeEvents(summarizeEvents(*packet, layout_.width, layout_.height));
                    } else {
                        decodeEvents(*packet, layout_.width, layout_.height, sink);
                    }
                }
            } else if (const auto* packet = verifiedBody<TriggerPacket>(decompressor_.data(), decompressor_.size(), kTriggersIdentifier)) {
                decodeTriggers(*packet, sink);
            }
        }
    }
    return body + static_cast<std::uint64_t>(size);
}

namespace {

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
// recording of polarity events that the reader can take, with the reason in
// `refusal` when it is one of another kind.
std::optional<Aedat4Layout> readLayout(const RandomAccessFile& file, std::string& refusal) {
    const std::uint64_t fixed = kMagic.size() + 4;
    if (file.size() < fixed) {
        refusal = "AEDAT 4 file ends before its header";
        return std::nullopt;
    }
    std::uint8_t start[kMagic.size() + 4];
    if (file.readAt(0, start, sizeof start) != sizeof start) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(start), kMagic.size()) != kMagic) return std::nullopt;
    const auto headerBytes = static_cast<std::uint32_t>(loadInt32(start + kMagic.size()));
    if (headerBytes > kMaxHeaderBytes || headerBytes > file.size() - fixed) {
        refusal = "AEDAT 4 header claims " + std::to_string(headerBytes) + " bytes, more than " +
                  (headerBytes > kMaxHeaderBytes ? "a header holds" : "the file holds after the version line");
        return std::nullopt;
    }
    // The size field and the buffer: real writers align the buffer's fields
    // counting from the size (aedat4_packets.h).
    std::vector<std::uint8_t> prefixed(std::size_t{4} + headerBytes);
    if (file.readAt(kMagic.size(), prefixed.data(), prefixed.size()) != prefixed.size()) return std::nullopt;
    const IoHeaderBuffer verified = verifiedHeader(std::move(prefixed));
    const IOHeader* header = verified.header;
    if (header == nullptr) {
        refusal = "AEDAT 4 header does not verify as a size-prefixed buffer";
        return std::nullopt;
    }
    if (!isKnownCompression(header->compression())) {
        refusal = "AEDAT 4 header names compression " + std::to_string(header->compression()) +
                  ", not one of 0 (none) to 4 (ZSTD high)";
        return std::nullopt;
    }
    if (header->info_node() == nullptr) {
        refusal = "AEDAT 4 header holds no XML description of its streams";
        return std::nullopt;
    }

    Aedat4Layout layout;
    layout.compression = static_cast<Compression>(header->compression());
    layout.dataStart = fixed + headerBytes;
    const std::vector<StreamInfo> streams =
        describeStreams(std::string_view(header->info_node()->c_str(), header->info_node()->size()));
    const auto events = std::find_if(streams.begin(), streams.end(), [](const StreamInfo& s) { return s.type == kEventsIdentifier; });
    if (events == streams.end()) {
        refusal = "AEDAT 4 file lists no polarity-event stream (EVTS) in its XML";
        return std::nullopt;
    }
    if (events->width < 0 || events->height < 0 ||
        !isSensorSize(static_cast<std::uint64_t>(events->width), static_cast<std::uint64_t>(events->height))) {
        refusal = "AEDAT 4 event stream " + std::to_string(events->id) + " gives a sensor of " +
                  std::to_string(events->width) + " x " + std::to_string(events->height) + " pixels (" +
                  kSensorSizeRule + ")";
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

class Aedat4ReaderFactory final : public RefusingReaderFactory {
public:
    explicit Aedat4ReaderFactory(SortLimits sorting) : sorting_(std::move(sorting)) {}

private:
    // A file that starts with the version line and is refused says why.
    std::unique_ptr<EvFileReader> open(const std::string& path, std::string& refusal) override {
        auto probe = probeFile(path, kMagic.size());
        if (!probe || probe->head.size() != kMagic.size() ||
            std::memcmp(probe->head.data(), kMagic.data(), kMagic.size()) != 0) {
            return {};
        }
        auto layout = readLayout(*probe->file, refusal);
        if (!layout) return {};
        auto reader = Aedat4FileReader::open(std::move(probe->file), std::move(*layout), sorting_, path);
        if (!reader) refusal = "AEDAT 4 file: its events or triggers are out of time order and cannot be sorted";
        return reader;
    }

    const SortLimits sorting_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeAedat4ReaderFactory(SortLimits sorting) {
    return std::make_shared<Aedat4ReaderFactory>(std::move(sorting));
}

}  // namespace quorvel
