#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "CSV/CSVDialect.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// Inserting or removing one column in every line of a table.
struct CSVColumnChange {
    struct Insertion {
        int before = 0;   // the new column's index
        int widthOf = 0;  // the existing column whose width the new one takes in the view
        friend bool operator==(const Insertion&, const Insertion&) = default;
    };
    struct Removal {
        int of = 0;
        friend bool operator==(const Removal&, const Removal&) = default;
    };
    std::variant<Insertion, Removal> change;

    static CSVColumnChange insertion(int before, int widthOf) { return {Insertion{before, widthOf}}; }
    static CSVColumnChange removal(int of) { return {Removal{of}}; }
    friend bool operator==(const CSVColumnChange&, const CSVColumnChange&) = default;
};

namespace CSVColumnEditing {

// The rewritten bytes, or absent when isCancelled answered true (polled every 4,096 lines).
// Throws CSVTableRefusal when a quoted field holds a line break.
std::optional<Bytes> applying(const CSVColumnChange& change, ByteView bytes, const CSVDialect& dialect,
                              TextEncoding encoding, const std::function<bool()>& isCancelled);

} // namespace CSVColumnEditing

} // namespace quorvex
