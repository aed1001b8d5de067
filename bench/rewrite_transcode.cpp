// Converting a 1 GiB Windows-1252 file to UTF-8 through the transcoding writer (synchronised
// copy through the write frame). The corpus and the output path come from bench/suites/rewrite.sh
// (TRANSCODE_INPUT, TRANSCODE_OUTPUT); wall time of one conversion per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Storage/MappedFile.hpp"

namespace {

using namespace quorvex;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void BM_TranscodeWindows1252(benchmark::State& state) {
    auto file = MappedFile::open(environment("TRANSCODE_INPUT"));
    const std::string output = environment("TRANSCODE_OUTPUT");
    if (!file || output.empty()) {
        state.SkipWithError("set TRANSCODE_INPUT and TRANSCODE_OUTPUT");
        return;
    }
    auto index = std::make_shared<LineIndex>();
    auto owned = EditedDocument::unedited(
        file, index, std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, std::filesystem::temp_directory_path()));
    EditedDocument& document = *owned;
    for (auto _ : state) {
        CancelToken token;
        if (!StreamedRewriter::saveTranscodedSynchronously(document, TextEncoding::windows1252, output, token)) {
            state.SkipWithError("transcoding failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file->size());
}
BENCHMARK(BM_TranscodeWindows1252)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
