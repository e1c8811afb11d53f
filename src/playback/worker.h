// PlaybackWorker: the playback session's one thread of its own, which reads
// the open file (it serves the frames that commands ask for, and plays
// while the session is Playing), together with the lock that says who may
// start and stop it: its start, its stop and that lock, in one place.
//
// The worker lock is taken on JavaScript threads (any environment) and at
// unload, by whatever stops the worker and then closes, reopens or resets
// the session (an open, a shutdown, a teardown), and it is held from the
// stop to the end of what follows, so that no other environment starts a
// worker on a file that is about to close. It is taken before the playback
// mutex, never after it; the worker thread never takes it, so joining the
// worker with it held cannot deadlock, whereas joining with the playback
// mutex held would.
//
// Opens take turns: an open waits for the one that holds the lock, in the
// order they came, so that environments opening in a loop all get their
// files opened. Only when the open ahead got its turn without waiting that
// long itself, and holds it longer than kOpenPatience, is it asked to give
// up, so that a long open cannot keep a later one waiting for long, while
// two long opens in a loop still both finish, one after the other. A reset
// (shutdown, teardown, unload) asks every open ahead of it to give up at
// once. An open asked to give up fails with "openPlayback was cancelled: "
// (open_stop.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "playback/open_stop.h"

namespace quorvel_native {

class PlaybackWorker {
public:
    static constexpr std::chrono::milliseconds kOpenPatience{1000};

    // Proof that its holder holds the worker lock of one PlaybackWorker;
    // released when destroyed.
    class Lock {
    public:
        Lock(Lock&& other) noexcept : worker_(std::exchange(other.worker_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        ~Lock();
        bool holds(const PlaybackWorker& worker) const { return worker_ == &worker; }

    private:
        friend class PlaybackWorker;
        explicit Lock(PlaybackWorker& worker) : worker_(&worker) {}
        PlaybackWorker* worker_;
    };

    PlaybackWorker() = default;
    PlaybackWorker(const PlaybackWorker&) = delete;
    PlaybackWorker& operator=(const PlaybackWorker&) = delete;

    // For an open, on its JavaScript thread: waits for its turn (see above),
    // asking `stop` meanwhile, which throws once the open is to give up (its
    // environment is going, or a reset came), and which this lock's later
    // waiters may ask to give up while it is held.
    Lock lockForOpen(PlaybackOpenStop& stop);
    // For a shutdown, a teardown or the unload: asks the open that holds the
    // lock, and every open waiting before this, to give up, and waits for
    // its turn.
    Lock lockForReset();

    // Starts the thread running `body(stop)` if none runs, with `stop`
    // cleared first; `body` returns once `stop` is set. Thread creation
    // failures propagate as std::system_error.
    void start(const Lock& lock, std::function<void(const std::atomic<bool>& stop)> body);
    // Tells the thread to stop (setting the stop flag and the interrupt
    // with `playbackMutex` held, so that a thread between its test and its
    // wait cannot miss it), wakes it through `wakeup` and joins it; returns
    // at once when none runs. Never called with `playbackMutex` held.
    void stop(const Lock& lock, std::mutex& playbackMutex, std::condition_variable& wakeup);
    bool running() const { return thread_.joinable(); }

    // What ends the thread's waits early: its stop, or a frame asked for.
    // Set with the playback mutex held; cleared by the thread itself, with
    // it held, once it has looked.
    std::atomic<bool>& interrupt() { return interrupt_; }

    // At unload: a thread that cannot be joined any more (the process is
    // ending and has ended it) is left to the process's end.
    void abandonAtExit();

private:
    struct Waiter {
        PlaybackOpenStop* open = nullptr;  // null for a reset
    };

    void requireHeld(const Lock& lock) const;
    // Both take mutex_ (`lock`); the turn is the waiter's once the lock is
    // free and it is first in line.
    bool isTurnOf(const Waiter& waiter) const { return !held_ && !line_.empty() && line_.front() == &waiter; }
    Lock take(std::unique_lock<std::mutex>& lock, PlaybackOpenStop* open, bool waitedLong);
    void release();

    // Guards the line and the holder; a leaf: nothing else is taken with it.
    std::mutex mutex_;
    std::condition_variable turn_;
    std::list<Waiter*> line_;
    bool held_ = false;
    PlaybackOpenStop* holderOpen_ = nullptr;  // the open that holds the lock, if one does
    bool holderWaitedLong_ = false;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> interrupt_{false};
};

}  // namespace quorvel_native
