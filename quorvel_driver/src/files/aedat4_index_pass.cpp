#include "files/aedat4_index_pass.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "files/event_sinks.h"
#include "files/parallel_work.h"
#include "files/read_notes.h"
#include "files/trigger_copy.h"

namespace quorvel {
namespace {

using namespace aedat4;

// The walk reads headers only: small reads, whatever the packets' size.
constexpr std::size_t kHeaderBlockBytes = 4096;
// Steps of a batch at most: its memory, for a file of tiny packets.
constexpr std::size_t kMostBatchSteps = 1 << 16;
// The zstd window a helper thread may take (4 MiB); a frame that asks for
// more is the calling thread's.
constexpr int kHelperZstdWindowLog = 22;
// Packets a helper takes at a time.
constexpr std::size_t kPacketsTaken = 16;

// One packet of the walk, or a header that does not fit.
struct Step {
    enum class Kind : std::uint8_t { Events, Triggers, Other, TooLarge, Broken };
    enum class Outcome : std::uint8_t { Undecided, Verified, Refused };
    std::uint64_t header = 0;
    // The next header; for a broken one the listed packet the walk goes on
    // at, or 0 when none is listed past it.
    std::uint64_t next = 0;
    std::uint64_t body = 0;
    std::uint32_t size = 0;
    Kind kind = Kind::Other;
    Outcome outcome = Outcome::Undecided;  // of an event packet's helper
    EventSummary summary;
};

// The packet headers one after the other.
class Walk {
public:
    Walk(const RandomAccessFile& file, const Aedat4Layout& layout)
        : layout_(layout), window_(file, kHeaderBlockBytes), offset_(layout.dataStart) {}

    bool ended() const { return ended_; }
    std::uint64_t offset() const { return offset_; }

    // Appends steps to `out` until their event packets' bodies come to
    // `bytes` or the batch is full, the data ends, or `stop()` says so.
    template <class Stop>
    void next(std::vector<Step>& out, std::uint64_t bytes, Stop stop) {
        std::uint64_t taken = 0;
        while (!ended_ && taken < bytes && out.size() < kMostBatchSteps && !stop()) {
            if (offset_ >= layout_.dataEnd) {
                ended_ = true;
                break;
            }
            Step step;
            step.header = offset_;
            const auto header = aedat4HeaderAt(window_, offset_, layout_.dataEnd);
            if (!header) {
                // A header that does not fit: on at the next listed packet.
                step.kind = Step::Kind::Broken;
                const auto listed = std::upper_bound(layout_.listedPackets.begin(), layout_.listedPackets.end(), offset_);
                step.next = listed == layout_.listedPackets.end() ? 0 : *listed;
                out.push_back(step);
                if (step.next == 0) {
                    ended_ = true;
                } else {
                    offset_ = step.next;
                }
                continue;
            }
            step.body = header->body;
            step.size = header->size;
            step.next = header->next;
            const bool events = header->stream == layout_.eventStream;
            const bool triggers = !events && layout_.triggerStream && header->stream == *layout_.triggerStream;
            if (events || triggers) {
                // Larger than any packet a recorder writes: not read.
                step.kind = header->size > kMaxBodyBytes ? Step::Kind::TooLarge
                                                         : (events ? Step::Kind::Events : Step::Kind::Triggers);
            }
            if (step.kind == Step::Kind::Events) taken += header->size;
            out.push_back(step);
            offset_ = header->next;
        }
    }

private:
    const Aedat4Layout& layout_;
    FileWindow window_;
    std::uint64_t offset_;
    bool ended_ = false;
};

// Folds the steps into runs, in file order, and copies the triggers.
class RunFolder {
public:
    RunFolder(const Aedat4Layout& layout, Aedat4PacketBodies& bodies, SortedEventsBuilder& triggers)
        : layout_(layout), bodies_(bodies), triggers_(triggers) {
        run_.offset = layout.dataStart;
    }

    void fold(const Step& step) {
        switch (step.kind) {
        case Step::Kind::Broken:
            closeRun(step.header);
            noteRead({FileReadNote::Kind::DamagedData, step.header, lastTime_, layout_.dataEnd - step.header});
            if (step.next != 0) run_.offset = step.next;
            return;
        case Step::Kind::Events: takeEvents(step); break;
        case Step::Kind::Triggers: takeTriggers(step); break;
        case Step::Kind::TooLarge:
            noteRead({FileReadNote::Kind::SkippedPacket, step.header, lastTime_, 1});
            break;
        case Step::Kind::Other: break;
        }
        if (step.next - run_.offset >= kAedat4RunBytes || runEvents_ >= kAedat4RunEvents) closeRun(step.next);
    }

    // The index's runs and totals once every step is folded.
    void finish(std::uint64_t endOffset, Aedat4Index& index) {
        closeRun(endOffset);
        index.runs = std::move(runs_);
        index.runs.seal(layout_.dataEnd);
        index.events = events_;
        index.items = events_ + triggerCount_;
        if (index.items != 0) {
            index.start = firstTrigger_;
            index.end = triggerCount_ != 0 ? lastTrigger_ + 1 : 0;
            if (events_ != 0) {
                index.start = std::min(index.start, index.runs[0].minTimeFromHere);
                index.end = std::max(index.end, index.runs[index.runs.size() - 1].maxTimeSoFar + 1);
            }
        }
        index.statistics = statistics_;
    }

    bool outOfOrder() const { return outOfOrder_; }

    // The trigger sink of the trigger copy.
    void trigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
        triggers_.add(storedTrigger(t, channel, value));
        ++triggerCount_;
        firstTrigger_ = std::min(firstTrigger_, t);
        lastTrigger_ = std::max(lastTrigger_, t);
    }

private:
    void takeEvents(const Step& step) {
        EventSummary summary = step.summary;
        bool read = step.outcome == Step::Outcome::Verified;
        if (step.outcome == Step::Outcome::Undecided) {
            // Larger than a helper takes, or beyond its limits: here.
            EventSummarizer summarizer(layout_.width, layout_.height);
            read = bodies_.events(step.body, step.size, summarizer);
            summary = summarizer.summary();
        }
        if (!read) {
            noteRead({FileReadNote::Kind::DamagedData, step.header, lastTime_, step.size});
            return;
        }
        if (summary.events == 0) return;
        // Never more than its share in a run with others.
        if (runEvents_ != 0 && runEvents_ + summary.events > kAedat4RunEvents) closeRun(step.header);
        runEvents_ += summary.events;
        runMin_ = std::min(runMin_, summary.minTime);
        runMax_ = std::max(runMax_, summary.maxTime);
        outOfOrder_ = outOfOrder_ || !summary.inOrder || summary.firstTime < lastTime_;
        lastTime_ = summary.lastTime;
    }

    void takeTriggers(const Step& step) {
        bool tooLarge = false;
        if (bodies_.triggers(step.body, step.size, *this, tooLarge)) return;
        noteRead({tooLarge ? FileReadNote::Kind::SkippedPacket : FileReadNote::Kind::DamagedData, step.header, lastTime_,
                  tooLarge ? 1 : step.size});
    }

    // The run's events; its triggers are not among them, so that the run's
    // times are those of its events.
    void closeRun(std::uint64_t endOffset) {
        run_.items = runEvents_;
        run_.minTime = runMin_;
        run_.maxTime = runMax_;
        run_.state.offset = endOffset;
        if (run_.items != 0) {
            runs_.add(run_);
            events_ += run_.items;
        }
        runEvents_ = 0;
        runMin_ = kNoTime;
        runMax_ = 0;
        run_ = Aedat4Run{};
        run_.offset = endOffset;
    }

    void noteRead(const FileReadNote& note) { addReadNote(statistics_, note); }

    const Aedat4Layout& layout_;
    Aedat4PacketBodies& bodies_;
    SortedEventsBuilder& triggers_;
    ChunkIndex<Aedat4RunEnd> runs_;
    Aedat4Run run_;
    std::uint64_t runEvents_ = 0;
    std::uint64_t runMin_ = kNoTime;
    std::uint64_t runMax_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t lastTime_ = 0;  // of the latest event of the stream
    bool outOfOrder_ = false;
    std::uint64_t triggerCount_ = 0;
    std::uint64_t firstTrigger_ = kNoTime;
    std::uint64_t lastTrigger_ = 0;
    FileReadStatistics statistics_;
};

void refuse(const std::string& reason, std::string* refusal) {
    if (refusal != nullptr) *refusal = reason;
}

}  // namespace

std::optional<Aedat4Index> indexAedat4File(const RandomAccessFile& file, const Aedat4Layout& layout,
                                           const SortLimits& sorting, const Aedat4PassPlan& plan,
                                           const OpenCancellation* cancellation, std::string* refusal) {
    const auto stop = [cancellation] { return cancelledBy(cancellation); };
    // Threads only where the data pays for them.
    const std::uint64_t perThread = std::max<std::uint64_t>(plan.bytesPerThread, 1);
    const std::uint64_t dataBytes = layout.dataEnd - std::min(layout.dataEnd, layout.dataStart);
    const unsigned asked = plan.threads != 0 ? plan.threads : openThreads();
    const auto threads = static_cast<unsigned>(std::clamp<std::uint64_t>(dataBytes / perThread, 1, asked));

    Aedat4PacketBodies bodies(file, layout.compression, layout.width, layout.height,
                              BodyDecompressor::kLargestZstdWindowLog, cancellation);
    std::vector<std::unique_ptr<Aedat4PacketBodies>> helpers;
    for (unsigned i = 0; i < threads && threads > 1; ++i) {
        helpers.push_back(std::make_unique<Aedat4PacketBodies>(file, layout.compression, layout.width, layout.height,
                                                               kHelperZstdWindowLog, cancellation));
    }
    SortedEventsBuilder triggerCopy(sorting, cancellation);
    RunFolder folder(layout, bodies, triggerCopy);
    Walk walk(file, layout);
    const std::uint64_t batchBytes = perThread * threads;

    std::vector<Step> folding, batch, following;
    const auto foldAll = [&](const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            if (stop()) break;
            folder.fold(step);
        }
        bodies.release();
    };
    // A first batch of one thread's share, so that the helpers start early.
    walk.next(batch, perThread, stop);
    while (!batch.empty() && !stop()) {
        if (threads > 1) {
            // The event packets of this batch on every thread; meanwhile one
            // of them walks the next batch's headers, then folds the one
            // before, in file order.
            std::atomic<std::size_t> slots{0}, taken{0};
            runOnThreads(threads, [&] {
                const std::size_t slot = slots++;
                if (slot == 0) {
                    walk.next(following, batchBytes, stop);
                    foldAll(folding);
                }
                Aedat4PacketBodies& mine = *helpers[slot % helpers.size()];
                // Consecutive packets to a thread, so that one read of its
                // window holds several of its own.
                for (std::size_t first = taken.fetch_add(kPacketsTaken); first < batch.size() && !stop();
                     first = taken.fetch_add(kPacketsTaken)) {
                    for (std::size_t i = first; i < std::min(batch.size(), first + kPacketsTaken); ++i) {
                        Step& step = batch[i];
                        if (step.kind != Step::Kind::Events) continue;
                        switch (mine.summaryIfWhole(step.body, step.size, step.summary)) {
                        case Aedat4PacketBodies::Whole::Verified: step.outcome = Step::Outcome::Verified; break;
                        case Aedat4PacketBodies::Whole::Refused: step.outcome = Step::Outcome::Refused; break;
                        case Aedat4PacketBodies::Whole::Undecided: break;
                        }
                    }
                }
                mine.release();
            });
            std::swap(folding, batch);
        } else {
            walk.next(following, batchBytes, stop);
            foldAll(batch);
        }
        std::swap(batch, following);
        following.clear();
    }
    foldAll(folding);
    if (stop()) return std::nullopt;

    Aedat4Index index;
    index.threads = threads;
    folder.finish(walk.offset(), index);
    index.triggers = triggerCopy.finish();
    if (!index.triggers) {
        if (!triggerCopy.cancelled()) refuse("the triggers cannot be sorted: " + triggerCopy.error(), refusal);
        return std::nullopt;
    }
    if (folder.outOfOrder()) {
        // The events copied in time order: a second walk of the runs.
        SortedEventsBuilder builder(sorting, cancellation);
        EventAppender<SortedEventsBuilder> appender(builder);
        for (std::size_t i = 0; i < index.runs.size() && !stop(); ++i) walkAedat4Run(bodies, layout, index.runs[i], appender, stop);
        bodies.release();
        if (stop()) return std::nullopt;
        index.sorted = builder.finish();
        if (!index.sorted) {
            if (!builder.cancelled()) {
                refuse("the events are out of time order and cannot be sorted: " + builder.error(), refusal);
            }
            return std::nullopt;
        }
        // Reads come from the copy from now on.
        index.runs = {};
        index.statistics.sortedCopy = true;
    }
    index.bytesDecoded = bodies.bytesDecoded();
    for (const auto& helper : helpers) index.bytesDecoded += helper->bytesDecoded();
    return index;
}

}  // namespace quorvel
