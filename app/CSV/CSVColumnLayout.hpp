#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CSV/CSVDialect.hpp"
#include "Engine/UndoCompanion.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

class EditedDocument;

// Column widths of the table view, in display columns of a fixed-pitch grid (a wide character
// takes two, a combining mark none), and the arithmetic built on them.
struct CSVColumnLayout {
    static constexpr int maximumMeasuredWidth = 40;
    static constexpr int columnGap = 2;

    std::vector<int> columnWidths;

    static CSVColumnLayout measure(const MappedFile& file, const CSVDialect& dialect, TextEncoding encoding);
    // Measures the document as it is shown: unsaved edits and a pending replace-all included.
    // Absent, with the reason in failure, when edited bytes cannot be read back.
    static std::optional<CSVColumnLayout> measure(const EditedDocument& document, const CSVDialect& dialect,
                                                  TextEncoding encoding, std::string* failure = nullptr);
    // Measures from the head of a file or document; isCut says the head is shorter than the whole.
    static CSVColumnLayout measure(ByteView head, bool isCut, const CSVDialect& dialect, TextEncoding encoding);
    // The head that measure reads from a source of the given size, and whether it is cut.
    static int64_t headLength(int64_t size);

    // What a cell shows of a field: the field, or its start and "…" when it is wider than the
    // column; width is the columns the text takes (at most the column's width).
    struct ShownCell {
        std::string text;
        int width = 0;
    };
    ShownCell shownCell(std::string_view field, std::size_t column) const;
    // The columns a cell takes: its column's width, or the field's own width beyond the layout.
    int cellWidth(std::string_view field, std::size_t column) const;
    // One row as aligned text: cells padded or cut to their widths, two spaces apart.
    std::string alignedRow(const std::vector<std::string>& fields) const;
    std::vector<int> dividerCharacterOffsets() const;
    int startCharacterOffset(int column) const;
    CSVColumnLayout settingWidth(int width, int column) const;

    friend bool operator==(const CSVColumnLayout&, const CSVColumnLayout&) = default;
};

// The widths of a table when they were taken, with the delimiter they belong to.
struct CSVColumnWidths {
    std::string delimiter;
    CSVColumnLayout working;
    CSVColumnLayout measured;

    friend bool operator==(const CSVColumnWidths& a, const CSVColumnWidths& b);
};

// Rides with the undo step of a column insertion or removal so that undo and redo restore widths.
struct CSVColumnWidthChange : UndoCompanion {
    CSVColumnWidths before;
    CSVColumnWidths after;

    CSVColumnWidthChange(CSVColumnWidths before, CSVColumnWidths after)
        : before(std::move(before)), after(std::move(after)) {}
};

} // namespace quorvex
