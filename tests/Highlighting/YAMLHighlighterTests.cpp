/*
 * Checks YAML rows with their starting state, expected tokens and end state. The state is either
 * normal or a block scalar that remembers an indentation, which decides whether the next row still
 * belongs to the scalar. Tokens may overlap: a quoted key is listed as a string and as a key.
 * Fixtures of several rows check that end states and tokens agree when scalars open and close in
 * sequence.
 */
#include "Highlighting/YAMLHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {
using S = YAMLHighlighter::State;
const S normal = S::normal();
// The indentation is that of the row with the "|" or ">", not of the scalar's text: "  k: >-"
// gives 2. An explicit indicator does not change it, so "k: |2" still gives 0.
S scalar(int64_t indent) { return S::blockScalar(indent); }
} // namespace

TEST(YAMLHighlighter, RowsOutsideBlockScalars) {
    expectRows<YAMLHighlighter>({
        {"", normal, "", normal},
        {"---", normal, "punctuation '---'", normal},
        {"...  ", normal, "punctuation '...  '", normal},
        {"--- !tag", normal, "anchor '!tag'", normal},
        {" ---", normal, "", normal},
        {"key: true", normal, "key 'key' | punctuation ':' | literal 'true'", normal},
        {"a: True", normal, "key 'a' | punctuation ':'", normal},
        {"[yes, no]", normal, "literal 'yes' | literal 'no'", normal},
        {"v: button", normal, "key 'v' | punctuation ':' | literal 'on'", normal},
        {"v: none", normal, "key 'v' | punctuation ':'", normal},
        {"d: 2024-01-31", normal, "key 'd' | punctuation ':' | number '2024-01-31'", normal},
        {"w: abc123def -5 -x", normal, "key 'w' | punctuation ':' | number '123' | number '-5'", normal},
        {"url: http://x#frag # c", normal, "key 'url' | punctuation ':' | comment '# c'", normal},
        {R"("quoted key": 1)", normal, R"(string '"quoted key"' | key '"quoted key"' | punctuation ':' | number '1')",
         normal},
        {"on: x", normal, "literal 'on' | key 'on' | punctuation ':'", normal},
        {"first second: v", normal, "key 'second' | punctuation ':'", normal},
        {"- name: v", normal, "punctuation '-' | key 'name' | punctuation ':'", normal},
        {"{a: 1}", normal, "key '{a' | punctuation ':' | number '1'", normal},
        {"&anchor *alias !!str, x", normal, "anchor '&anchor' | anchor '*alias' | anchor '!!str,'", normal},
        {R"('it''s' "a\"b)", normal, R"(string ''it'' | string ''s'' | string '"a\"b')", normal},
        {"~ x: ~", normal, "literal '~' | key 'x' | punctuation ':' | literal '~'", normal},
    });
}

// The indicator must follow a key's colon, so "- |" opens nothing. After it may come "-", a digit
// other than 0, or a comment; "|x" and "|0" leave the state normal.
TEST(YAMLHighlighter, BlockScalarsAcrossRows) {
    // With scalar(2), a row indented by 3 continues the scalar, while "  next: 1", indented by 2,
    // ends it and is highlighted as an ordinary row. Empty rows and rows of spaces or tabs never
    // end it, however short.
    expectRows<YAMLHighlighter>({
        {"key:", normal, "key 'key' | punctuation ':'", normal},
        {"text: |", normal, "key 'text' | punctuation ':' | punctuation '|'", scalar(0)},
        {"  k: >-", normal, "key 'k' | punctuation ':' | punctuation '>'", scalar(2)},
        {"k: |2", normal, "key 'k' | punctuation ':' | punctuation '|' | number '2'", scalar(0)},
        {"k: | # note", normal, "key 'k' | punctuation ':' | punctuation '|' | comment '# note'", scalar(0)},
        {"k: |x", normal, "key 'k' | punctuation ':' | punctuation '|'", normal},
        {"k: |0", normal, "key 'k' | punctuation ':' | punctuation '|' | number '0'", normal},
        {"- |", normal, "punctuation '-' | punctuation '|'", normal},
        {"a: b # c: |", normal, "key 'a' | punctuation ':' | comment '# c: |'", scalar(0)},
        {"q: 'x: |'", normal, "key 'q' | punctuation ':' | string ''x: |''", normal},
        {"   more text: here", scalar(2), "string '   more text: here'", scalar(2)},
        {"", scalar(2), "", scalar(2)},
        {"  ", scalar(2), "string '  '", scalar(2)},
        {" \t", scalar(2), "string ' \t'", scalar(2)},
        {"  next: 1", scalar(2), "key 'next' | punctuation ':' | number '1'", normal},
        {"  next: |", scalar(2), "key 'next' | punctuation ':' | punctuation '|'", scalar(2)},
        {"b: >", scalar(0), "key 'b' | punctuation ':' | punctuation '>'", scalar(0)},
    });
    // A row indented by 3 continues scalar(2) but ends scalar(3), so the two must not compare
    // equal.
    EXPECT_FALSE(scalar(2) == scalar(3));
}

TEST(YAMLHighlighter, EndStateAgreesWithTokens) {
    // An empty row sits inside the first scalar, and "other: >-" ends that scalar and opens the
    // next in the same row.
    expectEndStatesAgree<YAMLHighlighter>({
        {"---", "root:", "  text: |", "    line one", "", "    line two", "  other: >-", "     folded", "list:",
         "  - a: 1", "  - b: |", "      c", "..."},
    });
    expectEndStatesAgree<YAMLHighlighter>(randomFixtures(" :|>-'\"#ab1~!", 2000, 4));
}
