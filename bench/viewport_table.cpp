// Table mode in the document window, on the real widgets offscreen: switching a 1 GiB CSV into
// table mode up to the painted first frame, paging down through a table of ASCII cells and one
// whose cells mix scripts (right-to-left, CJK, emoji, combining marks), and sorting a 32 MiB CSV
// by a column from the window beside the engine's own split-sort-join of the same bytes in the
// same run.
#include <benchmark/benchmark.h>

#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "GuiBenchSupport.hpp"
#include "CSV/CSVSorter.hpp"
#include "Editing/LineDocument.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/Paths.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using quorvex::bench::Clock;
using quorvex::bench::milliseconds;

namespace {

// Deterministic rows of id, name, amount and date, at most size bytes.
std::string generatedTable(int64_t size) {
    std::mt19937 random(42);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::string table = "id,name,amount,date\n";
    table.reserve(std::size_t(size));
    for (int64_t row = 0;; ++row) {
        std::string line = std::to_string(row) + ',' + words[random() % 8] + ' ' + words[random() % 8] + ',' +
                           std::to_string(random() % 1'000'000) + ",2024-" + std::to_string(1 + random() % 12) + '-' +
                           std::to_string(1 + random() % 28) + '\n';
        if (int64_t(table.size() + line.size()) > size) return table;
        table += line;
    }
}

// The 1 GiB table of the corpus, written once in 64 MiB pieces when it is not there yet.
std::string bigTable() {
    std::string path = bench::corpus("table-1g.csv");
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    const std::string piece = generatedTable(64 << 20);
    const std::string body = piece.substr(piece.find('\n') + 1);
    out << piece;
    for (int64_t written = int64_t(piece.size()); written < (int64_t(1) << 30); written += int64_t(body.size()))
        out << body;
    return path;
}

std::unique_ptr<DocumentView> shownView(const std::string& path) {
    auto file = MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    auto index = std::make_shared<LineIndex>();
    index->buildSynchronously(*file);
    auto view = std::make_unique<DocumentView>();
    view->resize(1600, 1000);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) std::exit(1);
    view->load(file, index);
    view->setFileFormat(FileFormat::detect(*file));
    return view;
}

void switchOneGiBIntoTableMode(benchmark::State& state) {
    auto view = shownView(bigTable());
    FormatBar* bar = view->formatBar();
    for (auto _ : state) {
        QTest::mouseClick(bar->segment(FormatBar::Mode::text), Qt::LeftButton);
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        QTest::mouseClick(bar->segment(FormatBar::Mode::csv), Qt::LeftButton);
        view->viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!view->viewport()->model().isCSVRenderingActive()) state.SkipWithError("not in table mode");
    }
}

// Rows of id, name, note and amount; with mixedScripts the names and notes come from words of
// several scripts, so that most rows hold cells that are laid out on their own.
std::string pagedTable(int rows, bool mixedScripts) {
    std::mt19937 random(7);
    const char* ascii[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    const char* mixed[] = {"delta", "\u0627\u0644\u0642\u0627\u0647\u0631\u0629", "\u05E9\u05DC\u05D5\u05DD",
                           "\u6771\u4EAC\u90FD", "caf\u0065\u0301", "\U0001F600 ok", "Gr\u00FC\u00DFe", "beta"};
    const char** words = mixedScripts ? mixed : ascii;
    std::string table = "id,name,note,amount\n";
    for (int row = 0; row < rows; ++row) {
        table += std::to_string(row) + ',' + words[random() % 8] + ",\"" + words[random() % 8] + ' ' +
                 words[random() % 8] + "\"," + std::to_string(random() % 100'000) + '.' +
                 std::to_string(random() % 100) + '\n';
    }
    return table;
}

// Page Down through 2,000 pages of a table in the window, each page one painted frame.
void pageDownThroughTable(benchmark::State& state, bool mixedScripts) {
    const std::filesystem::path path =
        Paths::temporaryFolder() / (mixedScripts ? "quorvex-bench-table-mixed.csv" : "quorvex-bench-table-ascii.csv");
    std::ofstream(path, std::ios::binary) << pagedTable(150'000, mixedScripts);
    auto view = shownView(path.string());
    CSVDialect dialect;
    dialect.hasHeaderRow = true;
    view->applyCSVRendering(true, dialect);
    ViewportView& viewport = *view->viewport();
    std::vector<double> pages, processor;
    for (auto _ : state) {
        viewport.model().setScrollRow(0);
        viewport.repaint();
        for (int page = 0; page < 2'000; ++page) {
            const auto start = Clock::now();
            const double startProcessor = bench::threadMilliseconds();
            viewport.perform(ViewportCommand::scrollPageDown);
            viewport.repaint();
            pages.push_back(milliseconds(Clock::now() - start));
            processor.push_back(bench::threadMilliseconds() - startProcessor);
        }
    }
    state.counters["page_cpu_median_ms"] = bench::percentile(processor, 0.5);
    state.counters["page_median_ms"] = bench::percentile(pages, 0.5);
    state.counters["page_p99_ms"] = bench::percentile(pages, 0.99);
    state.counters["page_max_ms"] = bench::percentile(pages, 1.0);
    view.reset();
    std::filesystem::remove(path);
}

void sortThirtyTwoMiBFromTheWindow(benchmark::State& state) {
    const std::string table = generatedTable(32 << 20);
    const std::filesystem::path path = Paths::temporaryFolder() / "quorvex-bench-table-32m.csv";
    std::ofstream(path, std::ios::binary) << table;
    CSVDialect dialect;
    dialect.hasHeaderRow = true;

    double engine = 0, window = 0;
    for (auto _ : state) {
        // The engine alone: split, sort by column 1, join.
        auto start = Clock::now();
        LineDocument lines(byteView(table), Bytes{'\n'});
        auto sorted = CSVSorter::sorted(lines.lines.strings(), 1, dialect, false, [] { return false; });
        Bytes joined = lines.bytes(LineList(*sorted));
        benchmark::DoNotOptimize(joined);
        engine = milliseconds(Clock::now() - start);

        auto view = shownView(path.string());
        view->applyCSVRendering(true, dialect);
        start = Clock::now();
        view->sortCSV(1, false);
        while (LongJobSlot::shared().isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        view->viewport()->repaint();
        window = milliseconds(Clock::now() - start);
        const EditedDocument& shown = *view->document();
        if (shown.bytes({0, shown.length()}) != joined) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* alert = qobject_cast<QMessageBox*>(widget))
                    std::fprintf(stderr, "%s: %s\n", qPrintable(alert->text()), qPrintable(alert->informativeText()));
            state.SkipWithError("the window's sort differs from the engine's");
        }
        state.SetIterationTime(window / 1000);
    }
    state.counters["engine_ms"] = engine;
    state.counters["window_ms"] = window;
    state.counters["window_per_engine"] = window / engine;
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(switchOneGiBIntoTableMode)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageDownThroughTable, ascii, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageDownThroughTable, mixed_scripts, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(sortThirtyTwoMiBFromTheWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return quorvex::bench::runOffscreenBenchmarks(argc, argv); }
