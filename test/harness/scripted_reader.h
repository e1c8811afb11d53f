// ScriptedReader and its factory: event-file readers whose times, size,
// events, triggers and misbehaviour come from a script, for paths that a test
// registers (the path must exist as a file, as the addon checks that first).
//
// {"isOpen": true, "width": 4, "height": 2,
//  "start": <first event's t>, "end": <last event's t + 1>, "count": <events>,
//  "events": [[t, x, y, p], ...], "triggers": [[t, id, polarity], ...],
//  "advance": "exact" | "stuck",        readNext moves by the duration, or never
//  "omit": ["getStartTimestamp", ...],  getters that leave their out-value alone
//  "throws": {"readRange": <after n calls>, "readNext": n, "seek": n},
//  "readRangeDelayMs": 0,               time each readRange takes
//  "readNextDelayMs": 0,                time each readNext takes (on the
//                                       harness's TestClock)
//  "createFails": false,                createFileReader of the path gives none
//  "attachments": false,                the reader offers quorvel::EvFileAttachments,
//                                       kept per path while the harness is not reset
//  "keepFails": false,                  and keeps none (keepAttachment answers false)
//  "later": {...}}                      keys that replace the script's for a
//                                       reader made while another of the path is open
//
// (The first reader of a path is the one an open keeps; those made while it
// is open serve a timeline build on several threads.)
//
// Calls are logged as "reader <path> <operation> [arguments]" ("attachment
// <name>", "keepAttachment <name> <bytes>"); destroying the reader logs
// "reader <path> closed".
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel/registry.h"
#include "script_values.h"

namespace harness {

class ScriptedReaderFactory : public quorvel::FileReaderFactory {
public:
    std::unique_ptr<quorvel::EvFileReader> tryOpen(const std::string& path) override;

    // Events given apart from the script (a large batch as packed records)
    // are appended to the script's own.
    void addReader(const std::string& path, const Json& script,
                   std::vector<quorvel::EventRecord> extraEvents);
    void removeAll();

    // What the readers of a path keep through EvFileAttachments, by name.
    using Attachments = std::map<std::string, std::vector<std::uint8_t>>;
    Attachments attachments(const std::string& path);
    void setAttachment(const std::string& path, const std::string& name, std::vector<std::uint8_t> bytes);

    struct KeptAttachments {
        std::mutex mutex;
        Attachments byName;
    };

private:
    struct Entry {
        std::string path;  // as the test wrote it (UTF-8), for the call log
        Json script;
        std::vector<quorvel::EventRecord> extraEvents;
        // The readers of the path open now.
        std::shared_ptr<std::atomic<unsigned>> open = std::make_shared<std::atomic<unsigned>>(0);
        std::shared_ptr<KeptAttachments> kept = std::make_shared<KeptAttachments>();
    };
    std::mutex mutex_;
    // Keyed by the path as the driver receives it: the addon hands the
    // driver paths in the system's ANSI code page, which on Windows differs
    // from the UTF-8 text of the test.
    std::map<std::string, Entry> readers_;
};

}  // namespace harness
