// BagIndexPass: the opening pass of a ROS 2 bag reader. It reads every
// message of the topic once, in decoding order, with one decoder state
// across packets: a message is decoded when its CDR reads and it is like
// the packets the reader takes (the same encoding and sensor, little-endian
// payload), and flagged skipped otherwise, as is one the container cannot
// give (a damaged chunk or row); a seq more than one past the previous
// packet's flags the packet after the gap. The messages are cut into runs at
// places fixed by their listed sizes alone (every kChunkBytes of them:
// bagRunStarts), and
// each run gets a checkpoint (the decoder state before its first message),
// what it holds and the times it spans, as the index of a file of words
// does (index_pass.h).
//
// A large bag is counted on several threads the same way too: its runs are
// cut into stretches, each counted from a fresh state (and no previous
// seq), and joined in order by a sequential fix-up that decodes each
// stretch's first runs again from the true state until, at a run's start,
// the state counted from the guess agrees with it but for an offset and
// both last saw the same seq; what was counted from there on is kept, moved
// by the offset. The index is the one a single thread makes.
//
// Threads: run() starts the threads it uses and joins them before it
// returns; each reads the file through a cursor of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "files/bag_index.h"
#include "files/bag_opening.h"
#include "files/event_sinks.h"
#include "files/index_pass.h"
#include "files/parallel_work.h"
#include "files/read_notes.h"

namespace quorvel {

// What the factory found of the packets before the pass.
struct BagPassSetup {
    std::string encoding;  // the packets decoded have this encoding, and this sensor
    unsigned width = 0;
    unsigned height = 0;
    IndexPassPlan pass;    // its chunks are runs of messages here
    SortLimits sorting;    // for packets out of time order
    BagCancelled cancelled;
    std::string* refusal = nullptr;  // where the reason goes when the pass refuses the bag
};

template <class Decoder>
class BagIndexPass {
public:
    using State = typename Decoder::State;
    using Index = BagIndex<State>;

    // `file` and `decoder` must outlive the pass.
    BagIndexPass(const RandomAccessFile& file, std::shared_ptr<const BagContainer> container, const Decoder& decoder,
                 const BagPassSetup& setup)
        : file_(file), container_(std::move(container)), decoder_(decoder), setup_(setup),
          messages_(container_->messages), scratch_(messages_.size()), runStarts_(bagRunStarts(messages_)) {}

    // The index; empty when the open was cancelled, or the packets are out
    // of time order and their sorted copy cannot be made (the reason goes to
    // the setup's refusal).
    std::unique_ptr<Index> run() {
        const auto cursor = container_->cursor(file_, true);
        if (!cursor) return {};
        std::vector<RunCount> runs = countAll(*cursor);
        if (cancelled_) return {};
        auto index = std::make_unique<Index>();
        index->container = container_;
        index->encoding = setup_.encoding;
        index->width = setup_.width;
        index->height = setup_.height;
        fold(runs, *index);
        runs = {};
        findSpan(*index, *cursor);
        if constexpr (Decoder::kMayBeOutOfOrder) {
            if (outOfOrder_ && !sortCopy(*index, *cursor)) return {};
        }
        noteFindings(*index);
        index->messages = std::move(messages_);
        index->bytesDecoded = bytes_;
        index->stretches = stretches_;
        return index;
    }

private:
    using Counter = EventCounter<!Decoder::kTimeOrdered, Decoder::kMayBeOutOfOrder>;

    // What counting carries from run to run.
    struct Carry {
        State state{};
        std::optional<std::uint64_t> seq;  // of the latest packet decoded (none yet, or unknown from a guess)
        std::uint64_t lastTime = 0;        // of the latest event, for the notes
    };

    struct RunCount {
        Checkpoint<State> entry;
        std::optional<std::uint64_t> seqBefore;  // Carry::seq at the run's start
        std::uint64_t events = 0;
        std::uint64_t firstTime = kNoTime;  // with Decoder::kMayBeOutOfOrder
        std::uint64_t lastTime = 0;
        bool outOfOrder = false;
    };

    struct Stretch {
        std::size_t from = 0;  // runs
        std::size_t to = 0;
        std::vector<RunCount> runs;
        Carry end;
        bool counted = false;
    };

    // Per message, for the notes: its seq and the time there.
    struct Scratch {
        std::uint64_t seq = 0;
        std::uint64_t time = 0;
    };

    std::size_t runCount() const { return runStarts_.size() - 1; }

    bool looked() {
        if (!cancelled_ && bagCancelled(setup_.cancelled)) cancelled_ = true;
        return cancelled_;
    }

    // Counts run `r` from `carry` (which moves to its end) and appends it.
    void countRun(BagCursor& cursor, std::size_t r, Carry& carry, std::vector<RunCount>& out, std::uint64_t& bytes) {
        RunCount c;
        c.entry.offset = runStarts_[r];
        c.entry.state = carry.state;
        c.seqBefore = carry.seq;
        Counter counter;
        for (std::size_t k = runStarts_[r]; k < runStarts_[r + 1]; ++k) {
            BagMessage& m = messages_[k];
            m.flags = 0;
            if constexpr (Decoder::kTimeOrdered) {
                scratch_[k].time = carry.state.lowerBound();
            } else {
                scratch_[k].time = counter.total.events != 0 ? counter.total.lastTime : carry.lastTime;
            }
            const auto message = cursor.message(m);
            ros2::EventPacket packet;
            if (!message || ros2::parseEventPacket(message->data, message->size, packet) != ros2::CdrResult::Ok ||
                !takes(packet)) {
                m.flags = kMessageSkipped;
                continue;
            }
            scratch_[k].seq = packet.seq;
            if (carry.seq && packet.seq > *carry.seq && packet.seq - *carry.seq > 1) m.flags = kMessageAfterGap;
            carry.seq = packet.seq;
            const PacketView view{packet.timeBaseNs, packet.payload, (m.flags & kMessageAfterGap) != 0};
            decoder_.begin(view, carry.state);
            decoder_.decode(view, 0, carry.state, counter);
            bytes += packet.payload.size;
        }
        c.entry.items = counter.total.events + counter.triggers;
        if constexpr (Decoder::kTimeOrdered) {
            c.entry.minTime = c.entry.state.lowerBound();
            c.entry.maxTime = carry.state.upperBoundSoFar();
        } else {
            c.entry.minTime = counter.total.minTime;
            c.entry.maxTime = counter.total.maxTime;
            if (counter.total.events != 0) carry.lastTime = counter.total.lastTime;
        }
        c.events = counter.total.events;
        c.firstTime = counter.total.firstTime;
        c.lastTime = counter.total.lastTime;
        c.outOfOrder = counter.total.outOfOrder;
        out.push_back(c);
    }

    bool takes(const ros2::EventPacket& packet) const {
        return packet.encoding == setup_.encoding && packet.width == setup_.width && packet.height == setup_.height &&
               !packet.bigEndianPayload;
    }

    std::vector<RunCount> countAll(BagCursor& cursor) {
        const std::size_t runs = runCount();
        const IndexPassPlan& plan = setup_.pass;
        const unsigned threads = plan.threads != 0 ? plan.threads : openThreads();
        const std::size_t stretches = std::min<std::size_t>(std::size_t{threads} * std::max<std::size_t>(plan.stretchesPerThread, 1),
                                                            runs / std::max<std::size_t>(plan.minStretchChunks, 1));
        std::vector<RunCount> counted;
        if (threads <= 1 || stretches <= 1) {
            Carry carry;
            for (std::size_t r = 0; r < runs && !looked(); ++r) countRun(cursor, r, carry, counted, bytes_);
            return counted;
        }

        std::vector<Stretch> parts(stretches);
        for (std::size_t p = 0; p < stretches; ++p) {
            parts[p].from = p * runs / stretches;
            parts[p].to = (p + 1) * runs / stretches;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<bool> stop{false};
        runOnThreads(static_cast<unsigned>(std::min<std::size_t>(threads, stretches)), [&] {
            const auto own = container_->cursor(file_, true);
            if (!own) return;  // the stretches it would have taken are counted by the fix-up
            std::uint64_t ownBytes = 0;
            for (std::size_t p = next++; p < parts.size() && !stop; p = next++) {
                Carry carry;  // only the first stretch knows its state: the others guess
                for (std::size_t r = parts[p].from; r < parts[p].to; ++r) {
                    if (bagCancelled(setup_.cancelled)) stop = true;
                    if (stop) break;
                    countRun(*own, r, carry, parts[p].runs, ownBytes);
                }
                parts[p].end = carry;
                parts[p].counted = !stop;
            }
            bytes += ownBytes;
        });
        bytes_ += bytes.load();
        if (stop || looked()) {
            cancelled_ = true;
            return counted;
        }
        stretches_ = static_cast<std::uint32_t>(parts.size());
        return stitch(parts, cursor);
    }

    // Joins stretches counted from guesses into the runs counted from the
    // start (see the top of the file).
    std::vector<RunCount> stitch(std::vector<Stretch>& parts, BagCursor& cursor) {
        std::vector<RunCount> runs;
        Carry truth;
        for (Stretch& guessed : parts) {
            std::size_t k = 0;
            for (std::size_t r = guessed.from; r < guessed.to; ++r, ++k) {
                if (guessed.counted && k < guessed.runs.size()) {
                    const RunCount& guess = guessed.runs[k];
                    const auto shift = guess.entry.state.offsetTo(truth.state);
                    if (shift && guess.seqBefore == truth.seq && guess.entry.state.offsetHoldsUntil(guessed.end.state, *shift)) {
                        for (; k < guessed.runs.size(); ++k) runs.push_back(shifted(guessed.runs[k], *shift));
                        truth = guessed.end;
                        truth.state.shift(*shift);
                        if (truth.lastTime != 0) truth.lastTime += shift->timeUs;
                        break;
                    }
                }
                if (looked()) return runs;
                countRun(cursor, r, truth, runs, bytes_);
            }
        }
        return runs;
    }

    static RunCount shifted(RunCount c, const StateOffset& shift) {
        c.entry.state.shift(shift);
        if (shift.timeUs == 0) return c;
        if (Decoder::kTimeOrdered || c.entry.items != 0) {
            c.entry.minTime += shift.timeUs;
            c.entry.maxTime += shift.timeUs;
        }
        if (c.events != 0) {
            c.firstTime += shift.timeUs;
            c.lastTime += shift.timeUs;
        }
        return c;
    }

    void fold(const std::vector<RunCount>& runs, Index& index) {
        std::uint64_t lastTime = 0;
        for (const RunCount& c : runs) {
            index.runs.add(c.entry);
            index.events += c.events;
            index.items += c.entry.items;
            if constexpr (Decoder::kMayBeOutOfOrder) {
                if (c.events == 0) continue;
                outOfOrder_ = outOfOrder_ || c.outOfOrder || c.firstTime < lastTime;
                lastTime = c.lastTime;
            }
        }
        index.runs.seal(messages_.size());
    }

    // The exact span: decodes the first and last runs that hold anything
    // when times are in order; from the exact run bounds otherwise.
    void findSpan(Index& index, BagCursor& cursor) {
        if (index.items == 0) return;
        const ChunkIndex<State>& runs = index.runs;
        std::size_t first = 0, last = runs.size() - 1;
        while (runs[first].items == 0) ++first;
        while (runs[last].items == 0) --last;
        if constexpr (Decoder::kTimeOrdered) {
            const TimeExtent head = extentOf(runs, first, cursor);
            index.start = head.extent.minTime;
            index.end = (last == first ? head : extentOf(runs, last, cursor)).extent.maxTime + 1;
        } else {
            index.start = runs[0].minTimeFromHere;
            index.end = runs[runs.size() - 1].maxTimeSoFar + 1;
        }
    }

    TimeExtent extentOf(const ChunkIndex<State>& runs, std::size_t run, BagCursor& cursor) {
        State state = runs[run].state;
        TimeExtent extent;
        decodeMessages(decoder_, cursor, messages_, BagPosition::at(runs[run].offset), runs.endOffset(run), state, extent,
                       bytes_);
        return extent;
    }

    bool sortCopy(Index& index, BagCursor& cursor) {
        SortedEventsBuilder builder(setup_.sorting);
        EventAppender<SortedEventsBuilder> appender(builder);
        State state{};
        decodeMessages(decoder_, cursor, messages_, BagPosition::at(0), messages_.size(), state, appender, bytes_);
        index.sorted = builder.finish();
        if (!index.sorted) {
            if (setup_.refusal != nullptr) {
                *setup_.refusal = "the events are out of time order and cannot be sorted: " + builder.error();
            }
            return false;
        }
        index.runs = {};  // reads come from the copy from now on
        index.found.sortedCopy = true;
        return true;
    }

    // The listing's notes, then the pass's, in decoding order.
    void noteFindings(Index& index) const {
        for (const FileReadNote& note : container_->notes) addReadNote(index.found, note);
        if (container_->truncated) index.found.truncated = true;
        std::optional<std::uint64_t> seq;
        for (std::size_t k = 0; k < messages_.size(); ++k) {
            const BagMessage& m = messages_[k];
            FileReadNote note;
            note.offset = container_->fileOffsetOf(m);
            note.timestampUs = scratch_[k].time;
            if ((m.flags & kMessageSkipped) != 0) {
                note.kind = FileReadNote::Kind::SkippedPacket;
                note.amount = 1;
                addReadNote(index.found, note);
                continue;
            }
            if ((m.flags & kMessageAfterGap) != 0 && seq) {
                note.kind = FileReadNote::Kind::SequenceGap;
                note.amount = scratch_[k].seq - *seq - 1;
                addReadNote(index.found, note);
            }
            seq = scratch_[k].seq;
        }
    }

    const RandomAccessFile& file_;
    const std::shared_ptr<const BagContainer> container_;
    const Decoder& decoder_;
    const BagPassSetup& setup_;
    std::vector<BagMessage> messages_;
    std::vector<Scratch> scratch_;
    const std::vector<std::size_t> runStarts_;  // the first message of each run, then the number of messages
    std::uint64_t bytes_ = 0;
    std::uint32_t stretches_ = 1;
    bool outOfOrder_ = false;
    bool cancelled_ = false;
};

}  // namespace quorvel
