/*
 * Splits a JSON row into tokens in one left-to-right pass and works out whether a block comment is
 * still open at its end. Both the full scan and the cheaper end-state scan first finish a comment
 * carried over from the previous row, then go on in the normal state. They share the string
 * skipper, which keeps them agreed on where strings end and so on which comment openers count.
 * Characters that fit no token are passed over one at a time.
 */
#include "Highlighting/JSONHighlighter.hpp"

#include <array>

namespace quorvex {

namespace {

using namespace CharacterClass;

bool isStructural(int32_t c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
}
bool isNumberCharacter(int32_t c) {
    return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

constexpr std::array<std::u16string_view, 3> literalWords{u"true", u"false", u"null"};

} // namespace

// Expects the opening quote at from. Without a closing quote the end is the row length, so an
// unfinished string takes the rest of the row but does not carry over to the next.
JSONHighlighter::StringEnd JSONHighlighter::skipString(const RowScanner& row, int64_t from) {
    int64_t n = row.length();
    int64_t q = from + 1;
    while (q < n) {
        int32_t c = row.at(q);
        if (c == '"') return {q + 1, true};
        // A backslash takes the next unit with it, so an escaped quote does not close the string:
        // in "a\"b" the step goes from offset 2 to 4 and the end is 6. A backslash in the last
        // unit advances by one only, which keeps q from passing n.
        q += (c == '\\' && q + 1 < n) ? 2 : 1;
    }
    return {n, false};
}

int64_t JSONHighlighter::scanString(const RowScanner& row, int64_t from, std::vector<Token>& into) {
    StringEnd string = skipString(row, from);
    TokenKind kind = TokenKind::string;
    // Only a closed string can be a key; an unclosed one has already run to the end of the row.
    if (string.closed) {
        int64_t q = string.end;
        while (q < row.length() && isSpace(row.at(q))) ++q;
        if (row.is(q, ':')) kind = TokenKind::key;
    }
    into.push_back({kind, UTF16Range::between(from, string.end)});
    return string.end;
}

JSONHighlighter::State JSONHighlighter::scanRow(const RowScanner& row, int64_t from, std::vector<Token>& into) {
    int64_t n = row.length();
    int64_t p = from;
    while (p < n) {
        int32_t c = row.at(p);
        if (isStructural(c)) {
            into.push_back({TokenKind::punctuation, UTF16Range::between(p, p + 1)});
            ++p;
        } else if (c == '"') {
            p = scanString(row, p, into);
        } else if (isDigit(c) || c == '-') {
            // Takes the longest stretch of number characters without checking its grammar, so
            // -1.5e+3 is one token.
            int64_t end = p + 1;
            while (end < n && isNumberCharacter(row.at(end))) ++end;
            into.push_back({TokenKind::number, UTF16Range::between(p, end)});
            p = end;
        } else if (c == '/') {
            int32_t next = row.at(p + 1);
            if (next == '/') {
                into.push_back({TokenKind::comment, UTF16Range::between(p, n)});
                return State::normal;
            }
            if (next == '*') {
                auto close = row.find(u"*/", p + 2);
                int64_t end = close ? close->upperBound.value : n;
                into.push_back({TokenKind::comment, UTF16Range::between(p, end)});
                if (!close) return State::blockComment;
                p = end;
            } else {
                ++p;
            }
        } else if (c >= 'a' && c <= 'z') {
            int64_t matched = 0;
            for (std::u16string_view word : literalWords) {
                auto k = static_cast<int64_t>(word.size());
                // The unit after the word is checked as well, so "true" at the front of "trueish"
                // is not taken as a literal.
                if (row.matches(p, word) && !isWord(row.at(p + k))) {
                    matched = k;
                    break;
                }
            }
            if (matched > 0) {
                into.push_back({TokenKind::literal, UTF16Range::between(p, p + matched)});
                p += matched;
            } else {
                ++p;
            }
        } else {
            ++p;
        }
    }
    return State::normal;
}

std::vector<Token> JSONHighlighter::tokens(std::u16string_view text) {
    std::vector<Token> result;
    result.reserve(typicalTokensPerRow);
    scanRow(RowScanner(text), 0, result);
    return result;
}

TokenizedRow<JSONHighlighter::State> JSONHighlighter::tokens(std::u16string_view text, State startState) {
    RowScanner row(text);
    TokenizedRow<State> result;
    result.tokens.reserve(typicalTokensPerRow);
    int64_t from = 0;
    if (startState == State::blockComment) {
        // Gives the offset just past the comment's close, where normal scanning resumes, or
        // nothing when the comment covers this row too.
        auto closed = row.closeCarriedComment(u"*/", &result.tokens);
        if (!closed) {
            result.endState = State::blockComment;
            return result;
        }
        from = *closed;
    }
    result.endState = scanRow(row, from, result.tokens);
    return result;
}

JSONHighlighter::State JSONHighlighter::endState(std::u16string_view text, State start) {
    RowScanner row(text);
    int64_t n = row.length();
    int64_t p = 0;
    if (start == State::blockComment) {
        auto closed = row.closeCarriedComment(u"*/", nullptr);
        if (!closed) return State::blockComment;
        p = *closed;
    }
    while (p < n) {
        int32_t c = row.at(p);
        if (c == '"') {
            p = skipString(row, p).end;
        } else if (c == '/' && row.is(p + 1, '/')) {
            return State::normal;
        } else if (c == '/' && row.is(p + 1, '*')) {
            auto close = row.find(u"*/", p + 2);
            if (!close) return State::blockComment;
            p = close->upperBound.value;
        } else {
            ++p;
        }
    }
    return State::normal;
}

} // namespace quorvex
