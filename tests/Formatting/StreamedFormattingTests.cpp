/*
 * Runs formatters over an in-memory document and checks the output, progress, cancellation, errors
 * and refusals that come back. Most tests go through run(), which feeds a range of a
 * MemoryDocument to StreamedFormatting window by window, stores each piece of output in the
 * document's add buffer and records every progress call. The text being formatted stays where it
 * is, and a result only names a range of the add buffer, which apply() later offers as a
 * replacement. A generation counter ties these steps together: once it moves, a run or a later
 * apply() must end in Interrupted. A separate test covers the pool of reusable output buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Formatting/FormattedSizeLimit.hpp"
#include "Formatting/JSONFormatter.hpp"
#include "Formatting/OutputBuffers.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Formatting/XMLFormatter.hpp"

namespace quorvex {
namespace {

// A document in memory with an add buffer; edit() stands for any change the user could make.
class MemoryDocument : public StreamedFormatting::Source {
public:
    explicit MemoryDocument(std::string_view text) : text_(toBytes(text)) {}

    int64_t length() const override { return int64_t(text_.size()); }
    // The range is cut to the text first, so asking beyond the end gives fewer bytes, or none,
    // instead of reading outside the vector.
    Bytes bytes(ByteRange range) const override {
        ByteRange r = range.clamped({0, length()});
        return Bytes(text_.begin() + r.lowerBound, text_.begin() + r.upperBound);
    }
    uint64_t generation() const override { return generation_; }
    int64_t addedByteCount() const override { return int64_t(added_.size()); }

    // Returns the half-open range where the bytes landed. Bytes are only ever added at the end, so
    // ranges handed out earlier keep their meaning. The generation is left alone on purpose: a run
    // stores its own output through here, and that must not look like a user's change.
    ByteRange append(ByteView bytes) {
        int64_t start = addedByteCount();
        added_.insert(added_.end(), bytes.begin(), bytes.end());
        return {start, addedByteCount()};
    }
    // An undo or reload changes the text without touching the add buffer.
    void changeWithoutAppending() { ++generation_; }
    // Moves both the add buffer and the generation, while text_ and length() stay as they were. A
    // run therefore can't notice this edit by the document's length.
    void typeAtEnd(std::string_view typed) {
        append(byteView(typed));
        ++generation_;
    }
    std::string added(ByteRange range) const {
        return std::string(added_.begin() + range.lowerBound, added_.begin() + range.upperBound);
    }

private:
    Bytes text_;
    Bytes added_;
    uint64_t generation_ = 0;
};

// 48 bytes long, a number the window counts below depend on. The \\n is a backslash and an n
// inside a JSON string, not a line feed, so any line feed in the output was put there by the
// formatter.
const std::string kJSON = "{\"a\": [1, 2, 3], \"b\": {\"c\": \"d\\n\"}, \"e\": null}  ";

// If a run throws, this is lost along with the progress gathered so far, so a test that needs the
// progress of a failing run has to collect it itself.
struct RunResult {
    // Holds no value when the run was cancelled; an empty input still gives an Output, with an
    // empty range.
    std::optional<StreamedFormatting::Output> output;
    std::vector<double> progress;
};

// By default the run is never cancelled and nothing happens between windows. The afterWindow hook
// gets the document and the number of windows done, counted from 1 because the fraction is
// recorded before the hook is called.
RunResult run(MemoryDocument& document, ByteRange range, int64_t window, const StreamingFormatter& formatter,
        std::function<bool()> isCancelled = [] { return false; },
        std::function<void(MemoryDocument&, size_t)> afterWindow = nullptr) {
    RunResult result;
    StreamedFormatting formatting(document, range, window);
    result.output = formatting.run(
        formatter, isCancelled,
        [&](double fraction) {
            result.progress.push_back(fraction);
            if (afterWindow) afterWindow(document, result.progress.size());
        },
        [&](Bytes bytes) { return document.append(bytes); });
    return result;
}

// Width 80 lets short containers stay on one line, while the tests that need line breaks in a
// short text pass 0.
JSONFormatter prettyJSON(int64_t width = 80) {
    FormattingOptions options;
    options.lineWidth = width;
    return JSONFormatter(FormattingStyle::pretty, options);
}

TEST(StreamedFormattingTest, FormatsWindowByWindowIntoOneStretch) {
    MemoryDocument document("prefix " + kJSON + " suffix");
    // These 12 bytes make the first run's output start at 12 instead of 0, so a range that ignored
    // earlier contents would be caught.
    document.append(byteView("earlier edit"));
    ByteRange range{7, 7 + int64_t(kJSON.size())};
    for (int64_t window : {int64_t(0), int64_t(1), int64_t(7), int64_t(1 << 20)}) {
        // The same document serves all four windows and its add buffer keeps growing, so the
        // expected start is read again before each run.
        int64_t before = document.addedByteCount();
        RunResult result = run(document, range, window, prettyJSON(0));
        ASSERT_TRUE(result.output);
        Bytes formatted = prettyJSON(0).format(byteView(kJSON));
        EXPECT_EQ(result.output->added.lowerBound, before);
        EXPECT_EQ(document.added(result.output->added), std::string(formatted.begin(), formatted.end()));
        EXPECT_TRUE(result.output->containsNewline);
        EXPECT_FALSE(result.output->isUnchanged);
        // Progress rises with every window and ends at 1.
        size_t windows = size_t((range.count() + std::max<int64_t>(window, 1) - 1) / std::max<int64_t>(window, 1));
        // The count is the range divided by the window, rounded up: 48 bytes in windows of 7 make
        // (48 + 6) / 7 = 7 calls. A window of 0 is counted as 1 byte, giving 48 calls.
        ASSERT_EQ(result.progress.size(), windows);
        EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
        EXPECT_DOUBLE_EQ(result.progress.back(), 1.0);
    }
}

TEST(StreamedFormattingTest, TellsWhetherTheOutputEqualsTheInput) {
    struct Case {
        std::string text;
        bool isUnchanged;
        bool containsNewline;
    };
    // With two trailing spaces, the 13 output bytes all match the start of the 15 input bytes, so
    // comparing bytes alone isn't enough and the lengths must count too. A final line feed is kept
    // and sets containsNewline even though the rest stays on one line.
    const std::vector<Case> cases = {
        {"", true, false},
        {"{\"a\": [1, 2]}", true, false},
        {"{\"a\": [1, 2]}  ", false, false},  // output is a strict prefix of the input
        {"{\"a\": [1, 2]}\n", true, true},
        {"{\"a\":[1,2]}", false, false},
    };
    for (const Case& c : cases) {
        MemoryDocument document(c.text);
        RunResult result = run(document, {0, document.length()}, 4, prettyJSON());
        ASSERT_TRUE(result.output) << c.text;
        EXPECT_EQ(result.output->isUnchanged, c.isUnchanged) << c.text;
        EXPECT_EQ(result.output->containsNewline, c.containsNewline) << c.text;
        // An empty range has no windows, so progress is never reported, not even a final 1.
        if (c.text.empty()) {
            EXPECT_TRUE(result.progress.empty());
            EXPECT_TRUE(result.output->added.isEmpty());
        }
        // apply() must leave the callback uncalled when the output equals the input, so that
        // formatting already formatted text replaces nothing.
        bool replaced = false;
        StreamedFormatting(document, {0, document.length()}, 4).apply(*result.output, [&](ByteRange, ByteRange, bool) {
            replaced = true;
        });
        EXPECT_EQ(replaced, !c.isUnchanged) << c.text;
    }

    // A long piece of output is compared to its end: here one byte near the end differs.
    std::string formatted = "[\n";
    for (int i = 0; i < 30000; ++i) formatted += "  " + std::to_string(i) + (i + 1 < 30000 ? ",\n" : "\n");
    formatted += "]\n";
    for (bool late : {false, true}) {
        std::string text = formatted;
        // Swaps the first indent space for a tab, 19 bytes from the end. The length stays the same
        // and the formatter drops the tab as whitespace, so only a comparison that reaches this
        // byte can tell the texts apart.
        if (late) text.replace(text.rfind("  29998"), 2, "\t ");
        MemoryDocument document(text);
        RunResult result = run(document, {0, document.length()}, 1 << 20, prettyJSON());
        ASSERT_TRUE(result.output);
        EXPECT_EQ(result.output->added.count(), int64_t(formatted.size()));
        EXPECT_EQ(result.output->isUnchanged, !late);
    }
}

TEST(StreamedFormattingTest, LongOutputComesThroughItsPiecesWhole) {
    // Megabytes of output, handed on in pieces while short containers and elements are still held
    // for the one-line form: the pieces must join into exactly the formatted text, wherever the
    // windows and the pieces fall.
    std::string json = "[", jsonFormatted = "[\n", xml = "<r>", xmlFormatted = "<r>\n";
    const int records = 40'000;
    // The widest JSON record takes 61 columns with its indent and comma, so it fits in 80 and
    // stays on one line, while the array around it has to break. In the XML, item keeps its text
    // on one line but g breaks around its children.
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        json += (i ? ",{\"id\":" : "{\"id\":") + n + ",\"tags\":[1,2],\"deep\":{\"x\":[true,null]}}";
        jsonFormatted += "  {\"id\": " + n + ", \"tags\": [1, 2], \"deep\": {\"x\": [true, null]}}" +
                         (i + 1 < records ? ",\n" : "\n");
        xml += "<item id=\"" + n + "\">text</item><g><item/><!-- c --></g>";
        xmlFormatted += "  <item id=\"" + n + "\">text</item>\n  <g>\n    <item/>\n    <!-- c -->\n  </g>\n";
    }
    json += "]\n";
    jsonFormatted += "]\n";
    xml += "</r>\n";
    xmlFormatted += "</r>\n";
    // Guards the test data: were the threshold raised above half the output, the joins between
    // pieces might no longer be exercised.
    ASSERT_GT(jsonFormatted.size(), size_t(2 * StreamedFormatting::handOnThreshold));

    const XMLFormatter prettyXML(FormattingStyle::pretty, FormattingOptions{});
    // The members are references, so the strings and formatters must outlive the loop. They also
    // let the check below tell by address whether a case feeds already formatted text.
    struct Case {
        const std::string& input;
        const std::string& formatted;
        const StreamingFormatter& formatter;
    };
    const JSONFormatter pretty = prettyJSON();
    for (const Case& c : {Case{json, jsonFormatted, pretty}, Case{jsonFormatted, jsonFormatted, pretty},
                          Case{xml, xmlFormatted, prettyXML}, Case{xmlFormatted, xmlFormatted, prettyXML}}) {
        for (int64_t window : {int64_t(65'537), int64_t(1 << 20)}) {
            SCOPED_TRACE(c.input.substr(0, 20) + " window " + std::to_string(window));
            MemoryDocument document(c.input);
            RunResult result = run(document, {0, document.length()}, window, c.formatter);
            ASSERT_TRUE(result.output);
            // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of megabytes
            // each.
            EXPECT_TRUE(document.added(result.output->added) == c.formatted);
            // True only for the cases that name the same string twice, where formatting must
            // change nothing.
            EXPECT_EQ(result.output->isUnchanged, &c.input == &c.formatted);
        }
    }
}

TEST(OutputBuffersTest, KeepsAFewBuffersOnlyWhileARunIsUnderWay) {
    constexpr size_t room = size_t(1) << 20;
    // No Streaming object exists yet, so the buffer given back here must not be kept.
    OutputBuffers::giveBack(OutputBuffers::take(room));
    EXPECT_EQ(OutputBuffers::keptNow(), 0u);
    {
        OutputBuffers::Streaming streaming;
        Bytes piece = OutputBuffers::take(room);
        EXPECT_GE(piece.size(), room);
        const uint8_t* memory = piece.data();
        // Shrinks the buffer below the 1,048,576 bytes asked for, as a partly filled piece would
        // be.
        piece.resize(700'000);
        OutputBuffers::giveBack(std::move(piece));
        // The next buffer is the same memory, grown back to its room.
        Bytes again = OutputBuffers::take(room);
        EXPECT_EQ(again.data(), memory);
        EXPECT_GE(again.size(), room);
        // Too small, too large, or one too many: freed at once.
        OutputBuffers::giveBack(Bytes(100));
        OutputBuffers::giveBack(Bytes(OutputBuffers::largestKept + 1));
        // The buffer in again is still held by the test and takes no place in the pool, so all
        // keptCount places are open and the last two offers find it full.
        for (size_t i = 0; i < OutputBuffers::keptCount + 2; ++i) OutputBuffers::giveBack(Bytes(OutputBuffers::smallestKept));
        EXPECT_EQ(OutputBuffers::keptNow(), OutputBuffers::keptCount);
    }
    EXPECT_EQ(OutputBuffers::keptNow(), 0u);
}

TEST(StreamedFormattingTest, StopsWhenCancelledEvenDuringTheLastWindow) {
    MemoryDocument document(kJSON);
    int polls = 0;
    // Polled before each of the 2 windows and once more before finishing.
    RunResult result = run(document, {0, document.length()}, int64_t(kJSON.size() / 2 + 1), prettyJSON(),
                     [&] { return ++polls == 3; });
    // Cancelling is not an error: run() returns without an output, yet the windows of 25 and 23
    // bytes were both finished and reported.
    EXPECT_FALSE(result.output);
    EXPECT_EQ(result.progress.size(), 2u);

    polls = 0;
    // The first five polls let five windows of one byte through, and the sixth stops the run.
    RunResult early = run(document, {0, document.length()}, 1, prettyJSON(), [&] { return ++polls > 5; });
    EXPECT_FALSE(early.output);
    EXPECT_EQ(early.progress.size(), 5u);
}

TEST(StreamedFormattingTest, ReportsErrorsRelativeToTheRange) {
    // The bad literal lies in the third window of 8 bytes; the range starts at document offset 100.
    std::string bad = "[1, 2, 3, 4, 5, tru]";
    MemoryDocument document(std::string(100, ' ') + bad);
    try {
        run(document, {100, document.length()}, 8, prettyJSON());
        FAIL() << "error not reported";
    } catch (const FormattingError& error) {
        // Line and column count from 1 and the offset from 0, all from the start of the range. The
        // t of tru is at offset 16, hence column 17; counted from the document's start it would be
        // 116.
        EXPECT_EQ(error, FormattingError("Expected \u201Ctrue\u201D", 1, 17, 16));
    }
    XMLFormatter xml(FormattingStyle::pretty, FormattingOptions{});
    // Neither element is closed, which can only be known once the input has ended, so the error
    // must come from finishing the run.
    MemoryDocument unfinished("<a>\n<b>");
    EXPECT_THROW(run(unfinished, {0, unfinished.length()}, 2, xml), FormattingError);

    MemoryDocument failing("[1]");
    StreamedFormatting formatting(failing, {0, 3}, 1);
    EXPECT_THROW(formatting.run(prettyJSON(), [] { return false; }, [](double) {},
                                [](Bytes) -> ByteRange { throw std::runtime_error("disk full"); }),
                 std::runtime_error);

    // A window that cannot be read ends the run with the reader's error, after the windows before it.
    class UnreadableTail : public MemoryDocument {
    public:
        using MemoryDocument::MemoryDocument;
        Bytes bytes(ByteRange range) const override {
            // Windows of 3 cover 0 to 3, 3 to 6 and 6 to 9, so the third read is the first to fail
            // and two progress calls come before it.
            if (range.upperBound > 6) throw std::runtime_error("read failed");
            return MemoryDocument::bytes(range);
        }
    };
    UnreadableTail unreadable("[1, 2, 3, 4]");
    std::vector<double> progress;
    StreamedFormatting reading(unreadable, {0, unreadable.length()}, 3);
    EXPECT_THROW(reading.run(prettyJSON(), [] { return false; }, [&](double done) { progress.push_back(done); },
                             [&](Bytes bytes) { return unreadable.append(bytes); }),
                 std::runtime_error);
    EXPECT_EQ(progress.size(), 2u);
}

// Deep nesting indents every line by its depth, so its output passes the limit part way through
// the input: the refusal names that place (the start of the slice being formatted then), in the
// document window's in-memory run and in its streamed one alike.
TEST(StreamedFormattingTest, ASizeRefusalNamesWhereTheOutputPassedTheLimit) {
    FormattedSizeLimit::setMachineBoundForTesting(24 << 20);
    // The bound is shared by the whole process. Resetting it in a destructor restores it even when
    // an ASSERT leaves the test early, so later tests don't inherit it.
    struct Reset {
        ~Reset() { FormattedSizeLimit::setMachineBoundForTesting(std::nullopt); }
    } reset;
    // Output grows with the square of the depth: at two spaces a level, 8,000 opening lines need
    // about 64 million bytes of indent, well over the bound of 25,165,824, from only 16,000 bytes
    // of JSON.
    const int64_t depth = 8'000;
    struct Case {
        std::string name, input;
        std::unique_ptr<StreamingFormatter> formatter;
    };
    Case cases[2];
    cases[0] = {"json", std::string(size_t(depth), '[') + std::string(size_t(depth), ']'),
                std::make_unique<JSONFormatter>(FormattingStyle::pretty, FormattingOptions{})};
    std::string xml = "\n";
    // Wraps from the inside out, which leaves the only line feed at offset 24,000, after all the
    // opening tags.
    for (int64_t i = 0; i < depth; ++i) xml = "<a>" + xml + "</a>";
    cases[1] = {"xml", xml, std::make_unique<XMLFormatter>(FormattingStyle::pretty, FormattingOptions{})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t limit = FormattedSizeLimit::forInput(int64_t(c.input.size()));
        // Fed a byte at a time, the input byte whose output is handed on past the limit.
        int64_t passedAt = -1, fed = 0, total = 0;
        // Counting on a clone leaves the case's own formatter unfed for the two real runs below.
        auto counting = c.formatter->clone();
        counting->setOutputHandler([&](Bytes piece) {
            total += int64_t(piece.size());
            if (total > limit && passedAt < 0) passedAt = fed;
        }, 1 << 20);
        for (; fed < int64_t(c.input.size()) && passedAt < 0; ++fed) counting->feed(byteView(c.input.substr(size_t(fed), 1)));
        // The limit must fall beyond the first slice, or the expected place could be offset 0 and
        // prove little.
        ASSERT_GT(passedAt, int64_t(FormattedSizeLimit::placedSliceLength));
        // Rounds down to the start of the slice: with slices of 1,000 bytes, a limit passed at
        // 5,300 would be reported at 5,000.
        const int64_t sliceStart = passedAt - passedAt % int64_t(FormattedSizeLimit::placedSliceLength);
        const std::string before = c.input.substr(0, size_t(sliceStart));
        // With no line feed before the slice, rfind gives npos, which becomes -1 here, so the
        // column works out as sliceStart + 1, counted from 1 as on any other line.
        const int64_t lineFeed = int64_t(before.rfind('\n'));
        const FormattingError expected(FormattedSizeLimit::message(limit), 1 + std::count(before.begin(), before.end(), '\n'),
                                       sliceStart - lineFeed, sliceStart);
        try {
            FormattedSizeLimit::format(*c.formatter, byteView(c.input));
            // ADD_FAILURE doesn't leave the test, so the streamed run is still checked when this
            // one fails.
            ADD_FAILURE() << "no refusal in memory";
        } catch (const FormattingError& error) {
            EXPECT_EQ(error, expected);
        }
        MemoryDocument document(c.input);
        try {
            // The whole input fits in one window, so the reported place has to come from the
            // slices within it and not from a window's start.
            run(document, {0, document.length()}, 1 << 20, *c.formatter);
            ADD_FAILURE() << "no refusal when streamed";
        } catch (const FormattingError& error) {
            EXPECT_EQ(error, expected);
        }
    }
}

TEST(StreamedFormattingTest, NeverCompletesOverAChangedDocument) {
    // A change between two windows, whether or not it appends to the add buffer.
    using Change = std::function<void(MemoryDocument&)>;
    for (const Change& change : {Change([](MemoryDocument& d) { d.typeAtEnd("x"); }),
                                 Change([](MemoryDocument& d) { d.changeWithoutAppending(); })}) {
        MemoryDocument document(kJSON);
        EXPECT_THROW(run(document, {0, document.length()}, 5, prettyJSON(0), [] { return false; },
                         [&](MemoryDocument& d, size_t window) {
                             // The 48 bytes make ten windows, so the change comes after 10 bytes
                             // with eight windows still to go.
                             if (window == 2) change(d);
                         }),
                     StreamedFormatting::Interrupted);
    }
    // A change after the run and before its replacement: nothing is replaced.
    MemoryDocument document(kJSON);
    // Created before the change, while the output comes from a second object over the same range.
    // The refusal must come as an exception before the callback is reached, so replaced stays
    // false.
    StreamedFormatting formatting(document, {0, document.length()}, 5);
    RunResult result = run(document, {0, document.length()}, 5, prettyJSON(0));
    ASSERT_TRUE(result.output);
    document.changeWithoutAppending();
    bool replaced = false;
    try {
        formatting.apply(*result.output, [&](ByteRange, ByteRange, bool) { replaced = true; });
        FAIL() << "stale output applied";
    } catch (const StreamedFormatting::Interrupted& interrupted) {
        EXPECT_STREQ(interrupted.what(), "The document changed while it was being formatted");
    }
    EXPECT_FALSE(replaced);
}

} // namespace
} // namespace quorvex
