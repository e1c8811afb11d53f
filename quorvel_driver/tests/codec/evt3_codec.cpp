/*
 * Turns events and triggers into 16-bit EVT 3.0 words and reads them back. On the way out,
 * mergeByTime puts both lists in one order, and the Encoder remembers the time, row and run it has
 * open, so that state is written when it changes. The file form adds a header and stores words low
 * byte first. On the way back, decode holds the matching state and stamps an item with the time
 * and row held when its word comes.
 */
#include "evt3_codec.h"

#include <algorithm>

namespace test_codec::evt3 {
namespace {

// The payload is cut to twelve bits so that it can't spill into the type above it. addrX(5, 1) has
// payload 0x805 and gives the word 0x2805.
std::uint16_t make(unsigned type, unsigned payload) { return static_cast<std::uint16_t>((type << 12) | (payload & 0x0FFFu)); }

constexpr std::uint64_t kUnitUs = 4096;    // one TIME_HIGH unit
constexpr std::uint64_t kRange = 4096;     // TIME_HIGH values
constexpr std::uint64_t kLowMask = 0x0FFF;

// Tracks what a reader will know after the words so far. Events of a run are held back until
// closeRun, so finish() must follow the last item or that run is lost. Both references must
// outlive the encoder.
class Encoder {
public:
    Encoder(const Options& options, std::vector<std::uint16_t>& out) : options_(options), out_(out) {}

    void event(const Event& e) {
        // x must rise, because a mask can't show order or repeats. It may reach into the next
        // 12-column word at most; a wider gap starts a new run.
        if (run_.open && e.t == run_.t && e.y == run_.y && e.p == run_.p && e.x > run_.lastX && e.x < run_.wordBase + 24 &&
            options_.vectors) {
            // With x at 100, 103 and 115, the first word starts at 100 and has mask 0x9. 115 is
            // past its last column, 111, so that word goes out and 115 becomes bit 3 of the word
            // at 112.
            if (e.x >= run_.wordBase + 12) {
                flushRunWord(false);
                run_.wordBase += 12;
                run_.mask = 0;
            }
            run_.mask |= 1u << (e.x - run_.wordBase);
            run_.lastX = e.x;
            ++run_.count;
            return;
        }
        // The held run belongs to the old time and row, so its words must go out before new ones.
        closeRun();
        setTime(e.t);
        if (!haveY_ || e.y != y_) {
            out_.push_back(addrY(e.y));
            y_ = e.y;
            haveY_ = true;
        }
        run_ = Run{true, false, e.t, e.y, e.p, e.x, e.x, 1u, 1};
    }

    void trigger(const Trigger& g) {
        closeRun();
        setTime(g.t);
        // Qualified, since inside the class the plain name would find this method.
        out_.push_back(evt3::trigger(g.channel, g.value));
    }

    void finish() { closeRun(); }

private:
    struct Run {
        bool open = false;
        bool baseWritten = false;
        std::uint64_t t = 0;
        std::uint16_t y = 0;
        std::uint8_t p = 0;
        std::uint32_t lastX = 0;
        std::uint32_t wordBase = 0;
        std::uint32_t mask = 0;
        std::uint32_t count = 0;
    };

    void putTimeHigh(std::uint64_t units, unsigned low) {
        for (unsigned copy = 0; copy < std::max(1u, options_.timeHighCopies); ++copy) {
            out_.push_back(timeHigh(static_cast<unsigned>(units % kRange)));
        }
        if (options_.timeLowAfterTimeHigh) {
            out_.push_back(timeLow(low));
            low_ = low;
        }
    }

    void setTime(std::uint64_t t) {
        const std::uint64_t target = t / kUnitUs;
        const auto low = static_cast<unsigned>(t & kLowMask);
        if (!haveTime_) {
            haveTime_ = true;
            units_ = target < kRange ? target : 0;
            putTimeHigh(units_, low);
        }
        if (target < units_) {
            units_ = target;  // a decrease, written as it comes
            putTimeHigh(units_, low);
        }
        // With steps of 2047, a first time of 20,000,000 us has target 4882 and starts from 0:
        // then come 2047, 4094 and 4882, the last written as 786 (4882 - 4096).
        while (units_ < target) {
            const std::uint64_t step = options_.keepAliveUnits == 0 ? target - units_
                                                                    : std::min<std::uint64_t>(target - units_, options_.keepAliveUnits);
            units_ += step;
            putTimeHigh(units_, low);
        }
        if (low != low_) {
            out_.push_back(timeLow(low));
            low_ = low;
        }
    }

    void flushRunWord(bool last) {
        if (!run_.baseWritten) {
            out_.push_back(vectBaseX(static_cast<unsigned>(run_.wordBase), run_.p));
            run_.baseWritten = true;
        }
        // VECT_8 fits when no bit above 7 is set, but just at the end of a run: it moves a
        // reader's base on by 8, while wordBase moves by 12.
        out_.push_back(last && run_.mask < 0x100u ? vect8(run_.mask) : vect12(run_.mask));
    }

    void closeRun() {
        if (!run_.open) return;
        // A lone event takes one ADDR_X instead of a base and a vector. With vectors off, every
        // run ends here, since event() never extends one.
        if (run_.count == 1 && !run_.baseWritten) {
            out_.push_back(addrX(run_.lastX, run_.p));
        } else {
            flushRunWord(true);
        }
        run_.open = false;
    }

    const Options& options_;
    std::vector<std::uint16_t>& out_;
    bool haveTime_ = false;
    std::uint64_t units_ = 0;  // time >> 12 as written, wraps included
    unsigned low_ = ~0u;       // no TIME_LOW yet: readers start from 0, but say it anyway
    bool haveY_ = false;
    std::uint16_t y_ = 0;
    Run run_;
};

}  // namespace

std::uint16_t addrY(unsigned y) { return make(0x0, y & 0x7FFu); }
std::uint16_t addrX(unsigned x, unsigned polarity) { return make(0x2, (x & 0x7FFu) | ((polarity & 1u) << 11)); }
std::uint16_t vectBaseX(unsigned x, unsigned polarity) { return make(0x3, (x & 0x7FFu) | ((polarity & 1u) << 11)); }
std::uint16_t vect12(unsigned mask) { return make(0x4, mask); }
std::uint16_t vect8(unsigned mask) { return make(0x5, mask & 0xFFu); }
std::uint16_t timeLow(unsigned low) { return make(0x6, low); }
std::uint16_t timeHigh(unsigned high) { return make(0x8, high); }
std::uint16_t trigger(unsigned channel, unsigned value) { return make(0xA, ((channel & 0xFu) << 8) | (value & 1u)); }
std::uint16_t others(unsigned subtype) { return make(0xE, subtype); }
std::uint16_t continued4(unsigned bits) { return make(0x7, bits & 0xFu); }
std::uint16_t continued12(unsigned bits) { return make(0xF, bits); }
std::uint16_t padding() { return make(0x9, 0); }

std::vector<std::uint16_t> encodeWords(const std::vector<Event>& events, const std::vector<Trigger>& triggers,
                                       const Options& options) {
    std::vector<std::uint16_t> words = options.prefix;
    // The prefix is already in words, but the encoder takes no account of it and still writes its
    // own first time and row.
    Encoder encoder(options, words);
    for (const StreamItem& item : mergeByTime(events, triggers)) {
        if (item.isTrigger) {
            encoder.trigger(triggers[item.index]);
        } else {
            encoder.event(events[item.index]);
        }
    }
    encoder.finish();
    return words;
}

Bytes encodeRaw(unsigned width, unsigned height, const std::vector<std::uint16_t>& words, const Options& options) {
    Bytes out;
    appendText(out, options.header ? *options.header : evtHeader("3.0", "EVT3", width, height));
    for (const std::uint16_t w : words) appendLittleEndian(out, w, 2);
    if (options.cutOffLastWord) out.push_back(0x42);
    return out;
}

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options) {
    Options raw = options;
    raw.prefix.clear();
    return encodeRaw(width, height, encodeWords(events, triggers, options), raw);
}

std::vector<std::uint16_t> words(const Bytes& file) {
    std::vector<std::uint16_t> out;
    for (std::size_t at = readEvtHead(file).dataOffset; at + 2 <= file.size(); at += 2) {
        out.push_back(static_cast<std::uint16_t>(loadLittleEndian(file.data() + at, 2)));
    }
    return out;
}

Decoded decode(const Bytes& file) {
    const EvtHead head = readEvtHead(file);
    Decoded out;
    out.width = head.width;
    out.height = head.height;
    bool haveTime = false, haveY = false, haveBase = false;
    std::uint64_t wraps = 0;
    unsigned high = 0, low = 0, y = 0, baseX = 0, vectorPolarity = 0;
    // One wrap, high 786 and low 3328 give 16,777,216 + 3,219,456 + 3,328 = 20,000,000 us.
    auto now = [&] { return (wraps << 24) | (static_cast<std::uint64_t>(high) << 12) | low; };
    auto emit = [&](unsigned x, unsigned p) {
        if (!haveTime || !haveY || x > 2047) return;
        out.events.push_back({now(), static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(p)});
    };
    auto vector = [&](unsigned mask, unsigned bits) {
        if (!haveBase) return;
        for (unsigned i = 0; i < bits; ++i) {
            if (mask >> i & 1u) emit(baseX + i, vectorPolarity);
        }
        // Moves on even when no bit was set or the events were dropped, so that the next vector
        // starts at its own column.
        baseX += bits;
    };
    for (std::size_t at = head.dataOffset; at + 2 <= file.size(); at += 2) {
        const auto w = static_cast<unsigned>(loadLittleEndian(file.data() + at, 2));
        const unsigned payload = w & 0x0FFFu;
        switch (w >> 12) {
        case 0x0: y = w & 0x7FFu; haveY = true; break;
        case 0x2: emit(w & 0x7FFu, (w >> 11) & 1u); break;
        case 0x3: baseX = w & 0x7FFu; vectorPolarity = (w >> 11) & 1u; haveBase = true; break;
        case 0x4: vector(payload, 12); break;
        case 0x5: vector(payload & 0xFFu, 8); break;
        case 0x6: low = payload; break;
        case 0x8:
            // A step forward of 2047 from 3000 arrives as 951, a drop of 2049, and counts as a
            // wrap. A drop of 2048 or less is time going back.
            if (haveTime && payload < high && high - payload > 2048) ++wraps;
            high = payload;
            haveTime = true;
            break;
        case 0xA:
            if (haveTime) out.triggers.push_back({now(), static_cast<std::uint8_t>((w >> 8) & 0xFu), static_cast<std::uint8_t>(w & 1u)});
            break;
        default: break;  // CONTINUED, OTHERS, padding: nothing for events
        }
    }
    return out;
}

}  // namespace test_codec::evt3
