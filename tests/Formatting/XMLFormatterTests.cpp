#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Formatting/FormattedOutput.hpp"
#include "Formatting/XMLFormatter.hpp"
#include "FormattingTestSupport.hpp"

namespace quorvex {
namespace {

using testing::FormatResult;
using testing::runFormatter;

FormattingOptions options(int64_t lineWidth = 80) {
    FormattingOptions result;
    result.lineWidth = lineWidth;
    return result;
}

testing::FormatterFactory xml(FormattingStyle style, FormattingOptions opts = options(),
                              int64_t lookahead = XMLFormatter::defaultLookaheadLimit,
                              int64_t tagLimit = XMLFormatter::defaultTagLimit) {
    return [=] { return std::make_unique<XMLFormatter>(style, opts, lookahead, tagLimit); };
}

std::string format(FormattingStyle style, std::string_view input, FormattingOptions opts = options(),
                   int64_t lookahead = XMLFormatter::defaultLookaheadLimit) {
    FormatResult result = runFormatter(xml(style, opts, lookahead), input);
    EXPECT_TRUE(result.output) << input.substr(0, 200) << ": " << result.describe();
    return result.output.value_or("");
}
std::string pretty(std::string_view input, FormattingOptions opts = options()) {
    return format(FormattingStyle::pretty, input, opts);
}
std::string compact(std::string_view input) { return format(FormattingStyle::compact, input); }

TEST(XMLFormatterTest, ReportsEveryErrorWithItsPosition) {
    const std::string attributeExpected = "Expected an attribute name, \u201C>\u201D or \u201C/>\u201D";
    const std::string bang = "Expected a comment, a CDATA section or a declaration after \u201C<!\u201D";
    const std::vector<testing::ErrorCase> cases = {
        {"<a>a < b</a>", "\u201C<\u201D must start a tag; write \u201C&lt;\u201D for the character itself", 1, 6, 5},
        {"<!1>", bang, 1, 1, 0},
        {"<a><! x></a>", bang, 1, 4, 3},
        {"<a><![CDATX[</a>", bang, 1, 4, 3},
        {"<a><!-x--></a>", bang, 1, 4, 3},
        {"<a#>", attributeExpected, 1, 3, 2},
        {"<a =\"1\">", attributeExpected, 1, 4, 3},
        {"<a b=\"1\"-c=\"2\">", attributeExpected, 1, 9, 8},
        {"<a b>", "Expected \u201C=\u201D after the attribute name", 1, 5, 4},
        {"<a b c=\"1\">", "Expected \u201C=\u201D after the attribute name", 1, 6, 5},
        {"<a b=c>", "Expected a quoted attribute value", 1, 6, 5},
        {"<a / >", "Expected \u201C>\u201D after \u201C/\u201D", 1, 5, 4},
        {"<a></ a>", "Expected an element name after \u201C</\u201D", 1, 6, 5},
        {"<a></>", "Expected an element name after \u201C</\u201D", 1, 6, 5},
        {"<a></a b>", "Expected \u201C>\u201D to end the end tag", 1, 8, 7},
        {"<a></a#>", "Expected \u201C>\u201D to end the end tag", 1, 7, 6},
        {"</a>", "\u201C</a>\u201D closes no element", 1, 1, 0},
        {"<a>\n  <b></a>", "Expected \u201C</b>\u201D but found \u201C</a>\u201D", 2, 6, 9},
        {"<a/>x", "Text is not allowed outside an element", 1, 5, 4},
        {"x", "Text is not allowed outside an element", 1, 1, 0},
        {"<a></a>\n\n  y", "Text is not allowed outside an element", 3, 3, 11},
        {"<a><!-- x", "The comment is never closed", 1, 4, 3},
        {"<a><!-", "The comment is never closed", 1, 4, 3},
        {"<a><!--></a>", "The comment is never closed", 1, 4, 3},
        {"<a", "The tag is never closed", 1, 1, 0},
        {"<a><", "The tag is never closed", 1, 4, 3},
        {"<a><!", "The tag is never closed", 1, 4, 3},
        {"<a x='>'", "The tag is never closed", 1, 1, 0},
        {"<a><![CD", "The CDATA section is never closed", 1, 4, 3},
        {"<a><![CDATA[x]>", "The CDATA section is never closed", 1, 4, 3},
        {"<?x ?", "The processing instruction is never closed", 1, 1, 0},
        {"<!DOCTYPE x [ <!ENTITY e \"]>\"> ]", "The declaration is never closed", 1, 1, 0},
        {"<a></a ", "The end tag is never closed", 1, 4, 3},
        {"<a>\n  <b>", "\u201C<b>\u201D is never closed", 2, 3, 6},
        {"<\xC3\xA9>", "\u201C<\xC3\xA9>\u201D is never closed", 1, 1, 0},
        {"<\xC3\xA9>x</a>", "Expected \u201C</\xC3\xA9>\u201D but found \u201C</a>\u201D", 1, 5, 5},
        {"<a>\xC3\xA9</\xFF>", "Expected \u201C</a>\u201D but found \u201C</\uFFFD>\u201D", 1, 5, 5},
        // Columns count characters in UTF-8 and bytes in single-byte encodings.
        {"<a>\xC3\xA9<</a>", "\u201C<\u201D must start a tag; write \u201C&lt;\u201D for the character itself", 1, 5, 5},
        {"<a>\xC3\xA9<</a>", "\u201C<\u201D must start a tag; write \u201C&lt;\u201D for the character itself", 1, 6, 5,
         TextEncoding::latin1},
        // A byte-order mark counts in offsets only; a broken one is an error at offset 0.
        {"\xEF\xBB\xBF<a>x</b>", "Expected \u201C</a>\u201D but found \u201C</b>\u201D", 1, 5, 7},
        {"\xEF\xBB\xBF<a/>", "Text is not allowed outside an element", 1, 1, 0, TextEncoding::windows1252},
        {"\xEF\xBB<a/>", "The byte-order mark is incomplete", 1, 1, 0},
        {"\xEF", "The byte-order mark is incomplete", 1, 1, 0},
    };
    testing::expectErrors(cases, options(), [](FormattingStyle style, FormattingOptions opts) { return xml(style, opts); });
}

// Text in another encoding is told as such, before anything of it is read as UTF-8: by its
// byte-order mark, by the UTF-16 or UTF-32 form of its first "<", or by its XML declaration. A
// declaration of UTF-8 or of a single-byte encoding whose markup reads the same is formatted.
TEST(XMLFormatterTest, TellsTextInAnotherEncodingByItsMarkOrDeclaration) {
    using namespace std::string_literals;
    const std::string utf16 = "The text is in UTF-16 (little-endian), as its byte-order mark says, not in UTF-8";
    const std::string declared = "<?xml version=\"1.0\" encoding=";
    const std::vector<testing::ErrorCase> cases = {
        {"\xFF\xFE<\0a\0/\0>\0"s, utf16, 1, 1, 0},
        {"\xFF\xFE"s, utf16, 1, 1, 0},
        {"\xFE\xFF\0<\0a\0/\0>"s, "The text is in UTF-16 (big-endian), as its byte-order mark says, not in UTF-8", 1, 1, 0},
        {"\xFF\xFE\0\0<\0\0\0"s, "The text is in UTF-32 (little-endian), as its byte-order mark says, not in UTF-8", 1, 1, 0},
        {"<\0?\0x\0m\0l\0"s, "The text is not in UTF-8: its first characters are in UTF-16 (little-endian)", 1, 1, 0},
        {"\0<\0a\0/\0>"s, "The text is not in UTF-8: its first characters are in UTF-16 (big-endian)", 1, 1, 0},
        {declared + "\"Shift_JIS\"?>\n<a>\x93\xfa</a>", "The text is in Shift_JIS, as its XML declaration says, not in UTF-8", 1, 1, 0},
        {"\xEF\xBB\xBF" + declared + "'iso-2022-jp' ?><a/>", "The text is in iso-2022-jp, as its XML declaration says, not in UTF-8", 1, 1, 3},
        {declared + "\"UTF-16\"?><a/>", "The text is in UTF-16, as its XML declaration says, not in UTF-8", 1, 1, 0,
         TextEncoding::windows1252},
    };
    testing::expectErrors(cases, options(), [](FormattingStyle style, FormattingOptions opts) { return xml(style, opts); });
    for (const auto& c : cases) testing::expectSplitInvariant(xml(FormattingStyle::pretty), c.input);
    for (const std::string& readable : std::vector<std::string>{
             declared + "\"utf-8\"?><a/>", declared + "\"ISO-8859-1\"?><a/>", declared + "'windows-1252'?><a/>",
          "<!-- first -->" + declared + "\"Shift_JIS\"?><a/>", "<?xml-stylesheet encoding=\"Shift_JIS\"?><a/>",
          "<a/>"s}) {
        EXPECT_TRUE(runFormatter(xml(FormattingStyle::compact), readable).output) << readable;
    }
}

TEST(XMLFormatterTest, LaysOutTheWorkedExamples) {
    const std::string input = "<a>\n  <b>x</b>\n  <c   />\n  <d>   </d>\n</a>";
    EXPECT_EQ(pretty(input), "<a>\n  <b>x</b>\n  <c/>\n  <d>   </d>\n</a>");
    EXPECT_EQ(compact(input), "<a><b>x</b><c/><d>   </d></a>");

    const std::string item = "<root><item name='alpha' value='beta' kind='gamma'/></root>";
    EXPECT_EQ(pretty(item, options(30)),
              "<root>\n  <item name='alpha'\n        value='beta'\n        kind='gamma'/>\n</root>");
    // Exactly at the width the tag stays on one line; one column less wraps it.
    EXPECT_EQ(pretty(item, options(48)), "<root>\n  <item name='alpha' value='beta' kind='gamma'/>\n</root>");
    EXPECT_EQ(pretty(item, options(47)),
              "<root>\n  <item name='alpha'\n        value='beta'\n        kind='gamma'/>\n</root>");
    // Never wrapped with a width of 0, with one attribute, or in the compact style.
    EXPECT_EQ(pretty(item, options(0)), "<root>\n  <item name='alpha' value='beta' kind='gamma'/>\n</root>");
    EXPECT_EQ(pretty("<r><item name='alphabetagammadelta'/></r>", options(10)),
              "<r>\n  <item name='alphabetagammadelta'/>\n</r>");
    EXPECT_EQ(format(FormattingStyle::compact, item, options(30)), item);
}

TEST(XMLFormatterTest, ChoosesBetweenFormattedAndVerbatimContent) {
    struct Case {
        std::string input;
        std::string pretty;
    };
    const std::vector<Case> cases = {
        // Tag whitespace is normalised; an empty element keeps its start and end tags.
        {"<a   x = \"1\"\n y='2'  ></a >", "<a x=\"1\" y='2'></a >"},
        {"<r>\n<a   x = \"1\"  />\n<e></e  >\n</r  >", "<r>\n  <a x=\"1\"/>\n  <e></e  >\n</r>"},
        // Mixed content keeps everything below it as read.
        {"<a>\n  text <b>\n  <c/> </b>\n</a>", "<a>\n  text <b>\n  <c/> </b>\n</a>"},
        // Comments and processing instructions are child nodes; CDATA is character data.
        {"<a> <!--c--> <?p x?> </a>", "<a>\n  <!--c-->\n  <?p x?>\n</a>"},
        {"<a> <![CDATA[ x ]]> </a>", "<a> <![CDATA[ x ]]> </a>"},
        {"<a><!-- a -- b ---><!--> --></a>", "<a>\n  <!-- a -- b --->\n  <!--> -->\n</a>"},
        // Attribute values may hold ">", "<" and line breaks.
        {"<a><b v='1>2<3\n'/></a>", "<a>\n  <b v='1>2<3\n'/>\n</a>"},
        // Top-level nodes each start a line; whitespace between them is dropped.
        {"\n<?xml version=\"1.0\"?>\n\n<!-- c -->\n<a/>  <b/>\n\n", "<?xml version=\"1.0\"?>\n<!-- c -->\n<a/>\n<b/>\n"},
        {"<a></a>", "<a></a>"},
        {"", ""},
        {" \n ", ""},
        {"\xEF\xBB\xBF<a> <b/> </a>", "\xEF\xBB\xBF<a>\n  <b/>\n</a>"},
        // The internal subset may hold comments and instructions with quotes and brackets.
        {"<!DOCTYPE x [ <!-- don't --> ]><x/>", "<!DOCTYPE x [ <!-- don't --> ]>\n<x/>"},
        {"<!DOCTYPE x [ <?pi it's ]> ?> <!ENTITY e \"a>b]\"> ]>\n<x/>\n",
         "<!DOCTYPE x [ <?pi it's ]> ?> <!ENTITY e \"a>b]\"> ]>\n<x/>\n"},
        {"<!DOCTYPE x [ <!ELEMENT x ANY> <!--> ' --> ]><x/>", "<!DOCTYPE x [ <!ELEMENT x ANY> <!--> ' --> ]>\n<x/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(pretty(c.input), c.pretty) << c.input;

    EXPECT_EQ(compact("\n<?xml version=\"1.0\"?>\n<!-- c -->\n<a> <b> <c/> </b> <d>  </d> </a>\n"),
              "<?xml version=\"1.0\"?><!-- c --><a><b><c/></b><d>  </d></a>\n");
    FormattingOptions crlf = options();
    crlf.newline = {0x0D, 0x0A};
    crlf.indentation = FormattingOptions::Indentation::tab;
    EXPECT_EQ(pretty("<a><b><c/></b></a>\r\n", crlf), "<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>\r\n");
}

TEST(XMLFormatterTest, HonoursXmlSpace) {
    struct Case {
        std::string input;
        std::string pretty;
    };
    const std::vector<Case> cases = {
        {"<a xml:space=\"preserve\">\n <b> <c/> </b>\n</a>", "<a xml:space=\"preserve\">\n <b> <c/> </b>\n</a>"},
        // A descendant may ask for formatting again.
        {"<a xml:space='preserve'>  <b xml:space='default'>  <c/>  </b>  </a>",
         "<a xml:space='preserve'>  <b xml:space='default'>\n    <c/>\n  </b>  </a>"},
        // Only the exact name and values count, and the last such attribute decides.
        {"<a xml:space='Preserve'> <c/> </a>", "<a xml:space='Preserve'>\n  <c/>\n</a>"},
        {"<a xml:spaces='preserve'> <c/> </a>", "<a xml:spaces='preserve'>\n  <c/>\n</a>"},
        {"<a xml:space='preserve' xml:space='default'> <c/> </a>",
         "<a xml:space='preserve' xml:space='default'>\n  <c/>\n</a>"},
        {"<r><a xml:space='preserve'> <c/> </a></r>", "<r>\n  <a xml:space='preserve'> <c/> </a>\n</r>"},
        // Elements of character data alone, inside preserved and formatted content, or asking for
        // a rule of their own.
        {"<a xml:space='preserve'> <b>x</b>\n<c k='1'>y</c> </a>", "<a xml:space='preserve'> <b>x</b>\n<c k='1'>y</c> </a>"},
        {"<r> <b xml:space='preserve'>x</b> <c xml:space='default'>y</c> <d k='1' l='2'>z</d></r>",
         "<r>\n  <b xml:space='preserve'>x</b>\n  <c xml:space='default'>y</c>\n  <d k='1' l='2'>z</d>\n</r>"},
    };
    for (const Case& c : cases) EXPECT_EQ(pretty(c.input), c.pretty) << c.input;
}

TEST(XMLFormatterTest, DecidesAtTheLookaheadLimit) {
    // Without a child node an element is verbatim, however much whitespace it holds.
    for (int64_t limit : {int64_t(65536), int64_t(100)}) {
        for (int64_t spaces : {limit, limit + 1, 3 * limit}) {
            std::string blank = "<a>" + std::string(size_t(spaces), ' ') + "</a>";
            EXPECT_EQ(format(FormattingStyle::pretty, blank, options(), limit), blank) << spaces;
        }
    }
    // Past the limit before anything inside has ended, the element may still prove to be mixed
    // content: nothing is inserted into it and what it holds stays as read, while the elements
    // inside are formatted on their own.
    const std::string spaces(70000, ' ');
    for (const std::string& unchanged : {"<a>" + spaces + "<b/></a>", "<a>" + spaces + "x</a>",
                                         "<p><b>" + std::string(70000, 'x') + "</b> tail</p>",
                                         "<p><b><i>" + std::string(70000, 'x') + "</i></b> <c/></p>"}) {
        EXPECT_EQ(pretty(unchanged), unchanged) << unchanged.substr(0, 12);
        EXPECT_EQ(compact(unchanged), unchanged) << unchanged.substr(0, 12);
    }
    EXPECT_EQ(pretty("<r>" + spaces + "<b> <c/> </b></r>"), "<r>" + spaces + "<b>\n    <c/>\n  </b></r>");
    // Once a child has ended, the limit decides for formatted; the whitespace is dropped.
    EXPECT_EQ(pretty("<r><b/>" + spaces + "<c/></r>"), "<r>\n  <b/>\n  <c/>\n</r>");
    EXPECT_EQ(compact("<r><b/>" + spaces + "<c/></r>"), "<r><b/><c/></r>");
}

TEST(XMLFormatterTest, GivesTheSameResultForEverySplitOfTheInput) {
    const std::vector<std::string> inputs = {
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!-- it's --> ]>\n<r a='1' b=\"2\">\n <x>t</x>\n <y/>"
        "<!-- c --><![CDATA[d]]>\n</r>\n",
        "\xEF\xBB\xBF<r>\n  <s xml:space='preserve'> <t/> </s>\n  <u>\xC3\xA9</u>\n</r>",
        "<r>" + std::string(5000, ' ') + "<b>" + std::string(9000, 'z') + "</b></r>",
        "<r><!--" + std::string(5000, '-') + "--></r>",
        // Elements of one text run at most, whole in one slice, next to the limit and in each kind
        // of content.
        "<r>\n <a>" + std::string(64, ' ') + "</a>\n <b>" + std::string(65, ' ') +
            "</b> <c></c><d k='1'>x</d><e k='1' l='2'>y</e></r>",
        "<p>t <a>x</a> <b k='v'> </b><c></c></p>",
        "<r xml:space='preserve'> <a>x</a> <b>  </b> </r>",
        "<r><a></b></r>",
        "<r><!X></r>",
        "<r attr='never",
    };
    for (const std::string& input : inputs) {
        for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
            testing::expectSplitInvariant(xml(style, options(20), 64), input);
        }
    }
}

TEST(XMLFormatterTest, CopiesOverlongTagsAsReadWithBoundedMemory) {
    // With a tag limit of 33 bytes a longer tag is copied as read instead of normalised.
    auto small = xml(FormattingStyle::pretty, options(), 16, 33);
    std::string longTag = "<item  name='" + std::string(40, 'n') + "'  other='x' />";
    EXPECT_EQ(runFormatter(small, "<r><f/> " + longTag + " <i  a='1'/></r>").output,
              "<r>\n  <f/>\n  " + longTag + "\n  <i a='1'/>\n</r>");
    // An over-long start tag still opens its element, honouring xml:space met after the cut.
    std::string preserving = "<p v='" + std::string(40, 'v') + "' xml:space='preserve'>";
    EXPECT_EQ(runFormatter(small, "<r><f/>" + preserving + " <c/> </p></r>").output,
              "<r>\n  <f/>\n  " + preserving + " <c/> </p>\n</r>");
    // Cut before anything in its parent has ended, it passes the parent's limit as holding it would:
    // nothing is inserted into the parent, which may yet prove to hold text.
    EXPECT_EQ(runFormatter(small, "<r> " + longTag + " x</r>").output, "<r> " + longTag + " x</r>");
    // An end tag with endless whitespace: written normalised in a formatted element, as read in a verbatim one.
    std::string spaces(100, ' ');
    EXPECT_EQ(runFormatter(small, "<r><c/></r" + spaces + ">").output, "<r>\n  <c/>\n</r>");
    EXPECT_EQ(runFormatter(small, "<r>x</r" + spaces + ">").output, "<r>x</r" + spaces + ">");
    // Errors are still found after the cut.
    FormatResult mismatch = runFormatter(small, "<r></q" + spaces + ">");
    ASSERT_TRUE(mismatch.error);
    EXPECT_EQ(mismatch.error->message(), "Expected \u201C</r>\u201D but found \u201C</q>\u201D");
    FormatResult longName = runFormatter(small, "<r" + std::string(50, 'r') + ">");
    ASSERT_TRUE(longName.error);
    EXPECT_EQ(longName.error->message(), "The element name is too long");
    for (const std::string& input : {"<r>" + longTag + "</r>", "<r>x</r" + spaces + ">", "<r>" + preserving + "</p></r>"}) {
        testing::expectSplitInvariant(small, input);
    }

    // A tag, declaration or comment that never closes, fed in slices, ends in its error while
    // holding no more than the limits: the output taken after each slice keeps pace with the input.
    struct Unclosed {
        std::string opening;
        std::string message;
    };
    for (const Unclosed& c : {Unclosed{"<open a='", "The tag is never closed"},
                              Unclosed{"<!DOCTYPE r [ <!ENTITY e '", "The declaration is never closed"},
                              Unclosed{"<!-- ", "The comment is never closed"},
                              Unclosed{"</r ", "The end tag is never closed"}}) {
        XMLFormatter formatter(FormattingStyle::pretty, options(), 1024, 4096);
        formatter.feed(byteView("<r>" + c.opening));
        const std::string slice(65536, c.opening == "</r " ? ' ' : 'x');
        int64_t written = 0;
        for (int i = 0; i < 64; ++i) {
            formatter.feed(byteView(slice));
            written += int64_t(formatter.takeOutput().size());
        }
        EXPECT_GT(written, 64 * 65536 - 8192) << c.opening;
        try {
            formatter.finish();
            FAIL() << "unfinished " << c.opening << " accepted";
        } catch (const FormattingError& error) {
            EXPECT_EQ(error, FormattingError(c.message, 1, 4, 3));
        }
    }
}

// The pretty style counts the output's columns only when a wide tag asks. Asked after any
// sequence of writes, or only at the end, the column is the one counting as it goes gives.
TEST(XMLFormatterTest, CountsOutputColumnsOnlyWhenAsked) {
    using Write = std::function<void(FormattedOutput&)>;
    Bytes removed;
    const std::vector<Write> writes = {
        [](FormattedOutput& o) { o.writeUncounted(byteView("\xEF\xBB\xBF")); },
        [](FormattedOutput& o) { o.write(byteView("ab\xC3\xA9")); },
        [](FormattedOutput& o) { o.writeIndentation(2); },
        [](FormattedOutput& o) { o.write(byteView("x\ny\n\xE6\x97\xA5z")); },
        [](FormattedOutput& o) { o.writeWithinLine(byteView("name")); },
        [](FormattedOutput& o) { o.writeWithinLine(uint8_t(','), uint8_t(' ')); },
        [](FormattedOutput& o) { o.write(uint8_t('\n')); },
        [](FormattedOutput& o) { o.writeLineBreak(3); },
        [](FormattedOutput& o) { o.write(uint8_t('q')); },
        [](FormattedOutput& o) { o.writeLineBreak(40); },
        [](FormattedOutput& o) { o.writeWithinLine(byteView("\xC3\xA9\xC3\xA9"), 2); },
        [&](FormattedOutput& o) { o.takeBack(o.size() - 2, 5, removed); },
        [](FormattedOutput& o) { o.write(byteView("tail\n  ")); },
        [](FormattedOutput& o) { o.takeBefore(o.size() - 1); },
        [](FormattedOutput& o) { o.write(byteView("\xC3\xA9")); },
        [](FormattedOutput& o) { o.take(); },
        [](FormattedOutput& o) { o.write(byteView("more")); },
    };
    for (size_t askEvery : {size_t(1), size_t(3), writes.size()}) {
        FormattedOutput counting(options()), asking(options());
        asking.setCountsColumnsWhenAsked();
        for (size_t i = 0; i < writes.size(); ++i) {
            writes[i](counting);
            writes[i](asking);
            if ((i + 1) % askEvery == 0) {
                EXPECT_EQ(asking.column(), counting.column()) << "after write " << i;
            }
            EXPECT_EQ(asking.bytes(), counting.bytes());
        }
        EXPECT_EQ(asking.column(), counting.column());
    }
}

TEST(XMLFormatterTest, MatchesEndTagsByEveryByteOfTheName) {
    // Names of every length class the comparison treats apart, differing at each place.
    for (size_t length = 1; length <= 20; ++length) {
        const std::string name(length, 'n');
        EXPECT_EQ(compact("<" + name + "><x/></" + name + ">"), "<" + name + "><x/></" + name + ">");
        for (size_t at = 0; at < length; ++at) {
            std::string other = name;
            other[at] = 'm';
            FormatResult result = runFormatter(xml(FormattingStyle::compact), "<" + name + "></" + other + ">");
            ASSERT_TRUE(result.error) << name << " closed by " << other;
            EXPECT_EQ(result.error->description(), "Expected \u201C</" + name + ">\u201D but found \u201C</" + other +
                                                       ">\u201D at line 1, column " + std::to_string(length + 3) +
                                                       " (byte " + std::to_string(length + 2) + ")");
        }
    }
}

TEST(XMLFormatterTest, HandlesDeepNesting) {
    // Deep enough that one lookahead holds thousands of levels, and deeper than any stack would
    // allow recursion per level; each level's lookahead settles without looking at its content again.
    for (auto [depth, lookahead] : {std::pair{9000, int64_t(65536)}, std::pair{300000, int64_t(65536)},
                                    std::pair{100000, int64_t(64)}}) {
        std::string input;
        for (int i = 0; i < depth; ++i) input += "<a>";
        input += "x";
        for (int i = 0; i < depth; ++i) input += "</a>";
        FormatResult result = runFormatter(xml(FormattingStyle::compact, options(), lookahead), input);
        EXPECT_EQ(result.output, input) << depth;
    }
}

} // namespace
} // namespace quorvex
