/*
 * Colours YAML rows one at a time and tracks block scalars across them. rowEndState first decides
 * whether the row belongs to a scalar opened earlier; if so, the whole row is one string and the
 * state passes on unchanged. Otherwise the single-row tokens() scans it from left to right, and
 * opensBlockScalar separately checks whether it starts a scalar. Quoted strings are not carried
 * over, so each ends at the row's end at the latest. Both public entry points that take a state
 * use rowEndState, which keeps their end states equal.
 */
#include "Highlighting/YAMLHighlighter.hpp"

#include <algorithm>
#include <array>

namespace quorvex {

namespace {

using namespace CharacterClass;

// Lower case only. A word with a new first letter also needs that letter in matchLiteral's early
// check.
constexpr std::array<std::u16string_view, 7> literalWords{u"true", u"false", u"null", u"yes", u"no", u"on", u"off"};

bool isLiteralDelimiter(int32_t c) {
    return isSpace(c) || c == '#' || c == ',' || c == ':' || c == ']' || c == '}';
}
bool isNumberCharacter(int32_t c) {
    return isDigit(c) || c == 'e' || c == 'E' || c == '+' || c == '-' || c == '.';
}
bool isAnchorStop(int32_t c) { return isSpace(c) || c == ':'; }
// The indentation digit and the chomping sign that may follow '|' or '>'.
bool isHeaderCharacter(int32_t c) { return c == '+' || c == '-' || (c >= '1' && c <= '9'); }

// Tabs do not count as indentation. The loop has no length check and relies on at() not yielding a
// space past the row's end.
int64_t leadingSpaces(const RowScanner& row) {
    int64_t i = 0;
    while (row.at(i) == ' ') ++i;
    return i;
}

} // namespace

bool YAMLHighlighter::isDocumentSeparator(const RowScanner& row) {
    if (!row.matches(0, u"---") && !row.matches(0, u"...")) return false;
    for (int64_t i = 3; i < row.length(); ++i) {
        if (!isSpace(row.at(i))) return false;
    }
    return true;
}

std::optional<int64_t> YAMLHighlighter::matchLiteral(const RowScanner& row, int64_t from) {
    // The end of the row is tested first, so at() is asked only about positions inside it.
    auto endsLiteral = [&](int64_t end) { return end == row.length() || isLiteralDelimiter(row.at(end)); };
    if (row.is(from, '~')) {
        if (endsLiteral(from + 1)) return from + 1;
        return std::nullopt;
    }
    int32_t first = row.at(from);
    if (first != 't' && first != 'f' && first != 'n' && first != 'y' && first != 'o') return std::nullopt;
    for (std::u16string_view word : literalWords) {
        int64_t end = from + static_cast<int64_t>(word.size());
        // The character behind the word decides: "no" matches in "no, x" but not in "note".
        if (row.matches(from, word) && endsLiteral(end)) return end;
    }
    return std::nullopt;
}

// Works backwards from the colon, because the scan learns that text was a key only on reaching it.
// The key is therefore added after tokens already made for the same characters: "a": 1 with its
// quotes gives string 0-3, key 0-3, punctuation 3-4 and number 5-6.
void YAMLHighlighter::scanKey(const RowScanner& row, int64_t colon, std::vector<Token>& into) {
    if (colon <= 0) return;
    int32_t before = row.at(colon - 1);
    if (before == '"' || before == '\'') {
        // Looks for the matching opening quote so that a quoted key may contain spaces. If there
        // is none, the search for white space below applies.
        for (int64_t u = colon - 2; u >= 0; --u) {
            if (row.at(u) == before) {
                into.push_back({TokenKind::key, UTF16Range::between(u, colon)});
                return;
            }
        }
    }
    int64_t start = colon;
    while (start > 0 && !isSpace(row.at(start - 1))) --start;
    if (start < colon) into.push_back({TokenKind::key, UTF16Range::between(start, colon)});
}

std::vector<Token> YAMLHighlighter::tokens(std::u16string_view text) {
    RowScanner row(text);
    std::vector<Token> result;
    result.reserve(typicalTokensPerRow);
    int64_t n = row.length();
    if (isDocumentSeparator(row)) {
        result.push_back({TokenKind::punctuation, UTF16Range::between(0, n)});
        return result;
    }
    int64_t i = 0;
    while (i < n && isSpace(row.at(i))) ++i;
    if (i == n) return result;
    // The dash must stand alone; in "-1" it is left for the number branch.
    if (row.is(i, '-') && (i + 1 == n || row.is(i + 1, ' ') || row.is(i + 1, '\t'))) {
        result.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 1)});
        ++i;
        while (row.is(i, ' ') || row.is(i, '\t')) ++i;
    }
    while (i < n) {
        int32_t c = row.at(i);
        if (c == '"') {
            // An escape skips two characters, so \" does not close the string. A backslash at the
            // end of the row takes q past n, hence the min below.
            int64_t q = i + 1;
            while (q < n && row.at(q) != '"') q += row.is(q, '\\') ? 2 : 1;
            int64_t end = std::min(q + 1, n);
            result.push_back({TokenKind::string, UTF16Range::between(i, end)});
            i = end;
        } else if (c == '\'') {
            // A doubled quote needs no special case: 'a''b' becomes two adjoining strings, 0-3 and
            // 3-6.
            auto close = row.find(u'\'', i + 1);
            int64_t end = close ? *close + 1 : n;
            result.push_back({TokenKind::string, UTF16Range::between(i, end)});
            i = end;
        } else if (c == '!' || c == '&' || c == '*') {
            int64_t end = i + 1;
            while (end < n && !isAnchorStop(row.at(end))) ++end;
            result.push_back({TokenKind::anchor, UTF16Range::between(i, end)});
            // Without white space before it, as in "a#b", the '#' is ordinary text.
            i = end;
        } else if (c == '#' && (i == 0 || isSpace(row.at(i - 1)))) {
            result.push_back({TokenKind::comment, UTF16Range::between(i, n)});
            return result;
        } else if (c == ':' && (i + 1 == n || isSpace(row.at(i + 1)))) {
            scanKey(row, i, result);
            result.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 1)});
            ++i;
        } else if (c == '|' || c == '>') {
            result.push_back({TokenKind::punctuation, UTF16Range::between(i, i + 1)});
            ++i;
        } else if (c == '~' || (c >= 'a' && c <= 'z')) {
            if (auto end = matchLiteral(row, i)) {
                result.push_back({TokenKind::literal, UTF16Range::between(i, *end)});
                i = *end;
            } else {
                ++i;
            }
        } else if (isDigit(c) || (c == '-' && isDigit(row.at(i + 1)))) {
            int64_t end = i + 1;
            while (end < n && isNumberCharacter(row.at(end))) ++end;
            result.push_back({TokenKind::number, UTF16Range::between(i, end)});
            i = end;
        } else {
            ++i;
        }
    }
    return result;
}

// For "  a: |-" the value starts at 5, the header ends at 7, which is the row's length, and the
// result is true. rowEndState then stores an indent of 2.
bool YAMLHighlighter::opensBlockScalar(const RowScanner& row) {
    int64_t n = row.length();
    int64_t i = leadingSpaces(row);
    if (i == n) return false;
    bool inSingle = false, inDouble = false;
    std::optional<int64_t> valueStart;
    for (; i < n; ++i) {
        int32_t c = row.at(i);
        if (c == '\'' && !inDouble) {
            inSingle = !inSingle;
        } else if (c == '"' && !inSingle) {
            inDouble = !inDouble;
        } else if (c == ':' && !inSingle && !inDouble) {
            // Nothing follows the colon, so no indicator can stand on this row.
            if (i + 1 == n) return false;
            // Later colons overwrite earlier ones, so the last one outside quotes marks the value.
            if (row.is(i + 1, ' ')) valueStart = i + 2;
        }
    }
    if (!valueStart) return false;
    int64_t j = *valueStart;
    while (row.is(j, ' ')) ++j;
    if (!row.is(j, '|') && !row.is(j, '>')) return false;
    ++j;
    while (isHeaderCharacter(row.at(j))) ++j;
    // Only a space, a comment or the row's end may follow the header; "a: |b" is a plain value.
    return j == n || row.is(j, ' ') || row.is(j, '#');
}

// Blank rows belong to the scalar whatever their indentation. Others must be indented deeper than
// the opening row: after an indent of 2, three spaces continue and two end it.
bool YAMLHighlighter::continuesBlockScalar(const RowScanner& row, int64_t parentIndent) {
    bool blank = true;
    for (int64_t i = 0; i < row.length() && blank; ++i) blank = row.is(i, ' ') || row.is(i, '\t');
    return blank || leadingSpaces(row) > parentIndent;
}

YAMLHighlighter::State YAMLHighlighter::rowEndState(const RowScanner& row, State start, bool& continuesScalar) {
    continuesScalar = start.kind == State::Kind::blockScalar && continuesBlockScalar(row, start.indent);
    // Returning start keeps the opening row's indent; taking this row's own would end the scalar
    // at the next row of equal depth.
    if (continuesScalar) return start;
    // The row that ends a scalar is examined like any other and may open the next one.
    return opensBlockScalar(row) ? State::blockScalar(leadingSpaces(row)) : State::normal();
}

TokenizedRow<YAMLHighlighter::State> YAMLHighlighter::tokens(std::u16string_view text, State startState) {
    RowScanner row(text);
    bool continuesScalar = false;
    TokenizedRow<State> result;
    result.endState = rowEndState(row, startState, continuesScalar);
    if (!continuesScalar) {
        result.tokens = tokens(text);
    } else if (row.length() > 0) {
        result.tokens.push_back({TokenKind::string, UTF16Range::between(0, row.length())});
    }
    return result;
}

YAMLHighlighter::State YAMLHighlighter::endState(std::u16string_view text, State start) {
    bool continuesScalar = false;
    return rowEndState(RowScanner(text), start, continuesScalar);
}

} // namespace quorvex
