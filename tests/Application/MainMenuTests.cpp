#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QAbstractItemView>
#include <QComboBox>
#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QMessageBox>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Application/AppearancePalette.hpp"
#include "Application/AppearanceStyle.hpp"
#include "Support/Contrast.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/CompareDocuments.hpp"
#include "Application/FileManagerReveal.hpp"
#include "Application/MainMenu.hpp"
#include "Application/ProcessLinesCommand.hpp"
#include "Application/ProcessLinesFailure.hpp"
#include "Application/UpdateCheckAlert.hpp"
#include "Views/Compare/CompareResultsWindow.hpp"
#include "Views/FormatBar/CSVStructurePrompt.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"
#include "Application/CutText.hpp"
#include <QPushButton>
#include "Views/Find/StreamedReplaceOffer.hpp"
#include "Application/SavePanel.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/PaletteLook.hpp"
#include "Platform/UUID.hpp"
#include "Search/SearchScan.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/Qt/SettingsWindowController.hpp"
#include "Settings/Qt/UpdateChecker.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/ShownMenu.hpp"
#include "Support/TempDir.hpp"
#include "Engine/EditedDocument.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/StatusBar.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Document/GoToLineSheet.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Formatting/FormattingCommand.hpp"
#include "Views/Patterns/PatternLibraryWindow.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Views/Shell/DocumentListView.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

constexpr int deadline = 30'000; // milliseconds; generous, the machine is shared

enum class Kind { emptyWindow, text, csv, markdown, json, readOnlyUTF16, untitled, windows1252 };

const std::vector<std::pair<Kind, std::string>> allKinds = {
    {Kind::emptyWindow, "empty window"}, {Kind::text, "text"}, {Kind::csv, "CSV"}, {Kind::markdown, "Markdown"},
    {Kind::json, "JSON"}, {Kind::readOnlyUTF16, "read-only UTF-16"}, {Kind::untitled, "untitled"},
    {Kind::windows1252, "Windows-1252 text"},
};

// A title as shown: "&&" is a literal "&", a single "&" marks the mnemonic.
QString plain(const QString& title) { return shownTitle(title); }

// The whole application as the menus meet it, over a folder of its own: defaults, settings,
// pattern library, recent list, the real settings window and updater, and the main window.
struct MenuFixture {
    TempDir temp;
    QtMainQueueDriver mainQueue;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PatternLibrary> patterns;
    std::unique_ptr<UpdateChecker> updater;
    std::unique_ptr<UpdateSettings> updates;
    std::unique_ptr<SettingsWindowController> settingsWindow;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MainMenu> menu;
    int quits = 0;
    int installs = 0;
    std::vector<std::string> revealed; // what the file manager was asked to show
    QWidget* installParent = nullptr;
    // Alerts that block while they are open are answered by this watcher; each one it closed is
    // kept here (its text).
    QStringList answeredAlerts;
    QStringList answeredDetails; // the informative text of each
    QTimer alertWatcher;
    // A case that answers an alert itself sets this before choosing its item: an alert it takes
    // (returns true for) is left to it.
    std::function<bool(QMessageBox*)> answer;

    explicit MenuFixture(bool withICloud = true) {
        ::setenv("HOME", (temp.path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (temp.path() / "run").c_str(), 1);
        fs::create_directories(temp.path() / "home");
        if (withICloud) fs::create_directories(temp.path() / "home/Library/Mobile Documents/com~apple~CloudDocs");
        qtApplication();
        Dispatch::setMainQueueDriver(&mainQueue);
        defaults = std::make_unique<UserDefaults>(temp.path() / "defaults.json");
        patterns = std::make_unique<PatternLibrary>(PatternLibrary::defaultFileURL());
        updater = std::make_unique<UpdateChecker>(*defaults, "1.0");
        delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
        delegate->launch();

        MenuServices services;
        services.patterns = patterns.get();
        services.showSettings = [this] {
            if (!settingsWindow) {
                updates = std::make_unique<UpdateSettings>(*updater);
                settingsWindow = std::make_unique<SettingsWindowController>(settings(), *updates, *defaults);
            }
            settingsWindow->showWindow();
        };
        services.checkForUpdates = [this] {
            updater->checkForUpdates([this](UpdateCheckResult result) { presentUpdateCheckResult(result, delegate->window()); });
        };
        // The real command installs into the system's folders; its alerts have their own tests.
        services.installCommandLineTool = [this](QWidget* parent) {
            ++installs;
            installParent = parent;
        };
        services.quit = [this] { ++quits; };
        FileManagerReveal::setRevealer([this](const std::string& path) { revealed.push_back(path); });
        menu = std::make_unique<MainMenu>(*delegate, std::move(services));
        QObject::connect(&alertWatcher, &QTimer::timeout, [this] {
            if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Alerts quote files, paths and patterns: none may read them as markup.
                for (QLabel* label : alert->findChildren<QLabel*>())
                    if (!label->text().isEmpty() && label->pixmap().isNull()) {
                        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                    }
                if (answer && answer(alert)) return;
                answeredAlerts << alert->text();
                answeredDetails << alert->informativeText();
                alert->close();
            }
        });
        alertWatcher.start(10);
    }

    ~MenuFixture() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget != delegate->window()) widget->close();
        FileManagerReveal::setRevealer({});
        menu.reset();
        // The settings window observes the delegate's settings, so it goes first.
        settingsWindow.reset();
        delegate.reset();
        Dispatch::setMainQueueDriver(nullptr);
    }

    // The text document with its find bar and replace row, after a search for "o".
    FindBar& searchText() {
        open(Kind::text);
        DocumentView* view = delegate->activeView();
        view->showFindBar(true);
        FindBar& bar = view->find().findBar();
        QTest::keyClicks(bar.searchField(), "o");
        QTest::keyClick(bar.searchField(), Qt::Key_Return);
        return bar;
    }

    QString open(Kind kind) {
        std::string path;
        switch (kind) {
        case Kind::emptyWindow: return {};
        case Kind::text: path = temp.write("notes.txt", "hello\nworld\n"); break;
        case Kind::csv: path = temp.write("table.csv", "name,age\nmia,31\nzoe,27\n"); break;
        case Kind::markdown: path = temp.write("read me.md", "# Notes\n\ntext\n"); break;
        case Kind::json: path = temp.write("data.json", "{ \"to\" : [ 1,2 ] }\n"); break;
        case Kind::readOnlyUTF16:
            path = temp.write("wide.txt", std::string("\xFF\xFEo\0h\0o\0\n\0", 10));
            ::chmod(path.c_str(), 0444);
            break;
        case Kind::windows1252: path = temp.write("legacy.txt", "caf\xE9\n"); break;
        case Kind::untitled:
            delegate->newDocument();
            return QString::fromStdString(delegate->activeDocument()->url);
        }
        delegate->openDocuments({QString::fromStdString(path)});
        // The line index is built in the background; Go to Line offers nothing until it has lines.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                DocumentView* view = delegate->activeView();
                return view && view->document() && view->document()->layout().lineCount() > 0;
            },
            deadline));
        return QString::fromStdString(path);
    }

    // Everything a menu command can change that a user would see.
    std::string snapshot() const {
        std::ostringstream out;
        out << "documents " << delegate->documents().size() << ", active " << delegate->activeIndex().value_or(-1)
            << ", title " << delegate->window()->windowTitle().toStdString() << ", font " << settings().fontSize()
            << ", invisibles " << settings().showsInvisibles() << ", iCloud " << patterns->isKeptInICloud()
            << ", quits " << quits << ", installs " << installs << ", revealed " << revealed.size()
            << ", alerts " << answeredAlerts.join("; ").toStdString()
            << ", recent";
        for (const auto& path : recent()) out << " " << path;
        if (DocumentView* view = delegate->activeView()) {
            out << ", file " << view->mappedFile().get();
            if (EditedDocument* document = view->document()) out << ", length " << document->length();
            if (const auto& selection = view->viewport()->model().selection())
                out << ", selection " << selection->anchorOffset << "-" << selection->activeOffset;
            out << ", find bar " << (view->findBar() && view->findBar()->isVisible()) << " "
                << (view->findBar() && view->find().findBar().isVisible() ? int(view->find().findBar().mode()) : -1);
            out << ", results " << (view->bottomPanel() && view->bottomPanel()->isVisible());
            out << ", info " << view->isInfoPaneVisible();
            out << ", status " << view->statusBar()->rightLabel()->text().toStdString();
            out << ", language " << view->statusBar()->languageButton()->text().toStdString() << " "
                << (view->chosenLanguage() ? view->chosenLanguage()->identifier : "automatic");
        }
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget != delegate->window() && !qobject_cast<QMenu*>(widget))
                out << ", window " << widget->metaObject()->className() << " \"" << widget->windowTitle().toStdString()
                    << "\"";
        return out.str();
    }

    QMenuBar* bar() const { return delegate->window()->menuBar(); }
    AppSettings& settings() const { return delegate->settings(); }
    std::vector<std::string> recent() const {
        std::vector<std::string> paths;
        for (const QString& path : delegate->recentDocumentPaths()) paths.push_back(path.toStdString());
        return paths;
    }
};

QAction* findAction(const QList<QAction*>& actions, const QString& title) {
    for (QAction* action : actions)
        if (plain(action->text()) == title) return action;
    return nullptr;
}

// Opens the menus along path the way a user does (a click on the menu bar, Right into each
// submenu), so that each menu's validation runs as it opens, and leaves them open. Returns the
// last item, or null when a step was not found.
QAction* openThroughMenu(QMenuBar* bar, const QStringList& path) {
    QAction* top = findAction(bar->actions(), path.front());
    if (!top || !top->menu()) return nullptr;
    bar->window()->activateWindow();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    if (!QTest::qWaitFor([&] { return menu->isVisible(); }, deadline)) return nullptr;
    for (qsizetype step = 1; step < path.size(); ++step) {
        QAction* item = findAction(menu->actions(), path[step]);
        if (!item) return nullptr;
        if (step + 1 == path.size()) return item;
        if (!item->menu()) return nullptr;
        menu->setActiveAction(item);
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu* submenu = item->menu();
        if (!QTest::qWaitFor([&] { return submenu->isVisible(); }, deadline)) return nullptr;
        menu = submenu;
    }
    return nullptr;
}

// Clicks an item of a menu that is open.
void clickItem(QAction* item) {
    for (QObject* owner : item->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(owner); menu && menu->isVisible()) {
            const QPoint centre = menu->actionGeometry(item).center();
            QTest::mouseMove(menu, centre);
            QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
            return;
        }
}

// Opens the menus along path and clicks the last item. Returns the item, or null when a step was
// not found.
QAction* chooseThroughMenu(QMenuBar* bar, const QStringList& path) {
    QAction* item = openThroughMenu(bar, path);
    if (item) clickItem(item);
    return item;
}

void closeMenus(QMenuBar* bar) {
    for (QAction* top : bar->actions())
        if (top->menu()) top->menu()->hide();
}

struct Leaf {
    QStringList path;
    bool enabled;
    bool checked;
    QString toolTip;
};

// Every item of the menu tree with its state while its menu is open, dynamic menus filled.
void collectLeaves(QMenu* menu, QStringList path, std::vector<Leaf>& leaves) {
    emit menu->aboutToShow();
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        QStringList here = path;
        here << plain(action->text());
        if (action->menu()) collectLeaves(action->menu(), here, leaves);
        else leaves.push_back({here, action->isEnabled(), action->isChecked(), action->toolTip()});
    }
}

std::vector<Leaf> menuTree(QMenuBar* bar) {
    std::vector<Leaf> leaves;
    for (QAction* top : bar->actions())
        if (top->menu()) collectLeaves(top->menu(), {plain(top->text())}, leaves);
    return leaves;
}

// The set-up every case starts from: the document of the kind, a recent list that names another
// file, a font size that every size command changes.
std::unique_ptr<MenuFixture> prepared(Kind kind) {
    auto fixture = std::make_unique<MenuFixture>();
    fixture->delegate->rememberRecentDocument(QString::fromStdString(fixture->temp.write("earlier.txt", "earlier\n")));
    fixture->settings().setFontSize(14);
    fixture->open(kind);
    return fixture;
}

// Rejects every dialog and hides every menu left open, so that any nested event loop returns.
void closeDialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
        else if (qobject_cast<QMenu*>(widget)) widget->hide();
    }
}

// Keeps a case from hanging the run: past the deadline it fails with the case's name and rejects
// every dialog left open; should the case still not end, the process stops with the name.
class CaseWatchdog {
public:
    explicit CaseWatchdog(std::string name) : name_(std::move(name)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ADD_FAILURE() << name_ << ": still running after " << 2 * deadline << " ms";
            closeDialogs();
        });
        timer_.start(2 * deadline);
        stopper_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (ended_.wait_for(lock, std::chrono::milliseconds(4 * deadline), [this] { return done_; })) return;
            std::fprintf(stderr, "%s: hung; stopping the test run\n", name_.c_str());
            std::abort();
        });
    }
    ~CaseWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        stopper_.join();
    }

private:
    std::string name_;
    QTimer timer_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread stopper_;
};

// Leaves nothing to the next case: no dialog open, no job in the application's one slot (a job
// left there would disable every long command of the cases after it).
void settle(const std::string& name) {
    closeDialogs();
    EXPECT_TRUE(QTest::qWaitFor([] { return !LongJobSlot::shared().isBusy(); }, deadline))
        << name << ": a job still holds the slot";
}

TEST(MainMenu, EveryEnabledItemChosenThroughItsMenuDoesSomethingForEveryKindOfDocument) {
    for (const auto& [kind, kindName] : allKinds) {
        std::vector<Leaf> leaves = menuTree(prepared(kind)->bar());
        ASSERT_GT(leaves.size(), 10u) << kindName;
        for (const Leaf& leaf : leaves) {
            const std::string name = kindName + ": " + leaf.path.join(" > ").toStdString();
            if (!leaf.enabled) continue;
            CaseWatchdog watchdog(name);
            auto fixture = prepared(kind);
            // Choosing the document already shown, in the Window menu or Open Recent, shows it
            // again: nothing to see.
            Document* shown = fixture->delegate->activeDocument();
            if (leaf.path.front() == "Window" && leaf.checked) continue;
            // Choosing the language already chosen keeps it.
            if (leaf.path.contains("Syntax Coloring") && leaf.checked) continue;
            // Without a search, moving to the next or previous match has nothing to move to (the
            // walk in a user's state below chooses them with a search).
            if (leaf.path.back() == "Find Next" || leaf.path.back() == "Find Previous") continue;
            // A new document is empty and starts with its caret: all of it is selected already.
            if (kind == Kind::untitled && leaf.path.back() == "Select All") continue;
            // (Each case has a folder of its own: names are compared.)
            if (shown && leaf.path.contains("Open Recent") &&
                fs::path(leaf.toolTip.toStdString()).filename() == fs::path(shown->url).filename())
                continue;
            const std::string before = fixture->snapshot();
            QAction* item = chooseThroughMenu(fixture->bar(), leaf.path);
            ASSERT_TRUE(item) << name;
            // Some items wait for background work (Go to Line for the line index): the shared deadline.
            EXPECT_TRUE(QTest::qWaitFor([&] { return fixture->snapshot() != before; }, deadline))
                << name << " changed nothing: " << before;
            closeMenus(fixture->bar());
            settle(name);
        }
    }
}

bool isEnabled(const std::vector<Leaf>& leaves, const QString& path);

// What a user has done before reaching for the items a freshly opened document leaves disabled:
// a query in the find bar (found in every kind), the table shown as one, text typed and part of
// it undone, everything selected, and text copied elsewhere. A read-only document takes no typing.
struct Engaged {
    std::unique_ptr<MenuFixture> fixture;
    std::string opened; // the document's text as opened
    std::string typed;  // and with all the typing, before the undo
};

std::string shownText(const MenuFixture& fixture) {
    DocumentView* view = fixture.delegate->activeView();
    EditedDocument* document = view ? view->document() : nullptr;
    if (!document) return {};
    const Bytes bytes = document->bytes({0, document->length()});
    return std::string(bytes.begin(), bytes.end());
}

std::string textOf(const Document& document) {
    EditedDocument* edited = document.view->document();
    if (!edited) return {};
    const Bytes bytes = edited->bytes({0, edited->length()});
    return std::string(bytes.begin(), bytes.end());
}

Engaged engaged(Kind kind) {
    Engaged state{prepared(kind), {}, {}};
    MenuFixture& fixture = *state.fixture;
    QApplication::clipboard()->setText("copied elsewhere");
    DocumentView* view = fixture.delegate->activeView();
    if (!view) return state;
    state.opened = shownText(fixture);
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    view->showFindBar(false);
    QTest::keyClicks(view->find().findBar().searchField(), "o");
    if (kind == Kind::csv) QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ViewportView* viewport = view->viewport();
    // Below the first row: a click on a table's header row sorts the table. In the table, between
    // the second and third letters of its second row, wherever the font puts them.
    QPoint click(60, 30);
    if (kind == Kind::csv) {
        viewport->model().setSelection(TextSelection::caret(int64_t(state.opened.find('\n')) + 3));
        click = viewport->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        viewport->model().setSelection(std::nullopt);
    }
    QTest::mouseClick(viewport, Qt::LeftButton, {}, click);
    QTest::keyClicks(viewport, "oxo");
    QTest::keyClick(viewport, Qt::Key_Left);
    QTest::keyClicks(viewport, "z");
    state.typed = shownText(fixture);
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(viewport, Qt::Key_A, Qt::ControlModifier);
    return state;
}

// The items above, validated for each kind of document (the walk over freshly opened documents
// never finds them enabled).
TEST(MainMenu, ItemsThatNeedEditsASelectionATableOrAQueryFollowTheDocument) {
    const std::set<Kind> editable = {Kind::text, Kind::csv, Kind::markdown, Kind::json, Kind::untitled, Kind::windows1252};
    for (const auto& [kind, kindName] : allKinds) {
        const bool document = kind != Kind::emptyWindow, canEdit = editable.count(kind) > 0;
        const std::vector<Leaf> leaves = menuTree(engaged(kind).fixture->bar());
        for (const auto& [item, enabled] : std::vector<std::pair<const char*, bool>>{
                 {"Edit > Undo", canEdit},
                 {"Edit > Redo", canEdit},
                 {"Edit > Cut", canEdit},
                 {"Edit > Copy", document},
                 {"Edit > Paste", canEdit},
                 {"File > Save", canEdit},
                 {"File > Save As…", canEdit},
                 {"Table > Add Row Below", kind == Kind::csv},
                 {"Table > Delete Column", kind == Kind::csv},
                 {"Find > Saved Patterns > Save Current Pattern…", document},
             })
            EXPECT_EQ(isEnabled(leaves, item), enabled) << kindName << ": " << item;
    }
}

bool isEnabled(const std::vector<Leaf>& leaves, const QString& path) {
    for (const Leaf& leaf : leaves)
        if (leaf.path.join(" > ") == path) return leaf.enabled;
    ADD_FAILURE() << "no item " << path.toStdString();
    return false;
}

// How the user gets the document ready for an item, from the engaged state.
enum class Setup { asEngaged, searchDone, caretInARow, twoRowsSelected };

void setUp(MenuFixture& fixture, Setup setup) {
    DocumentView* view = fixture.delegate->activeView();
    if (!view || setup == Setup::asEngaged) return;
    if (setup == Setup::searchDone) {
        // Return in the find bar searches at once (the search would follow the edits a moment
        // later) and goes to a match; every kind of document holds at least two.
        FindController& find = view->find();
        QTest::keyClick(find.findBar().searchField(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !find.isLiveSearchPending() && !find.isRefreshPending() && find.searchScan() &&
                   find.searchScan()->isComplete() && find.currentMatchIndex() >= 0; },
            deadline));
        EXPECT_GE(find.searchScan() ? find.searchScan()->matchCount() : 0, 2) << shownText(fixture);
        return;
    }
    ViewportView* viewport = view->viewport();
    viewport->setFocus();
    QTest::keyClick(viewport, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(viewport, Qt::Key_Down);
    // Down to the start of the line after next: the rows up to and with its line break.
    if (setup == Setup::twoRowsSelected)
        for (int row = 0; row < 2; ++row) QTest::keyClick(viewport, Qt::Key_Down, Qt::ShiftModifier);
}

// The document's text as the clipboard holds it.
QString clipboardTextOf(Kind kind, const std::string& bytes) {
    if (kind == Kind::windows1252) return QString::fromLatin1(bytes);
    // A document without a text encoding (UTF-16) is shown, and copied, as UTF-8; the control
    // characters (its NUL bytes) are dropped.
    QString text = QString::fromUtf8(bytes);
    text.remove(QChar(0));
    return text;
}

// What a user sees of a document and its files, for items that must change nothing.
std::string untouched(const MenuFixture& fixture) {
    std::string state = fixture.snapshot() + ", text " + shownText(fixture) + ", clipboard " +
                        QApplication::clipboard()->text().toStdString() + ", patterns " +
                        std::to_string(fixture.patterns->patterns().size()) + " " +
                        std::to_string(PatternLibrary::shared().patterns().size()) + ", busy " +
                        std::to_string(LongJobSlot::shared().isBusy());
    if (Document* document = fixture.delegate->activeDocument(); document && !document->untitledNumber)
        state += ", on disk " + TempDir::read(document->url);
    return state;
}

struct InUseRun {
    MenuFixture& fixture;
    Kind kind;
    const Engaged& state;
    std::string before; // the document's text when the item was chosen
    std::string file;   // its file, empty when untitled
    std::string name;
    int64_t match = -1; // the search's current match then
};

// Waits until the search's current match is the one expected.
void expectMatch(InUseRun& run, int64_t expected) {
    FindController& find = run.fixture.delegate->activeView()->find();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.currentMatchIndex() == expected; }, deadline))
        << run.name << ": match " << find.currentMatchIndex() << ", not " << expected << " (it was " << run.match << ")";
    EXPECT_EQ(run.fixture.delegate->activeView()->viewport()->model().currentMatchOffset,
              find.searchScan()->matchOffset(expected))
        << run.name;
}

int64_t matchCount(const InUseRun& run) { return run.fixture.delegate->activeView()->find().searchScan()->matchCount(); }

// A save panel comes up; the document is saved to a new file in it.
void saveThroughPanel(InUseRun& run) {
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* child : run.fixture.delegate->window()->findChildren<QFileDialog*>())
            if (child->isVisible()) panel = child;
        return panel != nullptr;
    }, deadline)) << run.name << ": no save panel";
    fs::create_directories(run.fixture.temp.path() / "saved");
    const std::string target = run.fixture.temp.file("saved/chosen.txt");
    chooseInSavePanel(panel, target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.fixture.delegate->activeDocument()->hasUnsavedEdits() &&
                                               !run.fixture.delegate->activeDocument()->untitledNumber &&
                                               !LongJobSlot::shared().isBusy(); }, deadline)) << run.name;
    EXPECT_EQ(run.fixture.delegate->activeDocument()->url, target) << run.name;
    EXPECT_EQ(TempDir::read(target), run.before) << run.name;
    if (!run.file.empty()) { EXPECT_EQ(TempDir::read(run.file), run.state.opened) << run.name << ": the first file changed"; }
}

bool editable(Kind kind) { return kind != Kind::emptyWindow && kind != Kind::readOnlyUTF16; }
bool anyDocument(Kind kind) { return kind != Kind::emptyWindow; }
bool table(Kind kind) { return kind == Kind::csv; }

struct InUseCase {
    QStringList path;
    bool (*enabledFor)(Kind);
    Setup setup;
    // Runs after the item was chosen: waits for its effect and checks it.
    std::function<void(InUseRun&)> check;
    // Set up before the item is chosen, for the alert it brings up.
    std::function<bool(QMessageBox*)> answer = {};
};

// Waits until the document shows the text expected.
void expectText(InUseRun& run, const std::string& expected) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !LongJobSlot::shared().isBusy() && shownText(run.fixture) == expected; },
                                deadline))
        << run.name << ": the document reads \"" << shownText(run.fixture) << "\", not \"" << expected << "\"";
}

const std::vector<InUseCase>& inUseCases() {
    static const std::vector<InUseCase> cases = {
        {{"Edit", "Undo"}, editable, Setup::asEngaged, [](InUseRun& run) { expectText(run, run.state.opened); }},
        {{"Edit", "Redo"}, editable, Setup::asEngaged, [](InUseRun& run) { expectText(run, run.state.typed); }},
        {{"Edit", "Cut"}, editable, Setup::asEngaged,
         [](InUseRun& run) {
             EXPECT_EQ(QApplication::clipboard()->text(), clipboardTextOf(run.kind, run.before)) << run.name;
             // A table keeps its cells: only their values go.
             std::string emptied;
             if (run.kind == Kind::csv) std::copy_if(run.before.begin(), run.before.end(), std::back_inserter(emptied),
                                                     [](char c) { return c == ',' || c == '\n'; });
             expectText(run, emptied);
         }},
        {{"Edit", "Copy"}, anyDocument, Setup::asEngaged,
         [](InUseRun& run) {
             EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::clipboard()->text() == clipboardTextOf(run.kind, run.before); },
                                         deadline))
                 << run.name << ": the clipboard holds \"" << QApplication::clipboard()->text().toStdString() << "\"";
             EXPECT_EQ(shownText(run.fixture), run.before) << run.name;
         }},
        // A table keeps its cells: the text goes into the first one, the others are emptied.
        {{"Edit", "Paste"}, editable, Setup::asEngaged,
         [](InUseRun& run) { expectText(run, run.kind == Kind::csv ? "copied elsewhere,\n,\n,\n" : "copied elsewhere"); }},
        {{"File", "Save"}, editable, Setup::asEngaged,
         [](InUseRun& run) {
             if (run.kind == Kind::untitled) return saveThroughPanel(run);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !run.fixture.delegate->activeDocument()->hasUnsavedEdits() &&
                                                        !LongJobSlot::shared().isBusy(); }, deadline)) << run.name;
             EXPECT_EQ(TempDir::read(run.file), run.before) << run.name;
             EXPECT_FALSE(run.fixture.delegate->window()->isWindowModified()) << run.name;
         }},
        {{"File", "Save As…"}, editable, Setup::asEngaged, saveThroughPanel},
        // The table as the user left it reads "name,age", "mioxoa,31", "zoe,27"; the caret is in the
        // first cell of the row of mioxoa (or the selection runs from there to the end).
        {{"Table", "Add Row Above"}, table, Setup::caretInARow,
         [](InUseRun& run) { expectText(run, "name,age\n,\nmioxoa,31\nzoe,27\n"); }},
        {{"Table", "Add Row Below"}, table, Setup::caretInARow,
         [](InUseRun& run) { expectText(run, "name,age\nmioxoa,31\n,\nzoe,27\n"); }},
        {{"Table", "Add Column Before"}, table, Setup::caretInARow,
         [](InUseRun& run) { expectText(run, ",name,age\n,mioxoa,31\n,zoe,27\n"); }},
        {{"Table", "Add Column After"}, table, Setup::caretInARow,
         [](InUseRun& run) { expectText(run, "name,,age\nmioxoa,,31\nzoe,,27\n"); }},
        {{"Table", "Delete Row"}, table, Setup::caretInARow, [](InUseRun& run) { expectText(run, "name,age\nzoe,27\n"); }},
        {{"Table", "Delete Rows"}, table, Setup::twoRowsSelected, [](InUseRun& run) { expectText(run, "name,age\n"); }},
        {{"Table", "Delete Column"}, table, Setup::caretInARow, [](InUseRun& run) { expectText(run, "age\n31\n27\n"); }},
        // The next and previous matches wrap around at either end.
        {{"Find", "Find Next"}, anyDocument, Setup::searchDone,
         [](InUseRun& run) { expectMatch(run, (run.match + 1) % matchCount(run)); }},
        {{"Find", "Find Previous"}, anyDocument, Setup::searchDone,
         [](InUseRun& run) { expectMatch(run, run.match < 1 ? matchCount(run) - 1 : run.match - 1); }},
        {{"Find", "Saved Patterns", "Save Current Pattern…"}, anyDocument, Setup::asEngaged,
         // The find bar keeps what it saves in the application's one library.
         [](InUseRun& run) {
             PatternLibrary& library = PatternLibrary::shared();
             auto saved = std::find_if(library.patterns().begin(), library.patterns().end(),
                                       [](const SavedPattern& pattern) { return pattern.name == "Letter o"; });
             ASSERT_NE(saved, library.patterns().end()) << run.name;
             EXPECT_EQ(saved->pattern, "o") << run.name;
             EXPECT_FALSE(library.remove(saved->id)) << run.name;
         },
         [](QMessageBox* sheet) {
             auto* name = sheet->findChild<QLineEdit*>("patternName");
             if (!name) return false;
             name->clear();
             QTest::keyClicks(name, "Letter o");
             for (QAbstractButton* button : sheet->buttons())
                 if (plain(button->text()) == "Save") button->click();
             return true;
         }},
    };
    return cases;
}

// The items of the test above chosen through their menus in that state, for every kind of
// document: each enabled one does what it is for; each disabled one does nothing, chosen or
// through its chord. Each enabled item has a fresh document, the disabled ones share one (they
// change nothing); only one application is alive at a time, since each one's alert watcher
// would answer the others' alerts. Every case has a watchdog and leaves no dialog open and no
// job in the slot.
TEST(MainMenu, ItemsThatNeedEditsASelectionATableOrAQueryDoWhatTheyAreForWhereEnabled) {
    for (const auto& [kind, kindName] : allKinds) {
        for (const InUseCase& entry : inUseCases()) {
            if (!entry.enabledFor(kind)) continue;
            const std::string name = kindName + ": " + entry.path.join(" > ").toStdString();
            CaseWatchdog watchdog(name);
            Engaged state = engaged(kind);
            MenuFixture& fixture = *state.fixture;
            setUp(fixture, entry.setup);
            InUseRun run{fixture, kind, state, shownText(fixture), {}, name};
            if (Document* document = fixture.delegate->activeDocument(); document && !document->untitledNumber)
                run.file = document->url;
            if (DocumentView* view = fixture.delegate->activeView()) run.match = view->find().currentMatchIndex();
            fixture.answer = entry.answer;
            QAction* item = openThroughMenu(fixture.bar(), entry.path);
            ASSERT_TRUE(item) << name;
            EXPECT_TRUE(item->isEnabled()) << name;
            clickItem(item);
            entry.check(run);
            fixture.answer = nullptr;
            EXPECT_TRUE(fixture.answeredAlerts.isEmpty()) << name << ": " << fixture.answeredAlerts.join("; ").toStdString();
            settle(name);
        }
        Engaged idle = engaged(kind);
        MenuFixture& fixture = *idle.fixture;
        for (const InUseCase& entry : inUseCases()) {
            if (entry.enabledFor(kind)) continue;
            const std::string name = kindName + ": " + entry.path.join(" > ").toStdString();
            CaseWatchdog watchdog(name);
            setUp(fixture, entry.setup);
            const std::string before = untouched(fixture);
            QAction* item = openThroughMenu(fixture.bar(), entry.path);
            // Outside a table the row item may keep its title for one row.
            if (!item && entry.path.back() == "Delete Rows") {
                closeMenus(fixture.bar());
                item = openThroughMenu(fixture.bar(), {"Table", "Delete Row"});
            }
            ASSERT_TRUE(item) << name;
            EXPECT_FALSE(item->isEnabled()) << name;
            clickItem(item);
            closeMenus(fixture.bar());
            if (!item->shortcut().isEmpty()) {
                QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : fixture.delegate->window();
                QTest::keySequence(focus, item->shortcut());
            }
            QApplication::processEvents();
            EXPECT_EQ(untouched(fixture), before) << name;
            settle(name);
        }
    }
}

TEST(MainMenu, ItemsThatNeedADocumentAreDisabledInTheEmptyWindowAndFollowIt) {
    MenuFixture fixture;
    auto leaves = menuTree(fixture.bar());
    for (const char* item : {"File > Close", "View > Zoom In", "View > Zoom Out", "View > Actual Size"})
        EXPECT_FALSE(isEnabled(leaves, item)) << item;
    for (const char* item : {"File > New", "File > Open…", "Edit > Settings…", "View > Invisibles",
                             "Find > Saved Patterns > Manage Saved Patterns…", "Help > About Quorvex",
                             "File > Quit Quorvex", "Help > Install Command Line Tool…", "Help > Check for Updates…"})
        EXPECT_TRUE(isEnabled(leaves, item)) << item;
    EXPECT_FALSE(isEnabled(leaves, "Window > No Documents"));

    fixture.open(Kind::text);
    leaves = menuTree(fixture.bar());
    EXPECT_TRUE(isEnabled(leaves, "File > Close"));
    EXPECT_TRUE(isEnabled(leaves, "View > Zoom In"));
    fixture.delegate->closeDocument(0);
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "File > Close"));
}

TEST(MainMenu, InfoInspectorGoToLineAndTheInfoToolbarItemReachTheDocumentView) {
    MenuFixture fixture;
    auto leaves = menuTree(fixture.bar());
    EXPECT_FALSE(isEnabled(leaves, "View > Info Inspector"));
    EXPECT_FALSE(isEnabled(leaves, "Find > Go to Line…"));
    fixture.open(Kind::text);
    DocumentView* view = fixture.delegate->activeView();
    ASSERT_TRUE(view);

    QAction* info = chooseThroughMenu(fixture.bar(), {"View", "Info Inspector"});
    ASSERT_TRUE(info);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isInfoPaneVisible(); }, deadline));
    closeMenus(fixture.bar());
    fixture.menu->validate();
    EXPECT_TRUE(info->isChecked());

    auto* toolbar = fixture.delegate->window()->findChild<QToolBar*>("QuorvexMain");
    ASSERT_TRUE(toolbar);
    QAction* infoItem = findAction(toolbar->actions(), "Info");
    ASSERT_TRUE(infoItem);
    EXPECT_TRUE(infoItem->isEnabled());
    EXPECT_EQ(infoItem->toolTip(), "Show or hide the info pane (Ctrl+I)");
    QTest::mouseClick(toolbar->widgetForAction(infoItem), Qt::LeftButton);
    EXPECT_FALSE(view->isInfoPaneVisible());

    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    GoToLineSheet* sheet = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        sheet = window->findChild<GoToLineSheet*>();
        return sheet && sheet->isVisible();
    }, deadline));
    if (sheet) sheet->close();
}

namespace {

// JSON of at least length bytes, one line: an array of the same small object.
constexpr std::string_view jsonElement = R"({"key":"value","n":[1,2,3]})";
constexpr std::string_view prettyElement = R"(  {"key": "value", "n": [1, 2, 3]})";

std::string jsonArray(int64_t length, int64_t& elements) {
    std::string json = "[";
    json.reserve(size_t(length) + jsonElement.size() + 2);
    for (elements = 0; int64_t(json.size()) < length; ++elements) (json += jsonElement) += ',';
    json.back() = ']';
    return json;
}

// The same array pretty-printed: one object a line.
std::string prettyArray(int64_t elements) {
    std::string pretty = "[\n";
    pretty.reserve(size_t(elements) * (prettyElement.size() + 2) + 4);
    for (int64_t element = 0; element < elements; ++element)
        (pretty += prettyElement) += element + 1 < elements ? ",\n" : "\n";
    return pretty + "]";
}

} // namespace

// Pretty Print and Compact chosen through the Edit menu, on a small document and on one too large to
// format in memory: each result is one undo step (the large one's run behind the progress sheet),
// and an error found late in a run leaves the document as it was with the caret on the error.
TEST(MainMenu, FormatItemsGiveOneUndoStepEachAndLargeDocumentsRunBehindTheProgressSheet) {
    MenuFixture fixture;
    auto& jobs = LongJobSlot::shared();
    auto openFile = [&](const std::string& name, const std::string& contents) -> DocumentView* {
        fixture.delegate->openDocuments({QString::fromStdString(fixture.temp.write(name, contents))});
        DocumentView* view = fixture.delegate->activeView();
        EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.delegate->activeDocument()->index->indexingComplete(); }, deadline));
        return view;
    };
    auto contents = [&](DocumentView* view) {
        const Bytes bytes = view->document()->bytes({0, view->document()->length()});
        return std::string(bytes.begin(), bytes.end());
    };
    auto undoSteps = [&](DocumentView* view) { return view->document()->undoStack().undoEntries().size(); };
    auto choose = [&](const QStringList& path) {
        ASSERT_TRUE(chooseThroughMenu(fixture.bar(), path)) << path.join(" > ").toStdString();
        closeMenus(fixture.bar());
    };
    // A large document's run goes behind the sheet, which goes when the run is over; a small one
    // is formatted at once.
    auto format = [&](const QString& item, bool large) {
        choose({"Edit", "Format", item});
        ASSERT_EQ(jobs.isBusy(), large);
        if (!large) return;
        ASSERT_TRUE(jobs.sheet());
        EXPECT_EQ(jobs.sheet()->titleLabel()->text().toStdString(), "Formatting JSON\u2026");
        // No second run while this one goes on.
        EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "Edit > Format > " + item));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !jobs.isBusy(); }, 120'000));
    };

    // 64 MiB: a document well past the in-memory limit, formatted in pieces behind the sheet.
    for (const int64_t length : {int64_t(100), int64_t(64) << 20}) {
        SCOPED_TRACE(length);
        const bool large = length > FormattingCommand::largestInMemoryRange;
        int64_t elements = 0;
        const std::string input = jsonArray(length, elements);
        const std::string pretty = prettyArray(elements);
        DocumentView* view = openFile("data" + std::to_string(length) + ".json", input);
        format("Pretty Print", large);
        EXPECT_TRUE(contents(view) == pretty) << contents(view).substr(0, 200);
        EXPECT_EQ(undoSteps(view), 1u);
        format("Compact", large);
        EXPECT_TRUE(contents(view) == input);
        EXPECT_EQ(undoSteps(view), 2u);
        choose({"Edit", "Undo"});
        EXPECT_TRUE(contents(view) == pretty);
        choose({"Edit", "Undo"});
        EXPECT_TRUE(contents(view) == input);
        EXPECT_TRUE(fixture.answeredAlerts.isEmpty()) << fixture.answeredAlerts.join("; ").toStdString();

        // A comma missing on the last line but one: found by the run, shown, nothing changed.
        std::string broken = pretty;
        const size_t lastLines = broken.rfind(prettyElement, broken.rfind(prettyElement) - 1);
        const size_t missing = lastLines + prettyElement.find(", \"n\"");
        broken.erase(missing, 1);
        DocumentView* brokenView = openFile("broken" + std::to_string(length) + ".json", broken);
        format("Pretty Print", large);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.answeredAlerts.isEmpty(); }, deadline));
        EXPECT_EQ(fixture.answeredAlerts, QStringList{"The JSON could not be formatted"});
        EXPECT_TRUE(contents(brokenView) == broken);
        EXPECT_EQ(undoSteps(brokenView), 0u);
        // The line in the user's grouping; the column is the "n" that stands where the comma was missing.
        const QString details = fixture.answeredDetails.value(0);
        EXPECT_TRUE(details.endsWith(" at line " + QLocale().toString(qlonglong(elements)) + ", column 19. Nothing was changed."))
            << details.toStdString();
        const auto& caret = brokenView->viewport()->model().selection();
        ASSERT_TRUE(caret);
        EXPECT_EQ(*caret, TextSelection::caret(int64_t(missing) + 1));
        fixture.answeredAlerts.clear();
        fixture.answeredDetails.clear();
    }
}

TEST(MainMenu, FollowFileIsCheckedWhileFollowingAndOfferedOnlyForAnUneditedDocument) {
    MenuFixture fixture;
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "View > Follow File"));
    fixture.open(Kind::text);
    DocumentView* view = fixture.delegate->activeView();
    QAction* follow = chooseThroughMenu(fixture.bar(), {"View", "Follow File"});
    ASSERT_TRUE(follow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.delegate->activeDocument()->isFollowing; }, deadline));
    closeMenus(fixture.bar());
    fixture.menu->validate();
    EXPECT_TRUE(follow->isChecked());
    EXPECT_EQ(follow->shortcut(), QKeySequence("Ctrl+Shift+T"));
    EXPECT_TRUE(view->statusBar()->rightLabel()->text().startsWith("Following"));

    // The chord turns it off again; once edited, the document cannot be followed.
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(fixture.delegate->activeDocument()->isFollowing);
    EXPECT_FALSE(view->statusBar()->rightLabel()->text().contains("Following"));
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(fixture.delegate->activeDocument()->isFollowing);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    QTest::keyClicks(view->viewport(), "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasUnsavedEdits(); }, deadline));
    // The edit ended following: neither the status bar nor the menu says it goes on.
    EXPECT_FALSE(fixture.delegate->activeDocument()->isFollowing);
    EXPECT_FALSE(view->statusBar()->rightLabel()->text().contains("Following")) << view->statusBar()->rightLabel()->text().toStdString();
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "View > Follow File"));
    fixture.menu->validate();
    EXPECT_FALSE(follow->isChecked());
}

TEST(MainMenu, RevealAndConvertAreOfferedForTheDocumentsTheyApplyTo) {
    MenuFixture fixture;
    auto leaves = menuTree(fixture.bar());
    EXPECT_FALSE(isEnabled(leaves, "File > Reveal in File Manager"));
    EXPECT_FALSE(isEnabled(leaves, "File > Convert to UTF-8…"));

    const QString text = fixture.open(Kind::text);
    leaves = menuTree(fixture.bar());
    EXPECT_FALSE(isEnabled(leaves, "File > Convert to UTF-8…"));
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"File", "Reveal in File Manager"}));
    EXPECT_EQ(fixture.revealed, std::vector<std::string>{text.toStdString()});

    fixture.open(Kind::untitled);
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "File > Reveal in File Manager"));

    fixture.open(Kind::windows1252);
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"File", "Convert to UTF-8…"}));
    QMessageBox* offer = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        offer = fixture.delegate->window()->findChild<QMessageBox*>();
        return offer && offer->isVisible();
    }, deadline));
    if (offer) { EXPECT_EQ(offer->text(), "Convert \u201Clegacy.txt\u201D to UTF-8?"); }
}

TEST(MainMenu, TheMenuBarKeepsThePlacesLinuxProgramsUse) {
    MenuFixture fixture;
    QStringList titles;
    for (QAction* top : fixture.bar()->actions()) titles << plain(top->text());
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "Table", "View", "Find", "Window", "Help"}));
    auto last = [&](const QString& menu) {
        QList<QAction*> actions = findAction(fixture.bar()->actions(), menu)->menu()->actions();
        return plain(actions.back()->text());
    };
    EXPECT_EQ(last("File"), "Quit Quorvex");
    EXPECT_EQ(last("Edit"), "Settings…");
    EXPECT_EQ(last("Help"), "About Quorvex");
    QAction* quit = findAction(findAction(fixture.bar()->actions(), "File")->menu()->actions(), "Quit Quorvex");
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
}

// Every menu's items in order ("-" a separator, "▸" a submenu), each with the chord the one
// key-binding table gives its command and a check mark where the item is a switch.
TEST(MainMenu, EveryMenuHoldsItsItemsInOrderWithTheirChordsAndCheckMarks) {
    MenuFixture fixture;
    using Chord = std::optional<QKeyCombination>;
    // Each of these commands has a key in the table.
    const auto m = [](MenuCommand command) {
        Chord chord = menuChord(command);
        EXPECT_TRUE(chord) << "no chord for menu command " << int(command);
        return chord;
    };
    const auto v = [](ViewportCommand command) {
        Chord chord = viewportChord(command);
        EXPECT_TRUE(chord) << "no chord for viewport command " << int(command);
        return chord;
    };
    struct Item {
        const char* title;
        Chord chord;
        bool checkable;
    };
    const Chord none;
    const std::vector<std::pair<QString, std::vector<Item>>> menus = {
        {"File",
         {{"New", m(MenuCommand::newDocument), false}, {"Open…", m(MenuCommand::openDocument), false},
          {"Open Recent ▸", none, false}, {"-", none, false}, {"Save", m(MenuCommand::save), false},
          {"Save As…", m(MenuCommand::saveAs), false}, {"Convert to UTF-8…", none, false}, {"-", none, false},
          {"Reload from Disk", m(MenuCommand::reloadFromDisk), false}, {"Reveal in File Manager", none, false},
          {"Close", m(MenuCommand::closeDocument), false}, {"-", none, false},
          {"Quit Quorvex", m(MenuCommand::quit), false}}},
        {"Edit",
         {{"Undo", v(ViewportCommand::undo), false}, {"Redo", v(ViewportCommand::redo), false}, {"-", none, false},
          {"Cut", v(ViewportCommand::cut), false}, {"Copy", v(ViewportCommand::copy), false},
          {"Paste", v(ViewportCommand::paste), false}, {"-", none, false},
          {"Process Lines…", m(MenuCommand::processLines), false},
          {"Compare Documents…", m(MenuCommand::compareDocuments), false}, {"Format ▸", none, false},
          {"-", none, false}, {"Select All", v(ViewportCommand::selectAll), false}, {"-", none, false},
          {"Settings…", m(MenuCommand::showSettings), false}}},
        {"Edit > Format", {{"Pretty Print", m(MenuCommand::prettyPrint), false}, {"Compact", none, false}}},
        {"Table",
         {{"Add Row Above", none, false}, {"Add Row Below", none, false}, {"Add Column Before", none, false},
          {"Add Column After", none, false}, {"-", none, false}, {"Delete Row", v(ViewportCommand::deleteRow), false},
          {"Delete Column", v(ViewportCommand::deleteColumn), false}}},
        {"View",
         {{"Info Inspector", m(MenuCommand::toggleInfoPane), true}, {"-", none, false},
          {"Zoom In", m(MenuCommand::zoomIn), false}, {"Zoom Out", m(MenuCommand::zoomOut), false},
          {"Actual Size", m(MenuCommand::actualSize), false}, {"-", none, false}, {"Syntax Coloring ▸", none, false},
          {"Invisibles", m(MenuCommand::toggleInvisibles), true}, {"-", none, false},
          {"Follow File", m(MenuCommand::toggleFollowing), true}}},
        {"Find",
         {{"Find…", m(MenuCommand::find), false}, {"Find & Replace…", m(MenuCommand::findAndReplace), false},
          {"Find Next", m(MenuCommand::findNext), false}, {"Find Previous", m(MenuCommand::findPrevious), false},
          {"Search Results", m(MenuCommand::toggleSearchResults), false}, {"-", none, false},
          {"Saved Patterns ▸", none, false}, {"-", none, false}, {"Go to Line…", m(MenuCommand::goToLine), false}}},
        {"Help",
         {{"Check for Updates…", none, false}, {"Install Command Line Tool…", none, false}, {"-", none, false},
          {"About Quorvex", none, false}}},
    };
    for (const auto& [path, items] : menus) {
        QMenu* menu = nullptr;
        for (const QString& step : path.split(" > ")) {
            QAction* found = findAction(menu ? menu->actions() : fixture.bar()->actions(), step);
            ASSERT_TRUE(found && found->menu()) << path.toStdString();
            menu = found->menu();
        }
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(actions.size(), qsizetype(items.size())) << path.toStdString();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const Item& expected = items[std::size_t(i)];
            QAction* action = actions[i];
            const QString title = action->isSeparator() ? "-" : plain(action->text()) + (action->menu() ? " ▸" : "");
            EXPECT_EQ(title.toStdString(), expected.title) << path.toStdString();
            EXPECT_EQ(action->shortcut(), expected.chord ? QKeySequence(*expected.chord) : QKeySequence())
                << path.toStdString() << " > " << expected.title;
            EXPECT_EQ(action->isCheckable(), expected.checkable) << path.toStdString() << " > " << expected.title;
        }
    }
}

TEST(MainMenu, AChordReachesAnItemThatBecameEnabledSinceItsMenuWasLastOpen) {
    MenuFixture fixture;
    fixture.menu->validate();
    fixture.open(Kind::text);
    ASSERT_EQ(fixture.delegate->documents().size(), 1u);
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(fixture.delegate->documents().empty());
    // Without a document the chord does nothing, and nothing breaks.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(fixture.delegate->documents().empty());
}

TEST(MainMenu, SizeCommandsStayWithinTheirRange) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    struct Case {
        double from;
        const char* item;
        double to;
    };
    for (const Case& c : {Case{28, "Zoom In", 28}, Case{8, "Zoom Out", 8}, Case{20, "Actual Size", 12},
                          Case{12, "Zoom In", 13}, Case{12, "Zoom Out", 11}}) {
        fixture.settings().setFontSize(c.from);
        ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"View", c.item}));
        EXPECT_EQ(fixture.settings().fontSize(), c.to) << c.item << " from " << c.from;
    }
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"View", "Invisibles"}));
    EXPECT_TRUE(fixture.settings().showsInvisibles());
    auto leaves = menuTree(fixture.bar());
    EXPECT_TRUE(std::any_of(leaves.begin(), leaves.end(),
                            [](const Leaf& l) { return l.path.join(">") == "View>Invisibles" && l.checked; }));
}

TEST(MainMenu, OpenRecentListsNewestFirstOpensAndClears) {
    MenuFixture fixture;
    QMenu* recent = fixture.menu->openRecentMenu();
    emit recent->aboutToShow();
    QStringList shown;
    for (QAction* action : recent->actions()) shown << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(shown, (QStringList{"No Recent Files", "-", "Clear Menu"}));
    EXPECT_FALSE(recent->actions()[0]->isEnabled());
    EXPECT_FALSE(recent->actions()[2]->isEnabled());

    const std::string gone = fixture.temp.file("gone.txt");
    fixture.delegate->rememberRecentDocument(QString::fromStdString(gone));
    const QString first = QString::fromStdString(fixture.temp.write("first & last.txt", "1\n"));
    fixture.open(Kind::text);
    fixture.delegate->openDocuments({first});
    // Untitled placeholders never enter the list.
    fixture.open(Kind::untitled);
    EXPECT_EQ(fixture.recent(), (std::vector<std::string>{first.toStdString(), fixture.temp.file("notes.txt"), gone}));

    emit recent->aboutToShow();
    ASSERT_EQ(recent->actions().size(), 5);
    EXPECT_EQ(recent->actions()[0]->text(), "first && last.txt");
    EXPECT_EQ(recent->actions()[0]->toolTip(), first);
    EXPECT_TRUE(recent->actions()[4]->isEnabled());

    // A file that is gone is reported by opening; the list keeps it.
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"File", "Open Recent", "gone.txt"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.answeredAlerts.isEmpty(); }, deadline));
    EXPECT_EQ(fixture.answeredAlerts, QStringList{"Cannot Open File"});
    EXPECT_EQ(fixture.recent().size(), 3u);

    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"File", "Open Recent", "Clear Menu"}));
    EXPECT_TRUE(fixture.recent().empty());
}

TEST(MainMenu, TheWindowMenuListsDocumentsAndSwitchesBetweenThem) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    fixture.open(Kind::csv);
    QMenu* window = fixture.menu->windowMenu();
    emit window->aboutToShow();
    ASSERT_EQ(window->actions().size(), 5);
    EXPECT_EQ(window->actions()[0]->text(), "Next Document");
    EXPECT_EQ(window->actions()[0]->shortcut(), QKeySequence(*menuChord(MenuCommand::nextDocument)));
    EXPECT_EQ(window->actions()[1]->text(), "Previous Document");
    EXPECT_TRUE(window->actions()[2]->isSeparator());
    EXPECT_EQ(window->actions()[3]->text(), "notes.txt");
    EXPECT_FALSE(window->actions()[3]->isChecked());
    EXPECT_TRUE(window->actions()[4]->isChecked());
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Window", "notes.txt"}));
    EXPECT_EQ(fixture.delegate->activeIndex(), 0);
    EXPECT_EQ(fixture.delegate->window()->windowTitle().remove("[*]"), "notes.txt");
}

// File ▸ Open… shows the panel; a file chosen in it opens.
TEST(MainMenu, OpenShowsThePanelAndTheChosenFileOpens) {
    MenuFixture fixture;
    fs::create_directories(fixture.temp.path() / "picked");
    const std::string chosen = fixture.temp.write("picked/chosen notes.txt", "picked\n");
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"File", "Open…"}));
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* child : fixture.delegate->window()->findChildren<QFileDialog*>())
            if (child->isVisible()) panel = child;
        return panel != nullptr;
    }, deadline));
    chooseInSavePanel(panel, chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.delegate->documents().size() == 1; }, deadline));
    EXPECT_EQ(fixture.delegate->documents()[0]->url, chosen);
}

// The chords users of this desktop press, sent to whatever has the keyboard focus: documents
// step round both ways, Ctrl+H replaces, Ctrl+G and Shift+Ctrl+G step through matches, and
// Escape or Ctrl+W close the settings window.
TEST(MainMenu, TheDesktopsStandardKeysReachTheirCommands) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    fixture.open(Kind::csv);
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto press = [](QKeyCombination chord) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, chord.key(), chord.keyboardModifiers());
    };
    ASSERT_EQ(fixture.delegate->activeIndex(), 1);
    const std::pair<QKeyCombination, int> steps[] = {
        {Qt::ControlModifier | Qt::Key_Tab, 0}, {Qt::ControlModifier | Qt::Key_PageDown, 1},
        {Qt::ControlModifier | Qt::Key_PageDown, 0}, {Qt::ControlModifier | Qt::Key_PageUp, 1},
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Backtab, 0},
    };
    for (const auto& [chord, active] : steps) {
        press(chord);
        EXPECT_EQ(fixture.delegate->activeIndex(), active) << QKeySequence(chord).toString().toStdString();
    }

    DocumentView* view = fixture.delegate->activeView();
    ASSERT_TRUE(view);
    press(Qt::ControlModifier | Qt::Key_H);
    EXPECT_TRUE(view->find().isFindBarVisible());
    EXPECT_EQ(view->find().findBar().mode(), FindBar::Mode::findAndReplace);
    QTest::keyClicks(view->find().findBar().searchField(), "o");
    QTest::keyClick(view->find().findBar().searchField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->find().searchScan() && view->find().searchScan()->isComplete(); }, deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->find().currentMatchIndex() == 0; }, deadline));
    view->viewport()->setFocus();
    press(Qt::ControlModifier | Qt::Key_G);
    EXPECT_EQ(view->find().currentMatchIndex(), 1);
    press(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_G);
    EXPECT_EQ(view->find().currentMatchIndex(), 0);

    for (auto chord : {QKeyCombination(Qt::Key_Escape), Qt::ControlModifier | Qt::Key_W}) {
        ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Edit", "Settings…"}));
        QWidget* settings = fixture.settingsWindow->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isVisible(); }, deadline));
        settings->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        press(chord);
        EXPECT_FALSE(settings->isVisible()) << QKeySequence(chord).toString().toStdString();
        EXPECT_EQ(fixture.delegate->documents().size(), 2u) << "Ctrl+W closed the settings, not a document";
    }
}

// Keys typed right after a new document or a switch land in the document shown: Ctrl+N, then
// Ctrl+PageDown, Ctrl+Tab, Ctrl+Shift+Tab and a click in the sidebar, each followed by typing.
TEST(MainMenu, TheShownDocumentTakesTheKeysTypedAfterANewDocumentOrASwitch) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto type = [&](QKeyCombination chord, const QString& text) {
        QTest::keyClick(QApplication::focusWidget(), chord.key(), chord.keyboardModifiers());
        QApplication::processEvents();
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    type(Qt::ControlModifier | Qt::Key_N, "Hi");
    ASSERT_EQ(fixture.delegate->documents().size(), 2u);
    ASSERT_EQ(fixture.delegate->activeIndex(), 1);
    EXPECT_EQ(shownText(fixture), "Hi");

    // A click into the opened file leaves its caret; each switch then types at the shown caret.
    fixture.delegate->selectDocument(0);
    ViewportView* first = fixture.delegate->activeView()->viewport();
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(2, 4));
    const std::pair<QKeyCombination, int> switches[] = {
        {Qt::ControlModifier | Qt::Key_PageDown, 1}, {Qt::ControlModifier | Qt::Key_Tab, 0},
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Backtab, 1}};
    for (const auto& [chord, active] : switches) {
        type(chord, "x");
        EXPECT_EQ(fixture.delegate->activeIndex(), active) << QKeySequence(chord).toString().toStdString();
    }
    EXPECT_EQ(textOf(*fixture.delegate->documents()[0]), "xhello\nworld\n");
    EXPECT_EQ(textOf(*fixture.delegate->documents()[1]), "Hixx");

    QListWidget* sidebar = window->findChild<QListWidget*>();
    ASSERT_TRUE(sidebar);
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(sidebar->item(0)).center());
    ASSERT_EQ(fixture.delegate->activeIndex(), 0);
    QTest::keyClicks(QApplication::focusWidget(), "y");
    EXPECT_EQ(textOf(*fixture.delegate->documents()[0]), "xyhello\nworld\n");
}

// Escape on an open drop-down closes the drop-down, not the settings window; the window goes
// with the next Escape. The Saved Patterns window closes with Escape and with Ctrl+W.
TEST(MainMenu, EscapeClosesAnOpenDropDownBeforeItsWindowAndTheSavedPatternsWindowCloses) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    auto press = [](QKeyCombination chord) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, chord.key(), chord.keyboardModifiers());
    };
    auto activate = [](QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, deadline));
    };

    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Edit", "Settings…"}));
    QWidget* settings = fixture.settingsWindow->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isVisible(); }, deadline));
    activate(settings);
    QComboBox* dropDown = nullptr;
    for (QComboBox* box : settings->findChildren<QComboBox*>())
        if (!dropDown && box->isVisible()) dropDown = box;
    ASSERT_TRUE(dropDown);
    QTest::mouseClick(dropDown, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropDown->view()->isVisible(); }, deadline));
    press(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dropDown->view()->isVisible(); }, deadline));
    EXPECT_TRUE(settings->isVisible());
    activate(settings);
    press(Qt::Key_Escape);
    EXPECT_FALSE(settings->isVisible());

    for (QKeyCombination chord : {QKeyCombination(Qt::Key_Escape), Qt::ControlModifier | Qt::Key_W}) {
        fixture.menu->showPatternLibrary();
        QWidget* patterns = fixture.menu->patternLibraryWindow()->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return patterns->isVisible(); }, deadline));
        activate(patterns);
        press(chord);
        EXPECT_FALSE(patterns->isVisible()) << QKeySequence(chord).toString().toStdString();
        EXPECT_EQ(fixture.delegate->documents().size(), 1u) << "Ctrl+W closed the saved patterns, not the document";
    }
}

// Dark chosen in the settings while a document is open: the status bar's text turns light on the
// dark bar at once, and dark again with Light.
TEST(MainMenu, TheStatusBarsTextFollowsAChangeOfAppearance) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    StatusBar* bar = fixture.delegate->activeView()->statusBar();
    ASSERT_FALSE(bar->rightLabel()->text().isEmpty());
    // The lightness of the bar behind the text, and the one of its text farthest from it.
    auto lightnesses = [&] {
        const QImage shot = bar->grab(bar->rightLabel()->geometry()).toImage();
        const int ground = QColor(shot.pixel(0, 0)).lightness();
        int farthest = ground;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const int lightness = QColor(shot.pixel(x, y)).lightness();
                if (std::abs(lightness - ground) > std::abs(farthest - ground)) farthest = lightness;
            }
        return std::pair{ground, farthest};
    };
    auto choose = [&](const QString& look) {
        ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Edit", "Settings…"}));
        QWidget* settings = fixture.settingsWindow->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isVisible(); }, deadline));
        auto* appearance = settings->findChild<QComboBox*>("appearance");
        ASSERT_TRUE(appearance);
        // Opened with the space bar, the entry reached with the arrows and taken with Return.
        appearance->setFocus();
        QTest::keyClick(appearance, Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return appearance->view()->isVisible(); }, deadline));
        const int steps = appearance->findText(look) - appearance->currentIndex();
        for (int step = 0; step < std::abs(steps); ++step)
            QTest::keyClick(appearance->view(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(appearance->view(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !appearance->view()->isVisible(); }, deadline));
        ASSERT_EQ(appearance->currentText(), look);
        settings->close();
        QApplication::processEvents();
    };
    choose("Dark");
    auto [ground, text] = lightnesses();
    EXPECT_LT(ground, 80);
    EXPECT_GT(text - ground, 60) << "dark text on the dark bar";
    choose("Light");
    std::tie(ground, text) = lightnesses();
    EXPECT_GT(ground, 160);
    EXPECT_GT(ground - text, 60) << "light text on the light bar";
}

// The table options in a window 790 pixels wide lie whole inside the format bar, nothing of them
// cut, on a screen of 96 and of 144 dpi and at twice the scale (each run in a process of its own,
// which starts with that screen).
namespace {

// Runs one disabled child test in a process of its own for each screen: 96 and 144 dpi and twice
// the scale.
void runOnEachScreen(const char* childTest) {
    for (const auto& [name, value] : {std::pair{"QT_FONT_DPI", "96"}, {"QT_FONT_DPI", "144"}, {"QT_SCALE_FACTOR", "2"}}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(name, value);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                    {QStringLiteral("--gtest_filter=MainMenuChild.") + childTest, "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForFinished(4 * deadline)) << name << "=" << value;
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << name << "=" << value << "\n" << output.toStdString();
    }
}

} // namespace

TEST(MainMenu, TheTableOptionsShowWholeInANarrowWindowAtAnyDpiAndScale) {
    runOnEachScreen("DISABLED_TheTableOptionsIn790Pixels");
}

TEST(MainMenuChild, DISABLED_TheTableOptionsIn790Pixels) {
    MenuFixture fixture;
    QMainWindow* window = fixture.delegate->window();
    window->resize(790, 600);
    fixture.open(Kind::csv);
    DocumentView* table = fixture.delegate->activeView();
    QTest::mouseClick(table->formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->viewport()->model().isCSVRenderingActive(); }, deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->formatBar()->height() == table->formatBar()->preferredHeight(); }, deadline));
    QApplication::processEvents();
    ASSERT_EQ(window->width(), 790);
    const QStringList cut = CutText::in(table->formatBar());
    EXPECT_TRUE(cut.isEmpty()) << cut.join("\n  ").toStdString();
}

// The Saved Patterns window with long names, notes and patterns, on each screen and under an
// interface font larger than this machine's: the column titles show whole at first, cells and the
// location line show whole or end in an ellipsis at the window's least and first sizes, and a
// column the user narrows ends its title in an ellipsis, never cuts it bare.
TEST(MainMenu, TheSavedPatternsWindowCutsNothingBareAtAnyDpiAndScale) {
    runOnEachScreen("DISABLED_TheSavedPatternsWindowAtItsSizes");
}

TEST(MainMenuChild, DISABLED_TheSavedPatternsWindowAtItsSizes) {
    MenuFixture fixture;
    QFont larger = QApplication::font();
    if (larger.pointSizeF() > 0) larger.setPointSizeF(larger.pointSizeF() * 1.4);
    else larger.setPixelSize(larger.pixelSize() * 14 / 10);
    QApplication::setFont(larger);
    ASSERT_FALSE(fixture.patterns->add({UUID::random(), "Dates written the American way in server logs",
                                        "(\\d{2})/(\\d{2})/(\\d{4}) at (\\d{2}):(\\d{2})", "$3-$1-$2T$4:$5", true, true,
                                        "Turns 07/19/2026 at 20:36 into 2026-07-19T20:36 in every line of a log"}));
    ASSERT_FALSE(fixture.patterns->add({UUID::random(), "x", "y", "", false, false, ""}));
    fixture.menu->showPatternLibrary();
    ASSERT_TRUE(fixture.menu->patternLibraryWindow());
    QWidget* window = fixture.menu->patternLibraryWindow()->window();
    QHeaderView* header = fixture.menu->patternLibraryWindow()->tableView()->horizontalHeader();
    for (const QSize size : {window->minimumSize(), QSize(820, 380)}) {
        window->resize(size);
        QApplication::processEvents();
        QStringList cut = CutText::in(window, CutText::Ellipsis::shows);
        CutText::checkHeader(header, cut, CutText::Ellipsis::counts);
        EXPECT_TRUE(cut.isEmpty()) << window->width() << "x" << window->height() << ":\n  " << cut.join("\n  ").toStdString();
    }

    // The user drags the right edge of "Match Case" to the left, as far as it goes.
    const int section = 4;
    ASSERT_EQ(header->model()->headerData(section, Qt::Horizontal).toString(), "Match Case");
    const int edge = header->sectionViewportPosition(section) + header->sectionSize(section) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge - 60, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge - 60, y));
    ASSERT_LT(header->sectionSize(section), header->fontMetrics().horizontalAdvance("Match Case"));
    const QStringList cut = CutText::in(window, CutText::Ellipsis::shows);
    EXPECT_TRUE(cut.isEmpty()) << cut.join("\n  ").toStdString();
}

// The interface font larger than this machine's, in each family the desktop may make it: DejaVu
// Sans (this project's own) and Noto Sans (the fonts the package recommends, a desktop's interface
// font), where installed. Bars and sheets sized for the system font grow with their text: the
// format bar with its table options, the find bar with its replace row and Compare Documents show
// every text whole.
TEST(MainMenu, BarsAndCompareDocumentsShowTheirTextWholeInALargerInterfaceFont) {
    qtApplication();
    int run = 0;
    for (const QString& family : {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")}) {
        if (!QFontDatabase::hasFamily(family)) {
            std::printf("%s is not installed: not checked\n", qPrintable(family));
            continue;
        }
        ++run;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVEX_TEST_INTERFACE_FONT", family);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                    {"--gtest_filter=MainMenuChild.DISABLED_BarsAndCompareDocumentsInTheInterfaceFont", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForFinished(4 * deadline)) << family.toStdString();
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << family.toStdString() << "\n" << output.toStdString();
    }
    EXPECT_GT(run, 0) << "neither DejaVu Sans nor Noto Sans is installed (scripts/install-deps installs the first)";
}

TEST(MainMenuChild, DISABLED_BarsAndCompareDocumentsInTheInterfaceFont) {
    qtApplication();
    QFont larger(qEnvironmentVariable("QUORVEX_TEST_INTERFACE_FONT"));
    const QFont system = QApplication::font();
    if (system.pointSizeF() > 0) larger.setPointSizeF(system.pointSizeF() * 1.4);
    else larger.setPixelSize(system.pixelSize() * 14 / 10);
    QApplication::setFont(larger);
    ASSERT_EQ(QFontInfo(QApplication::font()).family(), larger.family());
    MenuFixture fixture;
    auto expectWhole = [](QWidget* widget, const std::string& what) {
        QApplication::processEvents();
        const QStringList cut = CutText::in(widget);
        EXPECT_TRUE(cut.isEmpty()) << what << ":\n  " << cut.join("\n  ").toStdString();
    };

    fixture.open(Kind::csv);
    DocumentView* table = fixture.delegate->activeView();
    FormatBar* bar = table->formatBar();
    expectWhole(bar, "the format bar in text mode");
    QTest::mouseClick(bar->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->viewport()->model().isCSVRenderingActive(); }, deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->height() == bar->preferredHeight(); }, deadline));
    EXPECT_GE(bar->height(), FormatBar::tableHeight);
    expectWhole(bar, "the format bar with the table's options");

    expectWhole(&fixture.searchText(), "the find bar with its replace row");

    fixture.menu->compareDocuments().showCompareDocuments();
    CompareDocumentsSheet* sheet = fixture.menu->compareDocuments().compareSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    expectWhole(sheet, "Compare Documents");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
}

// A sidebar narrower than a document's name and detail ends them with an ellipsis, never cuts
// them off bare.
TEST(MainMenu, ANarrowSidebarEndsLongNamesWithAnEllipsis) {
    MenuFixture fixture;
    const std::string path =
        fixture.temp.write("a name far longer than any sidebar is wide, as files downloaded from mail have.txt", "x\n");
    fixture.delegate->openDocuments({QString::fromStdString(path)});
    QApplication::processEvents();
    auto* sidebar = fixture.delegate->window()->findChild<DocumentListView*>();
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(CutText::in(sidebar).size() > 0) << "the name fits: nothing to show";
    const QStringList cut = CutText::in(sidebar, CutText::Ellipsis::shows);
    EXPECT_TRUE(cut.isEmpty()) << cut.join("\n  ").toStdString();
}

TEST(MainMenu, SavedPatternCommandsShowTheWindowAndMoveTheLibrary) {
    {
        MenuFixture fixture(false);
        emit fixture.menu->savedPatternsMenu()->aboutToShow();
        QAction* iCloud = findAction(fixture.menu->savedPatternsMenu()->actions(), "Keep in iCloud Drive");
        ASSERT_TRUE(iCloud);
        EXPECT_FALSE(iCloud->isEnabled());
        EXPECT_EQ(iCloud->toolTip(), "iCloud Drive is not turned on in the system settings.");
    }
    MenuFixture fixture;
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Saved Patterns", "Manage Saved Patterns…"}));
    PatternLibraryWindow* window = fixture.menu->patternLibraryWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->window()->isVisible());
    window->window()->close();
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Saved Patterns", "Manage Saved Patterns…"}));
    EXPECT_EQ(fixture.menu->patternLibraryWindow(), window); // made once and kept
    EXPECT_TRUE(window->window()->isVisible());

    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Saved Patterns", "Keep in iCloud Drive"}));
    EXPECT_TRUE(fixture.patterns->isKeptInICloud());
    EXPECT_TRUE(window->locationText().contains("com~apple~CloudDocs"));
    emit fixture.menu->savedPatternsMenu()->aboutToShow();
    EXPECT_TRUE(findAction(fixture.menu->savedPatternsMenu()->actions(), "Keep in iCloud Drive")->isChecked());

    // A move that fails is told as an alert on the main window; the library stays where it was.
    fs::remove_all(fixture.temp.path() / "data/Quorvex");
    fs::create_directories(fixture.temp.path() / "data");
    fs::permissions(fixture.temp.path() / "data", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Saved Patterns", "Keep in iCloud Drive"}));
    fs::permissions(fixture.temp.path() / "data", fs::perms::owner_all);
    if (::geteuid() != 0) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.answeredAlerts.isEmpty(); }, deadline));
        EXPECT_EQ(fixture.answeredAlerts, QStringList{"The saved patterns could not be moved."});
        EXPECT_TRUE(fixture.patterns->isKeptInICloud());
    }
}

TEST(MainMenu, HelpItemsShowAboutAndRunTheInstallerOverTheMainWindow) {
    MenuFixture fixture;
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Help", "About Quorvex"}));
    QMessageBox* about = fixture.menu->aboutPanel();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->text().contains(MainMenu::productPage));
    EXPECT_TRUE(about->text().contains(QUORVEX_VERSION));
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Help", "About Quorvex"}));
    EXPECT_EQ(fixture.menu->aboutPanel(), about); // one panel, brought to the front

    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Help", "Install Command Line Tool…"}));
    EXPECT_EQ(fixture.installs, 1);
    EXPECT_EQ(fixture.installParent, fixture.delegate->window());
}

// A feed that takes the connection and never answers is reported as silent, not as too large.
TEST(MainMenu, CheckForUpdatesSaysWhenTheFeedNeverAnswers) {
    MenuFixture fixture;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    fixture.defaults->setString(UpdateChecker::feedAddressKey,
                                "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/feed.json");
    fixture.updater->setTransferTimeout(200);
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Help", "Check for Updates…"}));
    closeMenus(fixture.bar());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.answeredAlerts.isEmpty(); }, deadline));
    EXPECT_EQ(fixture.answeredAlerts, QStringList{"Could Not Check for Updates"});
    EXPECT_EQ(fixture.answeredDetails, QStringList{"The update feed could not be read: it did not answer in time."});
    EXPECT_TRUE(silent.hasPendingConnections()) << "the feed took the connection";
}

TEST(MainMenu, CompareDocumentsNeedsTwoDocumentsAndAnIdleJobSlotAndShowsItsSheet) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "Edit > Compare Documents…"));
    fixture.open(Kind::csv);
    EXPECT_TRUE(isEnabled(menuTree(fixture.bar()), "Edit > Compare Documents…"));
    {
        auto job = LongJobSlot::shared().begin("busy", nullptr);
        ASSERT_TRUE(job);
        EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "Edit > Compare Documents…"));
        LongJobSlot::shared().end(*job);
    }
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Edit", "Compare Documents…"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.menu->compareDocuments().compareSheet(); }, deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.menu->compareDocuments().compareSheet()->isVisible(); }, deadline));
    QTest::keyClick(fixture.menu->compareDocuments().compareSheet(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.menu->compareDocuments().compareSheet(); }, deadline));
}

// Save, Save As and Reload from Disk follow one rule, whether their menu opens or their chord is pressed.
TEST(MainMenu, SaveSaveAsAndReloadFollowTheEditsAndWaitForTheRunningJob) {
    MenuFixture fixture;
    const std::string path = fixture.open(Kind::text).toStdString();
    auto enabled = [&](const QString& item) { return isEnabled(menuTree(fixture.bar()), "File > " + item); };
    EXPECT_FALSE(enabled("Save"));
    EXPECT_FALSE(enabled("Save As…"));
    EXPECT_TRUE(enabled("Reload from Disk"));

    DocumentView* view = fixture.delegate->activeView();
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    QTest::keyClick(view->viewport(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(view->viewport(), "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasUnsavedEdits(); }, deadline));
    EXPECT_TRUE(enabled("Save"));
    EXPECT_TRUE(enabled("Save As…"));
    {
        auto job = LongJobSlot::shared().begin("busy", nullptr);
        ASSERT_TRUE(job);
        for (const QString item : {"Save", "Save As…", "Reload from Disk"}) EXPECT_FALSE(enabled(item)) << item.toStdString();
        // The chord meets the same rule: nothing is written while the job runs.
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(view->hasUnsavedEdits());
        EXPECT_EQ(TempDir::read(path), "hello\nworld\n");
        if (SaveProgressSheet* sheet = fixture.delegate->saveProgressSheet()) { EXPECT_EQ(sheet->titleLabel()->text(), "busy"); }
        LongJobSlot::shared().end(*job);
    }
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->hasUnsavedEdits() && !fixture.delegate->jobs().isBusy(); }, deadline));
    EXPECT_EQ(TempDir::read(path), "xhello\nworld\n");
    EXPECT_FALSE(enabled("Save"));
    EXPECT_TRUE(enabled("Reload from Disk"));
}

TEST(MainMenu, ProcessLinesNeedsARewritableDocumentAndItsChordShowsTheSheet) {
    MenuFixture fixture;
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "Edit > Process Lines…"));
    fixture.open(Kind::readOnlyUTF16);
    EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "Edit > Process Lines…"));
    fixture.open(Kind::text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.delegate->activeView() && fixture.delegate->activeView()->document(); }, deadline));
    EXPECT_TRUE(isEnabled(menuTree(fixture.bar()), "Edit > Process Lines…"));
    {
        auto job = LongJobSlot::shared().begin("busy", nullptr);
        ASSERT_TRUE(job);
        EXPECT_FALSE(isEnabled(menuTree(fixture.bar()), "Edit > Process Lines…"));
        LongJobSlot::shared().end(*job);
    }
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto chord = menuChord(MenuCommand::processLines);
    ASSERT_TRUE(chord);
    EXPECT_EQ(*chord, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_P));
    QTest::keyClick(window, chord->key(), chord->keyboardModifiers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.menu->processLines().processLinesSheet(); }, deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.menu->processLines().processLinesSheet()->isVisible(); }, deadline));
}

} // namespace

namespace {

// The identifiers of the toolbar's items, in order.
std::vector<std::string> toolbarIdentifiers(QToolBar* toolbar) {
    std::vector<std::string> identifiers;
    for (QAction* action : toolbar->actions()) identifiers.push_back(action->data().toString().toStdString());
    return identifiers;
}

// Right-clicks the toolbar at a point and chooses an item of the menu that comes up.
void chooseFromToolbarMenu(QToolBar* toolbar, QPoint at, const QString& title) {
    QObject context;
    auto choose = std::make_shared<std::function<void(int)>>();
    *choose = [&context, title, choose](int attemptsLeft) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* item = menu ? findAction(menu->actions(), title) : nullptr;
        if (!item) {
            if (attemptsLeft > 0) QTimer::singleShot(10, &context, [choose, attemptsLeft] { (*choose)(attemptsLeft - 1); });
            return;
        }
        const QPoint centre = menu->actionGeometry(item).center();
        QTest::mouseMove(menu, centre);
        QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
    };
    QTimer::singleShot(0, &context, [choose] { (*choose)(deadline / 10); });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, toolbar->mapToGlobal(at));
    QApplication::sendEvent(toolbar, &event); // returns once the menu has closed
    *choose = nullptr; // the attempt holds itself to retry; let it go
}

QPoint centreOf(QToolBar* toolbar, const std::string& identifier) {
    for (QAction* action : toolbar->actions())
        if (action->data().toString().toStdString() == identifier) return toolbar->actionGeometry(action).center();
    ADD_FAILURE() << "no item " << identifier;
    return {};
}

TEST(MainMenu, TheToolbarsItemsAreArrangedThroughItsMenuAndComeBackAtTheNextLaunch) {
    MenuFixture fixture;
    QToolBar* toolbar = fixture.delegate->window()->findChild<QToolBar*>("QuorvexMain");
    ASSERT_TRUE(toolbar);
    using Items = std::vector<std::string>;
    EXPECT_EQ(toolbarIdentifiers(toolbar), (Items{"flexibleSpace", "find", "findAndReplace", "infoPane"}));

    chooseFromToolbarMenu(toolbar, centreOf(toolbar, "findAndReplace"), "Remove Item");
    EXPECT_EQ(toolbarIdentifiers(toolbar), (Items{"flexibleSpace", "find", "infoPane"}));
    chooseFromToolbarMenu(toolbar, centreOf(toolbar, "flexibleSpace"), "Add Space");
    chooseFromToolbarMenu(toolbar, centreOf(toolbar, "find"), "Info"); // checked: takes it away
    EXPECT_EQ(toolbarIdentifiers(toolbar), (Items{"flexibleSpace", "find", "space"}));
    chooseFromToolbarMenu(toolbar, centreOf(toolbar, "find"), "Find & Replace");
    const Items customised{"flexibleSpace", "find", "space", "findAndReplace"};
    EXPECT_EQ(toolbarIdentifiers(toolbar), customised);

    // A fresh application over the same defaults shows the same items, and they still work.
    fixture.menu.reset();
    fixture.delegate.reset();
    UserDefaults reread(fixture.temp.path() / "defaults.json");
    AppDelegate delegate(reread, fixture.temp.path() / "journals");
    delegate.launch();
    MenuServices services;
    services.patterns = fixture.patterns.get();
    MainMenu menu(delegate, std::move(services));
    EXPECT_EQ(toolbarIdentifiers(menu.toolbar()), customised);
    delegate.openDocuments({QString::fromStdString(fixture.temp.write("notes.txt", "text\n"))});
    menu.validate();
    QAction* findAndReplace = findAction(menu.toolbar()->actions(), "Find & Replace");
    ASSERT_TRUE(findAndReplace && findAndReplace->isEnabled());
    QTest::mouseClick(menu.toolbar()->widgetForAction(findAndReplace), Qt::LeftButton);
    DocumentView* view = delegate.activeView();
    ASSERT_TRUE(view && view->findBar() && view->findBar()->isVisible());
    EXPECT_EQ(view->find().findBar().mode(), FindBar::Mode::findAndReplace);

    chooseFromToolbarMenu(menu.toolbar(), centreOf(menu.toolbar(), "space"), "Reset to Default Items");
    EXPECT_EQ(toolbarIdentifiers(menu.toolbar()), (Items{"flexibleSpace", "find", "findAndReplace", "infoPane"}));
    EXPECT_FALSE(reread.contains("QuorvexMain"));
}

TEST(MainMenu, FindNextAndPreviousThroughTheMenuWrapAround) {
    MenuFixture fixture;
    fixture.delegate->openDocuments({QString::fromStdString(fixture.temp.write("five.txt", "ab ab ab ab ab\n"))});
    DocumentView* view = fixture.delegate->activeView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Find…"}));
    FindBar& bar = view->find().findBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.isVisible(); }, deadline));
    QTest::keyClicks(bar.searchField(), "ab");
    FindController& find = view->find();
    auto selectionStart = [&] { return view->viewport()->model().currentMatchOffset.value_or(-1); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !find.isLiveSearchPending() && find.searchScan() && find.searchScan()->matchCount() == 5; },
        deadline));
    ASSERT_LT(find.currentMatchIndex(), 1);
    // Find Previous without a current match past the first goes to the last one.
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Find Previous"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.currentMatchIndex() == 4; }, deadline));
    EXPECT_EQ(selectionStart(), 12);
    // Find Next at the last match goes to the first, then on to the second.
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Find Next"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.currentMatchIndex() == 0; }, deadline));
    EXPECT_EQ(selectionStart(), 0);
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Find Next"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.currentMatchIndex() == 1; }, deadline));
    EXPECT_EQ(selectionStart(), 3);
    // Find Previous at the first match goes to the last.
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Find Previous"}));
    ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Find Previous"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.currentMatchIndex() == 4; }, deadline));
}

TEST(MainMenu, ASavedPatternFillsTheFindBarInTheModeItsReplacementCallsFor) {
    MenuFixture fixture;
    struct Case {
        const char* name;
        const char* pattern;
        const char* replacement;
        bool regularExpression;
        FindBar::Mode mode;
    };
    const Case cases[] = {
        {"Dates", "\\d{4}-\\d{2}", "", true, FindBar::Mode::find},
        {"Rename", "old name", "new name", false, FindBar::Mode::findAndReplace},
    };
    for (const Case& entry : cases)
        ASSERT_FALSE(fixture.patterns->add({UUID::random(), entry.name, entry.pattern, entry.replacement,
                                            entry.regularExpression, false, ""}));
    fixture.delegate->openDocuments({QString::fromStdString(fixture.temp.write("notes.txt", "old name 2026-12\n"))});
    DocumentView* view = fixture.delegate->activeView();
    ASSERT_TRUE(view);
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(chooseThroughMenu(fixture.bar(), {"Find", "Saved Patterns", entry.name}));
        FindBar& bar = view->find().findBar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.isVisible(); }, deadline));
        EXPECT_EQ(bar.mode(), entry.mode);
        EXPECT_EQ(bar.searchField()->text().toStdString(), entry.pattern);
        EXPECT_EQ(bar.regularExpression(), entry.regularExpression);
        if (entry.mode == FindBar::Mode::findAndReplace)
            EXPECT_EQ(bar.replacementField()->text().toStdString(), entry.replacement);
        else
            EXPECT_FALSE(bar.replacementField()->isVisible());
        closeMenus(fixture.bar());
    }
}

} // namespace

namespace {

// The main window active with the keyboard focus on widget.
void focusOn(MenuFixture& fixture, QWidget* widget) {
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    widget->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget->hasFocus(); }, deadline));
}

// Opens the Edit menu with the mouse and clicks title when it is enabled; answers whether it was.
bool chooseEditItem(MenuFixture& fixture, const QString& title) {
    QAction* item = openThroughMenu(fixture.bar(), {"Edit", title});
    if (!item) {
        ADD_FAILURE() << "no Edit item " << title.toStdString();
        return false;
    }
    const bool enabled = item->isEnabled();
    if (enabled) clickItem(item);
    closeMenus(fixture.bar());
    return enabled;
}

} // namespace

TEST(MainMenu, EditItemsActOnTheTextFieldThatHasTheFocus) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    DocumentView* view = fixture.delegate->activeView();
    ASSERT_TRUE(view);
    view->showFindBar(true);
    QLineEdit* field = view->find().findBar().searchField();
    focusOn(fixture, field);
    // The document has a selection and the field none: Copy and Cut follow the field.
    view->viewport()->perform(ViewportCommand::selectAll);
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "lo");
    QApplication::clipboard()->setText("w");
    EXPECT_FALSE(chooseEditItem(fixture, "Copy"));
    EXPECT_FALSE(chooseEditItem(fixture, "Cut"));
    EXPECT_TRUE(chooseEditItem(fixture, "Paste"));
    EXPECT_EQ(field->text(), "low");
    EXPECT_TRUE(chooseEditItem(fixture, "Select All"));
    EXPECT_EQ(field->selectedText(), "low");
    QApplication::clipboard()->clear();
    EXPECT_TRUE(chooseEditItem(fixture, "Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), "low");
    EXPECT_TRUE(chooseEditItem(fixture, "Cut"));
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(chooseEditItem(fixture, "Select All")); // nothing to select
    EXPECT_TRUE(chooseEditItem(fixture, "Undo"));
    EXPECT_EQ(field->text(), "low");
    EXPECT_TRUE(chooseEditItem(fixture, "Redo"));
    EXPECT_EQ(field->text(), "");
    // None of it reached the document.
    EXPECT_EQ(shownText(fixture), "hello\nworld\n");

    // With the focus back in the document the items act on it again.
    focusOn(fixture, view->viewport());
    EXPECT_TRUE(chooseEditItem(fixture, "Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), "hello\nworld\n");
    QApplication::clipboard()->setText("new\n");
    EXPECT_TRUE(chooseEditItem(fixture, "Paste"));
    EXPECT_EQ(shownText(fixture), "new\n");
    EXPECT_EQ(field->text(), "");
}

TEST(MainMenu, AltAndALetterOpensItsMenuAndTypesNothingWhileAltGrAndInputMethodsStillType) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    ViewportView* viewport = fixture.delegate->activeView()->viewport();
    focusOn(fixture, viewport);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(2, 4));
    ASSERT_TRUE(viewport->model().selection());
    QMenu* edit = findAction(fixture.bar()->actions(), "Edit")->menu();
    QTest::keyClick(viewport, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }, deadline));
    EXPECT_EQ(shownText(fixture), "hello\nworld\n");
    // Escape closes the menu and the keys go back to the text: the next one is typed.
    QTest::keyClick(edit, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->isVisible(); }, deadline));
    ASSERT_EQ(QApplication::focusWidget(), viewport);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q);
    EXPECT_EQ(shownText(fixture), "qhello\nworld\n");

    // AltGr arrives on this desktop as its own level shift, not as Alt: its characters are typed.
    QTest::keyClick(viewport, Qt::Key_At, Qt::GroupSwitchModifier);
    // Text an input method commits is typed too.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("é"));
    QApplication::sendEvent(viewport, &composed);
    EXPECT_EQ(shownText(fixture), "q@éhello\nworld\n");
}

// The titles of the context menu that a key opens on the focused widget, and where it showed.
struct KeyedMenu {
    QStringList titles;
    QPoint at;
};
KeyedMenu contextMenuFromKey(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    KeyedMenu seen;
    whileMenuShows([&] { QTest::keyClick(focus, key, modifiers); },
                   [&](QMenu& menu) {
                       for (QAction* item : menu.actions())
                           if (!item->isSeparator()) seen.titles << item->text();
                       seen.at = menu.pos();
                   });
    return seen;
}

// F10 opens the menu bar's first menu, and Shift+F10 or the Menu key the context menu of the text
// or the table at the caret, as on this desktop; after Escape the keys go to the document again.
TEST(MainMenu, F10OpensTheMenuBarAndShiftF10OrTheMenuKeyTheContextMenuAtTheCaret) {
    MenuFixture fixture;
    fixture.open(Kind::csv);
    DocumentView* view = fixture.delegate->activeView();
    ViewportView* viewport = view->viewport();
    focusOn(fixture, viewport);
    QMenu* file = findAction(fixture.bar()->actions(), "File")->menu();
    QTest::keyClick(viewport, Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, deadline));
    QTest::keyClick(file, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file->isVisible(); }, deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == viewport; }, deadline));

    // In text mode: the clipboard items, at the caret of the second row.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(int(viewport->model().textOriginX()) + 2,
                                                           int(viewport->model().metrics().lineHeight * 1.5)));
    ASSERT_EQ(viewport->model().selection(), TextSelection::caret(9));
    const QPoint caret = viewport->mapToGlobal(viewport->inputMethodQuery(Qt::ImCursorRectangle).toRect().center());
    for (auto [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}, {Qt::Key_Menu, Qt::NoModifier}}) {
        const KeyedMenu menu = contextMenuFromKey(viewport, key, modifiers);
        EXPECT_EQ(menu.titles, (QStringList{"Cut", "Copy", "Paste"})) << key;
        EXPECT_EQ(menu.at, caret) << key;
        EXPECT_EQ(QApplication::focusWidget(), viewport);
    }
    QTest::keyClick(viewport, Qt::Key_Q);
    EXPECT_EQ(shownText(fixture), "name,age\nqmia,31\nzoe,27\n");

    // In table mode: the sort items of the caret's column and the table's items.
    QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->model().isCSVRenderingActive(); }, deadline));
    focusOn(fixture, viewport);
    const KeyedMenu table = contextMenuFromKey(viewport, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(table.titles.mid(0, 2), (QStringList{"Sort Ascending by \u201Cname\u201D", "Sort Descending by \u201Cname\u201D"}));
    EXPECT_TRUE(table.titles.contains("Add Row Above") && table.titles.contains("Delete Column")) << table.titles.join(", ").toStdString();
}

// The dark look's marks reach 4.5:1 for text and 3:1 for controls, from its palette: the text on a
// search match and on the current one, the selected segment's title on its ground, and a disabled
// title (a segment, a menu item) on a button and on the window. The light look's matches too.
TEST(MainMenu, TheLooksMarksReachTheirContrastFromThePalette) {
    qtApplication();
    struct Pair {
        const char* what;
        QColor text, ground;
        double least;
    };
    auto over = [](const QColor& top, const QColor& ground) {
        const double alpha = top.alphaF();
        return QColor::fromRgbF(float(top.redF() * alpha + ground.redF() * (1 - alpha)), float(top.greenF() * alpha + ground.greenF() * (1 - alpha)),
                                float(top.blueF() * alpha + ground.blueF() * (1 - alpha)));
    };
    for (const auto appearance : {AppSettings::Appearance::dark, AppSettings::Appearance::light}) {
        AppearancePalette::apply(appearance);
        const QPalette palette = QApplication::palette();
        const QColor text = palette.color(QPalette::Text), base = palette.color(QPalette::Base);
        std::vector<Pair> pairs{{"a search match", text, over(PaletteLook::matchHighlight(palette, false), base), 4.5},
                                {"the current match", text, over(PaletteLook::matchHighlight(palette, true), base), 4.5}};
        if (appearance == AppSettings::Appearance::dark) {
            const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
            pairs.push_back({"the selected segment", palette.color(QPalette::ButtonText), AppearanceStyle::checkedPanel(palette), 4.5});
            pairs.push_back({"a disabled segment", disabled, palette.color(QPalette::Button), 3.0});
            pairs.push_back({"a disabled menu item", palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Window), 3.0});
        }
        // The current match stands out from the others by lightness, not by hue alone, and in the
        // dark look by an outline seen against its ground and the page.
        pairs.push_back({"the current match beside another", over(PaletteLook::matchHighlight(palette, true), base),
                         over(PaletteLook::matchHighlight(palette, false), base), 1.5});
        const std::optional<QColor> mark = PaletteLook::currentMatchMark(palette);
        EXPECT_EQ(mark.has_value(), appearance == AppSettings::Appearance::dark);
        if (mark) {
            pairs.push_back({"the current match's outline on its ground", *mark, over(PaletteLook::matchHighlight(palette, true), base), 3.0});
            pairs.push_back({"the current match's outline on the page", *mark, base, 3.0});
        }
        for (const Pair& pair : pairs)
            EXPECT_GE(contrast(pair.text, pair.ground), pair.least)
                << pair.what << (appearance == AppSettings::Appearance::dark ? " (dark): " : " (light): ")
                << pair.text.name().toStdString() << " on " << pair.ground.name().toStdString();
    }
    AppearancePalette::apply(AppSettings::Appearance::system);
}

// In the dark look the format bar marks the mode shown, a menu has a border that stands out from
// the text under it, check items that are off show their box, and disabled items are drawn flat,
// without the light copy an etching puts beside them. Pixel probes of the widgets as drawn.
TEST(MainMenu, TheDarkLookMarksTheModeShownAndDrawsMenusWhole) {
    MenuFixture fixture;
    fixture.open(Kind::csv);
    fixture.settings().setAppearance(AppSettings::Appearance::dark);
    DocumentView* view = fixture.delegate->activeView();
    ViewportView* viewport = view->viewport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->appearance() == Appearance::dark; }, deadline));
    focusOn(fixture, viewport);
    const int text = viewport->palette().color(QPalette::Base).lightness();

    // The ground of a segment, beside its title.
    FormatBar* bar = view->formatBar();
    auto ground = [&](FormatBar::Mode mode) {
        const QImage shot = bar->segment(mode)->grab().toImage();
        return QColor(shot.pixel(2, shot.height() / 2)).lightness();
    };
    EXPECT_GT(ground(FormatBar::Mode::text) - ground(FormatBar::Mode::csv), 15);
    QTest::mouseClick(bar->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->model().isCSVRenderingActive(); }, deadline));
    EXPECT_GT(ground(FormatBar::Mode::csv) - ground(FormatBar::Mode::text), 15);
    // As drawn: the selected segment's title at 4.5:1 on its ground, a disabled one's at 3:1.
    auto titleContrast = [&](FormatBar::Mode mode) {
        const QImage shot = bar->segment(mode)->grab().toImage();
        const QColor ground(shot.pixel(2, shot.height() / 2));
        double most = 1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (QColor(shot.pixel(x, y)).lightness() > ground.lightness()) most = std::max(most, contrast(shot.pixel(x, y), ground));
        return most;
    };
    EXPECT_GE(titleContrast(FormatBar::Mode::csv), 4.5);
    ASSERT_FALSE(bar->segment(FormatBar::Mode::markdown)->isEnabled());
    EXPECT_GE(titleContrast(FormatBar::Mode::markdown), 3.0);

    auto edge = [](QMenu& menu) {
        const QImage shot = menu.grab().toImage();
        return QColor(shot.pixel(0, shot.height() / 2)).lightness();
    };
    // The context menu over the text.
    focusOn(fixture, viewport);
    EXPECT_TRUE(whileMenuShows([&] { QTest::keyClick(viewport, Qt::Key_F10, Qt::ShiftModifier); },
                               [&](QMenu& menu) { EXPECT_GT(edge(menu) - text, 30); }));

    // The find options: Regular Expression is off, and its box shows in the check column.
    focusOn(fixture, viewport);
    QTest::keyClick(viewport, Qt::Key_F, Qt::ControlModifier);
    FindBar& find = view->find().findBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.optionsButton()->isVisible(); }, deadline));
    EXPECT_TRUE(whileMenuShows([&] { QTest::mouseClick(find.optionsButton(), Qt::LeftButton); },
                               [&](QMenu& menu) {
                                   EXPECT_GT(edge(menu) - text, 30);
                                   QAction* item = findAction(menu.actions(), "Regular Expression");
                                   ASSERT_TRUE(item && !item->isChecked());
                                   const QImage shot = menu.grab().toImage();
                                   const QRect row = menu.actionGeometry(item);
                                   const int menuGround = QColor(shot.pixel(row.right() - 2, row.top() + 1)).lightness();
                                   int box = 0;
                                   for (int y = row.top(); y <= row.bottom(); ++y)
                                       for (int x = row.left(); x < row.left() + row.height(); ++x)
                                           box += std::abs(QColor(shot.pixel(x, y)).lightness() - menuGround) > 40;
                                   EXPECT_GT(box, 10) << "no box beside an item that is off";
                               }));

    // The search field, without the keyboard, has an edge at 3:1 against the bar around it.
    focusOn(fixture, viewport);
    ASSERT_FALSE(find.searchField()->hasFocus());
    {
        const QImage shot = find.grab().toImage();
        const QRect field = find.searchField()->geometry();
        const QColor bar(shot.pixel(field.center().x(), field.top() - 2));
        double edge = 1;
        for (int y = field.top(); y <= field.top() + 1; ++y) edge = std::max(edge, contrast(QColor(shot.pixel(field.center().x(), y)), bar));
        EXPECT_GE(edge, 3.0) << "the field's edge is not seen on the bar";
    }

    // File opened with F10: Save is disabled (nothing is edited), and nothing in its row is lighter
    // than its text.
    focusOn(fixture, viewport);
    QMenu* file = findAction(fixture.bar()->actions(), "File")->menu();
    QTest::keyClick(viewport, Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, deadline));
    QAction* save = findAction(file->actions(), "Save");
    ASSERT_TRUE(save && !save->isEnabled());
    const QImage shot = file->grab().toImage();
    const QRect row = file->actionGeometry(save);
    int lightest = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) lightest = std::max(lightest, QColor(shot.pixel(x, y)).lightness());
    EXPECT_LE(lightest, file->palette().color(QPalette::Disabled, QPalette::Text).lightness() + 8);
    EXPECT_GT(edge(*file) - text, 30);
    QTest::keyClick(file, Qt::Key_Escape);
}

TEST(MainMenu, TheToolbarFollowsTheDocumentsWithoutAKeyOrAMenu) {
    MenuFixture fixture;
    QToolBar* toolbar = fixture.menu->toolbar();
    auto enabledItems = [&] {
        int enabled = 0;
        for (QAction* item : toolbar->actions())
            if (!item->data().toString().contains("Space") && item->isEnabled()) ++enabled;
        return enabled;
    };
    EXPECT_EQ(enabledItems(), 0);
    fixture.open(Kind::text);
    EXPECT_EQ(enabledItems(), 3);
    fixture.delegate->closeActiveDocument();
    EXPECT_EQ(enabledItems(), 0);
}

TEST(MainMenu, NamesFromFilesShowTheirAmpersandsInMenus) {
    MenuFixture fixture;
    SavedPattern pattern;
    pattern.id = UUID::random();
    pattern.name = "R&D";
    pattern.pattern = "r&d";
    ASSERT_FALSE(fixture.patterns->add(pattern));
    const std::string path = fixture.temp.write("R&D.txt", "x\n");
    fixture.delegate->openDocuments({QString::fromStdString(path)});
    fixture.delegate->rememberRecentDocument(QString::fromStdString(path));
    FindBar findBar(nullptr, fixture.patterns.get());
    QStringList shown;
    for (QMenu* menu : {fixture.menu->savedPatternsMenu(), findBar.savedPatternsMenu(), fixture.menu->windowMenu(),
                        fixture.menu->openRecentMenu()}) {
        emit menu->aboutToShow();
        for (QAction* item : menu->actions()) shown << plain(item->text());
    }
    EXPECT_EQ(shown.count("R&D"), 2) << shown.join(", ").toStdString();
    EXPECT_EQ(shown.count("R&D.txt"), 2) << shown.join(", ").toStdString();
}

TEST(MainMenu, AlertsAndSheetsShowPatternsAndNamesAsWritten) {
    MenuFixture fixture;
    fixture.open(Kind::text);
    QMainWindow* window = fixture.delegate->window();
    const QString pattern = QStringLiteral("<td>(\\d+)</td> <b>( <a href=\"https://example.org\">here</a>");
    // What each alert showed: its message and informative text as they read on screen.
    QStringList shown;
    fixture.answer = [&](QMessageBox* alert) {
        QStringList texts;
        for (QLabel* label : alert->findChildren<QLabel*>())
            if (label->isVisible() && label->pixmap().isNull()) texts << label->text();
        shown << texts.join(" | ");
        return false; // the fixture's watcher closes it, after checking every label is plain text
    };
    StreamedReplaceOffer::ask(window, StreamedReplaceOffer::title(2'000'000, false),
                              StreamedReplaceOffer::informativeText(pattern.toStdString(), "R&D <i>notes</i>.txt"));
    presentProcessLinesFailure(window, ProcessLinesFailure::other(pattern.toStdString()));
    presentSaveFailed(window, pattern);
    DocumentView* view = fixture.delegate->activeView();
    view->showFindBar(false);
    view->find().findBar().searchField()->setText(pattern);
    view->find().findBar().promptToSavePattern();
    ASSERT_EQ(shown.size(), 4) << shown.join("\n").toStdString();
    for (const QString& text : shown) EXPECT_TRUE(text.contains(pattern)) << text.toStdString();
    EXPECT_TRUE(shown[0].startsWith(QLocale().toString(2000000) + " matches")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("R&D <i>notes</i>.txt")) << shown[0].toStdString();
}

namespace {

// Cut texts in the shown windows; each finding is reported under step's name.
void expectNothingCut(const std::string& step) {
    QApplication::processEvents();
    const QStringList cut = CutText::inShownWindows();
    EXPECT_TRUE(cut.isEmpty()) << step << ":\n  " << cut.join("\n  ").toStdString();
}

void clickButton(QWidget* in, const QString& title) {
    for (QPushButton* button : in->findChildren<QPushButton*>())
        if (button->isVisible() && plain(button->text()) == title) return QTest::mouseClick(button, Qt::LeftButton);
    ADD_FAILURE() << "no button " << title.toStdString();
}

} // namespace

// Every window, sheet, popover and bar at its default size, in the documents that show each bar:
// no label, button, segment, tab or menu item shows its text cut.
TEST(MainMenu, NoWindowSheetPopoverOrBarShowsItsTextCut) {
    MenuFixture fixture;
    QMainWindow* window = fixture.delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    expectNothingCut("the empty window");

    fixture.open(Kind::csv);
    DocumentView* table = fixture.delegate->activeView();
    QTest::mouseClick(table->formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    if (auto* prompt = fixture.delegate->window()->findChild<CSVStructurePrompt*>(); prompt && prompt->isVisible()) {
        expectNothingCut("the table-structure prompt");
        clickButton(prompt, "Show Columns");
    }
    expectNothingCut("a table with its format bar");

    fixture.open(Kind::markdown);
    expectNothingCut("a Markdown document's format bar");

    FindBar& findBar = fixture.searchText();
    DocumentView* view = fixture.delegate->activeView();
    findBar.showAllMatchesItem()->trigger();
    view->viewport()->setFocus();
    view->viewport()->perform(ViewportCommand::selectAll);
    if (!view->isInfoPaneVisible()) view->toggleInfoPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->bottomPanel() && view->bottomPanel()->isVisible(); }, deadline));
    expectNothingCut("find bar, results panel, info pane and status bar with a selection");

    findBar.showRegexReference();
    expectNothingCut("the regular-expression reference");
    closeDialogs();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget != window) widget->close();

    for (QMenu* menu : fixture.bar()->findChildren<QMenu*>()) {
        if (menu->parentWidget() != fixture.bar()) continue;
        QStringList cut;
        CutText::checkMenu(menu, cut);
        EXPECT_TRUE(cut.isEmpty()) << plain(menu->title()).toStdString() << ":\n  " << cut.join("\n  ").toStdString();
    }
    for (QMenu* menu : {findBar.optionsMenu(), view->statusBar()->findChild<QMenu*>()}) {
        if (!menu) continue;
        QStringList cut;
        CutText::checkMenu(menu, cut);
        EXPECT_TRUE(cut.isEmpty()) << cut.join("\n  ").toStdString();
    }

    auto sheet = [&](const std::string& step, const std::function<void()>& show) {
        show();
        expectNothingCut(step);
        closeDialogs();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget != window) widget->close();
    };
    sheet("Go to Line", [&] { view->showGoToLineSheet(); });
    sheet("Process Lines", [&] { fixture.menu->processLines().showProcessLines(); });
    sheet("Compare Documents", [&] { fixture.menu->compareDocuments().showCompareDocuments(); });
    sheet("the results of a comparison", [&] {
        fixture.menu->compareDocuments().showCompareDocuments();
        clickButton(fixture.menu->compareDocuments().compareSheet(), "Compare");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.menu->compareDocuments().compareWindows().empty(); }, deadline));
    });
    auto showSettings = [&](int tab) {
        chooseThroughMenu(fixture.bar(), {"Edit", "Settings…"});
        ASSERT_TRUE(fixture.settingsWindow);
        fixture.settingsWindow->tabBar()->setCurrentIndex(tab);
    };
    sheet("Settings, General", [&] { showSettings(0); });
    sheet("Settings, Formatting", [&] { showSettings(1); });
    sheet("Saved Patterns", [&] { fixture.menu->showPatternLibrary(); });
    sheet("the pattern assistant", [&] {
        auto* assistant = new PatternAssistantSheet(PatternAssistantSheet::Describe{});
        assistant->setAttribute(Qt::WA_DeleteOnClose);
        assistant->present(window, [](std::optional<std::string>) {});
    });
    sheet("the save progress sheet", [&] {
        auto* progress = new SaveProgressSheet(QStringLiteral("Saving \u201Cnotes.txt\u201D\u2026"), window);
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->show();
    });
    sheet("About", [&] { fixture.menu->showAbout(); });
}
