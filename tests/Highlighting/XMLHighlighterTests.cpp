/*
 * Checks XML markup row by row, giving for a row its text, starting state, expected tokens and end
 * state. Comments are the one construct that carries over to the next row; a tag, value or
 * instruction left open at the end of a row leaves the state normal. The end state is not always
 * readable from the last token, so fixtures of several rows also check that the two agree.
 */
#include "Highlighting/XMLHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {
using S = XMLHighlighter::State;
}

// An unquoted value is coloured as an attribute name, like the "b" in "a=b". Tag names stop at a
// non-ASCII letter, so "tëst" splits before the "ë". A declaration ends at its first ">", which is
// why the CDATA token stops at "a>" and the rest counts as text. Entities such as "&amp;" get no
// token.
TEST(XMLHighlighter, MarkupTokens) {
    expectRows<XMLHighlighter>({
        {"", S::normal, "", S::normal},
        {R"(<a href="x">text &amp; more</a>)", S::normal,
         "punctuation '<' | tag 'a' | attributeName 'href' | punctuation '=' | attributeValue '\"x\"' | "
         "punctuation '>' | punctuation '<' | punctuation '/' | tag 'a' | punctuation '>'",
         S::normal},
        {"<br/>", S::normal, "punctuation '<' | tag 'br' | punctuation '/' | punctuation '>'", S::normal},
        {"<x a=b c='d>", S::normal,
         "punctuation '<' | tag 'x' | attributeName 'a' | punctuation '=' | attributeName 'b' | "
         "attributeName 'c' | punctuation '=' | attributeValue ''d>'",
         S::normal},
        // A "<" in text starts a tag; the words after it are attribute names up to ">".
        {"if a < b and c > d", S::normal, "punctuation '<' | attributeName 'b' | attributeName 'and' | "
                                          "attributeName 'c' | punctuation '>'",
         S::normal},
        {"x <", S::normal, "punctuation '<'", S::normal},
        {"<ns:tëst>", S::normal, "punctuation '<' | tag 'ns:t' | attributeName 'ëst' | punctuation '>'", S::normal},
        {R"(<?xml version="1.0"?><r>)", S::normal,
         R"(declaration '<?xml version="1.0"?>' | punctuation '<' | tag 'r' | punctuation '>')", S::normal},
        {"<?pi never closed", S::normal, "declaration '<?pi never closed'", S::normal},
        {"<!DOCTYPE html><![CDATA[a>b]]>", S::normal,
         "declaration '<!DOCTYPE html>' | declaration '<![CDATA[a>'",
         S::normal},
    });
}

// In "<!-->" only ">" is left after the four opening characters, so the comment stays open;
// "<!---->" leaves "-->" and closes. One row can close a comment and open another, and its end
// state follows the later one.
TEST(XMLHighlighter, CommentsAcrossRows) {
    expectRows<XMLHighlighter>({
        {"<!-- c --><a>", S::normal, "comment '<!-- c -->' | punctuation '<' | tag 'a' | punctuation '>'",
         S::normal},
        {"<a><!-- open", S::normal, "punctuation '<' | tag 'a' | punctuation '>' | comment '<!-- open'",
         S::blockComment},
        // The closer search starts after the four opening characters.
        {"<!-->", S::normal, "comment '<!-->'", S::blockComment},
        {"<!---->", S::normal, "comment '<!---->'", S::normal},
        {"", S::blockComment, "", S::blockComment},
        {"still <b> inside", S::blockComment, "comment 'still <b> inside'", S::blockComment},
        {"--><b>", S::blockComment, "comment '-->' | punctuation '<' | tag 'b' | punctuation '>'", S::normal},
        {"a --> <!-- b", S::blockComment, "comment 'a -->' | comment '<!-- b'", S::blockComment},
        // An opener inside a value or an instruction keeps its construct's colour but opens a
        // comment for the next row all the same.
        {R"(<a t="<!--">)", S::normal,
         R"(punctuation '<' | tag 'a' | attributeName 't' | punctuation '=' | attributeValue '"<!--"' | punctuation '>')",
         S::blockComment},
        {"<?p <!-- ?>", S::normal, "declaration '<?p <!-- ?>'", S::blockComment},
    });
}

TEST(XMLHighlighter, EndStateAgreesWithTokens) {
    // The comment closed within its row is followed by a new opener, and the next row consists of
    // the closer alone.
    expectEndStatesAgree<XMLHighlighter>({
        {"<?xml version=\"1.0\"?>", "<root a='1'>", "  <!-- a", "  comment -->", "  <x/><!-- y --> <!--", "-->",
         "</root>"},
    });
    expectEndStatesAgree<XMLHighlighter>(randomFixtures("<>!-?/=\"' ab", 2000, 2));
}
