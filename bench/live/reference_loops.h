// The two loops the live drawing path is measured against, compiled apart
// from the benchmark's own loop as drawLiveEvents is, so that none of the
// three is inlined into it.
#pragma once

#include <cstdint>

#include "quorvel/records.h"

namespace live_bench {

// Copies the records: the cost of only reading and writing them, the bound.
void copyRecords(quorvel::EventRecord* out, const quorvel::EventRecord* first, const quorvel::EventRecord* last);

// The drawing loop the module started with: the live rule, record by record.
void drawLiveEventsPlain(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                         const quorvel::EventRecord* first, const quorvel::EventRecord* last);

}  // namespace live_bench
