// Throughput of the JSON and XML formatters on one core, on dense input: many short values and
// no whitespace, the input whose pretty form grows the most. The input lies in memory and is fed
// as a streamed run feeds it (windows of a mebibyte in placed slices, output handed on and dropped),
// so the figures are the formatter's own, without reading or writing files. input_MB_per_second is
// the throughput in megabytes (10^6 bytes) a second; bytes_per_second counts mebibytes.
//   build/bench/bench_formatting [--benchmark_filter=pretty]
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "Formatting/FormattedSizeLimit.hpp"
#include "Formatting/JSONFormatter.hpp"
#include "Formatting/OutputBuffers.hpp"
#include "Formatting/XMLFormatter.hpp"

using namespace quorvex;

namespace {

constexpr size_t sampleBytes = 16 << 20;
constexpr size_t windowLength = 1 << 20;

const char* const words[] = {"alpha", "beta", "gamma", "delta", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "x", "tab"};

// Records of short keys, small numbers, literals, short strings and small containers, some of
// which fit on a line of their own and some of which do not (as bench/make-format-corpus dense-json).
std::string denseJSON() {
    std::mt19937 random(20261214);
    auto pick = [&](unsigned count) { return random() % count; };
    std::string text = "[";
    for (unsigned n = 1; text.size() < sampleBytes; ++n) {
        if (n > 1) text += ',';
        text += "{\"id\":" + std::to_string(n) + ",\"k\":\"" + words[pick(8)] + "\",\"on\":" + (n % 3 ? "true" : "false") +
                ",\"v\":[";
        for (unsigned i = 0, count = 2 + pick(22); i < count; ++i) {
            if (i > 0) text += ',';
            text += std::to_string(int(pick(1100)) - 99);
        }
        text += "],\"p\":{\"x\":" + std::to_string(pick(100)) + "." + std::to_string(pick(10)) +
                ",\"y\":-" + std::to_string(pick(100)) + "},\"t\":[\"" + words[pick(8)] + "\",\"" + words[pick(8)] +
                "\"],\"n\":null,\"e\":[],\"q\":" + std::to_string(pick(1000000)) + "}";
    }
    return text + "]";
}

// Records of short elements, attributes, text, mixed content and comments (as dense-xml there).
std::string denseXML() {
    std::mt19937 random(20261214);
    auto pick = [&](unsigned count) { return random() % count; };
    std::string text = "<catalog>";
    for (unsigned n = 1; text.size() < sampleBytes; ++n) {
        text += "<r id=\"" + std::to_string(n) + "\"><n>" + words[pick(8)] + "</n><p c=\"EUR\">" +
                std::to_string(pick(1000)) + "." + std::to_string(10 + pick(90)) + "</p><l>";
        for (unsigned i = 0, count = 1 + pick(5); i < count; ++i) text += "<i>" + std::to_string(pick(1000)) + "</i>";
        text += "</l><e/><t a='" + std::string(words[pick(8)]) + "' b=\"" + std::to_string(pick(10)) + "\"/><m>" +
                words[pick(8)] + " <b>" + words[pick(8)] + "</b></m><!--" + std::to_string(n) + "--></r>";
    }
    return text + "</catalog>";
}

enum class Mode { pretty, compact, validate };

void format(benchmark::State& state, bool json, Mode mode) {
    static const std::string jsonText = denseJSON(), xmlText = denseXML();
    const std::string& text = json ? jsonText : xmlText;
    const FormattingStyle style = mode == Mode::compact ? FormattingStyle::compact : FormattingStyle::pretty;
    const FormattingOptions options;  // the settings' defaults
    OutputBuffers::Streaming streaming;
    int64_t output = 0;
    for (auto _ : state) {
        std::unique_ptr<StreamingFormatter> formatter;
        if (json) formatter = std::make_unique<JSONFormatter>(style, options);
        else formatter = std::make_unique<XMLFormatter>(style, options);
        if (mode == Mode::validate) formatter->setValidatesOnly();
        output = 0;
        formatter->setOutputHandler(
            [&](Bytes piece) {
                output += int64_t(piece.size());
                OutputBuffers::giveBack(std::move(piece));
            },
            1 << 20);
        TextPosition sliceStart;
        const ByteView bytes = byteView(text);
        for (size_t at = 0; at < bytes.size(); at += windowLength) {
            FormattedSizeLimit::feedPlaced(*formatter, bytes.subspan(at, std::min(windowLength, bytes.size() - at)),
                                           sliceStart);
        }
        formatter->finish();
        output += int64_t(formatter->takeOutput().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // bytes_per_second counts in mebibytes; the goal is in megabytes.
    state.counters["input_MB_per_second"] =
        benchmark::Counter(double(state.iterations()) * double(text.size()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["output_MB"] = double(output) / 1e6;
}

BENCHMARK_CAPTURE(format, json_pretty, true, Mode::pretty)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(format, json_compact, true, Mode::compact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(format, json_validate, true, Mode::validate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(format, xml_pretty, false, Mode::pretty)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(format, xml_compact, false, Mode::compact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(format, xml_validate, false, Mode::validate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
