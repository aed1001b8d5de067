/*
 * Works the saved patterns window with simulated clicks and keys, and compares the table with the
 * library in memory and with the file on disk. An edit goes from the cell's editor into the
 * library, which writes the file and notifies its observers; tests confirm the write by opening a
 * second library on the same path. The fixture keeps the file in a temporary folder and counts the
 * notifications of its own library. Cell edits need an active window, focus on the table and a
 * current cell, in that order. The failed write has a test without the fixture, because it needs a
 * path that cannot be created.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "Support/QtApplication.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/TempDir.hpp"
#include "Settings/Qt/RememberedFrame.hpp"
#include "Views/Patterns/PatternLibraryWindow.hpp"

namespace quorvex {
namespace {

using quorvex::testing::TempDir;
namespace fs = std::filesystem;
using Column = PatternLibraryWindow::Column;

class PatternLibraryWindowTest : public ::testing::Test {
protected:
    PatternLibraryWindowTest() {
        window.window()->show();
        window.window()->activateWindow();
        // Simulated typing relies on keyboard focus, which the table and its editors get only in
        // an active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.window()));
        notifications = PatternLibrary::observe([this](PatternLibrary& sender) {
            // The observer is also told about other libraries, such as a second one opened on the
            // same file, so only this one is counted.
            if (&sender == &library) ++notified;
        });
    }

    QTableView* table() const { return window.tableView(); }
    QModelIndex cell(int row, Column column) const { return table()->model()->index(row, static_cast<int>(column)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& record : library.patterns()) out.push_back(record.name);
        return out;
    }
    // The line editor of the cell being edited.
    QLineEdit* editor() const {
        auto* field = qobject_cast<QLineEdit*>(table()->indexWidget(table()->currentIndex()));
        // A closed editor can linger, hidden, until its deletion is processed, so only a visible
        // one counts as open.
        return field && field->isVisible() ? field : nullptr;
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, key, modifiers);
    }
    // Return commits, Escape abandons; the editor closes once events run.
    void leaveEditor(Qt::Key key) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(editor());
        press(editor(), key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !editor(); }, 10000));
    }
    void edit(int row, Column column, const QString& text) {
        table()->setFocus();
        table()->setCurrentIndex(cell(row, column));
        press(table(), Qt::Key_F2);
        ASSERT_TRUE(editor());
        // Typed text replaces the old value. An empty text types nothing, so Return then commits
        // the value that was there.
        editor()->selectAll();
        QTest::keyClicks(editor(), text);
        leaveEditor(Qt::Key_Return);
    }

    QApplication& application = testing::qtApplication(); // before any widget
    TempDir temp;
    // The subfolder is not created here, so the first save has to make it.
    fs::path file = temp.path() / "Quorvex/Saved Patterns.json";
    PatternLibrary library{file};
    PatternLibraryWindow window{library};
    int notified = 0;
    // Declared last and so destroyed first, before the members its callback uses.
    PatternLibrary::Observation notifications;
};

TEST_F(PatternLibraryWindowTest, AddEditToggleAndRemoveThroughTheTable) {
    EXPECT_EQ(window.window()->windowTitle(), "Saved Patterns");
    EXPECT_EQ(table()->model()->rowCount(), 0);

    // "+" adds a selected row whose name is being edited with its text selected.
    click(window.addButton());
    ASSERT_EQ(names(), std::vector<std::string>{"New Pattern"});
    EXPECT_TRUE(library.patterns()[0].isRegularExpression && library.patterns()[0].isCaseSensitive);
    EXPECT_TRUE(table()->selectionModel()->isRowSelected(0, {}));
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->selectedText(), "New Pattern");
    // Escape gives up only the renaming; the added row stays under its default name.
    leaveEditor(Qt::Key_Escape);

    click(window.addButton());
    leaveEditor(Qt::Key_Escape);
    // The default name was taken, so the second row gets a number.
    EXPECT_EQ(names(), (std::vector<std::string>{"New Pattern", "New Pattern 2"}));
    EXPECT_EQ(table()->model()->data(cell(1, Column::name)).toString(), "New Pattern 2");

    edit(0, Column::name, "Dates");
    edit(0, Column::pattern, R"(\d{4}-\d{2})");
    EXPECT_EQ(library.patterns()[0].name, "Dates");
    EXPECT_EQ(library.patterns()[0].pattern, R"(\d{4}-\d{2})");
    EXPECT_EQ(PatternLibrary(file).patterns(), library.patterns()) << "each edit is written";

    // Leaving a field unchanged writes nothing.
    int before = notified;
    auto stamp = fs::last_write_time(file);
    // A new pattern's note is empty already, so this commits an equal value.
    edit(1, Column::note, "");
    EXPECT_EQ(notified, before);
    EXPECT_EQ(fs::last_write_time(file), stamp);

    // Space on a checkbox cell switches its option.
    table()->setCurrentIndex(cell(1, Column::regularExpression));
    press(table(), Qt::Key_Space);
    EXPECT_FALSE(library.patterns()[1].isRegularExpression);
    EXPECT_TRUE(library.patterns()[1].isCaseSensitive);

    // A third row, so that removal is tried on several rows at once.
    click(window.addButton());
    leaveEditor(Qt::Key_Escape);
    // The click left the focus elsewhere; Ctrl+A has to reach the table to select its rows.
    table()->setFocus();
    press(table(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(table()->selectionModel()->selectedRows().size(), 3);
    // Read again, because adding the third row has notified since the last reading.
    before = notified;
    click(window.removeButton());
    EXPECT_TRUE(library.patterns().empty());
    EXPECT_EQ(notified - before, 3) << "one write and one notification per removed pattern";
    EXPECT_EQ(table()->model()->rowCount(), 0);
    EXPECT_FALSE(window.removeButton()->isEnabled()) << "nothing left selected";
    EXPECT_TRUE(PatternLibrary(file).patterns().empty());
}

TEST_F(PatternLibraryWindowTest, AnotherWindowsChangeShowsAtOnce) {
    PatternLibrary other(file);
    other.add({UUID::random(), "elsewhere", "x", "", false, false, ""});
    // No events are run after the add, so the change has to reach this window's model within the
    // call itself.
    EXPECT_EQ(table()->model()->rowCount(), 1);
    EXPECT_EQ(table()->model()->data(cell(0, Column::name)).toString(), "elsewhere");
    EXPECT_EQ(table()->model()->data(cell(0, Column::matchCase), Qt::CheckStateRole).value<Qt::CheckState>(),
              Qt::Unchecked);
}

TEST_F(PatternLibraryWindowTest, TheLocationLineSaysWhereAndWhenTheFileCouldNotBeRead) {
    QString path = QString::fromStdString(file.string());
    EXPECT_EQ(window.locationText(), "Kept in " + path);
    EXPECT_EQ(window.locationLabel()->toolTip(), path);
    QColor normal = window.locationLabel()->palette().color(QPalette::WindowText);

    fs::create_directories(file.parent_path());
    // This is valid JSON, but a record with a null id makes the whole file count as unreadable.
    temp.write("Quorvex/Saved Patterns.json", "[{\"id\": null}]");
    library.reload();
    // The line announces the backup's name in advance; the copy is made by the next save, not by
    // the failed read.
    EXPECT_EQ(window.locationText(), "Could not read " + path +
                                         QString::fromUtf8(". It is kept as \u201CSaved Patterns.json.bak\u201D before the list is saved again."));
    EXPECT_EQ(window.locationLabel()->palette().color(QPalette::WindowText), QColor(255, 59, 48));

    // Adding a pattern saves the list: the unreadable file is kept as .bak first, then a good one
    // is written, and the line returns to normal.
    click(window.addButton());
    EXPECT_EQ(window.locationText(), "Kept in " + path);
    EXPECT_EQ(window.locationLabel()->palette().color(QPalette::WindowText), normal);
    EXPECT_EQ(TempDir::read(file.string() + ".bak"), "[{\"id\": null}]");

    // With that backup kept, the next one gets a number, and the line names it.
    temp.write("Quorvex/Saved Patterns.json", "not a list");
    library.reload();
    EXPECT_TRUE(window.locationText().contains(QString::fromUtf8("kept as \u201CSaved Patterns.json.bak.1\u201D")))
        << window.locationText().toStdString();
    click(window.addButton());
    EXPECT_EQ(TempDir::read(file.string() + ".bak.1"), "not a list");
    // The earlier backup must survive; the second one goes beside it and not over it.
    EXPECT_EQ(TempDir::read(file.string() + ".bak"), "[{\"id\": null}]");
}

TEST_F(PatternLibraryWindowTest, ContentsKeepTheirMarginsAtAnySize) {
    for (QSize size : {QSize(820, 380), QSize(520, 200), QSize(1400, 900)}) {
        window.window()->resize(size);
        // At 820 by 380 the table is 788 by 312 and ends at 328. The buttons start 12 below it at
        // 340 and end at 364, which leaves the same margin of 16 at the bottom.
        EXPECT_EQ(table()->geometry(), QRect(16, 16, size.width() - 32, size.height() - 68));
        EXPECT_EQ(window.addButton()->geometry(), QRect(16, size.height() - 40, 24, 24));
        // Starts at 39, one less than the first button's end at 40, so the two share a one-pixel
        // edge.
        EXPECT_EQ(window.removeButton()->geometry(), QRect(39, size.height() - 40, 24, 24));
        EXPECT_EQ(window.locationLabel()->geometry(), QRect(76, size.height() - 36, size.width() - 92, 16));
    }
    // The column keeps its width however wide the window became.
    EXPECT_EQ(table()->horizontalHeader()->sectionSize(static_cast<int>(Column::pattern)), 200);
}

TEST_F(PatternLibraryWindowTest, TheFrameIsSavedAndRestoredThroughTheDefaults) {
    UserDefaults defaults(temp.path() / "defaults.json");
    // What the version before stored: the frame's corner and the size inside it, read once.
    defaults.setObject(PatternLibraryWindow::frameKey, UserDefaults::Value::array({30, 20, 640, 260}));
    window.autosaveFrame(defaults);
    EXPECT_EQ(window.window()->pos(), QPoint(30, 20));
    EXPECT_EQ(window.window()->size(), QSize(640, 260));

    window.window()->resize(700, 300);
    window.window()->move(40, 50);
    // Saved once the moves settle, in the window's own record.
    const QRect content = window.window()->geometry();
    // A record from before the move may restore successfully too, so each try also compares the
    // geometry.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget probe;
        return RememberedFrame::restore(probe, defaults, PatternLibraryWindow::frameKey, WindowFrame::EarlierRecord::contentArea) &&
               probe.geometry() == content;
    }, 10000));
    // The new record is a string, so it has replaced the array stored above.
    EXPECT_TRUE(defaults.stringValue(PatternLibraryWindow::frameKey));

    PatternLibraryWindow reopened(library);
    reopened.autosaveFrame(defaults);
    reopened.window()->show();
    EXPECT_EQ(reopened.window()->size(), QSize(700, 300));
    EXPECT_EQ(reopened.window()->pos(), QPoint(40, 50));
}

TEST(PatternLibraryWindowFailure, AFailedWriteIsShownOnTheWindowAndTheRowStays) {
    testing::qtApplication();
    TempDir temp;
    // A plain file stands where the folder would have to be, so creating the folder fails whatever
    // the permissions are.
    temp.write("blocker", "");
    PatternLibrary library(temp.path() / "blocker/Saved Patterns.json");
    PatternLibraryWindow window(library);
    window.window()->show();
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    // The pattern stays in the list although it could not be written.
    EXPECT_EQ(window.tableView()->model()->rowCount(), 1);
    // The alert is found right after the click, so showing it must not block: a nested event loop
    // would keep mouseClick from returning.
    QMessageBox* alert = window.window()->findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->text().contains("could not be created")) << alert->text().toStdString();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
}

} // namespace
} // namespace quorvex
