#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Document/DocumentFixture.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileFormat.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/ModuleEntry.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Support/CutModule.hpp"
#include "Support/HeldMainQueue.hpp"
#include "Support/ScopedLocale.hpp"
#include "Support/TempDir.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Markdown/MarkdownMode.hpp"
#include "Platform/HeldFolder.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex::testing {
namespace {

// The application's cache home for this process: large pages are written to its temporary folder.
const TempDir& cacheHome() {
    static const TempDir folder;
    return folder;
}

// The browser engine is loaded as the application loads it, after the application exists, from
// the module built beside this program. As root its sandbox cannot start: this test process alone
// runs it without. The environment is set first, before the engine's threads, which read it, run.
class WebEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", cacheHome().path().c_str(), 1);
        if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        MarkdownPreview::setEngineModule(QStringLiteral(QUORVEX_PREVIEW_MODULE_PATH));
        if (!QApplication::instance()) application_ = std::make_unique<QApplication>(argc_, argv_);
        DisplayText::useLocaleForSizes();
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "tests_Markdown";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WebEngineEnvironment);

bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60'000); }

// Pages cut into pieces differently while it lives.
class PageCutting {
public:
    PageCutting(size_t largestWholePage, size_t pieceBytes) { MarkdownPreview::setPageCutting(largestWholePage, pieceBytes); }
    ~PageCutting() { MarkdownPreview::setPageCutting(MarkdownPreview::defaultLargestWholePage, MarkdownPreview::defaultPieceBytes); }
};

// Runs a script in the preview's own world and waits for its answer.
QVariant evaluate(MarkdownPreview& preview, const QString& script) {
    std::optional<QVariant> answer;
    preview.evaluate(script, [&](const QVariant& value) { answer = value; });
    EXPECT_TRUE(eventually([&] { return answer.has_value(); }));
    return answer.value_or(QVariant());
}

class MarkdownPreviewTest : public DocumentFixture {
protected:
    void SetUp() override {
        Dispatch::setMainQueueDriver(&mainQueue);
        preview.resize(700, 500);
        preview.QWidget::show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    }
    void TearDown() override { Dispatch::setMainQueueDriver(nullptr); }

    // Shows a page and waits until it is loaded and positioned.
    void load(const QString& page, int sourceLine = 1) {
        bool shown = false;
        auto connection = QObject::connect(&preview, &MarkdownPreview::pageShown, [&] { shown = true; });
        preview.show(page, QUrl::fromLocalFile(QString::fromStdString(dir.path().string()) + "/"), sourceLine);
        EXPECT_TRUE(eventually([&] { return shown; }));
        QObject::disconnect(connection);
    }
    static QString rendered(const std::string& markdown, bool remote = false) {
        return QString::fromStdString(MarkdownRenderer::page(byteView(markdown), remote));
    }
    std::vector<std::string> allowedRequests() const {
        std::vector<std::string> allowed;
        for (const auto& request : preview.requests())
            if (request.allowed && request.url.scheme() != "data") allowed.push_back(request.url.toString().toStdString());
        return allowed;
    }

    QtMainQueueDriver mainQueue;
    MarkdownPreview preview;
};

// On a real X server the engine draws through the OpenGL context made when its module is loaded,
// after the application exists: the page must reach the screen, neither blank nor black. Runs as a
// child of this binary under a virtual server of its own; the screenshot is kept beside the binary.
constexpr const char* onScreenVariable = "QUORVEX_PREVIEW_ON_SCREEN";

TEST_F(MarkdownPreviewTest, DISABLED_OnScreenChild) {
    if (!std::getenv(onScreenVariable)) GTEST_SKIP() << "runs only under the virtual X server";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    std::string markdown = "# A heading drawn on screen\n\n";
    for (int i = 0; i < 40; ++i) markdown += "Paragraph " + std::to_string(i) + " with a few words of dark text.\n\n";
    load(rendered(markdown));
    const QRect area(preview.mapToGlobal(QPoint(0, 0)), preview.size());
    QImage shot;
    int dark = 0, light = 0;
    const bool drawn = QTest::qWaitFor(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            dark = light = 0;
            for (int y = area.top(); y <= area.bottom() && y < shot.height(); y += 2)
                for (int x = area.left(); x <= area.right() && x < shot.width(); x += 2) {
                    const int lightness = QColor(shot.pixel(x, y)).lightness();
                    dark += lightness < 110;
                    light += lightness > 200;
                }
            // Text on a light page: glyphs, and mostly background.
            return dark > 100 && light > area.width() * area.height() / 8;
        },
        60'000);
    shot.save(QString::fromStdString((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "markdown-preview-on-screen.png").string()));
    EXPECT_TRUE(drawn) << dark << " dark and " << light << " light pixels in the preview";
}

// Runs one disabled test of this binary in a child, after the environment settings given, and
// hands back what it printed.
std::string runChildTest(const std::string& settings, const std::string& test, const std::string& wrapper = "") {
    const std::string command = settings + " " + wrapper + " '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=" + test + " --gtest_also_run_disabled_tests 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

TEST(MarkdownPreviewOnScreen, APageShownOnAnXServerIsDrawn) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string output = runChildTest(std::string("QT_QPA_PLATFORM=xcb ") + onScreenVariable + "=1", "MarkdownPreviewTest.DISABLED_OnScreenChild",
                                            "xvfb-run -a -s '-screen 0 1024x768x24'");
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST_F(MarkdownPreviewTest, NoPageScriptRunsAndOnlyAllowedHttpsImagesLeaveTheMachine) {
    // The raw page goes straight to the engine: scripting itself must be off, whatever the page holds.
    const QString hostile = "<html><head><title>unchanged</title></head><body>"
                            "<script>document.title = 'script ran'</script>"
                            "<img src=\"missing.png\" onerror=\"document.title = 'handler ran'\">"
                            "<iframe src=\"javascript:parent.document.title = 'frame ran'\"></iframe>"
                            "<img src=\"http://127.0.0.1:9/plain.png\">"
                            "<img src=\"https://127.0.0.1:9/secure.png\">"
                            "<link rel=\"stylesheet\" href=\"https://127.0.0.1:9/style.css\">"
                            "<p><a href=\"javascript:document.title = 'link ran'\">js</a></p></body></html>";
    dir.write("missing.png", "not really an image");
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote images on" : "remote images off");
        preview.setLoadsRemoteImages(remote);
        load(hostile);
        EXPECT_EQ(preview.webView()->property("title").toString().toStdString(), "unchanged");
        const std::string folder = QUrl::fromLocalFile(QString::fromStdString(dir.path().string())).toString().toStdString();
        std::vector<std::string> expected{folder + "/missing.png"};
        if (remote) expected.push_back("https://127.0.0.1:9/secure.png");
        EXPECT_EQ(allowedRequests(), expected);
        if (remote) {
            bool sawHttp = false;
            for (const auto& request : preview.requests()) sawHttp |= request.url.scheme() == "http";
            EXPECT_TRUE(sawHttp) << "the plain http image must reach the filter, and be refused there";
        }
    }

    // The rendered page of the same document: the markup is gone, and the policy keeps even an
    // https image out unless remote images are on.
    const std::string markdown = "<script>document.title = 'x'</script>\n\n![a](https://127.0.0.1:9/b.png)\n";
    preview.setLoadsRemoteImages(true);
    load(rendered(markdown, false));
    EXPECT_TRUE(allowedRequests().empty());
    load(rendered(markdown, true));
    EXPECT_EQ(allowedRequests(), std::vector<std::string>{"https://127.0.0.1:9/b.png"});
}

TEST_F(MarkdownPreviewTest, ClickedLinksFollowTheRules) {
    dir.write("notes.txt", "plain text\n");
    dir.write("image.bin", std::string("\x89PNG\0\0\0\x01", 8));
    dir.write("tool.sh", "#!/bin/sh\necho ran\n");
    ::chmod(dir.file("tool.sh").c_str(), 0755);
    dir.write("app.desktop", "[Desktop Entry]\nExec=true\n");
    std::filesystem::create_directory(dir.file("folder"));

    std::vector<std::string> handled;
    preview.setLinkHandlers({
        [&](const QUrl& url) { handled.push_back("open " + url.toString().toStdString()); },
        [&](const QString& path) { handled.push_back("document " + QFileInfo(path).fileName().toStdString()); },
        [&](const QString& path) { handled.push_back("reveal " + QFileInfo(path).fileName().toStdString()); },
    });
    const std::string links[] = {
        "[web](https://example.com/page)", "[mail](mailto:someone@example.com)", "[text](notes.txt)",
        "[binary](image.bin)", "[folder](folder/)", "[program](tool.sh)", "[launcher](app.desktop)",
        "[script](javascript:alert(1))", "[data](data:text/html,hello)", "[ftp](ftp://example.com/x)",
        "[missing](gone.txt)", "[last](https://example.com/last)",
    };
    std::string markdown;
    for (const std::string& link : links) markdown += link + "\n\n";
    load(rendered(markdown));
    const QUrl shownPage = preview.pageUrl();

    // Clicks every link as a user does.
    QPoint lastLink;
    for (int i = 0; i < int(std::size(links)); ++i) {
        const QVariantList at = evaluate(preview, QString("(function () { var r = document.querySelectorAll('a')[%1]"
                                                          ".getBoundingClientRect(); return [r.left + 3, r.top + r.height / 2]; })()")
                                                      .arg(i))
                                    .toList();
        ASSERT_EQ(at.size(), 2);
        lastLink = QPoint(int(at[0].toDouble()), int(at[1].toDouble()));
        QTest::mouseClick(preview.webView()->focusProxy(), Qt::LeftButton, {}, lastLink);
    }
    // Navigations are decided one by one but not always in click order; a second click on the last
    // link, once the rest have been heard, lets any late one come in before the check.
    ASSERT_TRUE(eventually([&] { return handled.size() >= 6; }));
    QTest::mouseClick(preview.webView()->focusProxy(), Qt::LeftButton, {}, lastLink);
    ASSERT_TRUE(eventually([&] { return handled.size() >= 7; }));
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(handled, (std::vector<std::string>{"document notes.txt", "open https://example.com/last",
                                                 "open https://example.com/last", "open https://example.com/page",
                                                 "open mailto:someone@example.com", "reveal folder", "reveal image.bin"}));
    EXPECT_EQ(preview.pageUrl(), shownPage);
}

TEST_F(MarkdownPreviewTest, AFootnoteIsFollowedInsideThePage) {
    std::string markdown = "See the note[^1].\n\n";
    for (int i = 0; i < 80; ++i) markdown += "Paragraph " + std::to_string(i) + ".\n\n";
    markdown += "[^1]: The note.\n";
    bool handled = false;
    preview.setLinkHandlers({[&](const QUrl&) { handled = true; }, [&](const QString&) { handled = true; },
                             [&](const QString&) { handled = true; }});
    load(rendered(markdown));
    const QVariantList at =
        evaluate(preview, "(function () { var r = document.querySelector('sup a').getBoundingClientRect();"
                          " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
            .toList();
    ASSERT_EQ(at.size(), 2);
    QTest::mouseClick(preview.webView()->focusProxy(), Qt::LeftButton, {}, QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
    EXPECT_TRUE(eventually([&] { return evaluate(preview, "window.scrollY").toDouble() > 100; }));
    EXPECT_FALSE(handled);
}

TEST_F(MarkdownPreviewTest, ALargePageComesFromAPrivateFileAndStillFindsItsImages) {
    // A page in one piece: cut into pieces, a page this large loads a small shell inline.
    const PageCutting whole(SIZE_MAX, MarkdownPreview::defaultPieceBytes);
    // The page file lives in the application's own temporary folder, never in /tmp.
    const std::filesystem::path& cache = cacheHome().path();
    dir.write("picture.png", "not really an image");
    std::string markdown = "![local](picture.png)\n\n";
    while (markdown.size() < size_t(MarkdownPreview::largestInlinePage)) markdown += "Some text to fill the page.\n\n";
    load(rendered(markdown));
    const QString path = preview.pageUrl().toLocalFile();
    ASSERT_FALSE(path.isEmpty()) << preview.pageUrl().toString().toStdString();
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &file), 0);
    ASSERT_EQ(::stat(QFileInfo(path).absolutePath().toLocal8Bit().constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0077, 0u);
    EXPECT_TRUE(path.startsWith(QString::fromStdString((cache / "Quorvex/Temporary/").string()))) << path.toStdString();
    const std::string image = QUrl::fromLocalFile(QString::fromStdString(dir.file("picture.png"))).toString().toStdString();
    EXPECT_EQ(allowedRequests(), (std::vector<std::string>{path.isEmpty() ? "" : QUrl::fromLocalFile(path).toString().toStdString(), image}));
    preview.clear();
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(path); }));
}

// The launch sweep of another instance, however late, leaves the page of a live preview alone.
TEST_F(MarkdownPreviewTest, TheSweepLeavesALivePreviewsPageFolder) {
    const PageCutting whole(SIZE_MAX, MarkdownPreview::defaultPieceBytes);
    std::string markdown;
    while (markdown.size() < size_t(MarkdownPreview::largestInlinePage)) markdown += "Some text to fill the page.\n\n";
    load(rendered(markdown));
    const QString path = preview.pageUrl().toLocalFile();
    ASSERT_FALSE(path.isEmpty());
    HeldFolder::removeAbandoned(cacheHome().path() / "Quorvex/Temporary", MarkdownPreview::pageFolderPrefix,
                                std::chrono::seconds(0), std::chrono::system_clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(QFileInfo::exists(path));
}

// Local images come from regular files only: a FIFO would hold the engine's loader (and the quit)
// until something wrote to it, and a device or a folder is no image. The page still finishes, and
// the preview goes away at once.
TEST_F(MarkdownPreviewTest, LocalImagesLoadOnlyFromRegularFiles) {
    dir.write("real.png", "not really an image");
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.png");
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.png");
    std::filesystem::create_symlink(dir.path() / "real.png", dir.path() / "linked.png");
    const std::string markdown =
        "![a](pipe.png) ![b](folder.png) ![c](zero.png) ![d](linked.png) ![e](real.png) ![f](absent.png)\n";
    auto preview = std::make_unique<MarkdownPreview>();
    preview->resize(400, 300);
    preview->QWidget::show();
    bool shown = false;
    QObject::connect(preview.get(), &MarkdownPreview::pageShown, [&] { shown = true; });
    preview->show(rendered(markdown), QUrl::fromLocalFile(QString::fromStdString(dir.path().string()) + "/"), 1);
    ASSERT_TRUE(eventually([&] { return shown; }));
    std::vector<std::string> allowed, refused;
    for (const auto& request : preview->requests())
        if (request.url.isLocalFile()) (request.allowed ? allowed : refused).push_back(request.url.fileName().toStdString());
    EXPECT_EQ(allowed, (std::vector<std::string>{"linked.png", "real.png"}));
    EXPECT_EQ(refused, (std::vector<std::string>{"pipe.png", "folder.png", "zero.png", "absent.png"}));
    preview.reset();
}

// The page takes the window's appearance, also when it changes while the page is shown.
TEST_F(MarkdownPreviewTest, ThePageFollowsTheWindowsAppearance) {
    const QPalette light = preview.palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    preview.setPalette(dark);
    load(rendered("Some text.\n"));
    auto textColour = [&] { return evaluate(preview, "getComputedStyle(document.body).color").toString().toStdString(); };
    EXPECT_EQ(textColour(), "rgb(230, 237, 243)");
    preview.setPalette(light);
    EXPECT_TRUE(eventually([&] { return textColour() == "rgb(31, 35, 40)"; })) << textColour();
}

// The Markdown mode of a document view.

class MarkdownModeTest : public DocumentFixture {
protected:
    void SetUp() override {
        Dispatch::setMainQueueDriver(&mainQueue);
        view.resize(700, 500);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void TearDown() override { Dispatch::setMainQueueDriver(nullptr); }

    void open(const std::string& contents, const std::string& name = "notes.md") {
        auto file = mapFile(name, contents);
        view.load(file, indexOf(*file));
        view.setFileFormat(FileFormat::detect(*file));
    }
    // Shows the page and waits until it stands where it was sent.
    void showPage() {
        mode.show();
        ASSERT_TRUE(mode.preview());
        bool shown = false;
        auto connection = QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
        ASSERT_TRUE(eventually([&] { return shown; }));
        QObject::disconnect(connection);
    }
    // Shows the preview with the main queue held, lets through only the first task the render hands
    // it (the lead's page, for a large document) and, once that page is shown, checks it: the lead
    // alone, not the whole page's pieces (a lead of a few pieces when leadPieces). The tasks held
    // after it, for the whole page, if any came yet; those that come later run as they come.
    std::vector<Dispatch::Task> showLeadOnly(const std::function<void()>& check, bool leadPieces = false) {
        bool shown = false;
        std::vector<Dispatch::Task> render;
        HeldMainQueue held(mainQueue);
        mode.show();
        QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
        EXPECT_TRUE(eventually([&] { return held.holdsAny(); }));
        render = held.take();
        if (render.empty()) return render;
        render.front()();
        EXPECT_TRUE(eventually([&] { return shown; }));
        EXPECT_FALSE(mode.preview()->showsProgress());
        EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('.footnotes').length").toInt(), 0);
        const int pieces = evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt();
        if (leadPieces) {
            EXPECT_GT(pieces, 2);
            EXPECT_LT(pieces, 10);
        } else {
            EXPECT_EQ(pieces, 0);
        }
        check();
        render.erase(render.begin());
        return render;
    }
    // Clicks the middle of the first element the selector finds, as a user does.
    void clickElement(const char* selector) {
        const QVariantList at = evaluate(*mode.preview(), QString("(function () { var r = document.querySelector(\"%1\")"
                                                                  ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                              .arg(selector))
                                    .toList();
        ASSERT_EQ(at.size(), 2) << selector;
        QTest::mouseClick(mode.preview()->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
    }
    // Whether every piece within the view is in the page.
    bool viewIsFilled() {
        return evaluate(*mode.preview(), "Array.from(document.querySelectorAll('[data-pending]')).every(function (box) {"
                                         " var r = box.getBoundingClientRect(); return r.bottom <= 0 || r.top >= window.innerHeight; })")
            .toBool();
    }
    // The first visual row of a 1-based line of the text.
    int64_t rowOfLine(int line) { return view.document()->layout().visualRowForDocumentLine(DocumentLine(line - 1)).value; }
    // The source line of the block at the top of the page.
    int topBlockLine() {
        return evaluate(*mode.preview(), "(function () { var line = 0; document.querySelectorAll('[data-sourcepos]')"
                                         ".forEach(function (b) { if (b.getBoundingClientRect().top <= 1) line = parseInt(b.dataset.sourcepos); });"
                                         " return line; })()")
            .toInt();
    }

    QtMainQueueDriver mainQueue;
    DocumentView view;
    MarkdownMode& mode = view.markdown();
};

TEST_F(MarkdownModeTest, FindAndGoToLineBringTheTextBackAtThePagesPlace) {
    std::string markdown;
    for (int i = 0; i < 300; ++i) markdown += "Paragraph " + std::to_string(i) + ".\n\n";
    open(markdown);
    ViewportModel& model = view.viewport()->model();
    model.setScrollRow(120);
    showPage();
    view.showFindBar(false);
    EXPECT_FALSE(mode.isShown());
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
    EXPECT_EQ(model.scrollRow(), 120);
    ASSERT_TRUE(view.findBar());
    EXPECT_FALSE(view.findBar()->isHidden());

    showPage();
    view.showGoToLineSheet();
    EXPECT_FALSE(mode.isShown());
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
}

TEST_F(MarkdownModeTest, LeavingThePageSwitchesTheModeToTextAndKeepsThePlace) {
    std::string markdown;
    for (int i = 0; i < 300; ++i) markdown += "Paragraph " + std::to_string(i) + ".\n\n";
    open(markdown);
    ViewportModel& model = view.viewport()->model();
    view.setViewMode("markdown", view.dialect());
    showPage();
    evaluate(*mode.preview(), "window.scrollTo(0, document.querySelectorAll('[data-sourcepos]')[200].offsetTop)");
    // A format bar that leaves the page itself when told: the place must survive the second request.
    int told = 0;
    view.onLeaveMarkdownMode = [&] {
        ++told;
        mode.apply(false);
    };
    view.leaveMarkdownPreview();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(view.viewMode(), "text");
    EXPECT_FALSE(mode.isShown());
    EXPECT_TRUE(eventually([&] { return model.scrollRow() == 400; }));

    view.leaveMarkdownPreview(); // not shown: nothing to tell
    EXPECT_EQ(told, 1);
}

// The whole document makes one page, however it is loaded: in one piece, or (as large pages are)
// in pieces put into the page as they are needed; here pieces of a kilobyte, so that every page
// of these tests is cut into many.
class WholeDocumentTest : public MarkdownModeTest, public ::testing::WithParamInterface<bool> {
protected:
    const PageCutting cutting{GetParam() ? 0 : SIZE_MAX, 1024};
    // Whether pieces still wait outside the page; a page in one piece has none.
    int waitingPieces() { return evaluate(*mode.preview(), "document.querySelectorAll('[data-pending]').length").toInt(); }
    // Scrolls the page as the scroll bar does, to a fraction of its height, and waits for the view
    // to be filled.
    void scrollPageTo(double fraction) {
        evaluate(*mode.preview(), QString("window.scrollTo(0, document.documentElement.scrollHeight * %1)").arg(fraction));
        EXPECT_TRUE(eventually([&] { return viewIsFilled(); }));
    }
};

INSTANTIATE_TEST_SUITE_P(Loading, WholeDocumentTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "InPieces" : "Whole"; });

TEST_P(WholeDocumentTest, ThePageOpensAndClosesAtTheReadingPlace) {
    // Paragraph n starts on line 2n + 1.
    std::string markdown;
    for (int i = 0; i < 300; ++i) markdown += "Paragraph " + std::to_string(i) + ".\n\n";
    open(markdown);
    ViewportModel& model = view.viewport()->model();
    model.setScrollRow(120); // line 121: paragraph 60
    showPage();
    EXPECT_TRUE(mode.isShown());
    EXPECT_EQ(view.textArea()->currentWidget(), mode.preview());
    EXPECT_EQ(topBlockLine(), 121);
    EXPECT_EQ(waitingPieces() > 0, GetParam());

    // Back without scrolling the page: the text stays exactly where it was.
    mode.hide(true);
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
    EXPECT_TRUE(eventually([&] { return mode.preview()->pageUrl().isEmpty() || evaluate(*mode.preview(), "document.body ? document.body.children.length : 0").toInt() == 0; }));
    EXPECT_EQ(model.scrollRow(), 120);

    // Scrolled on the page: the text follows it.
    showPage();
    scrollPageTo(0.66);
    const int pageLine = topBlockLine();
    EXPECT_GT(pageLine, 300);
    mode.hide(true);
    EXPECT_TRUE(eventually([&] { return model.scrollRow() == double(rowOfLine(pageLine)); })) << "line " << pageLine;
}

// Each paragraph's note is defined right after it, so the notes gathered at the page's end start on
// lines all over the document. Read near the end of the text, the page opens at the paragraph
// there, not among the notes.
TEST_P(WholeDocumentTest, ThePlaceReadNearTheEndIsTheParagraphThereNotItsNote) {
    // Pieces as large pages have them: the place read lies in the last piece of paragraphs.
    const PageCutting asShipped(GetParam() ? MarkdownPreview::defaultLargestWholePage : SIZE_MAX, MarkdownPreview::defaultPieceBytes);
    // Paragraph n (from 1) starts on line 4n - 3, its note on line 4n - 1.
    std::string markdown;
    for (int n = 1; n <= 3000; ++n) {
        const std::string number = std::to_string(n);
        markdown += "Paragraph " + number + " cites its note[^" + number + "].\n\n[^" + number + "]: Note " + number + ".\n\n";
    }
    open(markdown);
    view.viewport()->setFocus();
    QTest::keyClick(view.viewport(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(view.viewport(), Qt::Key_PageUp);
    const int line = int(view.viewport()->model().scrollRow()) + 1; // no line wraps
    ASSERT_GT(line, 4 * 2950);
    QTest::mouseClick(view.formatBar()->segment(FormatBar::Mode::markdown), Qt::LeftButton);
    ASSERT_TRUE(mode.preview());
    bool shown = false;
    QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
    ASSERT_TRUE(eventually([&] { return shown; }));
    EXPECT_EQ(waitingPieces() > 0, GetParam());
    const int paragraph = (line + 3) / 4;
    EXPECT_EQ(topBlockLine(), 4 * paragraph - 3) << "the text showed line " << line;
    const std::string expected = "Paragraph " + std::to_string(paragraph) + " cites";
    const std::string top = evaluate(*mode.preview(), "(function () { var top = null; document.querySelectorAll('[data-sourcepos]')"
                                                      ".forEach(function (b) { if (b.getBoundingClientRect().top <= 1) top = b; });"
                                                      " return top ? top.textContent : ''; })()")
                                .toString()
                                .toStdString();
    EXPECT_EQ(top.substr(0, expected.size()), expected);
}

// A document of about 200 KB whose paragraph n (from 0) starts on line 2n + 1 and cites its own
// note, each defined at the end; the first paragraph also cites the note defined on the last line.
std::string longFootnotedDocument() {
    std::string markdown = "Paragraph 0 cites the last note[^far].\n\n";
    const std::string words = " Some words to give the paragraph a realistic length, so that the page is long and the notes"
                              " stand far below the text that cites them, as in a real paper with many notes.";
    for (int i = 1; i < 458; ++i) markdown += "Paragraph " + std::to_string(i) + words + words + " A last sentence, to make it longer still. Cited[^n" + std::to_string(i) + "].\n\n";
    for (int i = 1; i < 458; ++i) markdown += "[^n" + std::to_string(i) + "]: Note of paragraph " + std::to_string(i) + ".\n\n";
    markdown += "[^far]: The note on the last line.\n";
    return markdown;
}

// Each footnote reference on the page as "target=number", and each note as "name=number" (its
// number in the list, as drawn), space-separated in document order.
const char* const footnoteNumbersScript =
    "(function () { var refs = Array.from(document.querySelectorAll('sup a[data-footnote-ref]'), function (a)"
    " { return a.getAttribute('href') + '=' + a.textContent; });"
    " var notes = Array.from(document.querySelectorAll('.footnotes li'), function (li) {"
    " var list = li.parentElement; return li.id + '=' + (parseInt(list.getAttribute('start') || '1') + Array.from(list.children).indexOf(li)); });"
    " return refs.concat(notes).join(' '); })()";

// The same of a page rendered in one piece, read from its markup: every reference and note.
std::set<std::string> footnoteNumbersOf(const std::string& markdown) {
    const std::string html = MarkdownRenderer::html(byteView(markdown));
    const std::regex reference("<a href=\"(#fn-[^\"]*)\" id=\"fnref-[^\"]*\" data-footnote-ref>([0-9]+)</a>");
    const std::regex note("<li id=\"(fn-[^\"]*)\">");
    std::set<std::string> numbers;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it)
        numbers.insert((*it)[1].str() + "=" + (*it)[2].str());
    int n = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), note); it != std::sregex_iterator(); ++it)
        numbers.insert((*it)[1].str() + "=" + std::to_string(++n));
    return numbers;
}

TEST_P(WholeDocumentTest, FootnotesAreNumberedOnceForTheWholeDocumentWhereverThePageIsRead) {
    const std::string markdown = longFootnotedDocument();
    ASSERT_GT(markdown.size(), 190'000u);
    const std::set<std::string> whole = footnoteNumbersOf(markdown);
    ASSERT_EQ(whole.size(), 2u * 458);
    ASSERT_TRUE(whole.count("#fn-far=1") && whole.count("#fn-n1=2") && whole.count("fn-far=1")) << *whole.begin();
    open(markdown);
    // Every reference and note on the page has the number of the whole render.
    const auto expectWholeNumbers = [&](const char* where) {
        SCOPED_TRACE(where);
        const QStringList shown = evaluate(*mode.preview(), footnoteNumbersScript).toString().split(' ', Qt::SkipEmptyParts);
        EXPECT_FALSE(shown.isEmpty());
        for (const QString& number : shown) EXPECT_TRUE(whole.count(number.toStdString())) << number.toStdString();
        if (!GetParam()) {
            EXPECT_EQ(size_t(shown.size()), whole.size());
        }
    };

    showPage();
    expectWholeNumbers("at the top");
    scrollPageTo(0.5);
    expectWholeNumbers("in the middle");
    scrollPageTo(0.97);
    expectWholeNumbers("among the notes");
    // Shown again from a reading place in the middle of the text.
    mode.hide(true);
    view.viewport()->model().setScrollRow(double(rowOfLine(601))); // paragraph 300
    showPage();
    EXPECT_EQ(topBlockLine(), 601);
    expectWholeNumbers("shown again in the middle");
}

TEST_P(WholeDocumentTest, AFootnoteAtTheEndOfALongDocumentIsFollowedThereAndBack) {
    open(longFootnotedDocument());
    showPage();
    // Whether the element is on the page and lies wholly within the view.
    const auto inView = [&](const char* selector) {
        return evaluate(*mode.preview(), QString("(function () { var e = document.querySelector('%1'); if (!e) return false;"
                                                 " var r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight; })()")
                                             .arg(selector))
            .toBool();
    };
    ASSERT_TRUE(inView("#fnref-far"));
    ASSERT_FALSE(inView("#fn-far"));
    clickElement("#fnref-far");
    EXPECT_TRUE(eventually([&] { return inView("#fn-far"); }));
    EXPECT_FALSE(inView("#fnref-far"));
    clickElement("#fn-far a.footnote-backref");
    EXPECT_TRUE(eventually([&] { return inView("#fnref-far"); }));
    EXPECT_EQ(mode.preview()->pageUrl().fragment(), "fnref-far");
    // A reference in the middle, its piece not yet shown, leads to its note as well.
    evaluate(*mode.preview(), "window.scrollTo(0, document.documentElement.scrollHeight * 0.4)");
    ASSERT_TRUE(eventually([&] { return viewIsFilled() && evaluate(*mode.preview(), "(function () { var a = Array.from("
                                                                                   "document.querySelectorAll('sup a[data-footnote-ref]')).filter(function (a)"
                                                                                   " { var r = a.getBoundingClientRect(); return r.top > 0 && r.bottom < window.innerHeight; });"
                                                                                   " if (!a.length) return false; a[0].classList.add('chosen'); return true; })()")
                                                                         .toBool(); }));
    const std::string note = evaluate(*mode.preview(), "document.querySelector('a.chosen').getAttribute('href').substring(1)").toString().toStdString();
    clickElement("a.chosen");
    EXPECT_TRUE(eventually([&] { return inView(("#" + note).c_str()); })) << note;
}

TEST_P(WholeDocumentTest, ALinkToAHeadingMovesThePageToIt) {
    std::string markdown = "[to the last section](#section-50) and [to the second notes](#notes-1)\n\n## Notes\n\n";
    for (int i = 1; i <= 50; ++i) markdown += "## Section " + std::to_string(i) + "\n\nText of the section.\n\n";
    markdown += "## Notes\n\n";
    for (int i = 0; i < 40; ++i) markdown += "Text after the last heading, enough to scroll it to the top.\n\n";
    open(markdown);
    showPage();
    const auto headingTop = [&](const char* name) {
        return evaluate(*mode.preview(), QString("(function () { var h = document.getElementById('%1');"
                                                 " return h ? h.getBoundingClientRect().top : 100000; })()")
                                             .arg(name))
            .toDouble();
    };
    ASSERT_GT(headingTop("section-50"), 500);
    clickElement("a[href='#section-50']");
    EXPECT_TRUE(eventually([&] { return std::abs(headingTop("section-50")) < 2; })) << headingTop("section-50");
    EXPECT_EQ(evaluate(*mode.preview(), "document.getElementById('section-50').textContent").toString(), "Section 50");
    // A heading that recurs takes the next free name; the link to it is followed as well.
    evaluate(*mode.preview(), "window.scrollTo(0, 0)");
    ASSERT_TRUE(eventually([&] { return viewIsFilled(); }));
    clickElement("a[href='#notes-1']");
    EXPECT_TRUE(eventually([&] { return std::abs(headingTop("notes-1")) < 2; })) << headingTop("notes-1");
}

TEST_P(WholeDocumentTest, EndReachesTheLastBlockAndTheTextComesBackThere) {
    const std::string markdown = longFootnotedDocument();
    open(markdown);
    showPage();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(mode.preview()->webView()->focusProxy(), Qt::Key_End);
    // The last note (notes are listed in the order they are first cited) is the page's last block,
    // and it stands at the bottom of the view.
    const char* const atTheEnd = "(function () { var blocks = document.querySelectorAll('[data-sourcepos]');"
                                 " var last = blocks[blocks.length - 1]; var r = last.getBoundingClientRect();"
                                 " return last.textContent.indexOf('Note of paragraph 457.') === 0"
                                 " && r.bottom <= window.innerHeight && r.top >= 0 && window.scrollY > 0"
                                 " && window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1; })()";
    EXPECT_TRUE(eventually([&] { return evaluate(*mode.preview(), atTheEnd).toBool(); }));

    // The text opens at the block the page shows at its top: among the notes, which begin on the line after the paragraphs.
    const int pageLine = topBlockLine();
    EXPECT_GT(pageLine, 2 * 458);
    mode.hide(true);
    EXPECT_TRUE(eventually([&] { return view.viewport()->model().scrollRow() == double(rowOfLine(pageLine)); }))
        << view.viewport()->model().scrollRow() << " for line " << pageLine;
}

// Select All and Copy take the whole document, also from a page whose pieces are not all laid
// out: every paragraph and every note, in order (the notes as first cited), each on a line of its
// own.
TEST_P(WholeDocumentTest, SelectAllAndCopyTakeTheWholeDocument) {
    open(longFootnotedDocument());
    showPage();
    MarkdownPreview& preview = *mode.preview();
    EXPECT_EQ(waitingPieces() > 0, GetParam());
    EXPECT_FALSE(preview.canCopy());
    preview.selectAll();
    ASSERT_TRUE(eventually([&] { return preview.canCopy(); }));
    QGuiApplication::clipboard()->setText("before");
    preview.copy();
    ASSERT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() != "before"; }));
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QStringList paragraphs, notes;
    for (const QString& line : lines) {
        if (line.startsWith("Paragraph ")) paragraphs << line.section(' ', 1, 1);
        if (line.contains("Note of paragraph ")) notes << line.section("Note of paragraph ", 1).section('.', 0, 0);
    }
    ASSERT_EQ(paragraphs.size(), 458) << lines.size() << " lines";
    ASSERT_EQ(notes.size(), 457);
    for (int i = 0; i < 458; ++i) EXPECT_EQ(paragraphs[i], QString::number(i));
    for (int i = 0; i < 457; ++i) EXPECT_EQ(notes[i], QString::number(i + 1));
    const qsizetype firstNote = lines.indexOf(QRegularExpression("Paragraph 457 .*")) + 1;
    ASSERT_GT(firstNote, 0);
    EXPECT_TRUE(lines[firstNote].contains("The note on the last line.")) << lines[firstNote].toStdString();
}

// A page in pieces holds what the page in one piece holds: every piece's text as it was written,
// whatever a script's string must escape in it (quotes, backslashes, line and paragraph
// separators, control characters, scalars beyond 16 bits), and every heading its name, also those
// in a list cut into pieces and those whose names recur.
TEST_F(MarkdownModeTest, APageInPiecesHoldsTheTextAndNamesOfThePageInOnePiece) {
    std::string markdown;
    for (int n = 0; n < 120; ++n) {
        markdown += "## Quotes \"and\" back\\\\slashes\n\n";
        markdown += "Text " + std::to_string(n) + " with \\\\n, \"quotes\", a line\u2028separator, a para\u2029graph, a \x01 control, \xF0\x9F\x98\x80 and \xC3\xA9.\n\n";
        markdown += "```\ncode\twith \\\\ a tab\n```\n\n";
    }
    for (int n = 0; n < 60; ++n) markdown += n == 30 ? "- ## Listed\n" : "- an item of a long list, " + std::to_string(n) + "\n";
    open(markdown);
    // The text and heading names of every box, from the markup kept beside the page where the box
    // still waits for it.
    const char* const contents =
        "(function () { var text = [], names = [];"
        " var read = function (node) { text.push(node.textContent);"
        "  node.querySelectorAll('h1, h2, h3, h4, h5, h6').forEach(function (h) { names.push(h.id); }); };"
        " var boxes = document.querySelectorAll('[data-chunk]');"
        " if (!boxes.length) read(document.body);"
        " boxes.forEach(function (box) {"
        "  if (!box.hasAttribute('data-pending')) return read(box);"
        "  var markup = document.createElement('template'); markup.innerHTML = window.quorvexPieces.kept[box.dataset.chunk]; read(markup.content); });"
        " return [text.join(''), names.join(' ')]; })()";
    QVariantList whole;
    {
        const PageCutting onePiece(SIZE_MAX, 1024);
        showPage();
        whole = evaluate(*mode.preview(), contents).toList();
        mode.hide(false);
    }
    const PageCutting inPieces(0, 1024);
    showPage();
    ASSERT_TRUE(eventually([&] { return mode.preview()->piecesToSend() == 0; }));
    ASSERT_GT(evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt(), 20);
    const QVariantList pieces = evaluate(*mode.preview(), contents).toList();
    ASSERT_EQ(whole.size(), 2);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_TRUE(whole[0].toString().contains(QString::fromUtf8("a line\u2028separator, a para\u2029graph, a \x01 control, \xF0\x9F\x98\x80 and \xC3\xA9")));
    EXPECT_TRUE(whole[0].toString().contains("\"quotes\""));
    // The blocks stand apart in other white space in pieces (a piece of a list repeats its tags).
    const auto words = [](const QVariant& text) { return text.toString().remove(QRegularExpression("[ \\t\\n\\r]+")).toStdString(); };
    EXPECT_EQ(words(pieces[0]), words(whole[0]));
    EXPECT_TRUE(whole[1].toString().startsWith("quotes-and-backslashes quotes-and-backslashes-1 ")) << whole[1].toString().left(80).toStdString();
    EXPECT_TRUE(whole[1].toString().endsWith(" listed"));
    EXPECT_EQ(pieces[1].toString().toStdString(), whole[1].toString().toStdString());
}

// The scroll bar spans the document from the start: the page in pieces is about as tall as the
// page in one piece.
TEST_F(MarkdownModeTest, APageInPiecesIsAboutAsTallAsTheWholePage) {
    open(longFootnotedDocument());
    const auto height = [&] { return evaluate(*mode.preview(), "document.documentElement.scrollHeight").toDouble(); };
    showPage();
    const double whole = height();
    mode.hide(false);
    const PageCutting inPieces(0, 16 * 1024);
    showPage();
    EXPECT_GT(evaluate(*mode.preview(), "document.querySelectorAll('[data-pending]').length").toInt(), 0);
    EXPECT_NEAR(height(), whole, whole * 0.3);
}

// A document of prose whose middle is a table far larger than a piece: its boxes must be sized by
// what they hold, not by the bytes-per-pixel of the prose above. Dragging the scroll bar of the
// page still in pieces shows about what the page laid out whole shows at the same place.
TEST_F(MarkdownModeTest, TheScrollBarOfAPageInPiecesLeadsWhereTheWholePageWould) {
    std::string markdown;
    const std::string words = " Words of a paragraph of ordinary length, as a chapter of a book holds them, with a clause or two more.";
    const auto prose = [&](int first) {
        for (int n = first; n < first + 600; ++n) {
            if (n % 20 == 0) markdown += "## Section " + std::to_string(n / 20) + "\n\n";
            markdown += "Paragraph " + std::to_string(n) + words + words + "\n\n";
        }
    };
    prose(0);
    markdown += "| Code | Name | Count | Price |\n|---|---|---|---|\n";
    for (int row = 0; row < 4000; ++row) markdown += "| " + std::to_string(row) + " | item " + std::to_string(row % 97) + " | " + std::to_string(row * 7 % 1000) + " | 12.50 |\n";
    markdown += "\n";
    prose(600);
    const int lines = int(std::count(markdown.begin(), markdown.end(), '\n'));
    open(markdown);
    // The share of the document's lines at the top of the view, in percent, after a drag of the
    // scroll bar to the fraction given, on a page just shown.
    const auto placeAt = [&](double fraction) {
        mode.hide(false);
        showPage();
        evaluate(*mode.preview(), QString("window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) * %1)").arg(fraction));
        EXPECT_TRUE(eventually([&] { return viewIsFilled(); }));
        return 100.0 * topBlockLine() / lines;
    };
    std::vector<double> whole, inPieces;
    {
        const PageCutting oneBox(SIZE_MAX, MarkdownPreview::defaultPieceBytes);
        for (const double fraction : {0.25, 0.5, 0.75}) whole.push_back(placeAt(fraction));
    }
    for (const double fraction : {0.25, 0.5, 0.75}) inPieces.push_back(placeAt(fraction));
    ASSERT_GT(evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt(), 5);
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_NEAR(inPieces[i], whole[i], 4.0) << "percent of the lines at " << 25 * (i + 1) << "% of the scroll bar";
}

// A page read through lays out only the pieces near the view: the others are emptied again, each
// at the height it took, so that the page keeps its length and what the view shows at a place.
TEST_F(MarkdownModeTest, APageReadThroughLaysOutOnlyWhatIsNearTheView) {
    const PageCutting inPieces(0, 4096);
    open(longFootnotedDocument());
    showPage();
    const auto readAt = [&](double fraction) {
        evaluate(*mode.preview(), QString("window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) * %1)").arg(fraction));
        EXPECT_TRUE(eventually([&] { return viewIsFilled(); }));
        return topBlockLine();
    };
    for (int tenth = 0; tenth <= 10; ++tenth) readAt(tenth / 10.0);
    const auto farAndLaidOut = [&] {
        return evaluate(*mode.preview(), "Array.from(document.querySelectorAll('[data-chunk]:not([data-pending])')).filter(function (box) {"
                                         " var r = box.getBoundingClientRect(); return r.bottom < -3 * window.innerHeight || r.top > 4 * window.innerHeight; }).length")
            .toInt();
    };
    EXPECT_TRUE(eventually([&] { return farAndLaidOut() == 0; })) << farAndLaidOut() << " pieces far from the view are laid out";
    EXPECT_GT(evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk][data-pending]').length").toInt(), 10);
    // The block at the top of the view at each place comes back there, within less than half a
    // line of text (emptied boxes round the heights they took, and the engine scrolls by whole
    // pixels, each time a box above the view fills or empties, so which block is topmost may change
    // with it).
    const auto topOf = [&](int line) {
        return evaluate(*mode.preview(), QString("(function () { var b = Array.from(document.querySelectorAll('[data-sourcepos]')).find(function (b) {"
                                                 " return parseInt(b.dataset.sourcepos) === %1; }); return b ? b.getBoundingClientRect().top : 1e9; })()")
                                             .arg(line))
            .toDouble();
    };
    const std::vector<double> places{0.3, 0.7, 0.1};
    std::vector<std::pair<int, double>> first;
    for (const double place : places) {
        const int line = readAt(place);
        first.emplace_back(line, topOf(line));
    }
    const double halfLine = evaluate(*mode.preview(), "parseFloat(getComputedStyle(document.body).lineHeight) / 2").toDouble();
    ASSERT_GT(halfLine, 4.0);
    for (size_t i = 0; i < places.size(); ++i) {
        readAt(places[i]);
        EXPECT_LT(std::abs(topOf(first[i].first) - first[i].second), halfLine) << "the block of line " << first[i].first << " moved at " << places[i];
    }
}

// The pieces of a table larger than a piece line up as one table: the columns of each piece laid
// out stand where those of the first one laid out stand, though later rows hold longer names.
TEST_F(MarkdownModeTest, ThePiecesOfALargeTableLineUpAsOneTable) {
    const PageCutting inPieces(0, 4096);
    std::string markdown = "# Stock\n\n| Code | Name | Count |\n|---|---|--:|\n";
    for (int row = 0; row < 800; ++row)
        markdown += "| " + std::to_string(row) + " | " + std::string(size_t(3 + row / 40), 'n') + " | " + std::to_string(row * 7) + " |\n";
    open(markdown);
    showPage();
    const char* const columns = "Array.from(document.querySelectorAll('[data-chunk]:not([data-pending]) table[data-table]'), function (table) {"
                                " return Array.from(table.querySelector('tr').children, function (cell) {"
                                " var r = cell.getBoundingClientRect(); return Math.round(r.left) + '-' + Math.round(r.right); }).join(' '); })";
    std::set<QString> seen;
    int pieces = 0;
    for (const double fraction : {0.0, 0.5, 0.98}) {
        evaluate(*mode.preview(), QString("window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) * %1)").arg(fraction));
        ASSERT_TRUE(eventually([&] { return viewIsFilled(); }));
        for (const QVariant& edges : evaluate(*mode.preview(), columns).toList()) {
            seen.insert(edges.toString());
            ++pieces;
        }
    }
    EXPECT_GT(pieces, 6);
    EXPECT_EQ(seen.size(), 1u) << "the columns' edges of the pieces: " << QStringList(seen.begin(), seen.end()).join(", ").toStdString();
}

// Once the page has been sent whole, a jump of the scroll bar far from what was read shows the
// pieces there in the very frame that reaches them: the view is never drawn empty in between.
TEST_F(MarkdownModeTest, AJumpShowsThePiecesItReachesInItsFirstFrame) {
    const PageCutting inPieces(0, 4096);
    open(longFootnotedDocument());
    showPage();
    ASSERT_TRUE(eventually([&] { return mode.preview()->piecesToSend() == 0; }));
    for (const double fraction : {0.7, 0.3}) {
        SCOPED_TRACE(fraction);
        // The page's state when the engine draws the first frame after the jump.
        evaluate(*mode.preview(), QString("delete document.documentElement.dataset.firstFrame;"
                                          " window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) * %1);"
                                          " requestAnimationFrame(function () { document.documentElement.dataset.firstFrame ="
                                          " Array.from(document.querySelectorAll('[data-pending]')).some(function (box) {"
                                          " var r = box.getBoundingClientRect(); return r.bottom > 0 && r.top < window.innerHeight; }) ? 'empty' : 'shown'; })")
                                      .arg(fraction));
        QString frame;
        ASSERT_TRUE(eventually([&] { return !(frame = evaluate(*mode.preview(), "document.documentElement.dataset.firstFrame || ''").toString()).isEmpty(); }));
        EXPECT_EQ(frame.toStdString(), "shown");
    }
}

// The same through a drag of the scroll bar's knob on a real X server, where the engine scrolls
// and draws as on a desktop: every frame on the screen shows text, the page before the drag until
// the pieces the drag reached are laid out, never an empty view. Runs as a child of this binary
// under a virtual server of its own.
constexpr const char* dragVariable = "QUORVEX_PREVIEW_DRAG_ON_SCREEN";

TEST_F(MarkdownModeTest, DISABLED_ADragOnScreenChild) {
    if (!std::getenv(dragVariable)) GTEST_SKIP() << "runs only under the virtual X server";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const PageCutting inPieces(0, 4096);
    open(longFootnotedDocument());
    showPage();
    ASSERT_TRUE(eventually([&] { return mode.preview()->piecesToSend() == 0; }));
    QWidget* page = mode.preview()->webView()->focusProxy();
    const auto frame = [&] {
        const QPoint at = page->mapToGlobal(QPoint(0, 0));
        // The scroll bar left out.
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), page->width() - 24, page->height()).toImage();
    };
    const auto hasText = [](const QImage& image) {
        int dark = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) dark += QColor(image.pixel(x, y)).lightness() < 110;
        return dark > 100;
    };
    ASSERT_TRUE(eventually([&] { return hasText(frame()); }));
    const double knob = std::max(24.0, (page->height() - 30) * evaluate(*mode.preview(), "window.innerHeight / document.documentElement.scrollHeight").toDouble());
    // The knob's middle at a fraction of the page, below the arrow at the scroll bar's top.
    const auto knobAt = [&](double fraction) { return QPointF(page->width() - 7, 15 + knob / 2 + fraction * (page->height() - 30 - knob)); };
    const auto send = [&](QEvent::Type type, double fraction, Qt::MouseButtons buttons) {
        QMouseEvent event(type, knobAt(fraction), page->mapToGlobal(knobAt(fraction)), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(page, &event);
    };
    const QImage before = frame();
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    for (const double fraction : {0.2, 0.4, 0.6}) {
        QTest::qWait(20);
        send(QEvent::MouseMove, fraction, Qt::LeftButton);
    }
    int empty = 0;
    EXPECT_TRUE(eventually([&] {
        const QImage shown = frame();
        const bool text = hasText(shown);
        empty += !text;
        return text && shown != before;
    }));
    send(QEvent::MouseButtonRelease, 0.6, Qt::NoButton);
    EXPECT_EQ(empty, 0) << "frames drawn with an empty view";
    // The page may show the first moves before it takes the last one.
    double reached = 0;
    EXPECT_TRUE(eventually([&] {
        reached = evaluate(*mode.preview(), "window.scrollY / (document.documentElement.scrollHeight - window.innerHeight)").toDouble();
        return std::abs(reached - 0.6) <= 0.1;
    })) << "the drag ended at " << reached << " of the page";
}

TEST(MarkdownPreviewOnScreen, ADragOfTheScrollBarNeverShowsAnEmptyView) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string output = runChildTest(std::string("QT_QPA_PLATFORM=xcb ") + dragVariable + "=1", "MarkdownModeTest.DISABLED_ADragOnScreenChild",
                                            "xvfb-run -a -s '-screen 0 1024x768x24'");
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// Rendering a large page takes many times the document's size on a worker thread, and each
// showing may render on another thread: what each render freed goes back to the system, so showing
// the page again and again does not grow the process by a render each time.
TEST_F(MarkdownModeTest, ShowingALargePageAgainAndAgainDoesNotGrowTheProcess) {
    std::string markdown;
    for (int n = 1; markdown.size() < (2u << 20); ++n) {
        const std::string label = std::to_string(n);
        markdown += "## Section " + label + "\n\nSome *emphasis*, a `code span` and a note[^" + label + "].\n\n- [ ] a task\n- an item\n\n"
                    "| a | b |\n|---|---|\n| 1 | 2 |\n\n[^" + label + "]: The note of section " + label + ".\n\n";
    }
    open(markdown);
    const auto residentMiB = [] {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages >> pages;
        return double(pages) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    std::vector<double> shown;
    const auto bodyBlocks = [&] { return evaluate(*mode.preview(), "document.body ? document.body.children.length : 0").toInt(); };
    for (int turn = 0; turn < 5; ++turn) {
        mode.show();
        // The page, not the empty one the last turn left.
        ASSERT_TRUE(eventually([&] { return bodyBlocks() > 0; }));
        shown.push_back(residentMiB());
        mode.hide(false);
        ASSERT_TRUE(eventually([&] { return bodyBlocks() == 0; }));
    }
    // A render of this page takes about 100 MiB, of which a pool thread's arena kept about 25 MiB
    // after it gave back what it could; the page itself is about 14 MiB. The first showing starts
    // the engine.
    EXPECT_LT(shown.back() - shown[1], 40) << "MiB resident at each showing: " << ::testing::PrintToString(shown);
}

// From the moment Markdown is chosen until the page stands where it was sent, a sign of progress
// covers the preview: a large document takes seconds, and the page shown before must not show
// meanwhile either.
TEST_F(MarkdownModeTest, ASignOfProgressCoversThePreviewUntilThePageIsShown) {
    std::string markdown;
    for (int i = 0; i < 300; ++i) markdown += "Paragraph " + std::to_string(i) + ".\n\n";
    open(markdown);
    const auto seen = [&] {
        MarkdownPreview& preview = *mode.preview();
        QWidget* top = preview.childAt(preview.rect().center());
        return top && (top == preview.webView() || preview.webView()->isAncestorOf(top)) ? "page" : top ? "cover" : "nothing";
    };
    // Making the first preview holds the window a moment: the sign is drawn before it is made.
    struct SignPainted : QObject {
        MarkdownMode& mode;
        bool beforeThePreview = false;
        explicit SignPainted(MarkdownMode& mode) : mode(mode) { qApp->installEventFilter(this); }
        ~SignPainted() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && dynamic_cast<MarkdownPreview::ProgressSign*>(watched) && !mode.preview())
                beforeThePreview = true;
            return false;
        }
    } painted(mode);
    for (const bool hiddenFirst : {false, true}) {
        SCOPED_TRACE(hiddenFirst ? "text chosen before the page came" : "the page shown");
        std::vector<Dispatch::Task> render;
        {
            HeldMainQueue held(mainQueue);
            mode.show();
            EXPECT_TRUE(painted.beforeThePreview);
            ASSERT_TRUE(eventually([&] { return held.holdsAny(); }));
            render = held.take();
        }
        EXPECT_TRUE(mode.preview()->showsProgress());
        EXPECT_STREQ(seen(), "cover");
        EXPECT_TRUE(mode.preview()->findChild<QProgressBar*>()->isVisible());
        if (hiddenFirst) {
            mode.hide(false);
            EXPECT_FALSE(mode.preview()->showsProgress());
            continue;
        }
        bool shown = false;
        QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
        for (const Dispatch::Task& task : render) task();
        ASSERT_TRUE(eventually([&] { return shown; }));
        EXPECT_FALSE(mode.preview()->showsProgress());
        EXPECT_STREQ(seen(), "page");
        mode.hide(false);
    }
}

// A large document whose table is far larger than a piece: the page first shows the text around
// the reading place, before the table has been rendered, and then the whole page at the place
// read meanwhile.
TEST_F(MarkdownModeTest, TheFirstPageOfALargeDocumentShowsBeforeItsTableIsRendered) {
    std::string markdown;
    const auto prose = [&](int first, int count) {
        for (int n = first; n < first + count; ++n) {
            if (n % 20 == 0) markdown += "## Section " + std::to_string(n / 20) + "\n\n";
            markdown += "Paragraph " + std::to_string(n) + " holds a sentence or two of ordinary prose, as a chapter does.\n\n";
        }
    };
    prose(0, 7000);
    markdown += "| Code | Name | Count |\n|---|---|---|\n";
    for (int row = 0; row < 30000; ++row) markdown += "| " + std::to_string(row) + " | item " + std::to_string(row % 97) + " | 7 |\n";
    markdown += "\n";
    prose(7000, 400);
    open(markdown);
    // The lead's page, handed over before the whole document is rendered.
    const std::vector<Dispatch::Task> render = showLeadOnly([&] {
        // No table.
        EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('table').length").toInt(), 0);
        EXPECT_EQ(evaluate(*mode.preview(), "document.querySelector('p').textContent").toString(),
                  "Paragraph 0 holds a sentence or two of ordinary prose, as a chapter does.");
        // The reader goes on down the lead meanwhile.
        evaluate(*mode.preview(), "document.querySelectorAll('h2')[10].scrollIntoView(); 0");
    });
    for (const Dispatch::Task& task : render) task();
    // The whole page, at the heading read: section 10 starts on line 421.
    ASSERT_TRUE(eventually([&] { return evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt() > 0; }));
    ASSERT_TRUE(eventually([&] {
        return evaluate(*mode.preview(), "(function () { var h = document.getElementById('section-10');"
                                         " return h ? Math.round(h.getBoundingClientRect().top) : -1; })()").toInt() == 0;
    }));
    // Back in the text at the place read, though the whole page has not moved since.
    mode.hide(true);
    EXPECT_TRUE(eventually([&] { return view.viewport()->model().scrollRow() == double(rowOfLine(421)); }))
        << view.viewport()->model().scrollRow();
}

// A large document that defines its links and notes at its end: the page first shows the text
// around the reading place, its link found and its note numbered as in the whole, before the whole
// page is rendered.
TEST_F(MarkdownModeTest, TheFirstPageOfALargeDocumentThatDefinesLinksAndNotesShowsBeforeTheWhole) {
    std::string markdown = "See [the far link][far] and a note[^n].\n\n";
    for (int n = 0; n < 20000; ++n) {
        if (n % 20 == 0) markdown += "## Section " + std::to_string(n / 20) + "\n\n";
        markdown += "Paragraph " + std::to_string(n) + " holds a sentence or two of ordinary prose" + (n % 1000 == 3 ? ", citing[^n] again" : "") + ".\n\n";
    }
    markdown += "[FAR]: https://example.com/far\n\n[^n]: The note.\n";
    open(markdown);
    const std::vector<Dispatch::Task> render = showLeadOnly([&] {
        EXPECT_EQ(evaluate(*mode.preview(), "document.querySelector('p a').getAttribute('href')").toString(), "https://example.com/far");
        EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('sup a')[1].id").toString(), "fnref-n-2");
    });
    for (const Dispatch::Task& task : render) task();
    ASSERT_TRUE(eventually([&] { return evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt() > 0; }));
}

// A large document of dense markup, a list, a table and code every few lines: its lead, many
// times the markup of prose of its size, comes in pieces, the one at the reading place laid out in
// its first frame and the others as the view reaches them.
TEST_F(MarkdownModeTest, ALeadOfDenseMarkupComesInPiecesLaidOutAsTheViewReachesThem) {
    std::string markdown;
    for (int n = 1; n <= 8000; ++n)
        markdown += "## Section " + std::to_string(n) + "\n\nSome *emphasis*, a `code span` and a [link](https://example.com).\n\n"
                    "- [ ] a task\n- [x] a done task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode block\n```\n\n";
    open(markdown);
    // The text of the page's sections that are laid out, and of the last one.
    const auto laidOut = [&] { return evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]:not([data-pending]) h2').length").toInt(); };
    const auto lastHeading = [&] {
        return evaluate(*mode.preview(), "(function () { var h = document.querySelectorAll('h2'); return h[h.length - 1].textContent; })()").toString();
    };
    QString leadEnd;
    const std::vector<Dispatch::Task> render = showLeadOnly(
        [&] {
            EXPECT_EQ(evaluate(*mode.preview(), "document.querySelector('h2').textContent").toString(), "Section 1");
            const int first = laidOut();
            EXPECT_GT(first, 10);
            EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]:not([data-pending])').length").toInt(), 1);
            // The reader goes to the lead's end: its last piece is laid out as the view comes.
            ASSERT_TRUE(eventually([&] {
                evaluate(*mode.preview(), "window.scrollTo(0, document.documentElement.scrollHeight); 0");
                return evaluate(*mode.preview(), "(function () { var b = document.querySelectorAll('[data-chunk]'); return !b[b.length - 1].hasAttribute('data-pending'); })()").toBool();
            }));
            EXPECT_GT(laidOut(), first);
            leadEnd = lastHeading();
        },
        true);
    for (const Dispatch::Task& task : render) task();
    // The whole page, whose pieces hold the lead's sections and the rest.
    ASSERT_TRUE(eventually([&] { return evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt() > 20; }));
    EXPECT_GT(leadEnd.mid(8).toInt(), 100);
    EXPECT_LT(leadEnd.mid(8).toInt(), 1000);
}

// A large document hidden before its lead was shown: that turn ends without rendering its whole
// page and shows nothing; shown again, it comes at the text's place, and then as a whole.
TEST_F(MarkdownModeTest, ALargeDocumentHiddenBeforeItsLeadIsShownEndsThatTurnAndShowsAgainWhole) {
    std::string markdown;
    for (int n = 0; n < 20000; ++n) {
        if (n % 20 == 0) markdown += "## Section " + std::to_string(n / 20) + "\n\n";
        markdown += "Paragraph " + std::to_string(n) + " holds a sentence or two of ordinary prose.\n\n";
    }
    open(markdown);
    mode.show(); // makes the preview
    mode.hide(false);
    std::vector<Dispatch::Task> ended;
    {
        HeldMainQueue held(mainQueue);
        mode.show();
        ASSERT_TRUE(eventually([&] { return held.holdsAny(); }));
        mode.hide(false);
        // The lead's page, then the render's result, which stopped at the lead.
        ASSERT_TRUE(eventually([&] {
            for (Dispatch::Task& task : held.take()) ended.push_back(std::move(task));
            return ended.size() >= 2;
        }));
    }
    for (const Dispatch::Task& task : ended) task();
    EXPECT_FALSE(mode.isShown());
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
    view.viewport()->model().setScrollRow(double(rowOfLine(2101)));
    showPage();
    EXPECT_EQ(topBlockLine(), 2101);
    ASSERT_TRUE(eventually([&] { return evaluate(*mode.preview(), "document.querySelectorAll('[data-chunk]').length").toInt() > 0; }));
    EXPECT_TRUE(eventually([&] { return topBlockLine() == 2101; })) << topBlockLine();
}

TEST_F(MarkdownModeTest, EditsMadeInTextModeAppearOnTheNextShowing) {
    open("# Title\n\nfirst\n");
    view.document()->setEditable(true);
    showPage();
    EXPECT_EQ(evaluate(*mode.preview(), "document.querySelector('p').textContent").toString(), "first");
    mode.hide(true);

    const int64_t end = view.document()->length();
    view.document()->replace({end, end}, byteView("\nsecond *edit*\n"), std::nullopt);
    showPage();
    EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('p').length").toInt(), 2);
    EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('p')[1].textContent").toString(), "second edit");
    EXPECT_EQ(evaluate(*mode.preview(), "document.querySelector('em').textContent").toString(), "edit");
}

TEST_F(MarkdownModeTest, ShowingAndHidingBeforeThePageIsBuiltNeverLoadsIt) {
    open("# Title\n\ntext\n");
    mode.show();
    mode.hide(false);
    bool shown = false;
    QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
    // A later render that does arrive proves the dropped one had its chance.
    mode.show();
    ASSERT_TRUE(eventually([&] { return shown; }));
    EXPECT_EQ(evaluate(*mode.preview(), "document.querySelectorAll('h1').length").toInt(), 1);
}

// A render whose result comes after a newer render or a hide took its turn shows nothing: the page
// stands where the newer render put it, whatever order the results come in.
TEST_F(MarkdownModeTest, ARenderOvertakenByALaterRenderOrAHideIsDropped) {
    std::string markdown;
    for (int i = 0; i < 300; ++i) markdown += "Paragraph " + std::to_string(i) + ".\n\n";
    open(markdown);
    ViewportModel& model = view.viewport()->model();
    // Shows the page from the text's line and hands back the render's result, held.
    auto heldRender = [&](int line) {
        model.setScrollRow(double(rowOfLine(line)));
        HeldMainQueue held(mainQueue);
        mode.show();
        EXPECT_TRUE(eventually([&] { return held.holdsAny(); }));
        return held.take();
    };
    auto run = [](const std::vector<Dispatch::Task>& tasks) {
        for (const Dispatch::Task& task : tasks) task();
    };
    mode.show(); // makes the preview
    bool shown = false;
    QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
    mode.hide(false);

    // A later render from line 101: the earlier one, from line 1, comes last and is dropped.
    const auto first = heldRender(1);
    mode.hide(false);
    const auto later = heldRender(101);
    shown = false;
    run(later);
    run(first);
    ASSERT_TRUE(eventually([&] { return shown; }));
    EXPECT_EQ(topBlockLine(), 101);

    // A hide: its render comes after it and loads nothing; the next showing is at the text's place.
    mode.hide(false);
    const auto hidden = heldRender(201);
    mode.hide(true);
    shown = false;
    run(hidden);
    EXPECT_FALSE(mode.isShown());
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
    model.setScrollRow(double(rowOfLine(241)));
    mode.show();
    ASSERT_TRUE(eventually([&] { return shown; }));
    EXPECT_EQ(topBlockLine(), 241);
}

// The settings reach the page through the view, as the application applies them.
TEST_F(MarkdownModeTest, ZoomFollowsTheEditorFontAndSingleByteDocumentsAreDecoded) {
    UserDefaults defaults(dir.file("defaults.json"));
    AppSettings settings(defaults);
    settings.setFontSize(18);
    view.apply(settings);
    open("Price: 5 \x80\n");
    view.setFileFormat(FileFormat{"Windows-1252", "LF", TextEncoding::windows1252});
    showPage();
    const auto zoom = [&] { return mode.preview()->webView()->property("zoomFactor").toDouble(); };
    EXPECT_DOUBLE_EQ(zoom(), 1.5);
    EXPECT_EQ(evaluate(*mode.preview(), "document.querySelector('p').textContent").toString().toStdString(), "Price: 5 \u20AC");
    settings.setFontSize(24);
    view.apply(settings);
    EXPECT_DOUBLE_EQ(zoom(), 2.0) << "a page already shown follows too";
}

// Switching remote images renders the shown page again, under the policy of the new setting.
TEST_F(MarkdownModeTest, SwitchingRemoteImagesRendersThePageAgain) {
    UserDefaults defaults(dir.file("defaults.json"));
    AppSettings settings(defaults);
    view.apply(settings);
    open("# Title\n\n![remote](https://127.0.0.1:9/a.png)\n");
    showPage();
    const auto policy = [&] {
        return evaluate(*mode.preview(), "document.querySelector('meta[http-equiv]').content").toString().toStdString();
    };
    EXPECT_EQ(policy(), MarkdownRenderer::contentSecurityPolicy(true));
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "switched on" : "switched off");
        bool shown = false;
        auto connection = QObject::connect(mode.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
        settings.setLoadsRemoteImages(remote);
        view.apply(settings);
        EXPECT_TRUE(eventually([&] { return shown; }));
        QObject::disconnect(connection);
        EXPECT_EQ(policy(), MarkdownRenderer::contentSecurityPolicy(remote));
    }
}

TEST_F(MarkdownModeTest, OnlyMarkdownUpToSixteenMebibytesIsRendered) {
    quorvex::testing::ScopedLocale user(quorvex::testing::english());
    auto markdown = mapFile("notes.md", "# Title\n");
    auto text = mapFile("notes.txt", "# Title\n");
    EXPECT_EQ(MarkdownMode::unavailableReason(*markdown, std::nullopt), std::nullopt);
    EXPECT_EQ(MarkdownMode::unavailableReason(*text, std::nullopt), QString("This file is not Markdown"));
    EXPECT_EQ(MarkdownMode::unavailableReason(*text, LanguageRegistry::markdown()), std::nullopt);
    EXPECT_EQ(MarkdownMode::unavailableReason(*markdown, LanguageRegistry::json()), QString("This file is not Markdown"));

    auto largest = mapFile("largest.md", std::string(MarkdownMode::largestRenderedFile, 'a'));
    auto larger = mapFile("larger.md", std::string(MarkdownMode::largestRenderedFile + 1, 'a'));
    EXPECT_EQ(MarkdownMode::unavailableReason(*largest, std::nullopt), std::nullopt);
    EXPECT_EQ(MarkdownMode::unavailableReason(*larger, std::nullopt),
              QString("Markdown files larger than 16.8 MB are shown as text only"));
}

// The page hides the text: the find bar and the results go with it and stop searching; Search
// Results brings the text back with its panel.
TEST_F(MarkdownModeTest, ThePageHidesTheFindBarAndSearchResultsBringTheTextBack) {
    std::string markdown;
    for (int i = 0; i < 50; ++i) markdown += "Paragraph " + std::to_string(i) + " needle.\n\n";
    open(markdown);
    view.showFindBar(false);
    auto* bar = static_cast<FindBar*>(view.findBar());
    QTest::keyClicks(bar->searchField(), "needle");
    QTest::keyClick(bar->searchField(), Qt::Key_Return);
    view.toggleSearchResults();
    ASSERT_TRUE(view.find().isResultsVisible());
    ASSERT_TRUE(view.find().searchScan());

    showPage();
    EXPECT_FALSE(view.find().isFindBarVisible());
    EXPECT_FALSE(view.find().isResultsVisible());
    EXPECT_TRUE(view.findBar()->isHidden());
    EXPECT_TRUE(view.bottomPanel()->isHidden());
    EXPECT_EQ(view.find().searchScan(), nullptr) << "no search goes on over the hidden text";
    EXPECT_FALSE(view.find().isLiveSearchPending());

    view.toggleSearchResults();
    EXPECT_FALSE(mode.isShown());
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
    EXPECT_TRUE(view.find().isResultsVisible());
    EXPECT_FALSE(view.bottomPanel()->isHidden());

    // Find Next, too, acts on the text.
    showPage();
    view.findNext();
    EXPECT_FALSE(mode.isShown());
}

// A link on the page to a text file beside the document opens it as a document, through the
// application's handler, when the user clicks it; a name that is not UTF-8 arrives with its bytes.
TEST_F(MarkdownModeTest, ALinkToALocalTextFileOpensItAsADocument) {
    dir.write("other notes.txt", "plain text\n");
    dir.write("caf\xE9.txt", "latin name\n");
    open("[the other notes](other%20notes.txt)\n\n[the caf\xC3\xA9](caf%E9.txt)\n");
    std::vector<std::string> opened;
    view.onOpenDocument = [&](const QString& path) { opened.push_back(FileNames::pathBytes(path)); };
    showPage();
    for (const std::string name : {"other notes.txt", "caf\xE9.txt"}) {
        SCOPED_TRACE(name);
        const int link = int(opened.size());
        const QVariantList at = evaluate(*mode.preview(), QStringLiteral("(function () { var r = document.querySelectorAll('a')[%1]"
                                                                         ".getBoundingClientRect(); return [r.left + 3, r.top + r.height / 2]; })()")
                                                              .arg(link))
                                    .toList();
        ASSERT_EQ(at.size(), 2);
        QTest::mouseClick(mode.preview()->webView()->focusProxy(), Qt::LeftButton, {},
                          QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
        ASSERT_TRUE(eventually([&] { return int(opened.size()) > link; }));
        EXPECT_EQ(opened.back(), dir.file(name));
    }
}

// A preview module of another build (an upgrade replaced it while the window ran), or one cut
// short after its build identity (an upgrade writing it in place), is never loaded: the preview
// says why in place of the page. Run in a child of this binary, which has not loaded the engine
// yet, with a copy of the module whose build identity differs in one byte, or cut short.
constexpr const char* otherBuildVariable = "QUORVEX_PREVIEW_OF_ANOTHER_BUILD";

TEST_F(MarkdownModeTest, DISABLED_AModuleOfAnotherBuildChild) {
    const char* module = std::getenv(otherBuildVariable);
    if (!module) GTEST_SKIP() << "runs only as the child of the test below";
    MarkdownPreview::setEngineModule(QString::fromLocal8Bit(module));
    open("# Title\n");
    QTest::mouseClick(view.formatBar()->segment(FormatBar::Mode::markdown), Qt::LeftButton);
    ASSERT_TRUE(mode.isShown());
    auto* sentence = qobject_cast<QLabel*>(mode.preview()->webView());
    ASSERT_TRUE(sentence) << "the engine was started";
    EXPECT_EQ(sentence->text().toStdString(), "Quorvex was updated while it ran; quit and open it again to show the preview.");
    EXPECT_EQ(sentence->textFormat(), Qt::PlainText);
    EXPECT_EQ(TempDir::read("/proc/self/maps").find(module), std::string::npos) << "the module was loaded";
}

TEST(MarkdownPreviewModule, AModuleOfAnotherBuildOrCutShortIsRefused) {
    const std::string built = QUORVEX_PREVIEW_MODULE_PATH;
    const std::string identity = moduleBuildId(built);
    ASSERT_EQ(identity.size(), 40u) << "a SHA-1 build identity";
    const std::string bytes = TempDir::read(built);
    std::string raw;
    for (size_t i = 0; i < identity.size(); i += 2) raw += char(std::stoi(identity.substr(i, 2), nullptr, 16));
    const size_t at = bytes.find(raw);
    ASSERT_NE(at, std::string::npos);
    std::string otherBuild = bytes;
    otherBuild[at] = char(otherBuild[at] ^ 1);
    const std::string cut = cutShort(bytes);
    ASSERT_NE(cut.find(raw), std::string::npos) << "the cut keeps the build identity";
    const struct {
        const char* name;
        std::string module;
        bool identified; // an identity is read, another one
    } cases[] = {{"another build", otherBuild, true}, {"cut short", cut, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const std::string path = folder.write("quorvex-preview.so", c.module);
        EXPECT_NE(moduleBuildId(path), identity);
        EXPECT_EQ(moduleBuildId(path).empty(), !c.identified);
        const std::string output = runChildTest(std::string("QT_QPA_PLATFORM=offscreen ") + otherBuildVariable + "='" + path + "'",
                                                "MarkdownModeTest.DISABLED_AModuleOfAnotherBuildChild");
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }
}

// As root the engine's sandbox cannot start and the engine would end the whole process: unless
// the environment itself has switched the sandbox off, the preview says so in place of the page.
TEST_F(MarkdownModeTest, AsRootThePreviewSaysWhyInsteadOfStartingTheEngine) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root cannot start the sandbox";
    const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    open("# Title\n");
    mode.show();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
    ASSERT_TRUE(mode.preview());
    auto* sentence = qobject_cast<QLabel*>(mode.preview()->webView());
    ASSERT_TRUE(sentence);
    EXPECT_EQ(sentence->text(), QString::fromUtf8(MarkdownPreview::runningAsRootSentence));
    EXPECT_EQ(sentence->textFormat(), Qt::PlainText);
    EXPECT_TRUE(mode.isShown());
    mode.hide(true);
    EXPECT_EQ(view.textArea()->currentIndex(), 0);
}

} // namespace
} // namespace quorvex::testing
