// IndexPass: the opening pass of a file reader. It cuts the file's data into
// chunks at places fixed by the data alone (every kChunkBytes from the
// data's start; for text, the line start at or after each) and keeps, per
// chunk, the decoder state at its first byte, what it holds and the times it
// spans (chunk_index.h); nothing is materialised. It finds the file's span
// and size too, and makes the sorted copy of a file out of time order.
//
// A large file is counted on several threads. Its data is cut into
// stretches of whole chunks, each counted from a fresh decoder state (the
// true state at a stretch's start is known only once everything before it
// is decoded), and the stretches are joined in order by a short sequential
// fix-up: from each stretch's start, the true state decodes its chunks again
// until, at the start of a chunk, the state counted from the guess agrees
// with it but for an offset (whole wraps of the time counter, running
// counts: formats/state_offset.h). Usually that is a chunk or two into the
// stretch; what was counted from there on is kept, moved by the offset. A
// stretch whose guess never agrees is decoded again whole. Either way the
// index is the one a single thread makes, checkpoint for checkpoint.
//
// An open that is asked to give up (IndexedFileSetup::cancellation) is
// asked between chunks by every thread of the pass, in the fix-up and in
// the pass that makes the sorted copy (between its chunks and the steps of
// its sort and merge); once it says so the pass ends, makes no index and
// leaves nothing behind.
//
// Threads: run() starts the threads it uses and joins them before it
// returns; the file is read by all of them at once (positioned reads).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "files/block_buffer.h"
#include "files/chunk_index.h"
#include "files/event_sinks.h"
#include "files/file_index.h"
#include "files/open_cancellation.h"
#include "files/parallel_work.h"
#include "platform/random_access_file.h"
#include "files/read_notes.h"
#include "files/sorted_events.h"
#include "files/trigger_copy.h"
#include "formats/state_offset.h"
#include "quorvel/file_report.h"

namespace quorvel {

// The refusal of a pass that found no event nor trigger where the setup
// requires some.
inline constexpr const char* kHoldsNoEvents = "it holds no events";

// How the opening pass shares its work out.
struct IndexPassPlan {
    // 0: as many as openThreads() says (QUORVEL_OPEN_THREADS, or the
    // machine's).
    unsigned threads = 0;
    // No stretch holds fewer chunks (4 MiB, whatever the build's chunk size):
    // below that a thread costs more than it saves, so small files are
    // counted on one.
    std::size_t minStretchChunks = (std::size_t{4} << 20) / kChunkBytes;
    // Stretches per thread, so that a thread done early takes another: the
    // data is seldom equally dense throughout.
    std::size_t stretchesPerThread = 4;
};

// What a format's factory knows of the file before the index pass.
struct IndexedFileSetup {
    std::uint64_t dataOffset = 0;  // where the decoder's data starts
    unsigned width = 0;            // 0 and 0: 1 + the largest coordinates of the events
    unsigned height = 0;
    bool requireItems = false;     // a file without events or triggers is not this format
    SortLimits sorting;            // for a file out of time order
    IndexPassPlan pass;
    FileFormat format;             // what the reader's report names
    // Asked between pieces of the pass; null: the pass runs to its end.
    const OpenCancellation* cancellation = nullptr;
    // Where the reason goes when the pass refuses the file; may be null.
    std::string* refusal = nullptr;
    // Added to every time the decoder gives, for the reader's callers (the
    // index keeps the decoder's own times); at most kMaxStartTimeUs.
    std::uint64_t timeOffsetUs = 0;
};

// Whether a decoder's triggers are copied in time order by the pass and read
// from the copy (trigger_copy.h), so that they need not be in time order
// with the events: a decoder says so with `static constexpr bool
// kTriggersApart = true` (a format whose triggers come in packets or records
// of their own, or whose events may be read from a sorted copy). A trait of
// the decoder's rather than of the file's, so that the readers of other
// formats hold no code for it: the inliner gives the others' loops less
// room the more code their reader holds (EVT 2.0 counted five times slower
// when its decoder stopped being inlined).
template <class Decoder>
constexpr bool triggersApart() {
    if constexpr (requires { Decoder::kTriggersApart; }) {
        return Decoder::kTriggersApart;
    } else {
        return false;
    }
}

// TrackExtent: the size comes from the events (the setup gives none).
template <class Decoder, bool TrackExtent>
class IndexPass {
public:
    using State = typename Decoder::State;
    using Index = FileIndex<State>;

    static_assert(Decoder::kWordBytes == 0 || kChunkBytes % Decoder::kWordBytes == 0,
                  "chunks begin on whole words");

    // `file` and `decoder` must outlive the pass.
    IndexPass(const RandomAccessFile& file, const Decoder& decoder, const IndexedFileSetup& setup)
        : file_(file), decoder_(decoder), setup_(setup), dataOffset_(std::min(setup.dataOffset, file.size())),
          size_(file.size()) {}

    // The index of the data decoded from `initial`. Empty when the file
    // holds no events nor triggers and the setup requires some, when it is
    // out of time order and its sorted copy cannot be made or its triggers
    // cannot be copied (the reason goes to the setup's refusal), or when
    // the open was cancelled.
    std::optional<Index> run(const State& initial) {
        BlockBuffer blocks(file_, dataOffset_);
        std::uint64_t dataEnd = dataOffset_;
        std::vector<ChunkCount> chunks = countAll(initial, blocks, dataEnd);
        if (cancelled()) return std::nullopt;
        Index index = fold(chunks, dataEnd);
        chunks = {};
        if (index.items == 0 && setup_.requireItems) {
            if (setup_.refusal != nullptr) *setup_.refusal = kHoldsNoEvents;
            return std::nullopt;
        }
        findSpan(index, blocks);
        if constexpr (triggersApart<Decoder>()) {
            if (!triggerChunks_.empty() && !copyTriggers(index, blocks)) return std::nullopt;
        }
        noteCutOff(index);
        if constexpr (Decoder::kMayBeOutOfOrder) {
            if (index.outOfOrder && !sortCopy(index, initial, blocks)) return std::nullopt;
        }
        index.bytesDecoded += blocks.bytesDecoded();
        return index;
    }

private:
    // What a chunk's count keeps beside the number: times where the chunk
    // bounds come from the items, the order where it may be broken, the
    // size where no header gives it. Each costs a compare and select per
    // event, so none is kept that the index does not need.
    using Counter = EventCounter<!Decoder::kTimeOrdered, Decoder::kMayBeOutOfOrder, TrackExtent>;

    bool cancelled() const { return cancelledBy(setup_.cancellation); }

    void refuse(const std::string& reason) const {
        if (setup_.refusal != nullptr) *setup_.refusal = reason;
    }

    // What one chunk holds, with what joining chunks counted apart needs.
    struct ChunkCount {
        Checkpoint<State> entry;
        std::uint64_t events = 0;
        std::uint32_t maxX = 0;  // of the events, when there are any
        std::uint32_t maxY = 0;
        // With Decoder::kMayBeOutOfOrder: the first and last event's times,
        // and whether an event came before the one just before it in the
        // chunk.
        std::uint64_t firstTime = kNoTime;
        std::uint64_t lastTime = 0;
        bool outOfOrder = false;
        std::uint64_t triggers = 0;
        std::array<std::uint64_t, kNoteKinds> noted{};  // what the decoder noted, by kind
        DamageTally damage;  // what the decoder met in the chunk that a clean file would not hold
    };

    // The chunks of the data [from, to), counted from some state.
    struct Stretch {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::vector<ChunkCount> chunks;
        State end{};                 // the state where counting ended
        std::uint64_t endOffset = 0;  // and the offset
        bool ended = false;           // the data ended before `to`
    };

    // The chunks of the whole data, on as many threads as pay; `dataEnd`
    // becomes where the data ended.
    std::vector<ChunkCount> countAll(const State& initial, BlockBuffer& blocks, std::uint64_t& dataEnd) {
        const std::uint64_t nominalChunks = (size_ - dataOffset_ + kChunkBytes - 1) / kChunkBytes;
        const IndexPassPlan& plan = setup_.pass;
        const unsigned threads = plan.threads != 0 ? plan.threads : openThreads();
        const std::uint64_t stretches =
            std::min<std::uint64_t>(std::uint64_t{threads} * std::max<std::size_t>(plan.stretchesPerThread, 1),
                                    nominalChunks / std::max<std::size_t>(plan.minStretchChunks, 1));
        if (threads <= 1 || stretches <= 1) {
            Stretch whole = countStretch(blocks, dataOffset_, size_, initial);
            dataEnd = whole.endOffset;
            return std::move(whole.chunks);
        }

        std::vector<Stretch> parts(static_cast<std::size_t>(stretches));
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> decoded{0};
        runOnThreads(static_cast<unsigned>(std::min<std::uint64_t>(threads, stretches)), [&] {
            BlockBuffer own(file_, dataOffset_);
            for (std::size_t r = next++; r < parts.size() && !cancelled(); r = next++) {
                const std::uint64_t from = chunkStartAtOrAfter(dataOffset_ + r * nominalChunks / stretches * kChunkBytes);
                const std::uint64_t to = r + 1 < parts.size()
                                             ? chunkStartAtOrAfter(dataOffset_ + (r + 1) * nominalChunks / stretches * kChunkBytes)
                                             : size_;
                // Only the first stretch knows its state: the others guess.
                parts[r] = countStretch(own, from, to, r == 0 ? initial : State{});
            }
            decoded += own.bytesDecoded();
        });
        passBytes_ += decoded.load();
        stretches_ = static_cast<std::uint32_t>(parts.size());
        if (cancelled()) return {};
        return stitch(parts, blocks, dataEnd);
    }

    // Joins stretches counted from guesses into the chunks counted from the
    // start (see the top of the file).
    std::vector<ChunkCount> stitch(std::vector<Stretch>& parts, BlockBuffer& blocks, std::uint64_t& dataEnd) const {
        std::vector<ChunkCount> chunks = std::move(parts[0].chunks);
        State truth = parts[0].end;
        std::uint64_t offset = parts[0].endOffset;
        bool ended = parts[0].ended;
        for (std::size_t r = 1; r < parts.size() && !ended; ++r) {
            Stretch& guessed = parts[r];
            std::size_t k = 0;  // the guessed chunk at `offset`, once found
            while (offset < guessed.to) {
                while (k < guessed.chunks.size() && guessed.chunks[k].entry.offset < offset) ++k;
                if (k < guessed.chunks.size() && guessed.chunks[k].entry.offset == offset) {
                    const State& guess = guessed.chunks[k].entry.state;
                    const std::optional<StateOffset> shift = guess.offsetTo(truth);
                    if (shift && guess.offsetHoldsUntil(guessed.end, *shift)) {
                        for (; k < guessed.chunks.size(); ++k) chunks.push_back(shifted(guessed.chunks[k], *shift));
                        truth = guessed.end;
                        truth.shift(*shift);
                        offset = guessed.endOffset;
                        ended = guessed.ended;
                        break;
                    }
                }
                if (cancelled()) return {};
                if (!countChunk(blocks, offset, guessed.to, truth, chunks)) {
                    ended = true;
                    break;
                }
            }
        }
        dataEnd = offset;
        return chunks;
    }

    Stretch countStretch(BlockBuffer& blocks, std::uint64_t from, std::uint64_t to, State state) const {
        Stretch stretch;
        stretch.from = from;
        stretch.to = to;
        std::uint64_t offset = from;
        while (offset < to && !cancelled()) {
            if (!countChunk(blocks, offset, to, state, stretch.chunks)) {
                stretch.ended = true;
                break;
            }
        }
        stretch.end = state;
        stretch.endOffset = offset;
        return stretch;
    }

    // Counts the chunk at `offset` (ending at the next chunk start, at most
    // at `to`) from `state` and appends it to `out`; `offset` and `state`
    // move to its end. False, with nothing changed, when the chunk holds
    // nothing to decode (the data has ended).
    //
    // Everything it calls is inlined into it, whatever the compiler thinks
    // of the size of the file that instantiates it: the decoder's loop made
    // a function of its own keeps the counting cursor in memory, which made
    // the passes of EVT 2.0, EVT 2.1 and DAT seven times slower once their
    // readers' files grew.
    [[gnu::flatten]] bool countChunk(BlockBuffer& blocks, std::uint64_t& offset, std::uint64_t to, State& state,
                    std::vector<ChunkCount>& out) const {
        const std::uint64_t next = std::min(nextChunkStart(offset), to);
        ChunkCount c;
        c.entry.offset = offset;
        c.entry.state = state;
        Counter counter;
        counter.noted = &c.noted;
        counter.tally = &c.damage;
        // The block read may hold the chunks after this one, up to `to`.
        const std::uint64_t reached = blocks.decode(decoder_, offset, next, state, counter, to);
        if (reached == offset) return false;
        c.entry.items = counter.total.events + counter.triggers;
        c.entry.triggers = counter.triggers;
        if constexpr (Decoder::kTimeOrdered) {
            c.entry.minTime = c.entry.state.lowerBound();
            c.entry.maxTime = state.upperBoundSoFar();
        } else {
            c.entry.minTime = counter.total.minTime;
            c.entry.maxTime = counter.total.maxTime;
        }
        c.events = counter.total.events;
        if constexpr (TrackExtent) {
            c.maxX = counter.total.maxX;
            c.maxY = counter.total.maxY;
        }
        if constexpr (Decoder::kMayBeOutOfOrder) {
            c.firstTime = counter.total.firstTime;
            c.lastTime = counter.total.lastTime;
            c.outOfOrder = counter.total.outOfOrder;
        }
        c.triggers = counter.triggers;
        out.push_back(c);
        offset = reached;
        return true;
    }

    // A chunk counted from a guess, moved to where the true state puts it.
    static ChunkCount shifted(ChunkCount c, const StateOffset& shift) {
        c.entry.state.shift(shift);
        if (shift.timeUs == 0) return c;
        if constexpr (Decoder::kTimeOrdered) {
            // Bounds from the states, which moved alike.
            c.entry.minTime += shift.timeUs;
            c.entry.maxTime += shift.timeUs;
        } else if (c.entry.items != 0) {
            c.entry.minTime += shift.timeUs;
            c.entry.maxTime += shift.timeUs;
        }
        if constexpr (Decoder::kMayBeOutOfOrder) {
            if (c.events != 0) {
                c.firstTime += shift.timeUs;
                c.lastTime += shift.timeUs;
            }
        }
        if (c.damage.damagedBytes != 0) c.damage.firstDamageTime += shift.timeUs;
        if (c.damage.droppedEvents != 0) c.damage.firstDropTime += shift.timeUs;
        return c;
    }

    // The index of the chunks in order, with the totals, the order and the
    // size they give.
    Index fold(const std::vector<ChunkCount>& chunks, std::uint64_t dataEnd) {
        Index index;
        std::uint64_t maxX = 0, maxY = 0;
        std::uint64_t lastTime = 0;  // of the latest event so far, to see whether times go back
        std::uint64_t timeHere = 0;  // the earliest time of the chunk, or the latest before it
        for (const ChunkCount& c : chunks) {
            if (c.triggers != 0) triggerChunks_.push_back(index.chunks.size());
            if (c.entry.items != 0) timeHere = c.entry.minTime;
            for (std::size_t kind = 0; kind < kNoteKinds; ++kind) {
                if (c.noted[kind] != 0) {
                    addReadNote(index.statistics,
                                {static_cast<FileReadNote::Kind>(kind), c.entry.offset, timeHere, c.noted[kind]});
                }
            }
            if (c.entry.items != 0) timeHere = std::max(timeHere, c.entry.maxTime);
            index.chunks.add(c.entry);
            index.events += c.events;
            index.items += c.entry.items;
            noteDamage(index.statistics, c.damage);
            if (c.events == 0) continue;
            if constexpr (TrackExtent) {
                maxX = std::max<std::uint64_t>(maxX, c.maxX);
                maxY = std::max<std::uint64_t>(maxY, c.maxY);
            }
            if constexpr (Decoder::kMayBeOutOfOrder) {
                index.outOfOrder = index.outOfOrder || c.outOfOrder || c.firstTime < lastTime;
                lastTime = c.lastTime;
            }
        }
        index.dataEnd = dataEnd;
        index.chunks.seal(dataEnd);
        if constexpr (TrackExtent) {
            index.width = static_cast<std::uint16_t>(std::min<std::uint64_t>(maxX + 1, 0xFFFFu));
            index.height = static_cast<std::uint16_t>(std::min<std::uint64_t>(maxY + 1, 0xFFFFu));
        } else {
            index.width = static_cast<std::uint16_t>(setup_.width);
            index.height = static_cast<std::uint16_t>(setup_.height);
        }
        index.bytesDecoded = passBytes_;
        index.stretches = stretches_;
        return index;
    }

    // The triggers of the chunks that hold any, copied in time order.
    // False, with the reason in the setup's refusal, when there is no room
    // for the copy.
    bool copyTriggers(Index& index, BlockBuffer& blocks) {
        SortedEventsBuilder builder(setup_.sorting, setup_.cancellation);
        TriggerAppender<SortedEventsBuilder> appender(builder);
        for (const std::size_t chunk : triggerChunks_) {
            if (cancelled()) return false;
            State state = index.chunks[chunk].state;
            blocks.decode(decoder_, index.chunks[chunk].offset, index.chunks.endOffset(chunk), state, appender);
        }
        index.triggers = builder.finish();
        if (!index.triggers) {
            if (builder.cancelled() || cancelled()) return false;
            refuse("the triggers cannot be copied in time order: " + builder.error());
            return false;
        }
        return true;
    }

    // One note per kind for a chunk that met damage: its first place and
    // the chunk's total, so that the totals are exact and the first places
    // of a damaged file are kept.
    static void noteDamage(FileReadStatistics& statistics, const DamageTally& damage) {
        if (damage.damagedBytes != 0) {
            addReadNote(statistics, {FileReadNote::Kind::DamagedData, damage.firstDamageOffset, damage.firstDamageTime,
                                     damage.damagedBytes});
        }
        if (damage.droppedEvents != 0) {
            addReadNote(statistics, {FileReadNote::Kind::DroppedEvents, damage.firstDropOffset, damage.firstDropTime,
                                     damage.droppedEvents});
        }
    }

    // The data ends inside a word or record: the reader ignores the
    // partial one, and says so.
    void noteCutOff(Index& index) const {
        if constexpr (Decoder::kWordBytes != 0) {
            if (index.dataEnd < size_) {
                addReadNote(index.statistics,
                            {FileReadNote::Kind::Truncated, index.dataEnd, index.end != 0 ? index.end - 1 : 0, size_ - index.dataEnd});
            }
        }
    }

    // The exact span: decodes the first and last chunks that hold anything
    // when times are in order; from the exact chunk bounds otherwise.
    void findSpan(Index& index, BlockBuffer& blocks) const {
        if (index.items == 0) return;
        const ChunkIndex<State>& chunks = index.chunks;
        std::size_t first = 0, last = chunks.size() - 1;
        while (chunks[first].items == 0) ++first;
        while (chunks[last].items == 0) --last;
        if constexpr (Decoder::kTimeOrdered) {
            // A small file is one chunk: decoded once for both ends.
            const TimeExtent head = extentOf(chunks, first, blocks);
            index.start = head.extent.minTime;
            index.end = (last == first ? head : extentOf(chunks, last, blocks)).extent.maxTime + 1;
        } else {
            index.start = chunks[0].minTimeFromHere;
            index.end = chunks[chunks.size() - 1].maxTimeSoFar + 1;
        }
    }

    TimeExtent extentOf(const ChunkIndex<State>& chunks, std::size_t chunk, BlockBuffer& blocks) const {
        State state = chunks[chunk].state;
        TimeExtent extent;
        blocks.decode(decoder_, chunks[chunk].offset, chunks.endOffset(chunk), state, extent);
        return extent;
    }

    // Copies the events in time order (a second pass over the file, chunk
    // by chunk). False when there is no room for the copy (the reason goes
    // to the setup's refusal), or when the open was cancelled.
    bool sortCopy(Index& index, State state, BlockBuffer& blocks) const {
        SortedEventsBuilder builder(setup_.sorting, setup_.cancellation);
        EventAppender<SortedEventsBuilder> appender(builder);
        for (std::size_t i = 0; i < index.chunks.size(); ++i) {
            if (cancelled()) return false;
            blocks.decode(decoder_, index.chunks[i].offset, index.chunks.endOffset(i), state, appender);
        }
        index.sorted = builder.finish();
        if (!index.sorted) {
            if (builder.cancelled() || cancelled()) return false;
            refuse("the events are out of time order and cannot be sorted: " + builder.error());
            return false;
        }
        // Reads come from the copy from now on.
        index.chunks = {};
        return true;
    }

    // Where the chunk after the one at `offset` begins.
    std::uint64_t nextChunkStart(std::uint64_t offset) const {
        return chunkStartAtOrAfter(dataOffset_ + ((offset - dataOffset_) / kChunkBytes + 1) * kChunkBytes);
    }

    // The chunk start for the place `nominal` (a multiple of kChunkBytes
    // from the data's start): there, or for text at the next line start.
    std::uint64_t chunkStartAtOrAfter(std::uint64_t nominal) const {
        if (nominal >= size_) return size_;
        if constexpr (Decoder::kWordBytes != 0) {
            return nominal;
        } else {
            return lineStartAtOrAfter(nominal);
        }
    }

    // `offset` when the byte before it ends a line (or it is the data's
    // start), else the byte after the next '\n'; the data's end when no line
    // starts there. Each byte is looked at by one search at most: the next
    // search begins at a place past this one's result.
    std::uint64_t lineStartAtOrAfter(std::uint64_t offset) const {
        if (offset <= dataOffset_) return dataOffset_;
        std::array<std::uint8_t, 4096> bytes;
        for (std::uint64_t at = offset - 1; at < size_;) {
            const std::size_t got = file_.readAt(at, bytes.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - at)));
            if (got == 0) break;
            if (const void* newline = std::memchr(bytes.data(), '\n', got)) {
                return at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(newline) - bytes.data()) + 1;
            }
            at += got;
        }
        return size_;
    }

    const RandomAccessFile& file_;
    const Decoder& decoder_;
    const IndexedFileSetup& setup_;
    const std::uint64_t dataOffset_;
    const std::uint64_t size_;
    std::uint64_t passBytes_ = 0;  // decoded by the pass's own threads
    std::uint32_t stretches_ = 1;
    std::vector<std::size_t> triggerChunks_;  // the chunks that hold triggers, in order
};

}  // namespace quorvel
