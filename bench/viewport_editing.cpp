// Editing in the viewport on the real widget, offscreen: a keystroke in the middle of the 2 GiB
// log from the key event to the repainted frame, and pasting 100 MiB of text, watching how long
// the event loop is kept from running and checking the pasted bytes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GuiBenchSupport.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Takes its own copy to sort, so the caller's samples keep their order. Picks the nearest rank
// instead of interpolating: with 10,000 samples and p = 0.99, 0.99 * 9999 + 0.5 = 9899.51 gives
// index 9899, and p = 1.0 gives the last, the maximum. values must hold at least one sample, as
// size() - 1 wraps around on an empty vector.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Hands the index back through the reference because it may still be incomplete on return: a
// caller that needs the whole of it polls indexingComplete(). A file that cannot be opened ends
// the process.
std::shared_ptr<EditedDocument> openEditable(const std::string& path, std::shared_ptr<LineIndex>& index) {
    auto file = MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "missing %s: run bench/make-corpora\n", path.c_str());
        std::exit(1);
    }
    index = std::make_shared<LineIndex>();
    index->build(file, [] {});
    std::shared_ptr<EditedDocument> document =
        EditedDocument::unedited(file, index, std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, Paths::temporaryFolder()));
    document->setEditable(true);
    return document;
}

std::unique_ptr<ViewportView> makeView() {
    auto view = std::make_unique<ViewportView>();
    view->resize(1600, 1000);
    view->show();
    view->activateWindow();
    view->setFocus();
    // Ends the process when the window is not exposed within 20 seconds, so that no figures come
    // from a window that never appeared.
    if (!QTest::qWaitForWindowExposed(view.get(), 20000)) std::exit(1);
    return view;
}

// 10,000 letters typed in the middle of the log, each timed from its key event to the painted frame.
void keystrokeInTheMiddleOfTheLog(benchmark::State& state) {
    std::shared_ptr<LineIndex> index;
    auto document = openEditable(bench::corpus("log-2g.txt"), index);
    auto view = makeView();
    view->load(document);
    while (!index->indexingComplete()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    view->model().setSelection(TextSelection::caret(document->length() / 2));
    view->model().scrollByteIntoView(document->length() / 2);
    // Paints the jump to the middle before the clock runs; otherwise the first keystroke's sample
    // would carry it.
    view->repaint();
    std::vector<double> times, processor;
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i) {
            auto start = Clock::now();
            const double startProcessor = bench::threadMilliseconds();
            // Cycles through the alphabet: i = 0 types A, 25 types Z and 26 starts again at A.
            QTest::keyClick(view.get(), Qt::Key(Qt::Key_A + i % 26));
            // repaint() paints before it returns, where update() would only queue the paint and
            // leave it out of the sample.
            view->repaint();
            times.push_back(milliseconds(Clock::now() - start));
            processor.push_back(bench::threadMilliseconds() - startProcessor);
        }
    }
    state.counters["cpu_median_ms"] = percentile(processor, 0.5);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["max_ms"] = percentile(times, 1.0);
    index->stop();
}
// One iteration already gives 10,000 samples; another would start from a document lengthened by
// the first.
BENCHMARK(keystrokeInTheMiddleOfTheLog)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ctrl+V of 100 MiB: the longest stretch without a turn of the event loop while the text goes
// in, the whole time, and whether the document then holds exactly the clipboard's bytes.
void paste100MiB(benchmark::State& state) {
    const std::string path = (Paths::temporaryFolder() / "viewport-editing-bench.txt").string();
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // Two bytes, so that the caret at offset 1 pastes between existing text on both sides.
        std::fputs("[]", out);
        std::fclose(out);
    }
    // 77 bytes of ASCII. The loop below stops at the first whole line that reaches 100 MiB:
    // 1,361,788 lines, 104,857,676 bytes, so later checks use text.size() and not the round
    // figure.
    std::string line = "2026-12-14T15:00:00.000Z INFO pasted line with some words and a number 12345\n";
    std::string text;
    while (text.size() < 100u * 1024 * 1024) text += line;
    QApplication::clipboard()->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    for (auto _ : state) {
        std::shared_ptr<LineIndex> index;
        auto document = openEditable(path, index);
        auto view = makeView();
        view->load(document);
        view->model().setSelection(TextSelection::caret(1));
        double longest = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        // A tick can only arrive when the event loop turns, so the time between two ticks shows
        // how long the loop was held, down to about this 1 ms.
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        // What reading the clipboard alone costs, for comparison with the longest block.
        auto reading = Clock::now();
        QString read = QApplication::clipboard()->mimeData()->text();
        state.counters["clipboard_read_ms"] = milliseconds(Clock::now() - reading);
        ticker.start();
        sinceTick.start();
        auto start = Clock::now();
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        // Only the time until the key handler returns; the streamed insertion may go on after it,
        // which total_ms includes.
        state.counters["key_event_ms"] = milliseconds(Clock::now() - start);
        // No tick can arrive while the key handler holds the thread, so its stretch is counted by
        // hand, and the restart keeps it out of the next one.
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        while (view->editor().isInsertingStreamed()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["total_ms"] = milliseconds(Clock::now() - start);
        ticker.stop();
        // Assigned, not summed: the counters report the last iteration.
        state.counters["longest_block_ms"] = longest;
        Bytes pasted = document->bytes({1, 1 + int64_t(text.size())});
        // The length is compared first, so bytes lost or added show even where the compared range
        // matches: the text plus the two brackets, here 104,857,678.
        state.counters["bytes_equal"] = document->length() == int64_t(text.size()) + 2 &&
                                                std::equal(pasted.begin(), pasted.end(), text.begin())
                                            ? 1
                                            : 0;
    }
}
BENCHMARK(paste100MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return quorvex::bench::runOffscreenBenchmarks(argc, argv); }
