// Compare Documents as the window runs it. Without arguments: the results window opening over a
// "Changes" section of 100,000 hunks (rows are made only as the list draws them), in a launched
// application with its main window on screen, as a comparison opens it. With
// "compare FIRST SECOND": the whole comparison of two files from the application, as the sheet's
// Compare starts it (both lists loaded, set sections and line diff behind the progress sheet, the
// results window shown), timed from the start to the window on screen; bench/suites/compare.sh
// runs it beside diff under /usr/bin/time.
#include <benchmark/benchmark.h>

#include <QMainWindow>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Application/AppDelegate.hpp"
#include "Application/CompareDocuments.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Compare/CompareResultsWindow.hpp"
#include "GuiBenchSupport.hpp"

using namespace quorvex;
using namespace quorvex::bench;
namespace fs = std::filesystem;

namespace {

// The application launched over scratch settings folders, removed again at the end.
class LaunchedApplication {
public:
    LaunchedApplication()
        : scratch_(fs::temp_directory_path() / ("quorvex-compare-bench-" + std::to_string(::getpid()))) {
        for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (scratch_ / variable).c_str(), 1);
        defaults_ = std::make_unique<UserDefaults>(scratch_ / "defaults.json");
        delegate_ = std::make_unique<AppDelegate>(*defaults_, scratch_ / "journals");
        delegate_->launch();
        if (delegate_->window() && !QTest::qWaitForWindowExposed(delegate_->window()))
            std::fprintf(stderr, "the main window never showed\n");
    }
    ~LaunchedApplication() {
        delegate_.reset();
        defaults_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    AppDelegate& delegate() { return *delegate_; }

private:
    fs::path scratch_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<AppDelegate> delegate_;
};

std::vector<CompareSection> manyHunks(int count) {
    std::vector<LineDiff::Hunk> hunks;
    hunks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int64_t start = int64_t(i) * 20;
        LineDiff::Hunk hunk{start + 3, 7, start + 3, 7, {}};
        for (int line = 0; line < 3; ++line) hunk.lines.push_back(" context line " + std::to_string(start + line));
        hunk.lines.push_back("-removed line " + std::to_string(i));
        hunk.lines.push_back("+added line " + std::to_string(i));
        for (int line = 0; line < 3; ++line) hunk.lines.push_back(" context line " + std::to_string(start + 4 + line));
        hunks.push_back(std::move(hunk));
    }
    std::vector<CompareSection> sections;
    sections.push_back({"Only in a.log", plainRows(LineList{}), "Only in a.txt"});
    sections.push_back({"Only in b.log", plainRows(LineList{}), "Only in b.txt"});
    sections.push_back({"In both", plainRows(LineList{}), "In both a and b.txt"});
    sections.push_back({"Changes", diffRows("a.log", "b.log", std::move(hunks)), "a to b.diff"});
    return sections;
}

// From the window's construction to its first frame, showing the "Changes" section. The first
// opening in the process is reported on its own.
void resultsWindowOpens(benchmark::State& state) {
    const int hunks = static_cast<int>(state.range(0));
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CompareSection> sections = manyHunks(hunks);
        state.ResumeTiming();
        const auto start = Clock::now();
        CompareResultsWindow window("a.log compared with b.log", std::move(sections));
        window.showSection(3);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("the window never showed");
        window.grab(); // one full frame of the list
        times.push_back(milliseconds(Clock::now() - start));
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(hunks) * 8 + 2;
    state.counters["first_ms"] = times.empty() ? 0 : times.front();
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(resultsWindowOpens)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int compareFiles(AppDelegate& delegate, const char* firstPath, const char* secondPath) {
    int status = 1;
    {
        CompareDocumentsCommand command(delegate);
        const auto start = Clock::now();
        command.runComparison({OtherLineList::file(firstPath), OtherLineList::file(secondPath), {}});
        if (QTest::qWaitFor([&] { return !command.compareWindows().empty(); }, 600'000) &&
            QTest::qWaitForWindowExposed(command.compareWindows().back().data())) {
            CompareResultsWindow* window = command.compareWindows().back().data();
            const double elapsed = milliseconds(Clock::now() - start);
            const CompareSection& changes = window->sections()[3];
            std::fprintf(stderr, "compared in %.0f ms: %zu rows of changes, %zu lines only in the first\n", elapsed,
                         changes.rowCount(), window->sections()[0].rowCount());
            // The diff body, for checking against diff's.
            changes.writeExport([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
            status = 0;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApplication(argc, argv);
    QtMainQueueDriver mainQueue;
    Dispatch::setMainQueueDriver(&mainQueue);
    int status = 0;
    {
        LaunchedApplication application;
        if (argc == 4 && std::strcmp(argv[1], "compare") == 0) {
            status = compareFiles(application.delegate(), argv[2], argv[3]);
        } else {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}
