#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Search/LiteralFinder.hpp"
#include "Search/RegexOptions.hpp"

namespace quorvex {

// What a quick look at a regular expression proves about its matches, so that a scan can skip
// text that cannot hold one: whether no match can contain an LF, and an ASCII string that every
// match contains. The analysis understands a common subset of the syntax; anything else (inline
// options, Unicode properties, negated classes, hexadecimal escapes …) proves nothing, and the
// whole text is matched as usual.
struct RegexPrefilter {
    bool lineBounded = false;
    Bytes requiredLiteral;
    // Byte classes that every match begins with, one per byte: the pattern's leading run of
    // ASCII-only items repeated a fixed number of times ("req=", "[A-Z]{3}"). ASCII characters
    // are one byte in every supported encoding and are never part of an invalid UTF-8 sequence,
    // so a match can only start where these bytes follow each other.
    std::vector<std::bitset<256>> leadingClasses;
    // The pattern is nothing but those classes: each place they match is a match.
    bool leadingClassesAreWholePattern = false;

    bool usable() const { return lineBounded && !requiredLiteral.empty(); }

    static RegexPrefilter analyze(std::string_view pattern, RegexOptions options);
};

// Finds where a sequence of byte classes matches (at most 64 classes), with a literal search for
// a leading run of single bytes and a shift-and scan otherwise.
class ClassSequenceFinder {
public:
    explicit ClassSequenceFinder(const std::vector<std::bitset<256>>& classes);
    // The first position >= from where the whole sequence matches inside bytes.
    std::optional<std::size_t> find(ByteView bytes, std::size_t from) const;
    std::size_t length() const { return length_; }

private:
    bool matchesAt(const uint8_t* at) const;
    std::size_t length_;
    std::array<uint64_t, 256> masks_{}; // bit i: the byte belongs to class i
    std::optional<LiteralFinder> leadingLiteral_;
};

} // namespace quorvex
