// How the rows of an HDF5 file's event columns become events: t turned into
// microseconds (its offset added, its unit applied), x and y checked against
// the sensor, p made 0 or 1 (<= 0 is OFF, > 0 is ON; no p column: ON).
//
// visitRows() walks a stretch of rows with one loop per combination of the
// columns' types (hdf5_event_datasets.h), so that the loop of every common
// layout is a plain one over the values as libhdf5 read them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "files/hdf5_event_datasets.h"

namespace quorvel {

// What makes a row an event. Integer t: microseconds = (t + offset) *
// multiply / divide; floating t: microseconds = (t + offsetValue) *
// toMicroseconds, rounded to the nearest. A row whose time is negative or
// past 2^64 - 1 microseconds, or whose x or y is negative or at or past the
// limit, is no event.
struct Hdf5EventRule {
    std::int64_t offset = 0;
    std::uint64_t multiply = 1;
    std::uint64_t divide = 1;
    double offsetValue = 0;
    double toMicroseconds = 1e6;
    std::uint64_t xLimit = 0;
    std::uint64_t yLimit = 0;
};

namespace hdf5_rows {

template <class T>
T load(const std::uint8_t* values, std::uint64_t i) {
    T value;
    std::memcpy(&value, values + i * sizeof(T), sizeof(T));
    return value;
}

// Microseconds of a t value; false when it is no time.
template <class T>
bool microseconds(T raw, const Hdf5EventRule& rule, std::uint64_t& out) {
    if constexpr (std::is_floating_point_v<T>) {
        const double us = std::nearbyint((static_cast<double>(raw) + rule.offsetValue) * rule.toMicroseconds);
        // NaN fails both.
        if (!(us >= 0.0 && us < 18446744073709549568.0)) return false;
        out = static_cast<std::uint64_t>(us);
        return true;
    } else {
        std::int64_t value;
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (raw > static_cast<std::uint64_t>(INT64_MAX)) return false;
        }
        if (__builtin_add_overflow(static_cast<std::int64_t>(raw), rule.offset, &value) || value < 0) return false;
        const auto positive = static_cast<std::uint64_t>(value);
        if (rule.divide != 1) {
            out = positive / rule.divide;
            return true;
        }
        return !__builtin_mul_overflow(positive, rule.multiply, &out);
    }
}

// A t value as it is stored, for the millisecond index (0 for floating t).
template <class T>
std::int64_t rawTime(T raw) {
    if constexpr (std::is_floating_point_v<T>) {
        return 0;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(raw);
    } else {
        return static_cast<std::int64_t>(raw);
    }
}

// Every call below, the visitor's included, is inlined into the loop: a call
// per row would cost more than the row.
template <class T, class XY, class P, class Visit>
[[gnu::flatten]] void visitAs(const Hdf5Rows& rows, const Hdf5EventRule& rule, Visit& visit) {
    const std::uint8_t* ts = rows.t.data();
    const std::uint8_t* xs = rows.x.data();
    const std::uint8_t* ys = rows.y.data();
    [[maybe_unused]] const std::uint8_t* ps = rows.p.data();
    for (std::uint64_t i = 0; i < rows.count; ++i) {
        const T raw = load<T>(ts, i);
        std::uint64_t us = 0;
        const bool timed = microseconds(raw, rule, us);
        // Negative coordinates become huge, past any limit.
        const auto x = static_cast<std::uint64_t>(static_cast<std::int64_t>(load<XY>(xs, i)));
        const auto y = static_cast<std::uint64_t>(static_cast<std::int64_t>(load<XY>(ys, i)));
        std::uint8_t p = 1;
        if constexpr (!std::is_void_v<P>) p = load<P>(ps, i) > 0 ? 1 : 0;
        const bool event = timed & (x < rule.xLimit) & (y < rule.yLimit);
        visit(i, event, us, rawTime(raw), static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), p);
    }
}

template <class T, class XY, class Visit>
void withPolarity(const Hdf5Rows& rows, Hdf5Values p, const Hdf5EventRule& rule, Visit& visit) {
    switch (p) {
        case Hdf5Values::U8: visitAs<T, XY, std::uint8_t>(rows, rule, visit); break;
        case Hdf5Values::I8: visitAs<T, XY, std::int8_t>(rows, rule, visit); break;
        case Hdf5Values::I32: visitAs<T, XY, std::int32_t>(rows, rule, visit); break;
        default: visitAs<T, XY, void>(rows, rule, visit); break;
    }
}

template <class T, class Visit>
void withCoordinates(const Hdf5Rows& rows, const Hdf5EventLayout& layout, const Hdf5EventRule& rule, Visit& visit) {
    if (layout.x == Hdf5Values::U16) withPolarity<T, std::uint16_t>(rows, layout.p, rule, visit);
    else withPolarity<T, std::int32_t>(rows, layout.p, rule, visit);
}

}  // namespace hdf5_rows

// Calls visit(row, isEvent, microseconds, storedTime, x, y, p) for each row
// of `rows` in order (`row` counted from the stretch's first), in the types
// `layout` gives its columns.
template <class Visit>
void visitRows(const Hdf5Rows& rows, const Hdf5EventLayout& layout, const Hdf5EventRule& rule, Visit&& visit) {
    using namespace hdf5_rows;
    switch (layout.t) {
        case Hdf5Values::U32: withCoordinates<std::uint32_t>(rows, layout, rule, visit); break;
        case Hdf5Values::U64: withCoordinates<std::uint64_t>(rows, layout, rule, visit); break;
        case Hdf5Values::F64: withCoordinates<double>(rows, layout, rule, visit); break;
        default: withCoordinates<std::int64_t>(rows, layout, rule, visit); break;
    }
}

}  // namespace quorvel
