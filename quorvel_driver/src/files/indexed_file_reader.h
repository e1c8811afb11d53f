// IndexedFileReader: the reader of every format that is one stream of words,
// records or lines, on top of a decoder (the EvFileReader contract itself
// is SpanReader's).
//
// open() makes one pass over the file in blocks, counting what each chunk
// holds and keeping a checkpoint per chunk (chunk_index.h); nothing is
// materialised. Reads then decode only the chunks that may hold their span,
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
// come in any order, and stops then hold only when they do not.
//
// A file rewritten after it was indexed reads as wrong-but-valid events:
// a read never writes more events than the index says its stretch holds.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/chunk_index.h"
#include "files/event_sinks.h"
#include "files/random_access_file.h"
#include "files/sorted_events.h"
#include "files/span_reader.h"

namespace quorvel {

// Bytes read from the file at a time: a bound on the memory a reader needs
// beyond its index and its results.
constexpr std::size_t kBlockBytes = 256 * 1024;
static_assert(kBlockBytes % kChunkBytes == 0);

// What a format's factory knows of the file before the index pass.
struct IndexedFileSetup {
    std::uint64_t dataOffset = 0;  // where the decoder's data starts
    unsigned width = 0;            // 0 and 0: 1 + the largest coordinates of the events
    unsigned height = 0;
    bool requireItems = false;     // a file without events or triggers is not this format
    SortLimits sorting;            // for a file out of time order
    std::string name;              // the path, for messages
};

template <class Decoder>
class IndexedFileReader final : public SpanReader {
public:
    using State = typename Decoder::State;

    // Indexes the data of `file`. Empty when the decoder finds no events nor
    // triggers and `requireItems`, or when the file is out of time order and
    // its sorted copy cannot be made (the reason goes to standard error).
    static std::unique_ptr<IndexedFileReader> open(std::unique_ptr<RandomAccessFile> file, Decoder decoder,
                                                   State initial, const IndexedFileSetup& setup) {
        auto reader = std::make_unique<IndexedFileReader>(std::move(file), setup.dataOffset, std::move(decoder));
        const bool sized = setup.width != 0 && setup.height != 0;
        if (sized) {
            reader->template buildIndex<false>(initial);
        } else {
            reader->template buildIndex<true>(initial);
        }
        if (reader->items_ == 0 && setup.requireItems) return {};
        if (sized) {
            reader->width_ = static_cast<std::uint16_t>(setup.width);
            reader->height_ = static_cast<std::uint16_t>(setup.height);
        }
        if constexpr (Decoder::kMayBeOutOfOrder) {
            if (reader->outOfOrder_ && !reader->sortCopy(initial, setup)) return {};
        }
        reader->setDescription(reader->start_, reader->end_, reader->events_, reader->items_, reader->width_,
                               reader->height_);
        return reader;
    }

    IndexedFileReader(std::unique_ptr<RandomAccessFile> file, std::uint64_t dataOffset, Decoder decoder)
        : file_(std::move(file)),
          dataOffset_(dataOffset),
          decoder_(std::move(decoder)),
          // No read is longer than the data, so a small file gets a small buffer.
          buffer_(static_cast<std::size_t>(
              std::min<std::uint64_t>(kBlockBytes, file_->size() - std::min(dataOffset, file_->size())))) {}

    // For benchmarks and tests: what the index holds, the sorted copy (null
    // for a file in time order), and the bytes decoded since opening.
    const ChunkIndex<State>& index() const { return index_; }
    const SortedEvents* sortedCopy() const { return sorted_.get(); }
    std::uint64_t bytesDecoded() const { return bytesDecoded_; }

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

    // Decodes file bytes [offset, endOffset) from `state` into `sink` block by
    // block. Returns the offset where decoding ended: endOffset, the end of
    // the usable data, or where the decoder stopped. The last block read
    // stays in the buffer, so that a read going on from where the previous
    // one stopped (a file read span after span) reads nothing again.
    template <EventSink Sink>
    std::uint64_t decodeSpan(std::uint64_t offset, std::uint64_t endOffset, State& state, Sink& sink) {
        bool fresh = false;  // the buffer was just read at `offset`
        while (offset < endOffset && !sink.stopped) {
            if (offset < bufferStart_ || offset >= bufferEnd_) {
                if (!fill(offset, endOffset)) break;
                fresh = true;
            }
            const std::size_t at = static_cast<std::size_t>(offset - bufferStart_);
            const std::size_t size = static_cast<std::size_t>(std::min(bufferEnd_, endOffset) - offset);
            const bool endOfData = offset + size >= file_->size();
            const std::size_t used = decoder_.decode(buffer_.data() + at, size, state, sink, endOfData);
            bytesDecoded_ += used;
            offset += used;
            if (used == 0) {
                // A line longer than what the buffer held from here: read it
                // from its start, once.
                if (fresh || sink.stopped) break;
                if (!fill(offset, endOffset)) break;
                fresh = true;
                continue;
            }
            fresh = false;
        }
        return offset;
    }

    // Reads the block at `offset` (at most up to `endOffset`) into the buffer.
    bool fill(std::uint64_t offset, std::uint64_t endOffset) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, endOffset - offset));
        const std::size_t got = file_->readAt(offset, buffer_.data(), want);
        bufferStart_ = offset;
        bufferEnd_ = offset + got;
        return got != 0;
    }

    template <bool TrackExtent>
    void buildIndex(State state) {
        std::uint64_t offset = dataOffset_;
        const std::uint64_t size = file_->size();
        std::uint64_t maxX = 0, maxY = 0;
        std::uint64_t lastTime = 0;  // of the latest event, to see whether times go back
        while (offset < size) {
            if (!fill(offset, size)) break;
            const auto got = static_cast<std::size_t>(bufferEnd_ - bufferStart_);
            const bool endOfData = offset + got >= size;
            std::size_t pos = 0;
            while (pos < got) {
                const std::size_t length = std::min(kChunkBytes, got - pos);
                Checkpoint<State> entry;
                entry.offset = offset + pos;
                entry.state = state;
                EventCounter<TrackExtent || !Decoder::kTimeOrdered, Decoder::kMayBeOutOfOrder> counter;
                counter.total.lastTime = lastTime;
                const std::size_t used =
                    decoder_.decode(buffer_.data() + pos, length, state, counter, endOfData && pos + length == got);
                if (used == 0) break;
                bytesDecoded_ += used;
                entry.items = counter.total.events + counter.triggers;
                if constexpr (Decoder::kTimeOrdered) {
                    entry.minTime = entry.state.lowerBound();
                    entry.maxTime = state.upperBoundSoFar();
                } else {
                    entry.minTime = counter.total.minTime;
                    entry.maxTime = counter.total.maxTime;
                }
                if constexpr (TrackExtent) {
                    if (counter.total.events != 0) {
                        maxX = std::max<std::uint64_t>(maxX, counter.total.maxX);
                        maxY = std::max<std::uint64_t>(maxY, counter.total.maxY);
                    }
                }
                if constexpr (Decoder::kMayBeOutOfOrder) {
                    outOfOrder_ = outOfOrder_ || counter.total.outOfOrder;
                    lastTime = counter.total.lastTime;
                }
                events_ += counter.total.events;
                items_ += entry.items;
                index_.add(entry);
                pos += used;
            }
            if (pos == 0) break;
            offset += pos;
        }
        dataEnd_ = std::min(offset, size);
        index_.seal(dataEnd_);
        if constexpr (TrackExtent) {
            width_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(maxX + 1, 0xFFFFu));
            height_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(maxY + 1, 0xFFFFu));
        }
        findSpan();
    }

    // The exact span: decodes the first and last chunks that hold anything
    // when times are in order; from the exact chunk bounds otherwise.
    void findSpan() {
        if (items_ == 0) return;
        std::size_t first = 0, last = index_.size() - 1;
        while (index_[first].items == 0) ++first;
        while (index_[last].items == 0) --last;
        if constexpr (Decoder::kTimeOrdered) {
            start_ = extentOf(first).extent.minTime;
            end_ = extentOf(last).extent.maxTime + 1;
        } else {
            start_ = index_[0].minTimeFromHere;
            end_ = index_[index_.size() - 1].maxTimeSoFar + 1;
        }
    }

    TimeExtent extentOf(std::size_t chunk) {
        State state = index_[chunk].state;
        TimeExtent extent;
        decodeSpan(index_[chunk].offset, index_.endOffset(chunk), state, extent);
        return extent;
    }

    // Copies the events in time order (a second pass over the file). False,
    // with the reason on standard error, when there is no room for the copy.
    bool sortCopy(State state, const IndexedFileSetup& setup) {
        SortedEventsBuilder builder(setup.sorting);
        EventAppender<SortedEventsBuilder> appender(builder);
        decodeSpan(dataOffset_, dataEnd_, state, appender);
        sorted_ = builder.finish();
        if (!sorted_) {
            std::cerr << "quorvel: " << setup.name << ": the events are out of time order and cannot be sorted: "
                      << builder.error() << "\n";
            return false;
        }
        // Reads come from the copy from now on.
        index_ = {};
        return true;
    }

    // The chunk that holds byte `offset` of the data.
    std::size_t chunkAt(std::uint64_t offset) const {
        std::size_t low = 0, high = index_.size();
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            if (index_[middle].offset <= offset) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return low;
    }

    void remember(std::uint64_t time, std::uint64_t offset, const State& state) {
        continuation_ = {true, time, offset, offset < dataEnd_ ? chunkAt(offset) : index_.size(), state};
    }

    void collect(std::uint64_t start, std::uint64_t end, EventList& result, std::vector<TriggerRecord>* triggers) override {
        if (sorted_) {
            sorted_->read(start, end, result);
            return;
        }
        std::size_t first = 0, last = 0;
        index_.candidates(start, end, first, last);
        if (first == last) {
            // Nothing of the span; everything before chunk `first` is before it.
            result.clear();
            if (first < index_.size()) remember(end, index_[first].offset, index_[first].state);
            return;
        }
        // From where an earlier read stopped when that is no later than the
        // span and inside its chunks; from the first chunk's checkpoint
        // otherwise.
        std::size_t chunk = first;
        State state = index_[first].state;
        std::uint64_t offset = index_[first].offset;
        if (continuation_.valid && continuation_.time <= start && continuation_.chunk >= first) {
            chunk = continuation_.chunk;
            state = continuation_.state;
            offset = continuation_.offset;
        }
        const std::uint64_t endOffset = index_.endOffset(last - 1);
        EventCollector collector(result, start, end, triggers);
        if (offset < endOffset) {
            std::uint64_t items = 0;
            for (std::size_t k = chunk; k < last; ++k) items += index_[k].items;
            collector.allow(items);
            // To the span's start, which a checkpoint or an earlier read's
            // end may lie well before.
            TimeSkipper skipper(start - std::min(start, Decoder::kOrderSlackUs));
            offset = decodeSpan(offset, endOffset, state, skipper);
            // To the span's end: first where the next read goes on from,
            // then, when items may still come a little early, to the end.
            collector.stopAt = end - std::min(end, Decoder::kOrderSlackUs);
            offset = decodeSpan(offset, endOffset, state, collector);
            const std::uint64_t resumeOffset = offset;
            const State resumeState = state;
            if constexpr (Decoder::kOrderSlackUs != 0) {
                if (collector.stopped) {
                    collector.stopped = false;
                    collector.stopAt = end;
                    decodeSpan(offset, endOffset, state, collector);
                }
            }
            remember(end, resumeOffset, resumeState);
        }
        collector.finish();
    }

    std::unique_ptr<RandomAccessFile> file_;
    const std::uint64_t dataOffset_;
    const Decoder decoder_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;  // the file bytes the buffer holds
    std::uint64_t bufferEnd_ = 0;
    ChunkIndex<State> index_;
    std::uint64_t dataEnd_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t items_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t bytesDecoded_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    bool outOfOrder_ = false;
    std::unique_ptr<SortedEvents> sorted_;
    Continuation continuation_;
};

}  // namespace quorvel
