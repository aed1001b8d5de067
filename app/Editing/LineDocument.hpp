#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Answers true when the running line operation should stop; the operation then returns nothing.
using CancellationQuery = std::function<bool()>;

// Drops this process's copies of the pages wholly inside bytes, for lines that view a read-only
// file mapping: the bytes stay readable (they come back from the file system cache when touched
// again), so a pass over a large file need not keep all of it resident. Empty for lists whose
// bytes live in memory of their own.
using PageRelease = std::function<void(std::string_view bytes)>;

// An immutable list of lines, each a view of bytes that the list keeps alive. Lines hold their
// bytes exactly as they came (invalid UTF-8 included); only keys and comparisons decode them.
// Copies are cheap and share the storage, so results of the line tools can reuse input lines.
class LineList {
public:
    using Owner = std::shared_ptr<const void>;

    LineList() = default;
    LineList(std::initializer_list<std::string_view> lines);
    explicit LineList(const std::vector<std::string>& lines);
    LineList(std::vector<std::string_view> views, std::vector<Owner> owners)
        : views_(std::move(views)), owners_(std::move(owners)) {}

    // Copies each line into storage of the list's own.
    static LineList copying(std::span<const std::string_view> lines);

    std::size_t size() const { return views_.size(); }
    bool empty() const { return views_.empty(); }
    std::string_view operator[](std::size_t index) const { return views_[index]; }
    auto begin() const { return views_.begin(); }
    auto end() const { return views_.end(); }
    std::span<const std::string_view> views() const { return views_; }
    const std::vector<Owner>& owners() const { return owners_; }
    std::vector<std::string> strings() const { return {views_.begin(), views_.end()}; }
    // The bytes from the start of line begin to the end of line end - 1, for lines cut from one
    // text (which lie in order); empty when the range is empty or the lines are not in order.
    std::string_view bytesSpanning(std::size_t begin, std::size_t end) const;

    // Equal when both hold the same lines byte for byte.
    friend bool operator==(const LineList& a, const LineList& b);

private:
    std::vector<std::string_view> views_;
    std::vector<Owner> owners_;
};

// How a text is cut into lines: every LF ends a line; one CR before the LF is dropped unless kept.
enum class CarriageReturns { dropBeforeLineFeed, keep };

// A text as a list of lines, for the operations that must see every line at once.
struct LineDocument {
    LineList lines;
    // Put between lines when writing back; chosen by the caller, never detected.
    Bytes newline;
    bool endedWithNewline = false;

    LineDocument() = default;
    // Splits a copy of the bytes.
    LineDocument(ByteView bytes, Bytes newline, CarriageReturns carriageReturns = CarriageReturns::dropBeforeLineFeed);
    // Splits bytes that owner keeps alive, without copying them; release, when set, is handed
    // each stretch of bytes once it is split.
    static LineDocument viewing(ByteView bytes, LineList::Owner owner, Bytes newline,
                                CarriageReturns carriageReturns = CarriageReturns::dropBeforeLineFeed,
                                const PageRelease& release = {});

    // The lines joined with newline, and newline after the last one when the text ended with one.
    Bytes bytes(const LineList& from) const;
    // The same bytes, handed to sink in pieces of bounded size so that large results need no copy.
    void write(const LineList& from, const std::function<void(ByteView)>& sink) const;
};

} // namespace quorvex
