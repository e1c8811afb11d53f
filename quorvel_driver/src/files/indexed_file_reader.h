// IndexedFileReader: the reader of every format that is one stream of words,
// records or lines, on top of a decoder (the EvFileReader contract itself
// is SpanReader's).
//
// open() makes one pass over the file (index_pass.h, on several threads for
// a large file), counting what each chunk holds and keeping a checkpoint per
// chunk (chunk_index.h); nothing is materialised. A second reader of a file
// that another reader of the same factory has open shares that one's index
// (shared_indexes.h). Reads then decode only the chunks that may hold their span,
// from a checkpoint or from where the previous read stopped, and stop where
// the span ends: a read costs what its span holds wherever it lies in the
// file, and reading a file span after span (the timeline, playback, a
// replay) decodes it once. Memory: one block buffer and the index; the file
// is never held whole.
//
// A file whose events are out of time order (possible in the formats that
// take times as written: DAT, text) is noticed in that pass and copied once
// more, sorted by time (sorted_events.h); reads then come from the copy, in
// time order, file order among equal times. Such formats hold no triggers.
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
#include <utility>
#include <vector>

#include "files/block_buffer.h"
#include "files/chunk_index.h"
#include "files/event_sinks.h"
#include "files/file_index.h"
#include "files/index_pass.h"
#include "files/random_access_file.h"
#include "files/shared_indexes.h"
#include "files/sorted_events.h"
#include "files/span_reader.h"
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
    // standard error).
    static std::unique_ptr<IndexedFileReader> open(std::unique_ptr<RandomAccessFile> file, Decoder decoder,
                                                   State initial, const IndexedFileSetup& setup,
                                                   SharedIndexes<Index>* shared = nullptr) {
        const auto key = IndexedFileKey::of(*file, setup.dataOffset, setup.width, setup.height);
        std::shared_ptr<const Index> index = shared ? shared->find(key) : nullptr;
        std::uint64_t passBytes = 0;
        if (!index) {
            std::optional<Index> made = setup.width != 0 && setup.height != 0
                                            ? IndexPass<Decoder, false>(*file, decoder, setup).run(initial)
                                            : IndexPass<Decoder, true>(*file, decoder, setup).run(initial);
            if (!made) return {};
            passBytes = made->bytesDecoded;
            index = std::make_shared<const Index>(std::move(*made));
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

    void collect(std::uint64_t start, std::uint64_t end, EventList& result, std::vector<TriggerRecord>* triggers) override {
        if (timeOffsetUs_ == 0) return collectDecoded(start, end, result, triggers);
        // The span in the decoder's times, and what it gives in the file's.
        if (end <= timeOffsetUs_) {
            result.clear();
            return;
        }
        const std::size_t triggersBefore = triggers ? triggers->size() : 0;
        collectDecoded(start - std::min(start, timeOffsetUs_), end - timeOffsetUs_, result, triggers);
        for (EventRecord& e : result) e.timestampUs += timeOffsetUs_;
        if (triggers) {
            for (std::size_t i = triggersBefore; i < triggers->size(); ++i) (*triggers)[i].timestampUs += timeOffsetUs_;
        }
    }

    // collect() in the decoder's own times.
    void collectDecoded(std::uint64_t start, std::uint64_t end, EventList& result, std::vector<TriggerRecord>* triggers) {
        if (index_->sorted) {
            index_->sorted->read(start, end, result, sortScratch_);
            return;
        }
        std::size_t first = 0, last = 0;
        chunks_.candidates(start, end, first, last);
        if (first == last) {
            // Nothing of the span; everything before chunk `first` is before it.
            result.clear();
            if (first < chunks_.size()) remember(end, chunks_[first].offset, chunks_[first].state);
            return;
        }
        // From where an earlier read stopped when that is no later than the
        // span and inside its chunks; from the first chunk's checkpoint
        // otherwise.
        std::size_t chunk = first;
        State state = chunks_[first].state;
        std::uint64_t offset = chunks_[first].offset;
        if (continuation_.valid && continuation_.time <= start && continuation_.chunk >= first) {
            chunk = continuation_.chunk;
            state = continuation_.state;
            offset = continuation_.offset;
        }
        const std::uint64_t endOffset = chunks_.endOffset(last - 1);
        EventCollector collector(result, start, end, triggers);
        if (offset < endOffset) {
            std::uint64_t items = 0;
            for (std::size_t k = chunk; k < last; ++k) items += chunks_[k].items;
            collector.allow(items);
            // To the span's start, which a checkpoint or an earlier read's
            // end may lie well before.
            TimeSkipper skipper(start - std::min(start, Decoder::kOrderSlackUs));
            offset = blocks_.decode(decoder_, offset, endOffset, state, skipper);
            // To the span's end: first where the next read goes on from,
            // then, when items may still come a little early, to the end.
            collector.stopAt = end - std::min(end, Decoder::kOrderSlackUs);
            offset = blocks_.decode(decoder_, offset, endOffset, state, collector);
            const std::uint64_t resumeOffset = offset;
            const State resumeState = state;
            if constexpr (Decoder::kOrderSlackUs != 0) {
                if (collector.stopped) {
                    collector.stopped = false;
                    collector.stopAt = end;
                    blocks_.decode(decoder_, offset, endOffset, state, collector);
                }
            }
            remember(end, resumeOffset, resumeState);
        }
        collector.finish();
    }

    std::unique_ptr<RandomAccessFile> file_;
    const Decoder decoder_;
    const std::shared_ptr<const Index> index_;
    const ChunkIndex<State>& chunks_;
    BlockBuffer blocks_;
    const std::uint64_t passBytes_;
    const std::uint64_t timeOffsetUs_;
    Continuation continuation_;
    std::vector<EventRecord> sortScratch_;  // blocks of a sorted copy on disk
};

}  // namespace quorvel
