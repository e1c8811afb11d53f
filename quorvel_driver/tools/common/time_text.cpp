/*
 * Turns microsecond times, rates and counts into text, and command line times into microseconds.
 * The integer formatters cut off rather than round, so a shown time never runs ahead of the real
 * one. parseTimeArgument() refuses text it cannot use up whole, so a mistyped unit is an error and
 * not a different time.
 */
#include "common/time_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvel::tools {
namespace {

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 1 March of year 0 instead, so that a leap day falls at the end of its year and
    // shifts no month after it.
    days += 719468;
    // 146097 days make 400 years. The correction makes the division round down for negative days
    // too: -1 gives era -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and so stays in year 399.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, five months have 153 days in a repeating pattern, which this inverts; 0 is
    // March and 11 is February.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February belong to the March year before, hence the 1. Day 0 gives era 4, year
    // 369 and shifted month 10: 369 + 1600 + 1 = 1970.
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string utcText(std::uint64_t unixUs) {
    const std::uint64_t seconds = unixUs / 1000000;
    const auto days = static_cast<std::int64_t>(seconds / 86400);
    const std::uint64_t secondOfDay = seconds % 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof(text), "%04lld-%02u-%02uT%02u:%02u:%02u.%06uZ", static_cast<long long>(year), month, day,
                  static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60), static_cast<unsigned>(unixUs % 1000000));
    return text;
}

std::string durationText(std::uint64_t us) {
    char text[64];
    if (us < 60'000'000) {
        std::snprintf(text, sizeof(text), "%llu.%06llu s", static_cast<unsigned long long>(us / 1000000),
                      static_cast<unsigned long long>(us % 1000000));
    } else {
        const std::uint64_t ms = us / 1000;
        std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                      static_cast<unsigned long long>(ms / 60'000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                      static_cast<unsigned long long>(ms % 1000));
    }
    return text;
}

std::string rateText(double eventsPerSecond) {
    char text[64];
    if (eventsPerSecond >= 1e6) {
        std::snprintf(text, sizeof(text), "%.2f Mev/s", eventsPerSecond / 1e6);
    } else if (eventsPerSecond >= 1e3) {
        std::snprintf(text, sizeof(text), "%.1f kev/s", eventsPerSecond / 1e3);
    } else {
        std::snprintf(text, sizeof(text), "%.0f ev/s", eventsPerSecond);
    }
    return text;
}

std::string countText(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come divide by three: for 1234567 before i = 1
        // (six left) and i = 4 (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::optional<TimeArgument> parseTimeArgument(std::string_view text) {
    TimeArgument out;
    if (!text.empty() && text.front() == '@') {
        out.fileTime = true;
        text.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars takes no leading blank or plus sign, and the end check refuses trailing text
        // such as "@12us".
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        out.us = value;
        return out;
    }
    // The number, then its unit.
    std::size_t digits = 0;
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
    // Holds digits and dots alone, so strtod below sees no sign or exponent: "1e6" splits into "1"
    // and the unit "e6", which is refused.
    const std::string number(text.substr(0, digits));
    const std::string_view unit = text.substr(digits);
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) return std::nullopt;
    double scale = 1;
    if (unit == "s") scale = 1e6;
    else if (unit == "ms") scale = 1e3;
    else if (unit == "m" || unit == "min") scale = 60e6;
    else if (unit == "h") scale = 3600e6;
    else if (!unit.empty() && unit != "us") return std::nullopt;
    const double us = std::strtod(number.c_str(), nullptr) * scale;
    // The limit lies below 2^63, so that llround cannot overflow.
    if (!std::isfinite(us) || us < 0 || us > 9e18) return std::nullopt;
    out.us = static_cast<std::uint64_t>(std::llround(us));
    return out;
}

}  // namespace quorvel::tools
