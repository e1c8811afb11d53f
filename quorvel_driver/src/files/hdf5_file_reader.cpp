// HDF5 files: the reader (hdf5_file_reader.h), its opening pass, and the
// factory that recognises the HDF5 signature.
#include "files/hdf5_file_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "files/cached_hdf5_index.h"
#include "files/event_sinks.h"
#include "files/file_probe.h"
#include "files/reader_factories.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

// Times from which a file's times are taken for Unix microseconds (2001).
constexpr std::uint64_t kUnixMicrosecondsFrom = 1'000'000'000'000'000;

// Microseconds of one of t's units, or t's units in a microsecond.
void unitFactors(hdf5::TimeUnit unit, std::uint64_t& multiply, std::uint64_t& divide, double& toMicroseconds) {
    // At most one of the two factors differs from 1: seconds give 1,000,000 and 1, nanoseconds 1
    // and 1000, so toMicroseconds becomes 0.001 for the latter.
    multiply = 1;
    divide = 1;
    switch (unit) {
        case hdf5::TimeUnit::Seconds: multiply = 1'000'000; break;
        case hdf5::TimeUnit::Milliseconds: multiply = 1000; break;
        case hdf5::TimeUnit::Microseconds: break;
        case hdf5::TimeUnit::Nanoseconds: divide = 1000; break;
    }
    toMicroseconds = static_cast<double>(multiply) / static_cast<double>(divide);
}

// t's units in a millisecond, for the millisecond index; 0 when it cannot
// be used with that unit.
std::int64_t unitsPerMillisecond(const Hdf5EventLayout& layout) {
    // The index is compared in whole integer units of t, which floating times do not offer.
    if (layout.t == Hdf5Values::F64) return 0;
    switch (layout.unit) {
        case hdf5::TimeUnit::Milliseconds: return 1;
        case hdf5::TimeUnit::Microseconds: return 1000;
        case hdf5::TimeUnit::Nanoseconds: return 1'000'000;
        // A millisecond is less than one stored second, so there is no whole count to return.
        case hdf5::TimeUnit::Seconds: break;
    }
    return 0;
}

// Checks that entry k of the millisecond index is the first row whose
// stored t is at least k ms (and the number of rows for the entries past
// the last row), a stretch of rows at a time, in order, reading the index a
// block at a time.
class MsIndexCheck {
public:
    // Without entries or a usable unit the check starts out failed, and then stretch() and
    // finish() return without reading the index.
    MsIndexCheck(Hdf5EventDatasets& datasets, std::uint64_t entries, std::int64_t unitsPerMs)
        : datasets_(datasets), entries_(entries), unitsPerMs_(unitsPerMs), agrees_(entries > 0 && unitsPerMs > 0) {}

    // The stretch of `count` rows from `firstRow`, whose stored times are
    // storedAt(0 ... count - 1), in order.
    template <class StoredAt>
    void stretch(std::uint64_t firstRow, std::uint64_t count, const StoredAt& storedAt) {
        // Finds by binary search the first row that reaches each threshold, so the stored times
        // must not decrease within the stretch, and stretches must come in row order.
        std::uint64_t from = 0;
        while (agrees_ && next_ < entries_ && count != 0) {
            const std::int64_t threshold = static_cast<std::int64_t>(next_) * unitsPerMs_;
            // Even the last row is too early, so this entry belongs to a later stretch; next_
            // stays where it is.
            if (storedAt(count - 1) < threshold) break;
            // With 1000 units per ms and entry 3, the threshold is 3000; stored times 2500, 2999,
            // 3000, 3001 end the search at lo = 2, so the entry must hold firstRow + 2.
            std::uint64_t lo = from, hi = count;
            while (lo < hi) {
                const std::uint64_t mid = lo + (hi - lo) / 2;
                if (storedAt(mid) < threshold) lo = mid + 1;
                else hi = mid;
            }
            expect(firstRow + lo);
            // Not lo + 1: after a gap in time the same row answers several entries in turn.
            // Thresholds only grow, so earlier rows need no second look.
            from = lo;
        }
    }
    // Lasting: nothing sets agrees_ back to true.
    void fail() { agrees_ = false; }
    // To be called after the last stretch. Entries still unchecked have thresholds above every
    // stored time, so each must equal the number of rows.
    bool finish(std::uint64_t rows) {
        while (agrees_ && next_ < entries_) expect(rows);
        return agrees_;
    }

private:
    static constexpr std::uint64_t kBlockEntries = 1 << 14;

    void expect(std::uint64_t row) {
        // block_ is empty at first, so the first call reads too. Later reads happen each time
        // next_ runs off the end of the block.
        if (next_ < blockFirst_ || next_ >= blockFirst_ + block_.size()) {
            blockFirst_ = next_;
            // The last block is cut to the entries that remain. An index that cannot be read
            // counts as one that disagrees.
            if (!datasets_.readMsIndex(next_, std::min(kBlockEntries, entries_ - next_), block_)) {
                agrees_ = false;
                return;
            }
        }
        if (block_[next_ - blockFirst_] != row) agrees_ = false;
        ++next_;
    }

    Hdf5EventDatasets& datasets_;
    const std::uint64_t entries_;
    const std::int64_t unitsPerMs_;
    bool agrees_;
    // The first entry not yet checked; it carries over from one stretch to the next.
    std::uint64_t next_ = 0;
    std::uint64_t blockFirst_ = 0;
    std::vector<std::uint64_t> block_;
};

// Rows per stretch, in whole chunks where the limit allows, so that two stretches need not
// decompress the same chunk. If kStretchRows were 65,536, chunks of 10,000 rows would give 6 *
// 10,000 = 60,000 rows. A chunk larger than kStretchRows makes a stretch by itself, up to
// kMostStretchRows.
std::uint64_t stretchRowsOf(const Hdf5EventLayout& layout) {
    const std::uint64_t chunk = layout.chunkRows;
    if (chunk == 0) return Hdf5FileReader::kStretchRows;
    if (chunk >= Hdf5FileReader::kMostStretchRows) return Hdf5FileReader::kMostStretchRows;
    return std::max<std::uint64_t>(1, Hdf5FileReader::kStretchRows / chunk) * chunk;
}

std::string formatDetail(const Hdf5EventLayout& layout) {
    std::string detail = layout.name + " layout";
    if (!layout.filters.empty()) detail += ", " + layout.filters;
    // Integer microseconds are the plain case and go unmentioned; floating times are named
    // whatever their unit.
    if (layout.unit != hdf5::TimeUnit::Microseconds || layout.t == Hdf5Values::F64) {
        detail += ", t in " + std::string(hdf5::timeUnitName(layout.unit));
    }
    if (layout.p == Hdf5Values::None) detail += ", no p: every event ON";
    return detail;
}

// The index of `datasets`' rows; empty when cancelled or when the sorted
// copy fails (then `refusal` says why).
std::shared_ptr<Hdf5Index> indexRows(Hdf5EventDatasets& datasets, const SortLimits& sorting,
                                     const std::function<bool()>& cancelled, std::string& refusal) {
    const Hdf5EventLayout& layout = datasets.layout();
    auto index = std::make_shared<Hdf5Index>();
    // Width 0 stands for a sensor size the file does not state; the size is then taken from the
    // largest coordinates counted.
    const bool stated = layout.width != 0;
    const Hdf5EventRule rule = eventRule(layout, layout.width, layout.height);
    MsIndexCheck msCheck(datasets, layout.msIndexEntries, unitsPerMillisecond(layout));
    Hdf5Rows rows;
    Hdf5RowCount total;
    // Kept apart from the index until the end, because only after the last row is it known whether
    // the file is in time order and can be read by stretches.
    std::vector<Checkpoint<Hdf5Stretch>> found;

    // Counts the rows at `first` (read into `rows`) as one checkpoint.
    auto count = [&](std::uint64_t first) {
        // What came before carries the order on.
        Hdf5RowCount piece;
        // Only the state of the order is carried in. The counts and the time range in piece stay
        // those of this stretch, as the checkpoint and the notes need them.
        piece.lastTime = total.lastTime;
        piece.outOfOrder = total.outOfOrder;
        piece.storedInOrder = total.storedInOrder;
        piece.lastStored = total.lastStored;
        withTimeTypes(layout, rule, [&]<class T, class XY, Hdf5Scale S>() {
            if (stated) countRows<T, XY, S, false>(rows, rule, piece);
            else countRows<T, XY, S, true>(rows, rule, piece);
            // The index check searches by halves and needs ordered stored times, so one stretch
            // out of order ends it for the whole file.
            if (!piece.storedInOrder) {
                msCheck.fail();
                return;
            }
            const hdf5_rows::RowReader<T, XY, void, S> reader(rows, rule);
            // The raw stored values, before offset and scaling, since the index counts
            // milliseconds of stored t.
            msCheck.stretch(first, rows.count, [&reader](std::uint64_t i) { return reader.stored(i); });
        });
        Checkpoint<Hdf5Stretch> checkpoint;
        // A row number, not a byte position.
        checkpoint.offset = first;
        checkpoint.state.rows = rows.count;
        checkpoint.items = piece.events;
        checkpoint.minTime = piece.minTime;
        checkpoint.maxTime = piece.maxTime;
        // A stretch without events has no time range and is left out, so neighbouring checkpoints
        // need not be adjacent in rows; collect() tests for that before joining them.
        if (piece.events != 0) found.push_back(checkpoint);
        if (piece.dropped != 0) {
            // total does not include this piece yet, so the note carries the latest time seen
            // before it. firstDropped counts from the start of the piece.
            index->notes.push_back({FileReadNote::Kind::DroppedEvents, first + piece.firstDropped, total.maxTime, piece.dropped});
        }
        total.events += piece.events;
        total.dropped += piece.dropped;
        total.minTime = std::min(total.minTime, piece.minTime);
        total.maxTime = std::max(total.maxTime, piece.maxTime);
        // Replaced rather than added: piece started from these values and has carried them
        // forward.
        total.lastTime = piece.lastTime;
        total.outOfOrder = piece.outOfOrder;
        total.storedInOrder = piece.storedInOrder;
        total.lastStored = piece.lastStored;
        total.maxX = std::max(total.maxX, piece.maxX);
        total.maxY = std::max(total.maxY, piece.maxY);
    };

    const std::uint64_t stretchRows = stretchRowsOf(layout);
    // The retry size after a failed read: the smallest chunk, but no more than a stretch. It is at
    // least 1, or the retry loop would not advance.
    const std::uint64_t pieceRows =
        std::max<std::uint64_t>(1, layout.smallestChunkRows != 0 ? std::min(layout.smallestChunkRows, stretchRows) : stretchRows);
    for (std::uint64_t first = 0; first < layout.rows; first += stretchRows) {
        // Asked once per stretch. The refusal stays untouched, which tells a cancelled pass from a
        // failed one.
        if (cancelled && cancelled()) return {};
        const std::uint64_t n = std::min(stretchRows, layout.rows - first);
        // p too, though the count needs none: a chunk of p that does not
        // decompress must lose its rows here, not in a later read.
        if (datasets.read(first, n, rows)) {
            count(first);
            continue;
        }
        // Piece by piece, so that a damaged chunk loses its own rows alone.
        for (std::uint64_t at = first; at < first + n; at += pieceRows) {
            // The last piece ends with the stretch, not with its chunk.
            const std::uint64_t m = std::min(pieceRows, first + n - at);
            if (datasets.read(at, m, rows)) {
                count(at);
            } else {
                // The times of these rows are unknown, so an entry that points among them could
                // not be checked. The pass itself goes on with the next piece.
                msCheck.fail();
                index->notes.push_back({FileReadNote::Kind::SkippedPacket, at, total.maxTime, 1});
            }
        }
    }
    if (layout.rowsBeyondFile != 0) {
        index->notes.push_back({FileReadNote::Kind::DamagedData, layout.rows, total.maxTime, layout.rowsBeyondFile});
    }
    // Rows that the longest dataset has beyond the others, without those already noted above. With
    // longestRows 1000, rows 900 and rowsBeyondFile 60, 40 are reported. The condition also keeps
    // the unsigned subtraction from wrapping.
    if (layout.longestRows > layout.rows + layout.rowsBeyondFile) {
        index->notes.push_back({FileReadNote::Kind::Truncated, layout.rows, total.maxTime,
                                layout.longestRows - layout.rows - layout.rowsBeyondFile});
    }

    index->events = total.events;
    if (total.events != 0) {
        index->start = total.minTime;
        // The end is exclusive, so it lies one microsecond after the last event.
        index->end = total.maxTime + 1;
    }
    // Coordinates count from 0: a largest x of 639 gives a width of 640.
    index->width = static_cast<std::uint16_t>(stated ? layout.width : total.maxX + 1);
    index->height = static_cast<std::uint16_t>(stated ? layout.height : total.maxY + 1);
    // finish() must follow the last stretch, as it compares all remaining entries with the row
    // count.
    index->msIndexAgrees = !total.outOfOrder && msCheck.finish(layout.rows);
    index->detail = formatDetail(layout);
    if (layout.msIndexEntries != 0 && !index->msIndexAgrees) index->detail += ", " + layout.msIndexName + " not used (it does not match t)";

    // A second pass over the stretches that hold events. Their rows go through the same rule as in
    // the count, and the builder puts the events in time order.
    if (total.outOfOrder && total.events != 0) {
        SortedEventsBuilder builder(sorting);
        for (const auto& checkpoint : found) {
            if (cancelled && cancelled()) return {};
            if (!datasets.read(checkpoint.offset, checkpoint.state.rows, rows)) continue;
            forEachEvent(rows, layout, rule, [&builder](const EventRecord& r) { builder.add(r); });
        }
        index->sorted = builder.finish();
        if (!index->sorted) {
            refusal = "the HDF5 file's events are out of time order and cannot be sorted: " + builder.error();
            return {};
        }
    } else {
        // Either the sorted copy or the stretches are filled, never both; collect() looks for the
        // sorted copy first. A file without events also comes here and seals an empty list.
        for (const auto& checkpoint : found) index->stretches.add(checkpoint);
        index->stretches.seal(layout.rows);
    }
    return index;
}

}  // namespace

Hdf5EventRule eventRule(const Hdf5EventLayout& layout, unsigned width, unsigned height) {
    Hdf5EventRule rule;
    rule.offset = layout.timeOffset;
    rule.offsetValue = layout.timeOffsetValue;
    std::uint64_t divide = 1;
    unitFactors(layout.unit, rule.multiply, divide, rule.toMicroseconds);
    // Only a small offset may take the Same and Divide paths. Microseconds with a large one go
    // through Multiply with a factor of 1.
    const bool plainOffset = layout.timeOffset >= -kMostPlainOffset && layout.timeOffset <= kMostPlainOffset;
    // Tested first, because a floating t needs its own path whatever its unit and offset.
    if (layout.t == Hdf5Values::F64) rule.scale = Hdf5Scale::Floating;
    else if (plainOffset && divide == 1 && rule.multiply == 1) rule.scale = Hdf5Scale::Same;
    else if (plainOffset && divide == 1000) rule.scale = Hdf5Scale::Divide;
    else rule.scale = Hdf5Scale::Multiply;
    // Zero means no known size, so only the general limit applies. The opening pass may come with
    // zeros; the reader passes the sizes settled in its index.
    rule.xLimit = width != 0 ? width : kMaxSensorSide;
    rule.yLimit = height != 0 ? height : kMaxSensorSide;
    return rule;
}

namespace {

// The index of `datasets`: from the index cache when it holds one that
// reads, else made by the opening pass (and then kept in the cache when it
// holds nothing the cache does not). Empty as indexRows.
std::shared_ptr<Hdf5Index> indexOf(const RandomAccessFile& file, Hdf5EventDatasets& datasets, const SortLimits& sorting,
                                   const std::function<bool()>& cancelled, std::string& refusal) {
    const Hdf5EventLayout& layout = datasets.layout();
    std::shared_ptr<IndexCacheSlot> slot = IndexCacheSlot::of(file, cachedHdf5Reading(layout));
    // There may be no slot for this file, which is treated like an empty one.
    std::optional<IndexCacheEntry> entry = slot ? slot->find() : std::nullopt;
    std::shared_ptr<Hdf5Index> index;
    if (entry) {
        const bool msIndexUsable = layout.msIndexEntries != 0 && unitsPerMillisecond(layout) > 0;
        // The entry is read against the present layout and stretch size; if it does not read, the
        // opening pass below runs as though nothing had been cached.
        if (auto read = readHdf5Index(entry->index, layout, stretchRowsOf(layout), msIndexUsable)) {
            index = std::make_shared<Hdf5Index>(std::move(*read));
            index->fromCache = true;
            // The text is built anew from the layout, in the same form as indexRows gives it.
            index->detail = formatDetail(layout);
            if (layout.msIndexEntries != 0 && !index->msIndexAgrees) {
                index->detail += ", " + layout.msIndexName + " not used (it does not match t)";
            }
        }
    }
    if (!index) index = indexRows(datasets, sorting, cancelled, refusal);
    // Cancelled or refused: return before anything reaches the cache.
    if (!index) return {};
    adoptCacheSlot(std::move(slot), index, entry, cacheable(*index), [](const Hdf5Index& i) { return writeHdf5Index(i); });
    return index;
}

}  // namespace

std::unique_ptr<Hdf5FileReader> Hdf5FileReader::open(const RandomAccessFile& file, std::unique_ptr<Hdf5EventDatasets> datasets,
                                                     const IndexedFileKey& key, SharedIndexes<Hdf5Index>* shared,
                                                     const SortLimits& sorting, const std::function<bool()>& cancelled,
                                                     std::string& refusal) {
    // An index already held for this key spares both the index cache and the opening pass.
    std::shared_ptr<const Hdf5Index> index = shared ? shared->find(key) : nullptr;
    if (!index) {
        auto made = indexOf(file, *datasets, sorting, cancelled, refusal);
        if (!made) return {};
        index = std::move(made);
        // Kept before the test for events, so that opening an empty file again is refused without
        // another pass.
        if (shared) shared->keep(key, index);
    }
    if (index->events == 0) {
        refusal = "the HDF5 file's event datasets (" + datasets->layout().group + ") hold no events";
        return {};
    }
    return std::make_unique<Hdf5FileReader>(std::move(datasets), std::move(index));
}

// The rule is made from the members, since the parameters have been moved from by then. This
// relies on datasets_ and index_ being declared before rule_.
Hdf5FileReader::Hdf5FileReader(std::unique_ptr<Hdf5EventDatasets> datasets, std::shared_ptr<const Hdf5Index> index)
    : datasets_(std::move(datasets)),
      index_(std::move(index)),
      rule_(eventRule(datasets_->layout(), index_->width, index_->height)) {
    FileFormat format;
    format.name = "HDF5";
    format.detail = index_->detail;
    format.absoluteTime = index_->start >= kUnixMicrosecondsFrom;
    setFileFormat(std::move(format));
    for (const FileReadNote& note : index_->notes) noteRead(note);
    setSortedCopy(index_->sorted != nullptr);
    setIndexCacheSlot(index_->cacheSlot);
    setDescription(index_->start, index_->end, index_->events, index_->events, index_->width, index_->height);
}

// Counts capacity rather than size, as the buffers keep their memory between reads. The index,
// which other readers may share, is not included.
std::size_t Hdf5FileReader::keptBytes() const {
    return rows_.memoryBytes() + decoded_.capacity() * sizeof(EventRecord) + msEntries_.capacity() * sizeof(std::uint64_t) +
           sortScratch_.capacity() * sizeof(EventRecord);
}

// The row at which the index places time `us`, rounded down or up to a whole millisecond. Call it
// only where msIndexAgrees holds, since it divides by perMs. With t in microseconds and no offset,
// 2500 gives entry 2, or 3 with roundUp.
std::uint64_t Hdf5FileReader::msIndexRow(std::uint64_t us, bool roundUp, std::uint64_t fallback) {
    const Hdf5EventLayout& layout = datasets_->layout();
    const std::int64_t perMs = unitsPerMillisecond(layout);
    // The stored t of `us`: the first stored value whose time is `us`.
    std::uint64_t unitsPerUs = 1, usPerUnit = 1;
    double ignored = 0;
    unitFactors(layout.unit, usPerUnit, unitsPerUs, ignored);
    // 128 bits, because a time multiplied by 1000 for nanoseconds may not fit in 64.
    __int128 stored = static_cast<__int128>(us) * unitsPerUs;
    // Rounds up to the first stored value not before `us`: with t in milliseconds, 2500 us becomes
    // (2500 + 999) / 1000 = 3.
    if (usPerUnit > 1) stored = (stored + usPerUnit - 1) / usPerUnit;
    stored -= layout.timeOffset;
    // A time before stored zero starts at the first entry.
    if (stored < 0) stored = 0;
    __int128 entry = stored / perMs;
    if (roundUp && entry * perMs < stored) ++entry;
    // The index ends before this time and cannot narrow the read, so the caller's own bound
    // stands.
    if (entry >= static_cast<__int128>(layout.msIndexEntries)) return fallback;
    // A block of entries at a time: the reads of a file span after span ask
    // for entries close together.
    const auto k = static_cast<std::uint64_t>(entry);
    // The first test keeps the subtraction from wrapping; an empty block fails the second and is
    // read.
    if (k < msEntriesFirst_ || k - msEntriesFirst_ >= msEntries_.size()) {
        // Blocks start at multiples of kMsEntriesKept, so nearby times before or after k find the
        // same block.
        msEntriesFirst_ = k - k % kMsEntriesKept;
        if (!datasets_->readMsIndex(msEntriesFirst_, std::min(kMsEntriesKept, layout.msIndexEntries - msEntriesFirst_), msEntries_)) {
            // Emptied so that the next call reads again instead of using what a failed read left
            // behind.
            msEntries_.clear();
            return fallback;
        }
    }
    return msEntries_[k - msEntriesFirst_];
}

// The events of one stretch, kept until another is asked for; the reference holds good only until
// then.
const std::vector<EventRecord>& Hdf5FileReader::decoded(std::size_t stretch) {
    if (decodedStretch_ != stretch) {
        // Set before the read: a stretch that fails to read stays empty and is not tried again on
        // each call while it is the one kept.
        decodedStretch_ = stretch;
        decoded_.clear();
        const auto& checkpoint = index_->stretches[stretch];
        if (datasets_->read(checkpoint.offset, checkpoint.state.rows, rows_)) {
            decoded_.reserve(static_cast<std::size_t>(checkpoint.items));
            forEachEvent(rows_, datasets_->layout(), rule_, [this](const EventRecord& r) { decoded_.push_back(r); });
        }
    }
    return decoded_;
}

void Hdf5FileReader::collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>*) {
    // The file's rows are out of time order here, so neither stretches nor the millisecond index
    // apply.
    if (index_->sorted) {
        index_->sorted->read(start, end, out, sortScratch_);
        return;
    }
    const auto& stretches = index_->stretches;
    EventCollector collector(out, start, end, nullptr);
    // Rows [from, to), which hold at most `events` events, straight into the
    // result.
    auto readRows = [&](std::uint64_t from, std::uint64_t to, std::uint64_t events) {
        // A run that cannot be read adds nothing, and the other runs are still collected.
        if (to <= from || !datasets_->read(from, to - from, rows_)) return;
        // Room for every row: a row that is no event, or outside the span,
        // is written over by the next.
        collector.allow(std::max(events, rows_.count));
        auto cursor = collector.makeRoom(collector.cursor(), static_cast<std::size_t>(rows_.count));
        // writeRows needs a place for each row, so with less room the run is left out.
        if (collector.room(cursor) < rows_.count) return;
        withColumnTypes(datasets_->layout(), rule_, [&]<class T, class XY, class P, Hdf5Scale S>() {
            cursor = writeRows<T, XY, P, S>(rows_, rule_, cursor, start, end - start);
        });
        collector.settle(cursor);
    };
    auto rowsEnd = [&stretches](std::size_t i) { return stretches[i].offset + stretches[i].state.rows; };
    // maxTime is the time of an event and `end` is exclusive, hence <= on one side and < on the
    // other.
    auto whole = [&](std::size_t i) { return stretches[i].minTime >= start && stretches[i].maxTime < end; };
    const bool msIndex = index_->msIndexAgrees;
    std::size_t first = 0, last = 0;
    stretches.candidates(start, end, first, last);
    for (std::size_t i = first; i < last; ++i) {
        // The candidates are a range, so each stretch is still tested against the span itself.
        if (!stretches.holds(i, start, end)) continue;
        if (whole(i) || msIndex) {
            // A run of adjacent stretches in one read of each column (a read
            // of libhdf5 costs beyond its rows): those the span covers, and
            // where the millisecond index agrees with t, the span's
            // milliseconds of those it begins or ends in.
            std::uint64_t from = stretches[i].offset;
            // Rounded down to the millisecond, so rows before `start` may be read; writeRows is
            // given the span and leaves them out. The clamp keeps the row within this stretch, as
            // the index covers the whole file.
            if (!whole(i)) from = std::clamp(msIndexRow(start, false, from), from, rowsEnd(i));
            std::uint64_t events = stretches[i].items;
            std::size_t j = i;
            // Joining stops at a gap in the rows, at a partly covered stretch without a usable
            // index, or when the read would exceed kMostReadRows. The first stretch is taken
            // whatever its size.
            while (j + 1 < last && stretches.holds(j + 1, start, end) && stretches[j + 1].offset == rowsEnd(j) &&
                   (whole(j + 1) || msIndex) && rowsEnd(j + 1) - from <= kMostReadRows) {
                events += stretches[++j].items;
            }
            std::uint64_t to = rowsEnd(j);
            // Rounded up so that no row before `end` is lost. When the run is a single stretch,
            // `from` may already lie past its offset; the max keeps the clamp's lower bound right
            // and the range from turning negative.
            if (!whole(j)) to = std::clamp(msIndexRow(end, true, to), std::max(from, stretches[j].offset), to);
            readRows(from, to, events);
            // The loop's own increment then moves past the last stretch joined.
            i = j;
            continue;
        }
        // The span begins or ends here: the reads around it take the
        // stretch from what is kept.
        const auto& kept = decoded(i);
        // Searching by halves works because files out of time order were handled through the
        // sorted copy above. Both searches together pick the events in [start, end).
        const auto from = std::partition_point(kept.begin(), kept.end(), [start](const EventRecord& e) { return e.timestampUs < start; });
        const auto to = std::partition_point(from, kept.end(), [end](const EventRecord& e) { return e.timestampUs < end; });
        collector.allow(static_cast<std::uint64_t>(to - from));
        auto cursor = collector.cursor();
        for (auto e = from; e != to; ++e) cursor = collector.event(cursor, e->timestampUs, e->x, e->y, e->polarity);
        collector.settle(cursor);
    }
    collector.finish();
}

namespace {

// Whether the file starts like HDF5: the signature at byte 0 or after a
// user block (512, 1024, 2048, ... bytes).
bool hasHdf5Signature(const RandomAccessFile& file, const std::vector<std::uint8_t>& head) {
    const auto& signature = hdf5::kSignature;
    if (head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin())) return true;
    std::array<std::uint8_t, 8> bytes{};
    // Doubling visits only the places where a user block may end, and the size test leaves room
    // for a full signature.
    for (std::uint64_t at = hdf5::kFirstUserBlockBytes; at < file.size() && at + bytes.size() <= file.size(); at *= 2) {
        if (file.readAt(at, bytes.data(), bytes.size()) != bytes.size()) return false;
        if (std::equal(signature.begin(), signature.end(), bytes.begin())) return true;
    }
    return false;
}

// Opens HDF5 files and holds the indexes its readers share, so a file opened again through the
// same factory need not be indexed again.
class Hdf5ReaderFactory final : public FileReaderFactory {
public:
    explicit Hdf5ReaderFactory(SortLimits sorting) : sorting_(std::move(sorting)) {}

    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        FileOpenRequest request;
        request.path = path;
        // The request is local, so a refusal's text is not passed on to callers of this form.
        return tryOpenRequest(request);
    }

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        auto probe = probeFile(request.path, hdf5::kSignature.size());
        // Returns with the refusal untouched: the file is simply not HDF5, unlike the failures
        // below, which can give a reason.
        if (!probe || !hasHdf5Signature(*probe->file, probe->head)) return {};
        auto datasets = Hdf5EventDatasets::open(request.path, request.refusal);
        if (!datasets) return {};
        // The sensor size is part of the key, as it decides which rows count as events.
        const auto key = IndexedFileKey::of(*probe->file, 0, datasets->layout().width, datasets->layout().height);
        return Hdf5FileReader::open(*probe->file, std::move(datasets), key, &shared_, sorting_, request.cancelled,
                                    request.refusal);
    }

private:
    const SortLimits sorting_;
    SharedIndexes<Hdf5Index> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeHdf5ReaderFactory(SortLimits sorting) {
    return std::make_shared<Hdf5ReaderFactory>(std::move(sorting));
}

}  // namespace quorvel
