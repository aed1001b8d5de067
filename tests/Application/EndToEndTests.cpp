// The real executable on a virtual X server, driven only from outside: key and mouse events go
// through the X server (xdotool), screenshots are taken from the server by this process and kept
// under the build folder (end-to-end/run-<pid>/<test>/, a folder per run of the suite), and the
// files on disk are checked afterwards. Each test runs this binary again
// under xvfb-run as a child, so the runs have a server of their own.
//
// The files are small by default; QUORVEX_END_TO_END_LOG names a large log to use instead (the
// benchmark suite runs these with the gibibyte-class corpus). QUORVEX_END_TO_END_NICE=N starts the
// application N steps below the test's priority, as a loaded machine treats it: keys, clicks and
// screenshots then run ahead of what the application has handled and drawn.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDataStream>
#include <QIODevice>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextLayout>
#include <QFontMetricsF>
#include <QMainWindow>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Application/AppearancePalette.hpp"
#include "Application/MainMenu.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/JournalOperation.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Platform/Qt/WholePaths.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/Qt/SettingsWindowController.hpp"
#include "Settings/UpdateSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/ByteRange.hpp"
#include "Support/Contrast.hpp"
#include "Support/CutModule.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* childVariable = "QUORVEX_END_TO_END_CHILD";
// Where the child keeps its screenshots.
constexpr const char* shotsVariable = "QUORVEX_END_TO_END_SHOTS";
// Generous: the machine is shared; the gibibyte runs of the benchmark suite wait longer.
const auto deadline = std::chrono::seconds(std::getenv("QUORVEX_END_TO_END_LOG") ? 1800 : 180);

bool installed(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

std::string capture(const std::string& command);

// The screenshots of this run of the suite: a folder per run, named by the process that runs the
// tests (ctest, for all the tests of one run), so that a suite run from the same build folder
// meanwhile keeps its own; the folders of runs that have ended are removed.
fs::path runScreenshots() {
    const fs::path root = fs::path(QUORVEX_BUILD_DIR) / "end-to-end";
    const pid_t run = ::getppid();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root, ignored)) {
        const std::string name = entry.path().filename().string();
        // A test's folder of the layout before runs had their own.
        if (name.rfind("DISABLED_", 0) == 0) fs::remove_all(entry.path(), ignored);
        if (name.rfind("run-", 0) != 0) continue;
        const pid_t other = pid_t(std::atol(name.c_str() + 4));
        if (other > 0 && other != run && ::kill(other, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
    }
    return root / ("run-" + std::to_string(run));
}

// Runs one child test of this binary under its own virtual X server; it must run and pass.
// The window manager the child starts, for the tests that frame the window.
constexpr const char* windowManagerVariable = "QUORVEX_END_TO_END_WINDOW_MANAGER";

void runUnderXvfb(const std::string& childTest, const std::string& screen = "1280x1024", const std::string& windowManager = {}) {
    for (const char* tool : {"xvfb-run", "xdotool", "xclip", "xprop"})
        if (!installed(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    const fs::path shots = runScreenshots() / (windowManager.empty() ? childTest : childTest + "-" + windowManager);
    std::string command = std::string(childVariable) + "=1 " + shotsVariable + "='" + shots.string() + "' " +
                          (windowManager.empty() ? std::string() : std::string(windowManagerVariable) + "=" + windowManager + " ") +
                          "xvfb-run -a -s '-screen 0 " + screen + "x24' '" + fs::read_symlink("/proc/self/exe").string() +
                          "' --gtest_filter=EndToEndChild.DISABLED_" + childTest + " --gtest_also_run_disabled_tests 2>&1";
    const std::string output = capture(command);
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output << "\nscreenshots in " << shots.string();
}

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

void xdotool(const std::string& arguments) { ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments; }

// Polls until the condition holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration within = deadline) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What the probes look for, inside a window's rectangle of the screen.
int darkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += QColor(image.pixel(x, y)).lightness() < 110;
    return count;
}
// A block of one saturated colour at least 24 pixels wide and 8 high: a selection or match
// highlight, not glyphs (which are thin) or a focus frame (one or two pixels high).
// Six rows: what a selected word leaves clear of its letters' ink at the default text size.
bool hasColouredBlock(const QImage& image, const QRect& area) {
    auto saturated = [](QRgb c) { return QColor(c).hsvSaturation() > 60; };
    for (int y = area.top(); y + 6 <= area.bottom(); ++y)
        for (int x = area.left(); x + 24 <= area.right(); x += 4) {
            const QRgb colour = image.pixel(x, y);
            if (!saturated(colour)) continue;
            bool block = true;
            for (int dy = 0; dy < 6 && block; dy += 2)
                for (int dx = 0; dx < 24 && block; dx += 2) block = image.pixel(x + dx, y + dy) == colour;
            if (block) return true;
        }
    return false;
}

int changedPixels(const QImage& before, const QImage& after, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += before.pixel(x, y) != after.pixel(x, y);
    return count;
}

// Distinct colours in a region: a blank page has one or two.
int colourCount(const QImage& image, const QRect& area) {
    std::set<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// The colour most pixels of a region have, and how many.
std::pair<QRgb, int> commonest(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    if (counts.empty()) return {0, 0};
    return *std::max_element(counts.begin(), counts.end(), [](const auto& one, const auto& two) { return one.second < two.second; });
}

// Text drawn on a light page: glyphs, and mostly background. A window the server shows before the
// application has drawn into it is black.
bool textDrawn(const QImage& image, const QRect& area) {
    int light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) light += QColor(image.pixel(x, y)).lightness() > 200;
    return darkPixels(image, area) > 100 && light > area.width() * area.height() * 3 / 4;
}

// The first column's right edge in a table: the first grid line, a column of one grey running down
// the rows below the header.
std::optional<int> firstColumnEdge(const QImage& image, const QRect& rows) {
    for (int x = rows.left(); x <= rows.right(); ++x) {
        const QColor top(image.pixel(x, rows.top()));
        if (top.lightness() > 240 || top.lightness() < 110) continue;
        bool line = true;
        for (int y = rows.top(); y <= rows.bottom() && line; ++y) line = image.pixel(x, y) == top.rgb();
        if (line) return x;
    }
    return std::nullopt;
}

// The application as a user meets it, with its own settings, journals and runtime folder.
class EndToEndChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(childVariable)) GTEST_SKIP() << "runs only under the virtual X server";
        // A client of the virtual server too, for its screenshots.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qtApplication();
        environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"CONFIG", "DATA", "STATE", "CACHE"})
            environment.insert(QString("XDG_%1_HOME").arg(name), QString::fromStdString((temp.path() / name).string()));
        fs::create_directories(temp.path() / "run");
        fs::permissions(temp.path() / "run", fs::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((temp.path() / "run").string()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // While this file exists a large paste waits before its last slice.
        environment.insert("QUORVEX_HELD_PASTE_END", QString::fromStdString(heldPasteEnd.string()));
        // The browser engine behind the Markdown preview refuses to start as root with its
        // sandbox on (CI runs as root); only the application started here is told to go without.
        if (::geteuid() == 0) environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        shots = std::getenv(shotsVariable) ? fs::path(std::getenv(shotsVariable)) : fs::path(QUORVEX_BUILD_DIR) / "end-to-end" / info->name();
        fs::remove_all(shots);
        fs::create_directories(shots);
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    // Starts the application (at a lower priority when QUORVEX_END_TO_END_NICE asks for it).
    void launch(const QStringList& arguments, const QString& program = QUORVEX_EXECUTABLE) {
        if (const char* nice = std::getenv("QUORVEX_END_TO_END_NICE"))
            app.start("nice", QStringList{"-n", nice, program} + arguments);
        else
            app.start(program, arguments);
    }
    // Starts the executable with a file and returns its main window once it shows the file.
    std::string start(const std::string& file, const QString& program = QUORVEX_EXECUTABLE) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        launch({QString::fromStdString(file)}, program);
        EXPECT_TRUE(app.waitForStarted());
        return window(std::string("^").append(fs::path(file).filename().string()).append("$"));
    }
    // Ends the application as a crash would, without a word to its files.
    void crash() {
        ::kill(pid_t(app.processId()), SIGKILL);
        app.waitForFinished();
    }
    // Starts the application with a file whose journal holds edits, and takes the recovery prompt's
    // default, "Recover" (shown in a screenshot when shot is named); false when no prompt came.
    bool relaunchAndRecover(const std::string& file, const std::string& shot = {}) {
        launch({QString::fromStdString(file)});
        const std::string prompt = alert();
        if (prompt.empty()) return false;
        if (!shot.empty()) screenshot(shot);
        focus(prompt, 20, 20);
        xdotool("key Return");
        return true;
    }
    // A command's output without its line break.
    static std::string line(const std::string& command) {
        std::string text = capture(command);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The first visible window whose title matches, once there is one ("" when none came, and the
    // screen as it was then is kept).
    std::string window(const std::string& title) {
        std::string id;
        if (!eventually([&] {
                id = line("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -1");
                return !id.empty();
            })) {
            std::string name = "no-window-";
            for (const char c : title) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            screenshot(name);
        }
        return id;
    }
    // The visible windows titled "Quorvex" smaller than the main window: alerts over it, bottom
    // first.
    static std::vector<std::string> alerts() {
        std::vector<std::string> found;
        std::istringstream list(capture("xdotool search --onlyvisible --name '^Quorvex$' 2>/dev/null"));
        for (std::string id; list >> id;)
            if (geometry(id).width() < 800) found.push_back(id);
        return found;
    }
    // The topmost alert, once there is one.
    std::string alert() {
        std::string found;
        eventually([&] {
            const std::vector<std::string> shown = alerts();
            if (!shown.empty()) found = shown.back();
            return !found.empty();
        });
        return found;
    }
    static QRect geometry(const std::string& id) {
        std::string text = capture("xdotool getwindowgeometry " + id);
        std::smatch m;
        static const std::regex pattern(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))");
        if (!std::regex_search(text, m, pattern)) return {};
        return QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
    }
    // Without a window manager nothing hands the keyboard to a window: a click in it does, once the
    // application has handled the click and moved the server's focus to it (or to a dialog of its
    // own over it). Keys sent sooner, as on a loaded machine, reach the window that had the keyboard
    // before, or one the application does not take as active yet, whose shortcuts do nothing.
    static void focus(const std::string& id, int x = 450, int y = 300) {
        static const std::string root = line("xdotool search --maxdepth 0 --name '' 2>/dev/null");
        auto focused = [] { return line("xdotool getwindowfocus -f 2>/dev/null"); };
        const std::string before = focused();
        xdotool("mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        if (before != id) eventually([&] {
            const std::string now = focused();
            return now == id || (now != before && now != root && now != "1");
        });
        // A window manager's keys act on the window it holds active, which it may name a moment
        // after the focus moved (or, where the window took the focus itself, after its own click).
        const std::string active = capture("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
        if (active.find("window id") != std::string::npos)
            eventually([&] {
                const std::string now = capture("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
                const auto hash = now.find("# ");
                return hash != std::string::npos && std::strtoull(now.c_str() + hash + 2, nullptr, 0) == std::stoull(id);
            });
    }
    // The whole screen as the server shows it (this process is a client of the same server),
    // kept as an artefact.
    QImage screenshot(const std::string& name) {
        QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_FALSE(image.isNull()) << name;
        image.save(QString::fromStdString((shots / (name + ".png")).string()));
        return image;
    }
    // The document's text area: the window less its bars above, the sidebar and the status bar.
    static QRect textArea(const QRect& window) { return window.adjusted(240, 110, -20, -30); }

    // Where the window shows its parts, read from the widgets of the same window made in this
    // process (the same code, fonts, style and screen) at the application's window size, showing
    // the same document, as a table when asked: heights grow with the interface font, so no place
    // is a constant. In window coordinates (the window's client area starts at its top left:
    // there is no window manager to add a frame).
    struct Places {
        QPoint csvSegment, markdownSegment; // the format bar's segments' centres
        QRect text;                         // the text area, right of the line numbers
        int rowHeight = 0;
        QRect searchField, replacementField; // with Find & Replace shown
    };
    Places places(const std::string& name, const std::string& contents, const QRect& window, bool table,
                  bool findAndReplace = false) {
        const fs::path mirror = temp.path() / "mirror";
        fs::remove_all(mirror);
        // Its own folders: the launch sweeps what it finds there.
        for (const char* folder : {"DATA", "CONFIG", "STATE", "CACHE"}) {
            fs::create_directories(mirror / folder);
            qputenv((std::string("XDG_") + folder + "_HOME").c_str(), QByteArray::fromStdString((mirror / folder).string()));
        }
        QtMainQueueDriver mainQueue;
        Dispatch::setMainQueueDriver(&mainQueue);
        Places found;
        {
            UserDefaults defaults(mirror / "defaults.json");
            PatternLibrary patterns(mirror / "Saved Patterns.json");
            AppDelegate delegate(defaults, mirror / "journals");
            delegate.launch();
            MenuServices services;
            services.patterns = &patterns;
            services.showSettings = services.checkForUpdates = services.quit = [] {};
            services.installCommandLineTool = [](QWidget*) {};
            MainMenu menu(delegate, std::move(services));
            QMainWindow* shown = delegate.window();
            // Laid out as shown, but never put on the screen the probes look at.
            shown->setAttribute(Qt::WA_DontShowOnScreen);
            shown->resize(window.size());
            shown->show();
            fs::create_directories(mirror / "files");
            std::ofstream(mirror / "files" / name, std::ios::binary) << contents;
            delegate.openDocuments({QString::fromStdString((mirror / "files" / name).string())});
            DocumentView* view = delegate.activeView();
            EXPECT_TRUE(view) << "the mirror did not open " << name;
            if (!view) return found;
            FormatBar* bar = view->formatBar();
            if (table) QTest::mouseClick(bar->segment(FormatBar::Mode::csv), Qt::LeftButton);
            FindBar& find = view->find().findBar();
            if (findAndReplace) view->showFindBar(true);
            ViewportModel& model = view->viewport()->model();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return model.isCSVRenderingActive() == table && bar->height() == bar->preferredHeight() &&
                           shown->size() == window.size() && (!findAndReplace || find.replacementField()->isVisible());
                },
                int(std::chrono::milliseconds(deadline).count())))
                << "the mirror did not settle";
            QApplication::processEvents();
            const auto centre = [&](FormatBar::Mode mode) {
                QToolButton* segment = bar->segment(mode);
                return segment->mapTo(shown, segment->rect().center());
            };
            found.csvSegment = centre(FormatBar::Mode::csv);
            found.markdownSegment = centre(FormatBar::Mode::markdown);
            const QPoint origin = view->viewport()->mapTo(shown, QPoint(0, 0));
            const int left = int(std::ceil(model.textOriginX()));
            found.text = QRect(origin.x() + left, origin.y(), view->viewport()->width() - left, view->viewport()->height());
            found.rowHeight = int(std::lround(model.metrics().lineHeight));
            if (findAndReplace) {
                const auto place = [&](QWidget* field) { return QRect(field->mapTo(shown, QPoint(0, 0)), field->size()); };
                found.searchField = place(find.searchField());
                found.replacementField = place(find.replacementField());
            }
        }
        Dispatch::setMainQueueDriver(nullptr);
        return found;
    }
    // The settings window's parts, from one made here with the same code and fonts, in window
    // coordinates.
    struct SettingsPlaces {
        QSize window;
        QRect appearance;        // the Appearance menu's button
        QRect selected, other;   // the General tab, selected, and the Formatting tab
    };
    SettingsPlaces settingsPlaces() {
        struct NoUpdater : Updater {
            bool automaticallyChecksForUpdates() const override { return false; }
            void setAutomaticallyChecksForUpdates(bool) override {}
        } updater;
        // The application's style, as its windows have it.
        AppearancePalette::apply(AppSettings::Appearance::system);
        UserDefaults defaults(temp.path() / "settings-mirror.json");
        AppSettings settings(defaults);
        UpdateSettings updates(updater);
        SettingsWindowController controller(settings, updates, defaults);
        QWidget* shown = controller.window();
        shown->setAttribute(Qt::WA_DontShowOnScreen);
        controller.showWindow();
        QApplication::processEvents();
        const auto place = [&](QWidget* part, const QRect& rect) { return QRect(part->mapTo(shown, rect.topLeft()), rect.size()); };
        auto* appearance = shown->findChild<QComboBox*>("appearance");
        EXPECT_TRUE(appearance);
        QTabBar* tabs = controller.tabBar();
        SettingsPlaces found{shown->size(), appearance ? place(appearance, appearance->rect()) : QRect(),
                             place(tabs, tabs->tabRect(0)), place(tabs, tabs->tabRect(1))};
        shown->hide();
        return found;
    }
    enum class Segment { csv, markdown };
    static void click(const std::string& id, const Places& places, Segment segment) {
        const QPoint at = segment == Segment::csv ? places.csvSegment : places.markdownSegment;
        focus(id, at.x(), at.y());
    }
    // The table's header row at the top of the text, from the first column on, on the screen.
    static QRect tableHeader(const QRect& window, const Places& places) {
        return QRect(window.left() + places.text.left(), window.top() + places.text.top(), 300, places.rowHeight);
    }
    // The two rows below it, less a few pixels at either end. In text mode the header's place
    // holds the third line of text, so a table is told by its first grid line here, not by ink in
    // the header.
    static QRect tableRows(const QRect& window, const Places& places) {
        const QRect header = tableHeader(window, places);
        return QRect(header.left(), header.bottom() + 4, 300, 2 * places.rowHeight - 8);
    }
    // The menus the application shows: its windows smaller than the main window (a menu has no
    // title).
    static int openMenus() {
        int count = 0;
        std::istringstream ids(capture("xdotool search --onlyvisible --class '^Quorvex$' 2>/dev/null"));
        for (std::string menu; ids >> menu;) count += geometry(menu).width() < 800;
        return count;
    }
    // A Markdown file opened in the executable, and the click on its format bar's Markdown
    // segment once its text is drawn.
    struct ChosenMarkdown {
        std::string id;
        QRect frame;
        QRect page;  // the text's area on the screen, where the page shows
        QImage text; // the screen with the text drawn
    };
    ChosenMarkdown startAndChooseMarkdown(const std::string& name, const std::string& notes, const QString& program = QUORVEX_EXECUTABLE) {
        ChosenMarkdown shown;
        shown.id = start(temp.write(name, notes), program);
        EXPECT_FALSE(shown.id.empty()) << "no window";
        if (shown.id.empty()) return shown;
        shown.frame = geometry(shown.id);
        const Places places = this->places(name, notes, shown.frame, false);
        focus(shown.id);
        shown.page = places.text.translated(shown.frame.topLeft());
        shown.text = drawnText("1-text", shown.page);
        click(shown.id, places, Segment::markdown);
        return shown;
    }
    // A reference picture, taken once the document's text is drawn in area and stays as it is
    // between two looks: the window shows before its text is drawn.
    QImage drawnText(const std::string& name, const QRect& area) {
        QImage shown, previous;
        EXPECT_TRUE(eventually([&] {
            previous = std::exchange(shown, screenshot(name));
            return textDrawn(shown, area) && !previous.isNull() && previous.copy(area) == shown.copy(area);
        })) << "no text drawn";
        return shown;
    }

    // All typed bytes of a freshly opened document are in its journal once the recorded splices
    // place the add buffer's bytes up to that count. Keys the application has not handled yet are
    // in no journal: a kill as soon as the first record appears, on a loaded machine, lost them.
    bool journaled(std::size_t typed) {
        const fs::path journals = temp.path() / "STATE" / "Quorvex" / "Journals";
        return eventually([&] {
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(journals, error)) {
                if (entry.path().filename() != "ops") continue;
                const std::string records = TempDir::read(entry.path().string());
                int64_t placed = 0;
                for (const JournalRecord& record : JournalRecord::decode(byteView(records)).records)
                    for (const PieceTable::Piece& piece : record.operation.pieces)
                        if (piece.source == PieceTable::Piece::Source::added())
                            placed = std::max(placed, piece.start + piece.length);
                if (placed >= int64_t(typed)) return true;
            }
            return false;
        });
    }

    // A later start hands its file to the running instance and ends at once, whatever the running
    // one then shows.
    bool handOver(const std::string& path) {
        QProcess later;
        later.setProcessEnvironment(environment);
        later.start(QUORVEX_EXECUTABLE, {QString::fromStdString(path)});
        return later.waitForFinished(int(std::chrono::milliseconds(deadline).count())) &&
               later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0;
    }
    // Another program replaces the file, as editors and log rotation do: the open mapping keeps the
    // old text.
    static void replaceOnDisk(const std::string& path, const std::string& text) {
        std::ofstream(path + ".other", std::ios::binary) << text;
        fs::rename(path + ".other", path);
    }
    // Keys for the main window. The click on the empty part of the format bar gives the window the
    // keyboard back without moving the caret: with no window manager, a sheet took it when it went.
    static void press(const std::string& id, const std::string& keys) {
        focus(id, 450, 62);
        xdotool("key " + keys);
    }
    // Ctrl+S, done once the title loses its edited mark.
    bool saved(const std::string& id, const std::string& name) {
        press(id, "ctrl+s");
        return !window("^" + name + "$").empty();
    }
    // A later start hands the file over, and the running instance shows it.
    bool handedOver(const std::string& path) {
        return handOver(path) && !window("^" + fs::path(path).filename().string() + "$").empty();
    }
    // Typed at the end of the text (a click gives the window the keyboard), then saved.
    bool typedAtEndAndSaved(const std::string& id, const std::string& name, const std::string& typed) {
        focus(id);
        xdotool("key ctrl+End type " + typed);
        return !window("^" + name + "\\*$").empty() && saved(id, name);
    }
    // Return on an alert, which then goes.
    bool dismissed(const std::string& alert) {
        focus(alert, 20, 20);
        xdotool("key Return");
        return gone(alert);
    }
    // A Markdown file shown through the format bar where the preview cannot be shown: the text
    // gives way to the sentence that says why, and the application goes on, then quits.
    void previewSaysWhyAndTheApplicationStays(const QString& program = QUORVEX_EXECUTABLE) {
        const ChosenMarkdown chosen = startAndChooseMarkdown("notes.md", "# Release notes\n\nThe **table view** sorts columns.\n", program);
        ASSERT_FALSE(chosen.id.empty());
        // More than the caret's blink: the text gives way to the sentence.
        EXPECT_TRUE(eventually([&] { return changedPixels(chosen.text, screenshot("2-sentence"), chosen.page) > 200; }))
            << "nothing changed";
        ASSERT_EQ(app.state(), QProcess::Running) << "the application ended";
        const std::string id = window("^notes.md$");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(quit(id));
    }
    // The window is no longer shown.
    bool gone(const std::string& id) {
        return eventually([&] { return capture("xdotool search --onlyvisible --name '.' 2>/dev/null").find(id) == std::string::npos; });
    }
    // Saves until the file holds expected: a job whose result lands after one save edits the
    // document again, and the next Ctrl+S writes that too. A Ctrl+S that comes while another job
    // still holds the window (the replacements being applied) does nothing, so the chord is
    // pressed again unless the title loses its edited mark soon.
    ::testing::AssertionResult savedUntil(const std::string& id, const std::string& name, const std::string& path,
                                          const std::string& expected) {
        if (eventually([&] {
                EXPECT_EQ(std::system(("xdotool mousemove --window " + id + " 450 62 click 1 key ctrl+s").c_str()), 0);
                eventually([&] { return !line("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null").empty(); },
                           std::chrono::seconds(5));
                return TempDir::read(path) == expected;
            }))
            return ::testing::AssertionSuccess();
        screenshot("unexpected-" + name);
        const std::string saved = TempDir::read(path);
        return ::testing::AssertionFailure() << "the file holds " << saved.size() << " bytes beginning "
                                             << saved.substr(0, 40) << " and ending " << saved.substr(saved.size() - std::min<std::size_t>(saved.size(), 20));
    }
    // Puts text on the X clipboard; xclip serves it from the background until another owner comes.
    // Its claim on the clipboard can reach the server after it returns: done once the clipboard
    // answers with the text.
    void onClipboard(const std::string& text) {
        const std::string file = temp.write("clipboard.txt", text);
        ASSERT_EQ(std::system(("xclip -selection clipboard -i '" + file + "' > /dev/null 2>&1").c_str()), 0);
        ASSERT_TRUE(eventually([&] {
            return capture("xclip -selection clipboard -o 2>/dev/null | wc -c") == std::to_string(text.size()) + "\n";
        })) << "the clipboard does not hold the text";
    }
    // Find & Replace filled in; Return in the replacement field is Replace All, sent in one run with
    // the xdotool commands that follow it, so that they reach the window while the count runs.
    void replaceAll(const std::string& id, const std::string& pattern, const std::string& replacement, bool regex,
                    const std::string& then = "") {
        focus(id);
        xdotool("key ctrl+alt+f");
        if (regex) {
            // The search options button at the find field's left, then its second item.
            focus(id, 240, 92);
            xdotool("key Down Down Return");
            focus(id, 400, 92);
        }
        xdotool("key ctrl+a BackSpace");
        xdotool("type --delay 10 '" + pattern + "'");
        xdotool("key Tab ctrl+a BackSpace");
        if (!replacement.empty()) xdotool("type --delay 10 '" + replacement + "'");
        xdotool("key Return " + then);
    }

    bool ended() {
        if (!app.waitForFinished(int(std::chrono::milliseconds(deadline).count()))) return false;
        return app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    }
    // Quits with Ctrl+Q. Without a window manager the window becomes active only once the
    // application has handled the click's focus change; on a loaded machine the chord can come
    // first and reach no active window, so it is pressed again while the application still runs
    // (a second chord reaching a quitting application does nothing more).
    bool quit(const std::string& id) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        do {
            // Not checked: the window goes away as the application ends, maybe between the two.
            [[maybe_unused]] const int status =
                std::system(("xdotool mousemove --window " + id + " 450 300 click 1 key ctrl+q 2>/dev/null").c_str());
            if (app.waitForFinished(3000)) {
                const bool normal = app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
                if (!normal) std::fprintf(stderr, "the application ended with status %d (%s)\n", app.exitCode(),
                                          app.exitStatus() == QProcess::NormalExit ? "exit" : "crash");
                return normal;
            }
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // A window manager that draws a title bar, and Alt+F10 to maximize the active window and
    // back, as desktops have it: jwm unless the parent names another.
    void startFramingWindowManager(QProcess& manager) {
        const char* named = std::getenv(windowManagerVariable);
        const std::string name = named ? named : "jwm";
        QStringList arguments;
        // A home of its own: what a window manager writes there at its first start (fluxbox copies
        // its defaults) is then never shared with another run, nor left from one.
        QProcessEnvironment managerEnvironment = QProcessEnvironment::systemEnvironment();
        managerEnvironment.insert("HOME", QString::fromStdString((temp.path() / "manager-home").string()));
        fs::create_directories(temp.path() / "manager-home");
        manager.setProcessEnvironment(managerEnvironment);
        if (name == "jwm") {
            arguments = {"-f", QString::fromStdString(temp.write("jwmrc", "<?xml version=\"1.0\"?>\n<JWM>\n  <FocusModel>click</FocusModel>\n"
                                                                          "  <Key mask=\"A\" key=\"F10\">maximize</Key>\n</JWM>\n"))};
        } else if (name == "fluxbox") {
            const std::string keys = temp.write("fluxbox-keys", "Mod1 F10 :Maximize\n");
            arguments = {"-rc", QString::fromStdString(temp.write("fluxbox-init", "session.keyFile: " + keys + "\n"))};
        }
        if (name == "xfwm4") {
            // It reads its settings over a session bus, and without one does not start. The bus
            // ends with it, and it with the virtual server: it is left to end so, the bus not left
            // behind, and nothing of theirs holds this run's output.
            QProcess detached;
            detached.setProcessEnvironment(managerEnvironment);
            detached.setProgram("dbus-run-session");
            detached.setArguments({"--", "env", "NO_AT_BRIDGE=1", "xfwm4", "--compositor=off"});
            detached.setStandardOutputFile(QProcess::nullDevice());
            detached.setStandardErrorFile(QProcess::nullDevice());
            ASSERT_TRUE(detached.startDetached());
        } else {
            manager.setProcessChannelMode(QProcess::ForwardedChannels);
            manager.start(QString::fromStdString(name), arguments);
            ASSERT_TRUE(manager.waitForStarted());
        }
        ASSERT_TRUE(eventually([] { return capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos; }))
            << "the window manager did not start";
    }
    // The area inside the frame on the screen, and what the window manager says of the window.
    struct Framed {
        QRect content;
        std::string extents;
        bool maximized = false;
        std::string text() const {
            return std::to_string(content.x()) + "," + std::to_string(content.y()) + " " + std::to_string(content.width()) + "x" +
                   std::to_string(content.height()) + (maximized ? " maximized" : "") + " frame " + extents;
        }
        // The frame around the content, from the extents "left, right, top, bottom".
        QRect frame() const {
            int left = 0, right = 0, top = 0, bottom = 0;
            std::sscanf(extents.c_str(), "%d, %d, %d, %d", &left, &right, &top, &bottom);
            return content.adjusted(-left, -top, right, bottom);
        }
    };
    static Framed framed(const std::string& id) {
        Framed shown;
        const std::string info = capture("xwininfo -id " + id + " 2>/dev/null");
        std::smatch m;
        static const std::regex place(R"(Absolute upper-left X:\s+(-?\d+)[\s\S]*Absolute upper-left Y:\s+(-?\d+)[\s\S]*Width:\s+(\d+)[\s\S]*Height:\s+(\d+))");
        if (std::regex_search(info, m, place)) shown.content = QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
        const std::string properties = capture("xprop -id " + id + " _NET_FRAME_EXTENTS _NET_WM_STATE 2>/dev/null");
        static const std::regex extents(R"(_NET_FRAME_EXTENTS\(CARDINAL\) = ([\d, ]+))");
        if (std::regex_search(properties, m, extents)) shown.extents = m[1];
        shown.maximized = properties.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                          properties.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
        return shown;
    }
    // Starts the application without a file and returns its window.
    std::string launchedWindow(const QStringList& arguments = {}) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        launch(arguments);
        EXPECT_TRUE(app.waitForStarted());
        return window(arguments.isEmpty() ? "^Quorvex$" : "^" + fs::path(arguments.front().toStdString()).filename().string() + "$");
    }
    // Where the window settles: framed, and the same at two looks in a row.
    static std::pair<bool, Framed> settled(const std::string& id, const std::function<bool(const Framed&)>& wanted) {
        Framed previous, now;
        const bool came = eventually([&] {
            previous = std::exchange(now, framed(id));
            return !now.extents.empty() && now.content == previous.content && wanted(now);
        }, std::chrono::seconds(30));
        return {came, now};
    }

    TempDir temp;
    QProcessEnvironment environment;
    const fs::path heldPasteEnd = temp.path() / "held-paste-end";
    QProcess app;
    fs::path shots;
};

std::string logLines(int count, int every, const std::string& word) {
    std::string text;
    for (int line = 0; line < count; ++line)
        text += "2026-12-14T10:" + std::to_string(line % 60) + " INFO request " + std::to_string(line) +
                (line % every == 0 ? " " + word : std::string()) + " served\n";
    return text;
}

std::string readBytes(const std::string& path, std::streamoff offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// Lines that a pattern of the form "word|[a-z ]+Q" is slow to count in: each filler line costs it
// time in the square of its length, so the count runs for a second or more on a small file.
std::string slowToCount(int count, const std::function<std::string(int)>& line) {
    const std::string filler = [] {
        std::string words;
        while (words.size() < 250) words += "filler words that never match the expression ";
        return words.substr(0, 250);
    }();
    std::string text;
    for (int i = 0; i < count; ++i) text += line(i) + "\n" + filler + "\n";
    return text;
}

TEST(EndToEnd, TypingSavingAndQuitting) { runUnderXvfb("TypingSavingAndQuitting"); }
TEST(EndToEnd, FindReplaceAllSaveAndRecoveryAfterAKill) { runUnderXvfb("FindReplaceAllSaveAndRecoveryAfterAKill"); }
TEST(EndToEnd, TableSortAndMarkdownPreview) { runUnderXvfb("TableSortAndMarkdownPreview"); }
TEST(EndToEnd, KeysTypedRightAfterAHeaderClickLandInTheCaretsCell) { runUnderXvfb("KeysTypedRightAfterAHeaderClickLandInTheCaretsCell"); }
TEST(EndToEnd, APendingReplaceAllComesBackAfterAKill) { runUnderXvfb("APendingReplaceAllComesBackAfterAKill"); }
TEST(EndToEnd, DamagedStateFilesAreToldAndTheWindowStarts) { runUnderXvfb("DamagedStateFilesAreToldAndTheWindowStarts"); }
TEST(EndToEnd, APreviewImageNamingAFIFOLetsQuitEnd) { runUnderXvfb("APreviewImageNamingAFIFOLetsQuitEnd"); }
TEST(EndToEnd, HandOversThatShowAlerts) { runUnderXvfb("HandOversThatShowAlerts"); }
TEST(EndToEnd, TypingAndReloadingWhileReplaceAllCountsAndTypingAfterASave) {
    runUnderXvfb("TypingAndReloadingWhileReplaceAllCountsAndTypingAfterASave");
}
TEST(EndToEnd, LargePastesWithReplaceAllAReloadAndAMovedCaret) {
    runUnderXvfb("LargePastesWithReplaceAllAReloadAndAMovedCaret");
}
TEST(EndToEnd, JobsWriteNothingOverAChangedFileAndComparisonDocumentsStay) {
    runUnderXvfb("JobsWriteNothingOverAChangedFileAndComparisonDocumentsStay");
}
TEST(EndToEnd, AFormattingRunThenReloadsOfATableAndOfText) { runUnderXvfb("AFormattingRunThenReloadsOfATableAndOfText"); }
TEST(EndToEnd, AKilledSaveLeavesNoTemporaryFileAfterTheRelaunch) {
    runUnderXvfb("AKilledSaveLeavesNoTemporaryFileAfterTheRelaunch");
}
TEST(EndToEnd, AFileNameThatIsNotUTF8OpensSavesAndComesBackWithTheSession) {
    runUnderXvfb("AFileNameThatIsNotUTF8OpensSavesAndComesBackWithTheSession");
}
TEST(EndToEnd, TheLaunchChecksForUpdatesWhenAutomaticChecksAreOn) {
    runUnderXvfb("TheLaunchChecksForUpdatesWhenAutomaticChecksAreOn");
}
TEST(EndToEnd, ANewDocumentTakesTypingAndCtrlShiftTabStepsBack) { runUnderXvfb("ANewDocumentTakesTypingAndCtrlShiftTabStepsBack"); }
TEST(EndToEnd, MenuKeysOpenOneMenuEachAndEscapeGivesTheKeysBack) { runUnderXvfb("MenuKeysOpenOneMenuEachAndEscapeGivesTheKeysBack"); }
TEST(EndToEnd, TheCommandMakesAMissingFileOnceTheWindowOpens) { runUnderXvfb("TheCommandMakesAMissingFileOnceTheWindowOpens"); }
TEST(EndToEnd, AJournalThatStopsWhileTypingIsToldAndTheKeysTypedOnLand) {
    runUnderXvfb("AJournalThatStopsWhileTypingIsToldAndTheKeysTypedOnLand");
}
TEST(EndToEnd, ThePreviewsMenuComesWithARightClickAndTheMenuKeys) { runUnderXvfb("ThePreviewsMenuComesWithARightClickAndTheMenuKeys"); }
TEST(EndToEnd, AJournalFolderThatIsNotTheUsersGivesWayAndTheTypingComesBackAfterAKill) {
    runUnderXvfb("AJournalFolderThatIsNotTheUsersGivesWayAndTheTypingComesBackAfterAKill");
}
TEST(EndToEnd, APreviewModuleCutShortIsRefusedAndTheApplicationStays) {
    runUnderXvfb("APreviewModuleCutShortIsRefusedAndTheApplicationStays");
}
TEST(EndToEnd, AsRootThePreviewSaysWhyAndTheApplicationStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root cannot start the browser engine's sandbox";
    runUnderXvfb("AsRootThePreviewSaysWhyAndTheApplicationStays");
}

// A child test that needs a window manager framing the window: jwm, which the suite's set-up
// installs; skipped where it is missing.
void runUnderFramingWindowManager(const std::string& childTest, const std::string& screen = "1280x1024") {
    if (!installed("jwm")) GTEST_SKIP() << "no window manager to frame the window: jwm is not installed (scripts/install-deps installs it)";
    runUnderXvfb(childTest, screen);
}

// Under each window manager installed of those that differ in what they take for the place a
// window goes back to from maximized.
TEST(EndToEnd, TheWindowComesBackInItsFrameAndMaximized) {
    int ran = 0;
    for (const char* manager : {"jwm", "icewm", "fluxbox", "xfwm4"}) {
        if (!installed(manager) || (std::string(manager) == "xfwm4" && !installed("dbus-run-session"))) continue;
        SCOPED_TRACE(manager);
        runUnderXvfb("TheWindowComesBackInItsFrameAndMaximized", "1280x1024", manager);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no window manager to frame the window: jwm is not installed (scripts/install-deps installs it)";
}

// The main window as a window manager frames it, with a title bar above it: each launch brings it
// back where it was (not lower by the title bar, not smaller), maximized when it was, with its
// status bar on the screen, and unmaximized it goes back to the place it had before.
TEST_F(EndToEndChild, DISABLED_TheWindowComesBackInItsFrameAndMaximized) {
    QProcess manager;
    startFramingWindowManager(manager);
    const auto any = [](const Framed&) { return true; };

    std::string id = launchedWindow();
    ASSERT_FALSE(id.empty()) << "no window";
    const auto [framedAtAll, first] = settled(id, any);
    ASSERT_TRUE(framedAtAll) << "the window manager did not frame the window: " << first.text();
    screenshot("1-first-launch");
    ASSERT_TRUE(quit(id));

    id = launchedWindow();
    ASSERT_FALSE(id.empty()) << "no window at the second launch";
    const auto [samePlace, second] = settled(id, [&](const Framed& shown) { return shown.content == first.content; });
    screenshot("2-second-launch");
    EXPECT_TRUE(samePlace) << "first " << first.text() << ", then " << second.text();

    focus(id);
    xdotool("key alt+F10");
    const auto [maximizedAtAll, maximized] = settled(id, [](const Framed& shown) { return shown.maximized; });
    ASSERT_TRUE(maximizedAtAll) << "Alt+F10 did not maximize the window: " << maximized.text();
    screenshot("3-maximized");
    ASSERT_TRUE(quit(id));

    id = launchedWindow();
    ASSERT_FALSE(id.empty()) << "no window at the third launch";
    const auto [stillMaximized, third] =
        settled(id, [&](const Framed& shown) { return shown.maximized && shown.content == maximized.content; });
    screenshot("4-third-launch");
    EXPECT_TRUE(stillMaximized) << "maximized " << maximized.text() << ", then " << third.text();
    EXPECT_LE(third.content.bottom(), QGuiApplication::primaryScreen()->geometry().bottom()) << "the status bar is below the screen";

    focus(id);
    xdotool("key alt+F10");
    const auto [backInPlace, unmaximized] =
        settled(id, [&](const Framed& shown) { return !shown.maximized && shown.content == first.content; });
    screenshot("5-unmaximized");
    EXPECT_TRUE(backInPlace) << "first " << first.text() << ", unmaximized " << unmaximized.text();
    ASSERT_TRUE(quit(id));
    manager.kill();
    manager.waitForFinished();
}

TEST(EndToEnd, AWindowSavedOnALargerScreenOpensWhollyOnASmallerOne) {
    runUnderFramingWindowManager("AWindowSavedOnALargerScreenOpensWhollyOnASmallerOne", "800x600");
}

// The window's place as saved on a 1600 by 1000 screen, launched on an 800 by 600 one: the whole
// frame, title bar and status bar, is on the screen, maximized when it was, and unmaximized it
// still is.
TEST_F(EndToEndChild, DISABLED_AWindowSavedOnALargerScreenOpensWhollyOnASmallerOne) {
    QProcess manager;
    startFramingWindowManager(manager);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(800, 600));
    // The toolkit's record of the window, as the larger screen left it.
    auto saved = [&](const QRect& frame, const QRect& normal, bool maximized, const QRect& geometry) {
        QByteArray record;
        QDataStream stream(&record, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << normal << qint32(0) << quint8(maximized)
               << quint8(0) << qint32(1600) << geometry;
        fs::create_directories(temp.path() / "CONFIG" / "Quorvex");
        std::ofstream(temp.path() / "CONFIG" / "Quorvex" / "defaults.json")
            << "{\"QuorvexMainWindow\": \"" << record.toBase64().toStdString() << "\"}";
    };
    auto onScreen = [&](const Framed& shown) { return screen.contains(shown.frame()); };

    saved({0, 0, 1600, 1000}, {300, 200, 1100, 760}, true, {0, 20, 1600, 980});
    std::string id = launchedWindow();
    ASSERT_FALSE(id.empty()) << "no window";
    const auto [maximizedAtAll, maximized] = settled(id, [](const Framed& shown) { return shown.maximized; });
    screenshot("1-maximized");
    ASSERT_TRUE(maximizedAtAll) << "the maximized state was dropped: " << maximized.text();
    EXPECT_TRUE(onScreen(maximized)) << maximized.text();
    focus(id);
    xdotool("key alt+F10");
    const auto [unmaximizedAtAll, unmaximized] = settled(id, [](const Framed& shown) { return !shown.maximized; });
    screenshot("2-unmaximized");
    ASSERT_TRUE(unmaximizedAtAll) << unmaximized.text();
    EXPECT_TRUE(onScreen(unmaximized)) << "the place it went back to is off the screen: " << unmaximized.text();
    ASSERT_TRUE(quit(id));

    // Not maximized: larger than this screen, and past its right and bottom edges.
    saved({396, 276, 1108, 790}, {400, 300, 1100, 760}, false, {400, 300, 1100, 760});
    id = launchedWindow();
    ASSERT_FALSE(id.empty()) << "no window at the second launch";
    const auto [framedAtAll, shown] = settled(id, [](const Framed&) { return true; });
    screenshot("3-not-maximized");
    ASSERT_TRUE(framedAtAll) << shown.text();
    EXPECT_FALSE(shown.maximized);
    EXPECT_TRUE(onScreen(shown)) << shown.text();
    ASSERT_TRUE(quit(id));
    manager.kill();
    manager.waitForFinished();
}

TEST(EndToEnd, ANarrowWindowWithTheInfoPaneKeepsTheDocumentsBarsWhole) {
    runUnderFramingWindowManager("ANarrowWindowWithTheInfoPaneKeepsTheDocumentsBarsWhole");
}

// With the info pane and the find bar open, the user drags the window as narrow as it goes: the
// sidebar and the pane give way, and the document's column keeps the room its format bar's mode
// selector needs (measured here, with the same fonts), so no segment's title is cut.
TEST_F(EndToEndChild, DISABLED_ANarrowWindowWithTheInfoPaneKeepsTheDocumentsBarsWhole) {
    QProcess manager;
    startFramingWindowManager(manager);
    const std::string file = temp.write("sizes.txt", "alpha 1\nbeta 2\n");
    const std::string id = launchedWindow({QString::fromStdString(file)});
    ASSERT_FALSE(id.empty()) << "no window";
    const auto [framedAtAll, wide] = settled(id, [](const Framed&) { return true; });
    ASSERT_TRUE(framedAtAll) << wide.text();
    focus(id);
    xdotool("key ctrl+i");
    xdotool("key ctrl+f");
    screenshot("1-wide");
    xdotool("windowsize " + id + " 300 500");
    const auto [narrowed, narrow] = settled(id, [&](const Framed& shown) { return shown.content.width() < wide.content.width(); });
    screenshot("2-narrow");
    ASSERT_TRUE(narrowed) << "the window did not get narrower: " << narrow.text();
    FormatBar bar;
    int selector = 0;
    for (const FormatBar::Mode mode : {FormatBar::Mode::text, FormatBar::Mode::csv, FormatBar::Mode::markdown})
        selector += bar.segment(mode)->sizeHint().width();
    const int sidebarAtLeast = 190, divider = 1, paneAtLeast = 180, barMargins = 2 * 10;
    EXPECT_GE(narrow.content.width(), sidebarAtLeast + divider + paneAtLeast + selector + barMargins)
        << "the document's column is narrower than its format bar's mode selector: " << narrow.text();
    ASSERT_TRUE(quit(id));
    manager.kill();
    manager.waitForFinished();
}

TEST(EndToEnd, AnAlertsPathGoesToTheNextLineWholeAndIsCopiedExactly) {
    runUnderFramingWindowManager("AnAlertsPathGoesToTheNextLineWholeAndIsCopiedExactly");
}

// The notice of a journal folder that is a FIFO names the folder's path. The document's name is
// chosen, with this machine's fonts, so that the toolkit's own lines would end one right after
// the path's leading slash ("The folder “/", then "tmp/…"). The alert's lines on the screen are
// those its label lays out (the same code and fonts, here), where the path goes to the next line
// whole or is cut only after a separator; selected and copied, the text is the notice exactly.
TEST_F(EndToEndChild, DISABLED_AnAlertsPathGoesToTheNextLineWholeAndIsCopiedExactly) {
    QProcess manager;
    startFramingWindowManager(manager);
    const fs::path journals = temp.path() / "state" / "Quorvex" / "Journals";
    fs::create_directories(journals.parent_path());
    ASSERT_EQ(::mkfifo(journals.c_str(), 0600), 0);
    environment.insert("XDG_STATE_HOME", QString::fromStdString((temp.path() / "state").string()));
    const QString path = QString::fromStdString(journals.string());
    auto sentence = [&](const QString& name) {
        return "Changes to " + name + " are not being protected against a crash. The folder \u201C" + path +
               "\u201D is not a folder that can be opened.";
    };
    const QString title = QString::fromUtf8(AppDelegate::defaultNoticeMessage);
    // The alert as the application makes it, laid out here but never put on the screen.
    auto mirror = [&](const QString& text) {
        QMessageBox* made = Alert::sheet(title, text, {"OK"}, nullptr);
        made->setAttribute(Qt::WA_DontShowOnScreen);
        made->show();
        return std::unique_ptr<QMessageBox>(made);
    };
    auto informative = [](QMessageBox& alert) { return alert.findChild<QLabel*>("qt_msgbox_informativelabel"); };
    // Whether the toolkit's own lines of text at the label's width end one after the leading slash.
    auto cutAfterTheSlash = [&](QMessageBox& alert, const QString& text) {
        QLabel* label = informative(alert);
        QTextLayout layout(text, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        bool cut = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            cut = cut || text.mid(line.textStart(), line.textLength()).endsWith(u"\u201C/");
        }
        layout.endLayout();
        return cut;
    };
    QString name;
    for (int length = 1; length < 80 && name.isEmpty(); ++length) {
        const QString candidate = QString(length, u'n') + ".txt";
        auto alert = mirror(sentence(candidate));
        if (cutAfterTheSlash(*alert, sentence(candidate))) name = candidate;
    }
    ASSERT_FALSE(name.isEmpty()) << "no name makes the toolkit cut the path after its slash with these fonts";
    const QString text = sentence(name);
    const std::string file = temp.write(name.toStdString(), "notes\n");

    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    launch({QString::fromStdString(file)});
    ASSERT_TRUE(app.waitForStarted());
    const std::string shownAlert = alert();
    ASSERT_FALSE(shownAlert.empty()) << "no alert";
    const auto [framedAtAll, shownPlace] = settled(shownAlert, [](const Framed&) { return true; });
    ASSERT_TRUE(framedAtAll) << shownPlace.text();

    auto made = mirror(text);
    QLabel* label = informative(*made);
    ASSERT_TRUE(label);
    ASSERT_EQ(shownPlace.content.size(), made->size()) << "the alert is not laid out as here: " << shownPlace.text();
    const std::vector<QString> lines = WholePaths::lines(*label);
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        EXPECT_FALSE(lines[index].endsWith(u"\u201C/") || lines[index].endsWith(u"\u201C")) << lines[index].toStdString();
        const qsizetype at = text.indexOf(lines[index + 1]);
        const bool insidePath = at > text.indexOf(path) && at < text.indexOf(path) + path.size();
        EXPECT_TRUE(!insidePath || text[at - 1] == u'/') << "cut inside a name: " << lines[index].toStdString();
    }
    // On the screen: a row of text for each line, each ending where its text ends.
    const QRect area = QRect(label->mapTo(made.get(), label->contentsRect().topLeft()), label->contentsRect().size())
                           .translated(shownPlace.content.topLeft());
    std::vector<std::pair<int, int>> rows; // the rows' ink: top, right edge
    auto readRows = [&](const QImage& shot) {
        rows.clear();
        bool inRow = false;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int right = -1;
            for (int x = area.left(); x <= area.right(); ++x)
                if (QColor(shot.pixel(x, y)).lightness() < 160) right = x;
            if (right >= 0 && !inRow) rows.push_back({y, right});
            else if (right >= 0) rows.back().second = std::max(rows.back().second, right);
            inRow = right >= 0;
        }
    };
    // The window manager frames the alert a moment before the alert paints its first frame.
    eventually([&] {
        readRows(screenshot("1-alert"));
        return rows.size() >= lines.size();
    }, std::chrono::seconds(10));
    ASSERT_EQ(rows.size(), lines.size()) << "rows of text on the screen";
    const QFontMetricsF metrics(label->font());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const int ends = area.left() + int(std::lround(metrics.horizontalAdvance(lines[index].trimmed())));
        EXPECT_NEAR(rows[index].second, ends, 4) << "line " << index << ": " << lines[index].toStdString();
    }

    // Selected with the keyboard in the label and copied.
    focus(shownAlert, area.left() - shownPlace.content.left() + 5, area.top() - shownPlace.content.top() + 5);
    xdotool("key ctrl+a ctrl+c");
    EXPECT_TRUE(eventually([&] { return QString::fromStdString(capture("xclip -selection clipboard -o 2>/dev/null")) == text; },
                           std::chrono::seconds(30)))
        << capture("xclip -selection clipboard -o 2>/dev/null");
    xdotool("key Escape");
    // Appended: GCC 12 takes "^" + a string for an overlapping copy.
    std::string shownName = "^";
    shownName.append(name.toStdString()).append("$");
    const std::string main = window(shownName);
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(quit(main));
    manager.kill();
    manager.waitForFinished();
}

TEST(EndToEnd, TheDarkLookEdgesTheFieldsMarksTheCurrentMatchAndOnlyTheSelectedTab) {
    runUnderFramingWindowManager("TheDarkLookEdgesTheFieldsMarksTheCurrentMatchAndOnlyTheSelectedTab");
}

// The user picks Dark in Settings and searches a word that occurs several times with Find &
// Replace shown. Read from the screen: only the selected Settings tab stands apart, the other has
// no light line along its foot; each field, without the keyboard, has an edge at 3:1 against its
// bar; the current match is told from the others by more than hue, at 3:1 between their grounds or
// by a mark around it at 3:1 against its ground and the page.
TEST_F(EndToEndChild, DISABLED_TheDarkLookEdgesTheFieldsMarksTheCurrentMatchAndOnlyTheSelectedTab) {
    QProcess manager;
    startFramingWindowManager(manager);
    const auto any = [](const Framed&) { return true; };
    const std::string contents = "alpha needle beta\ngamma delta\nepsilon needle zeta\neta theta\niota needle kappa\n"
                                 "lambda mu\nnu needle xi\nomicron pi\n";
    const std::string file = temp.write("haystack.txt", contents);
    const std::string id = launchedWindow({QString::fromStdString(file)});
    ASSERT_FALSE(id.empty()) << "no window";
    const auto [framedAtAll, main] = settled(id, any);
    ASSERT_TRUE(framedAtAll) << main.text();

    // Dark, chosen in the Appearance menu of Settings.
    focus(id);
    xdotool("key ctrl+comma");
    const std::string settingsId = window("^General$");
    ASSERT_FALSE(settingsId.empty()) << "no settings window";
    const auto [settingsFramed, settings] = settled(settingsId, any);
    ASSERT_TRUE(settingsFramed) << settings.text();
    const SettingsPlaces pane = settingsPlaces();
    ASSERT_EQ(settings.content.size(), pane.window) << "the settings window is not laid out as here: " << settings.text();
    const int menusBefore = openMenus();
    focus(settingsId, pane.appearance.center().x(), pane.appearance.center().y());
    ASSERT_TRUE(eventually([&] { return openMenus() > menusBefore; })) << "the appearance menu did not open";
    xdotool("key Down Down Return");
    // What is read from the screen is waited for: a repaint can come after the window turns dark,
    // or after the field loses the keyboard. Long enough for a loaded machine, short for a failure.
    const auto settle = std::chrono::seconds(60);
    const QPoint corner = settings.content.bottomRight() - QPoint(3, 3);
    QImage shot;
    auto dark = [&] { return QColor(shot.pixel(corner)).lightness() < 80; };
    // A tab is marked by a line along its foot that stands out from the window at 3:1.
    auto marked = [&](const QRect& tab) {
        const QColor ground(shot.pixel(corner));
        const QRect foot = QRect(tab.left() + 4, tab.bottom() - 3, tab.width() - 8, 7).translated(settings.content.topLeft());
        for (int y = foot.top(); y <= foot.bottom(); ++y) {
            int light = 0;
            for (int x = foot.left(); x <= foot.right(); ++x) light += contrast(QColor(shot.pixel(x, y)), ground) >= 3.0;
            if (light * 4 >= foot.width() * 3) return true;
        }
        return false;
    };
    auto tabGround = [&](const QRect& tab) { return commonest(shot, tab.adjusted(3, 3, -3, -3).translated(settings.content.topLeft())).first; };
    auto selectedApart = [&] { return marked(pane.selected) || tabGround(pane.selected) != tabGround(pane.other); };
    eventually([&] { return (shot = screenshot("1-settings-dark"), dark()) && !marked(pane.other) && selectedApart(); }, settle);
    ASSERT_TRUE(dark()) << "the settings window did not turn dark";
    EXPECT_FALSE(marked(pane.other)) << "a light line under the tab that is not selected";
    EXPECT_TRUE(selectedApart()) << "the selected tab looks like the other";
    xdotool("key ctrl+w");
    ASSERT_TRUE(gone(settingsId)) << "the settings window stays";

    const Places places = this->places("haystack.txt", contents, main.content, false, true);
    focus(id);
    xdotool("key ctrl+alt+f");
    xdotool("type --delay 20 needle");
    xdotool("key Return");
    // The keyboard goes back to the text, below its lines: neither field has it.
    focus(id, places.text.center().x(), places.text.bottom() - 10);
    const QRect page = places.text.translated(main.content.topLeft());

    // The grounds of the matches: the two commonest saturated colours of the page, the others'
    // about three times the current one's (a blend of a glyph's edge is far rarer).
    QRgb current = 0, other = 0;
    auto matchGrounds = [&] {
        std::map<QRgb, int> counts;
        for (int y = page.top(); y <= page.bottom(); ++y)
            for (int x = page.left(); x <= page.right(); ++x)
                if (QColor(shot.pixel(x, y)).hsvSaturation() > 60) ++counts[shot.pixel(x, y)];
        std::vector<std::pair<int, QRgb>> ranked;
        for (const auto& [colour, count] : counts) ranked.push_back({count, colour});
        std::sort(ranked.rbegin(), ranked.rend());
        if (ranked.size() < 2 || ranked[1].first * 5 < ranked[0].first) return false;
        other = ranked[0].second;
        current = ranked[1].second;
        return true;
    };
    // Told apart: 3:1 between the grounds, or a mark, the ring around the current match's ground
    // mostly one colour at 3:1 against that ground and against the page.
    std::string apart;
    auto toldApart = [&] {
        QRect currentMatch;
        for (int y = page.top(); y <= page.bottom(); ++y)
            for (int x = page.left(); x <= page.right(); ++x)
                if (shot.pixel(x, y) == current) currentMatch |= QRect(x, y, 1, 1);
        const QRgb pageGround = commonest(shot, page).first;
        const QRect ring = currentMatch.adjusted(-1, -1, 1, 1);
        std::map<QRgb, int> ringColours;
        int ringPixels = 0;
        for (int x = ring.left(); x <= ring.right(); ++x, ringPixels += 2) ++ringColours[shot.pixel(x, ring.top())], ++ringColours[shot.pixel(x, ring.bottom())];
        for (int y = ring.top() + 1; y < ring.bottom(); ++y, ringPixels += 2) ++ringColours[shot.pixel(ring.left(), y)], ++ringColours[shot.pixel(ring.right(), y)];
        const auto [markColour, markPixels] = *std::max_element(ringColours.begin(), ringColours.end(),
                                                                [](const auto& one, const auto& two) { return one.second < two.second; });
        const double between = contrast(QColor(current), QColor(other));
        apart = "the current match " + QColor(current).name().toStdString() + " beside another " + QColor(other).name().toStdString() +
                " at " + std::to_string(between) + ":1, its ring " + QColor(markColour).name().toStdString() + " on " +
                std::to_string(markPixels) + " of " + std::to_string(ringPixels) + " pixels";
        return between >= 3.0 || (markPixels * 10 >= ringPixels * 6 && contrast(QColor(markColour), QColor(current)) >= 3.0 &&
                                  contrast(QColor(markColour), QColor(pageGround)) >= 3.0);
    };
    // Each field's edge, the least of its four sides, against the bar just outside it.
    auto leastEdge = [&](const QRect& placed) {
        const QRect field = placed.translated(main.content.topLeft());
        const QColor bar(shot.pixel(field.center().x(), field.top() - 3));
        auto edge = [&](QPoint at, QPoint inward) {
            return std::max(contrast(QColor(shot.pixel(at)), bar), contrast(QColor(shot.pixel(at + inward)), bar));
        };
        return std::min({edge({field.center().x(), field.top()}, {0, 1}), edge({field.center().x(), field.bottom()}, {0, -1}),
                         edge({field.left(), field.center().y()}, {1, 0}), edge({field.right(), field.center().y()}, {-1, 0})});
    };
    auto edged = [&] { return leastEdge(places.searchField) >= 3.0 && leastEdge(places.replacementField) >= 3.0; };
    eventually([&] { return (shot = screenshot("2-found"), matchGrounds()) && toldApart() && edged(); }, settle);
    ASSERT_TRUE(matchGrounds()) << "no current match and others shown";
    EXPECT_TRUE(toldApart()) << apart;
    EXPECT_GE(leastEdge(places.searchField), 3.0) << "the search field's edge is not seen on the bar";
    EXPECT_GE(leastEdge(places.replacementField), 3.0) << "the replacement field's edge is not seen on the bar";
    ASSERT_TRUE(quit(id));
    manager.kill();
    manager.waitForFinished();
}

// The quorvex command as a terminal user runs it, "--" ending the options: a file whose name
// begins with "-" and does not exist yet is made empty and shown; quitting leaves it there.
TEST_F(EndToEndChild, DISABLED_TheCommandMakesAMissingFileOnceTheWindowOpens) {
    const std::string missing = temp.file("-new notes.txt");
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.setWorkingDirectory(QString::fromStdString(temp.path().string()));
    launch({"--", "-new notes.txt"}, QUORVEX_LAUNCHER);
    ASSERT_TRUE(app.waitForStarted());
    const std::string id = window("^-new notes\\.txt$");
    ASSERT_FALSE(id.empty()) << "no window showing the new file";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(missing)));
    EXPECT_EQ(fs::file_size(missing), 0u);
    ASSERT_TRUE(quit(id));
    EXPECT_TRUE(fs::is_regular_file(missing));
}

// The journal stops taking writes as the user types (the disk fills, here through the test hook
// that fails the journal's writes while its file exists): the window says so in an alert beside
// it that leaves it the keyboard, so the keys typed on land in the text. Once space frees the next
// key protects the document again, which a kill -9 and the next launch show.
TEST_F(EndToEndChild, DISABLED_AJournalThatStopsWhileTypingIsToldAndTheKeysTypedOnLand) {
    const fs::path full = temp.path() / "journal-full";
    environment.insert("QUORVEX_JOURNAL_FULL", QString::fromStdString(full.string()));
    const std::string file = temp.write("notes.txt", "text\n");
    const std::string id = start(file);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+End");
    xdotool("type --delay 30 'ab'");
    ASSERT_TRUE(journaled(2));
    std::ofstream(full).put('\n');
    xdotool("type --delay 30 'cdef'");
    const std::string notice = alert();
    ASSERT_FALSE(notice.empty()) << "nothing told that the changes are not protected";
    screenshot("1-not-protected");
    // Typed with no click first: the keyboard never left the text.
    xdotool("type --delay 30 'ghi'");
    fs::remove(full);
    xdotool("type --delay 30 'j'");
    ASSERT_TRUE(journaled(10)) << "protection did not come back once space freed";
    crash();

    ASSERT_TRUE(relaunchAndRecover(file)) << "no recovery prompt";
    const std::string recovered = window("^notes.txt\\*$");
    ASSERT_FALSE(recovered.empty()) << "the recovered edits do not show";
    ASSERT_TRUE(saved(recovered, "notes.txt"));
    ASSERT_TRUE(quit(recovered));
    EXPECT_EQ(TempDir::read(file), "text\nabcdefghij");
}

// The file's journal folder in the user's state folder is not theirs: another user's (made by root)
// or else a symbolic link. The window says so over the document and its changes go to a journal of
// the user's own, which the next launch after a kill -9 brings back; the other folder is left as it
// was.
TEST_F(EndToEndChild, DISABLED_AJournalFolderThatIsNotTheUsersGivesWayAndTheTypingComesBackAfterAKill) {
    const std::string file = temp.write("notes.txt", "text\n");
    const fs::path foreign = EditJournal::directory(file, temp.path() / "STATE" / "Quorvex" / "Journals");
    const fs::path theirs = ::geteuid() == 0 ? foreign : temp.path() / "elsewhere";
    fs::create_directories(foreign.parent_path());
    fs::create_directories(theirs);
    std::ofstream(theirs / "ops") << "theirs";
    if (theirs == foreign)
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    else
        fs::create_directory_symlink(theirs, foreign);

    const std::string id = start(file);
    ASSERT_FALSE(id.empty()) << "no window";
    const std::string notice = alert();
    ASSERT_FALSE(notice.empty()) << "nothing told that the changes have a journal of their own";
    screenshot("1-journal-of-their-own");
    ASSERT_TRUE(dismissed(notice));
    focus(id);
    xdotool("key ctrl+End");
    xdotool("type --delay 30 'mine'");
    ASSERT_TRUE(journaled(4)) << "the typing is not journaled";
    crash();

    ASSERT_TRUE(relaunchAndRecover(file)) << "no recovery prompt";
    const std::string recovered = window("^notes.txt\\*$");
    ASSERT_FALSE(recovered.empty()) << "the recovered edits do not show";
    // The other folder is still there, and this run says so too.
    const std::string again = alert();
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(dismissed(again));
    ASSERT_TRUE(saved(recovered, "notes.txt"));
    ASSERT_TRUE(quit(recovered));
    EXPECT_EQ(TempDir::read(file), "text\nmine");
    EXPECT_EQ(TempDir::read((foreign / "ops").string()), "theirs");
}

// Keys typed after Ctrl+N land in the new document; Ctrl+Shift+Tab, as X delivers it, steps back
// to the file and the keys typed then land there; Ctrl+Tab steps on again.
// F10, Shift+F10 and the Menu key through the X server: each opens one menu (the Menu key also
// comes as a context-menu event of its own, which must not open a second), and Escape closes it
// and gives the keys back to the text.
TEST_F(EndToEndChild, DISABLED_MenuKeysOpenOneMenuEachAndEscapeGivesTheKeysBack) {
    const std::string file = temp.write("notes.txt", "hello\n");
    const std::string id = start(file);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    const auto menus = openMenus;
    for (const char* keys : {"F10", "shift+F10", "Menu"}) {
        xdotool(std::string("key ") + keys);
        ASSERT_TRUE(eventually([&] { return menus() > 0; })) << keys << " opened no menu";
        xdotool("key Escape");
        ASSERT_TRUE(eventually([&] { return menus() == 0; })) << keys << " left a menu open";
    }
    xdotool("type --delay 30 'x'");
    ASSERT_FALSE(window("^notes.txt\\*$").empty()) << "the text took no keys after the menus";
}

TEST_F(EndToEndChild, DISABLED_ANewDocumentTakesTypingAndCtrlShiftTabStepsBack) {
    const std::string file = temp.write("notes.txt", "hello\n");
    const std::string id = start(file);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+Home ctrl+n");
    ASSERT_FALSE(window("^Untitled$").empty()) << "no new document";
    xdotool("type --delay 30 'Hi'");
    ASSERT_FALSE(window("^Untitled\\*$").empty()) << "the new document took no keys";
    xdotool("key ctrl+shift+Tab");
    ASSERT_FALSE(window("^notes.txt$").empty()) << "Ctrl+Shift+Tab did not step back";
    xdotool("type --delay 30 'x'");
    ASSERT_FALSE(window("^notes.txt\\*$").empty()) << "the file shown again took no keys";
    xdotool("key ctrl+Tab");
    ASSERT_FALSE(window("^Untitled\\*$").empty()) << "Ctrl+Tab did not step on";
    xdotool("key ctrl+shift+Tab");
    ASSERT_FALSE(window("^notes.txt\\*$").empty());
    ASSERT_TRUE(saved(id, "notes.txt"));
    EXPECT_EQ(TempDir::read(file), "xhello\n");
}

// Typing marks the window edited, Ctrl+S writes the file, and Ctrl+Q then quits without asking.
TEST_F(EndToEndChild, DISABLED_TypingSavingAndQuitting) {
    const char* large = std::getenv("QUORVEX_END_TO_END_LOG");
    const std::string file = large ? std::string(large) : temp.write("notes.log", logLines(20'000, 7, "needle"));
    const std::string name = fs::path(file).filename().string();
    const auto size = fs::file_size(file);
    const std::string head = readBytes(file, 0, 1 << 20);
    const std::string id = start(file);
    ASSERT_FALSE(id.empty()) << "no window";
    // The window carries its icon (given once its first frame is shown), and its class is the one
    // the desktop entry names (StartupWMClass), so a task bar shows it as the entry's.
    EXPECT_EQ(line("xprop -id " + id + " WM_CLASS"), "WM_CLASS(STRING) = \"Quorvex\", \"Quorvex\"");
    std::string icon;
    EXPECT_TRUE(eventually([&] {
        icon = line("xprop -id " + id + " _NET_WM_ICON | head -c 60");
        return icon.starts_with("_NET_WM_ICON(CARDINAL) = ");
    })) << icon; // "_NET_WM_ICON:  not found." without one
    focus(id);
    xdotool("type --delay 30 'typed'");
    ASSERT_FALSE(window("^" + name + "\\*$").empty()) << "the window shows no edit";
    xdotool("key ctrl+s");
    ASSERT_FALSE(window("^" + name + "$").empty()) << "the save did not end";
    ASSERT_TRUE(quit(id));

    // The click put the caret on the first page: the typed word is there, nothing else changed.
    ASSERT_EQ(fs::file_size(file), size + 5);
    std::string saved = readBytes(file, 0, head.size() + 5);
    auto at = saved.find("typed");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(saved.erase(at, 5), head);
    if (!large) {
        EXPECT_EQ(TempDir::read(file).erase(at, 5), logLines(20'000, 7, "needle"));
    }
}

// A log opened from the command line: to its end, a word found and shown selected, every match
// replaced through the streamed rule (more matches than are replaced in memory), saved, quit.
// Then a second file is typed into and the process killed: the next start offers the journaled
// edits, and accepting brings the typed text back.
TEST_F(EndToEndChild, DISABLED_FindReplaceAllSaveAndRecoveryAfterAKill) {
    const char* large = std::getenv("QUORVEX_END_TO_END_LOG");
    const std::string word = "zebrafish";
    std::string log;
    if (large) {
        log = large;
    } else {
        log = temp.write("server.log", logLines(40'000, 10, word)); // 4,000 matches
    }
    const std::string name = fs::path(log).filename().string();
    const std::size_t matches = large ? 0 : occurrences(TempDir::read(log), word);

    std::string id = start(log);
    ASSERT_FALSE(id.empty()) << "no window";
    const QRect frame = geometry(id);
    focus(id);
    xdotool("key ctrl+End");
    QImage opened = drawnText("1-end-of-log", textArea(frame));
    EXPECT_GT(darkPixels(opened, textArea(frame)), 500) << "no text drawn";
    EXPECT_FALSE(hasColouredBlock(opened, textArea(frame)));

    xdotool("key ctrl+f");
    xdotool("type --delay 20 '" + word + "'");
    xdotool("key Return");
    QImage found;
    EXPECT_TRUE(eventually([&] { return hasColouredBlock(found = screenshot("2-found"), textArea(frame)); }))
        << "no selection visible";

    xdotool("key ctrl+alt+f");
    xdotool("key Tab");
    xdotool("type --delay 20 'marlin'");
    xdotool("key Return");
    ASSERT_FALSE(window("^" + name + "\\*$").empty()) << "Replace All left the document unedited";
    // The screen shows the replacement now; the match highlights found in the old text go.
    EXPECT_TRUE(eventually([&] { return !hasColouredBlock(screenshot("3-replaced"), textArea(frame)); }))
        << "highlights stay over the replaced text";
    focus(id);
    xdotool("key ctrl+s");
    ASSERT_FALSE(window("^" + name + "$").empty()) << "the save did not end";
    ASSERT_TRUE(quit(id));
    if (!large) {
        const std::string saved = TempDir::read(log);
        EXPECT_EQ(occurrences(saved, word), 0u);
        EXPECT_EQ(occurrences(saved, "marlin"), matches);
    } else {
        const auto size = fs::file_size(log);
        const std::string tail = readBytes(log, std::streamoff(size - std::min<std::uintmax_t>(size, 1 << 20)), 1 << 20);
        EXPECT_EQ(occurrences(tail, word), 0u);
        EXPECT_GT(occurrences(tail, "marlin"), 0u);
    }

    const std::string notes = temp.write("notes.txt", "first line\nsecond line\n");
    id = start(notes);
    ASSERT_FALSE(id.empty());
    focus(id);
    xdotool("key ctrl+End");
    xdotool("type --delay 30 'kept words'");
    ASSERT_FALSE(window("^notes.txt\\*$").empty());
    ASSERT_TRUE(journaled(10)) << "the typing is not all journaled";
    crash();

    ASSERT_TRUE(relaunchAndRecover(notes, "4-recovery-prompt")) << "no recovery prompt";
    id = window("^notes.txt\\*$");
    ASSERT_FALSE(id.empty()) << "the recovered edit does not show";
    focus(id);
    xdotool("key ctrl+s");
    ASSERT_FALSE(window("^notes.txt$").empty());
    ASSERT_TRUE(quit(id));
    EXPECT_EQ(TempDir::read(notes), "first line\nsecond line\nkept words");
}

// A literal Replace All left pending over a log with more matches than a search keeps, then a kill:
// the relaunch offers the pending replacement back, and after Recover a save writes every match
// replaced.
TEST_F(EndToEndChild, DISABLED_APendingReplaceAllComesBackAfterAKill) {
    std::string text;
    for (int line = 0; line < 1'100'000; ++line) text += "ERROR " + std::to_string(line % 10) + "\n";
    const std::string log = temp.write("big.log", text);
    std::string expected;
    for (int line = 0; line < 1'100'000; ++line) expected += "FAILURE! " + std::to_string(line % 10) + "\n";

    std::string id = start(log);
    ASSERT_FALSE(id.empty()) << "no window";
    replaceAll(id, "ERROR", "FAILURE!", false);
    ASSERT_FALSE(window("^big.log\\*$").empty()) << "Replace All left the document unedited";
    const fs::path journals = temp.path() / "STATE" / "Quorvex" / "Journals";
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(journals, error))
            if (entry.path().filename() == "rule") return true;
        return false;
    })) << "the pending replacement is not journaled";
    crash();

    ASSERT_TRUE(relaunchAndRecover(log, "1-recovery-prompt")) << "no recovery prompt";
    id = window("^big.log\\*$");
    ASSERT_FALSE(id.empty()) << "the recovered replacement does not show";
    ASSERT_TRUE(savedUntil(id, "big.log", log, expected));
    ASSERT_TRUE(quit(id));
}

// A CSV file shown as a table through the format bar and sorted by a click on a column's header,
// then saved; a Markdown file shown as its rendered page through the same bar.
TEST_F(EndToEndChild, DISABLED_TableSortAndMarkdownPreview) {
    const std::string people = "name,age,city\nzoe,31,Paris\nadam,45,Berlin\nmia,27,Oslo\nbob,52,Rome\n";
    const std::string csv = temp.write("people.csv", people);
    std::string id = start(csv);
    ASSERT_FALSE(id.empty()) << "no window";
    QRect frame = geometry(id);
    const Places table = places("people.csv", people, frame, true);
    focus(id);
    click(id, table, Segment::csv);
    // The bar grows its table row once the table shows; the header is bold, the grid drawn.
    const QRect header = tableHeader(frame, table);
    QImage shown;
    ASSERT_TRUE(eventually([&] {
        shown = screenshot("1-table");
        return firstColumnEdge(shown, tableRows(frame, table)).has_value() && darkPixels(shown, header) > 100;
    })) << "no table";

    focus(id, header.left() - frame.left() + 12, header.center().y() - frame.top());
    ASSERT_FALSE(window("^people.csv\\*$").empty()) << "the sort left the document unedited";
    // The header cell gains the sort triangle; the header's text stays as it was.
    EXPECT_TRUE(eventually([&] { return changedPixels(shown, screenshot("2-sorted"), header) > 8; })) << "no sort indicator";
    focus(id);
    xdotool("key ctrl+s");
    ASSERT_FALSE(window("^people.csv$").empty()) << "the save did not end";
    ASSERT_TRUE(quit(id));
    EXPECT_EQ(TempDir::read(csv), "name,age,city\nadam,45,Berlin\nbob,52,Rome\nmia,27,Oslo\nzoe,31,Paris\n");

    const std::string notes = "# Release notes\n\nThe **table view** sorts columns.\n\n- one\n- two\n- three\n\n> quoted text\n";
    const std::string markdown = temp.write("notes.md", notes);
#ifdef QUORVEX_SANITIZED
    // The page draws through the system's OpenGL driver, which leaves a few blocks behind and is
    // unloaded before the exit leak check, so its report names no library a suppression could
    // match. This process alone goes without that check; address and behaviour checks stay on.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
    // What the preview shows is read from its page (the launch probe reports each page shown),
    // not from how dark the fonts draw it.
    const fs::path probe = temp.path() / "probe";
    environment.insert("QUORVEX_LAUNCH_PROBE", QString::fromStdString(probe.string()));
    id = start(markdown);
    ASSERT_FALSE(id.empty()) << "no window";
    frame = geometry(id);
    const Places text = places("notes.md", notes, frame, false);
    focus(id);
    const QRect page = text.text.translated(frame.topLeft());
    const QImage drawn = drawnText("3-markdown-text", page);
    click(id, text, Segment::markdown);
    ASSERT_TRUE(eventually([&] { return TempDir::read(probe.string()).find("preview end") != std::string::npos; }))
        << "no page shown: " << TempDir::read(probe.string());
    // The rendered page: a heading above its paragraph, twice as tall as a line of it, the bold
    // words, three list items and the quotation.
    std::map<std::string, std::vector<std::pair<int, std::string>>> blocks;
    std::istringstream lines(TempDir::read(probe.string()));
    static const std::regex block(R"(^preview (\w+) (\d+) (.*) \d+$)");
    std::smatch m;
    for (std::string each; std::getline(lines, each);)
        if (std::regex_match(each, m, block)) blocks[m[1]].emplace_back(std::stoi(m[2]), m[3]);
    ASSERT_EQ(blocks["h1"].size(), 1u) << TempDir::read(probe.string());
    EXPECT_EQ(blocks["h1"][0].second, "Release notes");
    ASSERT_EQ(blocks["p"].size(), 2u) << TempDir::read(probe.string());
    EXPECT_EQ(blocks["p"][0].second, "The table view sorts columns.");
    EXPECT_GE(blocks["h1"][0].first, 3 * blocks["p"][0].first / 2) << "the heading is not set larger than the text";
    ASSERT_EQ(blocks["strong"].size(), 1u);
    EXPECT_EQ(blocks["strong"][0].second, "table view");
    EXPECT_EQ(blocks["li"].size(), 3u);
    ASSERT_EQ(blocks["blockquote"].size(), 1u);
    EXPECT_EQ(blocks["blockquote"][0].second, "quoted text");
    // And on the screen: the page, not the text it replaced nor a blank one.
    EXPECT_TRUE(eventually([&] {
        const QImage preview = screenshot("4-preview");
        return preview.copy(page) != drawn.copy(page) && colourCount(preview, page) > 8;
    })) << "the preview is blank";
    // The window may have been made again on the way (the page draws through OpenGL).
    id = window("^notes.md$");
    ASSERT_TRUE(quit(id));
}

// The Markdown page's menu is the editor's, through the X server: a right click, Shift+F10 and the
// Menu key each open one menu, and Escape closes it; its Select All and Copy, chosen from the
// keyboard, put the page's text on the clipboard, as Ctrl+C does.
TEST_F(EndToEndChild, DISABLED_ThePreviewsMenuComesWithARightClickAndTheMenuKeys) {
    const ChosenMarkdown chosen = startAndChooseMarkdown("notes.md", "# Release notes\n\nThe **table view** sorts columns.\n\n- one\n- two\n");
    ASSERT_FALSE(chosen.id.empty());
    // The page, once the sign of progress has given way to it: the sign's bar is coloured, and
    // this page is black on white (the window, made again, is black for a moment too).
    const auto coloured = [](const QImage& image, const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) count += QColor(image.pixel(x, y)).hsvSaturation() > 60;
        return count;
    };
    ASSERT_TRUE(eventually([&] {
        const QImage shown = screenshot("2-page");
        return shown.copy(chosen.page) != chosen.text.copy(chosen.page) && textDrawn(shown, chosen.page) && coloured(shown, chosen.page) < 20;
    })) << "no page";
    // The window may have been made again on the way (the page draws through OpenGL).
    const std::string id = window("^notes.md$");
    // A click on the page, below its text, gives it the keyboard.
    const QPoint blank = chosen.page.center() - chosen.frame.topLeft();
    focus(id, blank.x(), blank.y());
    const auto menus = openMenus;
    const std::string rightClick = "mousemove --window " + id + " " + std::to_string(blank.x()) + " " + std::to_string(blank.y()) + " click 3";
    for (const std::string& opening : {rightClick, std::string("key shift+F10"), std::string("key Menu")}) {
        xdotool(opening);
        ASSERT_TRUE(eventually([&] { return menus() == 1; })) << opening << " opened no menu";
        screenshot("3-menu");
        xdotool("key Escape");
        ASSERT_TRUE(eventually([&] { return menus() == 0; })) << opening << " left a menu open";
    }
    const auto clipboard = [] { return QString::fromStdString(capture("xclip -selection clipboard -o 2>/dev/null")).simplified().toStdString(); };
    const std::string pageText = "Release notes The table view sorts columns. one two";
    // Copy is off until something is selected: Down reaches Select All first.
    xdotool("key Menu");
    ASSERT_TRUE(eventually([&] { return menus() == 1; }));
    xdotool("key Down Return");
    ASSERT_TRUE(eventually([&] { return menus() == 0; }));
    xdotool("key ctrl+c");
    EXPECT_TRUE(eventually([&] { return clipboard() == pageText; })) << clipboard();
    onClipboard("before");
    xdotool("key shift+F10");
    ASSERT_TRUE(eventually([&] { return menus() == 1; }));
    xdotool("key Down Return");
    EXPECT_TRUE(eventually([&] { return clipboard() == pageText; })) << clipboard();
    ASSERT_TRUE(quit(id));
}

// Keys typed right after a click on a table's header, while the sort runs behind its sheet, land
// in the cell that holds the caret once the rows are sorted: none is lost on the way. Typed as
// the sheet comes up, and typed while the application was held up (stopped), so that it reads
// the click and the keys at once: the sheet shows before the server gives it the keyboard, and
// every key still comes aimed at the window the sheet blocks.
TEST_F(EndToEndChild, DISABLED_KeysTypedRightAfterAHeaderClickLandInTheCaretsCell) {
    // Enough rows that the sort is still running when the keys come.
    std::string numbers = "number,square\n";
    for (int row = 400'000; row > 0; --row) numbers += std::to_string(row * 7 % 400'009) + "," + std::to_string(row) + "\n";
    for (const bool heldUp : {false, true}) {
        SCOPED_TRACE(heldUp ? "typed while the application was held up" : "typed as the sheet comes up");
        const std::string csv = temp.write("numbers.csv", numbers);
        const std::string id = start(csv);
        ASSERT_FALSE(id.empty()) << "no window";
        const QRect frame = geometry(id);
        const Places table = places("numbers.csv", numbers, frame, true);
        focus(id);
        click(id, table, Segment::csv);
        const QRect header = tableHeader(frame, table);
        ASSERT_TRUE(eventually([&] { return firstColumnEdge(screenshot("1-table"), tableRows(frame, table)).has_value(); })) << "no table";
        // The caret into the first row's first cell, then the header's first cell and the keys at once.
        const QPoint cell(header.left() - frame.left() + 4, header.center().y() - frame.top() + table.rowHeight);
        focus(id, cell.x(), cell.y());
        const std::string clickAndType = "mousemove --window " + id + " " + std::to_string(cell.x() + 8) + " " +
                                         std::to_string(cell.y() - table.rowHeight) + " click 1 type --delay 15 'abcdef'";
        if (heldUp) {
            ASSERT_EQ(::kill(pid_t(app.processId()), SIGSTOP), 0);
            xdotool(clickAndType);
            ASSERT_EQ(::kill(pid_t(app.processId()), SIGCONT), 0);
        } else {
            xdotool(clickAndType);
        }
        ASSERT_FALSE(window("^numbers.csv\\*$").empty()) << "the sort left the document unedited";
        screenshot("2-sorted-and-typed");
        // Saved until the file holds the keys (they act once the sorted rows are in), or a while longer.
        std::string saved;
        eventually([&] {
            EXPECT_EQ(std::system(("xdotool mousemove --window " + id + " 450 62 click 1 key ctrl+s").c_str()), 0);
            eventually([&] { return !line("xdotool search --onlyvisible --name '^numbers.csv$' 2>/dev/null").empty(); },
                       std::chrono::seconds(5));
            saved = TempDir::read(csv);
            return occurrences(saved, "abcdef") > 0;
        }, std::chrono::seconds(60));
        EXPECT_EQ(occurrences(saved, "abcdef"), 1u) << "the keys typed reached the text as: " << saved.substr(0, 60);
        EXPECT_EQ(saved.substr(0, 14), "number,square\n");
        ASSERT_TRUE(quit(id));
    }
}

// A later start hands its files to the running instance and exits. The running instance opens
// them once the hand-over's connection is done with: a file that cannot be opened (its alert) and
// one whose journal holds edits of a killed session (the recovery prompt) each show their alert,
// and the instance goes on running, taking further hand-overs. Freed memory is filled with a
// pattern, so that a connection used after it was deleted would crash the instance.
TEST_F(EndToEndChild, DISABLED_HandOversThatShowAlerts) {
    environment.insert("MALLOC_PERTURB_", "165");
    const std::string first = temp.write("first.txt", "first\n");
    const std::string typedInto = temp.write("journaled.txt", "journaled\n");
    const fs::path folder = temp.path() / "a folder";
    fs::create_directories(folder);

    // A session types into a file and is killed once the typing is journaled.
    std::string id = start(typedInto);
    ASSERT_FALSE(id.empty());
    focus(id);
    xdotool("key ctrl+End");
    xdotool("type --delay 30 'typed'");
    ASSERT_FALSE(window("^journaled.txt\\*$").empty());
    ASSERT_TRUE(journaled(5)) << "the typing is not all journaled";
    crash();

    id = start(first);
    ASSERT_FALSE(id.empty());
    for (const std::string& path : {folder.string(), typedInto}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(handOver(path)) << "the later start did not hand over";
        const std::string shown = alert();
        ASSERT_FALSE(shown.empty()) << "no alert";
        screenshot(fs::path(path).filename().string() + "-alert");
        focus(shown, 20, 20);
        xdotool("key Return");
        ASSERT_TRUE(eventually([&] {
            return capture("xdotool search --onlyvisible --name '^Quorvex$' 2>/dev/null").empty() ||
                   app.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(app.state(), QProcess::Running) << "the instance ended after the alert";
    }
    ASSERT_FALSE(window("^journaled.txt\\*$").empty()) << "the recovered edits do not show";
    // Still the running instance: a further hand-over is taken.
    ASSERT_TRUE(handOver(first));
    ASSERT_FALSE(window("^first.txt$").empty());
    EXPECT_EQ(app.state(), QProcess::Running);
}

// Replace All counts in the background while the document stays editable. Keys typed while it
// counts land and the count starts again over the edited text; Reload from Disk while it counts
// leaves the new text alone; keys typed after Ctrl+S land where the caret was. Each is then saved,
// and the file holds exactly the text the user made.
TEST_F(EndToEndChild, DISABLED_TypingAndReloadingWhileReplaceAllCountsAndTypingAfterASave) {
    // Saved again and again until the file holds the replacements: a save while the count runs
    // writes the typed text, and the replacements land after it as a further edit.
    auto typeWhileCounting = [&](const std::string& id, const std::string& pattern, const std::string& replacement,
                                 bool regex, const std::string& typed, const std::string& path,
                                 const std::string& expected) {
        replaceAll(id, pattern, replacement, regex,
                   "mousemove --window " + id + " 450 300 click 1 key ctrl+Home type --delay 10 " + typed);
        screenshot("typed-" + typed);
        return savedUntil(id, fs::path(path).filename().string(), path, expected);
    };

    // "Z" typed at the start of a short text as Replace All starts.
    const std::string foo = temp.write("foo.txt", "foo foo foo\n");
    const std::string id = start(foo);
    ASSERT_FALSE(id.empty()) << "no window";
    ASSERT_TRUE(typeWhileCounting(id, "foo", "X", false, "Z", foo, "ZX X X\n"));

    // An expression that counts for a while: "key9=" typed at the start while "Scanning…" shows is
    // counted and replaced with the rest.
    const std::string keys =
        temp.write("keys.txt", slowToCount(1000, [](int i) { return "key" + std::to_string(i) + "=v"; }));
    ASSERT_TRUE(handedOver(keys));
    ASSERT_TRUE(typeWhileCounting(id, "key(\\d+)=|[a-z ]+Q", "$1", true, "key9=", keys,
                                  std::string("9").append(slowToCount(1000, [](int i) { return std::to_string(i) + "v"; }))));

    // Reload from Disk while the count runs, after another program replaced the file.
    const std::string abc = temp.write("abc.txt", slowToCount(650, [](int) { return "abc abc abc"; }));
    ASSERT_TRUE(handedOver(abc));
    replaceOnDisk(abc, "abcdefghijklmnop");
    replaceAll(id, "abc|[a-z ]+Q", "X", true, "key ctrl+r");
    screenshot("3-reloaded");
    // The new text is unedited; typed at its end and saved, it is all that the file holds.
    ASSERT_TRUE(typedAtEndAndSaved(id, "abc.txt", "!"));
    EXPECT_EQ(TempDir::read(abc), "abcdefghijklmnop!");

    // Ctrl+S, then keys at once: they land where the caret was.
    const std::string typedInto = temp.write("typed.txt", "abc\n");
    ASSERT_TRUE(handedOver(typedInto));
    focus(id);
    xdotool("key ctrl+Home End type X");
    ASSERT_FALSE(window("^typed.txt\\*$").empty());
    ASSERT_TRUE(saved(id, "typed.txt"));
    EXPECT_EQ(TempDir::read(typedInto), "abcX\n");
    // The save's sheet gave the keyboard back to the window, not to the root window, where the
    // keys of the window's shortcuts would reach it but do nothing.
    EXPECT_TRUE(eventually([&] { return line("xdotool getwindowfocus 2>/dev/null") == id; }, std::chrono::seconds(10)))
        << "the keyboard is on " << line("xdotool getwindowfocus 2>/dev/null");
    xdotool("type Y");
    xdotool("key Right type Z");
    ASSERT_FALSE(window("^typed.txt\\*$").empty()) << "the keys after the save did not land";
    ASSERT_TRUE(saved(id, "typed.txt"));
    EXPECT_EQ(TempDir::read(typedInto), "abcXY\nZ");
    // Nothing was left to apply later: Quit asks nothing.
    ASSERT_TRUE(quit(id));
}

// Large pastes from the X clipboard (1,048,576 UTF-16 units or more go in over several turns of the
// event loop). Replace All asked for at once waits for the paste and replaces in the pasted text,
// and one Undo takes the replacements back, the next the paste. A paste over a document that is
// reloaded before it lands is reported and nothing of it lands. Text that the document's encoding
// cannot hold is reported and nothing lands, though the caret moved meanwhile.
TEST_F(EndToEndChild, DISABLED_LargePastesWithReplaceAllAReloadAndAMovedCaret) {
    const std::string xs(3'000'000, 'x');
    const std::string pasted = temp.write("paste.txt", "a-b-a\n");
    onClipboard(xs + "a");
    const std::string id = start(pasted);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+Home Right Right ctrl+v ctrl+alt+f");
    xdotool("type a");
    xdotool("key Tab ctrl+a BackSpace Return");
    screenshot("1-pasting-and-replacing");
    ASSERT_TRUE(savedUntil(id, "paste.txt", pasted, "-" + xs + "b-\n")) << "not replaced in the pasted text";
    focus(id);
    xdotool("key ctrl+z");
    ASSERT_TRUE(savedUntil(id, "paste.txt", pasted, "a-" + xs + "ab-a\n")) << "the first Undo";
    focus(id);
    xdotool("key ctrl+z");
    ASSERT_TRUE(savedUntil(id, "paste.txt", pasted, "a-b-a\n")) << "the second Undo";
    // Each Undo brought back text the file held before a save, which the journal cannot hold: the
    // window said so beside the text, in one alert, and in another that the save after it (done
    // once the title has no edited mark) protects the document again. Both are closed, so that the
    // alert looked for next is the next one shown.
    ASSERT_FALSE(window("^paste.txt$").empty());
    ASSERT_TRUE(eventually([&] { return alerts().size() == 2; })) << "not told that protection stopped and came back";
    // Their OK buttons, at the alerts' bottom right corner: a notice leaves the keyboard to the text.
    for (const std::string& notice : alerts()) {
        const QRect box = geometry(notice);
        xdotool("mousemove --window " + notice + " " + std::to_string(box.width() - 52) + " " +
                std::to_string(box.height() - 24) + " click 1");
        ASSERT_TRUE(gone(notice));
    }

    // Another program replaces the file; Ctrl+R comes while the paste goes in, which the held last
    // slice makes certain however fast the machine pastes. Escape answers the alert (it would keep
    // the pasted edits, were it Reload's question about them).
    const std::string reloaded = temp.write("reloaded.txt", "one\n");
    ASSERT_TRUE(handedOver(reloaded));
    onClipboard(xs);
    replaceOnDisk(reloaded, "two\n");
    std::ofstream{heldPasteEnd}.close();
    focus(id);
    xdotool("key ctrl+End ctrl+v ctrl+r");
    std::string shown = alert();
    fs::remove(heldPasteEnd);
    ASSERT_FALSE(shown.empty()) << "the dropped paste was not reported";
    screenshot("2-paste-over-a-reload");
    focus(shown, 20, 20);
    xdotool("key Escape");
    ASSERT_FALSE(window("^reloaded.txt$").empty());
    ASSERT_TRUE(typedAtEndAndSaved(id, "reloaded.txt", "3"));
    EXPECT_EQ(TempDir::read(reloaded), "two\n3");

    // Windows-1252 has no omega; the caret goes to the end while the paste goes in.
    const std::string legacy = temp.write("legacy.txt", "caf\xE9\nsecond\n");
    ASSERT_TRUE(handedOver(legacy));
    onClipboard(std::string(1'500'000, 'x') + "\u03A9y");
    focus(id);
    xdotool("key ctrl+Home ctrl+v ctrl+End");
    shown = alert();
    ASSERT_FALSE(shown.empty()) << "the unrepresentable paste was not reported";
    screenshot("3-unrepresentable-paste");
    focus(shown, 20, 20);
    xdotool("key Return"); // "OK"
    ASSERT_FALSE(window("^legacy.txt$").empty());
    ASSERT_TRUE(typedAtEndAndSaved(id, "legacy.txt", "!"));
    EXPECT_EQ(TempDir::read(legacy), "caf\xE9\nsecond\n!");
    ASSERT_TRUE(quit(id));
}

// Files that jobs write meet the same check of the file on disk as Save. "Replace in File" chosen
// just after another program replaced the file (sooner than its watcher reports it), and again once
// the watcher has reported it, shows the changed-on-disk alert and writes nothing. A section of a
// comparison opened as a document lives in a folder of its own that nothing removes: not closing
// the results window, not the next launch; the user's saves there keep working.
TEST_F(EndToEndChild, DISABLED_JobsWriteNothingOverAChangedFileAndComparisonDocumentsStay) {
    std::string rows;
    for (int i = 0; i < 2001; ++i) rows += "row " + std::to_string(i % 10) + "\n";
    const std::string log = temp.write("rows.log", rows);
    const std::string other = "another program's text\n";
    std::string id = start(log);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+Home type edited");
    ASSERT_FALSE(window("^rows.log\\*$").empty());
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported by the watcher" : "replaced a moment ago");
        // The expression option is still on the second time.
        replaceAll(id, "row (\\d)", "r$1", !reported);
        const std::string offer = window("matches is too many to replace as edits$");
        ASSERT_FALSE(offer.empty()) << "no offer to replace in the file";
        if (!reported) replaceOnDisk(log, other);
        focus(offer, 20, 20);
        xdotool("key Return"); // "Replace in File"
        ASSERT_TRUE(gone(offer));
        const std::string conflict = alert();
        ASSERT_FALSE(conflict.empty()) << "no changed-on-disk alert";
        screenshot(std::string("1-changed-on-disk-") + (reported ? "reported" : "unreported"));
        focus(conflict, 20, 20);
        xdotool("key Escape"); // "Cancel"
        ASSERT_TRUE(gone(conflict));
        EXPECT_EQ(TempDir::read(log), other) << "the other program's text was overwritten";
        EXPECT_FALSE(window("^rows.log\\*$").empty()) << "the edits went";
    }
    // Reload from Disk, and "Reload" in its question about the edits, shows the other text.
    focus(id);
    xdotool("key ctrl+r");
    const std::string question = alert();
    ASSERT_FALSE(question.empty());
    focus(question, 20, 20);
    xdotool("key Return");
    ASSERT_FALSE(window("^rows.log$").empty());

    // "Open as Document" on the first section of a comparison of two documents.
    const std::string a = temp.write("a.txt", "keep\nmoved\nonly in a\n");
    const std::string b = temp.write("b.txt", "keep\nonly in b\nmoved\n");
    ASSERT_TRUE(handedOver(a));
    ASSERT_TRUE(handedOver(b));
    focus(id);
    xdotool("key ctrl+shift+d");
    const std::string dialog = window("^Compare Documents$");
    ASSERT_FALSE(dialog.empty()) << "no Compare Documents dialog";
    // From the "Compare by" field back to the second document's pop-up, which "a" sets to a.txt.
    focus(dialog, 20, 20);
    xdotool("key shift+Tab type a");
    screenshot("2-compare-documents");
    xdotool("key Return"); // "Compare"
    const std::string results = window("^b.txt compared with a.txt$");
    ASSERT_FALSE(results.empty()) << "no results window";
    // Below the text area, where the clicks that give the main window the keyboard go.
    xdotool("windowmove " + results + " 0 560");
    const QRect shown = geometry(results);
    focus(results, shown.width() - 91, shown.height() - 32); // "Open as Document", bottom right
    ASSERT_FALSE(window("^Only in b.txt$").empty()) << "the section did not open";
    const fs::path exports = temp.path() / "CACHE" / "Quorvex" / "Temporary";
    fs::path section;
    for (const auto& entry : fs::directory_iterator(exports))
        if (entry.path().filename().string().starts_with("Quorvex-")) section = entry.path() / "Only in b.txt";
    ASSERT_TRUE(fs::exists(section)) << "no export folder";
    ASSERT_TRUE(typedAtEndAndSaved(id, "Only in b.txt", "first"));
    focus(results, 20, 20);
    xdotool("key ctrl+w");
    ASSERT_TRUE(gone(results));
    EXPECT_EQ(TempDir::read(section.string()), "only in b\nfirst");
    ASSERT_TRUE(typedAtEndAndSaved(id, "Only in b.txt", "2nd"));
    EXPECT_EQ(TempDir::read(section.string()), "only in b\nfirst2nd");
    ASSERT_TRUE(quit(id));

    // The next launch, days later: its housekeeping has run once an old add-buffer leftover is gone.
    const auto daysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(section.parent_path(), daysAgo);
    const fs::path leftover = exports / "Quorvex Add Buffers" / "leftover";
    fs::create_directories(leftover.parent_path());
    std::ofstream(leftover) << "x";
    fs::last_write_time(leftover, daysAgo);
    ASSERT_FALSE(start(section.string()).empty());
    ASSERT_TRUE(eventually([&] { return !fs::exists(leftover); })) << "the launch's housekeeping did not run";
    EXPECT_EQ(TempDir::read(section.string()), "only in b\nfirst2nd");
    ASSERT_TRUE(typedAtEndAndSaved(id = window("^Only in b.txt$"), "Only in b.txt", "3rd"));
    EXPECT_EQ(TempDir::read(section.string()), "only in b\nfirst2nd3rd");
    ASSERT_TRUE(quit(id));
}

// A large streamed Pretty Print leaves the job slot free: Save and Process Lines work after it. A
// reload that keeps table mode keeps the column width the user dragged, on screen and in the
// settings the next launch reads; in text mode it finds the new text's dialect, so the table can be
// chosen.
TEST_F(EndToEndChild, DISABLED_AFormattingRunThenReloadsOfATableAndOfText) {
    std::string json = "[";
    for (int i = 0; json.size() <= 4'500'000; ++i)
        json += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"tags\": [\"a\", \"b\"]}";
    json += "]";
    const std::string big = temp.write("big.json", json);
    std::string id = start(big);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+alt+p"); // Pretty Print
    ASSERT_FALSE(window("^big.json\\*$").empty()) << "not formatted";
    ASSERT_TRUE(saved(id, "big.json")) << "Save is still held by the formatting run";
    const std::string head = "[\n  {\"id\": 0, \"tags\": [\"a\", \"b\"]},\n  {\"id\": 1,";
    EXPECT_EQ(readBytes(big, 0, head.size()), head);
    press(id, "ctrl+shift+p");
    const std::string sheet = window("^Process Lines$");
    ASSERT_FALSE(sheet.empty()) << "Process Lines is still held by the formatting run";
    focus(sheet, 20, 20);
    xdotool("key Escape");
    ASSERT_TRUE(gone(sheet));

    // The first column dragged 80 pixels wider, then the file grows on disk and is reloaded.
    const std::string sizes = "name,size\nalpha,1\nbeta,22\n";
    const std::string table = temp.write("table.csv", sizes);
    ASSERT_TRUE(handedOver(table));
    const QRect frame = geometry(id);
    const Places columns = places("table.csv", sizes, frame, true);
    click(id, columns, Segment::csv);
    const QRect header = tableHeader(frame, columns);
    const QRect rows = tableRows(frame, columns);
    std::optional<int> edge;
    ASSERT_TRUE(eventually([&] { return (edge = firstColumnEdge(screenshot("1-table"), rows)).has_value(); })) << "no table";
    const int y = header.center().y() - frame.top();
    const std::string from = std::to_string(*edge - frame.left()), to = std::to_string(*edge - frame.left() + 80);
    xdotool("mousemove --window " + id + " " + from + " " + std::to_string(y) + " mousedown 1 mousemove --window " + id +
            " " + to + " " + std::to_string(y) + " mouseup 1");
    // Widths go by whole characters: about 80 pixels.
    ASSERT_TRUE(eventually([&] { return firstColumnEdge(screenshot("2-dragged"), rows) > *edge + 60; })) << "not dragged";
    const QImage dragged = screenshot("2-dragged").copy(header);
    replaceOnDisk(table, "name,size\nalpha,1\nbeta,22\ngamma,333\n");
    press(id, "ctrl+r");
    const QRect fourthRow(rows.left(), rows.bottom() + 6, 300, columns.rowHeight - 6);
    EXPECT_TRUE(eventually([&] {
        const QImage reloaded = screenshot("3-reloaded");
        return darkPixels(reloaded, fourthRow) > 20 && reloaded.copy(header) == dragged;
    })) << "the reload lost the chosen width";

    // Words in text mode, replaced on disk by semicolon-separated rows: after the reload the
    // table can be chosen.
    const std::string rowsOfSemicolons = "a;b;c\n1;2;3\n4;5;6\n";
    const std::string notes = temp.write("notes.txt", "just words\n");
    ASSERT_TRUE(handedOver(notes));
    const Places semicolons = places("notes.txt", rowsOfSemicolons, frame, true);
    replaceOnDisk(notes, rowsOfSemicolons);
    press(id, "ctrl+r");
    click(id, semicolons, Segment::csv);
    // A table, not the text's third line where the header goes.
    ASSERT_TRUE(eventually([&] {
        const QImage shown = screenshot("4-new-dialect");
        return firstColumnEdge(shown, tableRows(frame, semicolons)).has_value() &&
               darkPixels(shown, tableHeader(frame, semicolons)) > 40;
    })) << "no table for the reloaded text";
    ASSERT_TRUE(quit(id));
    // The width the next launch gives the table.
    const std::string settings = TempDir::read((temp.path() / "CONFIG" / "Quorvex" / "defaults.json").string());
    EXPECT_NE(settings.find("columnWidths\\\":{\\\"0\\\":"), std::string::npos) << settings;
}

// A save killed with SIGKILL once it has written everything, in the moment before the written file
// takes the document's place (held there by the executable's test hook), leaves nothing beside the
// document: the written text has no name yet. The file is as it was; the next launch offers the
// journaled edit, which then saves.
TEST_F(EndToEndChild, DISABLED_AKilledSaveLeavesNoTemporaryFileAfterTheRelaunch) {
    const std::string line = "2026-12-14T10:00 INFO request served by the frontend pool\n";
    std::string text;
    while (text.size() < (64u << 20)) text += line;
    const std::string log = temp.write("big.log", text);
    environment.insert("QUORVEX_HELD_RENAME", QString::fromStdString(log));
    std::string id = start(log);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+Home type typed");
    ASSERT_FALSE(window("^big.log\\*$").empty());
    ASSERT_TRUE(journaled(5)) << "the typing is not all journaled";

    temp.write("big.log.hold", "");
    press(id, "ctrl+s");
    ASSERT_TRUE(eventually([&] { return fs::exists(temp.path() / "big.log.holding"); })) << "the save was not held";
    crash();
    fs::remove(temp.path() / "big.log.hold");
    fs::remove(temp.path() / "big.log.holding");
    for (const auto& entry : fs::directory_iterator(temp.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("big.log.")) << entry.path();
    EXPECT_TRUE(TempDir::read(log) == text) << "the file changed";

    ASSERT_TRUE(relaunchAndRecover(log, "1-recovery-prompt")) << "no recovery prompt";
    id = window("^big.log\\*$");
    ASSERT_FALSE(id.empty()) << "the recovered edit does not show";
    ASSERT_TRUE(saved(id, "big.log"));
    EXPECT_EQ(fs::file_size(log), text.size() + 5);
    EXPECT_EQ(readBytes(log, 0, 5 + line.size()), "typed" + line);
    ASSERT_TRUE(quit(id));
    for (const auto& entry : fs::directory_iterator(temp.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("big.log.quorvex-")) << entry.path();
}

// A file whose name is Latin-1, not UTF-8, named on the command line: it opens (no "Could not
// open"), saves under its own name, and the next launch without arguments brings it back.
TEST_F(EndToEndChild, DISABLED_AFileNameThatIsNotUTF8OpensSavesAndComesBackWithTheSession) {
    const std::string file = temp.write("caf\xE9.txt", "first line\n");
    // Qt's process arguments are text and would lose the byte: the shell hands the bytes over.
    std::string escaped;
    for (const char c : file) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", unsigned(static_cast<unsigned char>(c)));
        escaped += octal;
    }
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    launch({"-c", QString::fromStdString("exec \"$0\" \"$(printf '%b' '" + escaped + "')\""), QUORVEX_EXECUTABLE},
           "/bin/sh");
    ASSERT_TRUE(app.waitForStarted());
    std::string id = window("^caf.*\\.txt$");
    ASSERT_FALSE(id.empty()) << "the file did not open";
    focus(id);
    xdotool("key ctrl+End");
    xdotool("type --delay 30 'typed'");
    ASSERT_FALSE(window("^caf.*\\.txt\\*$").empty()) << "the window shows no edit";
    xdotool("key ctrl+s");
    ASSERT_FALSE(window("^caf.*\\.txt$").empty()) << "the save did not end";
    ASSERT_TRUE(quit(id));
    EXPECT_EQ(TempDir::read(file), "first line\ntyped");
    EXPECT_FALSE(fs::exists(temp.path() / "caf\uFFFD.txt")) << "saved under a mangled name";

    // The session keeps the name's bytes.
    launch({});
    ASSERT_TRUE(app.waitForStarted());
    id = window("^caf.*\\.txt$");
    ASSERT_FALSE(id.empty()) << "the session did not bring the file back";
    screenshot("1-restored");
    ASSERT_TRUE(quit(id));
}

// As root the browser engine's sandbox cannot start, and the engine would end the whole process:
// the preview says why in place of the page, and the application goes on.
TEST_F(EndToEndChild, DISABLED_AsRootThePreviewSaysWhyAndTheApplicationStays) {
    environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
    previewSaysWhyAndTheApplicationStays();
}

// An upgrade writing the preview's module in place, caught half-way: the executable with its window
// module and the preview's module cut short beside it (header and build identity whole).
// The preview says that Quorvex was updated, in place of the page, and the application goes on.
TEST_F(EndToEndChild, DISABLED_APreviewModuleCutShortIsRefusedAndTheApplicationStays) {
    const fs::path built = fs::path(QUORVEX_EXECUTABLE).parent_path(), bin = temp.path() / "bin";
    fs::create_directories(bin);
    for (const char* name : {"Quorvex", "quorvex-window.so"}) fs::copy_file(built / name, bin / name);
    fs::permissions(bin / "Quorvex", fs::perms::owner_all);
    const std::string module = TempDir::read(QUORVEX_PREVIEW_MODULE_PATH);
    std::ofstream(bin / "quorvex-preview.so", std::ios::binary) << cutShort(module);
    previewSaysWhyAndTheApplicationStays(QString::fromStdString((bin / "Quorvex").string()));
}

// An update feed on this machine's loopback that answers one request, on a thread of its own (the
// test's own event loop does not run while it waits).
class OneAnswerFeed {
public:
    explicit OneAnswerFeed(std::string body) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this, body = std::move(body)] {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, int(std::chrono::milliseconds(deadline).count())) != 1) return;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, std::size_t(got));
            }
            asked = true;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            [[maybe_unused]] ssize_t written = ::write(client, answer.data(), answer.size());
            ::close(client);
        });
    }
    ~OneAnswerFeed() {
        if (server_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            server_.join();
        }
        ::close(listener_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }
    std::atomic<bool> asked = false;

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
};

// With automatic checks on and a feed set, the launch asks the feed by itself and says that a
// newer version is available; nothing is chosen from any menu.
TEST_F(EndToEndChild, DISABLED_TheLaunchChecksForUpdatesWhenAutomaticChecksAreOn) {
    OneAnswerFeed feed(R"({"version": "999.0"})");
    const fs::path settings = temp.path() / "CONFIG" / "Quorvex";
    fs::create_directories(settings);
    fs::permissions(temp.path() / "CONFIG", fs::perms::owner_all);
    fs::permissions(settings, fs::perms::owner_all);
    std::ofstream(settings / "defaults.json") << "{\"QuorvexUpdateFeedAddress\": \"" << feed.address()
                                              << "\", \"QuorvexChecksForUpdatesAutomatically\": true}\n";
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) environment.remove(proxy);
    const std::string notes = temp.write("notes.txt", "text\n");
    const std::string id = start(notes);
    ASSERT_FALSE(id.empty()) << "no window";
    const std::string offer = alert();
    EXPECT_FALSE(offer.empty()) << "no alert about the newer version";
    EXPECT_TRUE(feed.asked);
    screenshot("1-update-available");
    if (!offer.empty()) {
        focus(offer, 20, 20);
        xdotool("key Escape");
    }
    ASSERT_TRUE(quit(id));
}

// Whatever stands where the application keeps its own files (a folder, a FIFO, a link to a device
// or to another of the user's files, a file of a gibibyte, a folder nobody may open), the window
// comes up, says in one sentence which file was set aside, and quits normally.
TEST_F(EndToEndChild, DISABLED_DamagedStateFilesAreToldAndTheWindowStarts) {
    const std::string other = temp.write("notes.txt", "the user's own text");
    struct Case {
        const char* name;
        const char* home;     // the XDG home the file lives in
        const char* relative; // the file inside it
        std::function<void(const fs::path&)> plant;
        std::string sentence; // what the window says
        bool opensFile = false; // the window opens a file, which saves the session
    };
    auto folder = [](const fs::path& at) { fs::create_directories(at); };
    auto fifo = [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); };
    auto zero = [](const fs::path& at) { fs::create_symlink("/dev/zero", at); };
    auto toOther = [&](const fs::path& at) { fs::create_symlink(other, at); };
    auto oversized = [](const fs::path& at) {
        std::ofstream{at};
        fs::resize_file(at, int64_t(1) << 30);
    };
    auto closedFolder = [](const fs::path& at) {
        fs::create_directories(at);
        fs::permissions(at, fs::perms::none);
    };
    // Settings the user keeps elsewhere, behind a link in place of the settings folder.
    const fs::path linkedSettings = temp.path() / "linked-settings";
    fs::create_directories(linkedSettings);
    const std::string linkedFile = temp.write("linked-settings/defaults.json", "{\"QuorvexFontSize\": 20}");
    // "@" in a sentence stands for the file's path between quotation marks, "%" for the settings
    // file's inside a planted folder.
    const std::string settings = "The settings file @ could not be used: it ";
    const std::string patterns = "The saved patterns file @ could not be used: it ";
    // Sizes are written as the user's locale writes them, here as in the application.
    const std::string point = QLocale().decimalPoint().toStdString();
    const Case cases[] = {
        {"settings folder", "CONFIG", "Quorvex/defaults.json", folder, settings + "is a folder."},
        {"settings FIFO", "CONFIG", "Quorvex/defaults.json", fifo, settings + "is not a regular file."},
        {"settings link to /dev/zero", "CONFIG", "Quorvex/defaults.json", zero, settings + "is a symbolic link."},
        {"settings oversized", "CONFIG", "Quorvex/defaults.json", oversized, settings + "is larger than 16" + point + "8 MB."},
        {"patterns closed folder", "DATA", "Quorvex/Saved Patterns.json", closedFolder, patterns + "is a folder."},
        {"patterns FIFO", "DATA", "Quorvex/Saved Patterns.json", fifo, patterns + "is not a regular file."},
        {"patterns link to another file", "DATA", "Quorvex/Saved Patterns.json", toOther, patterns + "is a symbolic link."},
        {"patterns oversized", "DATA", "Quorvex/Saved Patterns.json", oversized, patterns + "is larger than 8" + point + "4 MB."},
        // Journals are made when a document opens: one is opened with the window.
        {"journals in a FIFO", "STATE", "Quorvex/Journals", fifo,
         "Changes to notes.txt are not being protected against a crash. The folder @ is not a folder that can be opened.",
         true},
        // The settings file cannot even be made: told when the opened file's session is saved.
        {"settings folder a file", "CONFIG", "Quorvex", [](const fs::path& at) { std::ofstream(at) << "not a folder"; },
         "The settings could not be saved to %. The folder @ is not a folder that can be opened. They "
         "are kept and saved with the next change that can be written.",
         true},
        {"settings folder a link", "CONFIG", "Quorvex", [&](const fs::path& at) { fs::create_directory_symlink(linkedSettings, at); },
         "The settings folder @ is a symbolic link, so the settings are not read from it or saved to it. Settings, the "
         "documents of the session and the recent documents are kept until Quorvex quits.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path homes = temp.path() / ("case-" + std::to_string(&c - cases));
        for (const char* name : {"CONFIG", "DATA", "STATE", "CACHE"})
            environment.insert(QString("XDG_%1_HOME").arg(name), QString::fromStdString((homes / name).string()));
        const fs::path file = homes / c.home / c.relative;
        fs::create_directories(file.parent_path());
        c.plant(file);
        const fs::path probe = homes / "probe";
        environment.insert("QUORVEX_LAUNCH_PROBE", QString::fromStdString(probe.string()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        const auto started = std::chrono::steady_clock::now();
        launch(c.opensFile ? QStringList{QString::fromStdString(other)} : QStringList{});
        ASSERT_TRUE(app.waitForStarted());
        std::string expected = "notice " + c.sentence;
        expected.replace(expected.find('@'), 1, "\u201C" + file.string() + "\u201D");
        if (const auto at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, "\u201C" + (file / "defaults.json").string() + "\u201D");
        ASSERT_TRUE(eventually([&] { return TempDir::read(probe.string()).find(expected) != std::string::npos; }))
            << TempDir::read(probe.string());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "a slow start";
        EXPECT_EQ(occurrences(TempDir::read(probe.string()), "notice "), 1u) << "said once";
        // The sheet holds the window until it is answered.
        const std::string sheet = alert();
        ASSERT_FALSE(sheet.empty()) << "no sheet";
        std::string id;
        std::istringstream ids(capture("xdotool search --onlyvisible --name '^(Quorvex|notes\\.txt)$' 2>/dev/null"));
        for (std::string candidate; ids >> candidate;)
            if (geometry(candidate).width() >= 800) id = candidate;
        ASSERT_FALSE(id.empty()) << "no main window";
        // Return once the sheet has the keyboard: sooner it reaches the main window.
        focus(sheet, 10, 10);
        xdotool("key Return");
        ASSERT_TRUE(quit(id));
        EXPECT_EQ(TempDir::read(other), "the user's own text");
        EXPECT_EQ(TempDir::read(linkedFile), "{\"QuorvexFontSize\": 20}");
        EXPECT_EQ(std::distance(fs::directory_iterator(linkedSettings), fs::directory_iterator()), 1);
        // The closed folder opened again, so that the scratch folder can be removed.
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(file))) fs::permissions(file, fs::perms::owner_all, ignored);
    }
}

// A Markdown image that names a FIFO is refused by the page's filter: the page shows, and Quit
// ends the process instead of leaving it waiting on the FIFO.
TEST_F(EndToEndChild, DISABLED_APreviewImageNamingAFIFOLetsQuitEnd) {
    ASSERT_EQ(::mkfifo((temp.path() / "pipe.png").c_str(), 0600), 0);
    const std::string piped = "# Piped\n\n![picture](pipe.png)\n\nText after the image.\n";
    const std::string markdown = temp.write("piped.md", piped);
    std::string id = start(markdown);
    ASSERT_FALSE(id.empty()) << "no window";
    const QRect frame = geometry(id);
    const Places shown = places("piped.md", piped, frame, false);
    focus(id);
    const QRect page = shown.text.translated(frame.topLeft());
    const QImage text = drawnText("1-markdown-text", page);
    click(id, shown, Segment::markdown);
    const QRect top(page.topLeft(), QSize(page.width(), 70));
    EXPECT_TRUE(eventually([&] {
        const QImage preview = screenshot("2-preview");
        return preview.copy(page) != text.copy(page) && darkPixels(preview, top) > 2 * darkPixels(text, top);
    })) << "the preview is blank";
    id = window("^piped.md$");
    const auto quitting = std::chrono::steady_clock::now();
    ASSERT_TRUE(quit(id));
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, std::chrono::seconds(60));
}

TEST(EndToEnd, AnotherProgramRewritingTheFileLeavesTheTypedTextWhichSaveAsWrites) {
    runUnderXvfb("AnotherProgramRewritingTheFileLeavesTheTypedTextWhichSaveAsWrites");
}

// Typed into a file that another program then rewrites in place, as a shell's `>` does: the window
// held that program back until it had its own copy of what it read, so Ctrl+S finds the file
// changed and Save As writes exactly the text the user sees, neither the file's nor a mixture.
TEST_F(EndToEndChild, DISABLED_AnotherProgramRewritingTheFileLeavesTheTypedTextWhichSaveAsWrites) {
    const std::string file = temp.write("d.txt", "disk one\n");
    const std::string saved = (temp.path() / "saved.txt").string();
    const std::string id = start(file);
    ASSERT_FALSE(id.empty()) << "no window";
    focus(id);
    xdotool("key ctrl+End");
    xdotool("type --delay 30 'edit'");
    ASSERT_FALSE(window("^d.txt\\*$").empty()) << "the window shows no edit";
    // Opened for writing with truncation, as `>` does: the open waits while the window copies.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "disk two changed\n";
    ASSERT_EQ(TempDir::read(file), "disk two changed\n");
    press(id, "ctrl+s");
    const std::string conflict = alert();
    ASSERT_FALSE(conflict.empty()) << "Save did not say the file changed";
    screenshot("1-changed-on-disk");
    ASSERT_TRUE(dismissed(conflict)); // Return: "Save As…"
    const std::string panel = window("^Save As$");
    ASSERT_FALSE(panel.empty()) << "no Save As panel";
    xdotool("key ctrl+a");
    xdotool("type --delay 10 '" + saved + "'");
    xdotool("key Return");
    EXPECT_TRUE(eventually([&] { return fs::exists(saved) && TempDir::read(saved) == "disk one\nedit"; }))
        << "saved: " << (fs::exists(saved) ? TempDir::read(saved) : std::string("nothing"));
    EXPECT_EQ(TempDir::read(file), "disk two changed\n");
    ASSERT_FALSE(window("^saved.txt$").empty());
    ASSERT_TRUE(quit(window("^saved.txt$")));
}

} // namespace
