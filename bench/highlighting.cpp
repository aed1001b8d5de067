// Throughput of each row highlighter over a large generated sample of its language, and the
// time to seed a row's state from its checkpoint (the worst case: 255 rows passed over).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Highlighting/HighlightCheckpoints.hpp"
#include "Highlighting/JSONHighlighter.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Highlighting/MarkdownHighlighter.hpp"
#include "Highlighting/RowTokenCache.hpp"
#include "Highlighting/SQLHighlighter.hpp"
#include "Highlighting/ShellHighlighter.hpp"
#include "Highlighting/XMLHighlighter.hpp"
#include "Highlighting/YAMLHighlighter.hpp"

using namespace quorvex;

namespace {

// Measures the highlighters on generated text, about 16 MiB for each language. A sample function
// fills a Writer with rows, finish turns them into a Sample, and registerLanguage keeps that
// Sample and registers three benchmarks on it: full tokens, end states alone, and seeding from a
// checkpoint. Rows are handled in order, because the state at the end of one row is the start
// state of the next. Samples are built during registration, before the benchmark arguments are
// parsed, so a filtered run still generates all six.
constexpr std::size_t sampleBytes = 16 << 20;

// One text holding every row; rows are views into it. ASCII, so UTF-8 bytes = UTF-16 units.
struct Sample {
    std::u16string text;
    // These views point into the buffer of text. Moving a Sample this large hands that buffer on
    // and keeps them valid; a copy would have rows that still point into the original's text.
    std::vector<std::u16string_view> rows;
    int64_t bytes = 0;
};

// Collects rows as separate strings until there are enough, then joins them into one Sample. The
// seed is fixed, so repeated runs of one build measure the same text.
class Writer {
public:
    explicit Writer(unsigned seed) : random_(seed) {}
    // Gives a value from 0 to count - 1, so pick(10) == 0 holds about once in ten calls. The count
    // must be positive: zero would divide by zero.
    int pick(int count) { return static_cast<int>(random_() % static_cast<unsigned>(count)); }
    std::string word() {
        static const char* words[] = {"alpha", "beta", "gamma", "delta", "value", "name", "count", "item",
                                      "status", "total", "user_id", "created", "payload", "index", "result"};
        // The 15 is the length of the list above and has to change with it: a larger number reads
        // past the array, a smaller one leaves words unused.
        return words[pick(15)];
    }
    std::string number() { return std::to_string(random_() % 100000); }
    // The sample functions ask this only between records, so a sample runs past the limit by up to
    // one record and does not end in the middle of a construct.
    bool full() const { return approximate_ >= sampleBytes; }
    void add(const std::string& row) {
        lines_.push_back(row);
        approximate_ += row.size() + 1;
    }
    Sample finish() {
        Sample sample;
        // Offsets are noted first and views made in a second pass, because appending can move the
        // text to a new buffer, which would leave views made earlier dangling.
        std::vector<std::size_t> starts;
        for (const auto& l : lines_) {
            starts.push_back(sample.text.size());
            // Widens each char to one UTF-16 unit without decoding. This is right only for ASCII:
            // a two-byte UTF-8 character would become two wrong units.
            sample.text.append(l.begin(), l.end());
        }
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            sample.rows.emplace_back(sample.text.data() + starts[i], lines_[i].size());
            // The added one stands for the row's line feed, which text itself does not hold. Rows
            // of 3 and 5 characters count as 10 bytes, as they would in a file.
            sample.bytes += static_cast<int64_t>(lines_[i].size()) + 1;
        }
        return sample;
    }

private:
    std::mt19937 random_;
    std::vector<std::string> lines_;
    std::size_t approximate_ = 0;
};

Sample jsonSample() {
    Writer w(1);
    while (!w.full()) {
        w.add("{");
        w.add("  \"" + w.word() + "\": \"" + w.word() + " " + w.word() + "\",");
        w.add("  \"" + w.word() + "\": " + w.number() + "." + w.number() + ",");
        w.add("  \"" + w.word() + "\": [" + w.number() + ", -" + w.number() + ", true, null, \"" + w.word() + "\"],");
        // About one record in ten has a block comment and a line comment on the same row, so the
        // JSON highlighter also meets input that strict JSON does not allow.
        if (w.pick(10) == 0) w.add("  /* " + w.word() + " note */ // " + w.word());
        // The row holds "a\"b\\c": an escaped quote that does not end the string, then an escaped
        // backslash.
        w.add("  \"nested\": {\"" + w.word() + "\": false, \"escaped\": \"a\\\"b\\\\c\"}");
        w.add("},");
    }
    return w.finish();
}

Sample xmlSample() {
    Writer w(2);
    w.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    while (!w.full()) {
        w.add("  <" + w.word() + " id=\"" + w.number() + "\" kind='" + w.word() + "' enabled=\"true\">");
        w.add("    <name>" + w.word() + " &amp; " + w.word() + "</name><count>" + w.number() + "</count>");
        if (w.pick(8) == 0) {
            // The comment opens on one row and closes on the next, so the second row is read
            // correctly only from the first one's end state.
            w.add("    <!-- " + w.word() + " comment");
            w.add("         continues " + w.word() + " -->");
        }
        w.add("    <empty attr=\"" + w.word() + "\"/><![CDATA[" + w.word() + "]]>");
        w.add("  </item>");
    }
    return w.finish();
}

Sample markdownSample() {
    Writer w(3);
    while (!w.full()) {
        w.add("## " + w.word() + " " + w.word());
        w.add("");
        w.add("Some *" + w.word() + "* text with **" + w.word() + "** and `" + w.word() + "()` plus a [link](https://example.com/" +
              w.word() + ") here.");
        w.add("- " + w.word() + " item with ~~" + w.word() + "~~ and snake_case_" + w.word());
        w.add("1. " + w.word() + " numbered " + w.number());
        w.add("> quoted " + w.word() + " _" + w.word() + "_");
        if (w.pick(4) == 0) {
            // Between the fences the rows are code rather than Markdown, which a row's own text
            // does not show; the state has to carry it.
            w.add("```sh");
            w.add("echo " + w.word() + " | grep " + w.word());
            w.add("```");
        }
        w.add("---");
    }
    return w.finish();
}

Sample yamlSample() {
    Writer w(4);
    w.add("---");
    while (!w.full()) {
        w.add(w.word() + ":");
        w.add("  " + w.word() + ": \"" + w.word() + " " + w.word() + "\" # " + w.word());
        w.add("  " + w.word() + ": " + w.number() + ".5");
        w.add("  enabled: yes");
        w.add("  anchor: &" + w.word() + " {a: 1, b: ~}");
        w.add("  - item: *" + w.word());
        w.add("  - 'single " + w.word() + "'");
        // Starts a literal block. The two rows indented deeper than this key are its text, and the
        // date row, back at the key's indentation, ends it.
        w.add("  script: |");
        w.add("    echo " + w.word() + " " + w.number());
        w.add("    exit 0");
        w.add("  date: 2024-01-31");
    }
    return w.finish();
}

Sample sqlSample() {
    Writer w(5);
    while (!w.full()) {
        w.add("CREATE TABLE " + w.word() + " (id BIGINT PRIMARY KEY, name VARCHAR(80) NOT NULL, note TEXT);");
        // The doubled quote in 'O''alpha' is an escaped quote within one string, not the end of
        // one string and the start of another.
        w.add("INSERT INTO " + w.word() + " (id, name) VALUES (" + w.number() + ", 'O''" + w.word() + "'), (" +
              w.number() + ", NULL);");
        w.add("SELECT t." + w.word() + ", COUNT(*) AS total FROM " + w.word() +
              " t JOIN u ON u.id = t.user_id WHERE t.x >= :limit -- " + w.word());
        if (w.pick(6) == 0) {
            w.add("/* " + w.word() + " block");
            // The block comment ends within this row and a statement follows, so the row changes
            // state partway through.
            w.add("   comment */ UPDATE t SET " + w.word() + " = @value::int;");
        }
        if (w.pick(10) == 0) {
            // The text between the two $body$ tags is one dollar-quoted string over three rows,
            // and it ends only at the same tag.
            w.add("CREATE FUNCTION f() RETURNS int AS $body$");
            w.add("  BEGIN RETURN " + w.number() + "; END");
            w.add("$body$ LANGUAGE plpgsql;");
        }
    }
    return w.finish();
}

Sample shellSample() {
    Writer w(6);
    w.add("#!/usr/bin/env bash");
    while (!w.full()) {
        w.add(w.word() + "() {");
        w.add("  local " + w.word() + "=\"$1\" count=${2:-" + w.number() + "}");
        w.add("  for f in *.txt; do");
        w.add("    if [[ -f \"$f\" ]]; then echo \"found $f\" >> \"$HOME/" + w.word() + ".log\" 2>&1; fi");
        w.add("  done");
        w.add("  export PATH=\"$PATH:/opt/" + w.word() + "\" # " + w.word());
        if (w.pick(5) == 0) {
            // The here-document's body starts on the next row, so the pipe after <<EOF is still
            // command text. The body runs until the row that is EOF alone.
            w.add("  cat <<EOF | grep " + w.word());
            w.add("value $" + w.word() + " and ${other}");
            w.add("EOF");
        }
        w.add("  result=$(ls -la | wc -l) && echo '" + w.word() + "'");
        w.add("}");
    }
    return w.finish();
}

// Times full tokenizing. Each pass starts again from the normal state and moves a row's end state
// into the next row, so rows cannot be skipped or reordered.
template <class H>
void tokenize(benchmark::State& state, const Sample& sample) {
    for (auto _ : state) {
        typename H::State row = H::normalState();
        for (std::u16string_view text : sample.rows) {
            auto result = H::tokens(text, row);
            benchmark::DoNotOptimize(result.tokens.data());
            row = std::move(result.endState);
        }
    }
    state.SetBytesProcessed(state.iterations() * sample.bytes);
}

// The same walk as tokenize, but it asks only for the end state. Comparing the two figures shows
// what producing the tokens costs.
template <class H>
void passOver(benchmark::State& state, const Sample& sample) {
    for (auto _ : state) {
        typename H::State row = H::normalState();
        for (std::u16string_view text : sample.rows) row = H::endState(text, row);
        benchmark::DoNotOptimize(row);
    }
    state.SetBytesProcessed(state.iterations() * sample.bytes);
}

// Seeding the first visible row 255 rows past its checkpoint, with a cold cache (the rows
// of a fresh screenful): what the first draw after a jump costs.
void seedFromCheckpoint(benchmark::State& state, const Sample& sample, const Language& language) {
    RowTokenCache cache;
    HighlightCheckpoints::RowSource rows = [&](int64_t row) { return sample.rows[static_cast<std::size_t>(row)]; };
    HighlightCheckpoints checkpoints;
    HighlightCheckpoints::Document document{sample.bytes, false, false};
    cache.setLanguage(language);
    // This untimed call for the last row fills the checkpoints over the sample, so that the timed
    // calls find one close by instead of starting at the first row.
    checkpoints.seedState(static_cast<int64_t>(sample.rows.size()) - 1, rows, cache, document);
    // Takes a checkpoint halfway through the sample, which leaves rows after it for the 255 added
    // below. With 1001 states, k is 500.
    int64_t k = static_cast<int64_t>(checkpoints.states.size()) / 2;
    int64_t row = HighlightCheckpoints::rowInterval * k + 255;
    for (auto _ : state) {
        cache.setLanguage(language); // cold tables
        benchmark::DoNotOptimize(checkpoints.seedState(row, rows, cache, document));
    }
    // Items are rows passed over, so the reported rate is rows a second.
    state.SetItemsProcessed(state.iterations() * 255);
}

template <class H>
void registerLanguage(const char* name, Sample (*make)(), const Language& language) {
    // Static, because the benchmarks run after this function has returned and their lambdas hold
    // references to the sample. As this is a template, each highlighter type has a vector of its
    // own.
    static std::vector<Sample> samples;
    // Room is reserved before the first push_back, so up to eight samples can be added for one
    // type without moving those already referred to.
    samples.reserve(8);
    samples.push_back(make());
    const Sample& sample = samples.back();
    benchmark::RegisterBenchmark((std::string("tokens/") + name).c_str(),
                                 [&sample](benchmark::State& s) { tokenize<H>(s, sample); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("endState/") + name).c_str(),
                                 [&sample](benchmark::State& s) { passOver<H>(s, sample); })
        ->Unit(benchmark::kMillisecond);
    // The language is captured by reference as well, so the caller has to pass one that lives
    // until the benchmarks have run.
    benchmark::RegisterBenchmark((std::string("seed255Rows/") + name).c_str(),
                                 [&sample, &language](benchmark::State& s) { seedFromCheckpoint(s, sample, language); })
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

// Written out instead of using BENCHMARK_MAIN because these benchmarks are registered at run time,
// which has to happen before RunSpecifiedBenchmarks.
int main(int argc, char** argv) {
    registerLanguage<JSONHighlighter>("json", jsonSample, LanguageRegistry::json());
    registerLanguage<XMLHighlighter>("xml", xmlSample, LanguageRegistry::xml());
    registerLanguage<MarkdownHighlighter>("markdown", markdownSample, LanguageRegistry::markdown());
    registerLanguage<YAMLHighlighter>("yaml", yamlSample, LanguageRegistry::yaml());
    registerLanguage<SQLHighlighter>("sql", sqlSample, LanguageRegistry::sql());
    registerLanguage<ShellHighlighter>("shell", shellSample, LanguageRegistry::shell());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
