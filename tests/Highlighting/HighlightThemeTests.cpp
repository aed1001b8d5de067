/*
 * Checks the standard theme in two steps: which style each token kind maps to, and how a row's
 * tokens flatten into styled runs. The first test reads the style table directly. The second hands
 * styledRuns a row length and a token list and compares the whole returned vector, so run
 * boundaries, their order and plain gaps all count. Expected runs are built with a small helper
 * whose defaults stand for unstyled text.
 */
#include "Highlighting/HighlightTheme.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;

namespace {

// Leaving out the colour gives nullopt, meaning that no token coloured the text. So run(8, 9) is
// an unstyled gap, not text in some default colour.
StyledRun run(int64_t lower, int64_t upper, std::optional<DynamicColor> color = std::nullopt, bool bold = false,
              bool struck = false) {
    return {UTF16Range::between(lower, upper), color, bold, struck};
}

} // namespace

TEST(HighlightTheme, StandardStylesAndColours) {
    const HighlightTheme& theme = HighlightTheme::standard();
    DynamicColor string = SyntaxColor::color(SyntaxColor::string);
    // One DynamicColor resolves to a different value in each appearance. The later checks can
    // therefore compare DynamicColor values without choosing light or dark.
    EXPECT_EQ(string.resolved(Appearance::dark), 0xFC6A5Du);
    EXPECT_EQ(string.resolved(Appearance::light), 0xC41A16u);

    EXPECT_EQ(theme.style(TokenKind::heading), (TokenStyle{SyntaxColor::color(SyntaxColor::name), true, false}));
    // Strong carries no colour of its own, which lets an overlapping token's colour show through,
    // as the emphasis case in the next test relies on.
    EXPECT_EQ(theme.style(TokenKind::strong), (TokenStyle{std::nullopt, true, false}));
    EXPECT_EQ(theme.style(TokenKind::strikethrough), (TokenStyle{std::nullopt, false, true}));
    EXPECT_EQ(theme.style(TokenKind::literal)->color, SyntaxColor::color(SyntaxColor::keyword));
    EXPECT_EQ(theme.style(TokenKind::attributeValue)->color, string);
    EXPECT_EQ(theme.style(TokenKind::anchor)->color, SyntaxColor::color(SyntaxColor::declaration));
    EXPECT_EQ(theme.style(TokenKind::blockquote)->color, SyntaxColor::color(SyntaxColor::comment));
    // A kind counted in tokenKindCount but given no style fails here, and the streamed index tells
    // which one it is.
    for (int k = 0; k < tokenKindCount; ++k) EXPECT_TRUE(theme.styles[k].has_value()) << k;
}

TEST(HighlightTheme, StyledRunsApplyTokensInListOrder) {
    const HighlightTheme& theme = HighlightTheme::standard();
    auto color = [](SyntaxColor::Name name) { return SyntaxColor::color(name); };

    EXPECT_TRUE(theme.styledRuns(0, {}).empty());
    // A row without tokens still gives one plain run over its full length, while a row of length 0
    // gives no run at all.
    EXPECT_EQ(theme.styledRuns(5, {}), (std::vector<StyledRun>{run(0, 5)}));

    // Heading: coloured and bold; its punctuation recolours the "#" only, which stays bold.
    std::vector<Token> heading{{TokenKind::heading, UTF16Range::between(0, 7)}, {TokenKind::punctuation, UTF16Range::between(0, 1)}};
    EXPECT_EQ(theme.styledRuns(7, heading), (std::vector<StyledRun>{
                                                run(0, 1, color(SyntaxColor::punctuation), true),
                                                run(1, 7, color(SyntaxColor::name), true),
                                            }));

    // Strong and strikethrough change only the font and the line: the emphasis colour stays.
    std::vector<Token> inline_{{TokenKind::emphasis, UTF16Range::between(0, 4)},
                               {TokenKind::strong, UTF16Range::between(2, 6)},
                               {TokenKind::strikethrough, UTF16Range::between(3, 8)},
                               {TokenKind::string, UTF16Range::between(8, 8)},      // empty: nothing
                               {TokenKind::comment, UTF16Range::between(9, 50)}};   // clipped to the row
    // The token edges 2, 3, 4, 6, 8 and 9 cut the row. From 2 to 3 emphasis and strong overlap; at
    // 4 the emphasis ends, so the colour drops to nullopt while bold goes on to 6 and the strike
    // to 8. Nothing covers 8 to 9, yet that piece still gets a run.
    EXPECT_EQ(theme.styledRuns(10, inline_), (std::vector<StyledRun>{
                                                 run(0, 2, color(SyntaxColor::keyword)),
                                                 run(2, 3, color(SyntaxColor::keyword), true),
                                                 run(3, 4, color(SyntaxColor::keyword), true, true),
                                                 run(4, 6, std::nullopt, true, true),
                                                 run(6, 8, std::nullopt, false, true),
                                                 run(8, 9),
                                                 run(9, 10, color(SyntaxColor::comment)),
                                             }));

    // Where tokens overlap the later one's colour wins (a YAML quoted key).
    std::vector<Token> key{{TokenKind::string, UTF16Range::between(0, 3)}, {TokenKind::key, UTF16Range::between(0, 3)}};
    // Both tokens span 0 to 3, so a single run comes out. The order of the token list decides its
    // colour, which makes that order part of what a highlighter promises.
    EXPECT_EQ(theme.styledRuns(3, key), (std::vector<StyledRun>{run(0, 3, color(SyntaxColor::name))}));
}
