#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QListView>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/LaunchedWindowTest.hpp"
#include "Application/Application.hpp"
#include "Application/SingleInstance.hpp"
#include "Platform/HeldFolder.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Support/ScopedLocale.hpp"
#include "Search/EditModel.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/InfoPane.hpp"
#include "Views/Find/FindBarLayout.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Shell/ContentContainerView.hpp"
#include "Views/Shell/DocumentListView.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Engine/EditedDocument.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

constexpr int deadline = 30'000; // milliseconds; generous, the machine is shared

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class AppDelegateTest : public LaunchedWindowTest {
protected:

    // Quits the running delegate and starts a new one over the same stored state, as the next
    // launch of the application does; waits until its queued launch steps have run.
    void relaunch() {
        ASSERT_TRUE(delegate->requestQuit());
        delegate.reset();
        delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
        delegate->launch();
        bool launched = false;
        delegate->finishLaunching();
        Dispatch::asyncMain([&] { launched = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return launched; }, deadline));
    }

    fs::path untitledFolder() const { return temp.path() / "data" / "Quorvex" / "Untitled"; }

    QStringList write(std::initializer_list<std::pair<std::string, std::string>> files) {
        QStringList paths;
        for (const auto& [name, contents] : files) paths << QString::fromStdString(temp.write(name, contents));
        return paths;
    }

    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < delegate->sidebar()->tableView()->count(); ++row)
            names.push_back(delegate->sidebar()->rowView(row)->nameField->text().toStdString());
        return names;
    }

    // The title as shown: the edited mark's place holds "*" while the document has unsaved edits.
    std::string title() const {
        QMainWindow* window = delegate->window();
        return window->windowTitle().replace("[*]", window->isWindowModified() ? "*" : "").toStdString();
    }

    // The row's name covers the item; the click reaches the list through it, as a user's does.
    void clickRow(int row) { QTest::mouseClick(delegate->sidebar()->rowView(row)->nameField, Qt::LeftButton); }

};

// Answers the next application-modal message box with the button labelled answer and records
// its texts.
struct AlertAnswer {
    QString text, informativeText;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    bool seen = false;

    void arm(const QString& answer) {
        QTimer::singleShot(0, &polls_, [this, answer] { poll(answer, deadline / 10); });
    }

private:
    // The polls of an answer that never came end with it, instead of writing into a freed one.
    QObject polls_;

    void poll(const QString& answer, int attemptsLeft) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (attemptsLeft > 0)
                QTimer::singleShot(10, &polls_, [this, answer, attemptsLeft] { poll(answer, attemptsLeft - 1); });
            return;
        }
        seen = true;
        text = box->text();
        informativeText = box->informativeText();
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) informativeFormat = label->textFormat();
        for (QAbstractButton* button : box->buttons())
            if (shownTitle(button->text()) == answer) button->click();
    }
};

TEST_F(AppDelegateTest, LaunchesEmptyOpensFilesInOrderAndSwitchesByClickingRows) {
    QMainWindow* window = delegate->window();
    EXPECT_EQ(title(), "Quorvex");
    EXPECT_EQ(window->size(), QSize(900, 640));
    ASSERT_EQ(delegate->splitView()->count(), 2);
    EXPECT_EQ(delegate->splitView()->widget(0), delegate->sidebar());
    EXPECT_EQ(delegate->splitView()->widget(1), delegate->contentContainer());
    EXPECT_EQ(delegate->splitView()->sizes().first(), 220);
    EXPECT_TRUE(delegate->contentContainer()->showsHint());

    QStringList files = write({{"a.txt", "one\ntwo\nthree\n"}, {"b.log", "x\n"}, {"c.csv", ""}});
    delegate->openDocuments(files);

    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.log", "c.csv"}));
    ASSERT_EQ(delegate->activeIndex(), 2); // the last of the request is shown
    EXPECT_EQ(title(), "c.csv");
    EXPECT_EQ(delegate->sidebar()->tableView()->currentRow(), 2);
    EXPECT_EQ(delegate->contentContainer()->activeView(), delegate->documents()[2]->view);
    EXPECT_FALSE(delegate->contentContainer()->showsHint());
    EXPECT_EQ(delegate->documents()[2]->format.lineEnding, "—");

    // The line counts arrive from the background index build.
    DocumentRowView* first = delegate->sidebar()->rowView(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->detailField->text() == "14 bytes · 3 lines"; }, deadline))
        << first->detailField->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->sidebar()->rowView(1)->detailField->text() == "2 bytes · 1 line"; }, deadline));

    clickRow(0);
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_EQ(title(), "a.txt");
    EXPECT_EQ(delegate->activeView(), delegate->documents()[0]->view);
    EXPECT_EQ(delegate->contentContainer()->activeView(), delegate->documents()[0]->view);
    EXPECT_TRUE(delegate->documents()[2]->view->isHidden());

    // The same file again, also through a hard link, selects the open document.
    fs::create_hard_link(files[1].toStdString(), temp.file("link.log"));
    delegate->openDocuments({QString::fromStdString(temp.file("link.log"))});
    EXPECT_EQ(delegate->documents().size(), 3u);
    EXPECT_EQ(delegate->activeIndex(), 1);
    EXPECT_EQ(title(), "b.log");
}

TEST_F(AppDelegateTest, AFileThatCannotBeOpenedIsReportedAndTheOthersOpen) {
    QStringList files = write({{"a.txt", "a"}, {"b.txt", "b"}});
    files << QString::fromStdString(temp.file("<b>gone.txt"));
    AlertAnswer alert;
    alert.arm("OK");
    delegate->openDocuments(files);

    EXPECT_TRUE(alert.seen);
    EXPECT_EQ(alert.text, "Cannot Open File");
    EXPECT_EQ(alert.informativeText, "Could not open <b>gone.txt.");
    EXPECT_EQ(alert.informativeFormat, Qt::PlainText);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(delegate->activeIndex(), 1);
}

TEST_F(AppDelegateTest, NamesFromFilesAreShownAsPlainText) {
    delegate->openDocuments(write({{"<b>x<i>.txt", "text"}}));
    DocumentRowView* row = delegate->sidebar()->rowView(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameField->text(), "<b>x<i>.txt");
    EXPECT_EQ(row->nameField->textFormat(), Qt::PlainText);
    for (auto* label : delegate->activeView()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(title(), "<b>x<i>.txt");
}

TEST_F(AppDelegateTest, UntitledDocumentsAreNumberedAndClosingSelectsTheNeighbour) {
    fs::path untitled = Paths::createPrivateFolder(Paths::dataHome(), "Quorvex/Untitled");
    auto placeholder = [&](const std::string& name, const std::string& contents) {
        std::string path = (untitled / name).string();
        std::ofstream(path) << contents;
        return QString::fromStdString(path);
    };
    QString first = placeholder("A.txt", ""), second = placeholder("B.txt", "typed"), third = placeholder("C.txt", "");
    delegate->openDocuments({first, second});
    delegate->openDocuments(write({{"notes.txt", "n"}}));
    delegate->openDocuments({third});
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled", "Untitled 2", "notes.txt", "Untitled 3"}));

    // An empty untitled document closes without asking and takes its placeholder with it; the
    // document that moves into its place is shown, and its number is free again.
    delegate->selectDocument(0);
    delegate->closeDocument(0);
    EXPECT_FALSE(fs::exists(first.toStdString()));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled 2", "notes.txt", "Untitled 3"}));
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_EQ(title(), "Untitled 2");
    delegate->openDocuments({placeholder("D.txt", "")});
    EXPECT_EQ(rowNames().back(), "Untitled");

    // One with text asks first: Cancel keeps it, Don't Save closes it and deletes its file.
    AlertAnswer cancel;
    cancel.arm("Cancel");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.seen && !QApplication::activeModalWidget(); }, deadline));
    EXPECT_EQ(cancel.text, "Save changes to Untitled 2?");
    EXPECT_EQ(cancel.informativeText, "Your changes will be lost if you don't save them.");
    EXPECT_EQ(delegate->documents().size(), 4u);
    EXPECT_TRUE(fs::exists(second.toStdString()));

    AlertAnswer discard;
    discard.arm("Don't Save");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 3; }, deadline));
    EXPECT_FALSE(fs::exists(second.toStdString()));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"notes.txt", "Untitled 3", "Untitled"}));

    // Closing the last row selects the new last one; closing everything shows the hint.
    delegate->closeDocument(2);
    EXPECT_EQ(delegate->activeIndex(), 1);
    EXPECT_EQ(title(), "Untitled 3");
    delegate->closeDocument(1);
    delegate->closeDocument(0);
    EXPECT_TRUE(delegate->documents().empty());
    EXPECT_FALSE(delegate->activeIndex());
    EXPECT_TRUE(delegate->contentContainer()->showsHint());
    EXPECT_EQ(title(), "Quorvex");
}

TEST_F(AppDelegateTest, AnEditedDocumentShowsItsDotAndEditedMarkAndAsksBeforeClosing) {
    delegate->openDocuments(write({{"a.txt", "a\n"}, {"b.txt", "b\n"}}));
    DocumentView* view = delegate->documents()[1]->view;
    ASSERT_EQ(delegate->activeView(), view);
    EXPECT_EQ(delegate->window()->focusWidget(), view->viewport());
    EXPECT_EQ(title(), "b.txt");

    // What the viewport does after a keystroke.
    view->document()->replace({0, 0}, byteView(std::string_view("typed ")), std::nullopt);
    view->viewport()->model().onEdit();
    EXPECT_TRUE(delegate->sidebar()->rowView(1)->editedField->isVisibleTo(delegate->sidebar()));
    EXPECT_FALSE(delegate->sidebar()->rowView(0)->editedField->isVisibleTo(delegate->sidebar()));
    // The selected row stands on the selection colour: its dot is drawn in another.
    QLabel* dot = delegate->sidebar()->rowView(1)->editedField;
    EXPECT_NE(dot->palette().color(dot->foregroundRole()), delegate->sidebar()->tableView()->palette().color(QPalette::Highlight));
    EXPECT_EQ(delegate->sidebar()->rowView(0)->editedField->foregroundRole(), QPalette::Highlight);
    EXPECT_EQ(title(), "b.txt*");
    clickRow(0);
    EXPECT_EQ(title(), "a.txt");
    clickRow(1);
    EXPECT_EQ(title(), "b.txt*");

    // An unedited titled document closes at once; the edited one asks.
    delegate->closeDocument(0);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt"}));
    AlertAnswer cancel;
    cancel.arm("Cancel");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.seen && !QApplication::activeModalWidget(); }, deadline));
    EXPECT_EQ(cancel.text, "Save changes to b.txt?");
    EXPECT_EQ(delegate->documents().size(), 1u);
    AlertAnswer discard;
    discard.arm("Don't Save");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().empty(); }, deadline));
    EXPECT_EQ(title(), "Quorvex");
    EXPECT_FALSE(delegate->window()->isWindowModified());
}

TEST_F(AppDelegateTest, TheCloseButtonOfAHoveredRowClosesThatRow) {
    delegate->openDocuments(write({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    DocumentRowView* row = delegate->sidebar()->rowView(0);
    EXPECT_TRUE(row->closeButton->isHidden());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(row, &enter);
    ASSERT_FALSE(row->closeButton->isHidden());
    QTest::mouseClick(row->closeButton, Qt::LeftButton);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt", "c.txt"}));
    // The document that moved into the closed one's place is shown.
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_EQ(title(), "b.txt");
}

TEST_F(AppDelegateTest, FilesDroppedOnEitherSideOpenAndOtherDropsAreRefused) {
    QStringList files = write({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    auto drop = [](QWidget* target, const QMimeData& data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    };
    QMimeData two, text, one;
    two.setUrls({QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1])});
    text.setText("just text");
    one.setUrls({QUrl::fromLocalFile(files[2])});

    EXPECT_FALSE(drop(delegate->contentContainer(), text));
    EXPECT_TRUE(drop(delegate->contentContainer(), two));
    EXPECT_TRUE(drop(delegate->sidebar(), one));
    EXPECT_FALSE(drop(delegate->sidebar(), text));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    // A file manager hands over a name that is not UTF-8 percent-encoded as it is: its bytes open.
    const std::string latin = temp.write("caf\xE9.txt", "latin\n");
    QMimeData named;
    named.setData("text/uri-list", FileNames::fileAddress(latin).toEncoded() + "\r\n");
    EXPECT_TRUE(drop(delegate->contentContainer(), named));
    ASSERT_EQ(delegate->documents().size(), 4u);
    EXPECT_EQ(delegate->documents()[3]->url, latin);
}

TEST_F(AppDelegateTest, SettingsChangesReachEveryDocumentAndTheAppearance) {
    delegate->openDocuments(write({{"a.txt", "a\n"}, {"b.txt", "b\n"}}));
    delegate->settings().setFontSize(20);
    delegate->settings().setShowsInvisibles(true);
    for (const auto& document : delegate->documents()) {
        EXPECT_EQ(document->view->viewport()->fontSize(), 20);
        EXPECT_TRUE(document->view->viewport()->model().showsInvisibles);
    }
    // A document opened later starts with the settings too.
    delegate->openDocuments(write({{"c.txt", "c\n"}}));
    EXPECT_EQ(delegate->documents()[2]->view->viewport()->fontSize(), 20);

    delegate->settings().setAppearance(AppSettings::Appearance::dark);
    ViewportView* shown = delegate->activeView()->viewport();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->appearance() == quorvex::Appearance::dark; }, deadline));
    delegate->settings().setAppearance(AppSettings::Appearance::light);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->appearance() == quorvex::Appearance::light; }, deadline));
    delegate->settings().setAppearance(AppSettings::Appearance::system);
}

TEST_F(AppDelegateTest, TheSidebarKeepsItsWidthWithinTheWindowsBounds) {
    QSplitter* split = delegate->splitView();
    auto sidebarWidth = [&] { return split->sizes().value(0); };
    auto resized = [&](int width) {
        delegate->window()->resize(width, 640);
        return QTest::qWaitFor([&] { return split->width() > 0 && split->width() <= width; }, deadline);
    };
    const int handle = split->handleWidth();
    ASSERT_TRUE(resized(1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebarWidth() == 220; }, deadline));
    // Too narrow for 220 beside 360 of content: squeezed, never below 190; restored when wider.
    ASSERT_TRUE(resized(500));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebarWidth() == 190; }, deadline)) << sidebarWidth();
    ASSERT_TRUE(resized(1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebarWidth() == 220; }, deadline)) << sidebarWidth();

    // Dragging the divider: it stops at 190 and at 360 from the right edge; the width it is left
    // at is kept and stored with the session.
    QWidget* divider = split->handle(1);
    auto drag = [&](int x) {
        QPoint from = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, from);
        // The handle's left edge goes to x.
        QPoint to = divider->mapFromGlobal(split->mapToGlobal(QPoint(x + from.x(), from.y())));
        QMouseEvent move(QEvent::MouseMove, to, divider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(divider, &move);
        QTest::mouseRelease(divider, Qt::LeftButton, {}, to);
    };
    drag(100);
    EXPECT_EQ(sidebarWidth(), 190);
    drag(split->width() - 100);
    EXPECT_EQ(sidebarWidth(), split->width() - handle - 360);
    drag(300);
    EXPECT_EQ(sidebarWidth(), 300);
    delegate->persistSession();
    EXPECT_EQ(defaults->doubleValue(AppDelegate::sidebarWidthKey), 300);
}

// The window comes back where it was at every launch, maximized when it was: the frame is kept, not
// the area inside it taken for the frame's place (which moved it down by the title bar each time).
// The place an earlier version stored is read once. (The window manager's side is the end-to-end
// run EndToEnd.TheWindowComesBackInItsFrameAndMaximized.)
TEST_F(AppDelegateTest, TheWindowComesBackWhereItWasAndMaximizedWhenItWas) {
    const QRect place(60, 70, 640, 420);
    ASSERT_TRUE(delegate->requestQuit());
    delegate.reset();
    defaults->setObject(AppDelegate::windowFrameKey, UserDefaults::Value::array({60, 70, 640, 420}));
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    QMainWindow* window = delegate->window();
    EXPECT_EQ(window->geometry(), place);
    const QRect frame = window->frameGeometry();
    for (int launch = 0; launch < 2; ++launch) {
        relaunch();
        window = delegate->window();
        EXPECT_EQ(window->frameGeometry(), frame) << "launch " << launch;
        EXPECT_EQ(window->geometry(), place) << "launch " << launch;
    }
    EXPECT_TRUE(defaults->stringValue(AppDelegate::windowFrameKey)) << "still the earlier record";

    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized() && window->geometry() != place; }, deadline));
    const QRect maximized = window->geometry();
    relaunch();
    window = delegate->window();
    EXPECT_TRUE(window->isMaximized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == maximized; }, deadline)) << "not the screen's whole room";
    window->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == place; }, deadline)) << "not back in its place";
}

// A window of 640 by 480 with the info pane open leaves the find bar a narrow column: its controls
// take more lines there and none is drawn over another (the match count was drawn inside the
// search field, Replace All over the replacement field).
TEST_F(AppDelegateTest, InANarrowWindowWithTheInfoPaneTheFindBarShowsEveryControlApart) {
    delegate->openDocuments(write({{"notes.txt", "624 words\n"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->activeView() != nullptr; }, deadline));
    DocumentView* view = delegate->activeView();
    delegate->window()->resize(640, 480);
    view->toggleInfoPane();
    view->showFindBar(true);
    FindBar& bar = view->find().findBar();
    bar.showStatus(QStringLiteral("1 of 624"));
    bar.showReplaceStatus(QStringLiteral("624 replaced"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->window()->width() == 640 && bar.height() == bar.preferredHeight(); }, deadline));
    EXPECT_LT(bar.width(), 300) << "the info pane is not beside the text";
    const QStringList faults = findBarFaults(bar);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    EXPECT_GT(view->viewport()->height(), 100) << "the bar leaves the text no room";
}

// Dragged narrower than it can be with the info pane open: the sidebar and the pane give way
// first and then the window stops, so that the document's column keeps its bars whole (the format
// bar's titles were cut, the search field was 0 pixels wide) and fills its side of the divider.
// How far each gives way depends on the font: the sidebar keeps its width where the window has
// room for it, else narrows, down to its least, before the window stops.
TEST_F(AppDelegateTest, ANarrowWindowWithTheInfoPaneKeepsTheDocumentsBarsWhole) {
    delegate->openDocuments(write({{"notes.txt", "624 words\n"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->activeView() != nullptr; }, deadline));
    DocumentView* view = delegate->activeView();
    QSplitter* split = delegate->splitView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return split->sizes().value(0) > 0; }, deadline));
    const int sidebarWidth = split->sizes().value(0), sidebarLeast = split->widget(0)->minimumWidth();
    view->toggleInfoPane();
    view->showFindBar(true);
    delegate->window()->resize(300, 480);
    FormatBar* formatBar = view->formatBar();
    FindBar& findBar = view->find().findBar();
    auto shown = [&] {
        std::string text = "window " + std::to_string(delegate->window()->width()) + " (at least " +
                           std::to_string(delegate->window()->minimumWidth()) + "), sidebar " +
                           std::to_string(split->sizes().value(0)) + ", view " + std::to_string(view->width()) + " of " +
                           std::to_string(split->sizes().value(1)) + ", format bar " + std::to_string(formatBar->width()) +
                           ", search field " + std::to_string(findBar.searchField()->width()) + ", segments";
        for (const FormatBar::Mode mode : FormatBar::segmentModes)
            text.append(" ").append(std::to_string(formatBar->segment(mode)->x()))
                .append("+").append(std::to_string(formatBar->segment(mode)->width()))
                .append("/").append(std::to_string(formatBar->segment(mode)->sizeHint().width()));
        return text;
    };
    auto whole = [&] {
        for (const FormatBar::Mode mode : FormatBar::segmentModes) {
            const QToolButton* segment = formatBar->segment(mode);
            if (segment->x() < 0 || segment->width() < segment->sizeHint().width()) return false;
        }
        return findBar.searchField()->width() >= 120;
    };
    auto sidebarGaveWayFirst = [&] {
        const int sidebar = split->sizes().value(0);
        if (sidebar < sidebarLeast || sidebar > sidebarWidth) return false;
        return sidebar == sidebarWidth || sidebar == sidebarLeast || delegate->window()->width() == delegate->window()->minimumWidth();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return whole() && sidebarGaveWayFirst() && view->width() == split->sizes().value(1); }, deadline))
        << shown() << "; the sidebar's own width " << sidebarWidth << ", its least " << sidebarLeast;
}

std::string numberedLines(int count) {
    std::string text;
    for (int line = 1; line <= count; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

TEST_F(AppDelegateTest, TheNextLaunchRestoresDocumentsScrollRowsAndTheActiveDocument) {
    QStringList paths = write({{"a.txt", "a\n"}, {"b.txt", numberedLines(5000)}, {"c.txt", "c\n"}});
    delegate->openDocuments(paths);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents()[1]->index->indexingComplete(); }, deadline));
    clickRow(1);
    delegate->documents()[1]->view->viewport()->model().setScrollRow(300);
    EXPECT_EQ(delegate->recentDocumentPaths(), (QStringList{paths[2], paths[1], paths[0]}));

    relaunch();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(delegate->activeIndex(), 1);
    ViewportModel& restored = delegate->documents()[1]->view->viewport()->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents()[1]->index->indexingComplete(); }, deadline));
    QTest::qWait(0);
    EXPECT_DOUBLE_EQ(restored.scrollRow(), 300);
    EXPECT_EQ(title(), "b.txt");

    // A file gone in between is left out; the active one is found by its path, and each scroll
    // row stays with its own file.
    fs::remove(paths[0].toStdString());
    relaunch();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(delegate->activeIndex(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents()[0]->index->indexingComplete(); }, deadline));
    QTest::qWait(0);
    EXPECT_DOUBLE_EQ(delegate->documents()[0]->view->viewport()->model().scrollRow(), 300);

    // Files asked for at launch replace the session.
    ASSERT_TRUE(delegate->requestQuit());
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    delegate->openURLs({paths[2]});
    delegate->finishLaunching();
    bool launched = false;
    Dispatch::asyncMain([&] { launched = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched; }, deadline));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"c.txt"}));
}

// A document opened while the window comes up shows the head of its file at once; the rest of its
// index is built once the window's first frame is painted, or soon without one (a window hidden
// at once), never held for good.
TEST_F(AppDelegateTest, ADocumentOpenedAsTheWindowComesUpIsIndexedAfterItsFirstFrame) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden at once" : "shown");
        if (hidden) {
            ASSERT_TRUE(delegate->requestQuit());
            delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
            delegate->launch();
            delegate->window()->hide();
        }
        delegate->openDocuments(write({{"large.txt", numberedLines(200000)}}));
        const auto index = delegate->documents().back()->index;
        EXPECT_GT(index->lineCount(), 0);
        EXPECT_FALSE(index->indexingComplete());
        ASSERT_TRUE(QTest::qWaitFor([&] { return index->indexingComplete(); }, deadline));
        EXPECT_EQ(index->lineCount(), 200000);
    }
}

// Runs a check each time the widget is shown.
class OnShow : public QObject {
public:
    OnShow(QWidget* widget, std::function<void()> check) : check_(std::move(check)) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) check_();
        return false;
    }

private:
    std::function<void()> check_;
};

// A window launched to show later stays hidden while the session's documents open and shows with
// them in it, so that its first frame has their text; a notice told meanwhile waits for it, and an
// alert that comes meanwhile stands over the window, shown first.
TEST_F(AppDelegateTest, AWindowHeldForItsFirstFrameShowsWithTheRestoredSession) {
    delegate->openDocuments(write({{"a.txt", "a\n"}, {"b.txt", "b\n"}}));
    ASSERT_TRUE(delegate->requestQuit());
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch(AppDelegate::Showing::later);
    QMainWindow* window = delegate->window();
    std::optional<std::vector<std::string>> rowsWhenShown;
    OnShow watch(window, [&] {
        if (!rowsWhenShown) rowsWhenShown = rowNames();
    });
    delegate->showNotice("Told while launching.");
    delegate->finishLaunching();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(delegate->noticeAlert());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, deadline));
    EXPECT_EQ(rowsWhenShown, (std::vector<std::string>{"a.txt", "b.txt"}));
    QMessageBox* notice = delegate->noticeAlert();
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->informativeText(), "Told while launching.");
    QTest::mouseClick(notice->buttons().front(), Qt::LeftButton);

    ASSERT_TRUE(delegate->requestQuit());
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch(AppDelegate::Showing::later);
    std::optional<bool> windowUnderAlert;
    whenShown<QMessageBox>([&](QMessageBox& alert) {
        windowUnderAlert = delegate->window()->isVisible();
        alert.buttons().front()->click();
    });
    delegate->openURLs({QString::fromStdString(temp.file("gone.txt"))});
    EXPECT_EQ(windowUnderAlert, true);
}

// A settings file that cannot be used (here a FIFO, which would hang a plain read) takes the
// session with it: the window starts at once and says so in one sheet that names the file; the
// next launch, over the store written since, says nothing.
TEST_F(AppDelegateTest, AnUnusableSettingsFileIsToldInTheWindowWithWhatGoesWithIt) {
    QStringList paths = write({{"a.txt", "a\n"}});
    delegate->openDocuments(paths);
    ASSERT_TRUE(delegate->requestQuit());
    delegate.reset();
    const fs::path file = defaults->file();
    defaults.reset();
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

    defaults = std::make_unique<UserDefaults>(file, [](const std::string&) {});
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    QStringList told;
    QObject::connect(delegate.get(), &AppDelegate::noticeShown, [&](const QString& sentence) { told << sentence; });
    delegate->launch();
    delegate->finishLaunching();
    bool launched = false;
    Dispatch::asyncMain([&] { launched = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched; }, deadline));
    ASSERT_EQ(told.size(), 1);
    QMessageBox* notice = delegate->noticeAlert();
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->windowModality(), Qt::WindowModal);
    EXPECT_EQ(notice->informativeText(), told[0]);
    EXPECT_TRUE(told[0].startsWith(QString::fromStdString("The settings file \u201C" + file.string() +
                                                          "\u201D could not be used: it is not a regular file.")))
        << told[0].toStdString();
    EXPECT_NE(told[0].indexOf("the documents of the last session and the recent documents start empty"), -1);
    EXPECT_TRUE(fs::is_fifo(file.string() + ".bak")) << "kept as it was";
    EXPECT_TRUE(rowNames().empty());
    QTest::mouseClick(notice->buttons().front(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->noticeAlert(); }, deadline));

    // The next run reads the store written since: nothing to tell, the session is back.
    delegate->openDocuments(paths);
    ASSERT_TRUE(delegate->requestQuit());
    delegate.reset();
    defaults = std::make_unique<UserDefaults>(file);
    EXPECT_FALSE(defaults->setAsideNotice());
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    delegate->finishLaunching();
    launched = false;
    Dispatch::asyncMain([&] { launched = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched; }, deadline));
    EXPECT_FALSE(delegate->noticeAlert());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"a.txt"});
}

TEST_F(AppDelegateTest, AWindows1252TableReopensWithWidthsThatFitItsDecodedCells) {
    // Windows-1252 bytes that as UTF-8 would join into fewer characters ("É–" is C9 96), so
    // widths measured as UTF-8 come out short and cut the cells.
    const std::string place = "S\xE3o Tom\xE9\x96Pr\xEDncipe";                       // 17 characters
    const std::string seasons = "\xC9T\xC9\x96HIVER\x96\xC9T\xC9\x96" "AUTOMNE";     // 21 characters
    QStringList paths = write({{"places.csv", "place;seasons;code\n" + place + ";" + seasons + ";1\nZo\xEB;\xC4\x80;2\n"}});
    delegate->openDocuments(paths);
    DocumentView* view = delegate->activeView();
    ASSERT_EQ(view->fileFormat()->textEncoding, TextEncoding::windows1252);
    QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ASSERT_TRUE(view->viewport()->model().isCSVRenderingActive());
    EXPECT_EQ(view->viewport()->model().table().columnLayout()->columnWidths, (std::vector<int>{17, 21, 4}));
    // A width dragged by the user comes back as it was; the others are measured again.
    view->viewport()->model().applyCSVChosenColumnWidths({{2, 9}});
    view->rememberViewState();

    relaunch();
    ASSERT_EQ(delegate->documents().size(), 1u);
    const ViewportModel& restored = delegate->activeView()->viewport()->model();
    ASSERT_TRUE(restored.isCSVRenderingActive());
    EXPECT_EQ(restored.table().columnLayout()->columnWidths, (std::vector<int>{17, 21, 9}));
    EXPECT_EQ(restored.table().measuredColumnLayout()->columnWidths, (std::vector<int>{17, 21, 4}));
    EXPECT_EQ(delegate->activeView()->formatBar()->mode(), FormatBar::Mode::csv);
}

// A size is written as the user's locale writes numbers, as the counts beside it are: a German
// reader takes "1.5 MB" for fifteen.
TEST_F(AppDelegateTest, TheSidebarAndTheInfoPaneWriteSizesAsTheUsersLocaleDoes) {
    std::string text;
    while (text.size() < 1'500'000) text += std::string(99, 'x') + "\n";
    struct Case {
        QLocale locale;
        std::string name;
        QString sidebar, size;
    };
    const Case cases[] = {
        {english(), "en.log", "1.5 MB \u00B7 15,000 lines", "1.5 MB (1,500,000 bytes)"},
        {german(), "de.log", "1,5 MB \u00B7 15.000 lines", "1,5 MB (1.500.000 bytes)"},
        // One digit system on a line: counts in the digits sizes have, with the locale's separators.
        {QLocale(QLocale::Arabic, QLocale::Egypt), "ar.log", "1\u066B5 MB \u00B7 15\u066C000 lines",
         "1\u066B5 MB (1\u066C500\u066C000 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLocale user(c.locale);
        delegate->openDocuments({QString::fromStdString(temp.write(c.name, text))});
        DocumentRowView* row = delegate->sidebar()->rowView(*delegate->activeIndex());
        EXPECT_TRUE(QTest::qWaitFor([&] { return row->detailField->text() == c.sidebar; }, deadline))
            << row->detailField->text().toStdString();
        DocumentView* view = delegate->activeView();
        if (!view->isInfoPaneVisible()) view->toggleInfoPane();
        EXPECT_EQ(view->infoPane()->sizeRow().value(), c.size);
    }
}

TEST_F(AppDelegateTest, TheInfoPanesWidthIsKeptForTheNextLaunch) {
    delegate->window()->resize(1200, 700);
    QStringList paths = write({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    delegate->openDocuments({paths[0]});
    DocumentView* view = delegate->activeView();
    view->toggleInfoPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->infoPane()->isVisible() && view->infoPane()->width() == 240; }, deadline))
        << view->infoPane()->width();
    // The divider dragged as a user does: the pane takes what lies right of the pointer.
    QWidget* divider = view->infoDivider();
    const QPoint to = divider->mapFrom(view, QPoint(view->width() - 320, 50));
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(2, 50));
    QTest::mouseMove(divider, to);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, to);
    EXPECT_EQ(view->infoPaneWidth(), 320);
    EXPECT_EQ(defaults->doubleValue(AppDelegate::infoPaneWidthKey), 320);
    delegate->openDocuments({paths[1]});
    EXPECT_EQ(delegate->activeView()->infoPaneWidth(), 320);

    // What the next launch shows: the width dragged, else from what is stored (nothing or a width
    // not above 0 gives the default); the pane keeps 180 pixels and leaves the text 300.
    struct Case {
        const char* name;
        std::function<void()> store;
        int width;
        std::function<int(int viewWidth)> shown;
    };
    const Case cases[] = {
        {"as dragged", [] {}, 320, [](int) { return 320; }},
        {"nothing", [&] { defaults->remove(AppDelegate::infoPaneWidthKey); }, 240, [](int) { return 240; }},
        {"0", [&] { defaults->setDouble(AppDelegate::infoPaneWidthKey, 0); }, 240, [](int) { return 240; }},
        {"-50", [&] { defaults->setDouble(AppDelegate::infoPaneWidthKey, -50); }, 240, [](int) { return 240; }},
        {"100", [&] { defaults->setDouble(AppDelegate::infoPaneWidthKey, 100); }, 100, [](int) { return 180; }},
        {"5000", [&] { defaults->setDouble(AppDelegate::infoPaneWidthKey, 5000); }, 5000,
         [](int viewWidth) { return viewWidth - 300; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.store();
        relaunch();
        delegate->window()->resize(1200, 700);
        ASSERT_EQ(delegate->documents().size(), 2u);
        DocumentView* restored = delegate->activeView();
        EXPECT_EQ(restored->infoPaneWidth(), c.width);
        restored->toggleInfoPane();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return restored->infoPane()->isVisible() && restored->infoPane()->width() == c.shown(restored->width()); },
            deadline))
            << restored->infoPane()->width() << " in " << restored->width();
    }
}

TEST_F(AppDelegateTest, UntitledDocumentsArePlaceholderFilesThatSurviveARelaunchWhileTheyHoldText) {
    delegate->newDocument();
    delegate->newDocument();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled", "Untitled 2"}));
    for (const auto& document : delegate->documents()) {
        fs::path placeholder = document->url;
        EXPECT_EQ(placeholder.parent_path(), untitledFolder());
        EXPECT_TRUE(std::regex_match(placeholder.filename().string(),
                                     std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
        struct stat info {};
        ASSERT_EQ(::stat(placeholder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
    }
    EXPECT_TRUE(delegate->recentDocumentPaths().isEmpty());

    // Left over from an earlier run, not in the session: one with text, one without, and a folder.
    std::ofstream(untitledFolder() / "0A0A0A0A-0000-4000-8000-000000000001") << "left with text";
    std::ofstream(untitledFolder() / "0A0A0A0A-0000-4000-8000-000000000002");
    fs::create_directory(untitledFolder() / "folder");
    std::string unused = delegate->documents()[0]->url;
    delegate->selectDocument(0);
    delegate->closeDocument(1);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled"}));

    relaunch();
    // The session's placeholder comes back first, then the one with text; the active document
    // stays the session's. The empty one that nobody has open is gone.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled", "Untitled 2"}));
    EXPECT_EQ(delegate->documents()[0]->url, unused);
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_FALSE(fs::exists(untitledFolder() / "0A0A0A0A-0000-4000-8000-000000000002"));
    EXPECT_TRUE(fs::is_directory(untitledFolder() / "folder"));
    EXPECT_EQ(delegate->documents()[1]->view->document()->length(), 14);
}

TEST_F(AppDelegateTest, QuittingAsksWhenEditsWouldBeLost) {
    delegate->openDocuments(write({{"a.txt", "a\n"}, {"b.txt", "b\n"}}));
    auto edit = [&](int index) {
        DocumentView* view = delegate->documents()[std::size_t(index)]->view;
        view->document()->replace({0, 0}, byteView(std::string_view("typed ")), std::nullopt);
        view->viewport()->model().onEdit();
    };

    edit(1);
    AlertAnswer cancel;
    cancel.arm("Cancel");
    EXPECT_FALSE(delegate->requestQuit());
    EXPECT_TRUE(cancel.seen);
    EXPECT_EQ(cancel.text, "You have unsaved changes in b.txt.");
    EXPECT_EQ(cancel.informativeText, "Quitting now will discard those changes.");
    EXPECT_EQ(delegate->documents().size(), 2u);

    // The window's close button asks the same.
    AlertAnswer closing;
    closing.arm("Cancel");
    delegate->window()->close();
    EXPECT_TRUE(closing.seen);
    EXPECT_TRUE(delegate->window()->isVisible());

    // An untitled document whose journal holds its text is not at risk: it comes back.
    delegate->newDocument();
    edit(2);
    AlertAnswer still;
    still.arm("Cancel");
    EXPECT_FALSE(delegate->requestQuit());
    EXPECT_EQ(still.text, "You have unsaved changes in b.txt.");

    edit(0);
    AlertAnswer both;
    both.arm("Quit Anyway");
    EXPECT_TRUE(delegate->requestQuit());
    EXPECT_EQ(both.text, "You have unsaved changes in 2 documents.");
}

TEST_F(AppDelegateTest, JournaledEditsComeBackAtTheNextOpening) {
    QStringList paths = write({{"notes.txt", "notes\n"}});
    delegate->openDocuments(paths);
    delegate->newDocument();
    auto type = [&](int index, std::string_view text) {
        DocumentView* view = delegate->documents()[std::size_t(index)]->view;
        view->document()->replace({0, 0}, byteView(text), std::nullopt);
        view->viewport()->model().onEdit();
    };
    type(0, "lost ");
    type(1, "kept");

    // Quitting anyway keeps only the untitled document's journal; its text returns without a
    // question, its placeholder still empty on disk.
    AlertAnswer quit;
    quit.arm("Quit Anyway");
    relaunch();
    EXPECT_EQ(quit.text, "You have unsaved changes in notes.txt.");
    ASSERT_EQ(rowNames(), (std::vector<std::string>{"notes.txt", "Untitled"}));
    EXPECT_EQ(text(delegate->documents()[0]->view->document()->bytes({0, 100})), "notes\n");
    EXPECT_EQ(text(delegate->documents()[1]->view->document()->bytes({0, 100})), "kept");
    EXPECT_EQ(fs::file_size(delegate->documents()[1]->url), 0u);

    // A titled file's edits left by a crash (the process ends without quitting) are offered.
    type(0, "crash ");
    delegate.reset();
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    AlertAnswer recover;
    recover.arm("Recover");
    delegate->openDocuments(paths);
    EXPECT_EQ(recover.text, "Recover unsaved changes to notes.txt?");
    EXPECT_EQ(text(delegate->documents()[0]->view->document()->bytes({0, 100})), "crash notes\n");
    EXPECT_EQ(title(), "notes.txt*");

    // Discarding leaves the file as on disk, with nothing to offer next time.
    delegate.reset();
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    AlertAnswer discard;
    discard.arm("Discard");
    delegate->openDocuments(paths);
    EXPECT_TRUE(discard.seen);
    EXPECT_EQ(text(delegate->documents()[0]->view->document()->bytes({0, 100})), "notes\n");
    delegate.reset();
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    AlertAnswer none;
    none.arm("Discard");
    delegate->openDocuments(paths);
    EXPECT_FALSE(none.seen);
}

TEST_F(AppDelegateTest, QuittingAsksWhileAReplaceAllScanMayStillFindMatches) {
    // Large enough that the scan cannot end before the question is asked.
    std::string big = temp.write("big.log", "");
    fs::resize_file(big, int64_t(1) << 30);
    delegate->openDocuments({QString::fromStdString(big)});
    DocumentView* view = delegate->documents()[0]->view;
    view->editModel()->setRule(*ReplacementRule::make("needle", "pin", TextEncoding::utf8), view->mappedFile(), [] {});
    EXPECT_FALSE(view->hasUnsavedEdits());
    AlertAnswer cancel;
    cancel.arm("Cancel");
    EXPECT_FALSE(delegate->requestQuit());
    EXPECT_EQ(cancel.text, "You have unsaved changes in big.log.");
}

TEST_F(AppDelegateTest, ASecondStartHandsItsFilesToTheRunningOne) {
    auto socket = SingleInstance::socketPath();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), temp.path() / "run" / "Quorvex");
    struct stat status {};
    ASSERT_EQ(::stat(socket->parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700);

    // A socket file left by an instance that died answers nobody and is replaced.
    {
        int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket->c_str());
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(descriptor);
    }
    EXPECT_FALSE(SingleInstance::handOver({"/nowhere"}, *socket));
    ASSERT_TRUE(delegate->listenForOtherInstances(*socket));

    write({{"first.txt", "1\n"}, {"second.txt", "2\n"}});
    QProcess second;
    second.setWorkingDirectory(QString::fromStdString(temp.path().string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((temp.path() / "run").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QUORVEX_EXECUTABLE, {"first.txt", "second.txt"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, deadline));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 2; }, deadline));
    EXPECT_EQ(delegate->documents()[0]->url, temp.file("first.txt"));
    EXPECT_EQ(delegate->documents()[1]->url, temp.file("second.txt"));
    EXPECT_EQ(title(), "second.txt");

    // A name that is not UTF-8, from the command line of the real program: the same bytes arrive.
    const std::string latin = temp.write("caf\xE9.txt", "3\n");
    QProcess third;
    third.setWorkingDirectory(QString::fromStdString(temp.path().string()));
    third.setProcessEnvironment(environment);
    third.start("/bin/sh", {"-c", "exec \"$0\" \"$(printf '%b' 'caf\\351.txt')\"", QUORVEX_EXECUTABLE});
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.state() == QProcess::NotRunning; }, deadline));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 3; }, deadline));
    EXPECT_EQ(delegate->documents()[2]->url, latin);
}

// Sets environment variables for one scope and puts back what was there.
class EnvironmentChange {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* before = std::getenv(name);
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvironmentChange() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The socket's folder is one nobody else can make, open or redirect: a runtime folder that is not
// private, or a per-user folder in the temporary folder that someone made first, is passed over.
TEST(SingleInstanceSocket, PassesOverFoldersThatAreNotThisUsersAlone) {
    TempDir temp;
    const fs::path tmp = temp.path() / "tmp", cache = temp.path() / "cache", elsewhere = temp.path() / "elsewhere";
    const fs::path shared = tmp / ("Quorvex-" + std::to_string(::getuid()));
    for (const fs::path& folder : {tmp, elsewhere}) fs::create_directories(folder);
    fs::permissions(elsewhere, fs::perms::owner_all);
    auto runtimeFolder = [&](fs::perms bits) {
        fs::create_directories(temp.path() / "run");
        fs::permissions(temp.path() / "run", bits);
        return (temp.path() / "run").string();
    };
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> runtime; // XDG_RUNTIME_DIR, made as the case needs
        std::function<void()> plant;                          // what stands in the temporary folder
        fs::path expected;                                    // the socket's folder
    };
    const Case cases[] = {
        {"a private runtime folder", [&] { return runtimeFolder(fs::perms::owner_all); }, [] {},
         temp.path() / "run" / "Quorvex"},
        {"a runtime folder open to others", [&] { return runtimeFolder(fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec); },
         [] {}, shared},
        {"a runtime folder reached through a link",
         [&] {
             fs::create_directory_symlink(elsewhere, temp.path() / "link");
             return (temp.path() / "link").string();
         },
         [] {}, shared},
        {"no runtime folder", [] { return std::nullopt; }, [] {}, shared},
        {"no runtime folder and a link planted in the temporary folder", [] { return std::nullopt; },
         [&] { fs::create_directory_symlink(elsewhere, shared); }, cache / "Quorvex"},
        {"no runtime folder and a file planted in the temporary folder", [] { return std::nullopt; },
         [&] { std::ofstream(shared) << "planted"; }, cache / "Quorvex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& made : {temp.path() / "run", temp.path() / "link", shared, cache}) fs::remove_all(made);
        EnvironmentChange environment;
        environment.set("TMPDIR", tmp.string());
        environment.set("XDG_CACHE_HOME", cache.string());
        environment.set("XDG_RUNTIME_DIR", c.runtime());
        c.plant();
        const auto socket = SingleInstance::socketPath();
        ASSERT_TRUE(socket);
        EXPECT_EQ(socket->parent_path(), c.expected);
        struct stat status {};
        ASSERT_EQ(::lstat(socket->parent_path().c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_EQ(fs::directory_iterator(elsewhere), fs::directory_iterator()) << "nothing made through a link";
    }
    // Only the superuser can make a folder of another user's, as that user would have made it.
    if (::geteuid() == 0) {
        fs::remove_all(shared);
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
        fs::permissions(shared, fs::perms::all);
        EnvironmentChange environment;
        environment.set("TMPDIR", tmp.string());
        environment.set("XDG_CACHE_HOME", cache.string());
        environment.set("XDG_RUNTIME_DIR", std::nullopt);
        const auto socket = SingleInstance::socketPath();
        ASSERT_TRUE(socket);
        EXPECT_EQ(socket->parent_path(), cache / "Quorvex");
    }
}

// Two real starts of the application without a runtime folder, after another user has made the
// per-user folder in the temporary folder: the second still hands its file to the first and ends.
TEST(SingleInstanceSocket, APlantedTemporaryFolderDoesNotStopTheHandOver) {
    qtApplication();
    TempDir temp;
    const fs::path tmp = temp.path() / "tmp", elsewhere = temp.path() / "elsewhere";
    fs::create_directories(tmp);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp / ("Quorvex-" + std::to_string(::getuid())));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", QString::fromStdString(tmp.string()));
    for (const char* name : {"CONFIG", "DATA", "STATE", "CACHE"})
        environment.insert(QString("XDG_%1_HOME").arg(name), QString::fromStdString((temp.path() / name).string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const fs::path socket = temp.path() / "CACHE" / "Quorvex" / "instance";

    QProcess first, second;
    struct Ender {
        QProcess& process;
        ~Ender() {
            process.kill();
            process.waitForFinished();
        }
    } firstEnds{first}, secondEnds{second};
    first.setProcessEnvironment(environment);
    first.start(QUORVEX_EXECUTABLE, {});
    ASSERT_TRUE(first.waitForStarted(deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(fs::symlink_status(socket)) || first.state() == QProcess::NotRunning; },
                                deadline));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(fs::is_socket(fs::symlink_status(socket)));

    second.setProcessEnvironment(environment);
    second.start(QUORVEX_EXECUTABLE, {QString::fromStdString(temp.write("handed.txt", "handed\n"))});
    ASSERT_TRUE(second.waitForFinished(deadline)) << "the second start did not hand its file over";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(fs::directory_iterator(elsewhere), fs::directory_iterator()) << "nothing made through the link";
}

// A preview page that a run killed with SIGKILL left in the temporary folder goes with the launch
// sweep; the page folder of a live preview (locked by its process) stays.
TEST_F(AppDelegateTest, TheLaunchSweepRemovesPreviewPagesThatKilledRunsLeft) {
    EnvironmentChange environment;
    environment.set("XDG_CACHE_HOME", (temp.path() / "cache").string());
    const fs::path temporary = temp.path() / "cache" / "Quorvex" / "Temporary";
    const struct timeval longAgo[2] = {{1'000'000, 0}, {1'000'000, 0}};
    for (const char* name : {"Preview-Killed", "Preview-Living"}) {
        fs::create_directories(temporary / name);
        std::ofstream(temporary / name / "page.html") << std::string(1 << 20, 'x');
        ASSERT_EQ(::utimes((temporary / name).c_str(), longAgo), 0);
    }
    std::optional<HeldFolder> living = HeldFolder::hold(temporary / "Preview-Living");
    ASSERT_TRUE(living);
    delegate->finishLaunching();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(temporary / "Preview-Killed"); }, deadline));
    EXPECT_TRUE(fs::exists(temporary / "Preview-Living" / "page.html"));
}

// A file whose name is not UTF-8 opens by its bytes, and the session and the recent list keep them.
TEST_F(AppDelegateTest, AFileNameThatIsNotUTF8KeepsItsBytesInTheSessionAndTheRecentList) {
    const std::string latin = temp.write("caf\xE9.txt", "latin\n");
    const std::string plain = temp.write("plain.txt", "plain\n");
    delegate->openDocuments({FileNames::pathText(latin), FileNames::pathText(plain)});
    ASSERT_EQ(delegate->documents().size(), 2u);
    EXPECT_EQ(delegate->documents()[0]->url, latin);
    ASSERT_EQ(delegate->recentDocumentPaths().size(), 2);
    EXPECT_EQ(FileNames::pathBytes(delegate->recentDocumentPaths()[1]), latin);
    EXPECT_EQ(FileNames::pathBytes(delegate->recentDocumentPaths()[0]), plain);

    relaunch();
    ASSERT_EQ(delegate->documents().size(), 2u);
    EXPECT_EQ(delegate->documents()[0]->url, latin);
    EXPECT_EQ(delegate->documents()[1]->url, plain);
    EXPECT_EQ(FileNames::pathBytes(delegate->recentDocumentPaths()[1]), latin);
}

// The one conversion of paths between bytes and Qt's text.
TEST(FileNames, KeepEveryBytePathAcrossQtAndTheStoredSettings) {
    const std::string paths[] = {"/tmp/plain.txt", "/tmp/caf\xE9.txt", "/tmp/\xC3\xA9t\xC3\xA9/\xFF\xFE", "/tmp/\xF0\x9F\x98\x80 x",
                                 "/tmp/\xED\xB3\xA9", "/tmp/\xE2\x82"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileNames::pathBytes(FileNames::pathText(path)), path);
        EXPECT_EQ(Paths::fromStoredForm(Paths::storedForm(path)), path);
        EXPECT_EQ(FileNames::fileAddress(path).toString(QUrl::FullyEncoded).startsWith("file:///tmp/"), true);
    }
    // UTF-8 names are Qt's own text and are stored as they are.
    EXPECT_EQ(FileNames::pathText("/tmp/\xC3\xA9t\xC3\xA9"), QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(Paths::storedForm("/tmp/\xC3\xA9t\xC3\xA9"), "/tmp/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Paths::storedForm("/tmp/caf\xE9 1.txt"), "file:///tmp/caf%E9%201.txt");
    EXPECT_EQ(FileNames::fileAddress("/tmp/caf\xE9.txt").toString(QUrl::FullyEncoded), "file:///tmp/caf%E9.txt");
    // A dialog of the desktop hands over addresses whose bytes are percent-encoded as they are.
    EXPECT_EQ(FileNames::pathBytes(FileNames::addressPath(QUrl::fromEncoded("file:///tmp/caf%E9%20x.txt"))), "/tmp/caf\xE9 x.txt");
    EXPECT_EQ(FileNames::pathBytes(FileNames::addressPath(FileNames::fileAddress("/tmp/\xC3\xA9t\xC3\xA9"))), "/tmp/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(FileNames::shownPath(FileNames::pathText("/tmp/caf\xE9.txt")), QString::fromUtf8("/tmp/caf\xEF\xBF\xBD.txt"));

    // A file dialog's name, shown with U+FFFD, is found again in its folder; two look-alikes are not.
    TempDir temp;
    const std::string latin = temp.write("caf\xE9.txt", "x");
    const QString shown = QString::fromStdString(temp.path().string()) + QString::fromUtf8("/caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(FileNames::pathBytes(FileNames::chosenPath(shown)), latin);
    temp.write("caf\xE8.txt", "y");
    EXPECT_EQ(FileNames::chosenPath(shown), shown);
    const QString plainName = QString::fromStdString(temp.path().string()) + "/other.txt";
    EXPECT_EQ(FileNames::chosenPath(plainName), plainName);
}


TEST(FileArguments, AreMadeAbsoluteAndSkipOptions) {
    QString here = QDir::currentPath();
    EXPECT_EQ(fileArguments({"Quorvex", "a.txt", "--index", "/abs/b.txt", "./-dash"}),
              (QStringList{here + "/a.txt", "/abs/b.txt", here + "/-dash"}));
    EXPECT_TRUE(fileArguments({"Quorvex"}).isEmpty());
    // After the "--" that ends the options every word is a file, a second "--" too.
    EXPECT_EQ(fileArguments({"Quorvex", "-x", "a.txt", "--", "-notes.txt", "--"}),
              (QStringList{here + "/a.txt", here + "/-notes.txt", here + "/--"}));
    // A name that is not UTF-8 keeps its bytes.
    const QStringList named = fileArguments({"Quorvex", "/tmp/caf\xE9.txt"});
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(FileNames::pathBytes(named[0]), "/tmp/caf\xE9.txt");
}

} // namespace
