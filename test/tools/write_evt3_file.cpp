// write_evt3_file: a test tool that writes an EVT 3.0 recording with the
// driver's own writer, so that JavaScript tests can play back exactly what a
// recording holds.
//
//   write_evt3_file <out> <width> <height> <events> [t:id:edge ...]
//
// <events> is a file of packed 16-byte EventRecords in time order (as
// test/support/harness.js packs them); each t:id:edge argument is a trigger,
// merged into the events by time (triggers first at equal times).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/evt3_writer.h"

namespace {

bool parseTrigger(const std::string& text, quorvel::TriggerRecord& trigger) {
    unsigned long long t = 0;
    unsigned id = 0;
    unsigned edge = 0;
    if (std::sscanf(text.c_str(), "%llu:%u:%u", &t, &id, &edge) != 3) return false;
    trigger.timestampUs = t;
    trigger.id = static_cast<std::uint8_t>(id);
    trigger.polarity = static_cast<std::uint16_t>(edge);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <out> <width> <height> <events> [t:id:edge ...]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[4], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<quorvel::EventRecord> events(bytes.size() / sizeof(quorvel::EventRecord));
    std::copy_n(bytes.data(), events.size() * sizeof(quorvel::EventRecord), reinterpret_cast<char*>(events.data()));

    std::vector<quorvel::TriggerRecord> triggers;
    for (int i = 5; i < argc; ++i) {
        quorvel::TriggerRecord trigger;
        if (!parseTrigger(argv[i], trigger)) {
            std::fprintf(stderr, "bad trigger %s\n", argv[i]);
            return 2;
        }
        triggers.push_back(trigger);
    }
    std::sort(triggers.begin(), triggers.end(),
              [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });

    auto writer = quorvel::Evt3Writer::create(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])),
                                              static_cast<std::uint16_t>(std::atoi(argv[3])));
    if (!writer) return 1;
    auto event = events.begin();
    for (const auto& trigger : triggers) {
        auto until = std::find_if(event, events.end(), [&](const auto& e) { return e.timestampUs >= trigger.timestampUs; });
        if (until != event) writer->appendEvents(&*event, &*event + (until - event));
        writer->appendTrigger(trigger);
        event = until;
    }
    if (event != events.end()) writer->appendEvents(&*event, &*event + (events.end() - event));
    return writer->finish() ? 0 : 1;
}
