#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Highlighting/RowScanner.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// Colours a line-oriented subset of Markdown: ATX headings, thematic breaks, block quotes,
// list markers, fenced code, code spans, emphasis, strikethrough and inline links. Each row
// is judged by itself; only an open fenced code block carries over.
struct MarkdownHighlighter {
    MarkdownHighlighter() = delete;

    enum class State : uint8_t { normal, fencedCode };

    static State normalState() { return State::normal; }
    static TokenizedRow<State> tokens(std::u16string_view text, State startState);
    static State endState(std::u16string_view text, State start);
    // The tokens of one row judged in the normal state.
    static std::vector<Token> tokens(std::u16string_view text);

private:
    static bool isFenceLine(const RowScanner& row);
    static bool scanHeading(const RowScanner& row, std::vector<Token>& into);
    static bool scanHorizontalRule(const RowScanner& row, std::vector<Token>& into);
    static void scanBlockquote(const RowScanner& row, std::vector<Token>& into);
    static void scanListMarker(const RowScanner& row, std::vector<Token>& into);
    static void scanInline(const RowScanner& row, std::vector<Token>& into);
    static int64_t scanLink(const RowScanner& row, int64_t from, std::vector<Token>& into);
};

} // namespace quorvex
