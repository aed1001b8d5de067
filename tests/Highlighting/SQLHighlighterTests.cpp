/*
 * Feeds SQL to the highlighter row by row. A row case gives the text, the state it starts in, the
 * expected tokens and the state it must leave for the next row. Block comments, single-quoted
 * strings and dollar-quoted strings can stay open across rows, and the state carries them over.
 * Fixtures of several rows, handwritten and random, then check that end states and tokens agree.
 */
#include "Highlighting/SQLHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {
using S = SQLHighlighter::State;
const S normal = S::normal();
const S blockComment = S::blockComment();
const S singleQuoted = S::singleQuotedString();
// The delimiter includes both dollar signs: "$fn$" with a tag, "$$" without one.
S dollar(std::u16string delimiter) { return S::dollarQuotedString(std::move(delimiter)); }
} // namespace

// Keywords match whole words in either case, but not after a dot, as in "t.select". An unclosed
// double quote colours the rest of its row and still leaves the state normal.
TEST(SQLHighlighter, WordsNumbersAndOperators) {
    expectRows<SQLHighlighter>({
        {"", normal, "", normal},
        {"SELECT select Select selection", normal, "keyword 'SELECT' | keyword 'select' | keyword 'Select'", normal},
        {"null NULLS true varchar(10)", normal,
         "literal 'null' | literal 'true' | keyword 'varchar' | punctuation '(' | number '10' | punctuation ')'",
         normal},
        {"t.select, a.b", normal, "punctuation '.' | punctuation ',' | punctuation '.'", normal},
        {"@name @@global :param @1 x::INT", normal,
         "variable '@name' | variable '@@global' | variable ':param' | punctuation '@' | number '1' | "
         "punctuation ':' | punctuation ':' | keyword 'INT'",
         normal},
        {"0x1F 1.5e10 2e-3", normal, "number '0x1F' | number '1.5e10' | number '2e' | punctuation '-' | number '3'",
         normal},
        {"a <= b || c # \\ é", normal, "punctuation '<' | punctuation '=' | punctuation '|' | punctuation '|'", normal},
        {R"("quoted id" `back` "open -- x)", normal,
         R"(variable '"quoted id"' | variable '`back`' | variable '"open -- x')", normal},
    });
}

TEST(SQLHighlighter, CommentsAndStringsAcrossRows) {
    expectRows<SQLHighlighter>({
        {R"('a--b' x -- done)", normal, "string ''a--b'' | comment '-- done'", normal},
        {"x--", normal, "comment '--'", normal},
        {"/* open", normal, "comment '/* open'", blockComment},
        {"/*/ still", normal, "comment '/*/ still'", blockComment},
        {"a */ SELECT /* b */ 1", blockComment, "comment 'a */' | keyword 'SELECT' | comment '/* b */' | number '1'",
         normal},
        {"/* nested /* */ x */", normal, "comment '/* nested /* */' | punctuation '*' | punctuation '/'", normal},
        {"", blockComment, "", blockComment},
        {"no end", blockComment, "comment 'no end'", blockComment},
        {R"('abc\)", normal, R"(string ''abc\')", singleQuoted},
        {R"('it\'s)", normal, R"(string ''it\'s')", singleQuoted},
        {"'a''b'", normal, "string ''a'' | string ''b''", normal},
        {"still' AND x", singleQuoted, "string 'still'' | keyword 'AND'", normal},
        {"", singleQuoted, "", singleQuoted},
        {"$1 $$body$$ $tag$ x $tag$ $", normal,
         "variable '$1' | string '$$body$$' | string '$tag$ x $tag$' | punctuation '$'", normal},
        {"$fn$ BEGIN", normal, "string '$fn$ BEGIN'", dollar(u"$fn$")},
        {"end $$ $fn$; x", dollar(u"$fn$"), "string 'end $$ $fn$' | punctuation ';'", normal},
        {"$$ a $ b", normal, "string '$$ a $ b'", dollar(u"$$")},
        {"", dollar(u"$$"), "", dollar(u"$$")},
    });
    // The delimiter is part of the state's identity, so a changed tag makes a different end state.
    EXPECT_FALSE(dollar(u"$a$") == dollar(u"$b$"));
}

TEST(SQLHighlighter, EndStateAgreesWithTokens) {
    expectEndStatesAgree<SQLHighlighter>({
        {"CREATE FUNCTION f() RETURNS int AS $body$", "BEGIN", "  RETURN 1; -- one", "END", "$body$ LANGUAGE sql;",
         "/* multi", " line */ SELECT 'multi", "line string' FROM t;"},
    });
    // Characters that open, close or escape constructs are frequent here, so random rows often mix
    // them.
    expectEndStatesAgree<SQLHighlighter>(randomFixtures("'$/*-\\ a1:@\"`", 2000, 5));
}
