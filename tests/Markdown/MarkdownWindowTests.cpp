// The Markdown page in the main window while a save writes the document's file.
#include <QClipboard>
#include <QMenuBar>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include "Application/DocumentWindowFixture.hpp"
#include "Application/MainMenu.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Support/HeldMainQueue.hpp"
#include "Support/HeldRename.hpp"
#include "Support/ScreenFrames.hpp"
#include "Support/ShellCommand.hpp"
#include "Support/ShownMenu.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Markdown/MarkdownMode.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class MarkdownWindowTest : public DocumentWindowTest {};

// The user picks the page and saves at once: the render ends while the file is being written, and
// the page is shown once it is written, whether the save ends in a conflict (nothing is mapped
// again) or maps the saved file.
TEST_F(MarkdownWindowTest, APageRenderedWhileTheFileIsWrittenIsShown) {
    for (const bool conflict : {true, false}) {
        SCOPED_TRACE(conflict ? "another program wrote the file meanwhile" : "saved");
        const std::string path = temp.write(conflict ? "files/conflict.md" : "files/saved.md", "# Notes\n\ntext\n");
        auto document = open(path);
        edit(*document, {14, 14}, "more\n");
        DocumentView* view = document->view;
        {
            HeldRename rename(path);
            {
                // The render's result and the save's reports wait until the write is held.
                HeldMainQueue held(mainQueue);
                QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::markdown), Qt::LeftButton);
                ASSERT_TRUE(view->markdown().isShown());
                delegate->save();
                ASSERT_TRUE(QTest::qWaitFor([&] { return rename.holds() && held.holdsAny(); }, deadline));
            }
            if (conflict) {
                ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", "echo OTHER >> \"$0\"", QString::fromStdString(path)}), 0);
            }
        }
        ASSERT_TRUE(waitForJobEnd());
        if (conflict) {
            QMessageBox* alert = sheetAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->text(), "conflict.md changed on disk");
            click(alert, "Cancel");
        } else {
            EXPECT_EQ(bytesOf(path), "# Notes\n\ntext\nmore\n");
        }
        MarkdownPreview* preview = view->markdown().preview();
        ASSERT_TRUE(view->markdown().isShown());
        // The heading and both paragraphs, once the page is loaded.
        auto blocks = [&] {
            auto answer = std::make_shared<std::optional<QVariant>>();
            preview->evaluate("document.querySelectorAll('h1, p').length", [answer](const QVariant& value) { *answer = value; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, deadline));
            return answer->value_or(QVariant()).toInt();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return blocks() == 2; }, deadline));
    }
}

// The titles of the menu that open shows, each marked "(off)" when disabled, between commas; then
// look may choose an item. Nothing when no menu showed.
std::string menuTitles(const std::function<void()>& open, const std::function<void(QMenu&)>& look = {}) {
    QStringList titles;
    whileMenuShows(open, [&](QMenu& menu) {
        for (QAction* item : menu.actions())
            if (!item->isSeparator()) titles << item->text() + (item->isEnabled() ? "" : " (off)");
        if (look) look(menu);
    });
    return titles.join(", ").toStdString();
}

// The page's menu is the editor's: a right click, Shift+F10 and the Menu key open it, its Select
// All and Copy act on the page, and Ctrl+C copies as its Copy does.
TEST_F(MarkdownWindowTest, ThePagesMenuIsTheEditorsAndTheKeysOpenIt) {
    PatternLibrary patterns(temp.path() / "patterns.json");
    MenuServices services;
    services.patterns = &patterns;
    services.showSettings = services.checkForUpdates = services.quit = [] {};
    services.installCommandLineTool = [](QWidget*) {};
    MainMenu menu(*delegate, std::move(services));
    auto document = open(temp.write("files/notes.md", "# Notes\n\nThe first paragraph.\n\n- an item\n"));
    DocumentView* view = document->view;
    QMainWindow* window = delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::markdown), Qt::LeftButton);
    MarkdownPreview* preview = view->markdown().preview();
    ASSERT_TRUE(preview);
    const auto headings = [&] {
        auto answer = std::make_shared<std::optional<QVariant>>();
        preview->evaluate("document.querySelectorAll('h1').length", [answer](const QVariant& value) { *answer = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, deadline));
        return answer->value_or(QVariant()).toInt();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return headings() == 1; }, deadline));
    QWidget* page = preview->webView()->focusProxy();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page && page->hasFocus(); }, deadline));

    const std::string nothingSelected = "Copy (off), Select All";
    // The focus comes back to the page once the closed menu's window has given up the keyboard,
    // which a loaded machine may take a moment to report.
    const auto focusBack = [&] { return QTest::qWaitFor([&] { return QApplication::focusWidget() == page; }, deadline); };
    EXPECT_EQ(menuTitles([&] { QTest::keyClick(page, Qt::Key_F10, Qt::ShiftModifier); }), nothingSelected) << "Shift+F10";
    EXPECT_TRUE(focusBack()) << "after Shift+F10";
    EXPECT_EQ(menuTitles([&] { QTest::keyClick(page, Qt::Key_Menu); }), nothingSelected) << "the Menu key";
    EXPECT_TRUE(focusBack()) << "after the Menu key";
    EXPECT_EQ(menuTitles([&] { QTest::mouseClick(page, Qt::RightButton, {}, QPoint(200, 60)); }), nothingSelected) << "right click";

    // From a key the menu opens at the selection, or with nothing selected at the page's middle.
    QWidget* shown = preview->webView();
    const auto menuCorner = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QPoint corner(-1000, -1000);
        whileMenuShows([&] { QTest::keyClick(page, key, modifiers); }, [&](QMenu& opened) { corner = shown->mapFromGlobal(opened.pos()); });
        EXPECT_TRUE(focusBack());
        return corner;
    };
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 3; };
    EXPECT_PRED2(near, menuCorner(Qt::Key_F10, Qt::ShiftModifier), shown->rect().center()) << "Shift+F10";
    auto place = std::make_shared<std::optional<QVariant>>();
    preview->evaluate("(function () { const text = document.querySelector('p').firstChild, range = document.createRange();"
                      " range.setStart(text, 4); range.setEnd(text, 9);"
                      " getSelection().removeAllRanges(); getSelection().addRange(range);"
                      " const box = range.getBoundingClientRect(); return [box.left, box.bottom, window.innerWidth]; })()",
                      [place](const QVariant& value) { *place = value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return place->has_value(); }, deadline));
    const QVariantList box = place->value().toList();
    ASSERT_EQ(box.size(), 3);
    const double zoom = shown->width() / box[2].toDouble();
    const QPoint selected = (QPointF(box[0].toDouble(), box[1].toDouble()) * zoom).toPoint();
    EXPECT_GT(selected.x(), 16);
    EXPECT_GT(selected.y(), 16);
    EXPECT_PRED2(near, menuCorner(Qt::Key_Menu, {}), selected) << "the Menu key";
    EXPECT_PRED2(near, menuCorner(Qt::Key_F10, Qt::ShiftModifier), selected) << "Shift+F10";
    place->reset();
    preview->evaluate("getSelection().removeAllRanges(), 1", [place](const QVariant& value) { *place = value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return place->has_value() && !preview->canCopy(); }, deadline));

    // Select All, chosen from the keyboard: the disabled Copy is passed over.
    menuTitles([&] { QTest::keyClick(page, Qt::Key_Menu); },
                   [](QMenu& shown) { QTest::keyClick(&shown, Qt::Key_Down), QTest::keyClick(&shown, Qt::Key_Return); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->canCopy(); }, deadline)) << "nothing was selected";
    QGuiApplication::clipboard()->setText("before");
    EXPECT_EQ(menuTitles([&] { QTest::keyClick(page, Qt::Key_Menu); },
                             [](QMenu& shown) { QTest::keyClick(&shown, Qt::Key_Down), QTest::keyClick(&shown, Qt::Key_Return); }),
              "Copy, Select All");
    const auto copied = [] { return QGuiApplication::clipboard()->text().simplified(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return copied() != "before"; }, deadline));
    EXPECT_EQ(copied().toStdString(), "Notes The first paragraph. an item");
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copied() != "before"; }, deadline));
    EXPECT_EQ(copied().toStdString(), "Notes The first paragraph. an item");

    // The Edit menu's items act on the page as well: Copy and Select All, not Cut and Paste, which
    // would change the text out of sight.
    std::map<QString, QAction*> edit;
    for (QAction* bar : menu.menuBar()->actions())
        if (bar->menu() && bar->text().remove('&') == "Edit")
            for (QAction* item : bar->menu()->actions()) edit[item->text().remove('&')] = item;
    menu.validate();
    EXPECT_TRUE(edit["Copy"]->isEnabled());
    EXPECT_TRUE(edit["Select All"]->isEnabled());
    EXPECT_FALSE(edit["Cut"]->isEnabled());
    EXPECT_FALSE(edit["Paste"]->isEnabled());
    QGuiApplication::clipboard()->setText("before");
    edit["Copy"]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return copied() != "before"; }, deadline));
    EXPECT_EQ(copied().toStdString(), "Notes The first paragraph. an item");
}

constexpr const char* frameBufferVariable = "QUORVEX_TEST_FRAME_BUFFER";

// The window as the screen shows it through switches to the page and back, the first (which
// starts the browser engine) and a later one: no frame of it is black, or of a single colour,
// where it showed the menu, sidebar, format bar and text before.
TEST(MarkdownWindowOnScreen, NoFrameOfTheWindowIsBlackOrBlankThroughSwitchesToThePage) {
    if (runShell("command -v xvfb-run").status != 0) GTEST_SKIP() << "xvfb-run is not installed";
    QTemporaryDir frameBuffer;
    ASSERT_TRUE(frameBuffer.isValid());
    const std::string folder = frameBuffer.path().toStdString();
    const CommandResult child = runShell(std::string("QT_QPA_PLATFORM=xcb ") + frameBufferVariable + "=" + shellQuoted(folder) +
                                         " xvfb-run -a -s " + shellQuoted("-screen 0 1280x1024x24 -fbdir " + folder) + " " +
                                         shellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
                                         " --gtest_filter=MarkdownWindowTest.DISABLED_SwitchesOnScreenChild --gtest_also_run_disabled_tests");
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
}

TEST_F(MarkdownWindowTest, DISABLED_SwitchesOnScreenChild) {
    const char* folder = std::getenv(frameBufferVariable);
    if (!folder) GTEST_SKIP() << "runs only under the virtual X server";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ScreenFrames screen(folder);
    ASSERT_TRUE(screen.valid()) << "no frame buffer in " << folder;
    std::string markdown;
    for (int n = 0; n < 600; ++n) {
        if (n % 20 == 0) markdown += "## Section " + std::to_string(n / 20) + "\n\n";
        markdown += "Paragraph " + std::to_string(n) + " holds a sentence or two of ordinary prose, as a chapter does.\n\n";
    }
    auto document = open(temp.write("files/chapter.md", markdown));
    DocumentView* view = document->view;
    QMainWindow* window = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = window->geometry();
    const auto bad = [](const ScreenFrames::Frame& frame) { return frame.black > 0.5 || frame.colours < 2; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bad(ScreenFrames::measure(screen.grab(area), 0)); }, deadline)) << "the window never showed";
    // Frames taken from now on, after the state waited for.
    const auto moreFrames = [&](size_t count) {
        const size_t until = screen.frameCount() + count;
        return QTest::qWaitFor([&] { return screen.frameCount() >= until; }, deadline);
    };
    screen.watch(area);
    for (int turn = 1; turn <= 2; ++turn) {
        SCOPED_TRACE("switch " + std::to_string(turn));
        QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::markdown), Qt::LeftButton);
        MarkdownPreview* preview = view->markdown().preview();
        ASSERT_TRUE(preview);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->showsProgress(); }, deadline));
        ASSERT_TRUE(moreFrames(40));
        QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::text), Qt::LeftButton);
        ASSERT_FALSE(view->markdown().isShown());
        ASSERT_TRUE(moreFrames(40));
    }
    screen.stop();
    std::string badFrames;
    int count = 0;
    for (const ScreenFrames::Frame& frame : screen.frames())
        if (bad(frame) && ++count <= 10)
            badFrames += " at " + std::to_string(int(frame.atMs)) + " ms (" + std::to_string(int(frame.black * 100)) + " % black, " +
                         std::to_string(frame.colours) + " colours);";
    if (count) screen.worstImage().save(QString::fromStdString((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "markdown-switch-worst-frame.png").string()));
    EXPECT_EQ(count, 0) << "of " << screen.frames().size() << " frames:" << badFrames;
}

} // namespace
