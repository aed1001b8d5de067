// Saving and following through the real main window, offscreen.
// - Save of a copy of the 2 GiB log with 1,000 scattered edits, from the window's Save command to
//   the end of its job, beside `sh -c 'cp F O && sync O'` of the same file in the same run, six
//   times (SAVE_RUNS), in turns, optionally beside another writer (SAVE_BESIDE_WRITER=1); the
//   progress sheet's updates per second and longest wait; how long Cancel takes to end a save
//   under way (at a quarter, at three quarters, and while the written file is synchronised).
// - Follow mode over a file growing at 100 MB/s (1 MiB every 10 ms for 10 s): the largest lag of
//   the shown document behind the file while it grows, and the time to show the last line after
//   the last append.
// - Find in a followed log (2 GiB, or FIND_FOLLOW_MIB) growing at 200 lines a second: the time from
//   Return to a finished count of everything the file held at Return, beside the same search of
//   the file standing still, in the same run; whether Return's jump happened and the final count
//   is that of the whole grown file.
// Files go to $TMPDIR (or /tmp). Run: CORPUS=/work/corpus build/bench/bench_viewport_save_follow
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "Application/AppDelegate.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "GuiBenchSupport.hpp"
#include "Settings/UserDefaults.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using namespace quorvex::bench;
namespace fs = std::filesystem;

namespace {

fs::path scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp ? tmp : "/tmp") / ("quorvex-bench-save-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

bool waitFor(const std::function<bool()>& condition, int seconds = 600) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Window {
    fs::path folder = scratchFolder();
    UserDefaults defaults{folder / "defaults.json"};
    std::unique_ptr<AppDelegate> delegate;
    Window() {
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        delegate = std::make_unique<AppDelegate>(defaults, folder / "journals");
        delegate->launch();
    }
    ~Window() {
        delegate.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::shared_ptr<Document> open(const fs::path& path) {
        delegate->openDocuments({QString::fromStdString(path.string())});
        auto document = delegate->sharedDocument(delegate->activeDocument());
        if (!document || !waitFor([&] { return document->index->indexingComplete(); })) std::exit(1);
        return document;
    }
};

void scatterEdits(Document& document, int count, uint32_t seed) {
    EditedDocument* edited = document.view->document();
    std::mt19937_64 random(seed);
    const std::string text = "edit";
    for (int i = 0; i < count; ++i) {
        const int64_t at = int64_t(random() % uint64_t(edited->length()));
        edited->replace({at, at}, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
    }
    document.view->documentWasEdited();
}

double copyAndSyncSeconds(const fs::path& from, const fs::path& to) {
    const std::string command = "cp '" + from.string() + "' '" + to.string() + "' && sync '" + to.string() + "'";
    const auto start = Clock::now();
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    const double seconds = milliseconds(Clock::now() - start) / 1000;
    fs::remove(to);
    return status == 0 ? seconds : -1;
}

// A copy of the corpus file on disk, so that its write-back does not run into the first measurement.
void copyOnDisk(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    const int descriptor = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) std::exit(1);
    ::close(descriptor);
}

// Another program writing to the same disk all along (SAVE_BESIDE_WRITER=1), as `dd oflag=direct`
// does: a new file filled with 4 MiB blocks past the page cache up to 4 GiB, then again.
class BesideWriter {
public:
    explicit BesideWriter(const fs::path& path) : path_(path) {
        if (!std::getenv("SAVE_BESIDE_WRITER")) return;
        thread_ = std::thread([this] {
            constexpr std::size_t block = 4 << 20;
            void* buffer = nullptr;
            if (::posix_memalign(&buffer, 4096, block) != 0) return;
            std::memset(buffer, 'n', block);
            while (!stop_) {
                const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0600);
                if (descriptor < 0) break;
                for (off_t at = 0; !stop_ && at < (off_t(4) << 30); at += off_t(block))
                    if (::pwrite(descriptor, buffer, block, at) < 0) break;
                ::close(descriptor);
            }
            std::free(buffer);
        });
    }
    ~BesideWriter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

private:
    fs::path path_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

int saveRuns() {
    const char* runs = std::getenv("SAVE_RUNS");
    return runs ? std::max(1, std::atoi(runs)) : 6;
}

// Each iteration is one save and one `cp && sync`, in turns which of them goes first, since the
// disk's flush time swings from one minute to the next and whichever runs second also pays for the
// freeing of the first one's blocks. Reported: the medians, the median of the per-run ratios, the
// longest wait between two updates of the sheet over all saves, and the median wait from the last
// update to the end of the job; every run goes to stderr.
void SaveTwoGiBLogWithScatteredEdits(benchmark::State& state) {
    Window window;
    const fs::path copy = window.folder / "log-2g.txt";
    copyOnDisk(corpus("log-2g.txt"), copy);
    auto document = window.open(copy);
    BesideWriter besideWriter(window.folder / "beside.bin");
    uint32_t seed = 1;
    std::vector<double> saves, copies, ratios, rates, finalWaits, busyWaits;
    double longestGap = 0;
    for (auto _ : state) {
        // The reload after the last save indexes the new file; let it end first.
        if (!waitFor([&] { return document->index->indexingComplete(); })) std::exit(1);
        const bool copyFirst = seed % 2 == 0;
        double cpSeconds = copyFirst ? copyAndSyncSeconds(copy, window.folder / "cp-out.txt") : 0;
        scatterEdits(*document, 1000, seed++);
        std::vector<std::pair<Clock::time_point, int>> updates;
        const auto start = Clock::now();
        window.delegate->save();
        SaveProgressSheet* sheet = window.delegate->saveProgressSheet();
        if (!sheet) std::exit(1);
        const int barMaximum = sheet->progressBar()->maximum();
        QObject::connect(sheet->progressBar(), &QProgressBar::valueChanged,
                         [&](int value) { updates.emplace_back(Clock::now(), value); });
        // Once all is written the bar turns busy (it moves on its own) until the job ends.
        std::optional<Clock::time_point> fullSince;
        bool endedBusy = false;
        QObject::connect(sheet->progressBar(), &QProgressBar::valueChanged, [&](int value) {
            if (value == barMaximum && !fullSince) fullSince = Clock::now();
        });
        QObject::connect(sheet, &QDialog::finished, [&] { endedBusy = sheet->progressBar()->maximum() == 0; });
        if (!waitFor([&] { return !window.delegate->isRunningJob(); })) std::exit(1);
        const auto end = Clock::now();
        const double saveSeconds = milliseconds(end - start) / 1000;
        // The bar stands at its end while the written file is synchronised and put in place, and
        // the document is mapped again.
        const double finalWait = updates.empty() ? 0 : milliseconds(end - updates.back().first);
        const double busyFor = fullSince && endedBusy ? milliseconds(end - *fullSince) : 0;
        if (!copyFirst) cpSeconds = copyAndSyncSeconds(copy, window.folder / "cp-out.txt");
        // The longest wait between two updates, and the bar's value (out of its maximum) after it.
        double gap = 0;
        int gapEnd = 0;
        for (size_t i = 1; i < updates.size(); ++i) {
            const double wait = milliseconds(updates[i].first - updates[i - 1].first);
            if (wait > gap) std::tie(gap, gapEnd) = std::pair{wait, updates[i].second};
        }
        longestGap = std::max(longestGap, gap);
        saves.push_back(saveSeconds);
        copies.push_back(cpSeconds);
        ratios.push_back(saveSeconds / cpSeconds);
        rates.push_back(double(updates.size()) / saveSeconds);
        finalWaits.push_back(finalWait);
        busyWaits.push_back(busyFor);
        std::fprintf(stderr, "run %zu (%s first): save %.2f s, cp+sync %.2f s, ratio %.2f, %.1f updates/s, longest gap %.0f ms (ending at %d of %d), then %.0f ms to the end, of which the bar was busy %.0f ms\n",
                     saves.size(), copyFirst ? "cp" : "save", saveSeconds, cpSeconds, saveSeconds / cpSeconds,
                     rates.back(), gap, gapEnd, barMaximum, finalWait, busyFor);
    }
    state.counters["save_s"] = percentile(saves, 0.5);
    state.counters["cp_sync_s"] = percentile(copies, 0.5);
    state.counters["ratio"] = percentile(ratios, 0.5);
    state.counters["ratio_max"] = percentile(ratios, 1.0);
    state.counters["updates_per_s"] = percentile(rates, 0.0);
    state.counters["longest_update_gap_ms"] = longestGap;
    state.counters["wait_after_last_update_ms"] = percentile(finalWaits, 0.5);
    state.counters["busy_bar_at_the_end_ms"] = percentile(busyWaits, 0.5);
}

void CancelASaveUnderWay(benchmark::State& state) {
    Window window;
    const fs::path copy = window.folder / "log-2g.txt";
    copyOnDisk(corpus("log-2g.txt"), copy);
    auto document = window.open(copy);
    std::vector<double> latencies;
    // A quarter and three quarters into the write, and once everything is written and the file is
    // being synchronised; then Cancel as a user clicks it.
    const double moments[] = {0.25, 0.75, 1.0};
    int run = 0;
    int finishedFirst = 0;
    for (auto _ : state) {
        scatterEdits(*document, 10, 7);
        window.delegate->save();
        QPointer<SaveProgressSheet> sheet = window.delegate->saveProgressSheet();
        if (!sheet) std::exit(1);
        const double moment = moments[run++ % std::size(moments)];
        waitFor([&] {
            // A busy bar (maximum 0) means everything is written: past every moment.
            return !window.delegate->isRunningJob() || !sheet || sheet->progressBar()->maximum() == 0 ||
                   sheet->progressBar()->value() >= int(sheet->progressBar()->maximum() * moment);
        });
        if (!window.delegate->isRunningJob() || !sheet) { // the save ended before Cancel could be clicked
            ++finishedFirst;
            continue;
        }
        const auto clicked = Clock::now();
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        if (!waitFor([&] { return !window.delegate->isRunningJob(); })) std::exit(1);
        latencies.push_back(milliseconds(Clock::now() - clicked));
    }
    if (!latencies.empty()) {
        state.counters["cancel_ms_median"] = percentile(latencies, 0.5);
        state.counters["cancel_ms_max"] = percentile(latencies, 1.0);
    }
    state.counters["saves_done_before_cancel"] = finishedFirst;
}

void FollowAFileGrowingAt100MBPerSecond(benchmark::State& state) {
    Window window;
    const fs::path log = window.folder / "growing.log";
    std::string chunk;
    for (int line = 0; chunk.size() < (1 << 20); ++line) chunk += "2026-12-14T18:00:00Z INFO request " + std::to_string(line) + " served\n";
    chunk.resize(1 << 20);
    chunk.back() = '\n';
    std::ofstream(log, std::ios::binary) << chunk;
    for (auto _ : state) {
        auto document = window.open(log);
        document->view->viewport()->model().scrollToEndOfDocument();
        window.delegate->toggleFollowing();
        std::atomic<int64_t> written = int64_t(fs::file_size(log));
        std::atomic<bool> done = false;
        std::thread writer([&] {
            std::ofstream out(log, std::ios::binary | std::ios::app);
            const auto start = Clock::now();
            for (int i = 1; i <= 1000; ++i) {
                out << chunk;
                out.flush();
                written += int64_t(chunk.size());
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i)); // 100 MB/s
            }
            done = true;
        });
        int64_t largestLag = 0;
        waitFor([&] {
            largestLag = std::max(largestLag, written.load() - document->view->document()->length());
            return done.load();
        });
        writer.join();
        const auto stopped = Clock::now();
        const int64_t size = int64_t(fs::file_size(log));
        waitFor([&] {
            return document->view->document()->length() == size && document->view->viewport()->model().isScrolledToEnd();
        });
        state.counters["catch_up_ms"] = milliseconds(Clock::now() - stopped);
        state.counters["largest_lag_MiB"] = double(largestLag) / (1 << 20);
        state.counters["file_MiB"] = double(size) / (1 << 20);
        window.delegate->closeActiveDocument();
    }
}

// A log of FIND_FOLLOW_MIB (2,048 by default) whose every 1,000th line holds the word searched.
fs::path makeSearchedLog(const fs::path& folder, int64_t& matches) {
    const char* mib = std::getenv("FIND_FOLLOW_MIB");
    const int64_t size = int64_t(mib ? std::max(1, std::atoi(mib)) : 2048) << 20;
    const fs::path log = folder / "searched.log";
    std::ofstream out(log, std::ios::binary);
    std::string block;
    matches = 0;
    for (int64_t written = 0, line = 0; written < size;) {
        block.clear();
        for (int i = 0; i < 10'000; ++i, ++line) {
            const bool hit = line % 1000 == 999;
            block += "2026-12-14T18:00:00Z " + std::string(hit ? "ERROR request " : "INFO request ") +
                     std::to_string(line) + (hit ? " failed\n" : " served\n");
            matches += hit;
        }
        out << block;
        written += int64_t(block.size());
    }
    return log;
}

// Types the query into the find bar and presses Return, as the user does.
void searchWithReturn(Document& document, const QString& query) {
    FindController& find = document.view->find();
    find.showFindBar(false);
    QLineEdit* field = find.findBar().searchField();
    field->selectAll();
    QTest::keyClicks(field, query);
    QTest::keyClick(field, Qt::Key_Return);
}

// The count is finished over at least the first `length` bytes of the document.
bool countFinishedOver(Document& document, int64_t length) {
    FindController& find = document.view->find();
    EditedDocument* shown = document.view->document();
    return shown && shown->length() >= length && find.searchScan() && find.searchScan()->isComplete() &&
           !find.findBar().statusText().contains('%');
}

void FindInAFollowedLogGrowingAt200LinesPerSecond(benchmark::State& state) {
    Window window;
    int64_t matches = 0;
    const fs::path log = makeSearchedLog(window.folder, matches);
    for (auto _ : state) {
        auto document = window.open(log);
        // Still: the same search with no writer.
        const auto stillStart = Clock::now();
        searchWithReturn(*document, "failed");
        if (!waitFor([&] { return countFinishedOver(*document, 0); })) std::exit(1);
        const double stillMs = milliseconds(Clock::now() - stillStart);
        const bool stillRight = document->view->find().searchScan()->matchCount() == matches;
        document->view->find().hideFindBar();

        document->view->viewport()->model().scrollToEndOfDocument();
        window.delegate->toggleFollowing();
        std::atomic<bool> stop = false;
        std::atomic<int64_t> appendedMatches = 0;
        std::thread writer([&] {
            std::ofstream out(log, std::ios::binary | std::ios::app);
            const auto start = Clock::now();
            for (int i = 1; !stop; ++i) {
                const bool hit = i % 50 == 0;
                out << "2026-12-14T18:01:00Z " << (hit ? "ERROR appended " : "INFO appended ") << i
                    << (hit ? " failed\n" : " served\n") << std::flush;
                appendedMatches += hit;
                std::this_thread::sleep_until(start + std::chrono::microseconds(5000 * i)); // 200 lines/s
            }
        });
        // The growth is being absorbed when Return is pressed.
        const int64_t opened = document->view->document()->length();
        if (!waitFor([&] { return document->view->document()->length() > opened; })) std::exit(1);
        const int64_t atReturn = int64_t(fs::file_size(log));
        const auto growingStart = Clock::now();
        searchWithReturn(*document, "failed");
        const bool finished = waitFor([&] { return countFinishedOver(*document, atReturn); }, 300);
        const double growingMs = finished ? milliseconds(Clock::now() - growingStart) : -1;
        const bool jumped = document->view->find().currentMatchIndex() >= 0;
        stop = true;
        writer.join();
        const int64_t size = int64_t(fs::file_size(log));
        const bool caughtUp = waitFor([&] { return countFinishedOver(*document, size); }, 300);
        const bool grownRight =
            caughtUp && document->view->find().searchScan()->matchCount() == matches + appendedMatches.load();
        state.counters["count_still_ms"] = stillMs;
        state.counters["count_growing_ms"] = growingMs;
        state.counters["growing_minus_still_ms"] = finished ? growingMs - stillMs : -1;
        state.counters["jumped"] = jumped;
        state.counters["counts_right"] = stillRight && grownRight;
        state.counters["file_MiB"] = double(size) / (1 << 20);
        window.delegate->closeActiveDocument();
    }
}

} // namespace

BENCHMARK(SaveTwoGiBLogWithScatteredEdits)->Iterations(saveRuns())->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(CancelASaveUnderWay)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FollowAFileGrowingAt100MBPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(FindInAFollowedLogGrowingAt200LinesPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
