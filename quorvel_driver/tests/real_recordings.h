// The recordings that other tools wrote (`shared/real/` beside the
// repository, facts in its FACTS.md): the first oracle of every format a
// reader of ours takes. Their facts are one table, real_recordings.json
// beside this file, which the JavaScript tests read too: a reader that comes
// to take another of those files adds its row there. A file no reader takes
// yet is listed apart with the reason, so that a file added to the folder
// without a row shows.
//
// The folder is `../shared/real` from the repository's root (or from a
// folder above it: a worktree lies deeper), or the one the environment
// variable QUORVEL_REAL_RECORDINGS names; tests skip, saying so, when it is
// absent.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

// Sums over every event, where the source project's tests give them.
struct EventSums {
    std::uint64_t timeNs = 0;  // of the times in nanoseconds (1000 per us), modulo 2^64
    // Added to each event's time in ns: what a file that stores nanoseconds
    // holds below the microseconds read.
    std::uint64_t timeNsRemainder = 0;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
};

struct RealTrigger {
    std::uint64_t t = 0;
    unsigned channel = 0;
    unsigned value = 0;
};

struct RealRecording {
    std::string file;
    std::string format;  // the name the reader's report gives its format
    unsigned width = 0;
    unsigned height = 0;
    std::uint64_t events = 0;
    std::uint64_t onEvents = 0;
    std::uint64_t firstUs = 0;  // of the first and the last event
    std::uint64_t lastUs = 0;
    bool absoluteTime = false;  // Unix microseconds
    std::vector<RealTrigger> triggers;
    std::optional<EventSums> sums;
    std::optional<std::uint64_t> messages;  // of a bag's event topic
};

inline void PrintTo(const RealRecording& row, std::ostream* out) { *out << row.file; }

// The files of the folder that no reader of ours takes yet, and why.
struct UnreadRecording {
    std::string file;
    std::string reason;
};

struct RealRecordingTable {
    std::vector<RealRecording> recordings;
    std::vector<UnreadRecording> unread;
};

// The table; a table that does not parse throws (at the tests' start).
inline const RealRecordingTable& realRecordingTable() {
    static const RealRecordingTable table = [] {
        const std::filesystem::path path =
            std::filesystem::path(QUORVEL_SOURCE_ROOT) / "quorvel_driver" / "tests" / "real_recordings.json";
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read " + path.string());
        const nlohmann::json json = nlohmann::json::parse(in);
        RealRecordingTable out;
        for (const auto& row : json.at("recordings")) {
            RealRecording r;
            r.file = row.at("file").get<std::string>();
            r.format = row.at("format").get<std::string>();
            r.width = row.at("width").get<unsigned>();
            r.height = row.at("height").get<unsigned>();
            r.events = row.at("events").get<std::uint64_t>();
            r.onEvents = row.at("onEvents").get<std::uint64_t>();
            r.firstUs = row.at("firstUs").get<std::uint64_t>();
            r.lastUs = row.at("lastUs").get<std::uint64_t>();
            r.absoluteTime = row.at("absoluteTime").get<bool>();
            for (const auto& t : row.at("triggers")) {
                r.triggers.push_back({t.at(0).get<std::uint64_t>(), t.at(1).get<unsigned>(), t.at(2).get<unsigned>()});
            }
            if (const auto sums = row.find("sums"); sums != row.end()) {
                // A decimal string: the sum modulo 2^64 is beyond what a
                // JavaScript number holds.
                r.sums = EventSums{std::stoull(sums->at("timeNs").get<std::string>()), sums->value("timeNsRemainder", std::uint64_t{0}),
                                   sums->at("x").get<std::uint64_t>(), sums->at("y").get<std::uint64_t>()};
            }
            if (const auto messages = row.find("messages"); messages != row.end()) r.messages = messages->get<std::uint64_t>();
            out.recordings.push_back(std::move(r));
        }
        for (const auto& row : json.at("unread")) {
            out.unread.push_back({row.at("file").get<std::string>(), row.at("reason").get<std::string>()});
        }
        return out;
    }();
    return table;
}

inline const std::vector<RealRecording>& realRecordings() { return realRecordingTable().recordings; }
inline const std::vector<UnreadRecording>& unreadRecordings() { return realRecordingTable().unread; }

// The row of one file; a name without a row throws (a test of that file
// then fails, naming it).
inline const RealRecording& realRecording(const std::string& file) {
    for (const RealRecording& row : realRecordings()) {
        if (row.file == file) return row;
    }
    throw std::runtime_error("real_recordings.json has no row for " + file);
}

// The folder, or empty when it is absent: shared/real beside the
// repository, or beside a folder above it (a worktree lies deeper), or the
// one QUORVEL_REAL_RECORDINGS names.
inline std::optional<std::filesystem::path> realRecordingsDir() {
    std::error_code error;
    if (const char* set = std::getenv("QUORVEL_REAL_RECORDINGS"); set != nullptr && *set != '\0') {
        if (std::filesystem::is_directory(set, error)) return std::filesystem::path(set);
        return std::nullopt;
    }
    for (std::filesystem::path at = std::filesystem::path(QUORVEL_SOURCE_ROOT).parent_path(); !at.empty();
         at = at.parent_path()) {
        if (std::filesystem::is_directory(at / "shared" / "real", error)) return at / "shared" / "real";
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

inline std::string realRecordingsAbsence() {
    return "the real recordings are absent (no folder shared/real beside the repository or a folder above it, and "
           "QUORVEL_REAL_RECORDINGS names none)";
}

}  // namespace quorvel::testing
