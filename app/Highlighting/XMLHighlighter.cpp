/*
 * Turns one XML row into tokens and works out whether a comment is still open at its end. These
 * are two separate passes: scanRow jumps from one '<' to the next and lets scanMarkup and scanTag
 * consume each construct, while commentSearch looks only for comment delimiters. A comment carried
 * in from the row above is closed first, and both passes start behind it. The full and the
 * state-only entry points share commentSearch and the same start offset, so their end states
 * agree.
 */
#include "Highlighting/XMLHighlighter.hpp"

#include <algorithm>

namespace quorvex {

namespace {

using namespace CharacterClass;

bool isTagNameCharacter(int32_t c) {
    return isAsciiLetter(c) || isDigit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}
// Must contain every character that scanTag handles itself, otherwise an attribute name would
// swallow it.
bool isAttributeNameStop(int32_t c) {
    return isSpace(c) || c == '"' || c == '\'' || c == '/' || c == '=' || c == '>';
}

} // namespace

// Ends because scanMarkup returns a position beyond the '<' it was given.
void XMLHighlighter::scanRow(const RowScanner& row, int64_t from, std::vector<Token>& into) {
    int64_t n = row.length();
    int64_t p = from;
    while (p < n) {
        auto open = row.find(u'<', p);
        if (!open) return;
        p = scanMarkup(row, *open, into);
    }
}

int64_t XMLHighlighter::scanMarkup(const RowScanner& row, int64_t p, std::vector<Token>& into) {
    int64_t n = row.length();
    int32_t next = row.at(p + 1);
    if (next == '?') {
        // Starting behind the '?' keeps "<?>" from closing itself with its own question mark.
        auto close = row.find(u"?>", p + 2);
        int64_t end = close ? close->upperBound.value : n;
        into.push_back({TokenKind::declaration, UTF16Range::between(p, end)});
        return end;
    }
    if (next == '!') {
        if (row.is(p + 2, '-') && row.is(p + 3, '-')) {
            // Starts behind the opener's dashes, so "<!-->" stays open; commentSearch treats it
            // the same way.
            auto close = row.find(u"-->", p + 4);
            int64_t end = close ? close->upperBound.value : n;
            into.push_back({TokenKind::comment, UTF16Range::between(p, end)});
            return end;
        }
        // Quotes and brackets are not looked at: the first '>' ends the token.
        auto close = row.find(u'>', p + 2);
        int64_t end = close ? *close + 1 : n;
        into.push_back({TokenKind::declaration, UTF16Range::between(p, end)});
        return end;
    }
    return scanTag(row, p, into);
}

// For <a b="c"> this emits punctuation 0-1, tag 1-2, attribute name 3-4, punctuation 4-5,
// attribute value 5-8 with its quotes, and punctuation 8-9, then returns 9.
int64_t XMLHighlighter::scanTag(const RowScanner& row, int64_t p, std::vector<Token>& into) {
    int64_t n = row.length();
    into.push_back({TokenKind::punctuation, UTF16Range::between(p, p + 1)});
    int64_t q = p + 1;
    if (row.is(q, '/')) {
        into.push_back({TokenKind::punctuation, UTF16Range::between(q, q + 1)});
        ++q;
    }
    int64_t nameStart = q;
    while (q < n && isTagNameCharacter(row.at(q))) ++q;
    if (q > nameStart) into.push_back({TokenKind::tag, UTF16Range::between(nameStart, q)});
    while (q < n) {
        int32_t c = row.at(q);
        if (isSpace(c)) {
            ++q;
        } else if (c == '"' || c == '\'') {
            // An unclosed quote takes the rest of the row; the next row does not continue it.
            auto close = row.find(static_cast<char16_t>(c), q + 1);
            int64_t end = close ? *close + 1 : n;
            into.push_back({TokenKind::attributeValue, UTF16Range::between(q, end)});
            q = end;
        } else if (c == '/' || c == '=') {
            into.push_back({TokenKind::punctuation, UTF16Range::between(q, q + 1)});
            ++q;
        } else if (c == '>') {
            into.push_back({TokenKind::punctuation, UTF16Range::between(q, q + 1)});
            return q + 1;
        } else {
            q = scanAttributeName(row, q, into);
        }
    }
    // The row ended inside the tag. State has no value for that, so the next row starts as
    // character data.
    return std::max(q, p + 1);
}

int64_t XMLHighlighter::scanAttributeName(const RowScanner& row, int64_t q, std::vector<Token>& into) {
    int64_t end = q;
    while (end < row.length() && !isAttributeNameStop(row.at(end))) ++end;
    // scanTag calls this only on a character that is not a stop; stepping on by one keeps any
    // other caller from looping in place.
    if (end == q) return q + 1;
    into.push_back({TokenKind::attributeName, UTF16Range::between(q, end)});
    return end;
}

// Each turn skips one complete comment, so "<!-- a --> b <!-- c" passes the first and reports the
// second as open.
XMLHighlighter::State XMLHighlighter::commentSearch(const RowScanner& row, int64_t from) {
    int64_t p = from;
    while (true) {
        auto open = row.find(u"<!--", p);
        if (!open) return State::normal;
        auto close = row.find(u"-->", open->upperBound.value);
        if (!close) return State::blockComment;
        p = close->upperBound.value;
    }
}

// An unclosed comment still gets a token up to the row's end, but the fact that it is open is not
// reported.
std::vector<Token> XMLHighlighter::tokens(std::u16string_view text) {
    std::vector<Token> result;
    result.reserve(typicalTokensPerRow);
    scanRow(RowScanner(text), 0, result);
    return result;
}

TokenizedRow<XMLHighlighter::State> XMLHighlighter::tokens(std::u16string_view text, State startState) {
    RowScanner row(text);
    TokenizedRow<State> result;
    result.tokens.reserve(typicalTokensPerRow);
    int64_t from = 0;
    if (startState == State::blockComment) {
        auto closed = row.closeCarriedComment(u"-->", &result.tokens);
        // The whole row lies inside the comment, so there is no markup to scan.
        if (!closed) {
            result.endState = State::blockComment;
            return result;
        }
        from = *closed;
    }
    scanRow(row, from, result.tokens);
    result.endState = commentSearch(row, from);
    return result;
}

XMLHighlighter::State XMLHighlighter::endState(std::u16string_view text, State start) {
    RowScanner row(text);
    int64_t from = 0;
    if (start == State::blockComment) {
        auto closed = row.closeCarriedComment(u"-->", nullptr);
        if (!closed) return State::blockComment;
        from = *closed;
    }
    return commentSearch(row, from);
}

} // namespace quorvex
