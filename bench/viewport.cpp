// The editor viewport on the real widget, offscreen, in the system's fixed font, over the
// generated corpora (bench/make-corpora): the first frame after opening a file while its index is
// still building, full frames with syntax colours and invisible marks, paging down, the jump to
// the last row, and the memory that paging through the whole log leaves behind.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "GuiBenchSupport.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/UndoStack.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Search/EditModel.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using namespace quorvex::bench;

namespace {

struct Opened {
    std::shared_ptr<LineIndex> index;
    std::shared_ptr<EditedDocument> document;
};

// Maps the file, starts its index in the background and builds the document, as opening does.
Opened open(const std::string& path, std::function<void()> onProgress = [] {}) {
    auto file = MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "missing corpus %s: run bench/make-corpora\n", path.c_str());
        std::exit(1);
    }
    Opened opened;
    opened.index = std::make_shared<LineIndex>();
    opened.index->build(file, std::move(onProgress));
    opened.document = EditedDocument::unedited(
        file, opened.index, std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, Paths::temporaryFolder()));
    return opened;
}

void waitForIndex(const LineIndex& index) {
    while (!index.indexingComplete()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::unique_ptr<ViewportView> makeView() {
    auto view = std::make_unique<ViewportView>();
    view->resize(1600, 1000);
    view->show();
    // Painting starts once the window system has exposed the window.
    if (!QTest::qWaitForWindowExposed(view.get(), 20000)) std::exit(1);
    return view;
}

void report(benchmark::State& state, const std::vector<double>& times) {
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["max_ms"] = percentile(times, 1.0);
}

// From the call that opens the file to the first painted frame that shows the file's rows (not the
// empty view), while the index is still building: each publication of the index repaints the view.
void openAndPaintFirstFrame(benchmark::State& state, const char* name) {
    std::vector<double> times, processor, published;
    for (auto _ : state) {
        auto view = makeView();
        auto start = Clock::now();
        const double startProcessor = threadMilliseconds();
        // Reports of a stopped build may still arrive after this iteration's view and flag are gone.
        auto reported = std::make_shared<std::optional<Clock::time_point>>();
        Opened opened = open(corpus(name), [reported] {
            if (!*reported) *reported = Clock::now();
        });
        view->load(opened.document);
        view->repaint();
        const auto deadline = start + std::chrono::seconds(20);
        while (view->model().widestDrawnRowWidth() <= 0 && Clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            if (*reported) view->repaint();
        }
        times.push_back(milliseconds(Clock::now() - start));
        processor.push_back(threadMilliseconds() - startProcessor);
        if (*reported) published.push_back(milliseconds(**reported - start));
        state.counters["index_complete_at_paint"] = opened.index->indexingComplete() ? 1 : 0;
        state.counters["rows_at_paint"] = double(view->model().totalRows());
        state.counters["painted_width"] = view->model().widestDrawnRowWidth();
        // The next iteration starts with the pool free, as opening a file in a fresh window does.
        opened.index->stop();
        waitForIndex(*opened.index);
    }
    report(state, times);
    state.counters["cpu_median_ms"] = percentile(processor, 0.5);
    if (!published.empty()) state.counters["first_report_median_ms"] = percentile(published, 0.5);
}
BENCHMARK_CAPTURE(openAndPaintFirstFrame, log_2g, "log-2g.txt")->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openAndPaintFirstFrame, one_line_512m, "one-line-512m.txt")->Iterations(15)->Unit(benchmark::kMillisecond);

// The log, indexed, shown with JSON colours and invisible marks from row 1000.
Opened showColouredLog(ViewportView& view) {
    Opened opened = open(corpus("log-2g.txt"));
    view.load(opened.document);
    waitForIndex(*opened.index);
    view.model().setLanguage(*LanguageRegistry::language("json"));
    view.setShowsInvisibles(true);
    view.model().setScrollRow(1000);
    view.model().setSelection(TextSelection{0, 0});
    view.repaint();
    return opened;
}

// The view's frame painted 500 times for each iteration: the median and slowest frames, and the
// processor time of the median one.
void paintAgainAndAgain(benchmark::State& state, ViewportView& view) {
    std::vector<double> frames, processor;
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            auto start = Clock::now();
            const double startProcessor = threadMilliseconds();
            view.repaint();
            frames.push_back(milliseconds(Clock::now() - start));
            processor.push_back(threadMilliseconds() - startProcessor);
        }
    }
    state.counters["frame_cpu_median_ms"] = percentile(processor, 0.5);
    state.counters["frame_median_ms"] = percentile(frames, 0.5);
    state.counters["frame_p99_ms"] = percentile(frames, 0.99);
}

// A page wholly selected, painted again and again: rows of Latin words alone, and rows with Hebrew
// and Arabic words among them, whose highlight follows where each character is drawn.
void paintSelectedPage(benchmark::State& state, bool rightToLeftWords) {
    const std::filesystem::path path = Paths::temporaryFolder() / "bench-selected-page.txt";
    {
        std::ofstream out(path, std::ios::binary);
        for (int line = 0; line < 2000; ++line) {
            out << "row " << line << " the quick brown fox ";
            if (rightToLeftWords) out << "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 42 ";
            out << "jumps over the lazy dog ";
            if (rightToLeftWords) out << "\u0645\u0631\u062D\u0628\u0627 ";
            out << "and runs\n";
        }
    }
    auto view = makeView();
    Opened opened = open(path.string());
    view->load(opened.document);
    waitForIndex(*opened.index);
    view->model().setSelection(TextSelection{0, opened.document->length()});
    view->repaint();
    paintAgainAndAgain(state, *view);
    view.reset();
    std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(paintSelectedPage, latin, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paintSelectedPage, right_to_left_words, true)->Iterations(1)->Unit(benchmark::kMillisecond);

// One frame with syntax colours and invisible marks, painted again and again.
void paintFrames(benchmark::State& state) {
    auto view = makeView();
    Opened opened = showColouredLog(*view);
    paintAgainAndAgain(state, *view);
    state.counters["painted_width"] = view->model().widestDrawnRowWidth();
}
BENCHMARK(paintFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

// Paging down through the first 10,000 pages with colours and marks, each page one frame. Back to
// back, the frames find nothing laid out ahead: no event loop turn lets the view work in between.
// With idleBetween, the event loop runs until the view has nothing left to do before each timed
// frame, as between the key repeats of a held Page Down key (the wait is not timed).
void pageThrough(benchmark::State& state, bool idleBetween) {
    auto view = makeView();
    Opened opened = showColouredLog(*view);
    std::vector<double> pages, processor, startRows;
    size_t laidOutInFrames = 0;
    const auto settle = [&] {
        if (idleBetween) {
            while (view->isLayingOutAhead()) QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };
    const auto timedPageDown = [&] {
        auto start = Clock::now();
        view->perform(ViewportCommand::scrollPageDown);
        view->repaint();
        return milliseconds(Clock::now() - start);
    };
    for (auto _ : state) {
        view->model().setScrollRow(0);
        for (int page = 0; page < 10'000; ++page) {
            settle();
            const size_t laidOut = view->measurer().layoutsMade();
            startRows.push_back(view->model().scrollRow());
            const double startProcessor = threadMilliseconds();
            pages.push_back(timedPageDown());
            processor.push_back(threadMilliseconds() - startProcessor);
            laidOutInFrames += view->measurer().layoutsMade() - laidOut;
        }
    }
    // Each frame over 8 ms is played again from the same state: the page before it drawn (its
    // rows shaped, its row states kept), then the same page down. A frame whose content costs
    // that much misses again; one the machine slowed down does not. The pages go to standard
    // error, so runs can be compared page by page.
    std::vector<double> replayed;
    for (size_t page = 0; page < pages.size(); ++page) {
        if (pages[page] <= 8) continue;
        view->model().setScrollRow(startRows[page]);
        view->repaint();
        settle();
        replayed.push_back(timedPageDown());
        std::fprintf(stderr, "page %zu: %.2f ms, played again %.2f ms\n", page, pages[page], replayed.back());
    }
    state.counters["slow_pages_replayed_max_ms"] = replayed.empty() ? 0.0 : percentile(replayed, 1.0);
    state.counters["slow_pages_replayed_over_8ms"] =
        double(std::count_if(replayed.begin(), replayed.end(), [](double ms) { return ms > 8; }));
    state.counters["rows_laid_out_per_frame"] = double(laidOutInFrames) / double(pages.size());
    state.counters["page_cpu_median_ms"] = percentile(processor, 0.5);
    state.counters["page_cpu_max_ms"] = percentile(processor, 1.0);
    state.counters["page_median_ms"] = percentile(pages, 0.5);
    state.counters["page_p99_ms"] = percentile(pages, 0.99);
    state.counters["page_max_ms"] = percentile(pages, 1.0);
    // The distribution's tail: how many of the 10,000 frames miss 8 ms, by the clock and by this
    // thread's processor time (a frame that waited for a processor misses only the first).
    state.counters["pages_over_8ms"] = double(std::count_if(pages.begin(), pages.end(), [](double ms) { return ms > 8; }));
    state.counters["pages_cpu_over_8ms"] =
        double(std::count_if(processor.begin(), processor.end(), [](double ms) { return ms > 8; }));
}

void pageDown(benchmark::State& state) { pageThrough(state, false); }
BENCHMARK(pageDown)->Iterations(1)->Unit(benchmark::kMillisecond);

void pageDownAfterIdle(benchmark::State& state) { pageThrough(state, true); }
BENCHMARK(pageDownAfterIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ctrl+End in the indexed log: the caret to the end and its row painted.
void jumpToLastRow(benchmark::State& state) {
    auto view = makeView();
    Opened opened = open(corpus("log-2g.txt"));
    view->load(opened.document);
    waitForIndex(*opened.index);
    view->repaint();
    std::vector<double> times;
    for (auto _ : state) {
        view->model().setSelection(TextSelection::caret(0));
        view->model().setScrollRow(0);
        view->repaint();
        auto start = Clock::now();
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        view->repaint();
        times.push_back(milliseconds(Clock::now() - start));
    }
    report(state, times);
}
BENCHMARK(jumpToLastRow)->Iterations(20)->Unit(benchmark::kMillisecond);

// Anonymous memory after opening a 1 KiB file, and after opening the log and paging through all
// of it (the index complete, a frame painted at 20,000 places spread over every row).
void memoryAfterPagingThroughTheLog(benchmark::State& state) {
    std::string small = (Paths::temporaryFolder() / "viewport-bench-1k.txt").string();
    {
        std::ofstream out(small, std::ios::binary);
        for (int i = 0; i < 32; ++i) out << "a small file of one kilobyte.\n";
    }
    for (auto _ : state) {
        auto view = makeView();
        Opened little = open(small);
        view->load(little.document);
        waitForIndex(*little.index);
        view->repaint();
        const int64_t baseline = anonymousKiB();

        Opened log = open(corpus("log-2g.txt"));
        view->load(log.document);
        waitForIndex(*log.index);
        const double rows = double(view->model().totalRows());
        for (int step = 0; step <= 20'000; ++step) {
            view->model().setScrollRow(rows * step / 20'000);
            view->repaint();
        }
        state.counters["baseline_MiB"] = double(baseline) / 1024;
        state.counters["growth_MiB"] = double(anonymousKiB() - baseline) / 1024;
    }
    std::remove(small.c_str());
}
BENCHMARK(memoryAfterPagingThroughTheLog)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return quorvex::bench::runOffscreenBenchmarks(argc, argv); }
