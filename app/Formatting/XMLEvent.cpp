/*
 * Finds structure in XML bytes without copying them: the attribute ranges of a start tag, the
 * xml:space rule among them, and the end of a declaration. The tag functions work on bytes already
 * read as well formed and answer in offsets into them, while the declaration scanner keeps its
 * state between calls because it sees one byte at a time.
 */
#include "Formatting/XMLEvent.hpp"

#include "Formatting/ByteScan.hpp"

#include <string_view>

namespace quorvex {

std::optional<bool> XMLTag::preservesSpaceAmong(ByteView raw, std::span<const Attribute> attributes) {
    auto text = [&](ByteRange range) { return stringView(raw.subspan(size_t(range.lowerBound), size_t(range.count()))); };
    for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
        if (text(attribute->name) != "xml:space") continue;
        // The value's range includes its quotes, so one byte is dropped at each end: in <a
        // xml:space="default"> the value is {13, 22} and the text compared is {14, 21}.
        std::string_view value = text({attribute->value.lowerBound + 1, attribute->value.upperBound - 1});
        if (value == "preserve") return true;
        if (value == "default") return false;
        // The last xml:space decides even when its value is unknown; earlier ones are not
        // consulted.
        return std::nullopt;
    }
    return std::nullopt;
}

// No loop here tests for the end of raw, so raw must be a complete, well-formed start tag.
XMLEvent XMLEvent::startTagOf(ByteView raw, std::vector<XMLTag::Attribute>& attributes) {
    attributes.clear();
    size_t at = 1;
    while (!ByteScan::isBlank(raw[at]) && raw[at] != '>' && raw[at] != '/') ++at;
    const ByteRange name{1, int64_t(at)};
    for (;;) {
        while (ByteScan::isBlank(raw[at])) ++at;
        if (raw[at] == '>' || raw[at] == '/') break;
        const size_t nameStart = at;
        while (!ByteScan::isBlank(raw[at]) && raw[at] != '=') ++at;
        const size_t nameEnd = at;
        while (raw[at] != '"' && raw[at] != '\'') ++at;
        const uint8_t quote = raw[at];
        const size_t valueStart = at++;
        while (raw[at] != quote) ++at;
        ++at;
        attributes.push_back({{int64_t(nameStart), int64_t(nameEnd)}, {int64_t(valueStart), int64_t(at)}});
    }
    return XMLEvent{Kind::startTag, raw, name, attributes, raw[at] == '/'};
}

bool XMLDeclarationScanner::advance(uint8_t byte) {
    if (quote_ != 0) {
        if (byte == quote_) quote_ = 0;
        return false;
    }
    if (depth_ > 0) {
        // Comments and processing instructions in the internal subset may hold quotes, brackets
        // and ">" of their own; they are skipped whole.
        switch (subsetPart_) {
        case SubsetPart::comment:
            // Two dashes must follow the opening pair, after which the count starts at 0, so
            // "<!-->" does not end a comment.
            if (byte == '>' && subsetDashes_ >= 2) subsetPart_ = SubsetPart::none;
            else subsetDashes_ = byte == '-' ? subsetDashes_ + 1 : 0;
            return false;
        case SubsetPart::processingInstruction:
            if (byte == '>' && subsetDashes_ == 1) subsetPart_ = SubsetPart::none;
            else subsetDashes_ = byte == '?' ? 1 : 0;
            return false;
        case SubsetPart::lessThan:
            if (byte == '!') {
                subsetPart_ = SubsetPart::bang;
                return false;
            }
            if (byte == '?') {
                subsetPart_ = SubsetPart::processingInstruction;
                subsetDashes_ = 0;
                return false;
            }
            // Neither a comment nor an instruction after all: the byte goes on to the rules below,
            // where it may be a quote or a bracket.
            subsetPart_ = SubsetPart::none;
            break;
        case SubsetPart::bang:
            if (byte == '-') {
                subsetPart_ = SubsetPart::bangDash;
                return false;
            }
            subsetPart_ = SubsetPart::none;
            break;
        case SubsetPart::bangDash:
            subsetPart_ = SubsetPart::none;
            if (byte == '-') {
                subsetPart_ = SubsetPart::comment;
                subsetDashes_ = 0;
                return false;
            }
            break;
        case SubsetPart::none:
            break;
        }
        if (byte == '<') {
            subsetPart_ = SubsetPart::lessThan;
            return false;
        }
    }
    switch (byte) {
    case '>': return depth_ <= 0;
    case '[': ++depth_; break;
    case ']': --depth_; break;
    case '"':
    case '\'': quote_ = byte; break;
    default: break;
    }
    return false;
}

} // namespace quorvex
