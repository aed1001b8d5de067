#pragma once

// Where the benchmarks find the generated corpora (bench/make-corpora): $CORPUS, else bench/corpus.

#include <cstdlib>
#include <filesystem>

namespace quorvex::bench {

inline std::filesystem::path corpusFolder() {
    const char* folder = std::getenv("CORPUS");
    return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path("bench/corpus");
}

} // namespace quorvex::bench
