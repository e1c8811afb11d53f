// PlaybackReader: the open file's reader and the frames drawn from it.
//
// A read can take seconds (a cold disk, a network share), so no JavaScript
// call reads: one thread reads at a time, and nobody else touches the file.
// That thread is the open (on its own JavaScript thread, before the file is
// installed in the session, so before any other thread can know of it), and
// afterwards the session's reading thread, the playback worker. Commands
// that want a frame (a seek, a step, "stop", "play" from the end) hand it
// over with request() and wait for it a little, never for a whole read.
//
// Two guard domains, each with its own state and reset:
// - The reading side (the file, the frame being drawn): used only by the
//   thread that reads, as said above. Never with the playback mutex held,
//   but for takeDrawnFrame(), which hands a finished frame to the session.
// - The request side (the frame asked for, what became of it, whether the
//   reading thread is reading now): guarded by the playback mutex, which
//   every member that takes a `lock` expects held on entry and holds again
//   on return (it is released while waiting or reading). The counters that
//   tell a draw it is no longer wanted are atomic, so that the reading
//   thread can ask between the pieces of a read without the mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvel/file_reader.h"
#include "quorvel/span_access.h"

namespace quorvel_native {

// A frame asked for: the window of the file it shows, the timestamp it
// carries, and where the cursor goes once it is shown; everything kept to
// the file.
struct PlaybackFrameJob {
    std::uint64_t fromUs = 0;
    std::uint64_t lengthUs = 0;  // limited to what is left of the file
    std::uint64_t frameTimestampUs = 0;
    std::uint64_t cursorAfterUs = 0;
};

// A requested frame as the reading thread takes it: `ticket` orders the
// requests, and a later one supersedes every earlier one not yet shown.
struct PlaybackFrameRequest {
    PlaybackFrameJob job;
    std::uint64_t ticket = 0;
};

// What became of a request by the time request() returns.
enum class PlaybackRequestOutcome {
    Shown,       // published before the return
    Following,   // the reading thread is inside a longer read; it shows the frame after it
    Superseded,  // a later request, or the file's closing, came first; it is never shown
};

// Asked between the pieces of a read: true once the frame being drawn is no
// longer wanted, so that the rest of its span is not read.
using PlaybackDrawAbandoned = std::function<bool()>;

class PlaybackReader {
public:
    // Events per piece of a draw: 1 MiB of records, about what a core's L2
    // holds, so that each piece is drawn while it is still in the cache, and
    // what a draw holds at once whatever the file's density.
    static constexpr std::size_t kDrawPieceEvents = 65536;
    // How long a command waits for its frame once the reading thread reads
    // for it (or, when that thread is inside another read, from the
    // request): a read from a local disk ends well within it, so the frame
    // is out before the command returns, as the viewer expects; and with
    // the command's own work and the thread's start on a busy machine, no
    // command takes more than 50 ms however long the read.
    static constexpr std::chrono::milliseconds kRequestWait{40};
    // How long a command waits at most for an idle reading thread to begin
    // its read: a guard only, against a thread that the system does not run.
    static constexpr std::chrono::milliseconds kPickUpPatience{1000};

    PlaybackReader() = default;
    PlaybackReader(const PlaybackReader&) = delete;
    PlaybackReader& operator=(const PlaybackReader&) = delete;

    // ---- The reading side (the thread that reads; see above) ----

    // Takes the file that the open has made, for frames of width x height.
    // The EvFileSpanAccess of our driver's readers is used where the reader
    // offers it (readRange in pieces of time otherwise).
    void load(std::unique_ptr<quorvel::EvFileReader> file, std::uint16_t width, std::uint16_t height);
    // The file, for the open's timeline build; null when none is loaded.
    quorvel::EvFileReader* file() { return reading_.file.get(); }
    // Gives the file back (destroying it closes it) and forgets the frame
    // being drawn. The caller destroys it, where no one waits for it.
    std::unique_ptr<quorvel::EvFileReader> close();

    // Reads and draws the span [fromUs, fromUs + lengthUs) as a new frame,
    // the events of each piece drawn right after it is read. Returns false
    // when `abandoned()` turned true between two pieces (the frame half
    // drawn). Reader failures propagate. Does nothing without a file.
    bool draw(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned);
    // Hands the frame drawn last to `published` (swapped in: the storage
    // that `published` had is drawn into next) and returns the number of its
    // events, drawn or not. The playback mutex is held (`published` is the
    // session's), by the thread that reads.
    std::uint64_t takeDrawnFrame(std::vector<std::uint8_t>& published);

    // ---- The request side (playback mutex held, `lock`) ----

    // For a command: asks for `job` (superseding any frame asked for before
    // and not yet shown, and telling a worker frame being drawn that it is no
    // longer wanted), wakes the reading thread through `wakeReadingThread`,
    // and waits for the frame at most kRequestWait of reading. A failure of
    // the reader inside that wait is rethrown here; one after it is dropped,
    // as the requester has gone.
    PlaybackRequestOutcome request(std::unique_lock<std::mutex>& lock, const PlaybackFrameJob& job,
                                   const std::function<void()>& wakeReadingThread);

    // Whether a reading thread serves requests (set when a file is
    // installed, cleared when its thread stops): without one, request()
    // returns at once.
    void setServing(bool serving);

    // For the reading thread: the request to show next, taken off.
    bool hasRequest() const { return requests_.pending.has_value(); }
    std::optional<PlaybackFrameRequest> takeRequest();
    // Draws a taken request with the mutex released, unless a later request
    // came first or `stop` turns true. True when its frame is drawn and still
    // wanted: the caller then publishes it and calls shown(). A failure of
    // the reader goes to the requester, if it still waits.
    bool drawRequest(std::unique_lock<std::mutex>& lock, const PlaybackFrameRequest& request,
                     const std::atomic<bool>& stop);
    void shown(const PlaybackFrameRequest& request);
    // Draws a span of the reading thread's own (a worker frame) with the
    // mutex released; as draw(). Reader failures propagate, with the mutex
    // held again.
    bool drawUnlocked(std::unique_lock<std::mutex>& lock, std::uint64_t fromUs, std::uint64_t lengthUs,
                      const PlaybackDrawAbandoned& abandoned);

    // Counts a change that outdates a worker frame being drawn (a seek, a
    // step, a state change, a new file). changeMark() may be read anywhere.
    void markChange() { ++requests_.changes; }
    std::uint64_t changeMark() const { return requests_.changes.load(); }

    // Drops what was asked for (the file closes): every requester still
    // waiting returns, and nothing asked for before is shown.
    void dropRequests();

private:
    struct Reading {
        std::unique_ptr<quorvel::EvFileReader> file;
        quorvel::EvFileSpanAccess* spans = nullptr;  // the same reader, when it offers pieces
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::vector<std::uint8_t> frame;  // width * height once drawn
        std::uint64_t frameEvents = 0;
        void reset() { *this = Reading{}; }
    };
    struct Requests {
        std::optional<PlaybackFrameRequest> pending;
        std::uint64_t shownTicket = 0;
        std::uint64_t failedTicket = 0;
        std::exception_ptr failure;
        bool serving = false;
        // The reading thread is inside a read, and since when it reads for
        // `readingTicket` (0: a frame of its own).
        bool reading = false;
        std::uint64_t readingTicket = 0;
        std::chrono::steady_clock::time_point readingSince;
        // The last ticket given; a draw of an earlier one is abandoned.
        std::atomic<std::uint64_t> latestTicket{0};
        std::atomic<std::uint64_t> changes{0};
    };

    bool drawPieces(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned);
    bool drawTimePieces(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned);
    void drawEvents(const quorvel::EventRecord* events, std::size_t count);

    Reading reading_;
    Requests requests_;
    // Requesters wait here (with the playback mutex).
    std::condition_variable served_;
};

}  // namespace quorvel_native
