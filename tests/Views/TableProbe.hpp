#pragma once

// A table whose cells mix scripts (Arabic, Hebrew, both directions in one cell, CJK, emoji,
// combining marks) and the probe that checks, from painted frames alone, that every cell is
// drawn inside its column whatever its neighbours hold. The probe compares frames with each
// other, never with expected glyphs, so it holds whichever fonts the machine has.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "CSV/CSVColumnLayout.hpp"
#include "Views/Viewport/ViewportModel.hpp"

namespace quorvex::testing::TableProbe {

using Rows = std::vector<std::vector<std::string>>;

inline const Rows& mixedScriptRows() {
    static const Rows rows = {
        {"id", "name", "note", "city", "amount", "date"},
        // The row that showed its date in the notes: Arabic between Latin words, numbers after it.
        {"5", "user5", "delta \u0627\u0644\u0642\u0627\u0647\u0631\u0629 \u0645\u0635\u0631 delta", "\u0627\u0644\u0642\u0627\u0647\u0631\u0629", "818.55", "2024-05-17"},
        {"6", "\u05E9\u05DC\u05D5\u05DD", "\u05E2\u05D1\u05E8\u05D9\u05EA and English", "\u05EA\u05DC \u05D0\u05D1\u05D9\u05D1", "12.5", "2024-06-01"},
        {"7", "\u6771\u4EAC\u90FD", "\u6F22\u5B57\u3068\u304B\u306A, \uFF21\uFF22", "\u5927\u962A", "3.25", "2024-07-09"},
        {"8", "\U0001F600 emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467 family \u2764\uFE0F", "\U0001F1EF\U0001F1F5", "1", "2024-08-10"},
        {"9", "cafe\u0301", "e\u0301\u0302 n\u0303 a\u20DD", "Zu\u0308rich", "0", "2024-09-11"},
        {"10", "abc \u0645\u0631\u062D\u0628\u0627 123", "\u05D0 1, 2 \u05D1", "def", "-1", "2024-10-12"},
    };
    return rows;
}

// Comma-separated text; a field holding a comma or a quote is quoted.
inline std::string csv(const Rows& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k > 0) text += ',';
            const std::string& field = row[k];
            if (field.find_first_of(",\"") == std::string::npos) {
                text += field;
                continue;
            }
            text += '"';
            for (char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += '"';
        }
        text += '\n';
    }
    return text;
}

// The rows with every field outside column `kept` emptied (all fields for none).
inline Rows keepingColumn(const Rows& rows, int kept) {
    Rows only = rows;
    for (auto& row : only)
        for (std::size_t k = 0; k < row.size(); ++k)
            if (int(k) != kept) row[k].clear();
    return only;
}

// The pixel rectangle of a cell's column in a row, a pixel wider on each side for the edges.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

inline PixelRect cellRect(const ViewportModel& model, int row, int column) {
    const CSVColumnLayout& layout = *model.table().columnLayout();
    const double characterWidth = model.metrics().characterWidth, lineHeight = model.metrics().lineHeight;
    const double x = model.textOriginX() - model.horizontalOffset() + characterWidth * layout.startCharacterOffset(column);
    const double top = model.headerOffset() + lineHeight * (row - model.scrollRow());
    return {int(std::floor(x)) - 1, int(std::floor(top)), int(std::ceil(x + characterWidth * layout.columnWidths[std::size_t(column)])) + 1,
            int(std::ceil(top + lineHeight))};
}

// Shows a table's text (same widths for every variant) and answers the painted frame.
struct Painter {
    std::function<void(const std::string& contents)> show;
    std::function<QImage()> frame;
};

// For every column: the frame of the table holding only that column differs from the frame of
// the empty table only inside the column's cells (no glyph is drawn outside its column), and
// inside them the full table's frame is the same pixel for pixel (no neighbour moves, covers or
// reorders what a cell shows). Every non-empty cell shows something.
inline void expectEveryCellInItsColumn(const ViewportModel& model, const Rows& rows, const Painter& painter) {
    painter.show(csv(keepingColumn(rows, -1)));
    const QImage empty = painter.frame();
    painter.show(csv(rows));
    const QImage full = painter.frame();
    ASSERT_EQ(full.size(), empty.size());
    const int columns = int(rows[0].size());
    const int textLeft = int(std::ceil(model.textOriginX()));
    for (int column = 0; column < columns; ++column) {
        painter.show(csv(keepingColumn(rows, column)));
        const QImage only = painter.frame();
        std::vector<PixelRect> cells;
        for (int row = 0; row < int(rows.size()); ++row) cells.push_back(cellRect(model, row, column));
        int outside = 0, changed = 0;
        std::vector<int> ink(rows.size(), 0);
        for (int y = 0; y < only.height(); ++y) {
            for (int x = textLeft; x < only.width(); ++x) {
                const bool drawn = only.pixel(x, y) != empty.pixel(x, y);
                int in = -1;
                for (int row = 0; row < int(cells.size()); ++row)
                    if (cells[std::size_t(row)].contains(x, y)) in = row;
                if (in < 0) {
                    outside += drawn;
                    continue;
                }
                ink[std::size_t(in)] += drawn;
                changed += only.pixel(x, y) != full.pixel(x, y);
            }
        }
        EXPECT_EQ(outside, 0) << "pixels of column " << column << " drawn outside it";
        EXPECT_EQ(changed, 0) << "pixels of column " << column << " that its neighbours change";
        for (int row = 0; row < int(rows.size()); ++row)
            if (!rows[std::size_t(row)][std::size_t(column)].empty()) {
                EXPECT_GT(ink[std::size_t(row)], 0) << "nothing drawn for row " << row << " column " << column;
            }
    }
}

} // namespace quorvex::testing::TableProbe
