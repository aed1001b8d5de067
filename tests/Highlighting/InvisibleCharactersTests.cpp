/*
 * Pins down which characters count as invisible and where their marks fall in a row. The first
 * test asks for the kind of single scalars; the second passes whole rows to marks() together with
 * their line terminator and a flag for the row that opens the document. Mark positions are UTF-16
 * offsets, and the terminator's mark sits at the row's length, just after the text.
 */
#include "Highlighting/InvisibleCharacters.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::InvisibleCharacters;

TEST(InvisibleCharacters, KindsOfScalars) {
    struct Case {
        char32_t scalar;
        std::optional<Kind> kind;
    };
    // Several cases sit on the edge of a range: 0x2027 has no kind but 0x2028 does, and 0x2065 is
    // a gap between 0x2064 and 0x2066. 0x000D lies among the control characters yet has a kind of
    // its own.
    const std::vector<Case> cases{
        {U' ', Kind::space},         {U'\t', Kind::tab},           {0x00A0, Kind::unusualSpace},
        {0x1680, Kind::unusualSpace}, {0x200A, Kind::unusualSpace}, {0x3000, Kind::unusualSpace},
        {0x00AD, Kind::zeroWidth},   {0x200B, Kind::zeroWidth},    {0x2028, Kind::zeroWidth},
        {0x202E, Kind::zeroWidth},   {0x2064, Kind::zeroWidth},    {0x2066, Kind::zeroWidth},
        {0xFEFF, Kind::zeroWidth},   {0x0000, Kind::control},      {0x000A, Kind::control},
        {0x001F, Kind::control},     {0x007F, Kind::control},      {0x009F, Kind::control},
        {0x000D, Kind::carriageReturn},
        {U'a', std::nullopt},        {0x2010, std::nullopt},       {0x2027, std::nullopt},
        {0x2065, std::nullopt},      {0x206A, std::nullopt},       {0x00A1, std::nullopt},
        {0x1F600, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kind(c.scalar), c.kind) << std::hex << static_cast<uint32_t>(c.scalar);
}

TEST(InvisibleCharacters, MarksOfRows) {
    using T = LineTerminator;
    EXPECT_EQ(marks(u"", T::lineFeed, false), (std::vector<Mark>{{Kind::lineFeed, 0}}));
    // CR LF gives one mark, not two, at offset 3, the length of the row.
    EXPECT_EQ(marks(u"  \t", T::carriageReturnLineFeed, false),
              (std::vector<Mark>{{Kind::space, 0}, {Kind::space, 1}, {Kind::tab, 2}, {Kind::carriageReturnLineFeed, 3}}));
    EXPECT_TRUE(marks(u"wrapped", T::none, true).empty());
    EXPECT_EQ(marks(u"end", T::carriageReturn, false), (std::vector<Mark>{{Kind::carriageReturn, 3}}));
    // A carriage return inside the text gets the same kind as one that ends the row.
    EXPECT_EQ(marks(u"a\rb", T::none, false), (std::vector<Mark>{{Kind::carriageReturn, 1}}));

    // A byte order mark opening the document is unmarked but still takes its offset.
    EXPECT_EQ(marks(u"\uFEFF x", T::none, true), (std::vector<Mark>{{Kind::space, 1}}));
    EXPECT_EQ(marks(u"\uFEFF x", T::none, false), (std::vector<Mark>{{Kind::zeroWidth, 0}, {Kind::space, 1}}));
    EXPECT_EQ(marks(u"x\uFEFF", T::none, true), (std::vector<Mark>{{Kind::zeroWidth, 1}}));

    // A scalar above U+FFFF takes two offsets; a lone surrogate one, without a mark.
    EXPECT_EQ(marks(u"\U0001F600 \u00A0", T::lineFeed, false),
              (std::vector<Mark>{{Kind::space, 2}, {Kind::unusualSpace, 3}, {Kind::lineFeed, 4}}));
    std::u16string lone{u'\xD800', u' '};
    EXPECT_EQ(marks(lone, T::none, false), (std::vector<Mark>{{Kind::space, 1}}));
}
