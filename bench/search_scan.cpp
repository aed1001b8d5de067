// Times one whole-file search with the match limit lifted, so that its count can be compared with
// a peer tool's. Driven by bench/suites/search.sh:
//   bench_search_scan <file> literal|literal-i|regex|regex-i <pattern>
// prints "<matches> <seconds>". Without arguments it does nothing (bench/run calls every program).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "Search/SearchScan.hpp"
#include "Storage/MappedFile.hpp"

int main(int argc, char** argv) {
    using namespace quorvex;
    if (argc < 4) {
        std::puts("bench_search_scan: run through bench/suites/search.sh");
        return 0;
    }
    auto file = MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::string mode = argv[2];
    bool caseSensitive = mode.back() != 'i';
    auto scan = mode.rfind("literal", 0) == 0
        ? SearchScan::literal(argv[3], caseSensitive, SearchScan::defaultScanWindow, TextEncoding::utf8)
        : SearchScan::regularExpression(argv[3], RegexOptions{.caseInsensitive = !caseSensitive}, SearchScan::defaultScanWindow, TextEncoding::utf8);
    if (!scan) {
        std::fprintf(stderr, "invalid pattern\n");
        return 2;
    }
    auto started = std::chrono::steady_clock::now();
    scan->runSynchronously(PieceSnapshot::ofFile(file), std::numeric_limits<int64_t>::max());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%lld %.3f\n", static_cast<long long>(scan->matchCount()), seconds);
    return 0;
}
