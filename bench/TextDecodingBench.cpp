// Throughput of the byte-level text paths that run over whole files or large windows:
// UTF-8 validation (format detection), repairing decoding with spans (rows), and table
// transcoding of single-byte text to UTF-8.
#include <benchmark/benchmark.h>

#include <string>

#include "Engine/FileFormat.hpp"
#include "Platform/UTF8.hpp"
#include "Storage/TextEncoding.hpp"

using namespace quorvex;

namespace {

// Repeats one line up to the wanted size. The result is always valid UTF-8, but can be up to three
// bytes shorter than asked.
std::string makeText(std::size_t size, bool multibyte) {
    const std::string line = multibyte ? "2026-01-01 caf\xC3\xA9 \xE2\x82\xAC 12.50 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x91\x8D\n"
                                       : "2026-01-01T10:00:00Z INFO request served in 12 ms path=/api/items\n";
    std::string text;
    text.reserve(size + line.size());
    while (text.size() < size) text += line;
    // This cut can fall inside a multibyte character, so the loop below drops bytes until the text
    // is valid again.
    text.resize(size);
    while (!UTF8::isValid(byteView(text))) text.pop_back();
    return text;
}

void validate(benchmark::State& state, bool multibyte) {
    std::string text = makeText(64 << 20, multibyte);
    for (auto _ : state) benchmark::DoNotOptimize(UTF8::isValid(byteView(text)));
    // Uses the real length of the text, which can be below 64 MiB after the trimming.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(validate, ascii, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(validate, multibyte, true)->Unit(benchmark::kMillisecond);

void decodeRows(benchmark::State& state) {
    std::string text = makeText(1 << 20, true);
    for (auto _ : state) {
        // Windows are cut every 1024 bytes whatever the characters, so one can begin or end inside
        // a character and give the decoder something to repair. A tail shorter than 1024 bytes is
        // not decoded.
        for (std::size_t offset = 0; offset + 1024 <= text.size(); offset += 1024)
            benchmark::DoNotOptimize(UTF8::decodeWithSpans(byteView(std::string_view(text).substr(offset, 1024))));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(decodeRows)->Unit(benchmark::kMillisecond);

void transcodeWindows1252(benchmark::State& state) {
    std::string text(16 << 20, '\0');
    // Every seventh byte is 0xE9, an e with acute accent that takes two bytes in UTF-8; the rest
    // are ASCII letters. Seven input bytes thus become eight.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char(i % 7 == 0 ? 0xE9 : 'a' + i % 26);
    const auto& table = TextEncoding::windows1252ToUTF8();
    std::string out;
    for (auto _ : state) {
        out.clear();
        // Twice the input is enough for this text, so no append has to grow the string during the
        // loop.
        out.reserve(text.size() * 2);
        for (char c : text) {
            // The cast matters where char is signed: 0xE9 would otherwise be a negative index.
            const auto& entry = table[uint8_t(c)];
            out.append(reinterpret_cast<const char*>(entry.bytes.data()), entry.count);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(transcodeWindows1252)->Unit(benchmark::kMillisecond);

void detectFormat(benchmark::State& state) {
    std::string text = makeText(std::size_t(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(FileFormat::detect(byteView(text)));
}
// Two sizes, 4 and 64 MiB, show how the time of detection grows with the input.
BENCHMARK(detectFormat)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
