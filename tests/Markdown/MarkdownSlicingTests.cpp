/*
 * Checks how a long Markdown text is cut to a stretch around one line, and that the stretch still
 * renders as it would inside the whole document. The first test compares the cut text and its
 * first line number with a table of small documents. The others build documents of 2000
 * paragraphs, append the slice's definitions to its text and give both to the renderer together
 * with the slice's first line, which is the order a caller has to follow too.
 */
#include <gtest/gtest.h>

#include <string>

#include "Markdown/MarkdownRenderer.hpp"
#include "Markdown/MarkdownSlicing.hpp"

using namespace quorvex;

namespace {

// The range is half open: end is the offset just after the last byte, so the length is end -
// begin.
std::string part(const std::string& text, const MarkdownSlicing::Slice& slice) {
    return text.substr(slice.begin, slice.end - slice.begin);
}

} // namespace

TEST(MarkdownSlicingTest, CutsOnlyWhereABlockStarts) {
    struct Case {
        const char* name;
        std::string text;
        int64_t line;
        // Bytes wanted on either side of the line, a minimum and not a limit: with 0 and 0 the
        // whole block holding the line still comes back.
        size_t before, after;
        std::string expected; // the slice's text
        int64_t firstLine;
    };
    const Case cases[] = {
        {"paragraphs around the line", "a\n\nb\n\nc\n\nd\n\ne\n", 5, 2, 2, "b\n\nc\n\n", 3},
        {"a paragraph is never split", "one\ntwo\nthree\n\nfour\n", 2, 0, 0, "one\ntwo\nthree\n\n", 1},
        // Blank lines inside fenced code are no boundaries, and neither is an indented line.
        {"fenced code", "x\n\n```\nin\n\nstill in\n```\n\nafter\n", 6, 0, 0, "```\nin\n\nstill in\n```\n\n", 3},
        {"tilde fence closed only by tildes", "~~~\n```\n\nin\n~~~\n\nout\n", 4, 0, 0, "~~~\n```\n\nin\n~~~\n\n", 1},
        {"indented continuation", "- item\n\n    more of it\n\nnext\n", 3, 0, 0, "- item\n\n    more of it\n\n", 1},
        {"line past the end", "a\n\nb\n", 40, 0, 0, "b\n", 3},
        {"small document whole", "# t\n\ntext\n", 3, 100, 100, "# t\n\ntext\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slice = MarkdownSlicing::around(byteView(c.text), c.line, c.before, c.after);
        EXPECT_EQ(part(c.text, slice), c.expected);
        EXPECT_EQ(slice.firstLine, c.firstLine);
    }
}

TEST(MarkdownSlicingTest, ALongDocumentRendersAStretchThatStillResolvesItsReferences) {
    std::string text;
    for (int i = 1; i <= 2000; ++i) text += "Paragraph " + std::to_string(i) + " with [a link][home].\n\n";
    text += "[home]: https://example.com/home\n";
    // Paragraph n starts on line 2n - 1.
    const auto slice = MarkdownSlicing::around(byteView(text), 2001, 4096, 4096);
    // 4096 bytes each way make 8192, and the rest is room for widening to whole blocks; the full
    // text is about 73,000 bytes.
    EXPECT_LT(slice.end - slice.begin, 12'000u);
    EXPECT_EQ(slice.definitions, "[home]: https://example.com/home\n");
    // The blank line between text and definitions matters, since a link definition can't interrupt
    // a paragraph.
    const std::string html =
        MarkdownRenderer::html(byteView(part(text, slice) + "\n\n" + slice.definitions), slice.firstLine);
    EXPECT_NE(html.find("<p data-sourcepos=\"2001:1-2001:"), std::string::npos);
    EXPECT_NE(html.find(">Paragraph 1001 with <a href=\"https://example.com/home\">a link</a>"), std::string::npos);
    EXPECT_EQ(html.find(">Paragraph 1 with"), std::string::npos);

    // A definition that would land inside a fence left open at the end is not carried.
    const std::string open = "[r]: https://e\n\n" + std::string(100, 'x') + "\n\n```\ncode\n";
    EXPECT_EQ(MarkdownSlicing::around(byteView(open), 3, 0, 1000).definitions, "");
}

// Footnotes defined far from their reference, also with a second indented paragraph, and a
// footnote defined inside the stretch, which stays where it is.
TEST(MarkdownSlicingTest, AStretchKeepsTheFootnotesItsTextReferences) {
    std::string text = "Intro with a note[^early].\n\n[^early]: Defined before the stretch.\n\n";
    for (int i = 1; i <= 2000; ++i) {
        text += "Paragraph " + std::to_string(i);
        if (i == 1000) text += " cites[^far] and[^near]";
        text += ".\n\n";
        if (i == 1000) text += "[^near]: Right here.\n\n";
    }
    text += "[^far]: The far note,\nwith a lazy line.\n\n    And a second paragraph.\n\n";
    text += "Closing paragraph.\n";
    const auto slice = MarkdownSlicing::around(byteView(text), 2005, 2048, 2048);
    ASSERT_GT(slice.begin, 100u);
    // The far note and the closing paragraph take the last 89 bytes, so this bound proves both lie
    // outside the slice.
    ASSERT_LT(slice.end, text.size() - 100);
    // "early" is carried although its reference is in the intro, outside the slice; "near" is
    // absent because the slice's own text holds it.
    EXPECT_EQ(slice.definitions, "\n[^early]: Defined before the stretch.\n"
                                 "\n[^far]: The far note,\nwith a lazy line.\n\n    And a second paragraph.\n");
    const std::string html = MarkdownRenderer::html(byteView(part(text, slice) + "\n\n" + slice.definitions), slice.firstLine);
    EXPECT_NE(html.find("class=\"footnotes\""), std::string::npos) << html;
    EXPECT_NE(html.find("The far note,"), std::string::npos);
    EXPECT_NE(html.find("And a second paragraph."), std::string::npos);
    EXPECT_NE(html.find("Right here."), std::string::npos);
    EXPECT_EQ(html.find("Closing paragraph."), std::string::npos);
    EXPECT_EQ(html.find("[^far]"), std::string::npos); // the reference became a footnote link
}
