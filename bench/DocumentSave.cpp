// Saving an edited 2 GiB log (1,000 scattered edits) through the write frame, beside the peer
// `sh -c 'cp F O && sync O'` on the same file and disk. Both write a complete, synchronised copy.
// Wall time per save; the document is built and edited once, outside the timing. The corpus
// comes from bench/make-corpora (CORPUS, default bench/corpus).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Corpus.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileWriter.hpp"
#include "Engine/LineIndex.hpp"
#include "Storage/MappedFile.hpp"

namespace {

using namespace quorvex;
namespace fs = std::filesystem;

fs::path input() { return bench::corpusFolder() / "log-2g.txt"; }
// The process id keeps two runs at the same time from writing to one file.
fs::path output() { return bench::corpusFolder() / ("save-bench-" + std::to_string(::getpid()) + ".txt"); }

// The document stays null when the log cannot be opened, and the benchmarks test for that before
// they use it.
struct EditedLog {
    EditedLog() {
        auto file = MappedFile::open(input().string());
        if (!file) return;
        auto index = std::make_shared<LineIndex>();
        index->buildSynchronously(*file);
        auto added = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, fs::temp_directory_path());
        document = EditedDocument::unedited(file, index, added);
        const int64_t stride = file->size() / 1000;
        for (int64_t k = 999; k >= 0; --k) {
            const int64_t at = k * stride;
            if (k % 2) {
                document->replace({at, at}, byteView("<<edit " + std::to_string(k) + ">>"), std::nullopt);
            } else {
                document->replace({at, at + 16}, byteView("~"), std::nullopt);
            }
        }
    }
    std::unique_ptr<EditedDocument> document;
};

// Over a new file each time, or over the plain file the previous save left (the everyday Save).
template <typename Save>
void timeSaves(benchmark::State& state, Save&& save, bool overExisting = false) {
    // Only the save lies between the two clock reads. The output is removed after the time is
    // taken and before the result is tested, so deleting is not counted and a failed save leaves
    // nothing behind.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool saved = save();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!overExisting) fs::remove(output());
        if (!saved) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    // Needed for saves over an existing file, which the loop leaves in place for the next round.
    fs::remove(output());
}

void BM_SaveEditedLog(benchmark::State& state) {
    // Static, so the log is mapped, indexed and edited once, however often the library calls this
    // function, and lives until the program ends.
    static EditedLog log;
    if (!log.document) {
        state.SkipWithError("log-2g.txt is missing: run bench/make-corpora");
        return;
    }
    timeSaves(state, [&] {
        CancelToken token;
        return bool(FileWriter::saveDocumentSynchronously(*log.document, output().string(), token));
    });
    state.SetBytesProcessed(state.iterations() * log.document->length());
}
// Manual time makes the library report what timeSaves passes to SetIterationTime, which leaves out
// the removal of the output.
BENCHMARK(BM_SaveEditedLog)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_SaveEditedLogOverAPlainFile(benchmark::State& state) {
    static EditedLog log;
    if (!log.document) {
        state.SkipWithError("log-2g.txt is missing: run bench/make-corpora");
        return;
    }
    { std::ofstream(output()) << "an earlier save\n"; }
    // The small file written above gives the first save something to replace too; later ones
    // replace the result of the save before.
    timeSaves(
        state,
        [&] {
            CancelToken token;
            return bool(FileWriter::saveDocumentSynchronously(*log.document, output().string(), token));
        },
        true);
    state.SetBytesProcessed(state.iterations() * log.document->length());
}
// This benchmark has its own static log, so running both builds the edited document twice.
BENCHMARK(BM_SaveEditedLogOverAPlainFile)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_PeerCopyAndSync(benchmark::State& state) {
    if (!fs::exists(input())) {
        state.SkipWithError("log-2g.txt is missing: run bench/make-corpora");
        return;
    }
    // With && a failed copy skips the sync and fails the whole command. Naming the output makes
    // sync flush that file and not every file system.
    const std::string command = "sh -c 'cp \"" + input().string() + "\" \"" + output().string() + "\" && sync \"" +
                                output().string() + "\"'";
    // The measured time includes starting the shells, cp and sync.
    timeSaves(state, [&] { return std::system(command.c_str()) == 0; });
    // Counts the bytes of the input file, where the save benchmarks count the length of the edited
    // document.
    state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(input())));
}
BENCHMARK(BM_PeerCopyAndSync)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
