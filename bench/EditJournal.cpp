// Cost of journalling an edit (plain writes, no flush), of reading a long "ops" back at opening,
// of a new baseline after a save, of one flush of a journal's files, and of typing and pasting
// into a 2 GiB document with and without its journal (the difference is what the journal adds to
// every edit).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/LineIndex.hpp"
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

fs::path scratchBase() {
    const char* corpus = std::getenv("CORPUS");
    return corpus && *corpus ? fs::path(corpus) : fs::temp_directory_path();
}

// A journal folder on the corpus disk (or the temporary folder), removed afterwards.
struct Scratch {
    Scratch() {
        root = scratchBase() / ("quorvex-bench-journal-" + std::to_string(::getpid()));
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
    const uint8_t key = 'a';
    for (int64_t i = 0; i < state.range(0); ++i) {
        journal->recordAppend(ByteView(&key, 1));
        const Piece pieces[] = {{Piece::Source::original(), i, 10}, {Piece::Source::added(), i, 1}};
        journal->recordSplice({i, i + 1}, pieces);
    }
    for (auto _ : state) benchmark::DoNotOptimize(journal->planReplay(int64_t(1) << 40));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadOperations)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A new baseline after a save of a 1 MiB file: "ops" emptied, the manifest (with the file's
// sample) written again, "bytes" left as it is, then the first keystroke after it, which opens
// "ops" again.
void BM_BaselineAfterSave(benchmark::State& state) {
    Scratch scratch;
    const fs::path path = scratch.root / "saved.txt";
    {
        const std::string text(1 << 20, 'x');
        int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (descriptor < 0 || ::write(descriptor, text.data(), text.size()) != ssize_t(text.size())) std::abort();
        ::close(descriptor);
    }
    auto file = MappedFile::open(path.string());
    AddBuffer buffer(AddBuffer::defaultSpillThreshold, scratch.root);
    auto journal = scratch.journal();
    const uint8_t key = 'a';
    for (auto _ : state) {
        journal->setBaseline(*file, &buffer);
        const ByteRange added = buffer.append(ByteView(&key, 1));
        journal->recordAppend(ByteView(&key, 1));
        const Piece piece{Piece::Source::added(), added.lowerBound, 1};
        journal->recordSplice({0, 0}, std::span(&piece, 1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineAfterSave)->Unit(benchmark::kMicrosecond);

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

// The 2 GiB log of the corpus, or, without it, 2 GiB of log lines written once for this run.
struct TwoGiBDocument {
    TwoGiBDocument() {
        fs::path corpus = scratchBase() / "log-2g.txt";
        if (fs::exists(corpus)) {
            path = corpus;
        } else {
            path = scratchBase() / ("quorvex-bench-2g-" + std::to_string(::getpid()) + ".txt");
            made = true;
            std::string block;
            while (block.size() < (size_t(4) << 20)) block += "2026-12-15T20:00:00.000Z INFO request served user session cache hit\n";
            block.resize(size_t(4) << 20);
            block.back() = '\n';
            int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            for (int i = 0; i < 512 && descriptor >= 0; ++i)
                if (::write(descriptor, block.data(), block.size()) != ssize_t(block.size())) std::abort();
            ::close(descriptor);
        }
        file = MappedFile::open(path.string());
        index = std::make_shared<LineIndex>();
        index->buildSynchronously(*file);
    }
    ~TwoGiBDocument() {
        if (made) fs::remove(path);
    }
    fs::path path;
    bool made = false;
    std::shared_ptr<MappedFile> file;
    std::shared_ptr<LineIndex> index;
};

const TwoGiBDocument& twoGiBDocument() {
    static TwoGiBDocument document;
    return document;
}

// An editable document over the 2 GiB file, journaled when withJournal, as the window opens one.
struct Session {
    explicit Session(bool withJournal) {
        const TwoGiBDocument& source = twoGiBDocument();
        addBuffer = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, scratch.root);
        document = EditedDocument::unedited(source.file, source.index, addBuffer);
        document->setEditable(true);
        if (withJournal) {
            journal = std::shared_ptr<EditJournal>(scratch.journal());
            journal->setBaseline(*source.file, addBuffer.get());
            document->attachJournal(journal);
        }
    }
    Scratch scratch;
    std::shared_ptr<AddBuffer> addBuffer;
    std::unique_ptr<EditedDocument> document;
    std::shared_ptr<EditJournal> journal;
};

// One keystroke in the middle of the document: the edit with (1) or without (0) its journal.
void BM_TypeInto2GiBDocument(benchmark::State& state) {
    Session session(state.range(0) != 0);
    int64_t caret = session.document->length() / 2;
    const uint8_t key = 'a';
    for (auto _ : state) {
        session.document->replace({caret, caret}, ByteView(&key, 1), std::nullopt);
        ++caret;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "journaled" : "no journal");
}
BENCHMARK(BM_TypeInto2GiBDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A paste of range(1) bytes in the middle of the document, with (1) or without (0) its journal.
void BM_PasteInto2GiBDocument(benchmark::State& state) {
    Session session(state.range(0) != 0);
    const std::string text = [&] {
        std::string line = "pasted line of text that a user copied from another window\n";
        std::string all;
        while (all.size() < size_t(state.range(1))) all += line;
        all.resize(size_t(state.range(1)));
        return all;
    }();
    int64_t caret = session.document->length() / 2;
    for (auto _ : state) {
        session.document->replace({caret, caret}, byteView(text), std::nullopt);
        caret += int64_t(text.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
    state.SetLabel(state.range(0) ? "journaled" : "no journal");
}
BENCHMARK(BM_PasteInto2GiBDocument)->Args({0, 4096})->Args({1, 4096})->Unit(benchmark::kMicrosecond);
// Each iteration adds 16 MiB to the add buffer and the journal: a bounded count keeps the disk use so.
BENCHMARK(BM_PasteInto2GiBDocument)->Args({0, 16 << 20})->Args({1, 16 << 20})->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
