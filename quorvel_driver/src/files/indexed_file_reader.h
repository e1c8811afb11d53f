// IndexedFileReader: the reader of every format that is one stream of words,
// records or lines, on top of a decoder (the EvFileReader contract itself
// is SpanReader's).
//
// open() makes one pass over the file (index_pass.h, on several threads for
// a large file), counting what each chunk holds and keeping a checkpoint per
// chunk (chunk_index.h); nothing is materialised. A second reader of a file
// that another reader of the same factory has open shares that one's index
// (shared_indexes.h), and a file opened before, by this process or another,
// has its index read from the index cache (index_cache.h) instead of a
// pass, when the cache holds one of the very same file. Reads then decode only the chunks that may hold their span,
// from a checkpoint or from where the previous read stopped, and stop where
// the span ends: a read costs what its span holds wherever it lies in the
// file, and reading a file span after span (the timeline, playback, a
// replay) decodes it once. Memory: one block buffer and the index; the file
// is never held whole.
//
// A file whose events are out of time order (possible in the formats that
// take times as written: DAT, text, AEDAT 2.0 and 3.1) is noticed in that
// pass and copied once more, sorted by time (sorted_events.h); reads then
// come from the copy, in time order, file order among equal times. Of
// those formats, the ones that hold triggers have them copied apart in
// time order by the pass (index_pass.h's triggersApart), and reads take
// them from that copy. The report holds what the decoder noted in the pass
// (formats/event_sink.h), and a cut-off tail of the data.
//
// The span of the file covers its events and triggers: the start timestamp
// is the earliest, the end timestamp one past the latest.
//
// Decoder contract (see evt3_decoder.h; sinks in formats/event_sink.h): a
// State type copied into checkpoints; decode(data, size, state, sink,
// endOfData) returning the bytes consumed, and stopping at sink.stopAt
// where no later item is before it, every earlier item being before
// stopAt + kOrderSlackUs; kTimeOrdered when items never go back in time
// (chunk bounds then come from State::lowerBound() and upperBoundSoFar()
// instead of from every item); kMayBeOutOfOrder when the file's times may
// come in any order, and stops then hold only when they do not; kWordBytes,
// the unit a decode may begin at (0: a line start); and on the State,
// equality and what decoding from a guessed state needs
// (formats/state_offset.h).
//
// A file rewritten after it was indexed reads as wrong-but-valid events:
// a read never writes more events than the index says its stretch holds.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/block_buffer.h"
#include "files/cached_file_index.h"
#include "files/chunk_index.h"
#include "files/event_sinks.h"
#include "files/file_index.h"
#include "files/index_pass.h"
#include "platform/random_access_file.h"
#include "files/shared_indexes.h"
#include "files/sorted_events.h"
#include "files/span_reader.h"
#include "files/trigger_copy.h"
#include "formats/text_format.h"

namespace quorvel {

static_assert(kBlockBytes % kChunkBytes == 0);
static_assert(kBlockBytes > text::kMaxLineBytes);

template <class Decoder>
class IndexedFileReader final : public SpanReader {
public:
    using State = typename Decoder::State;

    using Index = FileIndex<State>;

    // Indexes the data of `file`, or takes the index that `shared` holds for
    // it (then keeps the new one there). Empty when the decoder finds no
    // events nor triggers and `requireItems`, or when the file is out of
    // time order and its sorted copy cannot be made (the reason goes to
    // the setup's refusal), or when the open was cancelled.
    static std::unique_ptr<IndexedFileReader> open(std::unique_ptr<RandomAccessFile> file, Decoder decoder,
                                                   State initial, const IndexedFileSetup& setup,
                                                   SharedIndexes<Index>* shared = nullptr) {
        const auto key = IndexedFileKey::of(*file, setup.dataOffset, setup.width, setup.height);
        std::shared_ptr<const Index> index = shared ? shared->find(key) : nullptr;
        std::uint64_t passBytes = 0;
        if (!index) {
            std::shared_ptr<Index> found = indexOf(*file, decoder, initial, setup);
            if (!found) return {};
            passBytes = found->bytesDecoded;
            index = std::move(found);
            if (shared) shared->keep(key, index);
        }
        auto reader = std::make_unique<IndexedFileReader>(std::move(file), setup.dataOffset, std::move(decoder),
                                                          std::move(index), passBytes, setup.timeOffsetUs);
        reader->setFileFormat(setup.format);
        return reader;
    }

    // `timeOffsetUs`: added to every time the decoder gives (IndexedFileSetup).
    IndexedFileReader(std::unique_ptr<RandomAccessFile> file, std::uint64_t dataOffset, Decoder decoder,
                      std::shared_ptr<const Index> index, std::uint64_t passBytes, std::uint64_t timeOffsetUs = 0)
        : file_(std::move(file)),
          decoder_(std::move(decoder)),
          index_(std::move(index)),
          chunks_(index_->chunks),
          blocks_(*file_, dataOffset),
          passBytes_(passBytes),
          timeOffsetUs_(timeOffsetUs) {
        setDescription(index_->start + timeOffsetUs_, index_->end + timeOffsetUs_, index_->events, index_->items,
                       index_->width, index_->height);
        setSortedCopy(index_->sorted != nullptr);
        setIndexCacheSlot(index_->cacheSlot);
        noteReads(index_->statistics);
    }

    // For benchmarks and tests: what the index holds (shared with other
    // readers of the file), the sorted copy (null for a file in time order),
    // and the bytes this reader decoded since opening (its opening pass, when
    // it made one, and its reads).
    const Index& fileIndex() const { return *index_; }
    const ChunkIndex<State>& index() const { return chunks_; }
    const SortedEvents* sortedCopy() const { return index_->sorted.get(); }
    std::uint64_t bytesDecoded() const { return passBytes_ + blocks_.bytesDecoded(); }

private:
    // The index of `file`: from the index cache when it holds one that
    // reads, else made by the opening pass (and then kept in the cache).
    // Empty when the pass refuses the file.
    static std::shared_ptr<Index> indexOf(const RandomAccessFile& file, const Decoder& decoder, const State& initial,
                                          const IndexedFileSetup& setup) {
        std::shared_ptr<IndexCacheSlot> slot = IndexCacheSlot::of(file, cachedIndexReading<Decoder>(setup));
        std::optional<IndexCacheEntry> entry = slot ? slot->find() : std::nullopt;
        std::optional<Index> made;
        if (entry) made = readFileIndex<Decoder>(entry->index, file.size(), setup);
        if (made) made->fromCache = true;
        if (!made) {
            made = setup.width != 0 && setup.height != 0 ? IndexPass<Decoder, false>(file, decoder, setup).run(initial)
                                                         : IndexPass<Decoder, true>(file, decoder, setup).run(initial);
            if (!made) return {};
        }
        auto index = std::make_shared<Index>(std::move(*made));
        adoptCacheSlot(std::move(slot), index, entry, cacheable(*index), [](const Index& i) { return writeFileIndex(i); });
        return index;
    }

    // Where decoding may start again: every item before `offset` (decoded
    // from `state`) lies before `time`. Kept by each read for its end, so
    // that the next read from there goes on instead of starting over.
    struct Continuation {
        bool valid = false;
        std::uint64_t time = 0;
        std::uint64_t offset = 0;
        std::size_t chunk = 0;  // the chunk that holds `offset`
        State state{};
    };

    // The chunk that holds byte `offset` of the data.
    std::size_t chunkAt(std::uint64_t offset) const {
        std::size_t low = 0, high = chunks_.size();
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            if (chunks_[middle].offset <= offset) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return low;
    }

    void remember(std::uint64_t time, std::uint64_t offset, const State& state) {
        continuation_ = {true, time, offset, offset < index_->dataEnd ? chunkAt(offset) : chunks_.size(), state};
    }

    // Where the decode of a span begins: the place decoding goes on from,
    // the end of the span's last candidate chunk, and the items the chunks
    // from there hold.
    struct SpanStart {
        std::uint64_t offset = 0;
        State state{};
        std::uint64_t endOffset = 0;
        std::uint64_t items = 0;
    };

    // Finds where the decode of [start, end) begins and skips to the span's
    // start. False when there is nothing to decode: no chunk holds anything
    // of the span (the continuation then moves past it), or an earlier read
    // already went past the chunks that might.
    bool beginSpan(std::uint64_t start, std::uint64_t end, SpanStart& at) {
        std::size_t first = 0, last = 0;
        chunks_.candidates(start, end, first, last);
        if (first == last) {
            // Nothing of the span; everything before chunk `first` is before it.
            if (first < chunks_.size()) remember(end, chunks_[first].offset, chunks_[first].state);
            return false;
        }
        // From where an earlier read stopped when that is no later than the
        // span and inside its chunks; from the first chunk's checkpoint
        // otherwise.
        std::size_t chunk = first;
        at.state = chunks_[first].state;
        at.offset = chunks_[first].offset;
        if (continuation_.valid && continuation_.time <= start && continuation_.chunk >= first) {
            chunk = continuation_.chunk;
            at.state = continuation_.state;
            at.offset = continuation_.offset;
        }
        at.endOffset = chunks_.endOffset(last - 1);
        if (at.offset >= at.endOffset) return false;
        for (std::size_t k = chunk; k < last; ++k) at.items += chunks_[k].items;
        // To the span's start, which a checkpoint or an earlier read's end
        // may lie well before.
        TimeSkipper skipper(start - std::min(start, Decoder::kOrderSlackUs));
        at.offset = blocks_.decode(decoder_, at.offset, at.endOffset, at.state, skipper);
        return true;
    }

    // Decodes from `at` into `sink` to the span's end: first to where the
    // next read goes on from (which is remembered when `remembers`: every
    // item before the decode's start lies before the span's end), then,
    // when items may still come a little early, to the end with `tail` (the
    // same sink, or one that looks at each item's time where `sink` does
    // not). False when the sink stopped the read itself (nothing is
    // remembered then).
    template <EventSink Sink, EventSink Tail>
    bool finishSpan(SpanStart& at, std::uint64_t end, Sink& sink, Tail& tail, bool remembers = true) {
        sink.stopAt = end - std::min(end, Decoder::kOrderSlackUs);
        at.offset = blocks_.decode(decoder_, at.offset, at.endOffset, at.state, sink);
        if (refusedBy(sink)) return false;
        const std::uint64_t resumeOffset = at.offset;
        const State resumeState = at.state;
        if constexpr (Decoder::kOrderSlackUs != 0) {
            if (sink.stopped) {
                tail.stopped = false;
                tail.stopAt = end;
                blocks_.decode(decoder_, at.offset, at.endOffset, at.state, tail);
                if (refusedBy(tail)) return false;
            }
        }
        if (remembers) remember(end, resumeOffset, resumeState);
        return true;
    }

    template <class Sink>
    static bool refusedBy(const Sink& sink) {
        if constexpr (std::is_same_v<Sink, EventPieces>) {
            return sink.refused();
        } else {
            return false;
        }
    }

    // The reads in the caller's times: those of the decoder moved by the
    // offset a header states (IndexedFileSetup::timeOffsetUs).
    void collect(std::uint64_t start, std::uint64_t end, EventList& result, std::vector<TriggerRecord>* triggers) override {
        if (timeOffsetUs_ == 0) return collectDecoded(start, end, result, triggers);
        if (!toDecoderTimes(start, end)) {
            result.clear();
            return;
        }
        const std::size_t triggersBefore = triggers ? triggers->size() : 0;
        collectDecoded(start, end, result, triggers);
        for (EventRecord& e : result) e.timestampUs += timeOffsetUs_;
        shiftTriggers(triggers, triggersBefore);
    }

    std::uint64_t countSpan(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) override {
        if (timeOffsetUs_ == 0) return countDecoded(start, end, triggers);
        if (!toDecoderTimes(start, end)) return 0;
        const std::size_t triggersBefore = triggers ? triggers->size() : 0;
        const std::uint64_t events = countDecoded(start, end, triggers);
        shiftTriggers(triggers, triggersBefore);
        return events;
    }

    bool collectPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const EventPiece& piece) override {
        if (timeOffsetUs_ == 0) return collectPiecesDecoded(start, end, maxEvents, piece);
        if (!toDecoderTimes(start, end)) return true;
        // Each piece moved in a copy: the decoder's buffer is the reader's.
        return collectPiecesDecoded(start, end, maxEvents, [&](const EventRecord* events, std::size_t count) {
            shiftedPiece_.assign(events, events + count);
            for (EventRecord& e : shiftedPiece_) e.timestampUs += timeOffsetUs_;
            return piece(shiftedPiece_.data(), count);
        });
    }

    // [start, end) of the caller's times in the decoder's; false when the
    // span lies wholly before the offset (nothing of the file is in it).
    bool toDecoderTimes(std::uint64_t& start, std::uint64_t& end) const {
        if (end <= timeOffsetUs_) return false;
        start -= std::min(start, timeOffsetUs_);
        end -= timeOffsetUs_;
        return true;
    }
    void shiftTriggers(std::vector<TriggerRecord>* triggers, std::size_t from) const {
        if (triggers == nullptr) return;
        for (std::size_t i = from; i < triggers->size(); ++i) (*triggers)[i].timestampUs += timeOffsetUs_;
    }

    // collect() in the decoder's own times.
    void collectDecoded(std::uint64_t start, std::uint64_t end, EventList& result, std::vector<TriggerRecord>* triggers) {
        triggers = readTriggersApart(start, end, triggers);
        if (index_->sorted) {
            index_->sorted->read(start, end, result, sortScratch_);
            return;
        }
        EventCollector collector(result, start, end, triggers);
        SpanStart at;
        if (beginSpan(start, end, at)) {
            collector.allow(at.items);
            finishSpan(at, end, collector, collector);
        }
        collector.finish();
    }

    // Where the decoder's triggers are copied apart, a read's come from the
    // copy, and the decoder is asked for none (the null returned).
    std::vector<TriggerRecord>* readTriggersApart(std::uint64_t start, std::uint64_t end,
                                                  std::vector<TriggerRecord>* triggers) {
        if constexpr (triggersApart<Decoder>()) {
            if (triggers != nullptr && index_->triggers) {
                readTriggerCopy(*index_->triggers, start, end, *triggers, triggerScratch_, sortScratch_);
            }
            return nullptr;
        } else {
            return triggers;
        }
    }

    // A chunk whose items all lie in the span and whose triggers (when
    // they are asked for) are none is counted from the index; the others
    // are decoded, each stretch of them as one read.
    // countSpan() in the decoder's own times.
    std::uint64_t countDecoded(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) {
        triggers = readTriggersApart(start, end, triggers);
        if (index_->sorted) return index_->sorted->count(start, end, sortScratch_);
        std::size_t first = 0, last = 0;
        chunks_.candidates(start, end, first, last);
        const auto counted = [&](std::size_t k) {
            const auto& c = chunks_[k];
            return c.triggers != kUnknownCount && (triggers == nullptr || c.triggers == 0) && chunks_.within(k, start, end);
        };
        std::uint64_t events = 0;
        bool decodedLast = false;
        for (std::size_t k = first; k < last;) {
            if (counted(k)) {
                events += chunks_[k].items - chunks_[k].triggers;
                decodedLast = false;
                ++k;
                continue;
            }
            std::size_t stretch = k + 1;
            while (stretch < last && !counted(stretch)) ++stretch;
            events += decodeCount(start, end, k, stretch, triggers);
            decodedLast = stretch == last;
            k = stretch;
        }
        // When everything before chunk `last` lies before the span's end
        // (items out of order by a slack may not), the next read goes on
        // from there, unless a decode said where already.
        if (!decodedLast && last < chunks_.size() && (last == 0 || chunks_[last - 1].maxTimeSoFar < end)) {
            remember(end, chunks_[last].offset, chunks_[last].state);
        }
        return events;
    }

    // The events of [start, end) in chunks [first, last), decoded: from
    // where an earlier read stopped when that lies in them, from chunk
    // `first`'s checkpoint otherwise.
    std::uint64_t decodeCount(std::uint64_t start, std::uint64_t end, std::size_t first, std::size_t last,
                              std::vector<TriggerRecord>* triggers) {
        SpanStart at;
        at.state = chunks_[first].state;
        at.offset = chunks_[first].offset;
        std::size_t chunk = first;
        if (continuation_.valid && continuation_.time <= start && continuation_.chunk >= first && continuation_.chunk < last) {
            chunk = continuation_.chunk;
            at.state = continuation_.state;
            at.offset = continuation_.offset;
        }
        at.endOffset = chunks_.endOffset(last - 1);
        if (at.offset >= at.endOffset) return 0;
        for (std::size_t k = chunk; k < last; ++k) at.items += chunks_[k].items;
        TimeSkipper skipper(start - std::min(start, Decoder::kOrderSlackUs));
        at.offset = blocks_.decode(decoder_, at.offset, at.endOffset, at.state, skipper);
        // With a slack, the items just past the skip may still be before
        // the span: each one's time is looked at until a stop at the span's
        // start, after which every item is in it until the span's end is
        // near. The middle goes through the decoder's counting path. The
        // head never goes past where the middle would stop, which the next
        // read goes on from (a short span may end within the slack).
        SpanCounter<true> head(start, end, triggers);
        if constexpr (Decoder::kOrderSlackUs != 0) {
            head.stopAt = std::min(start, end - std::min(end, Decoder::kOrderSlackUs));
            at.offset = blocks_.decode(decoder_, at.offset, at.endOffset, at.state, head);
        }
        SpanCounter<false> middle(start, end, triggers);
        SpanCounter<true> tail(start, end, triggers);
        // A stretch after chunks of the span that were counted apart: where
        // it ends is where the next read may go on from only when nothing
        // before the stretch reaches past the span (items out of order by a
        // slack may).
        const bool remembers = first == 0 || chunks_[first - 1].maxTimeSoFar < end;
        finishSpan(at, end, middle, tail, remembers);
        // A file rewritten since it was indexed: no more than readNext would give.
        return std::min(head.events() + middle.events() + tail.events(), at.items);
    }

    // collectPieces() in the decoder's own times.
    bool collectPiecesDecoded(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const EventPiece& piece) {
        if (index_->sorted) return index_->sorted->readInPieces(start, end, maxEvents, piece, sortScratch_);
        EventPieces pieces(pieceBuffer_, start, end, maxEvents, piece);
        SpanStart at;
        if (beginSpan(start, end, at)) {
            pieces.allow(at.items);
            if (!finishSpan(at, end, pieces, pieces)) return false;
        }
        return pieces.finish();
    }

    std::unique_ptr<RandomAccessFile> file_;
    const Decoder decoder_;
    const std::shared_ptr<const Index> index_;
    const ChunkIndex<State>& chunks_;
    BlockBuffer blocks_;
    const std::uint64_t passBytes_;
    const std::uint64_t timeOffsetUs_;
    Continuation continuation_;
    std::vector<EventRecord> sortScratch_;     // blocks of a sorted copy on disk
    std::vector<EventRecord> pieceBuffer_;     // what readRangeInPieces decodes into
    std::vector<EventRecord> triggerScratch_;  // a read's triggers, as their copy stores them
    std::vector<EventRecord> shiftedPiece_;    // a piece in the caller's times
};

}  // namespace quorvel
