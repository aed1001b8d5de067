// Line index figures that a whole process cannot show: the build's throughput per core, and the
// cost of locating rows in a file that is one line of 512 MiB. Needs the corpora in $CORPUS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Corpus.hpp"
#include "Engine/LineIndex.hpp"

using namespace quorvex;

namespace {

// Times building a line index and looking up rows in one. The build benchmarks map the log file
// once and make a fresh index in each iteration. The lookup benchmarks share one file and one
// finished index, made on first use and only read afterwards, so its build stays out of their
// loops. A file that cannot be opened gives a null pointer, which skips the benchmark.
std::shared_ptr<MappedFile> corpusFile(const char* name) {
    return MappedFile::open((bench::corpusFolder() / name).string());
}

void buildIndex(benchmark::State& state, LineIndex::ScanTuning tuning) {
    auto file = corpusFile("log-2g.txt");
    if (!file) return state.SkipWithError("log-2g.txt missing: run bench/make-corpora");
    for (auto _ : state) {
        LineIndex index(tuning);
        index.buildSynchronously(*file);
        benchmark::DoNotOptimize(index.lineCount());
    }
    state.SetBytesProcessed(state.iterations() * file->size());
}

void BM_BuildSequentialOneCore(benchmark::State& state) {
    // No file size exceeds INT64_MAX, so the size at which a parallel scan begins is out of reach
    // and the build stays on one core.
    buildIndex(state, {.parallelMinimumSize = INT64_MAX});
}
BENCHMARK(BM_BuildSequentialOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BuildParallel(benchmark::State& state) { buildIndex(state, {}); }
// Wall time is needed here: by default the library counts the CPU time of the main thread, which
// would leave out the work of other threads and overstate the throughput.
BENCHMARK(BM_BuildParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Lookups at the far end of the one-line file: each must be a binary search plus bounded work.
struct OneLine {
    std::shared_ptr<MappedFile> file = corpusFile("one-line-512m.txt");
    std::shared_ptr<LineIndex> index = std::make_shared<LineIndex>();
    // The members are initialized in the order declared, so file is already set here. If it is
    // null the index stays unbuilt, and the benchmarks test file before using it.
    OneLine() {
        if (file) index->buildSynchronously(*file);
    }
};

OneLine& oneLine() {
    static OneLine shared;
    return shared;
}

void BM_OneLineLastRow(benchmark::State& state) {
    auto& [file, index] = oneLine();
    if (!file) return state.SkipWithError("one-line-512m.txt missing: run bench/make-corpora");
    const int64_t rows = index->totalVisualRows();
    for (auto _ : state) benchmark::DoNotOptimize(index->visualLines(RowRange::between(rows - 1, rows), *file));
}
BENCHMARK(BM_OneLineLastRow)->Unit(benchmark::kMicrosecond);

void BM_OneLineRowOfLastByte(benchmark::State& state) {
    auto& [file, index] = oneLine();
    if (!file) return state.SkipWithError("one-line-512m.txt missing: run bench/make-corpora");
    // Offsets count from zero, so the last byte is at size - 1.
    for (auto _ : state) benchmark::DoNotOptimize(index->visualRowForByteOffset(ByteOffset(file->size() - 1), *file));
}
BENCHMARK(BM_OneLineRowOfLastByte)->Unit(benchmark::kMicrosecond);

void BM_OneLineScreenAtEnd(benchmark::State& state) {
    auto& [file, index] = oneLine();
    if (!file) return state.SkipWithError("one-line-512m.txt missing: run bench/make-corpora");
    const int64_t rows = index->totalVisualRows();
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->visualLines(RowRange::between(rows - 60, rows), *file));
        benchmark::DoNotOptimize(index->lineLocation(ByteOffset(file->size() - 1), *file));
        // Asked from the middle of a file that is one line: reading on to look for a line feed
        // would cover about 256 MiB, so this shows whether the index answers without that.
        benchmark::DoNotOptimize(index->nextLineStart(ByteOffset(file->size() / 2), *file));
    }
}
BENCHMARK(BM_OneLineScreenAtEnd)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
