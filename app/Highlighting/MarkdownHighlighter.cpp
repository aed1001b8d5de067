/*
 * Colours Markdown row by row, with an open code fence as the only thing carried between rows. In
 * the normal state a row is tried as a heading, then as a horizontal rule, then as a fence line,
 * and the first match ends the work. Other rows pass through the quote, list marker and inline
 * scans, which all append to the same list. Inside a fence the row gets a single token and no
 * scan. Broad tokens are added before the punctuation lying on them, since later tokens win the
 * colour.
 */
#include "Highlighting/MarkdownHighlighter.hpp"

namespace quorvex {

namespace {

using namespace CharacterClass;

// Leading spaces (tabs are ordinary characters here).
int64_t indentOf(const RowScanner& row) {
    int64_t i = 0;
    while (i < row.length() && row.at(i) == ' ') ++i;
    return i;
}

// Offset of the first position p >= from holding `unit` at p and p + 1.
std::optional<int64_t> findPair(const RowScanner& row, char16_t unit, int64_t from) {
    for (int64_t p = from; p + 1 < row.length(); ++p) {
        if (row.at(p) == unit && row.at(p + 1) == unit) return p;
    }
    return std::nullopt;
}

void wholeRow(const RowScanner& row, TokenKind kind, std::vector<Token>& into) {
    if (row.length() > 0) into.push_back({kind, UTF16Range::between(0, row.length())});
}

} // namespace

// Accepts up to three leading spaces and a run of at least three backticks or tildes. What follows
// the run is not examined, so "```cpp" counts as well.
bool MarkdownHighlighter::isFenceLine(const RowScanner& row) {
    int64_t indent = indentOf(row);
    if (indent > 3 || indent == row.length()) return false;
    int32_t fence = row.at(indent);
    if (fence != '`' && fence != '~') return false;
    int64_t end = indent;
    while (row.at(end) == fence) ++end;
    return end - indent >= 3;
}

// Like scanHorizontalRule, it appends tokens only when it returns true, so a failed try leaves the
// list as it was for the next scan.
bool MarkdownHighlighter::scanHeading(const RowScanner& row, std::vector<Token>& into) {
    int64_t indent = indentOf(row);
    if (indent > 3 || indent == row.length()) return false;
    int64_t end = indent;
    while (row.at(end) == '#') ++end;
    int64_t run = end - indent;
    if (run < 1 || run > 6) return false;
    // The hashes must be followed by a space or end the row, so "#tag" is not a heading.
    if (end < row.length() && row.at(end) != ' ') return false;
    // The heading goes in first so that the hashes take the punctuation colour while staying bold:
    // "## Title" gives heading [0, 8) and punctuation [0, 2).
    into.push_back({TokenKind::heading, UTF16Range::between(indent, row.length())});
    into.push_back({TokenKind::punctuation, UTF16Range::between(indent, end)});
    return true;
}

bool MarkdownHighlighter::scanHorizontalRule(const RowScanner& row, std::vector<Token>& into) {
    int64_t indent = indentOf(row);
    if (indent > 3 || indent == row.length()) return false;
    int32_t mark = row.at(indent);
    if (mark != '*' && mark != '-' && mark != '_') return false;
    int64_t count = 0;
    // Any unit other than the mark or a space rules the row out: "* * *" counts three marks and
    // passes, "- item" stops at the 'i'.
    for (int64_t i = indent; i < row.length(); ++i) {
        int32_t c = row.at(i);
        if (c == mark) {
            ++count;
        } else if (c != ' ') {
            return false;
        }
    }
    if (count < 3) return false;
    into.push_back({TokenKind::punctuation, UTF16Range::between(0, row.length())});
    return true;
}

void MarkdownHighlighter::scanBlockquote(const RowScanner& row, std::vector<Token>& into) {
    int64_t indent = indentOf(row);
    if (indent <= 3 && row.is(indent, '>')) into.push_back({TokenKind::blockquote, UTF16Range::between(indent, row.length())});
}

// Indentation of any depth is accepted, which covers nested lists. "12. x" marks [0, 3), digits
// and dot together.
void MarkdownHighlighter::scanListMarker(const RowScanner& row, std::vector<Token>& into) {
    int64_t i = indentOf(row);
    int32_t c = row.at(i);
    if (c == '*' || c == '+' || c == '-') {
        // The space is required so that "**bold**" at the start of a row is left to the inline
        // scan.
        if (row.is(i + 1, ' ')) into.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 1)});
        return;
    }
    int64_t end = i;
    while (isDigit(row.at(end))) ++end;
    if (end > i && (row.is(end, '.') || row.is(end, ')')) && row.is(end + 1, ' ')) {
        into.push_back({TokenKind::punctuation, UTF16Range::between(i, end + 1)});
    }
}

// Returns where the inline scan goes on. On failure that is just past the bracket, with nothing
// appended, so the text after it is still scanned. For "[a](b)" the text is [1, 2), the address
// [4, 5), the punctuation [0, 1), [2, 4) and [5, 6), and the result is 6.
int64_t MarkdownHighlighter::scanLink(const RowScanner& row, int64_t i, std::vector<Token>& into) {
    auto q = row.find(u']', i + 1);
    if (!q || !row.is(*q + 1, '(') || *q + 2 >= row.length()) return i + 1;
    auto r = row.find(u')', *q + 2);
    if (!r) return i + 1;
    if (*q > i + 1) into.push_back({TokenKind::linkText, UTF16Range::between(i + 1, *q)});
    if (*r > *q + 2) into.push_back({TokenKind::url, UTF16Range::between(*q + 2, *r)});
    into.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 1)});
    into.push_back({TokenKind::punctuation, UTF16Range::between(*q, *q + 2)});
    into.push_back({TokenKind::punctuation, UTF16Range::between(*r, *r + 1)});
    return *r + 1;
}

// One pass in which a matched construct is stepped over whole, so constructs do not nest: a code
// span inside strong text gets no token of its own. An opener without a closer on the same row is
// passed over as plain text.
void MarkdownHighlighter::scanInline(const RowScanner& row, std::vector<Token>& into) {
    int64_t n = row.length();
    int64_t i = 0;
    while (i < n) {
        int32_t c = row.at(i);
        if (c == '`') {
            auto q = row.find(u'`', i + 1);
            if (q) {
                into.push_back({TokenKind::code, UTF16Range::between(i, *q + 1)});
                i = *q + 1;
            } else {
                ++i;
            }
        } else if (c == '*' || c == '_') {
            auto unit = static_cast<char16_t>(c);
            // The double mark is tested before the single one. For "**a**" the closer is found at
            // 3, giving strong [0, 5) with punctuation [0, 2) and [3, 5).
            if (row.at(i + 1) == c) {
                auto p = findPair(row, unit, i + 2);
                if (!p) {
                    // Both marks are skipped. Moving on by one would let the second star of "**a*"
                    // open an emphasis that the last star closes.
                    i += 2;
                    continue;
                }
                into.push_back({TokenKind::strong, UTF16Range::between(i, *p + 2)});
                into.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 2)});
                into.push_back({TokenKind::punctuation, UTF16Range::between(*p, *p + 2)});
                i = *p + 2;
            } else {
                auto p = row.find(unit, i + 1);
                if (!p) {
                    ++i;
                    continue;
                }
                into.push_back({TokenKind::emphasis, UTF16Range::between(i, *p + 1)});
                into.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 1)});
                into.push_back({TokenKind::punctuation, UTF16Range::between(*p, *p + 1)});
                i = *p + 1;
            }
        } else if (c == '~' && row.at(i + 1) == '~') {
            auto p = findPair(row, u'~', i + 2);
            if (!p) {
                i += 2;
                continue;
            }
            // Unlike strong and emphasis, this token leaves the markers out, so the tildes are not
            // struck through: "~~ab~~" strikes [2, 4) only. An empty inside adds no token.
            if (*p > i + 2) into.push_back({TokenKind::strikethrough, UTF16Range::between(i + 2, *p)});
            into.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 2)});
            into.push_back({TokenKind::punctuation, UTF16Range::between(*p, *p + 2)});
            i = *p + 2;
        } else if (c == '[') {
            i = scanLink(row, i, into);
        } else {
            ++i;
        }
    }
}

std::vector<Token> MarkdownHighlighter::tokens(std::u16string_view text) {
    RowScanner row(text);
    std::vector<Token> result;
    result.reserve(typicalTokensPerRow);
    // The rule must be tried before the list marker, otherwise "- - -" would be marked as a list
    // item.
    if (scanHeading(row, result) || scanHorizontalRule(row, result)) return result;
    if (isFenceLine(row)) {
        wholeRow(row, TokenKind::punctuation, result);
        return result;
    }
    scanBlockquote(row, result);
    scanListMarker(row, result);
    scanInline(row, result);
    return result;
}

TokenizedRow<MarkdownHighlighter::State> MarkdownHighlighter::tokens(std::u16string_view text, State startState) {
    RowScanner row(text);
    bool fence = isFenceLine(row);
    if (startState == State::normal) {
        return {tokens(text), fence ? State::fencedCode : State::normal};
    }
    TokenizedRow<State> result;
    // Inside a fence the text is not scanned, so a '#' or '*' in code stays code; the closing
    // fence row is punctuation instead.
    wholeRow(row, fence ? TokenKind::punctuation : TokenKind::code, result.tokens);
    result.endState = fence ? State::normal : State::fencedCode;
    return result;
}

MarkdownHighlighter::State MarkdownHighlighter::endState(std::u16string_view text, State start) {
    // Only a fence line changes the state, and it flips it either way, which matches the end
    // states that tokens gives.
    if (!isFenceLine(RowScanner(text))) return start;
    return start == State::normal ? State::fencedCode : State::normal;
}

} // namespace quorvex
