// IndexedFileReader: the reader of every format that is one stream of words
// or records, on top of a decoder (the EvFileReader contract itself is
// SpanReader's).
//
// open() makes one pass over the file in blocks, counting what each chunk
// holds and keeping a checkpoint per chunk (chunk_index.h); nothing is
// materialised. Reads then decode only the chunks that may hold their span,
// each from its checkpoint, so a read costs what its span holds wherever it
// lies in the file. Memory: one block buffer and the index; the file is
// never held whole.
//
// The span of the file covers its events and triggers: the start timestamp
// is the earliest, the end timestamp one past the latest.
//
// Decoder contract (see evt3_decoder.h; sinks in formats/event_sink.h): a
// State type copied into checkpoints; decode(data, size, state, sink,
// endOfData) returning the bytes consumed; kTimeOrdered when times never
// decrease along the file (chunk bounds then come from State::lowerBound()
// and upperBoundSoFar() instead of from every event); kStopsEarly when
// decode honours sink.skipUntil/stopAt, with mayYieldBefore(state, t)
// telling whether skipping to t is needed at all.
//
// A file rewritten after it was indexed reads as wrong-but-valid events:
// a read never writes more events than the index let it reserve room for.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "files/chunk_index.h"
#include "files/event_sinks.h"
#include "files/random_access_file.h"
#include "files/span_reader.h"

namespace quorvel {

// Bytes read from the file at a time: a bound on the memory a reader needs
// beyond its index and its results.
constexpr std::size_t kBlockBytes = 256 * 1024;
static_assert(kBlockBytes % kChunkBytes == 0);

template <class Decoder>
class IndexedFileReader final : public SpanReader {
public:
    using State = typename Decoder::State;

    // Indexes the data of `file` from `dataOffset` on. width/height 0: the
    // size is 1 + the largest coordinate of the events. Empty when the
    // decoder finds no events nor triggers and `requireItems`.
    static std::unique_ptr<IndexedFileReader> open(std::unique_ptr<RandomAccessFile> file, std::uint64_t dataOffset,
                                                   Decoder decoder, State initial, unsigned width, unsigned height,
                                                   bool requireItems) {
        auto reader = std::make_unique<IndexedFileReader>(std::move(file), dataOffset, std::move(decoder));
        const bool sized = width != 0 && height != 0;
        const bool found = sized ? reader->template buildIndex<false>(initial) : reader->template buildIndex<true>(initial);
        if (!found && requireItems) return {};
        if (sized) {
            reader->width_ = static_cast<std::uint16_t>(width);
            reader->height_ = static_cast<std::uint16_t>(height);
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

    // For benchmarks and tests: what the index holds.
    const ChunkIndex<State>& index() const { return index_; }

private:
    // Decodes file bytes [offset, endOffset) from `state` into `sink` block by
    // block. Returns the offset where decoding ended: endOffset, the end of
    // the usable data, or where the decoder stopped early.
    template <class Sink>
    std::uint64_t decodeSpan(std::uint64_t offset, std::uint64_t endOffset, State& state, Sink& sink) {
        while (offset < endOffset && !sink.stopped) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, endOffset - offset));
            const std::size_t got = file_->readAt(offset, buffer_.data(), want);
            if (got == 0) break;
            const bool endOfData = offset + got >= file_->size();
            const std::size_t used = decoder_.decode(buffer_.data(), got, state, sink, endOfData);
            offset += used;
            if (used == 0) break;
        }
        return offset;
    }

    template <bool TrackExtent>
    bool buildIndex(State state) {
        std::uint64_t offset = dataOffset_;
        const std::uint64_t size = file_->size();
        std::uint64_t maxX = 0, maxY = 0;
        while (offset < size) {
            const std::size_t got = file_->readAt(offset, buffer_.data(),
                                                  static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - offset)));
            if (got == 0) break;
            const bool endOfData = offset + got >= size;
            std::size_t pos = 0;
            while (pos < got) {
                const std::size_t length = std::min(kChunkBytes, got - pos);
                Checkpoint<State> entry;
                entry.offset = offset + pos;
                entry.state = state;
                EventCounter<TrackExtent || !Decoder::kTimeOrdered> counter;
                const std::size_t used =
                    decoder_.decode(buffer_.data() + pos, length, state, counter, endOfData && pos + length == got);
                if (used == 0) break;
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
                events_ += counter.total.events;
                items_ += entry.items;
                index_.add(entry);
                pos += used;
            }
            if (pos == 0) break;
            offset += pos;
        }
        index_.seal(std::min(offset, size));
        if constexpr (TrackExtent) {
            width_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(maxX + 1, 0xFFFFu));
            height_ = static_cast<std::uint16_t>(std::min<std::uint64_t>(maxY + 1, 0xFFFFu));
        }
        findSpan();
        return items_ != 0;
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

    void collect(std::uint64_t start, std::uint64_t end, EventCollector& collector) override {
        std::size_t first = 0, last = 0;
        index_.candidates(start, end, first, last);
        std::size_t i = first;
        while (i < last) {
            if (!index_.holds(i, start, end)) {
                ++i;
                continue;
            }
            std::size_t runEnd = i + 1;
            while (runEnd < last && index_.holds(runEnd, start, end)) ++runEnd;
            State state = index_[i].state;
            std::uint64_t offset = index_[i].offset;
            const std::uint64_t endOffset = index_.endOffset(runEnd - 1);
            std::uint64_t items = 0;
            for (std::size_t k = i; k < runEnd; ++k) items += index_[k].items;
            collector.reserve(items);
            if constexpr (Decoder::kStopsEarly) {
                // The skip stops at a time word; the checkpoint may already be
                // past the last one needed.
                if (Decoder::mayYieldBefore(state, start)) {
                    TimeSkipper skipper(start);
                    offset = decodeSpan(offset, endOffset, state, skipper);
                }
            }
            decodeSpan(offset, endOffset, state, collector);
            if (collector.stopped) break;
            i = runEnd;
        }
    }

    std::unique_ptr<RandomAccessFile> file_;
    const std::uint64_t dataOffset_;
    const Decoder decoder_;
    std::vector<std::uint8_t> buffer_;
    ChunkIndex<State> index_;
    std::uint64_t events_ = 0;
    std::uint64_t items_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
};

}  // namespace quorvel
