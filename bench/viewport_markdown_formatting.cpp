// The Markdown preview and formatting from the window, on the real widgets offscreen:
//  - a 16 MiB Markdown file from the Markdown mode's show to the positioned page;
//  - re-rendering a 1 MiB Markdown file after a keystroke;
//  - Pretty Print of a 256 MiB JSON document from the document view, beside the quorvex-format
//    driver on the same file in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Engine/EditedDocument.hpp"
#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "GuiBenchSupport.hpp"
#include "MarkdownBenchWindow.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Formatting/FormattingCommand.hpp"
#include "Views/Markdown/MarkdownMode.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Progress/LongJobSlot.hpp"

using namespace quorvex;
using quorvex::bench::Clock;
using quorvex::bench::milliseconds;
using quorvex::bench::scratch;
using quorvex::bench::waitUntil;
using quorvex::bench::write;

namespace {

// Headings, paragraphs, lists, a table and code, repeated up to length bytes.
std::string markdownOfLength(size_t length) {
    const std::string block = "## Section\n\nSome *emphasis*, a `code span`, a [link](https://example.com) and ~~struck~~ text.\n\n"
                              "- [ ] a task\n- [x] a done task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode block\n```\n\n";
    std::string text;
    text.reserve(length + block.size());
    while (text.size() + block.size() <= length) text += block;
    text.append(length - text.size(), 'x');
    return text;
}

struct Window : quorvex::bench::DocumentWindow {
    // Runs start, then waits for the page to be shown; milliseconds.
    template <class Start>
    double timePage(Start start) {
        bool shown = false;
        const auto began = Clock::now();
        start();
        auto connection = QObject::connect(view.markdown().preview(), &MarkdownPreview::pageShown, [&] { shown = true; });
        if (!waitUntil([&] { return shown; }, 120'000)) std::exit(1);
        QObject::disconnect(connection);
        return milliseconds(Clock::now() - began);
    }
};

void PreviewOfSixteenMebibytes(benchmark::State& state) {
    const std::string path = write("large.md", markdownOfLength(MarkdownMode::largestRenderedFile));
    Window window;
    window.open(path);
    window.view.markdown().show(); // the browser engine starts once per process, not per page
    window.timePage([] {});
    for (auto _ : state) {
        window.view.markdown().hide(false);
        const double ms = window.timePage([&] { window.view.markdown().show(); });
        state.SetIterationTime(ms / 1000);
        state.counters["page_ms"] = ms;
    }
}

void RefreshAfterAKeystroke(benchmark::State& state) {
    const std::string path = write("medium.md", markdownOfLength(1 << 20));
    Window window;
    window.open(path);
    window.view.document()->setEditable(true);
    window.timePage([&] { window.view.markdown().show(); });
    int64_t at = 100;
    for (auto _ : state) {
        const double ms = window.timePage([&] {
            window.view.document()->replace({at, at}, byteView("x"), std::nullopt);
            window.view.markdown().rerender();
        });
        ++at;
        state.SetIterationTime(ms / 1000);
        state.counters["refresh_ms"] = ms;
    }
}

void PrettyPrintQuarterGibibyteJSON(benchmark::State& state) {
    std::string json = "[";
    const std::string unit = "{\"key\":\"value\",\"n\":[1,2,3],\"nested\":{\"a\":true,\"b\":null}},";
    json.reserve((256u << 20) + unit.size());
    while (json.size() + unit.size() < (256u << 20)) json += unit;
    json.back() = ']';
    const std::string path = write("large.json", json);
    json = std::string();
    // The driver is built beside the benchmarks.
    const std::string driver = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorvex-format/quorvex-format";
    const std::string out = (scratch() / "driver.out").string();

    UserDefaults defaults((scratch() / "defaults.json").string());
    AppSettings settings(defaults);
    // Both sides summed over the iterations: one ratio of the means, steadier on a loaded machine.
    double windowTotal = 0;
    double driverTotal = 0;
    for (auto _ : state) {
        Window window;
        window.open(path);
        window.view.document()->setEditable(true);
        const auto began = Clock::now();
        FormattingCommand::run(FormattingStyle::pretty, window.view, settings);
        if (!waitUntil([] { return !LongJobSlot::shared().isBusy(); }, 600'000)) std::exit(1);
        const double windowMs = milliseconds(Clock::now() - began);

        const auto driverBegan = Clock::now();
        const std::string command = driver + " pretty json '" + path + "' '" + out + "'";
        const int status = std::system(command.c_str());
        const double driverMs = milliseconds(Clock::now() - driverBegan);
        std::filesystem::remove(out);
        if (status != 0) state.SkipWithError("quorvex-format failed");

        state.SetIterationTime(windowMs / 1000);
        windowTotal += windowMs;
        driverTotal += driverMs;
        state.counters["formatted_MiB"] = double(window.view.document()->length()) / (1 << 20);
    }
    const double iterations = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["window_ms"] = windowTotal / iterations;
    state.counters["driver_ms"] = driverTotal / iterations;
    state.counters["ratio"] = windowTotal / driverTotal;
}

} // namespace

BENCHMARK(PreviewOfSixteenMebibytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RefreshAfterAKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(PrettyPrintQuarterGibibyteJSON)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
