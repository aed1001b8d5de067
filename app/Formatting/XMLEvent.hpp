#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

enum class XMLMarkup : uint8_t { comment, cdata, processingInstruction, declaration };

// Text and the bytes of a construct reach the layout in runs of at most this many bytes; a longer
// text is cut every so many bytes from its start.
inline constexpr size_t xmlRunLimit = 4096;

// Finds the end of a declaration ("<!DOCTYPE …>") byte by byte, from the byte after its name's
// first letter: quoted strings, brackets of an internal subset, and the comments and processing
// instructions inside it may hold a ">" of their own.
struct XMLDeclarationScanner {
    // Whether the byte is the ">" that ends the declaration.
    bool advance(uint8_t byte);

private:
    enum class SubsetPart : uint8_t { none, lessThan, bang, bangDash, comment, processingInstruction };
    uint8_t quote_ = 0;
    int64_t depth_ = 0;
    SubsetPart subsetPart_ = SubsetPart::none;
    int subsetDashes_ = 0;
};

// A start tag as read, with ranges into its bytes for the name and each attribute, so the layout
// can either rewrite it in normalised form or copy it byte for byte.
struct XMLTag {
    struct Attribute {
        ByteRange name;
        ByteRange value;  // both quotes included
    };

    Bytes raw;
    ByteRange name;
    std::vector<Attribute> attributes;
    bool isSelfClosing = false;

    // The last xml:space attribute decides: "preserve" true, "default" false, anything else no value.
    std::optional<bool> preservesSpace() const { return preservesSpace(raw, attributes); }
    static std::optional<bool> preservesSpace(ByteView raw, std::span<const Attribute> attributes) {
        // Most tags have no attribute of that name's length.
        for (const Attribute& attribute : attributes) {
            if (attribute.name.count() == 9) return preservesSpaceAmong(raw, attributes);
        }
        return std::nullopt;
    }
    static std::optional<bool> preservesSpaceAmong(ByteView raw, std::span<const Attribute> attributes);
};

// A start tag read whole by the formatter's loop over content: enough to write it as read, which is
// how the layout writes it when it is in that form.
struct XMLTagShape {
    ByteView bytes;
    int64_t nameEnd;
    unsigned attributeCount;
    // One space before each attribute, "=" right after its name, and nothing more before ">" or "/>".
    bool isInLayoutForm;
    // An attribute's name is as long as "xml:space".
    bool maySetSpace;
    bool isSelfClosing;
    // The byte after the tag is character data.
    bool contentBeginsWithCharacters;

    ByteView name() const { return bytes.subspan(1, size_t(nameEnd - 1)); }
};

// The unit of communication between the XML formatter and its layout. It borrows its bytes from
// the sender for the duration of the call that receives it.
struct XMLEvent {
    enum class Kind : uint8_t { whitespace, characters, startTag, endTag, markupBegin, markupBytes, markupEnd };

    Kind kind;
    // The text or markup bytes; for a start or end tag its bytes exactly as read.
    ByteView bytes = {};
    // Tags: the element name's range within bytes.
    ByteRange name = {};
    // Start tags only.
    std::span<const XMLTag::Attribute> attributes = {};
    bool isSelfClosing = false;
    // markupBegin only.
    XMLMarkup markup = XMLMarkup::comment;
    // Start tags: the content is known to begin with character data (the byte after the tag was
    // read with it), so it is verbatim from the start.
    bool contentBeginsWithCharacters = false;

    static XMLEvent startTag(const XMLTag& tag) {
        return {Kind::startTag, tag.raw, tag.name, tag.attributes, tag.isSelfClosing};
    }
    static XMLEvent endTag(ByteView raw, int64_t nameLength) { return {Kind::endTag, raw, {2, 2 + nameLength}}; }
    static XMLEvent markupBegin(XMLMarkup markup) { return {Kind::markupBegin, {}, {}, {}, false, markup}; }
    static XMLEvent markupBytes(ByteView bytes) { return {Kind::markupBytes, bytes}; }
    static XMLEvent markupEnd() { return {Kind::markupEnd}; }
    // A start tag read well formed, found again in its bytes; attributes receives its attributes.
    static XMLEvent startTagOf(ByteView raw, std::vector<XMLTag::Attribute>& attributes);

    ByteView bytesIn(ByteRange range) const { return bytes.subspan(size_t(range.lowerBound), size_t(range.count())); }
    // Bytes the event holds, as counted against the lookahead limit.
    int64_t size() const { return int64_t(bytes.size()); }
};

} // namespace quorvex
