/*
 * Reads the stream descriptions out of the header's XML in one forward pass, without building a
 * tree. describeStreams moves a position through the text and passes start tags, text, CDATA and
 * closing tags on to StreamCollector, which holds a stack of the open elements. The collector
 * notes the stack depths at which the outInfo node, a stream's node and its info node were opened,
 * and takes an attr's text when that attr closes at the right depth. A stream joins the result
 * when its own node closes, so one left open by a cut text is not returned.
 */
#include "formats/aedat4_stream_info.h"

#include <optional>

namespace quorvel::aedat4 {
namespace {

// Deeper than any configuration tree; a bound on what nesting may cost.
constexpr std::size_t kMaxDepth = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Writes one code point as one to four bytes: 0xE9 becomes C3 A9. The caller passes nothing above
// 0x10FFFF, so four bytes are enough.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character data with its entities replaced; an entity it does not know
// stays as written.
void appendDecoded(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) return;
        text.remove_prefix(amp);
        const std::size_t semicolon = text.find(';');
        // The text starts at the ampersand, so the name lies between it and the semicolon and has
        // at most 11 characters. With no semicolon that near, the name stays empty and matches
        // nothing below.
        const std::string_view name = semicolon == std::string_view::npos || semicolon > 12 ? std::string_view{}
                                                                                             : text.substr(1, semicolon - 1);
        std::optional<std::uint32_t> code;
        if (name == "lt") code = '<';
        else if (name == "gt") code = '>';
        else if (name == "amp") code = '&';
        else if (name == "quot") code = '"';
        else if (name == "apos") code = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            std::uint32_t value = 0;
            // At least one digit must follow the marker: "&#x;" has none and stays as written.
            bool ok = name.size() > (hex ? 2u : 1u);
            for (const char c : name.substr(hex ? 2 : 1)) {
                const int digit = c >= '0' && c <= '9'                 ? c - '0'
                                  : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                                      : -1;
                // The range is tested before the multiplication: a value of at most 0x10FFFF times
                // 16 plus 15 still fits 32 bits, so it cannot wrap. What the last digit pushes
                // over the limit is caught after the loop.
                if (digit < 0 || value > 0x10FFFF) {
                    ok = false;
                    break;
                }
                value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
            }
            if (ok && value <= 0x10FFFF) code = value;
        }
        if (code) {
            appendUtf8(out, *code);
            text.remove_prefix(semicolon + 1);
        } else {
            // Just the ampersand is consumed and the search resumes right behind it, so
            // "&foo;&lt;" comes out as "&foo;<".
            out += '&';
            text.remove_prefix(1);
        }
    }
}

// A size attribute: decimal digits only (around them the blanks of the
// markup), as every format's sizes are read (sensor_size.h); 0 for anything
// else: no sign, point or exponent.
std::int64_t parseSize(std::string_view text) {
    text = trim(text);
    // Eighteen digits stay below 10^18, which fits an int64, so the loop needs no overflow check.
    if (text.empty() || text.size() > 18) return 0;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Takes digits alone, without trimming, so " 0" is no id. Ten digits are enough for the largest
// int32: 2147483647 passes and 2147483648 gives nothing.
std::optional<std::int32_t> parseStreamId(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

struct Element {
    std::string tag;
    std::string name;  // a node's name attribute
    std::string key;   // an attr's key attribute
    std::string text;
};

// Follows the elements and keeps what describes the streams.
class StreamCollector {
public:
    // The depth is read before the push, so it is the index the element gets on the stack. With dv
    // at 0, outInfo lies at 1, the stream's node "0" at 2, its info node at 3 and the sizeX attr
    // at 4. Comparing with a depth plus one accepts direct children and nothing deeper.
    void open(Element element) {
        const std::size_t depth = stack_.size();
        if (element.tag == "node") {
            if (outInfo_ == kNone && element.name == "outInfo") {
                outInfo_ = depth;
            } else if (outInfo_ != kNone && depth == outInfo_ + 1) {
                // A child whose name is no id leaves stream_ unset, so the attrs beneath it are
                // ignored.
                const auto id = parseStreamId(element.name);
                if (id) {
                    stream_ = depth;
                    // Starts from defaults, so a stream without sizes does not inherit those of
                    // the one before it.
                    current_ = StreamInfo{};
                    current_.id = *id;
                }
            } else if (stream_ != kNone && depth == stream_ + 1 && element.name == "info") {
                info_ = depth;
            }
        }
        stack_.push_back(std::move(element));
    }

    // Text may arrive in several pieces, for example around a comment, so it is appended. Entities
    // are decoded here but not in cdata(), where "&lt;" is literal.
    void text(std::string_view raw) {
        if (!stack_.empty() && stack_.back().tag == "attr") appendDecoded(stack_.back().text, raw);
    }

    void cdata(std::string_view raw) {
        if (!stack_.empty() && stack_.back().tag == "attr") stack_.back().text.append(raw);
    }

    // False when the closing tag does not match the open element.
    bool close(std::string_view tag) {
        if (stack_.empty() || stack_.back().tag != tag) return false;
        const Element element = std::move(stack_.back());
        stack_.pop_back();
        // After the pop the depth equals the one open() saw for this element, so both compare
        // against the same numbers.
        const std::size_t depth = stack_.size();
        // The test against kNone matters because kNone + 1 wraps to 0 and would match an attr at
        // the top level.
        if (element.tag == "attr" && stream_ != kNone) {
            if (depth == stream_ + 1 && element.key == "typeIdentifier") current_.type = std::string(trim(element.text));
            if (info_ != kNone && depth == info_ + 1) {
                if (element.key == "sizeX") current_.width = parseSize(element.text);
                if (element.key == "sizeY") current_.height = parseSize(element.text);
            }
        }
        // Forgetting the info node here keeps a later sibling node's sizeX, which lies at the same
        // depth, from being taken for the sensor's.
        if (depth == info_) info_ = kNone;
        if (depth == stream_) {
            streams_.push_back(std::move(current_));
            stream_ = kNone;
        }
        if (depth == outInfo_) outInfo_ = kDone;
        return true;
    }

    std::size_t depth() const { return stack_.size(); }
    // Moves the list out, so it is called once, after the last element.
    std::vector<StreamInfo> take() { return std::move(streams_); }

private:
    // Both marks lie far above any depth that kMaxDepth allows, so comparing a depth with them
    // fails. kDone + 1 is kNone, so after outInfo has closed no node passes for its child either.
    static constexpr std::size_t kNone = ~std::size_t{0};
    static constexpr std::size_t kDone = kNone - 1;  // outInfo was read: later ones are ignored

    std::vector<Element> stack_;
    std::size_t outInfo_ = kNone;
    std::size_t stream_ = kNone;
    std::size_t info_ = kNone;
    StreamInfo current_;
    std::vector<StreamInfo> streams_;
};

bool isNameChar(char c) { return !isSpace(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\''; }

// Reads a start tag at xml[pos] (just past '<'): the element and whether it
// closes itself. Empty on malformed markup, with pos at the end of the text
// when the text ends inside the tag.
std::optional<std::pair<Element, bool>> readStartTag(std::string_view xml, std::size_t& pos) {
    Element element;
    const std::size_t nameStart = pos;
    while (pos < xml.size() && isNameChar(xml[pos])) ++pos;
    element.tag = std::string(xml.substr(nameStart, pos - nameStart));
    if (element.tag.empty()) return std::nullopt;
    while (true) {
        while (pos < xml.size() && isSpace(xml[pos])) ++pos;
        if (pos >= xml.size()) return std::nullopt;
        if (xml[pos] == '>') {
            ++pos;
            return std::make_pair(std::move(element), false);
        }
        if (xml[pos] == '/') {
            if (pos + 1 >= xml.size() || xml[pos + 1] != '>') return std::nullopt;
            pos += 2;
            return std::make_pair(std::move(element), true);
        }
        const std::size_t attrStart = pos;
        while (pos < xml.size() && isNameChar(xml[pos])) ++pos;
        const std::string_view attribute = xml.substr(attrStart, pos - attrStart);
        while (pos < xml.size() && isSpace(xml[pos])) ++pos;
        if (attribute.empty() || pos >= xml.size() || xml[pos] != '=') return std::nullopt;
        ++pos;
        while (pos < xml.size() && isSpace(xml[pos])) ++pos;
        if (pos >= xml.size() || (xml[pos] != '"' && xml[pos] != '\'')) return std::nullopt;
        const char quote = xml[pos++];
        // The value runs to the same kind of quote that opened it, so it may hold the other kind,
        // or a '>'.
        const std::size_t end = xml.find(quote, pos);
        if (end == std::string_view::npos) {
            pos = xml.size();  // cut short inside the value
            return std::nullopt;
        }
        std::string value;
        appendDecoded(value, xml.substr(pos, end - pos));
        pos = end + 1;
        if (attribute == "name") element.name = std::move(value);
        else if (attribute == "key") element.key = std::move(value);
    }
}

}  // namespace

std::vector<StreamInfo> describeStreams(std::string_view xml) {
    StreamCollector collector;
    std::size_t pos = 0;
    // Markup that the text ends in the middle of: the text was cut short.
    bool cut = false;
    // When the marker is missing, pos stays put and cut ends the main loop.
    auto skipPast = [&](std::string_view marker) {
        const std::size_t end = xml.find(marker, pos);
        if (end == std::string_view::npos) {
            cut = true;
            return false;
        }
        pos = end + marker.size();
        return true;
    };
    while (pos < xml.size() && !cut) {
        if (xml[pos] != '<') {
            const std::size_t end = std::min(xml.find('<', pos), xml.size());
            collector.text(xml.substr(pos, end - pos));
            pos = end;
            continue;
        }
        // The longer openings are tested before the plain "<!", which would match them too and
        // stop at the first '>' inside a comment or CDATA section.
        const std::string_view rest = xml.substr(pos);
        if (rest.substr(0, 2) == "<?") {
            skipPast("?>");
        } else if (rest.substr(0, 4) == "<!--") {
            skipPast("-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            const std::size_t start = pos + 9;
            // By now pos is past the three-character end marker. For "<![CDATA[ab]]>" at 0, start
            // is 9 and pos is 14, which leaves a length of 2.
            if (skipPast("]]>")) collector.cdata(xml.substr(start, pos - 3 - start));
        } else if (rest.substr(0, 2) == "<!") {
            skipPast(">");
        } else if (rest.substr(0, 2) == "</") {
            pos += 2;
            const std::size_t nameStart = pos;
            while (pos < xml.size() && isNameChar(xml[pos])) ++pos;
            const std::string_view tag = xml.substr(nameStart, pos - nameStart);
            while (pos < xml.size() && isSpace(xml[pos])) ++pos;
            // A closing tag without its '>' does not close the node.
            if (pos >= xml.size()) break;
            if (xml[pos] != '>' || !collector.close(tag)) return {};
            ++pos;
        } else {
            ++pos;
            auto tag = readStartTag(xml, pos);
            if (!tag) {
                // Reaching the end of the text means it was cut, and the streams finished so far
                // are kept; stopping earlier means bad markup, which discards them all.
                if (pos >= xml.size()) break;
                return {};
            }
            if (collector.depth() >= kMaxDepth) return {};
            // The tag is copied because the element is moved into the collector before close()
            // needs it.
            const std::string name = tag->first.tag;
            collector.open(std::move(tag->first));
            // A self-closing tag takes the same path as a pair of tags, so <node name="5"/> under
            // outInfo yields stream 5 with an empty type and sizes of 0.
            if (tag->second && !collector.close(name)) return {};
        }
    }
    // Streams whose nodes closed before the text ended are complete.
    return collector.take();
}

}  // namespace quorvel::aedat4
