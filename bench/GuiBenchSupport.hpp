#pragma once

// Helpers shared by the benchmarks of windows.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "Corpus.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"

namespace quorvex::bench {

using Clock = std::chrono::steady_clock;

// A generated corpus (bench/make-corpora) in $CORPUS, bench/corpus by default.
inline std::string corpus(const char* name) {
    return (corpusFolder() / name).string();
}

inline double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Anonymous memory of this process in KiB: what it allocated, not the file pages it maps.
inline int64_t anonymousKiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Anonymous:", 0) == 0) return std::stoll(line.substr(10));
    }
    return -1;
}

// This thread's processor time in milliseconds: with other work on the machine, wall-clock times
// carry the waits for a processor; this shows what the work itself costs.
inline double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// The main of a benchmark program over real widgets: offscreen, the main queue driven by Qt.
inline int runOffscreenBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QtMainQueueDriver mainQueue;
    Dispatch::setMainQueueDriver(&mainQueue);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Dispatch::setMainQueueDriver(nullptr);
    return 0;
}

} // namespace quorvex::bench
