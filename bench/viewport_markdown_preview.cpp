// The Markdown preview of a whole document, on the real window, for documents of 200 KB, 2 MiB and
// 16 MiB:
//  - page_ms: from a click on the format bar's Markdown segment to the first frame that shows the
//    rendered page;
//  - end_ms: from the End key in the page to the first frame that shows its last block;
//  - PreviewMemoryOverTurns: the resident memory over ten showings of a 16 MiB page;
//  - FirstSwitch: the first showing of a document view's preview, which starts its page (and,
//    first in a process, the browser engine): page_ms, and sign_ms, from the click to the first
//    paint of a sign of progress (the page's, when there is none); WithLinks and WithoutNotes the
//    same for a document with definitions of links instead of notes, and with neither;
//  - TableDrag: drags of the scroll bar through a document whose table is far larger than a piece,
//    given by the X server's pointer in 10 ms steps, with the waits between the page's frames on
//    the screen and its page process's memory.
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
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/ByteRange.hpp"
#include "GuiBenchSupport.hpp"
#include "MarkdownBenchWindow.hpp"
#include "../tests/Support/ScreenFrames.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/LargeBuffers.hpp"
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

// What a document shares across the whole of it: notes, or definitions of links, or nothing.
enum class Shared { notes, links, nothing };

// Headings, paragraphs with footnotes, lists, a table and code, repeated up to about length bytes;
// the footnotes are defined at the end, so the page's last blocks are its notes. With links
// instead, each paragraph refers to a link defined at the end; with nothing, the document can be
// parsed in parts.
std::string markdownOfLength(size_t length, Shared shared = Shared::notes) {
    std::string text;
    std::string notes;
    text.reserve(length + 4096);
    for (int n = 1;; ++n) {
        const std::string label = std::to_string(n);
        const std::string cited = shared == Shared::notes ? " and a note[^" + label + "]" : shared == Shared::links ? " and a [reference][" + label + "]" : "";
        const std::string block = "## Section " + label + "\n\nSome *emphasis*, a `code span`, a [link](https://example.com), ~~struck~~ text" + cited +
                                  ".\n\n- [ ] a task\n- [x] a done task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode block\n```\n\n";
        const std::string note = shared == Shared::notes   ? "[^" + label + "]: The note of section " + label + ".\n\n"
                                 : shared == Shared::links ? "[" + label + "]: https://example.com/" + label + "\n"
                                                           : "";
        if (text.size() + notes.size() + block.size() + note.size() > length) break;
        text += block;
        notes += note;
    }
    return text + notes;
}

struct Window : quorvex::bench::DocumentWindow {
    MarkdownPreview& preview() { return *view.markdown().preview(); }

    // What the preview's place (the text's place before) shows on the screen now.
    QImage frame() {
        QWidget* page = view.textArea();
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

struct FirstPage {
    // From the click to the first frame of the preview that is not blank, and to the first with
    // the page's text on it; milliseconds.
    double signMs = 0;
    double pageMs = 0;
};

// Notes when a sign of progress is first painted: a first showing paints it before the browser
// engine holds this thread, when no frame can be looked at.
class SignPainted : public QObject {
public:
    explicit SignPainted(Clock::time_point began) : began_(began) { qApp->installEventFilter(this); }
    ~SignPainted() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !at && dynamic_cast<MarkdownPreview::ProgressSign*>(watched))
            at = milliseconds(Clock::now() - began_);
        return false;
    }
    std::optional<double> at;

private:
    Clock::time_point began_;
};

// From the click on Markdown to the first paint of a sign of progress, and to the first frame
// with the page's text on it. Frames are looked at only once the page says it is shown: looking at
// them takes this thread's time, which the page's loading needs too.
FirstPage timeFirstPage(Window& window) {
    bool shown = false;
    const auto began = Clock::now();
    SignPainted painted(began);
    window.choose(FormatBar::Mode::markdown);
    auto connection = QObject::connect(&window.preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
    // A page of 16 MiB takes many minutes on a loaded machine: half an hour before giving up.
    if (!waitUntil([&] { return shown; }, 1'800'000) || !waitUntil([&] { return Window::darkPixels(window.frame()) > 200; }, 1'800'000)) {
        std::fprintf(stderr, "The page was not painted within half an hour\n");
        std::exit(1);
    }
    QObject::disconnect(connection);
    const double page = milliseconds(Clock::now() - began);
    return {painted.at.value_or(page), page};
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
        const double pageMs = timeFirstPage(window).pageMs;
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
//  - painted_ms: until the first frame with text;
//  - render_cpu_ms, prepare_cpu_ms: the processor time the process spent on the first two, on all
//    its threads: on a machine busy with other work the wall times carry the waits for a processor.
// A phase that does not end within the deadline is recorded as -1 and the later ones are not measured.
// The second argument 0 loads the page in one piece, as the preview does with small pages, for comparison;
// WithLinks, WithoutNotes: the document with links defined instead of notes, with neither.
void previewPhases(benchmark::State& state, Shared shared) {
    const size_t length = size_t(state.range(0));
    if (state.range(1) == 0) MarkdownPreview::setPageCutting(SIZE_MAX, MarkdownPreview::defaultPieceBytes);
    const std::string markdown = markdownOfLength(length, shared);
    Window window;
    window.open(write("phases-start.md", markdownOfLength(4096)));
    timeFirstPage(window);
    MarkdownPreview& preview = window.preview();
    const QUrl base = QUrl::fromLocalFile(QString::fromStdString(scratch().string()) + "/");
    // This process's processor time, in milliseconds.
    const auto processorMs = [] {
        rusage used{};
        ::getrusage(RUSAGE_SELF, &used);
        return (double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e6 + double(used.ru_utime.tv_usec + used.ru_stime.tv_usec)) / 1e3;
    };
    double render = 0, prepare = 0, show = 0, engine = 0, loaded = 0, painted = 0, renderCpu = 0, prepareCpu = 0;
    for (auto _ : state) {
        preview.clear();
        auto began = Clock::now();
        double cpu = processorMs();
        MarkdownRenderer::PageBlocks rendered = MarkdownRenderer::pageBlocks(byteView(markdown), false);
        render = milliseconds(Clock::now() - began);
        renderCpu = processorMs() - cpu;
        // As the preview does: the parse's tree is freed once the page is on its way.
        std::shared_ptr<void> parse = std::move(rendered.parse);
        began = Clock::now();
        cpu = processorMs();
        MarkdownPreview::PreparedPage page = MarkdownPreview::prepare(std::move(rendered));
        prepare = milliseconds(Clock::now() - began);
        prepareCpu = processorMs() - cpu;
        Dispatch::asyncGlobal([parse = std::move(parse)]() mutable { parse.reset(); });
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
    state.counters["render_cpu_ms"] = renderCpu;
    state.counters["prepare_cpu_ms"] = prepareCpu;
    MarkdownPreview::setPageCutting(MarkdownPreview::defaultLargestWholePage, MarkdownPreview::defaultPieceBytes);
}
void PreviewPhases(benchmark::State& state) { previewPhases(state, Shared::notes); }
void PreviewPhasesWithLinks(benchmark::State& state) { previewPhases(state, Shared::links); }
void PreviewPhasesWithoutNotes(benchmark::State& state) { previewPhases(state, Shared::nothing); }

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
            const double pageMs = timeFirstPage(window).pageMs;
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

// How far down the page stands: 0 at its top, 1 at its end.
const char* const scrolledFraction = "window.scrollY / Math.max(1, document.documentElement.scrollHeight - window.innerHeight)";

// The scroll bar's knob of the preview's page, pressed, moved and let go as a drag of the mouse
// does, at fractions of the page. The scroll bar's arrows take 15 pixels at each end; a large
// page's knob is short.
struct Knob {
    explicit Knob(Window& window) : page(window.preview().webView()->focusProxy()) {
        track = page->height() - 30;
        length = std::max(24.0, track * pageNumber(window, "window.innerHeight / document.documentElement.scrollHeight"));
    }
    QPointF at(double fraction) const { return QPointF(page->width() - 7, int(15 + length / 2 + fraction * (track - length))); }
    // The moves carry the pressed button, as a drag's do.
    void send(QEvent::Type type, double fraction, Qt::MouseButtons buttons) {
        const QPointF point = at(fraction);
        QMouseEvent event(type, point, page->mapToGlobal(point), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(page, &event);
        QApplication::processEvents();
    }
    QWidget* page;
    double track = 0;
    double length = 0;
};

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
    // The page's view, the scroll bar left out.
    const auto view = [&] {
        const QImage frame = window.frame();
        return frame.copy(0, 0, frame.width() - 24, frame.height());
    };
    double blankTotal = 0, blankLargest = 0;
    int jumps = 0, emptyFrames = 0;
    for (auto _ : state) {
        for (const double fraction : {0.55, 0.2, 0.8, 0.4}) {
            Knob knob(window);
            const double at = pageNumber(window, scrolledFraction);
            const QImage before = view();
            knob.send(QEvent::MouseButtonPress, at, Qt::LeftButton);
            for (int step = 1; step <= 4; ++step) {
                waitUntil([] { return false; }, 15);
                knob.send(QEvent::MouseMove, at + (fraction - at) * step / 4, Qt::LeftButton);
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
            knob.send(QEvent::MouseButtonRelease, fraction, Qt::NoButton);
            std::fprintf(stderr, "jump to %.0f%% (the page stands at %.0f%%): %d empty frames, shown after %.0f ms\n", fraction * 100,
                         100 * pageNumber(window, scrolledFraction), empty, blank);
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

// A document of about length bytes: prose, from about tableAt bytes a table of rows rows (about
// 45 bytes each), then prose again.
std::string proseAndTable(size_t length, size_t tableAt, int rows) {
    std::string text;
    text.reserve(length + 4096);
    const std::string words = " Words of a paragraph of ordinary length, as a chapter of a book holds them, with a clause or two more.";
    int n = 0;
    const auto prose = [&](size_t until) {
        while (text.size() < until) {
            if (n % 20 == 0) text += "## Section " + std::to_string(n / 20) + "\n\n";
            text += "Paragraph " + std::to_string(n++) + words + "\n\n";
        }
    };
    prose(tableAt);
    text += "| Code | Name | Count | Price | Note |\n|---|---|---|---|---|\n";
    for (int row = 0; row < rows; ++row)
        text += "| " + std::to_string(row) + " | item " + std::to_string(row % 97) + " | " + std::to_string(row * 7 % 1000) + " | 12.50 | a row |\n";
    text += "\n";
    prose(length - 200);
    return text;
}

// The first showing of a document view's preview: the page is made then, and the browser engine
// started with it when no preview of this process started it before (first_in_process).
// WithLinks, WithoutNotes: the document with links defined instead of notes, with neither;
// WithTable: prose with a table about 2 MB in (a row for every 84 bytes of the document, at most
// 200,000).
void firstSwitch(benchmark::State& state, std::optional<Shared> shared) {
    const size_t length = size_t(state.range(0));
    const char* kinds[] = {"", "-links", "-plain"};
    const std::string path =
        shared ? write("first-" + std::to_string(length) + kinds[int(*shared)] + ".md", markdownOfLength(length, *shared))
               : write("first-" + std::to_string(length) + "-table.md", proseAndTable(length, 2'000'000, int(std::min<size_t>(200'000, length / 84))));
    static bool engineStarted = false;
    const bool first = !engineStarted;
    engineStarted = true;
    for (auto _ : state) {
        Window window;
        window.open(path);
        const FirstPage page = timeFirstPage(window);
        state.SetIterationTime(page.pageMs / 1000);
        state.counters["sign_ms"] = page.signMs;
        state.counters["page_ms"] = page.pageMs;
    }
    state.counters["first_in_process"] = first;
}
void FirstSwitch(benchmark::State& state) { firstSwitch(state, Shared::notes); }
void FirstSwitchWithLinks(benchmark::State& state) { firstSwitch(state, Shared::links); }
void FirstSwitchWithoutNotes(benchmark::State& state) { firstSwitch(state, Shared::nothing); }
void FirstSwitchWithTable(benchmark::State& state) { firstSwitch(state, std::nullopt); }

// Prose, a table of about length bytes and prose again: the table is far larger than a piece.
std::string tableDocumentOfLength(size_t length) {
    std::string text;
    const std::string words = " Words of a paragraph of ordinary length, as a chapter of a book holds them, with a clause or two more.";
    const auto prose = [&](int first) {
        for (int n = first; n < first + 400; ++n) {
            if (n % 20 == 0) text += "## Section " + std::to_string(n / 20) + "\n\n";
            text += "Paragraph " + std::to_string(n) + words + "\n\n";
        }
    };
    prose(0);
    text += "| Code | Name | Count | Price | Note |\n|---|---|---|---|---|\n";
    for (int row = 0; text.size() < length; ++row)
        text += "| " + std::to_string(row) + " | item " + std::to_string(row % 97) + " | " + std::to_string(row * 7 % 1000) +
                " | 12.50 | a note on the row |\n";
    text += "\n";
    prose(400);
    return text;
}

// The memory of the page processes this process started (the browser engine's renderers, forked
// by its zygotes), in MiB: resident now, at its peak, and the part of it that is the processes' own
// (anonymous: their heaps, not the pages of the engine's libraries they map).
struct PageProcessMemory {
    double resident = 0;
    double peak = 0;
    double own = 0;
};
PageProcessMemory pageProcessMemory() {
    const auto parentOf = [](const std::string& pid) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) return std::string();
        std::istringstream rest(line.substr(close + 2));
        std::string stateLetter, parent;
        rest >> stateLetter >> parent;
        return parent;
    };
    const std::string self = std::to_string(::getpid());
    // The engine's zygotes are this process's children; they fork the page processes, which keep
    // the zygote's command line, directly or (sandboxed) through a zygote of their own: the page
    // processes are the engine's processes below a zygote that start none themselves.
    std::map<std::string, std::string> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream commandLine(entry.path() / "cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
        if (arguments.find("QtWebEngineProcess") != std::string::npos) parents[pid] = parentOf(pid);
    }
    std::set<std::string> starting;
    for (const auto& [pid, parent] : parents) starting.insert(parent);
    PageProcessMemory memory;
    for (const auto& [pid, parent] : parents) {
        if (parent == self || starting.count(pid)) continue;
        std::string above = parent;
        while (parents.count(above)) above = parents[above];
        if (above != self) continue;
        std::ifstream status("/proc/" + pid + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) memory.resident += std::stod(line.substr(6)) / 1024;
            if (line.rfind("VmHWM:", 0) == 0) memory.peak += std::stod(line.substr(6)) / 1024;
            if (line.rfind("RssAnon:", 0) == 0) memory.own += std::stod(line.substr(8)) / 1024;
        }
    }
    return memory;
}

// This process's memory as the system counts it, in MiB: resident, and its anonymous part (the
// heap, not the mapped file or libraries).
struct OwnMemory {
    double resident = 0;
    double anonymous = 0;
};
OwnMemory ownMemory() {
    OwnMemory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) memory.resident = std::stod(line.substr(6)) / 1024;
        if (line.rfind("RssAnon:", 0) == 0) memory.anonymous = std::stod(line.substr(8)) / 1024;
    }
    return memory;
}

// The largest of this process's memory while it lives, read every few milliseconds on a thread of
// its own: the main thread may be held by the page meanwhile; and of its page processes', read
// every 20 ms (finding them walks /proc).
class PeakMemory {
public:
    PeakMemory();
    ~PeakMemory() {
        done_.store(true);
        reader_.join();
    }
    OwnMemory peak() {
        const std::lock_guard lock(mutex_);
        return peak_;
    }
    OwnMemory pagePeak() {
        const std::lock_guard lock(mutex_);
        return pagePeak_;
    }

private:
    std::mutex mutex_;
    OwnMemory peak_;
    OwnMemory pagePeak_;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// The editor's memory while the first page of a large document renders, against what it holds
// once the whole page is shown: a document of Arg(0) bytes with Arg(1) rows of table about 2 MB in
// (TableRenderMemory), or with notes (NotesRenderMemory). From the click on Markdown until every
// piece of the whole page was sent to it, the process's memory is read every few milliseconds:
// peak_MiB and peak_anon_MiB are the largest, resident and anonymous; shown_MiB and shown_anon_MiB
// what it holds once the page is shown and every piece sent (after a moment of quiet);
// over_MiB = peak_MiB - shown_MiB - document_MiB, which should not be above zero; page_ms the
// time from the click to the whole page shown. The page processes' the same: page_peak_MiB,
// page_peak_anon_MiB, page_shown_MiB, page_shown_anon_MiB and page_over_MiB.
void renderMemory(benchmark::State& state, const std::string& markdown, const std::string& name) {
    const size_t length = size_t(state.range(0));
    const std::string path = write(name + "-memory-" + std::to_string(length) + ".md", markdown);
    Window window;
    openWithTheEngineStarted(window, path);
    OwnMemory peak, shown, pagePeak, pageShown;
    double pageMs = 0;
    for (auto _ : state) {
        LargeBuffers::releaseFreedMemory();
        const OwnMemory before = ownMemory();
        std::fprintf(stderr, "before the click: %.0f MiB resident, %.0f MiB anonymous\n", before.resident, before.anonymous);
        auto reader = std::make_unique<PeakMemory>();
        const auto began = Clock::now();
        window.choose(FormatBar::Mode::markdown);
        window.forget();
        // The whole page, not a lead of it: a shell of many pieces.
        if (!waitUntil([&] { return window.holds("document.querySelectorAll('[data-chunk]').length > 100"); }, 1'800'000)) {
            std::fprintf(stderr, "The whole page was not shown within half an hour\n");
            std::exit(1);
        }
        pageMs = milliseconds(Clock::now() - began);
        waitUntil([&] { return window.preview().piecesToSend() == 0; }, 600'000);
        waitUntil([] { return false; }, 3000);
        peak = reader->peak();
        pagePeak = reader->pagePeak();
        reader.reset();
        shown = ownMemory();
        const PageProcessMemory page = pageProcessMemory();
        pageShown = {page.resident, page.own};
        window.choose(FormatBar::Mode::text);
        window.view.viewport()->model().setScrollRow(0);
    }
    const double document = double(markdown.size()) / (1 << 20);
    std::fprintf(stderr, "peak %.0f MiB (%.0f anonymous), shown %.0f MiB (%.0f anonymous), document %.0f MiB\n", peak.resident, peak.anonymous,
                 shown.resident, shown.anonymous, document);
    std::fprintf(stderr, "page processes: peak %.0f MiB (%.0f anonymous), shown %.0f MiB (%.0f anonymous)\n", pagePeak.resident,
                 pagePeak.anonymous, pageShown.resident, pageShown.anonymous);
    state.counters["peak_MiB"] = peak.resident;
    state.counters["peak_anon_MiB"] = peak.anonymous;
    state.counters["shown_MiB"] = shown.resident;
    state.counters["shown_anon_MiB"] = shown.anonymous;
    state.counters["document_MiB"] = document;
    state.counters["over_MiB"] = peak.resident - shown.resident - document;
    state.counters["page_ms"] = pageMs;
    state.counters["page_peak_MiB"] = pagePeak.resident;
    state.counters["page_peak_anon_MiB"] = pagePeak.anonymous;
    state.counters["page_shown_MiB"] = pageShown.resident;
    state.counters["page_shown_anon_MiB"] = pageShown.anonymous;
    state.counters["page_over_MiB"] = pagePeak.resident - pageShown.resident - document;
}
void TableRenderMemory(benchmark::State& state) {
    renderMemory(state, proseAndTable(size_t(state.range(0)), 2'000'000, int(state.range(1))), "table");
}
void NotesRenderMemory(benchmark::State& state) { renderMemory(state, markdownOfLength(size_t(state.range(0))), "notes"); }

PeakMemory::PeakMemory()
    : reader_([this] {
          for (int round = 0; !done_.load(); ++round) {
              const OwnMemory now = ownMemory();
              std::optional<PageProcessMemory> page;
              if (round % 10 == 0) {
                  // A process that ends while its files are read throws; the next round reads again.
                  try {
                      page = pageProcessMemory();
                  } catch (const std::exception&) {
                  }
              }
              {
                  const std::lock_guard lock(mutex_);
                  peak_.resident = std::max(peak_.resident, now.resident);
                  peak_.anonymous = std::max(peak_.anonymous, now.anonymous);
                  if (page) {
                      pagePeak_.resident = std::max(pagePeak_.resident, page->resident);
                      pagePeak_.anonymous = std::max(pagePeak_.anonymous, page->own);
                  }
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
      }) {}

// The X server's own pointer, pressed and moved through the XTest extension (the library is
// loaded when the benchmark runs, so that the build needs none of its headers): the window gets
// the events a user's hand gives it, whatever its main thread is doing when they are sent.
class ServerPointer {
public:
    ServerPointer() {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
        flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
        motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(::dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeButtonEvent"));
        if (open_ && close_ && flush_ && motion_ && button_) display_ = open_(nullptr);
    }
    ~ServerPointer() {
        if (display_) close_(display_);
        if (xtst_) ::dlclose(xtst_);
        if (x11_) ::dlclose(x11_);
    }
    ServerPointer(const ServerPointer&) = delete;
    ServerPointer& operator=(const ServerPointer&) = delete;
    bool valid() const { return display_ != nullptr; }
    void move(QPoint global) {
        motion_(display_, -1, global.x(), global.y(), 0);
        flush_(display_);
    }
    void button(bool pressed) {
        button_(display_, 1, pressed, 0);
        flush_(display_);
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
};

// The times at which a rectangle of the screen changed, read from the virtual server's frame
// buffer every 2 ms by a thread of its own.
class ScreenChanges {
public:
    ScreenChanges(const quorvex::testing::ScreenFrames& screen, QRect area) : screen_(screen), area_(area) {
        thread_ = std::thread([this] {
            QImage last = screen_.grab(area_);
            while (!stopping_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                QImage now = screen_.grab(area_);
                if (now == last) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                changes_.push_back(Clock::now());
                last = std::move(now);
            }
        });
    }
    ~ScreenChanges() {
        stopping_ = true;
        thread_.join();
    }
    std::vector<Clock::time_point> changes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }

private:
    const quorvex::testing::ScreenFrames& screen_;
    const QRect area_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> changes_;
    std::thread thread_;
};

// Drags of the scroll bar's knob through a document whose table is far larger than a piece, once
// the page holds the markup of every piece, as a user's hand gives them: the server's pointer
// pressed on the knob and moved by XTest every 10 ms, from the top to the end in 60 steps, then
// back to a quarter in 30. The page's frames are read from the screen (the virtual server's frame
// buffer, in the folder QUORVEX_BENCH_FRAME_BUFFER names; run as
//   d=$(mktemp -d); QT_QPA_PLATFORM=xcb QUORVEX_BENCH_FRAME_BUFFER=$d
//     xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir $d" build/bench/bench_viewport_markdown_preview --benchmark_filter=TableDrag
// ): follow_ms is the time from a drag's first step until the page first shows something else,
// largest_wait_ms the longest the page then stood unchanged while the steps went on (the first
// wait included), later_wait_ms the longest after the first frame, waits_over_100ms how many
// waits were longer; settle_ms is the time from the last
// step until the page stands where the knob was left (within 5 %), and reached the share of the
// page it stands at then. page_MiB and page_peak_MiB are the page processes' resident memory after
// the drags and at their peak, page_own_MiB its anonymous part; page_empty_MiB and
// page_empty_own_MiB the same with an empty page before, page_sent_MiB and page_sent_own_MiB once
// every piece was sent, before the drags; markup_MiB the rendered page's markup.
void TableDrag(benchmark::State& state) {
    const char* frameBuffer = std::getenv("QUORVEX_BENCH_FRAME_BUFFER");
    if (!frameBuffer || QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("runs under a virtual X server whose frame buffer QUORVEX_BENCH_FRAME_BUFFER names");
        return;
    }
    const quorvex::testing::ScreenFrames screen(frameBuffer);
    ServerPointer pointer;
    if (!screen.valid() || !pointer.valid()) {
        state.SkipWithError("no frame buffer to read, or no XTest to drag with");
        return;
    }
    const size_t length = size_t(state.range(0));
    const std::string markdown = tableDocumentOfLength(length);
    const std::string path = write("table-" + std::to_string(length) + ".md", markdown);
    const double markupMiB = double(MarkdownRenderer::page(byteView(markdown), true).size()) / (1 << 20);
    Window window;
    openWithTheEngineStarted(window, path);
    const PageProcessMemory empty = pageProcessMemory();
    timeFirstPage(window);
    if (!waitUntil([&] { return window.preview().piecesToSend() == 0; }, 600'000)) std::fprintf(stderr, "Not every piece was sent\n");
    const PageProcessMemory sent = pageProcessMemory();
    double follow = 0, largestWait = 0, laterWait = 0, settle = 0, reached = 0;
    int slowWaits = 0;
    for (auto _ : state) {
        const auto drag = [&](double to, int steps) {
            Knob knob(window);
            // The page's view, the scroll bar left out.
            const QRect area(knob.page->mapToGlobal(QPoint(0, 0)), QSize(knob.page->width() - 24, knob.page->height()));
            const double from = pageNumber(window, scrolledFraction);
            const auto place = [&](double fraction) { return knob.page->mapToGlobal(knob.at(fraction)).toPoint(); };
            // Pressed where the knob stands, once the press has reached the page.
            pointer.move(place(from));
            waitUntil([] { return false; }, 50);
            pointer.button(true);
            waitUntil([] { return false; }, 50);
            std::vector<QPoint> places;
            for (int n = 1; n <= steps; ++n) places.push_back(place(from + (to - from) * n / steps));
            std::optional<ScreenChanges> changes;
            changes.emplace(screen, area);
            constexpr auto step = std::chrono::milliseconds(10);
            const auto first = Clock::now() + step;
            std::thread hand([&] {
                for (int n = 0; n < steps; ++n) {
                    std::this_thread::sleep_until(first + n * step);
                    pointer.move(places[size_t(n)]);
                }
            });
            const auto last = first + (steps - 1) * step;
            waitUntil([&] { return Clock::now() > last + std::chrono::milliseconds(120); }, 60'000);
            hand.join();
            pointer.button(false);
            waitUntil([&] { return std::abs((reached = pageNumber(window, scrolledFraction)) - to) <= 0.05; }, 120'000);
            settle = std::max(settle, milliseconds(Clock::now() - last));
            const std::vector<Clock::time_point> shown = changes->changes();
            changes.reset();
            // Waits from the first step, between frames, and of the last frame until the last step.
            std::vector<double> waits;
            auto since = first;
            for (const auto frame : shown) {
                if (frame > last) break;
                waits.push_back(milliseconds(frame - since));
                since = frame;
            }
            waits.push_back(milliseconds(last - since));
            const double followed = shown.empty() ? milliseconds(last - first) : milliseconds(shown.front() - first);
            follow = std::max(follow, followed);
            for (size_t i = 0; i < waits.size(); ++i) {
                largestWait = std::max(largestWait, waits[i]);
                if (i > 0) laterWait = std::max(laterWait, waits[i]);
                slowWaits += waits[i] > 100;
            }
            std::fprintf(stderr, "drag to %.0f%% in %d steps: followed after %.0f ms, %zu frames, the longest wait %.0f ms; settled at %.0f%%\n",
                         to * 100, steps, followed, shown.size(), *std::max_element(waits.begin(), waits.end()), reached * 100);
        };
        drag(1, 60);
        drag(0.25, 30);
    }
    const PageProcessMemory memory = pageProcessMemory();
    state.counters["follow_ms"] = follow;
    state.counters["largest_wait_ms"] = largestWait;
    state.counters["later_wait_ms"] = laterWait;
    state.counters["waits_over_100ms"] = slowWaits;
    state.counters["settle_ms"] = settle;
    state.counters["reached"] = reached;
    state.counters["page_MiB"] = memory.resident;
    state.counters["page_peak_MiB"] = memory.peak;
    state.counters["page_own_MiB"] = memory.own;
    state.counters["page_empty_MiB"] = empty.resident;
    state.counters["page_empty_own_MiB"] = empty.own;
    state.counters["page_sent_MiB"] = sent.resident;
    state.counters["page_sent_own_MiB"] = sent.own;
    state.counters["markup_MiB"] = markupMiB;
}

} // namespace

// Twice: with the engine to start, and with it started.
BENCHMARK(FirstSwitch)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstSwitch)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstSwitchWithLinks)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstSwitchWithoutNotes)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// At 4 MiB and 16 MiB, each in a process whose engine was started by the first: the time a user
// waits for the page of a large document.
BENCHMARK(FirstSwitch)->Arg(4 << 20)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstSwitchWithLinks)->Arg(4 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstSwitchWithoutNotes)->Arg(4 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstSwitchWithTable)->Arg(4 << 20)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TableRenderMemory)->Args({16 << 20, 200'000})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NotesRenderMemory)->Arg(MarkdownMode::largestRenderedFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TableDrag)->Arg(3'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ScrollBarJumps)->Arg(2 << 20)->Arg(MarkdownMode::largestRenderedFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PreviewMemoryOverTurns)->Arg(MarkdownMode::largestRenderedFile)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(WholeDocumentPreview)->Arg(200'000)->Arg(2 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// A page of this size takes minutes: once.
BENCHMARK(WholeDocumentPreview)->Arg(MarkdownMode::largestRenderedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// In one piece, 16 MiB runs the engine's page process out of memory: not run.
BENCHMARK(PreviewPhases)->Args({2 << 20, 0})->Args({2 << 20, 1})->Args({MarkdownMode::largestRenderedFile, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PreviewPhasesWithLinks)->Args({MarkdownMode::largestRenderedFile, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PreviewPhasesWithoutNotes)->Args({MarkdownMode::largestRenderedFile, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
