// Line tools benchmarks. Run without arguments for the micro-benchmarks; bench/suites/lines.sh
// runs "bench_lines diff FIRST SECOND" to time the line diff of two files end to end (there is
// no headless diff mode), printing the hunks as a unified diff body.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Editing/LineDiff.hpp"
#include "Editing/LineDocument.hpp"
#include "Editing/LineProcessor.hpp"
#include "Storage/MappedFile.hpp"

using namespace quorvex;

namespace {

int diffFiles(const char* firstPath, const char* secondPath) {
    auto first = MappedFile::open(firstPath), second = MappedFile::open(secondPath);
    if (!first || !second) {
        std::fprintf(stderr, "error: cannot open the files\n");
        return 1;
    }
    auto a = LineDocument::viewing(first->bytes(), first, toBytes("\n"));
    auto b = LineDocument::viewing(second->bytes(), second, toBytes("\n"));
    auto script = LineDiff::diff(a.lines, b.lines);
    if (!script) return 1;
    auto hunks = LineDiff::hunks(*script, a.lines, b.lines, 3);
    std::string out;
    for (const auto& hunk : hunks) {
        out += "@@ -" + std::to_string(hunk.firstStart + 1) + "," + std::to_string(hunk.firstCount) + " +" +
               std::to_string(hunk.secondStart + 1) + "," + std::to_string(hunk.secondCount) + " @@\n";
        for (const auto& line : hunk.lines) out += line + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

void naturalCompare(benchmark::State& state) {
    const std::string a = "2026-12-14T08:31:25.123Z worker-17 id=123456789 request served",
                      b = "2026-12-14T08:31:25.123Z worker-17 id=123456790 request served";
    for (auto _ : state) benchmark::DoNotOptimize(LineProcessor::naturalCompare(a, b));
}
BENCHMARK(naturalCompare);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "diff") == 0) return diffFiles(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
