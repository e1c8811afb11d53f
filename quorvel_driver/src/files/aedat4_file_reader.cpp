// AEDAT 4 files: the reader (aedat4_file_reader.h), and what the IOHeader
// and the file data table say of a file before its packets are read.
#include "files/aedat4_file_reader.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>

#include "files/cached_aedat4_index.h"
#include "files/cancellable_factory.h"
#include "files/event_sinks.h"
#include "files/file_probe.h"
#include "files/reader_factories.h"
#include "files/trigger_copy.h"
#include "formats/aedat4_packets.h"
#include "formats/aedat4_stream_info.h"
#include "formats/sensor_size.h"

namespace quorvel {

using namespace aedat4;

// Takes the index from the shared ones when this file has been indexed before, else has indexOf()
// load or build it and keeps it for later openings. Returns null when no index can be made.
// `passBytes` stays 0 for a shared index, as this opening then decoded nothing to get it.
std::unique_ptr<Aedat4FileReader> Aedat4FileReader::open(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout,
                                                         const Opening& opening) {
    // Made first, while `file` and `layout` still hold their values; both are moved into the
    // reader at the end.
    const auto key = IndexedFileKey::of(*file, layout.dataStart, layout.width, layout.height);
    std::shared_ptr<const Aedat4Index> index = opening.shared ? opening.shared->find(key) : nullptr;
    std::uint64_t passBytes = 0;
    if (!index) {
        std::shared_ptr<Aedat4Index> found = indexOf(*file, layout, opening);
        if (!found) return {};
        passBytes = found->bytesDecoded;
        index = std::move(found);
        if (opening.shared) opening.shared->keep(key, index);
    }
    return std::make_unique<Aedat4FileReader>(std::move(file), std::move(layout), std::move(index), passBytes);
}

// Tries the stored index before the costly pass over the file. There may be no slot, no entry in
// it, or an entry that readAedat4Index() does not accept; each of these leaves `made` empty and
// leads to indexAedat4File(). Null is returned only when that pass gives nothing.
std::shared_ptr<Aedat4Index> Aedat4FileReader::indexOf(const RandomAccessFile& file, const Aedat4Layout& layout,
                                                      const Opening& opening) {
    std::shared_ptr<IndexCacheSlot> slot = IndexCacheSlot::of(file, cachedAedat4Reading(layout));
    std::optional<IndexCacheEntry> entry = slot ? slot->find() : std::nullopt;
    std::optional<Aedat4Index> made;
    if (entry) made = readAedat4Index(entry->index, layout);
    if (made) {
        made->fromCache = true;
    } else {
        made = indexAedat4File(file, layout, opening.sorting, opening.pass, opening.cancellation,
                               opening.refusal);
        if (!made) return {};
    }
    auto index = std::make_shared<Aedat4Index>(std::move(*made));
    adoptCacheSlot(std::move(slot), index, entry, cacheable(*index), [](const Aedat4Index& i) { return writeAedat4Index(i); });
    return index;
}

// `bodies_` is built from `*file_` and `layout_`, and members are initialised in the order of
// their declaration, so those two must be declared ahead of it.
Aedat4FileReader::Aedat4FileReader(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout,
                                   std::shared_ptr<const Aedat4Index> index, std::uint64_t passBytes)
    : file_(std::move(file)),
      layout_(std::move(layout)),
      index_(std::move(index)),
      bodies_(*file_, layout_.compression, layout_.width, layout_.height),
      passBytes_(passBytes) {
    FileFormat format;
    format.name = "AEDAT 4";
    format.version = "4.0";
    format.detail = compressionName(layout_.compression);
    format.absoluteTime = true;
    setFileFormat(std::move(format));
    // A reader given a shared index made no pass of its own, so the notes of the pass are taken
    // over from the index.
    for (const FileReadNote& note : index_->statistics.notes) noteRead(note);
    setSortedCopy(index_->sorted != nullptr);
    setIndexCacheSlot(index_->cacheSlot);
    setDescription(index_->start, index_->end, index_->events, index_->items, static_cast<std::uint16_t>(layout_.width),
                   static_cast<std::uint16_t>(layout_.height));
}

// Counts capacities, not sizes, because a cleared vector keeps its memory. The trigger copy is
// counted in full although other readers may share the same index.
std::size_t Aedat4FileReader::keptBytes() const {
    return keptEvents_.capacity() * sizeof(EventRecord) + sliceCounts_.counts.capacity() * sizeof(std::uint64_t) +
           triggerBuffer_.capacity() * sizeof(EventRecord) +
           sortScratch_.capacity() * sizeof(EventRecord) + pieceBuffer_.capacity() * sizeof(EventRecord) +
           (index_->triggers ? index_->triggers->memoryBytes() : 0);
}

void Aedat4FileReader::collectTriggers(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>& triggers) {
    readTriggerCopy(*index_->triggers, start, end, triggers, triggerBuffer_, sortScratch_);
    SpanReader::releaseIfLarge(triggerBuffer_);
}

// Records of `from` to `to` into a sink that takes them in its room.
template <class Sink>
void copyRecords(const EventRecord* from, const EventRecord* to, Sink& sink) {
    // Copies in steps of at most 4096 records, or fewer when the sink has less room: 10000 records
    // ask for 4096, 4096 and 1808 if each request is met in full. The cursor must be taken anew
    // from makeRoom(), and settle() tells the sink where writing ended, also after an early stop.
    auto cursor = sink.cursor();
    while (from != to) {
        cursor = sink.makeRoom(cursor, static_cast<std::size_t>(std::min<std::ptrdiff_t>(to - from, 4096)));
        const std::size_t n = std::min(static_cast<std::size_t>(to - from), sink.room(cursor));
        if (n == 0) break;  // no more allowed
        std::memcpy(static_cast<void*>(cursor), from, n * sizeof(EventRecord));
        cursor += n;
        from += n;
    }
    sink.settle(cursor);
}

// Feeds the events of [start, end) to the sink, run by run in index order. candidates() narrows
// the runs to a range and holds() drops those in it that do not qualify. It is used when the index
// has no sorted copy, by collect() and collectPieces().
template <class Sink>
void Aedat4FileReader::collectRuns(std::uint64_t start, std::uint64_t end, Sink& sink) {
    const ChunkIndex<Aedat4RunEnd>& runs = index_->runs;
    std::size_t first = 0, last = 0;
    runs.candidates(start, end, first, last);
    for (std::size_t i = first; i < last && !sink.stopped; ++i) {
        if (!runs.holds(i, start, end)) continue;
        const Aedat4Run& run = runs[i];
        // maxTime is the time of an event in the run while `end` is exclusive, hence the strict
        // comparison. For the span 1000 to 2000, a run of 1000..1999 is wholly inside and one of
        // 1500..2000 is not. A large run that is only partly inside also goes this way, so the
        // sink itself must leave out events beyond the span.
        if ((run.minTime >= start && run.maxTime < end) || run.items > kKeptRunEvents) {
            // Wholly in the span (or too large to keep): straight into the sink.
            sink.allow(run.items);
            walkRun(i, sink);
            continue;
        }
        // The span begins or ends in this run: the reads around it take it
        // from what is kept.
        const std::vector<EventRecord>& kept = decoded(i);
        // Both searches need the run's events in order of time. They give a half-open range: for
        // times 10, 20, 20, 30 with start 20 and end 30, `from` is index 1 and `to` is index 3, so
        // two events are copied.
        const auto from = std::partition_point(kept.begin(), kept.end(), [start](const EventRecord& e) { return e.timestampUs < start; });
        const auto to = std::partition_point(from, kept.end(), [end](const EventRecord& e) { return e.timestampUs < end; });
        sink.allow(static_cast<std::uint64_t>(to - from));
        copyRecords(kept.data() + (from - kept.begin()), kept.data() + (to - kept.begin()), sink);
    }
}

void Aedat4FileReader::collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) {
    // Triggers have a copy of their own, so they are read the same way whether or not the events
    // come from a sorted copy. This must stay ahead of the early return below.
    if (triggers != nullptr) collectTriggers(start, end, *triggers);
    if (index_->sorted) {
        index_->sorted->read(start, end, out, sortScratch_);
        return;
    }
    EventCollector collector(out, start, end, nullptr);
    collectRuns(start, end, collector);
    collector.finish();
    bodies_.release();
}

// Counts without building an event list. A run wholly inside the span costs no decoding, a small
// run cut by the span is searched in its kept events, and a large one goes to countInLargeRun().
// The choice of runs has to match collectRuns(), or counts and reads of the same span would
// differ.
std::uint64_t Aedat4FileReader::countSpan(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) {
    if (triggers != nullptr) collectTriggers(start, end, *triggers);
    if (index_->sorted) return index_->sorted->count(start, end, sortScratch_);
    const ChunkIndex<Aedat4RunEnd>& runs = index_->runs;
    std::size_t first = 0, last = 0;
    runs.candidates(start, end, first, last);
    std::uint64_t events = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (!runs.holds(i, start, end)) continue;
        const Aedat4Run& run = runs[i];
        if (run.minTime >= start && run.maxTime < end) {
            events += run.items;  // wholly in the span: the index knows
        } else if (run.items <= kKeptRunEvents) {
            const std::vector<EventRecord>& kept = decoded(i);
            const auto from = std::partition_point(kept.begin(), kept.end(), [start](const EventRecord& e) { return e.timestampUs < start; });
            events += static_cast<std::uint64_t>(
                std::partition_point(from, kept.end(), [end](const EventRecord& e) { return e.timestampUs < end; }) - from);
        } else {
            events += std::min(countInLargeRun(i, start, end), run.items);
        }
    }
    bodies_.release();
    return events;
}

// The pieces object can stop the walk through its `stopped` member, which collectRuns() tests
// before each run and walkRun() hands on as the stop condition. finish() comes after the last run
// and gives the result.
bool Aedat4FileReader::collectPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const EventPiece& piece) {
    if (index_->sorted) return index_->sorted->readInPieces(start, end, maxEvents, piece, sortScratch_);
    EventPieces pieces(pieceBuffer_, start, end, maxEvents, piece);
    collectRuns(start, end, pieces);
    bodies_.release();
    return pieces.finish();
}

namespace {

// Counts the events of each slice [origin + k * slice, ...) of a run, in
// order of time (the runs of a file in time order are).
class SliceCounter {
public:
    using Cursor = std::uint64_t;  // unused: counts go straight to the slices
    static constexpr EventUse kEventUse = EventUse::Each;

    SliceCounter(std::uint64_t origin, std::uint64_t slice, std::vector<std::uint64_t>& counts)
        : origin_(origin), slice_(slice), counts_(counts) {}

    Cursor cursor() const { return 0; }
    void settle(Cursor) {}
    // The common case is an event in the same slice as the one before, which costs one subtraction
    // and one comparison and no division.
    Cursor event(Cursor c, std::uint64_t t, std::uint16_t, std::uint16_t, std::uint8_t) {
        if (t - sliceStart_ >= slice_) {
            // Into another slice: rarely, as the times come in order.
            if (t < origin_) return c;
            // With origin 1000 and slice 500, an event at 2300 gives k = 1300 / 500 = 2, and the
            // slice then starts at 2000. Events up to 2499 are counted there without coming back
            // here.
            const std::uint64_t k = (t - origin_) / slice_;
            // The number of slices is capped by the caller, so a long run can reach past the last
            // one; those events are left out and `at_` stays valid.
            if (k >= counts_.size()) return c;
            at_ = static_cast<std::size_t>(k);
            sliceStart_ = origin_ + k * slice_;
        }
        ++counts_[at_];
        return c;
    }
    // Each set bit of the mask is one event, all at the same time. `mask & (mask - 1)` clears the
    // lowest set bit, so 1011 goes to 1010, 1000 and 0 and counts three. The column does not
    // matter for counting and is passed as 0.
    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t p, std::uint32_t, std::uint32_t mask) {
        for (; mask != 0; mask &= mask - 1) c = event(c, t, 0, y, p);
        return c;
    }
    void trigger(std::uint64_t, std::uint8_t, std::uint8_t) {}

    // Nothing in this class ends the walk early: the slices after the first are wanted too, for
    // the calls that follow.
    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    const std::uint64_t origin_;
    const std::uint64_t slice_;
    std::vector<std::uint64_t>& counts_;
    std::size_t at_ = 0;
    std::uint64_t sliceStart_ = kNoTime;  // none yet: the first event finds its slice
};

}  // namespace

// Made for spans of equal width read one after another. The first call decodes the whole run and
// counts every slice from `start` on; the next ones are lookups. After a call for 1000 to 2000,
// one for 2000 to 3000 in the same run finds its answer at index 1. `end` must be above `start`,
// because their difference is used as a divisor.
std::uint64_t Aedat4FileReader::countInLargeRun(std::size_t run, std::uint64_t start, std::uint64_t end) {
    SliceCounts& cached = sliceCounts_;
    const std::uint64_t slice = end - start;
    // A kept count serves when run and width match and `start` lies on the grid laid from
    // `origin`. `start >= origin` is tested ahead of the unsigned subtractions, which would wrap
    // otherwise.
    if (cached.run == run && cached.slice == slice && start >= cached.origin && (start - cached.origin) % slice == 0 &&
        (start - cached.origin) / slice < cached.counts.size()) {
        return cached.counts[static_cast<std::size_t>((start - cached.origin) / slice)];
    }
    // Decoded once into the slices from here to the run's end.
    const Aedat4Run& r = index_->runs[run];
    // Slices needed to reach the run's last event: with start 1000, slice 1000 and maxTime 3500 it
    // is 2500 / 1000 + 1 = 3. There is at least one, so counts[0] below exists.
    const std::uint64_t slices = r.maxTime >= start ? (r.maxTime - start) / slice + 1 : 1;
    cached.run = run;
    cached.origin = start;
    cached.slice = slice;
    // The cap bounds the memory when narrow slices meet a long run. A span past the last counted
    // slice misses the test above, and the run is decoded again with that span as the new origin.
    cached.counts.assign(static_cast<std::size_t>(std::min<std::uint64_t>(slices, kMostCountedSlices)), 0);
    SliceCounter counter(start, slice, cached.counts);
    walkRun(run, counter);
    return cached.counts[0];
}

// Keeps the events of one run, so that neighbouring spans that cut the same run decode it once.
// The reference returned is to `keptEvents_` and its contents change with the next call for
// another run.
const std::vector<EventRecord>& Aedat4FileReader::decoded(std::size_t run) {
    if (keptRun_ != run) {
        keptRun_ = run;
        keptEvents_.clear();
        // Collected over the whole range of time and not for the span at hand, since what is kept
        // must serve other spans of the run too.
        EventCollector collector(keptEvents_, 0, kNoTime, nullptr);
        collector.allow(index_->runs[run].items);
        walkRun(run, collector);
        collector.finish();
    }
    return keptEvents_;
}

// The events of run `run` into `sink` (the triggers come from their copy).
template <class Sink>
void Aedat4FileReader::walkRun(std::size_t run, Sink& sink) {
    walkAedat4Run(bodies_, layout_, index_->runs[run], sink, [&sink] { return sink.stopped; });
}

namespace {

// Copied byte by byte because `bytes` may point anywhere in a buffer; reading through a cast
// pointer would need proper alignment.
std::int32_t loadInt32(const std::uint8_t* bytes) {
    std::int32_t value;
    std::memcpy(&value, bytes, 4);  // little-endian, as the readers require of the machine
    return value;
}

// The header offsets of the packets that a file data table lists, or
// nothing when there is no table that verifies.
std::optional<std::vector<std::uint64_t>> readDataTable(const RandomAccessFile& file, Compression compression,
                                                        std::uint64_t position, std::uint64_t dataStart) {
    // The table is taken to fill the file from `position` to its end. The caller has made sure
    // that `position` is below the file size, so this cannot wrap.
    const std::uint64_t bytes = file.size() - position;
    if (bytes > kMaxBodyBytes) return std::nullopt;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(bytes));
    if (file.readAt(position, body.data(), body.size()) != body.size()) return std::nullopt;
    BodyDecompressor decompressor(compression);
    if (!decompressor.decompress(body.data(), body.size())) return std::nullopt;
    // `table` points into the decompressor's buffer, so the offsets are copied into `listed`
    // before the decompressor goes out of scope.
    const FileDataTable* table = verifiedDataTable(decompressor.data(), decompressor.size());
    if (table == nullptr) return std::nullopt;
    std::vector<std::uint64_t> listed;
    if (const auto* entries = table->table()) {
        listed.reserve(entries->size());
        for (const FileDataDefinition* entry : *entries) {
            const std::int64_t bodyOffset = entry->byte_offset();
            // The table gives the offset of a packet's body, while the list holds that of the
            // header in front of it. The lower bound keeps that header at or after dataStart, and
            // the upper one keeps the body from starting past the table. The signed comparison
            // comes first and removes negative offsets before the cast. An entry out of range is
            // dropped and the others still count.
            if (bodyOffset < static_cast<std::int64_t>(dataStart + kPacketHeaderBytes) ||
                static_cast<std::uint64_t>(bodyOffset) > position) {
                continue;
            }
            listed.push_back(static_cast<std::uint64_t>(bodyOffset) - kPacketHeaderBytes);
        }
    }
    std::sort(listed.begin(), listed.end());
    // std::unique removes only neighbouring duplicates and so relies on the sort above. An empty
    // list is still a result: it says that a table was found, unlike nullopt.
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    return listed;
}

// Reads the IOHeader and the XML; empty when the file is not an AEDAT 4
// recording of polarity events that the reader can take, with the reason in
// `refusal` when it is one of another kind.
std::optional<Aedat4Layout> readLayout(const RandomAccessFile& file, std::string& refusal) {
    // The version line and the 4-byte size field that follows it.
    const std::uint64_t fixed = kMagic.size() + 4;
    if (file.size() < fixed) {
        refusal = "AEDAT 4 file ends before its header";
        return std::nullopt;
    }
    std::uint8_t start[kMagic.size() + 4];
    if (file.readAt(0, start, sizeof start) != sizeof start) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(start), kMagic.size()) != kMagic) return std::nullopt;
    const auto headerBytes = static_cast<std::uint32_t>(loadInt32(start + kMagic.size()));
    // The size was cast to unsigned, so a negative one such as -1 becomes 4294967295 and is
    // refused here, before any memory is set aside for it. The subtraction cannot wrap, as the
    // file holds at least `fixed` bytes.
    if (headerBytes > kMaxHeaderBytes || headerBytes > file.size() - fixed) {
        refusal = "AEDAT 4 header claims " + std::to_string(headerBytes) + " bytes, more than " +
                  (headerBytes > kMaxHeaderBytes ? "a header holds" : "the file holds after the version line");
        return std::nullopt;
    }
    // The size field and the buffer: real writers align the buffer's fields
    // counting from the size (aedat4_packets.h).
    std::vector<std::uint8_t> prefixed(std::size_t{4} + headerBytes);
    if (file.readAt(kMagic.size(), prefixed.data(), prefixed.size()) != prefixed.size()) return std::nullopt;
    // `header` points into the buffer that was moved in here, so `verified` has to stay in scope
    // for as long as the header is read.
    const IoHeaderBuffer verified = verifiedHeader(std::move(prefixed));
    const IOHeader* header = verified.header;
    if (header == nullptr) {
        refusal = "AEDAT 4 header does not verify as a size-prefixed buffer";
        return std::nullopt;
    }
    // Tested on the raw number, before it is cast to the enum below.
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
    // The first event stream listed is the one read; further ones are passed over. A file without
    // any is refused, while a missing trigger stream, looked up further down, is accepted.
    const auto events = std::find_if(streams.begin(), streams.end(), [](const StreamInfo& s) { return s.type == kEventsIdentifier; });
    if (events == streams.end()) {
        refusal = "AEDAT 4 file lists no polarity-event stream (EVTS) in its XML";
        return std::nullopt;
    }
    // Negative sides are ruled out first, since the casts to unsigned would turn them into huge
    // numbers and not into the values shown in the message.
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
    // A negative position, or one inside the header, fails the first test, and the cast in the
    // second is then harmless. Without a usable table the packets run to the end of the file; with
    // one at 9000 in a file of 10000 bytes they end at 9000.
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

// Opens AEDAT 4 files in two stages: readLayout() judges the header, then Aedat4FileReader::open()
// finds or builds the index. A file with another first line gives null and leaves `refusal` alone,
// so that it can be told apart from an AEDAT 4 file that is turned down. The indexes are shared by
// all files opened through one factory.
class Aedat4ReaderFactory final : public CancellableReaderFactory {
public:
    explicit Aedat4ReaderFactory(SortLimits sorting, Aedat4PassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        // A file that starts with the version line and is refused says why.
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        auto probe = probeFile(path, kMagic.size());
        if (!probe || probe->head.size() != kMagic.size() ||
            std::memcmp(probe->head.data(), kMagic.data(), kMagic.size()) != 0) {
            return {};
        }
        // A header that is refused ends the attempt here, before any pass over the packets.
        auto layout = readLayout(*probe->file, refusal);
        if (!layout) return {};
        // `opening` holds the addresses of this object, of `why` and of `shared_`. The first two
        // are locals, so they serve during the call to open() and must not be kept by the reader.
        const OpenCancellation cancellation(request.cancelled);
        Aedat4FileReader::Opening opening;
        opening.sorting = sorting_;
        opening.pass = pass_;
        opening.shared = &shared_;
        opening.cancellation = &cancellation;
        std::string why;
        opening.refusal = &why;
        auto reader = Aedat4FileReader::open(std::move(probe->file), std::move(*layout), opening);
        if (!reader && !why.empty()) refusal = "AEDAT 4 file: " + why;
        return reader;
    }

private:
    const SortLimits sorting_;
    const Aedat4PassPlan pass_;
    SharedIndexes<Aedat4Index> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeAedat4ReaderFactory(SortLimits sorting, Aedat4PassPlan pass) {
    return std::make_shared<Aedat4ReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
