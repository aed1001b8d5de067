// Cost of journalling an edit (plain writes, no flush), of reading a long "ops" back at opening,
// and of one flush of a journal's files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Engine/EditJournal.hpp"
#include "Storage/MappedFile.hpp"

namespace {

using namespace quorvex;
namespace fs = std::filesystem;

// Flush timing is not what is measured: scheduled calls never run.
class IdleClock final : public FlushClock {
    struct Call final : ScheduledCall {
        void cancel() override {}
    };

public:
    double now() const override { return 0; }
    std::shared_ptr<ScheduledCall> schedule(double, std::function<void()>) override { return std::make_shared<Call>(); }
};

// A journal folder on the corpus disk (or the temporary folder), removed afterwards.
struct Scratch {
    Scratch() {
        const char* corpus = std::getenv("CORPUS");
        fs::path base = corpus && *corpus ? fs::path(corpus) : fs::temp_directory_path();
        root = base / ("quorvex-bench-journal-" + std::to_string(::getpid()));
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
    std::unique_ptr<EditJournal> journal() const { return std::make_unique<EditJournal>(root / "j", std::make_shared<IdleClock>()); }
    fs::path root;
};

using Piece = PieceTable::Piece;

void BM_RecordKeystroke(benchmark::State& state) {
    Scratch scratch;
    auto journal = scratch.journal();
    const uint8_t key = 'a';
    int64_t offset = 0;
    for (auto _ : state) {
        journal->recordAppend(ByteView(&key, 1));
        const Piece piece{Piece::Source::added(), offset, 1};
        journal->recordSplice({offset, offset}, std::span(&piece, 1));
        ++offset;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordKeystroke);

void BM_ReadOperations(benchmark::State& state) {
    Scratch scratch;
    auto journal = scratch.journal();
    for (int64_t i = 0; i < state.range(0); ++i) {
        const Piece pieces[] = {{Piece::Source::original(), i, 10}, {Piece::Source::added(), i, 1}};
        journal->recordSplice({i, i + 1}, pieces);
    }
    for (auto _ : state) benchmark::DoNotOptimize(journal->readOperations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * int64_t(JournalOperation::headerLength + 2 * JournalOperation::pieceLength));
}
BENCHMARK(BM_ReadOperations)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FlushAfterKeystroke(benchmark::State& state) {
    Scratch scratch;
    auto journal = scratch.journal();
    const uint8_t key = 'a';
    for (auto _ : state) {
        journal->recordAppend(ByteView(&key, 1));
        journal->flush();
    }
}
BENCHMARK(BM_FlushAfterKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
