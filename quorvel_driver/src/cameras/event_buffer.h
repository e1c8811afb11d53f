// EventBuffer: the reusable array a stream builds each batch in. It keeps its
// storage between batches (clear() only forgets the contents), so that a
// running stream allocates only while its batches still grow.
//
// Threads: owned by one stream thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

#include "quorvel/records.h"

namespace quorvel {

class EventBuffer {
public:
    EventBuffer() = default;
    EventBuffer(const EventBuffer&) = delete;
    EventBuffer& operator=(const EventBuffer&) = delete;

    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    EventRecord* data() { return storage_.get(); }
    const EventRecord* data() const { return storage_.get(); }
    EventRecord* begin() { return storage_.get(); }
    EventRecord* end() { return storage_.get() + size_; }
    const EventRecord* begin() const { return storage_.get(); }
    const EventRecord* end() const { return storage_.get() + size_; }

    // Makes room for `count` more events and returns where they go; the
    // caller writes all of them before the next call. The size grows by
    // `count` at once.
    EventRecord* extend(std::size_t count) {
        if (size_ + count > capacity_) grow(size_ + count);
        EventRecord* out = storage_.get() + size_;
        size_ += count;
        return out;
    }

    void push(std::uint64_t timestampUs, std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
        if (size_ == capacity_) grow(size_ + 1);
        EventRecord event;  // whole records, so the reserved bytes stay zero
        event.timestampUs = timestampUs;
        event.x = x;
        event.y = y;
        event.polarity = polarity;
        storage_[size_++] = event;
    }

    // Keeps the first `count` events (filters compact in place).
    void truncate(std::size_t count) { size_ = std::min(size_, count); }

    void append(const EventRecord* first, const EventRecord* last) {
        const auto count = static_cast<std::size_t>(last - first);
        std::copy(first, last, extend(count));
    }

private:
    void grow(std::size_t needed) {
        const std::size_t capacity = std::max<std::size_t>({needed, capacity_ * 2, 1024});
        auto storage = std::make_unique<EventRecord[]>(capacity);
        std::copy(storage_.get(), storage_.get() + size_, storage.get());
        storage_ = std::move(storage);
        capacity_ = capacity;
    }

    std::unique_ptr<EventRecord[]> storage_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quorvel
