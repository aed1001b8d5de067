#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "Highlighting/LanguageRegistry.hpp"
#include "Views/Viewport/QtRowMeasurer.hpp"
#include "Views/Viewport/ViewportFrame.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Views/ViewportSupport.hpp"
#include "Views/ViewportWidgetSupport.hpp"
#include "Settings/Qt/EditorFont.hpp"
#include "Support/TempDir.hpp"
#include "Support/TestFonts.hpp"

namespace quorvex::testing {
namespace {

TEST_F(ViewportViewTest, KeysMoveTheCaretThroughTheBindings) {
    open("alpha beta\ngamma delta\n\xE2\x82\xAC x\n");
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Right);
    QTest::keyClick(&view(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(model().selection(), (TextSelection{1, 2}));
    QTest::keyClick(&view(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(caret(), 5);
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_EQ(caret(), 10);
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(caret(), 21);
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(caret(), 28); // the row is shorter: its end, after the euro sign and " x"
    QTest::keyClick(&view(), Qt::Key_Home);
    QTest::keyClick(&view(), Qt::Key_Right);
    EXPECT_EQ(caret(), 26); // over the three bytes of the euro sign at once
    QTest::keyClick(&view(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(caret(), 0);
    QTest::keyClick(&view(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model().selection(), (TextSelection{0, 29}));
}

TEST_F(ViewportViewTest, WithoutACaretArrowsScrollAndShiftArrowsSelect) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "row " + std::to_string(i) + "\n";
    open(text);
    QTest::keyClick(&view(), Qt::Key_Down);
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(model().scrollRow(), 2);
    EXPECT_FALSE(model().selection());
    QTest::keyClick(&view(), Qt::Key_PageDown, Qt::AltModifier);
    EXPECT_EQ(model().scrollRow(), 2 + model().rowsPerPage() - 1);
    EXPECT_FALSE(model().selection());
    QTest::keyClick(&view(), Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_TRUE(model().selection());
    ViewRow top = *model().row(VisualRow(int64_t(model().scrollRow())));
    EXPECT_EQ(model().selection()->anchorOffset, top.byteRange.lowerBound);
}

TEST_F(ViewportViewTest, ReadOnlyDocumentsSendLettersUpAndStillMove) {
    open("read only text\n", false);
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Q);
    EXPECT_EQ(window->keysReceived, std::vector<int>{Qt::Key_Q});
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_EQ(caret(), 14);
    QTest::keyClick(&view(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(caret(), 0);
    EXPECT_EQ(window->keysReceived, std::vector<int>{Qt::Key_Q});
}

TEST_F(ViewportViewTest, TheCaretBlinksWhileFocusedAndStopsForARange) {
    open("blink\n");
    model().setSelection(TextSelection::caret(1));
    EXPECT_TRUE(view().isCaretBlinkTimerRunning());
    EXPECT_TRUE(eventually([&] { return !model().caretVisible(); })); // the timer toggles it
    QTest::keyClick(&view(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_FALSE(view().isCaretBlinkTimerRunning());
    EXPECT_TRUE(model().caretVisible());
    view().clearFocus();
    ASSERT_TRUE(eventually([&] { return !view().hasFocus(); }));
    EXPECT_FALSE(model().isViewportFocused());
    model().setSelection(TextSelection::caret(1));
    EXPECT_FALSE(view().isCaretBlinkTimerRunning());
}

TEST_F(ViewportViewTest, FontSizesAreClampedAndFamiliesChecked) {
    open("abc\n");
    int scrollChanges = 0;
    model().onScrollChange = [&] { ++scrollChanges; };
    view().setEditorFont(std::nullopt, 40);
    EXPECT_EQ(view().fontSize(), 28);
    EXPECT_EQ(scrollChanges, 1);
    view().setEditorFont(std::nullopt, 40);
    EXPECT_EQ(scrollChanges, 1); // nothing changed
    view().setEditorFont(std::nullopt, 4);
    EXPECT_EQ(view().fontSize(), 8);
    ASSERT_EQ(TestFonts::load().size(), 3);
    const QString fixed = QFontInfo(EditorFont::font(std::nullopt, 14)).family();
    // Proportional, missing, or without letters of its own: the fixed font stays.
    for (const char* family : {TestFonts::proportional, "No Such Family Anywhere", TestFonts::symbols}) {
        view().setEditorFont(QString(family), 14);
        EXPECT_EQ(view().fontFamily(), QString(family));
        EXPECT_EQ(QFontInfo(view().editorFont()).family(), fixed) << family;
    }
    view().setEditorFont(QString(TestFonts::mono), 20);
    EXPECT_EQ(QFontInfo(view().editorFont()).family(), QString(TestFonts::mono));
    // Sizes are device-independent pixels: 20 draws 20 pixels high, whatever the screen's dpi.
    EXPECT_EQ(QFontInfo(view().editorFont()).pixelSize(), 20);
    EXPECT_GT(model().metrics().lineHeight, 20);
}

// Scrolling and row positions over a sparse file of 2 GiB with a few lines at its head and its
// end: the index counts it, the last row is reachable and maps back to its bytes.
TEST_F(ViewportViewTest, ScrollsThroughASparseFileOfTwoGibibytes) {
    const int64_t size = int64_t(2) << 30;
    std::string path = dir.file("sparse.log");
    {
        std::ofstream out(path, std::ios::binary);
        out << "head line 1\nhead line 2\n";
    }
    ASSERT_EQ(::truncate(path.c_str(), size - 6), 0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "\ntail\n";
    }
    auto file = MappedFile::open(path);
    ASSERT_TRUE(file);
    std::shared_ptr<EditedDocument> document = EditedDocument::unedited(file, indexOf(*file), makeAddBuffer());
    view().load(document);
    const int64_t rows = model().totalRows();
    const int64_t wrap = model().currentWrapBytes();
    EXPECT_EQ(rows, 2 + (size - 6 - 24 + wrap - 1) / wrap + 2);
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(caret(), size);
    EXPECT_EQ(model().scrollRow(), model().maxScrollRow());
    ViewRow last = *model().row(VisualRow(rows - 2));
    EXPECT_EQ(model().rowContent(last).decoded.text, u"tail");
    EXPECT_EQ(model().byteOffset(last, 1e6), size - 1);
    QTest::keyClick(&view(), Qt::Key_Up);
    QTest::keyClick(&view(), Qt::Key_Up);
    EXPECT_EQ(caret(), model().row(VisualRow(rows - 3))->byteRange.lowerBound);
    view().repaint();
    model().setScrollRow(double(rows) / 2 + 0.25);
    view().repaint();
    EXPECT_GT(model().widestDrawnRowWidth(), 0);
}

TEST_F(ViewportViewTest, OneLineOfManyRowsAndCarriageReturnFiles) {
    std::string line(3'000'000, 'z');
    open(line);
    const int64_t wrap = model().currentWrapBytes();
    EXPECT_EQ(model().totalRows(), (3'000'000 + wrap - 1) / wrap);
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_PageDown);
    EXPECT_EQ(caret(), (model().rowsPerPage() - 1) * wrap);
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_EQ(caret(), 3'000'000);

    open("one\rtwo\rthree\r"); // CR alone does not end a line
    EXPECT_EQ(model().totalRows(), 1);
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_EQ(caret(), 13);

    open("one\r\ntwo\r\n");
    EXPECT_EQ(model().totalRows(), 3);
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_End);
    EXPECT_EQ(caret(), 3);
    QTest::keyClick(&view(), Qt::Key_Right);
    EXPECT_EQ(caret(), 5); // CR LF is one step
}

// While a file is indexed, the gutter is as wide as the line count the index ends with from the
// first frame on, so the text never moves sideways as the count grows past a power of ten; when the
// first part of the file promised more lines than the rest holds, the gutter keeps its width
// rather than narrowing under the text.
TEST_F(ViewportViewTest, TheGutterKeepsItsWidthWhileAFileIsIndexed) {
    constexpr int64_t head = 64 * 1024;
    std::string evenRows;
    for (int i = 0; i < 20'480; ++i) evenRows += "row " + std::string(5 - std::to_string(i).size(), '0') + std::to_string(i) + "\n";
    std::string longRowsLater = evenRows.substr(0, head);
    while (longRowsLater.size() < 10 * head) longRowsLater += std::string(999, 'w') + "\n";
    // digits: what the gutter shows from the first frame on (0: as many as the estimate gave).
    const struct {
        const char* name;
        const std::string& contents;
        int digits;
    } cases[] = {{"rows of one length", evenRows, 5}, {"short rows, then long ones", longRowsLater, 0}};
    for (const auto& c : cases) {
        auto file = mapFile("indexed.log", c.contents);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        struct Release {
            std::promise<void>& promise;
            ~Release() {
                try {
                    promise.set_value();
                } catch (const std::future_error&) {
                }
            }
        } releaseAtTheEnd{release};
        auto index = std::make_shared<LineIndex>(
            LineIndex::ScanTuning{.headSize = head, .beforeBackgroundScan = [released] { released.wait(); }});
        std::shared_ptr<EditedDocument> document = EditedDocument::unedited(file, index, makeAddBuffer());
        view().load(document);
        index->build(file, nullptr);
        ASSERT_FALSE(index->indexingComplete()) << c.name;
        view().repaint();
        const int shownDigits = model().gutterDigits();
        const double textOrigin = model().textOriginX();

        release.set_value();
        ASSERT_TRUE(eventually([&] { return index->indexingComplete(); })) << c.name;
        view().repaint();
        const int64_t lines = document->layout().gutterLineCount();
        EXPECT_GE(shownDigits, int(std::to_string(lines).size())) << c.name << ": " << lines << " lines";
        if (c.digits > 0) { EXPECT_EQ(shownDigits, c.digits) << c.name; }
        EXPECT_EQ(model().textOriginX(), textOrigin) << c.name;
    }
}

// Pixel probes on a painted frame: the caret, the selection's cells and the gutter's numbers.
TEST_F(ViewportViewTest, PaintsCaretSelectionAndGutter) {
    QPalette colors = view().palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Window, QColor(230, 230, 230));
    colors.setColor(QPalette::Highlight, QColor(0, 0, 255));
    colors.setColor(QPalette::Text, Qt::black);
    view().setPalette(colors);
    open("first line\nsecond line\n");
    const FontMetrics& metrics = model().metrics();
    const int textX = int(std::ceil(model().textOriginX()));
    const int rowThree = int(metrics.lineHeight * 2.5);
    auto pixel = [](const QImage& image, int x, int y) { return image.pixelColor(x, y); };

    model().setSelection(TextSelection::caret(23)); // the empty last row: nothing but the caret
    QImage image = view().grab().toImage();
    const int caretX = int(std::floor(model().textOriginX()));
    EXPECT_TRUE(pixel(image, caretX, rowThree) == QColor(Qt::black) || pixel(image, caretX + 1, rowThree) == QColor(Qt::black))
        << "the caret";
    EXPECT_EQ(pixel(image, textX + 3, rowThree), QColor(Qt::white));

    model().setSelection(TextSelection{11, 17}); // "second"
    image = view().grab().toImage();
    const int rowTwoTop = int(metrics.lineHeight) + 1;
    EXPECT_EQ(pixel(image, textX + 1, rowTwoTop), QColor(0, 0, 255)) << "selection at its first cell";
    // Low in the row, below the ink of the letters (a small font's "d" reaches the row's top).
    const int rowTwoBottom = int(2 * metrics.lineHeight) - 2;
    EXPECT_EQ(pixel(image, int(textX + 6 * metrics.characterWidth) - 2, rowTwoBottom), QColor(0, 0, 255));
    EXPECT_EQ(pixel(image, int(textX + 6 * metrics.characterWidth) + 2, rowTwoTop), QColor(Qt::white));
    EXPECT_EQ(pixel(image, textX + 1, 1), QColor(Qt::white)) << "nothing selected in row 1";
    EXPECT_EQ(pixel(image, caretX, rowThree), QColor(Qt::white)) << "no caret with a range";
    EXPECT_EQ(pixel(image, caretX + 1, rowThree), QColor(Qt::white));

    // Line numbers are drawn in the gutter: some pixels darker than its background.
    int dark = 0;
    for (int y = 0; y < int(metrics.lineHeight * 2); ++y)
        for (int x = 0; x < int(model().gutterWidth()) - 2; ++x) dark += image.pixelColor(x, y).lightness() < 180;
    EXPECT_GT(dark, 5);
}

// A row with characters from a fallback font of a taller ascent (CJK, Thai) sits on the editor
// font's baseline, where a row of the editor font alone and its line number sit, not lower. The
// editor font's own fallback is a test font far taller than it, whatever fonts the machine has.
TEST_F(ViewportViewTest, RowsWithFallbackCharactersStayOnTheBaseline) {
    ASSERT_TRUE(TestFonts::loadTallFallback());
    view().setEditorFont(QString(TestFonts::monoOverTall), 20);
    ASSERT_EQ(QFontInfo(view().editorFont()).family(), TestFonts::monoOverTall);
    QPalette colors = view().palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Text, Qt::black);
    view().setPalette(colors);
    open("AAAA\nA\xE6\x9D\xB1" "A\nA\xE0\xB8\x81\xE0\xB8\xB2" "A\n");
    model().setSelection(std::nullopt);
    for (const char* row : {"A\xE6\x9D\xB1" "A", "A\xE0\xB8\x81\xE0\xB8\xB2" "A"}) {
        QTextLayout layout(QString::fromUtf8(row), view().editorFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        ASSERT_GT(layout.lineAt(0).ascent(), model().metrics().ascent + 5) << "the tall font does not draw " << row;
    }

    // The lowest ink of the first "A" of each row: its box stands on the baseline.
    const QImage drawn = view().grab().toImage();
    const FontMetrics& metrics = model().metrics();
    const int x = int(model().textOriginX() + metrics.characterWidth / 2);
    auto baseline = [&](int row) {
        int lowest = -1;
        for (int y = int(row * metrics.lineHeight); y < int((row + 1) * metrics.lineHeight); ++y)
            if (drawn.pixelColor(x, y).lightness() < 128) lowest = y;
        return lowest;
    };
    ASSERT_GE(baseline(0), 0);
    for (int row : {1, 2}) EXPECT_NEAR(baseline(row) - baseline(0), row * metrics.lineHeight, 1) << "row " << row;
}

// Text after a CJK run on a row is drawn in the editor's font, not the CJK font's letters and
// digits. The system's fixed font names a generic family that the font system resolves for each
// script; the check runs in a process of its own whose font configuration holds only test fonts
// (the mono font as that family, and a CJK font with Latin letters and digits of its own twice as
// wide), whatever fonts the machine has.
TEST(ViewportFonts, TextAfterACJKRunKeepsTheEditorFont) {
    TempDir folder;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FONTCONFIG_FILE", QString::fromStdString(TestFonts::writeFontConfiguration(folder.path()).string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                {"--gtest_filter=ViewportViewTest.DISABLED_TextAfterACJKRunInTheSystemFixedFont",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
}

TEST_F(ViewportViewTest, DISABLED_TextAfterACJKRunInTheSystemFixedFont) {
    if (!std::getenv("FONTCONFIG_FILE")) GTEST_SKIP() << "runs only with the test fonts' configuration";
    view().setEditorFont(std::nullopt, 20);
    ASSERT_EQ(QFontInfo(view().editorFont()).family(), TestFonts::mono);
    QPalette colors = view().palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Text, Qt::black);
    view().setPalette(colors);
    open("4,\"plain\",\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88,\"12.5\",148.04,yes\n");
    model().setSelection(std::nullopt);
    const QImage drawn = view().grab().toImage();

    // The glyphs are boxes standing on the baseline: along a line through them, each is a run of
    // ink. Only the five CJK characters are wider than a character of the editor font.
    const FontMetrics& metrics = model().metrics();
    const int y = int(metrics.ascent) - 5;
    std::vector<int> inkWidths;
    int run = 0;
    for (int x = int(model().textOriginX()); x < drawn.width(); ++x) {
        if (drawn.pixelColor(x, y).lightness() < 128) {
            ++run;
        } else if (run > 0) {
            inkWidths.push_back(std::exchange(run, 0));
        }
    }
    ASSERT_EQ(inkWidths.size(), 33u) << "one box for each character";
    const auto wide = std::count_if(inkWidths.begin(), inkWidths.end(), [&](int width) { return width > metrics.characterWidth; });
    EXPECT_EQ(wide, 5);
}

// The text of a frame in syntax colours, over rows of mixed scripts, wide characters, emoji, tabs,
// marks and right-to-left text, is drawn pixel for pixel as each colour run of a fresh layout of
// each row draws it.
TEST_F(ViewportViewTest, ColouredRowsAreDrawnAsFreshLayoutsDrawTheirColourRuns) {
    QPalette colors = view().palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Text, Qt::black);
    view().setPalette(colors);
    open("{\"id\": 42, \"name\": \"\u4e2d\u6587 \xF0\x9F\x99\x82 \xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\", \"ok\": true}\n"
         "2026-07-19T20:36:06.766Z INFO [worker-7] id=908180629 \xE4\xB8\xAD\xE6\x96\x87 closed \xE2\x80\x9Cquoted\xE2\x80\x9D 12\n"
         "\t[1, 2.5e3,\tnull, \"e\xCC\x81t\xC3\xA9\", \"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 7\", false]\n"
         "plain words and 3 numbers 4 5\n");
    model().setLanguage(*LanguageRegistry::language("json"));
    model().setSelection(std::nullopt);
    const QImage drawn = view().grab().toImage();

    QImage expected(drawn.size(), drawn.format());
    expected.setDevicePixelRatio(drawn.devicePixelRatio());
    expected.fill(Qt::white);
    QPainter painter(&expected);
    ViewportFrame frame = ViewportFrame::build(model());
    painter.setClipRect(QRectF(frame.textOriginX, 0, view().width() - frame.textOriginX, view().height()));
    size_t coloured = 0;
    const QtRowMeasurer freshRows(view().editorFont());
    for (const FrameRow& row : frame.rows) {
        const auto laidOut = freshRows.layout(row.text, {});
        const QTextLayout& layout = *laidOut;
        for (const StyledRun& run : row.runs) {
            const uint32_t rgb = run.color ? run.color->resolved(view().appearance()) : 0;
            painter.setPen(QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
            coloured += run.color.has_value();
            for (const QGlyphRun& glyphs : layout.lineAt(0).glyphRuns(int(run.range.lowerBound.value), int(run.range.count())))
                painter.drawGlyphRun(QPointF(row.textX, row.top + model().metrics().ascent - layout.lineAt(0).ascent()), glyphs);
        }
    }
    painter.end();
    EXPECT_GT(coloured, 8u);
    const int left = int(std::ceil(frame.textOriginX)), bottom = int(frame.lineHeight * 4);
    // Tabs have arrows of their own over the blank they leave.
    auto onTabArrow = [&](int x, int y) {
        for (const FrameRow& row : frame.rows)
            for (const TabMark& tab : row.tabs)
                if (x >= tab.start - 1 && x <= tab.end + 1 && std::abs(y - tab.midY) <= 4) return true;
        return false;
    };
    ASSERT_FALSE(frame.rows[2].tabs.empty());
    int differing = 0, inked = 0;
    for (int y = 0; y < bottom; ++y) {
        for (int x = left; x < drawn.width(); ++x) {
            if (onTabArrow(x, y)) continue;
            differing += drawn.pixel(x, y) != expected.pixel(x, y);
            inked += expected.pixel(x, y) != QColor(Qt::white).rgb();
        }
    }
    EXPECT_GT(inked, 500);
    EXPECT_EQ(differing, 0);
}

// While the event loop idles after a frame, the rows a page below and a page above are laid out,
// so the next page down or up shapes nothing in its frame; an edit lays out anew what it changed.
TEST_F(ViewportViewTest, RowsAPageAwayAreLaidOutAheadWhileIdle) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i) + " \xE4\xB8\xAD\xE6\x96\x87 \xCE\xB1\xCE\xB2 " + std::to_string(i * 7) + "\n";
    open(text);
    model().setScrollRow(1000);
    auto idle = [&] { return eventually([&] { return !view().isLayingOutAhead(); }); };
    for (ViewportCommand command : {ViewportCommand::scrollPageDown, ViewportCommand::scrollPageUp, ViewportCommand::scrollPageUp}) {
        view().repaint();
        ASSERT_TRUE(idle());
        const size_t made = view().measurer().layoutsMade();
        view().perform(command);
        view().repaint();
        EXPECT_EQ(view().measurer().layoutsMade(), made) << "a page away was not laid out ahead";
    }
    // Typing into a row shown now: only that row is laid out in the next frame, and the rows ahead
    // stay kept.
    ASSERT_TRUE(idle());
    model().setSelection(TextSelection::caret(model().row(VisualRow(int64_t(model().scrollRow()) + 3))->byteRange.lowerBound));
    // The edited row is laid out once: where the caret now stands is found from it, and the
    // frame draws it.
    const size_t made = view().measurer().layoutsMade();
    QTest::keyClick(&view(), Qt::Key_X);
    view().repaint();
    EXPECT_EQ(view().measurer().layoutsMade(), made + 1);
    ASSERT_TRUE(idle());
    view().perform(ViewportCommand::scrollPageDown);
    view().repaint();
    EXPECT_EQ(view().measurer().layoutsMade(), made + 1);
}

// The measurer keeps laid-out rows with their measured positions and glyphs: what it answers from
// them equals what a fresh layout answers, also for other colour runs and after rows were dropped.
// A row in use is kept while more rows than the table holds pass by.
TEST(QtRowMeasurerTest, KeptRowsAnswerAsFreshLayouts) {
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QtRowMeasurer measurer(font);
    // Plain, tabbed and trailing blanks; wide characters and emoji; a combining mark, right-to-left
    // text and an emoji sequence, whose glyphs do not follow their characters one for one.
    const std::u16string texts[] = {std::u16string(460, u'w') + u"\tend", u"a\tbc\t\u20AC \u00E9x", u"\U0001F600 smile",
                                    u"2026-07-19 INFO [w-7] \u4E2D\u6587 \U0001F642 \u0422\u0435 \u201Cq\u201D 12  \t",
                                    u"e\u0301t\u00E9 \u05E9\u05DC\u05D5\u05DD 7 ab", u"x \U0001F44D\U0001F3FD y\u200D\t"};
    auto fresh = [&](const std::u16string& text) { return measurer.layout(text, {}); };
    // Each glyph with its font and place, in an order that does not depend on how runs are cut.
    using Placed = std::vector<std::tuple<QString, quint32, double, double>>;
    auto placedGlyphs = [](const QList<QGlyphRun>& runs, QPointF origin) {
        Placed glyphs;
        for (const QGlyphRun& run : runs)
            for (qsizetype g = 0; g < run.glyphIndexes().size(); ++g) {
                const QPointF at = origin + run.positions()[g];
                glyphs.emplace_back(run.rawFont().familyName(), run.glyphIndexes()[g], at.x(), at.y());
            }
        std::sort(glyphs.begin(), glyphs.end());
        return glyphs;
    };
    auto gathered = [](const GlyphBatch& batch, QRgb color) {
        Placed glyphs;
        for (const GlyphBatch::Group& group : batch.groups())
            for (qsizetype g = 0; color == group.color && g < group.glyphs.size(); ++g)
                glyphs.emplace_back(group.font.familyName(), group.glyphs[g], group.positions[g].x(), group.positions[g].y());
        std::sort(glyphs.begin(), glyphs.end());
        return glyphs;
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& text : texts) {
            auto reference = fresh(text);
            const int size = int(text.size());
            for (int i : {1, 2, size / 2, size - 1, size})
                EXPECT_DOUBLE_EQ(measurer.x(text, i), reference->lineAt(0).cursorToX(i)) << i;
            EXPECT_DOUBLE_EQ(measurer.width(text), reference->lineAt(0).cursorToX(size));
            // Where each character is drawn, for the marks over blanks.
            for (int i = 0; i < size; ++i)
                EXPECT_DOUBLE_EQ(measurer.characterX(text, i), reference->lineAt(0).cursorToX(i)) << i;
            // Ranges cut at every blank, as colour runs of words and numbers are.
            QtRowMeasurer::Ranges words;
            for (int from = 0, i = 1; i <= size; ++i) {
                if (i == size || text[size_t(i)] == u' ') {
                    words.emplace_back(from, i - from);
                    from = i;
                }
            }
            for (const QtRowMeasurer::Ranges& ranges :
                 {QtRowMeasurer::Ranges{{0, size}}, QtRowMeasurer::Ranges{{0, 2}, {2, size - 2}}, words,
                  QtRowMeasurer::Ranges{{1, 2}, {4, size - 5}}}) {
                // A colour for each range; the glyphs gathered in it are the range's own.
                std::vector<QRgb> colors;
                for (size_t r = 0; r < ranges.size(); ++r) colors.push_back(qRgb(int(r), 0, 0));
                const QPointF origin(30.5, 17);
                GlyphBatch batch;
                measurer.addGlyphs(text, ranges, colors, origin, batch);
                for (size_t r = 0; r < ranges.size(); ++r)
                    EXPECT_EQ(gathered(batch, colors[r]),
                              placedGlyphs(reference->glyphRuns(ranges[r].first, ranges[r].second), origin));
            }
        }
        // More rows than the table keeps: the rows not used since are dropped and laid out again.
        const QTextLayout* inUse = &measurer.layout(texts[1]);
        for (size_t i = 0; i <= QtRowMeasurer::layoutCapacity; ++i) {
            measurer.width(u"row " + std::u16string(i % 50 + 1, u'x') + std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(i / 10, u'y'));
            if (i % 100 == 0) { EXPECT_EQ(&measurer.layout(texts[1]), inUse); }
        }
    }
}

// Line numbers are drawn without layouts of their own, glyph for glyph where their layouts would
// draw them.
TEST(QtRowMeasurerTest, NumbersAreDrawnWhereTheirLayoutsDrawThem) {
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QtRowMeasurer measurer(font);
    for (const std::u16string number : {u"1", u"42", u"1234567890", u"9999999"}) {
        QList<quint32> glyphs;
        QList<QPointF> positions;
        ASSERT_TRUE(measurer.appendNumber(number, 100, 20, glyphs, positions));
        QTextLayout reference(QString::fromStdU16String(number), font);
        reference.setTextOption(measurer.textOption());
        reference.beginLayout();
        reference.createLine().setLineWidth(1e9);
        reference.endLayout();
        const QList<QGlyphRun> runs = reference.glyphRuns();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs[0].rawFont(), measurer.digitFont());
        EXPECT_EQ(glyphs, runs[0].glyphIndexes());
        const QPointF origin(100 - reference.lineAt(0).cursorToX(int(number.size())), 20);
        ASSERT_EQ(positions.size(), runs[0].positions().size());
        for (qsizetype g = 0; g < positions.size(); ++g) EXPECT_EQ(positions[g], origin + runs[0].positions()[g]) << g;
    }
}

} // namespace
} // namespace quorvex::testing
