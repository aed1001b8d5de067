// Column removal and sorting over the generated 32 MiB tables of bench/suites/csv.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CSV/CSVColumnEditing.hpp"
#include "CSV/CSVSorter.hpp"
#include "Corpus.hpp"

using namespace quorvex;

namespace {

// Times two CSV operations on whole tables held in memory. Both benchmarks read their table once,
// ahead of the timing loop, so file reading stays out of the figures. Removal passes the bytes to
// the column editor in one call, while sorting also counts cutting the text into line strings and
// joining them again.
std::string corpus(const char* name) {
    std::ifstream in(bench::corpusFolder() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const CSVDialect dialect{",", std::string("\""), true, true, false};

void RemoveColumn(benchmark::State& state) {
    std::string table = corpus("table-32m-quoted.csv");
    for (auto _ : state) {
        auto result = CSVColumnEditing::applying(CSVColumnChange::removal(1), byteView(table), dialect,
                                                 TextEncoding::utf8, [] { return false; });
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(table.size()));
}

void SortByColumn(benchmark::State& state) {
    std::string table = corpus("table-32m-plain.csv");
    for (auto _ : state) {
        // Split, sort and join as the document window does.
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < table.size()) {
            std::size_t lf = table.find('\n', start);
            // A last line without a line feed runs to the end of the table. For "a\nb" the second
            // search finds nothing, lf becomes 3, the line is "b", and start moves to 4, past the
            // size, which ends the loop.
            if (lf == std::string::npos) lf = table.size();
            lines.emplace_back(table, start, lf - start);
            start = lf + 1;
        }
        auto sorted = CSVSorter::sorted(lines, 1, dialect, false, [] { return false; });
        std::string joined;
        joined.reserve(table.size());
        for (const auto& line : *sorted) joined.append(line).push_back('\n');
        benchmark::DoNotOptimize(joined);
    }
}

} // namespace

BENCHMARK(RemoveColumn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortByColumn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
