// The streams that an AEDAT 4 file's XML (the IOHeader's info node)
// describes. Under the node "outInfo", each child node named by a decimal
// stream id holds the attribute "typeIdentifier" (EVTS, TRIG, IMUS, FRME,
// ...) and, for the streams of a sensor, a child node "info" with the
// attributes "sizeX" and "sizeY":
//   <dv version="2.0"><node name="outInfo" path="..."><node name="0" path="...">
//     <attr key="typeIdentifier" type="string">EVTS</attr>
//     <node name="info" path="..."><attr key="sizeX" type="int">320</attr>...
//
// The XML comes from the file: a reader of its own that knows elements,
// attributes, text, entities, comments, declarations and CDATA, bounded in
// depth, and that gives up (no streams) on markup it cannot follow. A text
// cut short keeps the streams whose nodes it closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::aedat4 {

struct StreamInfo {
    std::int32_t id = 0;
    std::string type;     // the typeIdentifier, e.g. "EVTS"
    std::int64_t width = 0;   // sizeX; 0 when absent or not a whole number (digits only)
    std::int64_t height = 0;  // sizeY
};

// The streams in the order the XML lists them; empty when the markup is
// malformed or has no outInfo node.
std::vector<StreamInfo> describeStreams(std::string_view xml);

}  // namespace quorvel::aedat4
