// Find and the search results panel on the real widgets, offscreen: "ERROR" searched in the 2 GiB
// log of bench/make-corpora (Return, as large documents are not searched while typing) until the
// first match is highlighted and then until the whole count, beside `Quorvex --search` on the same
// file in the same run; and the results panel scrolled through 1,000,000 matches, each step one
// painted frame, with the memory the panel adds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GuiBenchSupport.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Search/SearchScan.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Find/SearchResultsList.hpp"
#include "Views/Find/SearchResultsPanel.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using namespace quorvex::bench;

namespace {

// The document window's find parts around a viewport.
struct Window {
    QWidget widget;
    PatternLibrary library{Paths::temporaryFolder() / "bench-saved-patterns.json"};
    FindBar* bar = new FindBar(&widget, &library);
    ViewportView* viewport = new ViewportView(&widget);
    SearchResultsPanel* panel = new SearchResultsPanel(&widget);
    FindController controller{*viewport, *bar, *panel};

    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        layout->addWidget(viewport, 1);
        layout->addWidget(panel);
        controller.onLayoutChange = [this] {
            bar->setFixedHeight(bar->preferredHeight());
            panel->setFixedHeight(SearchResultsPanel::panelHeight);
        };
        widget.resize(1600, 1000);
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget, 20000)) std::exit(1);
    }
};

std::shared_ptr<EditedDocument> openIndexed(const std::string& path) {
    auto file = MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "missing corpus %s: run bench/make-corpora\n", path.c_str());
        std::exit(1);
    }
    auto index = std::make_shared<LineIndex>();
    index->build(file, [] {});
    while (!index->indexingComplete()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::shared_ptr<EditedDocument> document = EditedDocument::unedited(
        file, index, std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, Paths::temporaryFolder()));
    document->setEditable(true);
    return document;
}

double quorvexSearchMilliseconds(const std::string& query, const std::string& path) {
    const char* executable = std::getenv("QUORVEX");
    std::string command = std::string(executable ? executable : "build/Quorvex") + " --search '" + query + "' '" + path +
                          "' > /dev/null";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command.c_str());
    return milliseconds(Clock::now() - start);
}

// Return in the search field of the 2 GiB log: to the first match highlighted and painted, and
// to the whole (capped) count shown; then the headless search of the same file.
void findErrorInTheLog(benchmark::State& state) {
    std::string path = corpus("log-2g.txt");
    Window window;
    auto document = openIndexed(path);
    window.viewport->load(document);
    window.controller.showFindBar(false);
    std::vector<double> first, whole, headless;
    for (auto _ : state) {
        window.controller.resetSearch();
        window.bar->searchField()->setText("ERROR");
        auto start = Clock::now();
        QTest::keyClick(window.bar->searchField(), Qt::Key_Return);
        while (!window.viewport->model().currentMatchOffset) QApplication::processEvents(QEventLoop::AllEvents, 1);
        window.viewport->repaint();
        first.push_back(milliseconds(Clock::now() - start));
        while (!window.controller.searchScan()->isComplete() || window.bar->statusText().contains('%'))
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        whole.push_back(milliseconds(Clock::now() - start));
        headless.push_back(quorvexSearchMilliseconds("ERROR", path));
    }
    state.counters["first_match_ms"] = percentile(first, 0.5);
    state.counters["whole_count_ms"] = percentile(whole, 0.5);
    state.counters["quorvex_search_ms"] = percentile(headless, 0.5);
    state.counters["ratio"] = percentile(whole, 0.5) / percentile(headless, 0.5);
    state.counters["matches"] = double(window.controller.searchScan()->matchCount());
}
BENCHMARK(findErrorInTheLog)->Iterations(5)->Unit(benchmark::kMillisecond);

// The results panel holding 1,000,000 matches, scrolled to random places and page by page, each
// step one painted frame, opening the panel included; memory is what the panel adds to the process.
void scrollAMillionResults(benchmark::State& state) {
    std::filesystem::path path = Paths::temporaryFolder() / "bench-million-matches.txt";
    {
        std::ofstream out(path, std::ios::binary);
        // Under 4 MiB, where every match is listed.
        std::string line = "a E\n";
        for (int i = 0; i < 1'000'000; ++i) out << line;
    }
    Window window;
    auto document = openIndexed(path.string());
    window.viewport->load(document);
    window.controller.showFindBar(false);
    window.controller.startSearch("E", true, false);
    while (!window.controller.searchScan()->isComplete()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    // What the panel adds, beyond the document and the search it lists.
    int64_t before = anonymousKiB();
    // Opening the panel is a frame too: the window lays itself out again and paints the first rows.
    auto opening = Clock::now();
    window.controller.toggleSearchResults();
    SearchResultsList* list = window.panel->listView();
    QApplication::sendPostedEvents();
    list->viewport()->repaint();
    std::vector<double> frames{milliseconds(Clock::now() - opening)};
    double openFrame = frames.front();
    while (window.panel->rowCount() < 1'000'000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QScrollBar* scroller = list->verticalScrollBar();
    std::mt19937 random(7);
    for (auto _ : state) {
        for (int step = 0; step < 500; ++step) {
            auto start = Clock::now();
            scroller->setValue(int(random() % uint32_t(scroller->maximum() + 1)));
            list->viewport()->repaint();
            frames.push_back(milliseconds(Clock::now() - start));
        }
        scroller->setValue(0);
        for (int step = 0; step < 2000; ++step) {
            auto start = Clock::now();
            scroller->triggerAction(QAbstractSlider::SliderPageStepAdd);
            list->viewport()->repaint();
            frames.push_back(milliseconds(Clock::now() - start));
        }
    }
    state.counters["rows"] = double(window.panel->rowCount());
    state.counters["frame_median_ms"] = percentile(frames, 0.5);
    state.counters["frame_p99_ms"] = percentile(frames, 0.99);
    state.counters["frame_max_ms"] = percentile(frames, 1.0);
    state.counters["open_frame_ms"] = openFrame;
    state.counters["panel_memory_MiB"] = double(anonymousKiB() - before) / 1024.0;
    std::filesystem::remove(path);
}
BENCHMARK(scrollAMillionResults)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return quorvex::bench::runOffscreenBenchmarks(argc, argv); }
