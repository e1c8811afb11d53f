// BagFileReader: the events of a ROS 2 bag's EventPacket topic, decoded by
// the packet decoder of its encoding (formats/event_packet_decoder.h), on
// top of the index its opening pass made (bag_index_pass.h), which readers
// of the same file share.
//
// Reads decode only the runs of messages that may hold their span, from a
// run's checkpoint or from where the previous read stopped (a message and a
// byte of its payload), and stop where the span ends, as the readers of
// files of words do (indexed_file_reader.h): reading a bag span after span
// decodes it once. Memory: the index, one message (or one MCAP chunk) and
// the results; a span counted or read in pieces (quorvel/span_access.h)
// holds no events beyond a piece, however many a packet holds. Packets
// whose events are out of time order are read through the sorted copy the
// pass made.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/bag_index.h"
#include "files/event_sinks.h"
#include "files/index_cache_slot.h"
#include "files/span_reader.h"

namespace quorvel {

template <class Decoder>
class BagFileReader final : public SpanReader {
public:
    using State = typename Decoder::State;
    using Index = BagIndex<State>;

    // `cursor` reads `file`, the bag that `index` was made of.
    BagFileReader(std::unique_ptr<RandomAccessFile> file, std::unique_ptr<BagCursor> cursor, Decoder decoder,
                  std::shared_ptr<const Index> index, FileFormat format)
        : file_(std::move(file)), index_(std::move(index)), cursor_(std::move(cursor)), decoder_(std::move(decoder)),
          runs_(index_->runs) {
        setDescription(index_->start, index_->end, index_->events, index_->items, static_cast<std::uint16_t>(index_->width),
                       static_cast<std::uint16_t>(index_->height));
        setFileFormat(std::move(format));
        setIndexCacheSlot(index_->cacheSlot);
        takeFindings(index_->found);
    }

    // For benchmarks and tests: what the index holds (shared with other
    // readers of the file), and the payload bytes this reader decoded since
    // it was made.
    const Index& bagIndex() const { return *index_; }
    std::uint64_t bytesDecoded() const { return bytesDecoded_; }

private:
    // Where decoding may go on: every item before `position` lies before
    // `time`. Kept by each read for its end.
    struct Continuation {
        bool valid = false;
        std::uint64_t time = 0;
        BagPosition position;
        std::size_t run = 0;  // the run that holds position.message
        State state{};
    };

    // The statistics of the pass, as the reader's own: the kept notes, and
    // for each kind what the totals hold beyond them.
    void takeFindings(const FileReadStatistics& found) {
        FileReadStatistics replayed;
        for (const FileReadNote& note : found.notes) {
            noteRead(note);
            addReadNote(replayed, note);
        }
        const auto rest = [this](FileReadNote::Kind kind, std::uint64_t total, std::uint64_t kept) {
            if (total <= kept) return;
            FileReadNote note;
            note.kind = kind;
            note.amount = total - kept;
            noteRead(note);
        };
        using Kind = FileReadNote::Kind;
        rest(Kind::DamagedData, found.damagedBytes, replayed.damagedBytes);
        rest(Kind::SkippedPacket, found.skippedPackets, replayed.skippedPackets);
        rest(Kind::DroppedEvents, found.droppedEvents, replayed.droppedEvents);
        rest(Kind::SequenceGap, found.sequenceGaps, replayed.sequenceGaps);
        if (found.truncated) setTruncated();
        setSortedCopy(found.sortedCopy);
    }

    void remember(std::uint64_t time, const BagPosition& position, const State& state) {
        const std::size_t run = position.message < index_->messages.size() ? runs_.holding(position.message) : runs_.size();
        continuation_ = {true, time, position, run, state};
    }

    void collect(std::uint64_t start, std::uint64_t end, EventList& result, std::vector<TriggerRecord>* triggers) override {
        if (index_->sorted) {
            index_->sorted->read(start, end, result, sortScratch_);
            return;
        }
        EventCollector collector(result, start, end, triggers);
        decodeSpan(start, end, collector);
        collector.finish();
    }

    // Counted as decoded, each event looked at: a packet's events need not
    // be of the span throughout, and no record is made.
    std::uint64_t countSpan(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) override {
        if (index_->sorted) return index_->sorted->count(start, end, sortScratch_);
        SpanCounter<true> counter(start, end, triggers);
        decodeSpan(start, end, counter);
        return counter.events();
    }

    // Decoded into a buffer of the reader's own, handed over as it fills:
    // a packet of any number of events costs the piece, not its events.
    bool collectPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const EventPiece& piece) override {
        if (index_->sorted) return index_->sorted->readInPieces(start, end, maxEvents, piece, sortScratch_);
        EventPieces pieces(pieceBuffer_, start, end, maxEvents, piece);
        decodeSpan(start, end, pieces);
        return pieces.finish();
    }

    // The items of [start, end) into `sink`, decoded from the checkpoint of
    // the first run that may hold them or from where the previous read
    // stopped, up to the first item at or past `end`, where the next read
    // goes on from. A sink that allows events is allowed the runs' count.
    template <class Sink>
    void decodeSpan(std::uint64_t start, std::uint64_t end, Sink& sink) {
        std::size_t first = 0, last = 0;
        runs_.candidates(start, end, first, last);
        if (first == last) {
            // Nothing of the span; everything before run `first` is before it.
            if (first < runs_.size()) remember(end, BagPosition::at(runs_[first].offset), runs_[first].state);
            return;
        }
        std::size_t run = first;
        State state = runs_[first].state;
        BagPosition position = BagPosition::at(runs_[first].offset);
        if (continuation_.valid && continuation_.time <= start && continuation_.run >= first) {
            run = continuation_.run;
            state = continuation_.state;
            position = continuation_.position;
        }
        const std::size_t endMessage = runs_.endOffset(last - 1);
        if (position.message >= endMessage) return;
        if constexpr (requires { sink.allow(std::uint64_t{0}); }) {
            std::uint64_t items = 0;
            for (std::size_t k = run; k < last; ++k) items += runs_[k].items;
            sink.allow(items);
        }
        const auto& messages = index_->messages;
        // To the span's start, which a checkpoint or an earlier read's end
        // may lie well before; then to its end, where the next read goes on
        // from. The decoders put no item before another by more than 0 us
        // (kOrderSlackUs), so no read decodes past its end.
        static_assert(Decoder::kOrderSlackUs == 0);
        TimeSkipper skipper(start);
        position = decodeMessages(decoder_, *cursor_, messages, position, endMessage, state, skipper, bytesDecoded_);
        sink.stopAt = end;
        position = decodeMessages(decoder_, *cursor_, messages, position, endMessage, state, sink, bytesDecoded_);
        // Pieces refused leave the decoding wherever the refusal found it,
        // which need not be a place the decoder stopped at for a time: the
        // next read begins from a checkpoint.
        if constexpr (std::is_same_v<Sink, EventPieces>) {
            if (sink.refused()) return;
        }
        remember(end, position, state);
    }

    // The cursor reads the file and the container the index holds: it goes
    // first.
    std::unique_ptr<RandomAccessFile> file_;
    const std::shared_ptr<const Index> index_;
    std::unique_ptr<BagCursor> cursor_;
    const Decoder decoder_;
    const ChunkIndex<State>& runs_;
    Continuation continuation_;
    std::uint64_t bytesDecoded_ = 0;
    std::vector<EventRecord> sortScratch_;  // blocks of a sorted copy on disk
    std::vector<EventRecord> pieceBuffer_;  // what readRangeInPieces decodes into
};

}  // namespace quorvel
