/*
 * Checks shell highlighting row by row, including grammar that depends on where a word stands in a
 * command. A row case pairs the text and its starting state with the expected tokens and end
 * state. Quoted strings and here-documents continue over rows; a here-document's state also
 * remembers how to recognise its last row and whether variables in its body are coloured.
 * Variables inside a string are listed as tokens of their own after the string that contains them.
 */
#include "Highlighting/ShellHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {
using S = ShellHighlighter::State;
const S normal = S::normal();
const S singleQuoted = S::singleQuotedString();
const S doubleQuoted = S::doubleQuotedString();
// The delimiter is the bare word, without quotes or backslash: "<<-'END'" gives END with
// stripsTabs true, because of the "-", and expands false, because the word is quoted. "<< \EOF"
// also turns expansion off.
S here(std::u16string delimiter, bool stripsTabs, bool expands) {
    return S::hereDocument(std::move(delimiter), stripsTabs, expands);
}
} // namespace

// Reserved words count only where a command can start, as after ";" or "&&", so "echo if" has no
// keyword. Assignments are recognised before the command word, and after "export". A "#" starts a
// comment only at the start of a word: not in "a#b", nor after a backslash. "$1abc" stops after
// one digit, since "$1" is the whole variable.
TEST(ShellHighlighter, CommandGrammarWithinARow) {
    expectRows<ShellHighlighter>({
        {"", normal, "", normal},
        {"if true; then", normal, "keyword 'if' | punctuation ';' | keyword 'then'", normal},
        {"echo if", normal, "", normal},
        {"export A=1 B+=2", normal, "keyword 'export' | variable 'A' | variable 'B'", normal},
        {"X=1 Y=$v make all", normal, "variable 'X' | variable 'Y' | variable '$v'", normal},
        {"for i in 1 2 3; do", normal,
         "keyword 'for' | variable 'i' | keyword 'in' | number '1' | number '2' | number '3' | punctuation ';' | "
         "keyword 'do'",
         normal},
        {"case $x in", normal, "keyword 'case' | variable '$x' | keyword 'in'", normal},
        {"greet() {", normal, "declaration 'greet' | punctuation '()' | punctuation '{'", normal},
        {"function greet {", normal, "keyword 'function' | declaration 'greet' | punctuation '{'", normal},
        {"[[ -f x ]] && if", normal, "punctuation '[[' | punctuation ']]' | punctuation '&&' | keyword 'if'", normal},
        {"# comment", normal, "comment '# comment'", normal},
        {"echo a#b # c;x", normal, "comment '# c;x'", normal},
        {"echo \\# not", normal, "", normal},
        {"echo $# ${x:-d} $1abc $", normal, "variable '$#' | variable '${x:-d}' | variable '$1'", normal},
        {"cmd 2>&1 > if", normal, "number '2' | punctuation '>&' | number '1' | punctuation '>'", normal},
        {"a >& if", normal, "punctuation '>&' | keyword 'if'", normal},
        {"echo `date` $(ls) $((1+2))", normal,
         "punctuation '`' | punctuation '`' | punctuation '$(' | punctuation ')' | punctuation '$((' | "
         "punctuation '))'",
         normal},
        {R"(echo $'a\'b' $"t $u")", normal, R"(string '$'a\'b'' | string '$"t $u"' | variable '$u')", normal},
    });
}

// A row that resumes inside a string is not at the start of a command once the quote closes, so
// the "if" after it stays plain. An escaped quote does not close a double-quoted string.
TEST(ShellHighlighter, StringsAcrossRows) {
    expectRows<ShellHighlighter>({
        {R"(echo "open $x)", normal, R"(string '"open $x' | variable '$x')", doubleQuoted},
        {"echo 'open", normal, "string ''open'", singleQuoted},
        {R"(end" if)", doubleQuoted, R"(string 'end"')", normal},
        {R"(a \" b $y" z)", doubleQuoted, R"(string 'a \" b $y"' | variable '$y')", normal},
        {"x' y", singleQuoted, "string 'x''", normal},
        {"", doubleQuoted, "", doubleQuoted},
        {"", singleQuoted, "", singleQuoted},
    });
}

// The closing row must equal the delimiter exactly: "EOF " with a trailing space stays in the
// body, and leading tabs are accepted only when stripsTabs is set. With two openers on a row, the
// state holds the first delimiter, A. "<<<" opens nothing.
TEST(ShellHighlighter, HereDocuments) {
    expectRows<ShellHighlighter>({
        {"cat <<EOF", normal, "punctuation '<<' | string 'EOF'", here(u"EOF", false, true)},
        {"cat <<-'END' | grep x", normal, "punctuation '<<-' | string ''END'' | punctuation '|'",
         here(u"END", true, false)},
        {R"(cat << \EOF)", normal, R"(punctuation '<<' | string '\EOF')", here(u"EOF", false, false)},
        {"cat <<<word", normal, "punctuation '<<<'", normal},
        {"cat <<A <<B", normal, "punctuation '<<' | string 'A' | punctuation '<<' | string 'B'",
         here(u"A", false, true)},
        // A row ending inside a string does not open its here-document.
        {R"(cat <<E "x)", normal, R"(punctuation '<<' | string 'E' | string '"x')", doubleQuoted},
        {"Hi $name ${x} \\$no", here(u"EOF", false, true), "string 'Hi $name ${x} \\$no' | variable '$name' | "
                                                          "variable '${x}'",
         here(u"EOF", false, true)},
        {"Hi $name", here(u"EOF", false, false), "string 'Hi $name'", here(u"EOF", false, false)},
        {"EOF", here(u"EOF", false, true), "string 'EOF'", normal},
        {"\t\tEOF", here(u"EOF", true, true), "string '\t\tEOF'", normal},
        {"\tEOF", here(u"EOF", false, true), "string '\tEOF'", here(u"EOF", false, true)},
        {"EOF ", here(u"EOF", false, true), "string 'EOF '", here(u"EOF", false, true)},
        {"", here(u"EOF", false, true), "", here(u"EOF", false, true)},
    });
    // Both flags belong to the state's identity, because the same row can mean different things
    // under them: a tab before EOF closes one of these two and not the other.
    EXPECT_FALSE(here(u"EOF", false, true) == here(u"EOF", true, true));
    EXPECT_FALSE(here(u"EOF", false, true) == here(u"EOF", false, false));
}

TEST(ShellHighlighter, EndStateAgreesWithTokens) {
    // Several rows change more than one construct: one closes a single-quoted string and opens a
    // double-quoted one, and another opens a here-document inside "$(", which is closed only after
    // the body ends.
    expectEndStatesAgree<ShellHighlighter>({
        {"#!/bin/sh", "for f in *.txt; do", "  cat <<-EOF >> \"$f\"", "\tbody $f", "\tEOF", "done",
         "echo 'multi", "line' \"and", "more\"", "x=$(cat <<'Q'", "raw $x", "Q", ")"},
    });
    expectEndStatesAgree<ShellHighlighter>(randomFixtures("'\"$<-\\ #(){}aE`", 2000, 6));
}
