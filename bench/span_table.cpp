// Editing costs of the piece table, add buffer and edited layout on a large log.
//
// Typing: one million one-byte insertions at the caret; random replacements: 100,000 edits at
// random places; each timed one by one including the layout update, reported as the median (and
// the 99th percentile). Reading: a 4 KiB range of a table of about a million pieces. Memory: heap
// bytes per piece. The file is $CORPUS/log-2g.txt (CORPUS defaults to /work/corpus); without it a
// 64 MiB log is generated there once and the output says so.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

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

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedLayout.hpp"
#include "Engine/LineIndex.hpp"
#include "Storage/MappedFile.hpp"
#include "Storage/SpanTable.hpp"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// The log and its line index, which the benchmarks below read but never modify; edits live in a
// Document's own table, add buffer and layout.
struct Corpus {
    std::shared_ptr<MappedFile> file;
    std::shared_ptr<LineIndex> index;

    // An unset or empty CORPUS selects the default folder. The index is built to completion here,
    // so a layout made from it never starts on a partial index and no indexing falls inside a
    // timed edit.
    Corpus() {
        const char* folder = std::getenv("CORPUS");
        fs::path corpusFolder = folder && *folder ? folder : "/work/corpus";
        file = MappedFile::open((corpusFolder / "log-2g.txt").string());
        if (!file) {
            fs::path path = corpusFolder / "piece-table-log-64m.txt";
            // Presence alone counts as complete: generate() gives the file this name only after
            // writing it all, so an interrupted run leaves just the .partial file, which the next
            // run overwrites.
            if (!fs::exists(path)) generate(path);
            file = MappedFile::open(path.string());
            std::fprintf(stderr, "log-2g.txt not found: using the generated 64 MiB %s instead\n", path.c_str());
        }
        index = std::make_shared<LineIndex>();
        index->buildSynchronously(*file);
    }

    // Log-like lines, written under a temporary name and renamed when complete.
    static void generate(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::path partial = path;
        partial += ".partial";
        std::ofstream out(partial, std::ios::binary);
        // The fixed seed makes a regenerated log identical, so results stay comparable.
        std::mt19937_64 random(1);
        // Stops after the line that reaches 64 MiB, so the file ends with a whole line and may
        // exceed that size by part of one.
        for (int64_t written = 0, line = 0; written < (64 << 20); ++line) {
            std::string text = "2026-01-01T00:00:00Z INFO line " + std::to_string(line) + " " +
                               std::string(static_cast<size_t>(random() % 120), 'x') + "\n";
            out << text;
            written += static_cast<int64_t>(text.size());
        }
        // Flushes what the stream still buffers before the file gets its final name.
        out.close();
        fs::rename(partial, path);
    }
};

Corpus& corpus() {
    // Built on the first call, so the mapping and indexing cost is paid once per process.
    static Corpus shared;
    return shared;
}

// One edited document over the corpus, as the edited document drives its parts.
struct Document {
    // Declared before the buffer because members are initialised in this order and the buffer
    // takes this path. The process id keeps concurrent runs apart.
    fs::path spillFolder = fs::temp_directory_path() / ("quorvex-bench-spill-" + std::to_string(::getpid()));
    AddBuffer buffer{AddBuffer::defaultSpillThreshold, spillFolder};
    PieceTable table{corpus().file->size()};
    EditedLayout layout{corpus().file, corpus().index};
    // Captures this, so a Document must stay where it was built: a copy's reader would still read
    // the original's table.
    EditedLayout::ContentReader reader = [this](ByteRange range) {
        return table.bytes(range, corpus().file->bytes(), buffer);
    };

    ~Document() {
        std::error_code ignored;
        fs::remove_all(spillFolder, ignored);
    }
    // The range is in offsets from before the edit. The order matters: append yields the range of
    // the new bytes that the table records, and the layout is updated last because its reader goes
    // through the table, which must already hold the edit.
    void replace(ByteRange range, ByteView bytes) {
        table.replace(range, buffer.append(bytes));
        layout.applyReplacement(range, static_cast<int64_t>(bytes.size()), reader);
    }
};

// Collects one sample per timed call, in nanoseconds.
struct Timings {
    std::vector<double> nanoseconds;
    template <typename Body>
    void time(Body body) {
        auto start = std::chrono::steady_clock::now();
        body();
        nanoseconds.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    // Takes the sample at the rounded-down rank: with 1,000,000 samples, 0.5 picks index 499,999
    // and 0.99 picks 989,999. It needs at least one sample, and nth_element reorders them, so
    // their order in time is lost.
    double percentile(double p) {
        auto at = nanoseconds.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(nanoseconds.size() - 1));
        std::nth_element(nanoseconds.begin(), at, nanoseconds.end());
        return *at;
    }
    void report(benchmark::State& state) {
        state.counters["median_us"] = percentile(0.5) / 1000;
        state.counters["p99_us"] = percentile(0.99) / 1000;
        state.counters["edits"] = static_cast<double>(nanoseconds.size());
    }
};

// Heap bytes in use, large blocks that malloc maps by themselves included.
size_t heapInUse() {
    struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Walks back to just after the previous newline, or to 0 if there is none; an offset already at a
// line start is returned unchanged.
int64_t lineStartNear(int64_t offset) {
    const MappedFile& file = *corpus().file;
    while (offset > 0 && file.data()[offset - 1] != '\n') --offset;
    return offset;
}

void typing(benchmark::State& state) {
    for (auto _ : state) {
        Document document;
        Timings timings;
        const std::string text = "The quick brown fox jumps over the lazy dog while typing a line.\n";
        int64_t caret = lineStartNear(corpus().file->size() / 2);
        // The 65-byte text repeats, so one insertion in 65 is a newline, 15,384 in all, and adds a
        // line instead of lengthening one.
        for (int64_t i = 0; i < 1'000'000; ++i) {
            uint8_t byte = static_cast<uint8_t>(text[static_cast<size_t>(i) % text.size()]);
            // An empty range makes the replacement a pure insertion.
            timings.time([&] { document.replace({caret, caret}, ByteView(&byte, 1)); });
            ++caret;
        }
        benchmark::DoNotOptimize(document.layout.visualRowCount());
        timings.report(state);
        state.counters["pieces"] = static_cast<double>(document.table.pieceCount());
        state.counters["rows_after"] = static_cast<double>(document.layout.visualRowCount());
    }
}

void randomReplacements(benchmark::State& state) {
    for (auto _ : state) {
        Document document;
        Timings timings;
        std::mt19937_64 random(42);
        const std::string letters = "abcdefghij\nklmnopqrstuvwxyz";
        for (int i = 0; i < 100'000; ++i) {
            int64_t length = document.table.length();
            int64_t lower = static_cast<int64_t>(random() % static_cast<uint64_t>(length));
            // Removes 0 to 19 bytes, clamped at the end of the document. With 0 to 9 inserted, an
            // edit may only insert, only delete or change nothing; on average the document shrinks
            // by about 5 bytes per edit.
            int64_t upper = std::min(length, lower + static_cast<int64_t>(random() % 20));
            std::string inserted(static_cast<size_t>(random() % 10), ' ');
            // One of the 27 characters is a newline, so some edits add lines as well as remove
            // them.
            for (char& c : inserted) c = letters[random() % letters.size()];
            timings.time([&] { document.replace({lower, upper}, byteView(inserted)); });
        }
        benchmark::DoNotOptimize(document.layout.visualRowCount());
        timings.report(state);
        state.counters["pieces"] = static_cast<double>(document.table.pieceCount());
        state.counters["spans"] = static_cast<double>(document.layout.spans().size());
    }
}

// A table of about a million pieces: 500,000 insertions at random places, each of its own bytes.
void readingWithAMillionPieces(benchmark::State& state) {
    fs::path spillFolder = fs::temp_directory_path() / ("quorvex-bench-read-" + std::to_string(::getpid()));
    AddBuffer buffer(AddBuffer::defaultSpillThreshold, spillFolder);
    std::vector<ByteRange> added;
    // The added bytes, 1 to 3 at a time, are stored before the first heap reading, so they don't
    // count towards the table's memory.
    for (int i = 0; i < 500'000; ++i) {
        uint8_t bytes[3] = {'a', 'b', 'c'};
        added.push_back(buffer.append(ByteView(bytes, static_cast<size_t>(1 + i % 3))));
    }
    std::mt19937_64 random(7);
    size_t heapBefore = heapInUse();
    PieceTable table(corpus().file->size());
    for (const ByteRange& range : added) {
        int64_t at = static_cast<int64_t>(random() % static_cast<uint64_t>(table.length()));
        // An insertion inside a piece splits it around the new one, a net gain of two, hence about
        // a million pieces from 500,000 insertions.
        table.replace({at, at}, range);
    }
    // Read before the timing samples start to accumulate, so their vector is not counted.
    size_t heapAfter = heapInUse();
    Timings timings;
    for (auto _ : state) {
        for (int i = 0; i < 100'000; ++i) {
            // Keeps the whole 4 KiB range inside the table, which must be longer than 4,096 bytes.
            int64_t at = static_cast<int64_t>(random() % static_cast<uint64_t>(table.length() - 4096));
            timings.time([&] { benchmark::DoNotOptimize(table.bytes({at, at + 4096}, corpus().file->bytes(), buffer)); });
        }
    }
    timings.report(state);
    // report() counts its samples as edits; here they are reads, so the counter is replaced.
    state.counters.erase("edits");
    state.counters["reads"] = static_cast<double>(timings.nanoseconds.size());
    state.counters["pieces"] = static_cast<double>(table.pieceCount());
    state.counters["pieces_in_4KiB"] = static_cast<double>(table.pieces({0, 4096}).size());
    // Heap growth of the table alone, free-list and array slack included.
    state.counters["bytes_per_piece"] = static_cast<double>(heapAfter - heapBefore) / static_cast<double>(table.pieceCount());
    std::error_code ignored;
    fs::remove_all(spillFolder, ignored);
}

} // namespace

// One iteration already holds all the samples. The framework's own time covers the whole loop
// body, document setup included; the cost of a single edit is in the counters.
BENCHMARK(typing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(randomReplacements)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(readingWithAMillionPieces)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
