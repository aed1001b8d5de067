/*
 * Runs the JSON highlighter over single rows with exact expected tokens, then checks on longer
 * fixtures that its two scans agree. The only thing carried from row to row is whether a block
 * comment is open; a string left open simply ends with its row.
 */
#include "Highlighting/JSONHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {
using S = JSONHighlighter::State;
}

TEST(JSONHighlighter, RowsFromEachStartState) {
    expectRows<JSONHighlighter>({
        {"", S::normal, "", S::normal},
        {"", S::blockComment, "", S::blockComment},
        {R"({"a": 1})", S::normal, "punctuation '{' | key '\"a\"' | punctuation ':' | number '1' | punctuation '}'",
         S::normal},
        {R"(  "name"   : "v",)", S::normal, "key '\"name\"' | punctuation ':' | string '\"v\"' | punctuation ','",
         S::normal},
        // A key's colon on the next row is not seen.
        {R"("k")", S::normal, "string '\"k\"'", S::normal},
        // Escaped quote inside; a backslash ending the row leaves the string open to the end.
        {R"("a\"b" "c\)", S::normal, R"(string '"a\"b"' | string '"c\')", S::normal},
        {R"("x\":1)", S::normal, R"(string '"x\":1')", S::normal},
        {"trueish xnull true,false null", S::normal,
         "literal 'null' | literal 'true' | punctuation ',' | literal 'false' | literal 'null'", S::normal},
        {"- TRUE 1.2.3e+-4 -7", S::normal, "number '-' | number '1.2.3e+-4' | number '-7'", S::normal},
        {R"("//x" // c /* d)", S::normal, R"(string '"//x"' | comment '// c /* d')", S::normal},
        {"/* a */ 1 /* b", S::normal, "comment '/* a */' | number '1' | comment '/* b'", S::blockComment},
        {"/* a */ // b /* c", S::normal, "comment '/* a */' | comment '// b /* c'", S::normal},
        {"/*/ x", S::normal, "comment '/*/ x'", S::blockComment},
        {"1 / 2/", S::normal, "number '1' | number '2'", S::normal},
        {R"("/* not a comment")", S::normal, R"(string '"/* not a comment"')", S::normal},
        {"*/ [1]", S::blockComment, "comment '*/' | punctuation '[' | number '1' | punctuation ']'", S::normal},
        {R"(still */ "k": x /* again)", S::blockComment,
         R"(comment 'still */' | key '"k"' | punctuation ':' | comment '/* again')", S::blockComment},
        {R"(more "text)", S::blockComment, R"(comment 'more "text')", S::blockComment},
    });
}

TEST(JSONHighlighter, EndStateAgreesWithTokens) {
    expectEndStatesAgree<JSONHighlighter>({
        {"{", R"(  "a": [1, 2, /* open)", "  still comment", R"(  */ "b": "/*", // x)", "}"},
        {R"("unterminated \)", "/* a */ /*", "*/"},
    });
    // These characters can spell comment openers and closers, escapes and "true". The space is
    // listed twice, so it is drawn twice as often.
    expectEndStatesAgree<JSONHighlighter>(randomFixtures("{}[]:,\"\\/*1-tru e ", 2000, 1));
}
