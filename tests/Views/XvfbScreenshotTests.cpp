#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Platform/Qt/WindowBackground.hpp"
#include "Views/TableProbe.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

constexpr const char* childVariable = "QUORVEX_XVFB_SCREENSHOT";

// Runs the probe below in a child of this binary on a virtual X server, where the widget is
// painted by the real window system and read back from the screen.
TEST(XvfbScreenshot, TheViewportOnARealXServerShowsCaretSelectionLineNumbersAndTableCells) {
    if (std::getenv(childVariable)) GTEST_SKIP() << "the child runs the probe";
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_FAIL() << "xvfb-run is not installed";
    std::string command = std::string(childVariable) + "=1 QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 1024x768x24' '" +
                          QApplication::applicationFilePath().toStdString() +
                          "' --gtest_filter=XvfbScreenshotChild.* --gtest_also_run_disabled_tests";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class XvfbScreenshotChild : public DocumentFixture {};

TEST_F(XvfbScreenshotChild, ProbesTheScreen) {
    if (!std::getenv(childVariable)) GTEST_SKIP() << "runs only under the virtual X server";
    ASSERT_EQ(QGuiApplication::platformName(), QString("xcb"));
    ViewportView view;
    QPalette colors = view.palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Window, QColor(230, 230, 230));
    colors.setColor(QPalette::Highlight, QColor(0, 0, 255));
    colors.setColor(QPalette::Text, Qt::black);
    view.setPalette(colors);
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setGeometry(0, 0, 600, 300);
    std::shared_ptr<EditedDocument> document = makeDocument("first line\nsecond line\nthird\n");
    view.load(document);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 20000));
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 20000));
    ViewportModel& model = view.model();
    const FontMetrics& metrics = model.metrics();

    // A caret on the empty last row and "second" selected cannot both show: one screenshot each.
    auto screenshot = [&] {
        view.repaint();
        QApplication::processEvents();
        return view.screen()->grabWindow(0, 0, 0, 600, 300).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const int caretX = int(std::floor(model.textOriginX()));
    const int lastRow = int(metrics.lineHeight * 3.5);
    auto isBlack = [](QColor c) { return c.lightness() < 40; };
    model.setSelection(TextSelection::caret(document->length()));
    QImage image = screenshot();
    EXPECT_TRUE(isBlack(image.pixelColor(caretX, lastRow)) || isBlack(image.pixelColor(caretX + 1, lastRow)))
        << "the caret";
    EXPECT_EQ(image.pixelColor(caretX + 4, lastRow), QColor(Qt::white));

    model.setSelection(TextSelection{11, 17});
    image = screenshot();
    const int textX = int(std::ceil(model.textOriginX()));
    const int rowTwoTop = int(metrics.lineHeight) + 1;
    EXPECT_EQ(image.pixelColor(textX + 1, rowTwoTop), QColor(0, 0, 255)) << "the selection's first cell";
    // Low in the row, below the ink of the letters (a small font's "d" reaches the row's top).
    const int rowTwoBottom = int(2 * metrics.lineHeight) - 2;
    EXPECT_EQ(image.pixelColor(int(textX + 6 * metrics.characterWidth) - 2, rowTwoBottom), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(int(textX + 6 * metrics.characterWidth) + 2, rowTwoTop), QColor(Qt::white));
    EXPECT_FALSE(isBlack(image.pixelColor(caretX, lastRow))) << "no caret beside a range";

    // The gutter shows numbers 1 to 4: each row's band in it has ink, the band below the last none.
    const int gutterInkRight = int(model.gutterWidth()) - 2;
    auto inkInRow = [&](int row) {
        int ink = 0;
        for (int y = int(row * metrics.lineHeight); y < int((row + 1) * metrics.lineHeight); ++y)
            for (int x = 0; x < gutterInkRight; ++x) ink += image.pixelColor(x, y).lightness() < 180;
        return ink;
    };
    for (int row = 0; row < 4; ++row) EXPECT_GT(inkInRow(row), 3) << "line number " << row + 1;
    EXPECT_EQ(inkInRow(5), 0);
}

// The mixed-script table painted by the window system: every cell inside its column, and a
// click in each cell's column puts the caret in that cell.
// Between appearing on the screen and painting its first frame, a window shows its own window
// colour, not the black of what lay behind it.
TEST_F(XvfbScreenshotChild, AWindowShowsItsColourBeforeItsFirstFrame) {
    if (!std::getenv(childVariable)) GTEST_SKIP() << "runs only under the virtual X server";
    class Window : public QWidget {
    public:
        bool painted = false;

    protected:
        void paintEvent(QPaintEvent*) override {
            painted = true;
            QPainter(this).fillRect(rect(), QColor(200, 0, 0));
        }
    } window;
    QPalette colors = window.palette();
    colors.setColor(QPalette::Window, QColor(230, 230, 230));
    window.setPalette(colors);
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 300, 200);
    WindowBackground::fillUntilPainted(window);
    window.show();
    // No event is handled in between: the window is on the screen, its first frame not painted.
    const QImage unpainted = window.screen()->grabWindow(0, 0, 0, 300, 200).toImage();
    ASSERT_FALSE(window.painted);
    EXPECT_EQ(unpainted.pixelColor(150, 100), QColor(230, 230, 230));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.painted; }, 20000));
    QApplication::processEvents();
    EXPECT_EQ(window.screen()->grabWindow(0, 0, 0, 300, 200).toImage().pixelColor(150, 100), QColor(200, 0, 0));
}

TEST_F(XvfbScreenshotChild, TableCellsOfEveryScriptStayInTheirColumns) {
    if (!std::getenv(childVariable)) GTEST_SKIP() << "runs only under the virtual X server";
    ViewportView view;
    QPalette colors = view.palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Text, Qt::black);
    view.setPalette(colors);
    view.setEditorFont(QStringLiteral("DejaVu Sans Mono"), 12);
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setGeometry(0, 0, 1000, 300);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 20000));
    ViewportModel& model = view.model();
    CSVDialect dialect;
    dialect.hasHeaderRow = true;
    const TableProbe::Rows& rows = TableProbe::mixedScriptRows();
    std::shared_ptr<EditedDocument> shown = makeDocument(TableProbe::csv(rows), "mixed.csv");
    const CSVColumnLayout layout = *CSVColumnLayout::measure(*shown, dialect, TextEncoding::utf8);
    auto show = [&](const std::string& contents) {
        shown = makeDocument(contents, "shown.csv");
        view.load(shown);
        model.setCSVRendering(dialect, layout);
        model.setSelection(std::nullopt);
    };
    auto frame = [&] {
        view.repaint();
        QApplication::processEvents();
        return view.screen()->grabWindow(0, 0, 0, 1000, 300).toImage().convertToFormat(QImage::Format_RGB32);
    };
    TableProbe::expectEveryCellInItsColumn(model, rows, {show, frame});

    const double characterWidth = model.metrics().characterWidth, lineHeight = model.metrics().lineHeight;
    for (int row = 1; row < int(rows.size()); ++row) {
        for (int column = 0; column < int(rows[0].size()); ++column) {
            const double middle = layout.startCharacterOffset(column) + layout.columnWidths[std::size_t(column)] / 2.0;
            QTest::mouseClick(&view, Qt::LeftButton, {},
                              QPoint(int(model.textOriginX() + characterWidth * middle), int(lineHeight * (row + 0.5))));
            auto at = view.editor().csvCaretPosition();
            ASSERT_TRUE(at);
            EXPECT_EQ(at->row, row);
            EXPECT_EQ(at->column, column);
        }
    }
}

} // namespace
} // namespace quorvex::testing
