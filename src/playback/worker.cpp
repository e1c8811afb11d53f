#include "playback/worker.h"

#include <stdexcept>

namespace quorvel_native {

namespace {

// How often an open waiting for its turn looks whether it is to give up
// (its environment may be going, which only its own thread can see).
constexpr std::chrono::milliseconds kWaitingOpenPoll{5};

}  // namespace

PlaybackWorker::Lock::~Lock() {
    if (worker_ != nullptr) worker_->release();
}

PlaybackWorker::Lock PlaybackWorker::take(std::unique_lock<std::mutex>& lock, PlaybackOpenStop* open,
                                          bool waitedLong) {
    line_.pop_front();
    held_ = true;
    holderOpen_ = open;
    holderWaitedLong_ = waitedLong;
    lock.unlock();
    // Those behind may move up in line.
    turn_.notify_all();
    return Lock(*this);
}

void PlaybackWorker::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        holderOpen_ = nullptr;
    }
    turn_.notify_all();
}

PlaybackWorker::Lock PlaybackWorker::lockForOpen(PlaybackOpenStop& stop) {
    using Clock = std::chrono::steady_clock;
    Waiter self{&stop};
    const Clock::time_point arrived = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    line_.push_back(&self);
    const auto leaveLine = [this, &self, &lock] {
        if (!lock.owns_lock()) lock.lock();
        line_.remove(&self);
        lock.unlock();
        turn_.notify_all();
    };
    for (;;) {
        const bool waitedLong = Clock::now() - arrived >= kOpenPatience;
        if (stop.askedToGiveUp()) {
            leaveLine();
            stop.check();  // throws
        }
        if (isTurnOf(self)) return take(lock, &stop, waitedLong);
        // An open that got its turn without waiting long gives way to one
        // that has waited long for it; one that waited long itself does not.
        if (waitedLong && holderOpen_ != nullptr && !holderWaitedLong_) holderOpen_->askToGiveUp();
        turn_.wait_for(lock, kWaitingOpenPoll);
        lock.unlock();
        try {
            stop.check();
        } catch (...) {
            leaveLine();
            throw;
        }
        lock.lock();
    }
}

PlaybackWorker::Lock PlaybackWorker::lockForReset() {
    Waiter self{};
    std::unique_lock<std::mutex> lock(mutex_);
    if (holderOpen_ != nullptr) holderOpen_->askToGiveUp();
    for (Waiter* waiter : line_) {
        if (waiter->open != nullptr) waiter->open->askToGiveUp();
    }
    line_.push_back(&self);
    turn_.wait(lock, [this, &self] { return isTurnOf(self); });
    return take(lock, nullptr, false);
}

void PlaybackWorker::requireHeld(const Lock& lock) const {
    if (!lock.holds(*this)) throw std::logic_error("the playback worker lock is not held");
}

void PlaybackWorker::start(const Lock& lock, std::function<void(const std::atomic<bool>& stop)> body) {
    requireHeld(lock);
    if (thread_.joinable()) return;
    stop_ = false;
    interrupt_ = false;
    thread_ = std::thread([this, body = std::move(body)] { body(stop_); });
}

void PlaybackWorker::stop(const Lock& lock, std::mutex& playbackMutex, std::condition_variable& wakeup) {
    requireHeld(lock);
    {
        std::lock_guard<std::mutex> guard(playbackMutex);
        stop_ = true;
        interrupt_ = true;
    }
    wakeup.notify_all();
    // The playback mutex is free here: the thread needs it to finish what
    // it is doing and see the request.
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    interrupt_ = false;
}

void PlaybackWorker::abandonAtExit() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace quorvel_native
