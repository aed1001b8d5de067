#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <string>

#include "Engine/EditedDocument.hpp"
#include "Platform/UTF8.hpp"
#include "Views/TableProbe.hpp"
#include "Views/ViewportWidgetSupport.hpp"

namespace quorvex::testing {
namespace {

// The mixed-script table on the real widget, offscreen, in the tests' own fixed font.
class TableScripts : public ViewportViewTest {
protected:
    void SetUp() override {
        ViewportViewTest::SetUp();
        window->resize(1400, 400);
        view().setEditorFont(QStringLiteral("DejaVu Sans Mono"), 12);
        QPalette colors = view().palette();
        colors.setColor(QPalette::Base, Qt::white);
        colors.setColor(QPalette::Text, Qt::black);
        view().setPalette(colors);
        dialect.hasHeaderRow = true;
        // Widths measured from the table, the notes cut short so that some cells end in "…".
        auto measured = makeDocument(TableProbe::csv(rows()), "measured.csv");
        layout = CSVColumnLayout::measure(*measured, dialect, TextEncoding::utf8)->settingWidth(12, 2);
        show(TableProbe::csv(rows()));
    }

    static const TableProbe::Rows& rows() { return TableProbe::mixedScriptRows(); }

    void show(const std::string& contents) {
        document = open(contents);
        model().setCSVRendering(dialect, layout);
        model().setSelection(std::nullopt);
    }

    // The x and y in the view of a display column of a row.
    QPoint point(int row, double column) {
        const FontMetrics& metrics = model().metrics();
        return QPoint(int(std::lround(model().textOriginX() + metrics.characterWidth * column)),
                      int(std::lround(metrics.lineHeight * (row + 0.5))));
    }
    int cellStart(int column) const { return layout.startCharacterOffset(column); }

    std::optional<ViewportEditor::CaretPosition> cell() { return view().editor().csvCaretPosition(); }
    std::string selectedText() {
        auto range = model().selection()->range();
        return text(document->bytes(range));
    }

    CSVDialect dialect;
    CSVColumnLayout layout;
    std::shared_ptr<EditedDocument> document;
};

TEST_F(TableScripts, EveryCellIsDrawnInsideItsColumnWhateverItsScript) {
    TableProbe::expectEveryCellInItsColumn(model(), rows(),
                                           {[&](const std::string& contents) { show(contents); },
                                            [&] { return view().grab().toImage(); }});
}

TEST_F(TableScripts, ClicksLandInTheCellDrawnThere) {
    for (int row = 1; row < int(rows().size()); ++row) {
        for (int column = 0; column < int(rows()[0].size()); ++column) {
            const double middle = cellStart(column) + layout.columnWidths[std::size_t(column)] / 2.0;
            QTest::mouseClick(&view(), Qt::LeftButton, {}, point(row, middle));
            auto at = cell();
            ASSERT_TRUE(at) << row << ":" << column;
            EXPECT_EQ(at->row, row);
            EXPECT_EQ(at->column, column) << "row " << row;
        }
    }
    // Row 3 holds "東京都" in column 1: each character takes two columns, and a click on a
    // character's right half puts the caret after it.
    const int64_t nameStart = model().row(VisualRow(3))->byteRange.lowerBound + 2;
    for (auto [column, bytes] : std::vector<std::pair<double, int64_t>>{{0.2, 0}, {1.6, 3}, {2.2, 3}, {3.7, 6}, {4.4, 6}}) {
        QTest::mouseClick(&view(), Qt::LeftButton, {}, point(3, cellStart(1) + column));
        EXPECT_EQ(caret(), nameStart + bytes) << column;
    }
}

TEST_F(TableScripts, KeysMoveThroughTheCellsAndKeepTheDisplayColumn) {
    // Tab selects each value of the row in turn, quotes excluded; Shift+Tab goes back.
    QTest::mouseClick(&view(), Qt::LeftButton, {}, point(1, 0.5));
    for (int column = 1; column < int(rows()[1].size()); ++column) {
        QTest::keyClick(&view(), Qt::Key_Tab);
        EXPECT_EQ(selectedText(), rows()[1][std::size_t(column)]) << column;
    }
    QTest::keyClick(&view(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(selectedText(), rows()[1][4]);

    // Down keeps the display column: two columns into each name, after "東" and after "😀".
    QTest::mouseClick(&view(), Qt::LeftButton, {}, point(1, cellStart(1) + 2));
    for (int row = 2; row < int(rows().size()); ++row) {
        QTest::keyClick(&view(), Qt::Key_Down);
        auto at = cell();
        ASSERT_TRUE(at);
        EXPECT_EQ(at->row, row);
        EXPECT_EQ(at->column, 1);
        const double kept = model().metrics().characterWidth * (cellStart(1) + 2);
        // In a name that reads right to left the caret goes between the glyphs drawn nearest.
        if (view().measurer().hasRightToLeft(UTF8::toUTF16(byteView(rows()[std::size_t(row)][1]))))
            EXPECT_NEAR(model().caretX(caret(), VisualRow(row)), kept, model().metrics().characterWidth) << row;
        else
            EXPECT_DOUBLE_EQ(model().caretX(caret(), VisualRow(row)), kept) << row;
    }

    // Right steps over a whole character: a letter with its two marks, one column.
    QTest::mouseClick(&view(), Qt::LeftButton, {}, point(5, cellStart(2)));
    const int64_t noteStart = caret();
    QTest::keyClick(&view(), Qt::Key_Right);
    EXPECT_EQ(caret(), noteStart + int64_t(std::string("e\u0301\u0302").size()));
    EXPECT_DOUBLE_EQ(model().caretX(caret(), VisualRow(5)), model().metrics().characterWidth * (cellStart(2) + 1));
}

} // namespace
} // namespace quorvex::testing
