// IndexedFileReader: the EvFileReader of every format, on top of a decoder.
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
#include "quorvel/file_reader.h"

namespace quorvel {

static_assert(kBlockBytes % kChunkBytes == 0);

template <class Decoder>
class IndexedFileReader final : public EvFileReader {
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
        return std::make_unique<IndexedFileReader>(std::move(file), setup.dataOffset, std::move(decoder),
                                                   std::move(index), passBytes);
    }

    IndexedFileReader(std::unique_ptr<RandomAccessFile> file, std::uint64_t dataOffset, Decoder decoder,
                      std::shared_ptr<const Index> index, std::uint64_t passBytes)
        : file_(std::move(file)),
          decoder_(std::move(decoder)),
          index_(std::move(index)),
          chunks_(index_->chunks),
          blocks_(*file_, dataOffset),
          passBytes_(passBytes),
          position_(index_->start) {}

    bool isOpen() const override { return true; }
    bool getStartTimestamp(std::uint64_t& out) const override {
        out = index_->start;
        return true;
    }
    bool getEndTimestamp(std::uint64_t& out) const override {
        out = index_->end;
        return true;
    }
    bool getEventCount(std::uint64_t& out) const override {
        out = index_->events;
        return true;
    }
    bool atEnd() const override { return position_ >= index_->end; }
    bool seek(std::uint64_t timestampUs) override {
        position_ = std::clamp(timestampUs, index_->start, index_->end);
        return true;
    }
    std::uint64_t currentTimestamp() const override { return position_; }
    std::uint16_t getWidth() const override { return index_->width; }
    std::uint16_t getHeight() const override { return index_->height; }

    std::shared_ptr<const EventList> readNext(std::uint64_t durationUs) override {
        const std::uint64_t from = position_;
        const std::uint64_t to = from + std::min(durationUs, index_->end - from);
        triggers_.clear();
        auto events = collect(from, to, &triggers_);
        position_ = to;
        if (!triggers_.empty() && !callbacks_.empty()) {
            // A snapshot: a callback may add or remove callbacks.
            const auto callbacks = callbacks_;
            for (const auto& trigger : triggers_) {
                for (const auto& entry : callbacks) entry.second(trigger);
            }
        }
        return events;
    }

    std::shared_ptr<const EventList> readRange(std::uint64_t startUs, std::uint64_t durationUs) override {
        const std::uint64_t end = startUs + std::min(durationUs, kNoTime - startUs);
        return collect(startUs, end, nullptr);
    }

    int addTriggerCallback(TriggerCallback callback) override {
        const int id = nextCallbackId_++;
        callbacks_.emplace_back(id, std::move(callback));
        return id;
    }

    void removeTriggerCallback(int id) override {
        callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                        [id](const auto& entry) { return entry.first == id; }),
                         callbacks_.end());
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

    std::shared_ptr<EventList> resultStorage() {
        // Reused once the caller has let go of the previous result.
        if (!lastResult_ || lastResult_.use_count() != 1) lastResult_ = std::make_shared<EventList>();
        return lastResult_;
    }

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

    std::shared_ptr<const EventList> collect(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) {
        auto result = resultStorage();
        if (end <= start || index_->items == 0) {
            result->clear();
            return result;
        }
        if (index_->sorted) {
            index_->sorted->read(start, end, *result, sortScratch_);
            return result;
        }
        std::size_t first = 0, last = 0;
        chunks_.candidates(start, end, first, last);
        if (first == last) {
            // Nothing of the span; everything before chunk `first` is before it.
            result->clear();
            if (first < chunks_.size()) remember(end, chunks_[first].offset, chunks_[first].state);
            return result;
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
        EventCollector collector(*result, start, end, triggers);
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
        return result;
    }

    std::unique_ptr<RandomAccessFile> file_;
    const Decoder decoder_;
    const std::shared_ptr<const Index> index_;
    const ChunkIndex<State>& chunks_;
    BlockBuffer blocks_;
    const std::uint64_t passBytes_;
    std::uint64_t position_ = 0;
    Continuation continuation_;
    std::vector<TriggerRecord> triggers_;
    std::vector<std::pair<int, TriggerCallback>> callbacks_;
    int nextCallbackId_ = 1;
    std::shared_ptr<EventList> lastResult_;
    std::vector<EventRecord> sortScratch_;  // blocks of a sorted copy on disk
};

}  // namespace quorvel
