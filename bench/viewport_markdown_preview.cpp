// The Markdown preview of a whole document, on the real window, for documents of 200 KB, 2 MiB and
// 16 MiB:
//  - page_ms: from a click on the format bar's Markdown segment to the first frame that shows the
//    rendered page;
//  - end_ms: from the End key in the page to the first frame that shows its last block;
//  - PreviewMemoryOverTurns: the resident memory over ten showings of a 16 MiB page.
// A frame counts as shown when the window's pixels show it: read from the screen under an X server
// (run under xvfb-run with QT_QPA_PLATFORM=xcb), else from the preview's own grab.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/ByteRange.hpp"
#include "GuiBenchSupport.hpp"
#include "MarkdownBenchWindow.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Markdown/MarkdownMode.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using quorvex::bench::Clock;
using quorvex::bench::milliseconds;
using quorvex::bench::scratch;
using quorvex::bench::waitUntil;
using quorvex::bench::write;

namespace {

// Headings, paragraphs with footnotes, lists, a table and code, repeated up to about length bytes;
// the footnotes are defined at the end, so the page's last blocks are its notes.
std::string markdownOfLength(size_t length) {
    std::string text;
    std::string notes;
    text.reserve(length + 4096);
    for (int n = 1;; ++n) {
        const std::string label = std::to_string(n);
        const std::string block = "## Section " + label + "\n\nSome *emphasis*, a `code span`, a [link](https://example.com), ~~struck~~ text and a note[^" +
                                  label + "].\n\n- [ ] a task\n- [x] a done task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode block\n```\n\n";
        const std::string note = "[^" + label + "]: The note of section " + label + ".\n\n";
        if (text.size() + notes.size() + block.size() + note.size() > length) break;
        text += block;
        notes += note;
    }
    return text + notes;
}

struct Window : quorvex::bench::DocumentWindow {
    MarkdownPreview& preview() { return *view.markdown().preview(); }

    // What the preview shows on the screen now.
    QImage frame() {
        QWidget* page = preview().webView();
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const QPoint at = page->mapToGlobal(QPoint(0, 0));
            return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), page->width(), page->height()).toImage();
        }
        return page->grab().toImage();
    }
    // Pixels of text: dark on the light page.
    static int darkPixels(const QImage& image) {
        int dark = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) dark += QColor(image.pixel(x, y)).lightness() < 110;
        return dark;
    }
    // Asks the page whether a script holds, without waiting: true once an answer said so. One
    // question at a time, so that a slow page is not asked again and again.
    bool holds(const QString& script) {
        if (*answer_) return true;
        if (!*asking_) {
            *asking_ = true;
            preview().evaluate(script, [asking = asking_, answer = answer_](const QVariant& value) {
                *asking = false;
                *answer = value.toBool();
            });
        }
        return false;
    }
    void forget() { *answer_ = false; }
    std::shared_ptr<bool> asking_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> answer_ = std::make_shared<bool>(false);
    void choose(FormatBar::Mode mode) { QTest::mouseClick(view.formatBar()->segment(mode), Qt::LeftButton); }
};

// From the click on Markdown to the first frame with text on it; milliseconds.
double timeFirstPage(Window& window) {
    bool shown = false;
    const auto began = Clock::now();
    window.choose(FormatBar::Mode::markdown);
    auto connection = QObject::connect(&window.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
    // A page of 16 MiB takes many minutes on a loaded machine: half an hour before giving up.
    if (!waitUntil([&] { return shown && Window::darkPixels(window.frame()) > 200; }, 1'800'000)) {
        std::fprintf(stderr, "The page was not painted within half an hour\n");
        std::exit(1);
    }
    QObject::disconnect(connection);
    return milliseconds(Clock::now() - began);
}

// From the End key to the first frame that differs from the one before it, once the page says its
// last block is within the view; milliseconds, or nothing when that did not happen in time.
std::optional<double> timeEnd(Window& window) {
    const QImage before = window.frame();
    const auto began = Clock::now();
    QTest::keyClick(window.preview().webView()->focusProxy(), Qt::Key_End);
    // The last block counts once the page's last piece is in the page (a large page is loaded in pieces).
    const QString atTheEnd = QStringLiteral("(function () { var blocks = document.querySelectorAll('[data-sourcepos]');"
                                            " var boxes = document.querySelectorAll('[data-chunk]');"
                                            " if (boxes.length && boxes[boxes.length - 1].hasAttribute('data-pending')) return false;"
                                            " var r = blocks[blocks.length - 1].getBoundingClientRect();"
                                            " return r.bottom <= window.innerHeight && r.bottom > 0 && window.scrollY > 0; })()");
    window.forget();
    if (!waitUntil([&] { return window.holds(atTheEnd); }, 120'000)) {
        std::fprintf(stderr, "End: the last block did not come into view\n");
        return std::nullopt;
    }
    if (!waitUntil([&] { return window.frame() != before; }, 120'000)) {
        std::fprintf(stderr, "End: no new frame was drawn\n");
        return std::nullopt;
    }
    return milliseconds(Clock::now() - began);
}

// The browser engine starts once per process, not per page: started on a small page before the
// clock runs; then the document is opened, in text.
void openWithTheEngineStarted(Window& window, const std::string& path) {
    window.open(write("start.md", markdownOfLength(4096)));
    timeFirstPage(window);
    window.choose(FormatBar::Mode::text);
    window.open(path);
}

void WholeDocumentPreview(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const std::string path = write("preview-" + std::to_string(length) + ".md", markdownOfLength(length));
    Window window;
    openWithTheEngineStarted(window, path);
    double pageTotal = 0;
    double endTotal = 0;
    int endsSeen = 0;
    for (auto _ : state) {
        const double pageMs = timeFirstPage(window);
        if (const std::optional<double> endMs = timeEnd(window)) {
            endTotal += *endMs;
            ++endsSeen;
        }
        // Back to the text, and to its top: leaving the page keeps its place, and the next page
        // would otherwise open at its end already.
        window.choose(FormatBar::Mode::text);
        window.view.viewport()->model().setScrollRow(0);
        state.SetIterationTime(pageMs / 1000);
        pageTotal += pageMs;
    }
    const double iterations = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["page_ms"] = pageTotal / iterations;
    state.counters["end_ms"] = endsSeen ? endTotal / endsSeen : -1;
    // Ends that never showed the last block within the deadline (each said why on standard error).
    state.counters["end_missed"] = iterations - endsSeen;
    state.counters["document_KiB"] = double(length) / 1024;
}

// Where the time of a first page goes, each figure from the start of its phase's hand-over:
//  - render_ms: cmark and the page around its markup (the worker's first step);
//  - prepare_ms: naming the headings and cutting a large page into pieces (the worker's second);
//  - show_ms: the preview's hand-over on the main thread (writing the page file);
//  - engine_ms: until the engine says the page is loaded (reading and parsing it);
//  - loaded_ms: until the preview's scripts have placed the page (style and layout of what they
//    touch);
//  - painted_ms: until the first frame with text.
// A phase that does not end within the deadline is recorded as -1 and the later ones are not measured.
// The second argument 0 loads the page in one piece, as the preview does with small pages, for comparison.
void PreviewPhases(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    if (state.range(1) == 0) MarkdownPreview::setPageCutting(SIZE_MAX, MarkdownPreview::defaultPieceBytes);
    const std::string markdown = markdownOfLength(length);
    Window window;
    window.open(write("phases-start.md", markdownOfLength(4096)));
    timeFirstPage(window);
    MarkdownPreview& preview = window.preview();
    const QUrl base = QUrl::fromLocalFile(QString::fromStdString(scratch().string()) + "/");
    double render = 0, prepare = 0, show = 0, engine = 0, loaded = 0, painted = 0;
    for (auto _ : state) {
        preview.clear();
        auto began = Clock::now();
        std::string rendered = MarkdownRenderer::page(byteView(markdown), false);
        render = milliseconds(Clock::now() - began);
        began = Clock::now();
        MarkdownPreview::PreparedPage page = MarkdownPreview::prepare(rendered);
        prepare = milliseconds(Clock::now() - began);
        bool shown = false;
        auto connection = QObject::connect(&preview, &MarkdownPreview::pageShown, [&] { shown = true; });
        QSignalSpy engineLoaded(preview.webView(), SIGNAL(loadFinished(bool)));
        began = Clock::now();
        preview.show(std::move(page), base, 1);
        show = milliseconds(Clock::now() - began);
        engine = waitUntil([&] { return engineLoaded.count() > 0; }, 900'000) ? milliseconds(Clock::now() - began) : -1;
        loaded = engine >= 0 && waitUntil([&] { return shown; }, 900'000) ? milliseconds(Clock::now() - began) : -1;
        painted = loaded >= 0 && waitUntil([&] { return Window::darkPixels(window.frame()) > 200; }, 900'000)
                      ? milliseconds(Clock::now() - began)
                      : -1;
        QObject::disconnect(connection);
        state.SetIterationTime(std::max(painted, 0.0) / 1000);
    }
    state.counters["render_ms"] = render;
    state.counters["prepare_ms"] = prepare;
    state.counters["show_ms"] = show;
    state.counters["engine_ms"] = engine;
    state.counters["loaded_ms"] = loaded;
    state.counters["painted_ms"] = painted;
    MarkdownPreview::setPageCutting(MarkdownPreview::defaultLargestWholePage, MarkdownPreview::defaultPieceBytes);
}

// This process's resident memory, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return -1;
}

// The resident memory of the application's process over ten Text -> Markdown turns of one
// document: each turn shows the page (painted) and goes back to the text (the page emptied).
// Printed on standard error after each turn, shown and back in text; the counters give the first
// turn's, the last turn's and the largest, shown.
void PreviewMemoryOverTurns(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const std::string path = write("memory-" + std::to_string(length) + ".md", markdownOfLength(length));
    Window window;
    openWithTheEngineStarted(window, path);
    std::fprintf(stderr, "opened: %.0f MiB resident\n", residentMiB());
    double first = 0, last = 0, largest = 0;
    for (auto _ : state) {
        for (int turn = 1; turn <= 10; ++turn) {
            const double pageMs = timeFirstPage(window);
            const double shown = residentMiB();
            window.choose(FormatBar::Mode::text);
            window.forget();
            waitUntil([&] { return window.holds("!document.body || document.body.children.length === 0"); }, 120'000);
            std::fprintf(stderr, "turn %2d: %6.0f MiB resident with the page shown (%.0f ms), %6.0f MiB back in text\n", turn, shown, pageMs,
                         residentMiB());
            if (turn == 1) first = shown;
            last = shown;
            largest = std::max(largest, shown);
        }
    }
    state.counters["first_MiB"] = first;
    state.counters["last_MiB"] = last;
    state.counters["largest_MiB"] = largest;
}

// Asks the page for a number and waits for the answer.
double pageNumber(Window& window, const QString& script) {
    auto answer = std::make_shared<std::optional<double>>();
    window.preview().evaluate(script, [answer](const QVariant& value) { *answer = value.toDouble(); });
    waitUntil([&] { return answer->has_value(); }, 60'000);
    return answer->value_or(0);
}

// Drags of the scroll bar's knob across a large page whose pieces have all been sent, each to a
// place not read yet, with the page's frames grabbed about every 10-20 ms from the drag's last
// move: shown_ms is the time until a frame shows text there (another frame than before the drag),
// empty_frames counts the frames grabbed meanwhile that showed no text at all (an empty view).
void ScrollBarJumps(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const std::string path = write("jumps-" + std::to_string(length) + ".md", markdownOfLength(length));
    Window window;
    openWithTheEngineStarted(window, path);
    timeFirstPage(window);
    if (!waitUntil([&] { return window.preview().piecesToSend() == 0; }, 600'000)) std::fprintf(stderr, "Not every piece was sent\n");
    waitUntil([] { return false; }, 2000); // the last batches taken by the page
    QWidget* page = window.preview().webView()->focusProxy();
    // The page's view, the scroll bar left out.
    const auto view = [&] {
        const QImage frame = window.frame();
        return frame.copy(0, 0, frame.width() - 24, frame.height());
    };
    double blankTotal = 0, blankLargest = 0;
    int jumps = 0, emptyFrames = 0;
    for (auto _ : state) {
        for (const double fraction : {0.55, 0.2, 0.8, 0.4}) {
            // Where the knob is and where it goes, in the view's pixels.
            // The scroll bar's arrows take 15 pixels at each end; a large page's knob is short.
            const double track = page->height() - 30;
            const double knob = std::max(24.0, track * pageNumber(window, "window.innerHeight / document.documentElement.scrollHeight"));
            const double at = pageNumber(window, "window.scrollY / (document.documentElement.scrollHeight - window.innerHeight)");
            const int x = page->width() - 7;
            const auto knobCentre = [&](double f) { return int(15 + knob / 2 + f * (track - knob)); };
            // The moves carry the pressed button, as a drag's do.
            const auto send = [&](QEvent::Type type, double f, Qt::MouseButtons buttons) {
                const QPointF point(x, knobCentre(f));
                QMouseEvent event(type, point, page->mapToGlobal(point), Qt::LeftButton, buttons, {});
                QApplication::sendEvent(page, &event);
                QApplication::processEvents();
            };
            const QImage before = view();
            send(QEvent::MouseButtonPress, at, Qt::LeftButton);
            for (int step = 1; step <= 4; ++step) {
                waitUntil([] { return false; }, 15);
                send(QEvent::MouseMove, at + (fraction - at) * step / 4, Qt::LeftButton);
            }
            const auto moved = Clock::now();
            int empty = 0;
            waitUntil(
                [&] {
                    const QImage frame = view();
                    const bool text = Window::darkPixels(frame) > 200;
                    empty += !text;
                    return text && frame != before;
                },
                10'000);
            const double blank = milliseconds(Clock::now() - moved);
            send(QEvent::MouseButtonRelease, fraction, Qt::NoButton);
            std::fprintf(stderr, "jump to %.0f%% (the page stands at %.0f%%): %d empty frames, shown after %.0f ms\n", fraction * 100,
                         100 * pageNumber(window, "window.scrollY / (document.documentElement.scrollHeight - window.innerHeight)"), empty, blank);
            blankTotal += blank;
            blankLargest = std::max(blankLargest, blank);
            emptyFrames += empty;
            ++jumps;
            waitUntil([] { return false; }, 1000);
        }
    }
    state.counters["shown_ms"] = jumps ? blankTotal / jumps : -1;
    state.counters["shown_largest_ms"] = blankLargest;
    state.counters["empty_frames"] = emptyFrames;
}

} // namespace

BENCHMARK(ScrollBarJumps)->Arg(2 << 20)->Arg(MarkdownMode::largestRenderedFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PreviewMemoryOverTurns)->Arg(MarkdownMode::largestRenderedFile)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(WholeDocumentPreview)->Arg(200'000)->Arg(2 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// A page of this size takes minutes: once.
BENCHMARK(WholeDocumentPreview)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// In one piece, 16 MiB runs the engine's page process out of memory: not run.
BENCHMARK(PreviewPhases)->Args({2 << 20, 0})->Args({2 << 20, 1})->Args({MarkdownMode::largestRenderedFile, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // As root the browser engine's sandbox cannot start; this benchmark process alone runs without.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    MarkdownPreview::setEngineModule(QStringLiteral(QUORVEX_PREVIEW_MODULE_PATH));
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratch());
    return 0;
}
