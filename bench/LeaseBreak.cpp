// Another program appends to a log (`>>`) that a window shows with a lease on it: its open waits
// while the window moves the mapped bytes onto a private copy. Wall time from the other program's
// start to its exit, for the first 256 MiB and the whole of the 2 GiB corpus log, beside the same
// append to a file nobody leases and beside the longest the kernel would make it wait
// (/proc/sys/fs/lease-break-time). The corpus comes from bench/make-corpora (CORPUS, default
// bench/corpus); the copies go to a private folder under it, on the same disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Corpus.hpp"
#include "Platform/FileCopy.hpp"
#include "Platform/FileLease.hpp"
#include "Storage/MappedFile.hpp"

extern char** environ;

namespace {

using namespace quorvex;
namespace fs = std::filesystem;


// The first bytes of the corpus log, as a file of their own.
std::string logOf(int64_t size) {
    const fs::path path = bench::corpusFolder() / ("lease-" + std::to_string(size) + "-" + std::to_string(::getpid()) + ".log");
    const int source = ::open((bench::corpusFolder() / "log-2g.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int copy = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int64_t copied = 0;
    if (source < 0 || copy < 0 || FileCopy::copyFromStart(source, copy, size, copied) != 0) copied = 0;
    if (source >= 0) ::close(source);
    if (copy >= 0) ::close(copy);
    return copied > 0 ? path.string() : std::string();
}

// A shell appends one line, as a logging script would.
double appendSeconds(const std::string& path) {
    const std::string command = "echo 'one more line' >> '" + path + "'";
    const char* arguments[] = {"sh", "-c", command.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void appendToLeasedLog(benchmark::State& state, bool leased) {
    const fs::path cache = bench::corpusFolder() / ("lease-cache-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string path = logOf(state.range(0));
    if (path.empty()) {
        state.SkipWithError("no corpus log: run bench/make-corpora");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto file = MappedFile::open(path);
        if (!file || (leased && !file->holdLease())) {
            state.SkipWithError("no lease on the log");
            break;
        }
        state.ResumeTiming();
        state.SetIterationTime(appendSeconds(path));
        if (leased && !file->readsPrivateCopy()) state.SkipWithError("the mapping did not move");
    }
    const int seconds = FileLease::breakTimeSeconds();
    state.counters["kernel_limit_s"] = seconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    fs::remove(path);
    fs::remove_all(cache);
}

void AppendWhileLeased(benchmark::State& state) { appendToLeasedLog(state, true); }
void AppendWithoutLease(benchmark::State& state) { appendToLeasedLog(state, false); }

BENCHMARK(AppendWhileLeased)->Arg(256 << 20)->Arg(int64_t(2) << 30)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AppendWithoutLease)->Arg(256 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
