/*
 * Runs the Markdown highlighter over rows grouped by block rules, inline rules and fences, then
 * checks that its two scans agree. The state between rows says only whether a code fence is open;
 * inside one, a row is either a closing fence or plain code, and no other rule applies. Tokens for
 * a span come before those for its markers, so where they overlap the markers' colour is applied
 * last.
 */
#include "Highlighting/MarkdownHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {
using S = MarkdownHighlighter::State;
}

TEST(MarkdownHighlighter, BlockRules) {
    // A heading takes one to six "#" and then a space or the end of the row, so "#" passes while
    // "#x" and seven do not; its text gets no inline tokens. "- - -" is tried as a rule before it
    // could be a list item. A list marker needs something after it, so "1." alone gives nothing. "
    // ```" is too deep for a fence and falls through to the inline rules, where the first two
    // backticks pair up as an empty code span.
    expectRows<MarkdownHighlighter>({
        {"", S::normal, "", S::normal},
        {"#", S::normal, "heading '#' | punctuation '#'", S::normal},
        {"   ## Title *not emphasis*", S::normal, "heading '## Title *not emphasis*' | punctuation '##'", S::normal},
        {"#x", S::normal, "", S::normal},
        {"####### seven", S::normal, "", S::normal},
        {"- - -", S::normal, "punctuation '- - -'", S::normal},
        {"  ***", S::normal, "punctuation '  ***'", S::normal},
        {"___", S::normal, "punctuation '___'", S::normal},
        {"- item", S::normal, "punctuation '-'", S::normal},
        {"1. one", S::normal, "punctuation '1.'", S::normal},
        {"12) twelve", S::normal, "punctuation '12)'", S::normal},
        {"1.", S::normal, "", S::normal},
        // Four spaces: no heading, rule, quote or fence, but a list marker at any indent.
        {"    # not a heading", S::normal, "", S::normal},
        {"      * deep", S::normal, "punctuation '*'", S::normal},
        {"    ```", S::normal, "code '``'", S::normal},
        {"> quoted *word*", S::normal,
         "blockquote '> quoted *word*' | emphasis '*word*' | punctuation '*' | punctuation '*'", S::normal},
        {"  >- no list", S::normal, "blockquote '>- no list'", S::normal},
    });
}

TEST(MarkdownHighlighter, InlineRules) {
    // Markers pair up within one row, and an opener without a partner gives no token. Underscores
    // pair even inside a word, hence '_case_'. Strong and emphasis tokens include their markers,
    // but strikethrough covers only the text between, so "~~~~" leaves just two punctuation
    // tokens. Empty link text or an empty address likewise gives no token of its own, and a space
    // between "]" and "(" breaks the link.
    expectRows<MarkdownHighlighter>({
        {"a `code` and `` b", S::normal, "code '`code`' | code '``'", S::normal},
        {"lone ` then *e*", S::normal, "emphasis '*e*' | punctuation '*' | punctuation '*'", S::normal},
        {"snake_case_name", S::normal, "emphasis '_case_' | punctuation '_' | punctuation '_'", S::normal},
        {"**bold** __also__", S::normal,
         "strong '**bold**' | punctuation '**' | punctuation '**' | strong '__also__' | punctuation '__' | "
         "punctuation '__'",
         S::normal},
        {"** unclosed *x*", S::normal, "emphasis '*x*' | punctuation '*' | punctuation '*'", S::normal},
        {"~~gone~~ ~~~~ ~x~", S::normal,
         "strikethrough 'gone' | punctuation '~~' | punctuation '~~' | punctuation '~~' | punctuation '~~'",
         S::normal},
        {"see [the *site*](http://x) now", S::normal,
         "linkText 'the *site*' | url 'http://x' | punctuation '[' | punctuation '](' | punctuation ')'", S::normal},
        {"![](pic.png) [text]()", S::normal,
         "url 'pic.png' | punctuation '[' | punctuation '](' | punctuation ')' | linkText 'text' | "
         "punctuation '[' | punctuation '](' | punctuation ')'",
         S::normal},
        {"[a] (b) [c](", S::normal, "", S::normal},
    });
}

TEST(MarkdownHighlighter, FencedCodeAcrossRows) {
    // Two backticks are too few for a fence and stay inline code. An opening fence's token takes
    // in its indent and its info string. Since the closing fence need not match the opening one, a
    // single state is enough and nothing about the opener has to be remembered.
    expectRows<MarkdownHighlighter>({
        {"```swift", S::normal, "punctuation '```swift'", S::fencedCode},
        {"   ~~~", S::normal, "punctuation '   ~~~'", S::fencedCode},
        {"``", S::normal, "code '``'", S::normal},
        {"# heading-like", S::fencedCode, "code '# heading-like'", S::fencedCode},
        {"- list-like", S::fencedCode, "code '- list-like'", S::fencedCode},
        {"", S::fencedCode, "", S::fencedCode},
        // Any fence line closes, whatever its character, length or info string.
        {"~~~~ info", S::fencedCode, "punctuation '~~~~ info'", S::normal},
        {"```", S::fencedCode, "punctuation '```'", S::normal},
    });
}

TEST(MarkdownHighlighter, EndStateAgreesWithTokens) {
    // The fixture opens and closes a fence twice, so both states are reached and every row is also
    // tried as fenced code.
    expectEndStatesAgree<MarkdownHighlighter>({
        {"# Title", "", "```", "code", "```", "> quote", "- a", "~~~ x", "~~~"},
    });
    // These characters can spell fences, rules, headings, quotes, list markers and links, often
    // broken or overlapping in ways the tables do not list.
    expectEndStatesAgree<MarkdownHighlighter>(randomFixtures("`~*_#->[]() 1.", 2000, 3));
}
