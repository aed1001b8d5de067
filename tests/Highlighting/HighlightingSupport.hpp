/*
 * Shared helpers for the highlighter tests: they convert between UTF-8 literals and UTF-16 rows,
 * print token lists as text and drive a highlighter over test rows. The two check templates expect
 * a highlighter to offer a State type, tokens() and endState(), and the fixture check also needs
 * normalState(). One compares exact tokens from a table; the other needs no expected tokens,
 * because it holds the highlighter's two scans against each other, and so it can also take the
 * random fixtures.
 */
#pragma once

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Highlighting/Highlighter.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex::testing {

inline std::u16string u16(std::string_view utf8) {
    // A UTF-8 sequence never decodes to more UTF-16 units than it has bytes, so this size is
    // enough; resize then trims it. "é" is two bytes but one unit. A result that fills the buffer
    // exactly leaves no room for a terminator, which ICU reports as a warning, not an error.
    std::u16string result(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    result.resize(static_cast<std::size_t>(length));
    return result;
}

inline std::string utf8(std::u16string_view text) {
    // Three bytes per unit is the worst case: a surrogate pair needs four bytes for its two units,
    // and a lone surrogate becomes U+FFFD, which takes three.
    std::string result(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    result.resize(static_cast<std::size_t>(length));
    return result;
}

inline const char* kindName(TokenKind kind) {
    // Indexed by the enum's integer value, so the names must stay in the order in which TokenKind
    // declares its kinds.
    static const char* names[] = {"punctuation", "comment",  "string",        "number",        "literal",
                                  "keyword",     "variable", "key",           "tag",           "attributeName",
                                  "attributeValue", "declaration", "anchor",  "heading",       "code",
                                  "emphasis",    "strong",   "strikethrough", "linkText",      "url",
                                  "blockquote"};
    return names[static_cast<int>(kind)];
}

// Tokens as "kind 'text' | kind 'text' …", in list order; a range outside the row shows as such.
inline std::string describe(std::u16string_view row, const std::vector<Token>& tokens) {
    std::string result;
    for (const Token& token : tokens) {
        if (!result.empty()) result += " | ";
        result += kindName(token.kind);
        // Tested before substr, which throws when the start lies past the end of the row. A bad
        // range thus shows up as text in the failure message instead of ending the test with an
        // exception.
        if (token.range.lowerBound.value < 0 || token.range.upperBound.value < token.range.lowerBound.value ||
            token.range.upperBound.value > static_cast<int64_t>(row.size())) {
            result += " <out of row " + std::to_string(token.range.lowerBound.value) + "," +
                      std::to_string(token.range.upperBound.value) + ">";
        } else {
            result += " '" + utf8(row.substr(token.range.lowerBound.value, token.range.count())) + "'";
        }
    }
    return result;
}

template <class State>
struct RowCase {
    std::string row;
    State start;
    std::string tokens; // describe() of the expected tokens
    State end;
};

// Each case: the row's tokens and end state from its start state, and endState agreeing.
template <Highlighter H>
void expectRows(const std::vector<RowCase<typename H::State>>& cases) {
    for (const auto& c : cases) {
        // Names the row in each failure below. The checks are EXPECTs, so one failing case does
        // not stop the rest of the table.
        SCOPED_TRACE("row: \"" + c.row + "\"");
        std::u16string row = u16(c.row);
        auto result = H::tokens(row, c.start);
        EXPECT_EQ(describe(row, result.tokens), c.tokens);
        EXPECT_TRUE(result.endState == c.end) << "end state differs";
        EXPECT_TRUE(H::endState(row, c.start) == c.end) << "endState differs";
    }
}

// Over every row of the fixtures, in every start state that the fixtures reach: endState
// equals the token scan's end state, and every token lies within its row.
template <Highlighter H>
void expectEndStatesAgree(const std::vector<std::vector<std::string>>& fixtures) {
    using State = typename H::State;
    // States are collected in the order they are first met. The linear search asks nothing of
    // State but equality, and the list stays short.
    std::vector<State> reached{H::normalState()};
    std::vector<std::u16string> rows;
    for (const auto& fixture : fixtures) {
        // Every fixture starts afresh in the normal state, and each row then starts where the row
        // before it ended, as in a document.
        State state = H::normalState();
        for (const auto& line : fixture) {
            rows.push_back(u16(line));
            state = H::tokens(rows.back(), state).endState;
            if (std::find(reached.begin(), reached.end(), state) == reached.end()) reached.push_back(state);
        }
    }
    // Crosses each row with each state reached anywhere, so a row is also tried in states it did
    // not meet in its own fixture.
    for (const auto& row : rows) {
        for (const auto& start : reached) {
            auto result = H::tokens(row, start);
            // ASSERT leaves the function at the first failure, which keeps thousands of random
            // rows from flooding the output.
            ASSERT_TRUE(H::endState(row, start) == result.endState) << "row: " << utf8(row);
            for (const Token& token : result.tokens) {
                ASSERT_TRUE(token.range.lowerBound.value >= 0 && token.range.lowerBound.value <= token.range.upperBound.value &&
                            token.range.upperBound.value <= static_cast<int64_t>(row.size()))
                    << "row: " << utf8(row) << " tokens: " << describe(row, result.tokens);
            }
        }
    }
}

// Random rows over the characters that matter to a highlighter, chained through their end states.
inline std::vector<std::vector<std::string>> randomFixtures(std::string_view alphabet, int count, unsigned seed) {
    // The standard fixes the sequence of mt19937 for a given seed, and plain modulo avoids the
    // library-dependent distributions, so a failing row can be reproduced from its seed.
    std::mt19937 random(seed);
    std::vector<std::vector<std::string>> fixtures(1);
    for (int i = 0; i < count; ++i) {
        std::string row;
        // Lengths run from 0 to 23, so empty rows occur too. The alphabet must not be empty, since
        // its size is a divisor below.
        int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) row += alphabet[random() % alphabet.size()];
        fixtures.back().push_back(row);
        // About one row in fifty ends its fixture, which sends the state back to normal. The last
        // fixture may stay empty; the check then has no rows to take from it.
        if (random() % 50 == 0) fixtures.emplace_back();
    }
    return fixtures;
}

} // namespace quorvex::testing
