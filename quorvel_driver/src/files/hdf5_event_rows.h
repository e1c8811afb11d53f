// How the rows of an HDF5 file's event columns become events: t turned into
// microseconds (its offset added, its unit applied), x and y checked against
// the sensor, p made 0 or 1 (<= 0 is OFF, > 0 is ON; no p column: ON).
//
// The loops over a stretch of rows are templates on the columns' types
// (hdf5_event_datasets.h), one instance per combination that
// withColumnTypes() picks at run time: the loop of every common layout is a
// plain one over the values as libhdf5 read them. The opening pass counts
// with countRows(), reads write with writeRows(), and what needs every event
// one by one (the sorted copy, a stretch kept decoded) takes forEachEvent().
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "files/event_sinks.h"
#include "files/hdf5_event_datasets.h"
#include "quorvel/records.h"
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86
#include <emmintrin.h>
#endif

namespace quorvel {

// How a stored t becomes microseconds, picked once per file.
enum class Hdf5Scale : std::uint8_t {
    Same,      // integer microseconds, an offset small enough that adding it cannot overflow
    Divide,    // integer nanoseconds, the same offset bound: (t + offset) / 1000
    Multiply,  // any other integer case: (t + offset) * multiply, every step checked
    Floating,  // floating t: (t + offsetValue) * toMicroseconds, rounded to the nearest
};

// What makes a row an event. A row whose time is negative or past 2^64 - 1
// microseconds, or whose x or y is negative or at or past the limit, is no
// event.
struct Hdf5EventRule {
    Hdf5Scale scale = Hdf5Scale::Same;
    std::int64_t offset = 0;
    std::uint64_t multiply = 1;
    double offsetValue = 0;
    double toMicroseconds = 1e6;
    std::uint64_t xLimit = 0;
    std::uint64_t yLimit = 0;
};

// The offsets Same and Divide take: t of up to 63 bits plus one of these
// stays inside 64 bits.
inline constexpr std::int64_t kMostPlainOffset = std::int64_t{1} << 62;

namespace hdf5_rows {

template <class T>
T load(const std::uint8_t* values, std::uint64_t i) {
    T value;
    std::memcpy(&value, values + i * sizeof(T), sizeof(T));
    return value;
}

// Microseconds of a t value; false when it is no time.
template <Hdf5Scale S, class T>
bool microseconds(T raw, const Hdf5EventRule& rule, std::uint64_t& out) {
    if constexpr (S == Hdf5Scale::Floating) {
        const double us = std::nearbyint((static_cast<double>(raw) + rule.offsetValue) * rule.toMicroseconds);
        // NaN fails both.
        if (!(us >= 0.0 && us < 18446744073709549568.0)) return false;
        out = static_cast<std::uint64_t>(us);
        return true;
    } else if constexpr (S == Hdf5Scale::Same || S == Hdf5Scale::Divide) {
        bool fits = true;
        if constexpr (std::is_same_v<T, std::uint64_t>) fits = raw <= static_cast<std::uint64_t>(INT64_MAX / 2);
        else if constexpr (sizeof(T) == 8) fits = raw <= INT64_MAX / 2;
        // |offset| <= 2^62 and |t| < 2^62: the sum cannot overflow.
        const std::int64_t value = static_cast<std::int64_t>(raw) + rule.offset;
        const auto positive = static_cast<std::uint64_t>(value);
        if constexpr (S == Hdf5Scale::Divide) out = positive / 1000;
        else out = positive;
        return fits & (value >= 0);
    } else {
        std::int64_t value;
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (raw > static_cast<std::uint64_t>(INT64_MAX)) return false;
        }
        if (__builtin_add_overflow(static_cast<std::int64_t>(raw), rule.offset, &value) || value < 0) return false;
        return !__builtin_mul_overflow(static_cast<std::uint64_t>(value), rule.multiply, &out);
    }
}

// A t value as it is stored, for the millisecond index (0 for floating t).
template <class T>
std::int64_t storedTime(T raw) {
    if constexpr (std::is_floating_point_v<T>) {
        return 0;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(raw);
    } else {
        return static_cast<std::int64_t>(raw);
    }
}

// Row i of a stretch: whether it is an event, and its values (p void: ON).
template <class T, class XY, class P, Hdf5Scale S>
struct RowReader {
    const std::uint8_t* ts;
    const std::uint8_t* xs;
    const std::uint8_t* ys;
    const std::uint8_t* ps;
    const Hdf5EventRule& rule;

    explicit RowReader(const Hdf5Rows& rows, const Hdf5EventRule& r)
        : ts(rows.t.data()), xs(rows.x.data()), ys(rows.y.data()), ps(rows.p.data()), rule(r) {}

    // Negative coordinates become huge, past any limit.
    bool read(std::uint64_t i, std::uint64_t& us, std::uint16_t& x, std::uint16_t& y, std::uint8_t& p) const {
        const bool timed = microseconds<S>(load<T>(ts, i), rule, us);
        const auto wideX = static_cast<std::uint64_t>(static_cast<std::int64_t>(load<XY>(xs, i)));
        const auto wideY = static_cast<std::uint64_t>(static_cast<std::int64_t>(load<XY>(ys, i)));
        x = static_cast<std::uint16_t>(wideX);
        y = static_cast<std::uint16_t>(wideY);
        if constexpr (std::is_void_v<P>) p = 1;
        else p = load<P>(ps, i) > 0 ? 1 : 0;
        return timed & (wideX < rule.xLimit) & (wideY < rule.yLimit);
    }
    std::int64_t stored(std::uint64_t i) const { return storedTime(load<T>(ts, i)); }
};

}  // namespace hdf5_rows

// Calls f.template operator()<T, XY, S>() with the types `layout` reads t
// and the coordinates in and the scale of `rule`.
template <class F>
void withTimeTypes(const Hdf5EventLayout& layout, const Hdf5EventRule& rule, F&& f) {
    auto withScale = [&]<class T, class XY>() {
        if constexpr (std::is_floating_point_v<T>) {
            f.template operator()<T, XY, Hdf5Scale::Floating>();
        } else {
            switch (rule.scale) {
                case Hdf5Scale::Same: f.template operator()<T, XY, Hdf5Scale::Same>(); break;
                case Hdf5Scale::Divide: f.template operator()<T, XY, Hdf5Scale::Divide>(); break;
                default: f.template operator()<T, XY, Hdf5Scale::Multiply>(); break;
            }
        }
    };
    auto withXY = [&]<class T>() {
        if (layout.x == Hdf5Values::U16) withScale.template operator()<T, std::uint16_t>();
        else withScale.template operator()<T, std::int32_t>();
    };
    switch (layout.t) {
        case Hdf5Values::U32: withXY.template operator()<std::uint32_t>(); break;
        case Hdf5Values::U64: withXY.template operator()<std::uint64_t>(); break;
        case Hdf5Values::F64: withXY.template operator()<double>(); break;
        default: withXY.template operator()<std::int64_t>(); break;
    }
}

// Calls f.template operator()<T, XY, P, S>(): withTimeTypes' and the type
// of p (void: no p column).
template <class F>
void withColumnTypes(const Hdf5EventLayout& layout, const Hdf5EventRule& rule, F&& f) {
    withTimeTypes(layout, rule, [&]<class T, class XY, Hdf5Scale S>() {
        switch (layout.p) {
            case Hdf5Values::U8: f.template operator()<T, XY, std::uint8_t, S>(); break;
            case Hdf5Values::I8: f.template operator()<T, XY, std::int8_t, S>(); break;
            case Hdf5Values::I32: f.template operator()<T, XY, std::int32_t, S>(); break;
            default: f.template operator()<T, XY, void, S>(); break;
        }
    });
}

// What the opening pass keeps of the stretches so far.
struct Hdf5RowCount {
    std::uint64_t events = 0;
    std::uint64_t firstTime = kNoTime;  // of the first event
    std::uint64_t lastTime = 0;         // of the latest event
    std::uint64_t minTime = kNoTime;    // over the events (the first's, while they are in order)
    std::uint64_t maxTime = 0;
    std::uint64_t dropped = 0;          // rows that are no event
    std::uint64_t firstDropped = 0;     // the first such row, from the first row counted
    std::uint32_t maxX = 0;
    std::uint32_t maxY = 0;
    bool outOfOrder = false;            // an event before the one ahead of it
    bool storedInOrder = true;          // t as stored never goes back (from `lastStored` on)
    std::int64_t lastStored = INT64_MIN;
};

// Rows are taken a block at a time: a block whose rows are all events, in
// order, goes through loops without a branch that the compiler vectorizes;
// any other block row by row.
inline constexpr std::uint64_t kHdf5BlockRows = 1024;

// Whether rows [from, from + n) of `rows` are all events whose stored t
// never goes back (from `before`, the stored t ahead of them, on), with the
// largest coordinates into maxX, maxY. Integer t of the Same and Divide
// scales only: their microseconds keep the order of the stored values.
template <class T, class XY, Hdf5Scale S>
bool cleanBlock(const Hdf5Rows& rows, const Hdf5EventRule& rule, std::uint64_t from, std::uint64_t n, T before,
                std::uint32_t& maxX, std::uint32_t& maxY) {
    static_assert(S == Hdf5Scale::Same || S == Hdf5Scale::Divide);
    using hdf5_rows::load;
    const std::uint8_t* ts = rows.t.data() + from * sizeof(T);
    const std::uint8_t* xs = rows.x.data() + from * sizeof(XY);
    const std::uint8_t* ys = rows.y.data() + from * sizeof(XY);
    // Each a loop over one column of one type, so that each vectorizes.
    // In order: the first row's time and the last's bound every other.
    unsigned bad = 0;
    for (std::uint64_t i = 1; i < n; ++i) bad |= load<T>(ts, i) < load<T>(ts, i - 1) ? 1u : 0u;
    const T first = load<T>(ts, 0), last = load<T>(ts, n - 1);
    if (bad != 0 || first < before) return false;
    if constexpr (sizeof(T) == 8) {
        if (static_cast<std::uint64_t>(last) > static_cast<std::uint64_t>(INT64_MAX / 2)) return false;
    }
    if (static_cast<std::int64_t>(first) + rule.offset < 0) return false;
    XY loX = load<XY>(xs, 0), hiX = loX, loY = load<XY>(ys, 0), hiY = loY;
    for (std::uint64_t i = 0; i < n; ++i) {
        const XY x = load<XY>(xs, i);
        loX = std::min(loX, x);
        hiX = std::max(hiX, x);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const XY y = load<XY>(ys, i);
        loY = std::min(loY, y);
        hiY = std::max(hiY, y);
    }
    if constexpr (std::is_signed_v<XY>) {
        if (loX < 0 || loY < 0) return false;
    }
    if (static_cast<std::uint64_t>(hiX) >= rule.xLimit || static_cast<std::uint64_t>(hiY) >= rule.yLimit) return false;
    maxX = std::max(maxX, static_cast<std::uint32_t>(hiX));
    maxY = std::max(maxY, static_cast<std::uint32_t>(hiY));
    return true;
}

// Counts rows [from, to) of `rows` into `count`, row by row.
template <class T, class XY, Hdf5Scale S, bool TrackSize>
void countRowByRow(const Hdf5Rows& rows, const Hdf5EventRule& rule, std::uint64_t from, std::uint64_t to,
                   Hdf5RowCount& count) {
    const hdf5_rows::RowReader<T, XY, void, S> reader(rows, rule);
    for (std::uint64_t i = from; i < to; ++i) {
        std::uint64_t us = 0;
        std::uint16_t x = 0, y = 0;
        std::uint8_t p = 0;
        const std::int64_t stored = reader.stored(i);
        count.storedInOrder &= stored >= count.lastStored;
        count.lastStored = stored;
        if (!reader.read(i, us, x, y, p)) {
            if (count.dropped++ == 0) count.firstDropped = i;
            continue;
        }
        if (count.events++ == 0) count.firstTime = us;
        if (us < count.lastTime) count.outOfOrder = true;
        count.minTime = std::min(count.minTime, us);
        count.maxTime = std::max(count.maxTime, us);
        count.lastTime = us;
        if constexpr (TrackSize) {
            count.maxX = std::max<std::uint32_t>(count.maxX, x);
            count.maxY = std::max<std::uint32_t>(count.maxY, y);
        }
    }
}

// Counts the rows of `rows` into `count`, which holds what came before
// (its lastTime and lastStored: of the rows ahead of them): events, their
// times, whether they come in time order, the largest coordinates where
// `TrackSize`.
template <class T, class XY, Hdf5Scale S, bool TrackSize>
void countRows(const Hdf5Rows& rows, const Hdf5EventRule& rule, Hdf5RowCount& count) {
    for (std::uint64_t from = 0; from < rows.count; from += kHdf5BlockRows) {
        const std::uint64_t n = std::min(kHdf5BlockRows, rows.count - from);
        if constexpr (S == Hdf5Scale::Same || S == Hdf5Scale::Divide) {
            // A block of events in order: its first and last rows tell the
            // rest. (A stored t ahead of it below 0 leaves it row by row.)
            std::uint32_t maxX = count.maxX, maxY = count.maxY;
            const bool after = count.lastStored == INT64_MIN || count.lastStored >= 0;
            const T before = count.lastStored <= 0 ? T{0} : static_cast<T>(count.lastStored);
            if (after && cleanBlock<T, XY, S>(rows, rule, from, n, before, maxX, maxY)) {
                const hdf5_rows::RowReader<T, XY, void, S> reader(rows, rule);
                std::uint64_t first = 0, last = 0;
                std::uint16_t x = 0, y = 0;
                std::uint8_t p = 0;
                reader.read(from, first, x, y, p);
                reader.read(from + n - 1, last, x, y, p);
                if (count.events == 0) count.firstTime = first;
                if (first < count.lastTime) count.outOfOrder = true;
                count.events += n;
                count.minTime = std::min(count.minTime, first);
                count.maxTime = std::max(count.maxTime, last);
                count.lastTime = last;
                count.lastStored = reader.stored(from + n - 1);
                if constexpr (TrackSize) {
                    count.maxX = maxX;
                    count.maxY = maxY;
                }
                continue;
            }
        }
        countRowByRow<T, XY, S, TrackSize>(rows, rule, from, from + n, count);
    }
}

// The rows [from, from + n) of a clean block (cleanBlock() said so) that
// lies wholly in the span, as records from `out` on; returns the end.
// Microsecond t of 32 or 64 bits with 16-bit coordinates (DSEC's, M3ED's and
// most plain files' types) go eight rows at a time through SSE2, the x86-64
// baseline; any other row by row.
template <class T, class XY, class P, Hdf5Scale S>
EventRecord* writeCleanBlock(const Hdf5Rows& rows, const Hdf5EventRule& rule, std::uint64_t from, std::uint64_t n,
                             EventRecord* out) {
    using hdf5_rows::load;
    const std::int64_t offset = rule.offset;
    std::uint64_t i = from;
#if QUORVEL_SIMD_X86
    constexpr bool kVector = S == Hdf5Scale::Same && std::is_same_v<XY, std::uint16_t> &&
                             (std::is_same_v<T, std::uint32_t> || sizeof(T) == 8) &&
                             (std::is_void_v<P> || std::is_same_v<P, std::uint8_t> || std::is_same_v<P, std::int8_t>);
    if constexpr (kVector) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i shift = _mm_set1_epi64x(offset);
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 8 <= from + n; i += 8) {
            // t as eight 64-bit values, offset added.
            __m128i t[4];
            if constexpr (sizeof(T) == 4) {
                const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.t.data() + i * 4));
                const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.t.data() + i * 4 + 16));
                t[0] = _mm_unpacklo_epi32(lo, zero);
                t[1] = _mm_unpackhi_epi32(lo, zero);
                t[2] = _mm_unpacklo_epi32(hi, zero);
                t[3] = _mm_unpackhi_epi32(hi, zero);
            } else {
                for (int k = 0; k < 4; ++k) t[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.t.data() + i * 8 + 16 * k));
            }
            // x | y << 16 | p << 32, eight of them.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.x.data() + i * 2));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.y.data() + i * 2));
            __m128i p = one;
            if constexpr (std::is_same_v<P, std::int8_t>) {
                p = _mm_and_si128(_mm_cmpgt_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.p.data() + i)), zero), one);
            } else if constexpr (!std::is_void_v<P>) {
                p = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.p.data() + i)), zero), one);
            }
            const __m128i xy[2] = {_mm_unpacklo_epi16(x, y), _mm_unpackhi_epi16(x, y)};  // x | y << 16, as 32 bits
            const __m128i p16 = _mm_unpacklo_epi8(p, zero);
            const __m128i p32[2] = {_mm_unpacklo_epi16(p16, zero), _mm_unpackhi_epi16(p16, zero)};
            for (int h = 0; h < 2; ++h) {
                const __m128i rest[2] = {_mm_unpacklo_epi32(xy[h], p32[h]), _mm_unpackhi_epi32(xy[h], p32[h])};
                for (int k = 0; k < 2; ++k) {
                    const __m128i time = _mm_add_epi64(t[2 * h + k], shift);
                    auto* record = reinterpret_cast<__m128i*>(out + 4 * h + 2 * k);
                    _mm_storeu_si128(record, _mm_unpacklo_epi64(time, rest[k]));
                    _mm_storeu_si128(record + 1, _mm_unpackhi_epi64(time, rest[k]));
                }
            }
            out += 8;
        }
    }
#endif
    for (; i < from + n; ++i) {
        const auto time = static_cast<std::uint64_t>(static_cast<std::int64_t>(load<T>(rows.t.data(), i)) + offset);
        std::uint8_t polarity = 1;
        if constexpr (!std::is_void_v<P>) polarity = load<P>(rows.p.data(), i) > 0 ? 1 : 0;
        const std::uint64_t us = S == Hdf5Scale::Divide ? time / 1000 : time;
        const std::uint64_t rest = static_cast<std::uint64_t>(static_cast<std::uint16_t>(load<XY>(rows.x.data(), i))) |
                                   (static_cast<std::uint64_t>(static_cast<std::uint16_t>(load<XY>(rows.y.data(), i))) << 16) |
                                   (static_cast<std::uint64_t>(polarity) << 32);
        auto* bytes = reinterpret_cast<unsigned char*>(out++);
        std::memcpy(bytes, &us, 8);
        std::memcpy(bytes + 8, &rest, 8);
    }
    return out;
}

// Writes the events of `rows` whose times lie in [start, start + span) from
// `out` on, which has room for rows.count records; returns the end of what
// was written. Row by row, every row is written where the next event goes
// and kept only when it counts, without a branch; a block of events in
// order that lies in the span is written whole.
template <class T, class XY, class P, Hdf5Scale S>
[[gnu::flatten]] EventRecord* writeRows(const Hdf5Rows& rows, const Hdf5EventRule& rule, EventRecord* out,
                                        std::uint64_t start, std::uint64_t span) {
    const hdf5_rows::RowReader<T, XY, P, S> reader(rows, rule);
    // One record in one store: x, y and polarity at the offsets records.h
    // fixes, its reserved bytes zero.
    auto put = [](EventRecord* r, std::uint64_t us, std::uint16_t x, std::uint16_t y, std::uint8_t p) {
        const std::uint64_t rest = static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(y) << 16) |
                                   (static_cast<std::uint64_t>(p) << 32);
#if QUORVEL_SIMD_X86
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_set_epi64x(static_cast<long long>(rest), static_cast<long long>(us)));
#else
        auto* bytes = reinterpret_cast<unsigned char*>(r);
        std::memcpy(bytes, &us, 8);
        std::memcpy(bytes + 8, &rest, 8);
#endif
    };
    for (std::uint64_t from = 0; from < rows.count; from += kHdf5BlockRows) {
        const std::uint64_t n = std::min(kHdf5BlockRows, rows.count - from);
        std::uint64_t us = 0, last = 0;
        std::uint16_t x = 0, y = 0;
        std::uint8_t p = 0;
        if constexpr (S == Hdf5Scale::Same || S == Hdf5Scale::Divide) {
            std::uint32_t maxX = 0, maxY = 0;
            if (cleanBlock<T, XY, S>(rows, rule, from, n, hdf5_rows::load<T>(rows.t.data(), from), maxX, maxY) &&
                reader.read(from, us, x, y, p) && us - start < span && reader.read(from + n - 1, last, x, y, p) &&
                last - start < span) {
                // Every row an event: no checks left to make.
                out = writeCleanBlock<T, XY, P, S>(rows, rule, from, n, out);
                continue;
            }
        }
        for (std::uint64_t i = from; i < from + n; ++i) {
            const bool event = reader.read(i, us, x, y, p);
            put(out, us, x, y, p);
            out += event & ((us - start) < span);
        }
    }
    return out;
}

// Calls take(const EventRecord&) for each event of `rows`, in order.
template <class Take>
void forEachEvent(const Hdf5Rows& rows, const Hdf5EventLayout& layout, const Hdf5EventRule& rule, Take&& take) {
    withColumnTypes(layout, rule, [&]<class T, class XY, class P, Hdf5Scale S>() {
        const hdf5_rows::RowReader<T, XY, P, S> reader(rows, rule);
        EventRecord r;
        for (std::uint64_t i = 0; i < rows.count; ++i) {
            if (reader.read(i, r.timestampUs, r.x, r.y, r.polarity)) take(r);
        }
    });
}

}  // namespace quorvel
