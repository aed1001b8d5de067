/*
 * Feeds short JSON texts to the formatter and compares the exact output, or the error with its
 * line, column and offset, with expected values. Options are wrapped in a factory, which
 * runFormatter calls for a new formatter before it feeds the input, finishes and returns either
 * the output or the caught error. Two tests drive a formatter directly, because they look at its
 * position or its output before the input is finished. The last test leaves the formatter out and
 * checks the column counting and indentation that decide where lines break.
 */
#include <gtest/gtest.h>

#include "Formatting/FormattedOutput.hpp"
#include "Formatting/JSONFormatter.hpp"
#include "FormattingTestSupport.hpp"

namespace quorvex {
namespace {

using testing::FormatResult;
using testing::runFormatter;

// The defaults fit short inputs on one line, so a test that wants broken containers passes a small
// width or 0.
FormattingOptions options(int64_t lineWidth = 80, bool spaces = true,
                          FormattingOptions::Indentation indentation = FormattingOptions::Indentation::twoSpaces) {
    FormattingOptions result;
    result.lineWidth = lineWidth;
    result.spacesAfterSeparators = spaces;
    result.indentation = indentation;
    return result;
}

// Captures style and options by copy, so the factory can outlive this call and build a fresh
// formatter each time. The split checks depend on that: they run one factory thousands of times,
// and no state may carry over from one run to the next.
testing::FormatterFactory json(FormattingStyle style, FormattingOptions opts = options()) {
    return [=] { return std::make_unique<JSONFormatter>(style, opts); };
}

// A failure is recorded with EXPECT_TRUE because gtest's ASSERT macros cannot be used in a
// function that returns a value. The empty string then stands in for the output, so the caller's
// comparison still runs without reading an empty optional.
std::string pretty(std::string_view input, FormattingOptions opts = options()) {
    FormatResult result = runFormatter(json(FormattingStyle::pretty, opts), input);
    EXPECT_TRUE(result.output) << input << ": " << result.describe();
    return result.output.value_or("");
}

std::string compact(std::string_view input) {
    FormatResult result = runFormatter(json(FormattingStyle::compact), input);
    EXPECT_TRUE(result.output) << input << ": " << result.describe();
    return result.output.value_or("");
}

TEST(JSONFormatterTest, ReportsEveryErrorWithItsPosition) {
    // Lines and columns start at 1 and offsets at 0: in "[1 2]" the 2 is at column 4, offset 3.
    // The place depends on the kind of error. A bad number is reported at the byte that breaks it,
    // which may be the end of the input ("1." gives offset 2), a misspelled literal at its first
    // letter, and an unclosed string or container where it opened. In "[[1]" the inner array is
    // closed, so the outer bracket at offset 0 is named.
    const std::vector<testing::ErrorCase> cases = {
        {"[1 2]", "Expected \u201C,\u201D or \u201C]\u201D but found \u201C2\u201D", 1, 4, 3},
        {"{\"a\" 1}", "Expected \u201C:\u201D but found \u201C1\u201D", 1, 6, 5},
        {"[1}", "Expected \u201C,\u201D or \u201C]\u201D but found \u201C}\u201D", 1, 3, 2},
        {"{\"a\":1]", "Expected \u201C,\u201D or \u201C}\u201D but found \u201C]\u201D", 1, 7, 6},
        {"{]", "Expected a string key or \u201C}\u201D but found \u201C]\u201D", 1, 2, 1},
        {"{1:2}", "Expected a string key or \u201C}\u201D but found \u201C1\u201D", 1, 2, 1},
        {"{\"a\":1,}", "Expected a string key but found \u201C}\u201D", 1, 8, 7},
        {"[1,]", "Expected a value but found \u201C]\u201D", 1, 4, 3},
        {"[", "\u201C[\u201D is never closed", 1, 1, 0},
        {"[]]", "Expected a value but found \u201C]\u201D", 1, 3, 2},
        {"[,", "Expected a value or \u201C]\u201D but found \u201C,\u201D", 1, 2, 1},
        {".5", "Expected a value but found \u201C.\u201D", 1, 1, 0},
        {"+1", "Expected a value but found \u201C+\u201D", 1, 1, 0},
        {"01", "Invalid number", 1, 2, 1},
        {"1.", "Invalid number", 1, 3, 2},
        {"-", "Invalid number", 1, 2, 1},
        {"1e", "Invalid number", 1, 3, 2},
        {"[1.e5]", "Invalid number", 1, 4, 3},
        {"[1e]", "Invalid number", 1, 4, 3},
        {"nul", "Expected \u201Cnull\u201D", 1, 1, 0},
        {"tru e", "Expected \u201Ctrue\u201D", 1, 1, 0},
        {"[fals]", "Expected \u201Cfalse\u201D", 1, 2, 1},
        {"truex", "Expected a value but found \u201Cx\u201D", 1, 5, 4},
        {"\"abc", "The string is never closed", 1, 1, 0},
        {"[[1]", "\u201C[\u201D is never closed", 1, 1, 0},
        {"{\"a\":[1]", "\u201C{\u201D is never closed", 1, 1, 0},
        {"[\"a\tb\"]", "A string cannot contain the control character 0x09; escape it", 1, 4, 3},
        {"\"a\nb\"", "A string cannot contain the control character 0x0A; escape it", 1, 3, 2},
        {"[1]\n/", "Comments are not allowed in JSON", 2, 1, 4},
        {"\"\\x\"", "\u201C\\x\u201D is not a valid escape", 1, 3, 2},
        {"\"\\\xE9\"", "\u201C\\\u00E9\u201D is not a valid escape", 1, 3, 2},
        {"\"\\u12G4\"", "Expected a hexadecimal digit in a \\u escape", 1, 6, 5},
        {"\x01", "Expected a value but found the control character 0x01", 1, 1, 0},
        {"[1,\x7F]", "Expected a value but found the control character 0x7F", 1, 4, 3},
        {"\xC3\xA9", "Expected a value but found a non-ASCII character", 1, 1, 0},
        {"{\n  \"a\": tru\n}", "Expected \u201Ctrue\u201D", 2, 8, 9},
        // Columns count characters in UTF-8 and bytes in single-byte encodings.
        {"\"\xC3\xA9\" x", "Expected a value but found \u201Cx\u201D", 1, 5, 5},
        {"\"\xC3\xA9\" x", "Expected a value but found \u201Cx\u201D", 1, 6, 5, TextEncoding::windows1252},
        // A byte-order mark counts in offsets but not in lines or columns.
        {"\xEF\xBB\xBF{]", "Expected a string key or \u201C}\u201D but found \u201C]\u201D", 1, 2, 4},
        {"\xEF\xBB\xBF\n  x", "Expected a value but found \u201Cx\u201D", 2, 3, 6},
        {"\xEF\xBB\xBF\"ab", "The string is never closed", 1, 1, 3},
        {"\xEF\xBB\xBF{}", "Expected a value but found a non-ASCII character", 1, 1, 0, TextEncoding::latin1},
        // A broken mark is an error at offset 0.
        {"\xEF\xBB{}", "The byte-order mark is incomplete", 1, 1, 0},
        {"\xEF\xBB", "The byte-order mark is incomplete", 1, 1, 0},
        {"\xEF{}", "The byte-order mark is incomplete", 1, 1, 0},
    };
    // Each case runs in both styles with its own encoding put over these options, so an error may
    // not depend on the layout.
    testing::expectErrors(cases, options(), [](FormattingStyle style, FormattingOptions opts) { return json(style, opts); });
}

TEST(JSONFormatterTest, FindsWhatEndsAStringAtEveryPlaceInALongRun) {
    // Strings are scanned several bytes at a time; the byte that stops the run may stand anywhere.
    for (size_t k = 0; k < 20; ++k) {
        std::string prefix;
        // Every third character, from the first on, takes two bytes, so columns and offsets drift
        // apart. For k = 4 the prefix is 4 characters in 6 bytes: the tab is then at offset 8 but
        // column 7.
        for (size_t i = 0; i < k; ++i) prefix += i % 3 ? "a" : "\xC3\xA9";
        int64_t columns = int64_t(k) + 2, offset = int64_t(prefix.size()) + 2;  // after "[" and the quote
        FormatResult tab = runFormatter(json(FormattingStyle::compact), "[\"" + prefix + "\t\"]");
        ASSERT_TRUE(tab.error);
        EXPECT_EQ(*tab.error, FormattingError("A string cannot contain the control character 0x09; escape it", 1,
                                              columns + 1, offset));
        // An escaped quote must not end the string, wherever in the run it falls.
        EXPECT_EQ(compact("[\"" + prefix + "\\\"x\"]"), "[\"" + prefix + "\\\"x\"]");
        // An error after the closing quote shows that the columns of the whole run were counted:
        // the quotes, the k characters and the space put the x at column k + 4.
        FormatResult after = runFormatter(json(FormattingStyle::compact), "\"" + prefix + "\" x");
        ASSERT_TRUE(after.error);
        EXPECT_EQ(after.error->column(), columns + 2);
    }
}

TEST(JSONFormatterTest, AcceptsValidValuesUnchangedInCompactForm) {
    // Escapes are kept as written rather than decoded, and number spellings are not normalized.
    // Inside a string, 0x7F and a byte that is not valid UTF-8 pass through too.
    for (std::string_view input : {"-0.5e+10", "0", "-0", "1E-2", "[true,false,null]", "\"\\u00e9\\n\\\"\\/\"",
                                   "{\"\xC3\xA9\":\"\x7F\xFF\"}", "[[[]],{}]"}) {
        EXPECT_EQ(compact(input), input);
    }
    // Input without a value is no error and gives no output; even its final line break is dropped.
    EXPECT_EQ(compact(""), "");
    EXPECT_EQ(compact(" \n\t\r\n"), "");
}

TEST(JSONFormatterTest, LaysOutTheWorkedExampleForEachWidthAndStyle) {
    const std::string input = "[1,[2,3],[]]";
    struct Case {
        FormattingStyle style;
        FormattingOptions opts;
        std::string expected;
    };
    // On one line the example takes 15 columns. At width 10 the outer array breaks, but "[2, 3]"
    // starts at column 2 and ends at 8, which leaves room for its comma. A width of 0 or less
    // breaks every container that has content, while "[]" stays together. Compact output ignores
    // the width.
    const std::vector<Case> cases = {
        {FormattingStyle::pretty, options(80), "[1, [2, 3], []]"},
        {FormattingStyle::pretty, options(80, false), "[1,[2,3],[]]"},
        {FormattingStyle::pretty, options(10), "[\n  1,\n  [2, 3],\n  []\n]"},
        {FormattingStyle::pretty, options(0), "[\n  1,\n  [\n    2,\n    3\n  ],\n  []\n]"},
        {FormattingStyle::pretty, options(-5), "[\n  1,\n  [\n    2,\n    3\n  ],\n  []\n]"},
        {FormattingStyle::compact, options(80), "[1,[2,3],[]]"},
        {FormattingStyle::compact, options(0), "[1,[2,3],[]]"},
        {FormattingStyle::pretty, options(0, true, FormattingOptions::Indentation::fourSpaces),
         "[\n    1,\n    [\n        2,\n        3\n    ],\n    []\n]"},
        {FormattingStyle::pretty, options(0, true, FormattingOptions::Indentation::tab),
         "[\n\t1,\n\t[\n\t\t2,\n\t\t3\n\t],\n\t[]\n]"},
    };
    for (const Case& c : cases) {
        // Comparing the optional itself makes an unexpected error a plain mismatch, with no value
        // to unwrap.
        FormatResult result = runFormatter(json(c.style, c.opts), input);
        EXPECT_EQ(result.output, c.expected) << "width " << c.opts.lineWidth;
    }
}

TEST(JSONFormatterTest, FitsExactlyAtTheLineWidthAndBreaksOneColumnOver) {
    // "[1, 2]" takes 6 columns; a top-level container may use the whole width.
    EXPECT_EQ(pretty("[1,2]", options(6)), "[1, 2]");
    EXPECT_EQ(pretty("[1,2]", options(5)), "[\n  1,\n  2\n]");
    // A nested container must leave one column for what follows it: "[1, 2]" at column 2 ends at 8.
    EXPECT_EQ(pretty("[[1,2],3]", options(9)), "[\n  [1, 2],\n  3\n]");
    // The inner array would end at column 8, leaving no column for the comma at this width.
    EXPECT_EQ(pretty("[[1,2],3]", options(8)), "[\n  [\n    1,\n    2\n  ],\n  3\n]");
    // A tab level counts 4 columns.
    EXPECT_EQ(pretty("[[1,2],33333]", options(11, true, FormattingOptions::Indentation::tab)),
              "[\n\t[1, 2],\n\t33333\n]");
    // The tab, the 6 columns of "[1, 2]" and the comma need 11, one more than this width. The long
    // second number makes sure the outer array breaks at width 11 as well: with a 3 in its place,
    // the whole would be exactly 11 columns and stay on one line.
    EXPECT_EQ(pretty("[[1,2],33333]", options(10, true, FormattingOptions::Indentation::tab)),
              "[\n\t[\n\t\t1,\n\t\t2\n\t],\n\t33333\n]");
    // A multi-byte character is one column in UTF-8 and one per byte in a single-byte encoding.
    EXPECT_EQ(pretty("[\"\xC3\xA9\"]", options(5)), "[\"\xC3\xA9\"]");
    FormattingOptions latin = options(5);
    latin.encoding = TextEncoding::latin1;
    // The two bytes now count as two columns, so the array needs 6 and no longer fits in 5.
    EXPECT_EQ(pretty("[\"\xC3\xA9\"]", latin), "[\n  \"\xC3\xA9\"\n]");
}

TEST(JSONFormatterTest, WritesObjectsEmptyContainersAndLongStrings) {
    const std::string object = "{ \"a\" : 1 , \"b\" : [ true , null ] , \"c\" : { } }";
    EXPECT_EQ(pretty(object), "{\"a\": 1, \"b\": [true, null], \"c\": {}}");
    EXPECT_EQ(compact(object), "{\"a\":1,\"b\":[true,null],\"c\":{}}");
    // Broken containers always separate keys and values by ": ".
    EXPECT_EQ(pretty(object, options(0, false)),
              "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {}\n}");
    // Empty containers have nothing to put on a line of their own, so they stay closed up even at
    // width 0.
    EXPECT_EQ(pretty("[[],{}]", options(0)), "[\n  [],\n  {}\n]");

    // A string is never split, however far it passes the width; only the container around it
    // breaks.
    std::string longString = "\"" + std::string(9000, 'x') + "\"";
    EXPECT_EQ(pretty("[" + longString + ",1]", options(80)), "[\n  " + longString + ",\n  1\n]");
    EXPECT_EQ(compact("[ " + longString + " ]"), "[" + longString + "]");
}

TEST(JSONFormatterTest, StartsEachTopLevelValueOnItsOwnLineAndKeepsOneFinalLineBreak) {
    // The line break between top-level values is written in both styles, whether the input had a
    // space there or nothing at all.
    EXPECT_EQ(pretty("1 2"), "1\n2");
    EXPECT_EQ(compact("1 2"), "1\n2");
    EXPECT_EQ(compact("{}{}"), "{}\n{}");
    // Several line breaks at the end shrink to one, but none is added where the input had none.
    EXPECT_EQ(pretty("{\"a\":[1]}\n{\"b\":2}\n\n"), "{\"a\": [1]}\n{\"b\": 2}\n");
    EXPECT_EQ(compact("[1]\n"), "[1]\n");
    EXPECT_EQ(compact("[1]"), "[1]");
    FormattingOptions crlf = options(0);
    crlf.newline = {0x0D, 0x0A};
    EXPECT_EQ(pretty("[1]\r\n", crlf), "[\r\n  1\r\n]\r\n");
    // The byte-order mark is copied and does not count as a column.
    EXPECT_EQ(pretty("\xEF\xBB\xBF[1,2]", options(6)), "\xEF\xBB\xBF[1, 2]");
}

TEST(JSONFormatterTest, GivesTheSameResultForEverySplitOfTheInput) {
    const std::string longString = "\"" + std::string(4100, 'y') + "\\u00e9\"";
    const std::vector<std::string> inputs = {
        "{\"key\": [1, -2.5e+3, true, false, null, \"s\\\"t\"], \"o\": {\"p\": []}}\n",
        "[1,[2,3],[]] [4]",
        "\xEF\xBB\xBF[\"\xC3\xA9\xC3\xA9\", 10]",
        "[" + longString + ", " + longString + "]",
        "{\"a\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]}",
        "[1, 2, tru]",
        "{\"a\" 1}",
        "[1.]",
        "\xEF\xBB{}",
        "[\"never",
    };
    for (const std::string& input : inputs) {
        for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
            // At width 40 some of these inputs fit on one line and others must break, so cuts fall
            // in both layouts. For the malformed inputs, the error and its position must be the
            // same at every cut.
            testing::expectSplitInvariant(json(style, options(40)), input);
        }
    }
}

TEST(JSONFormatterTest, TellsItsPositionPastEveryByteFed) {
    // A container still held to see whether it fits where a slice ends is read on with the next
    // slice; the position the formatter tells (where a refusal of too large an output is placed)
    // is past the whole slice all the same.
    const std::string input = "[\"" + std::string(80, 'x') + "\",\n {\"k\": [1, \"\xC3\xA9\"]},\n {\"k\": [2, 3]}, [[4], 5]\n]\n";
    TextPosition expected;
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        // A new formatter for each cut, fed once and never finished, since the position must
        // already be right in the middle of a document.
        JSONFormatter formatter(FormattingStyle::pretty, options());
        formatter.feed(byteView(std::string_view(input).substr(0, cut)));
        EXPECT_EQ(formatter.inputPosition(), expected) << "cut at " << cut;
        // Advancing after the check keeps the expected position at exactly the first cut bytes.
        // The last round has cut equal to the input's size, so there is no byte left to read.
        if (cut < input.size()) expected.advance(uint8_t(input[cut]));
    }
}

TEST(JSONFormatterTest, HoldsNoMoreThanALineOfAStringThatNeverCloses) {
    // Fed in slices, the output taken after each keeps pace with the input.
    JSONFormatter formatter(FormattingStyle::pretty, options());
    // Leaves a string open inside two containers; its quote is at offset 9, column 10, where the
    // error below must point.
    formatter.feed(byteView("{\"key\": [\""));
    const std::string slice(65536, 'x');
    int64_t written = 0;
    for (int i = 0; i < 64; ++i) {
        formatter.feed(byteView(slice));
        written += int64_t(formatter.takeOutput().size());
    }
    // The slices alone are 4,194,304 bytes. The output also holds the 18 bytes of broken layout up
    // to the opening quote, so the total passes that number only if fewer than 18 bytes are still
    // held back.
    EXPECT_GT(written, 64 * 65536);
    try {
        formatter.finish();
        FAIL() << "unfinished string accepted";
    } catch (const FormattingError& error) {
        // The innermost open thing is named: the string, not the array or object around it.
        EXPECT_EQ(error, FormattingError("The string is never closed", 1, 10, 9));
    }
}

TEST(FormattingFrameTest, CountsColumnsAndIndentation) {
    FormattingOptions tab = options(80, true, FormattingOptions::Indentation::tab);
    FormattedOutput output(tab);
    // Three tabs are 3 bytes but 12 columns, at 4 columns a level.
    output.writeIndentation(3);
    EXPECT_EQ(output.bytes(), toBytes("\t\t\t"));
    EXPECT_EQ(output.column(), 12);
    // A negative level writes nothing, which the byte count below confirms.
    output.writeIndentation(-1);
    output.write(byteView("a\xC3\xA9"));
    EXPECT_EQ(output.column(), 14);
    // The line feed restarts the count, leaving the z and the two-byte character: column 2.
    output.write(byteView("xy\nz\xC3\xA9"));
    EXPECT_EQ(output.column(), 2);
    // 3 tabs, 3 bytes of the first write and 6 of the second. Taking them empties the buffer but
    // keeps the column, so a line can go on after its start has been handed over.
    EXPECT_EQ(output.take().size(), 12u);
    EXPECT_TRUE(output.take().empty());
    EXPECT_EQ(output.column(), 2);

    FormattedOutput spaces(options());
    spaces.writeIndentation(3);
    EXPECT_EQ(spaces.bytes(), toBytes("      "));
    EXPECT_EQ(spaces.column(), 6);

    FormattingOptions latin = options();
    latin.encoding = TextEncoding::windows1252;
    // Unlike write, this count does not restart at a line feed but takes it as one column: 3 bytes
    // here, and 2 characters in UTF-8 below.
    EXPECT_EQ(FormattedOutput::columns(byteView("\xC3\xA9\n"), latin), 3);
    EXPECT_EQ(FormattedOutput::columns(byteView("\xC3\xA9\n"), options()), 2);

    // Names must match exactly; an unknown one gives no value instead of a default.
    EXPECT_EQ(FormattingOptions::indentationFromRawValue("fourSpaces"), FormattingOptions::Indentation::fourSpaces);
    EXPECT_EQ(FormattingOptions::indentationFromRawValue("tab"), FormattingOptions::Indentation::tab);
    EXPECT_EQ(FormattingOptions::indentationFromRawValue("tabs"), std::nullopt);
}

} // namespace
} // namespace quorvex
