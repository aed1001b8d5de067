#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

enum class XMLMarkup : uint8_t { comment, cdata, processingInstruction, declaration };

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

    ByteView bytes(ByteRange range) const { return ByteView(raw.data() + range.lowerBound, size_t(range.count())); }
    // The last xml:space attribute decides: "preserve" true, "default" false, anything else no value.
    std::optional<bool> preservesSpace() const;
};

struct XMLEndTag {
    Bytes raw;   // from "</" through ">", as read
    Bytes name;
};

// The unit of communication between the XML formatter and its layout, owning its payload.
struct XMLEvent {
    struct Whitespace { Bytes bytes; };
    struct Characters { Bytes bytes; };
    struct MarkupBegin { XMLMarkup kind; };
    struct MarkupBytes { Bytes bytes; };
    struct MarkupEnd {};

    std::variant<Whitespace, Characters, XMLTag, XMLEndTag, MarkupBegin, MarkupBytes, MarkupEnd> value;

    // Bytes the event holds, as counted against the lookahead limit.
    int64_t size() const;
};

} // namespace quorvex
