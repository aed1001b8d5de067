/*
 * Holds a fixed table of expression syntax with short meanings and lays it out as a two-column
 * card. show() wraps a card from makeCard() in a popup frame below the anchor widget. The card
 * places its labels by hand at computed offsets, not through a layout, so the table's length, the
 * row height and the card height depend on one another.
 */
#include "Views/Find/RegexReferencePopover.hpp"
#include "Platform/Qt/DisplayText.hpp"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvex::RegexReferencePopover {

// Adding a row means changing the size here and in the header's extern declaration, and raising
// cardHeight by rowHeight, since the card does not grow with the table. Some strings hold
// characters outside ASCII, so they are converted with fromUtf8.
const std::array<Row, 21> rows = {{
    {".", "any character except a line break (any character with Dot Matches Newline)"},
    {"\\d  \\w  \\s", "a digit, a word character, whitespace; \\D \\W \\S for the opposite"},
    {"[abc]  [^abc]  [a-z]", "one of these characters; not one of them; a range"},
    {"^  $", "start and end of a line"},
    {"\\b", "a word boundary"},
    {"*  +  ?", "zero or more, one or more, zero or one of what precedes"},
    {"{3}  {2,5}  {2,}", "exactly 3, between 2 and 5, at least 2"},
    {"*?  +?  ??", "the same, matching as little as possible"},
    {"(abc)", "a group, numbered from 1 — $1 in the replacement"},
    {"(?<name>abc)", "a named group — ${name} in the replacement"},
    {"(?:abc)", "a group that does not capture"},
    {"a|b", "either"},
    {"(?=abc)  (?!abc)", "followed by, not followed by (lookahead)"},
    {"(?<=abc)  (?<!abc)", "preceded by, not preceded by (lookbehind)"},
    {"\\.  \\(  \\\\", "a literal dot, parenthesis, backslash"},
    {"\\Q…\\E", "everything between taken literally"},
    {"\\t  \\n  \\r", "tab, line feed, carriage return"},
    {"\\u00E9  \\x{1F600}", "a character by code point"},
    {"\\p{L}  \\p{Nd}", "a Unicode letter, a decimal digit"},
    {"(?i)", "ignore case from here on, within the pattern"},
    {"$0", "in the replacement: the whole match"},
}};

namespace {

constexpr int rowHeight = 18;
constexpr int minimumMeaningWidth = 360;
// Fits the 21 rows exactly: they start at 32, and 32 + 21 * 18 = 410, which leaves a margin of 14
// below the last one.
constexpr int cardHeight = 424;

// Plain text is forced because entries such as (?<name>abc) contain angle brackets, which QLabel's
// automatic format detection could take for markup.
QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* item = new QLabel(parent);
    item->setTextFormat(Qt::PlainText);
    item->setFont(font);
    item->setText(text);
    return item;
}

} // namespace

QWidget* makeCard(QWidget* parent) {
    QFont syntaxFont = DisplayText::fixedFont(11);
    syntaxFont.setWeight(QFont::Medium);
    QFont meaningFont;
    DisplayText::setFontSize(meaningFont, 11);
    QFont titleFont;
    DisplayText::setFontSize(titleFont, 12);
    titleFont.setBold(true);

    QFontMetrics syntaxMetrics(syntaxFont);
    int syntaxWidth = 0;
    for (const Row& row : rows)
        syntaxWidth = std::max(syntaxWidth, syntaxMetrics.horizontalAdvance(QString::fromUtf8(row.syntax)) + 2);
    if (syntaxWidth == 0) syntaxWidth = 100;

    // The meanings' column is as wide as the longest one, so none is cut.
    int meaningWidth = minimumMeaningWidth;
    for (const Row& row : rows)
        meaningWidth = std::max(meaningWidth, QFontMetrics(meaningFont).horizontalAdvance(QString::fromUtf8(row.meaning)) + 2);

    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("regexReferenceCard"));
    // The 28 is a margin of 14 on each side and the 12 is the gap between the columns, so the
    // meanings start at 14 + syntaxWidth + 12.
    int cardWidth = syntaxWidth + 28 + 12 + meaningWidth;
    card->setFixedSize(cardWidth, cardHeight);

    // Positions are counted from the top of the card.
    QLabel* title = label(QStringLiteral("Regular Expressions"), titleFont, card);
    title->setObjectName(QStringLiteral("title"));
    title->setGeometry(14, cardHeight - 392 - 18, cardWidth - 28, 18);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Reduces to 32 + 18 * k: row 0 starts at 32, where the title ends, and row 20 at 392.
        int y = cardHeight - (410 - rowHeight * int(k + 2)) - rowHeight;
        QLabel* syntax = label(QString::fromUtf8(rows[k].syntax), syntaxFont, card);
        syntax->setObjectName(QStringLiteral("syntax"));
        syntax->setGeometry(14, y, syntaxWidth, rowHeight);
        QLabel* meaning = label(QString(), meaningFont, card);
        meaning->setObjectName(QStringLiteral("meaning"));
        meaning->setForegroundRole(QPalette::PlaceholderText);
        meaning->setGeometry(syntaxWidth + 26, y, meaningWidth, rowHeight);
        meaning->setText(QString::fromUtf8(rows[k].meaning));
    }
    return card;
}

QFrame* show(QWidget* anchor) {
    auto* popover = new QFrame(anchor, Qt::Popup);
    popover->setObjectName(QStringLiteral("regexReference"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(makeCard(popover));
    popover->adjustSize();
    // A popup is a top-level window even though it has a parent, so it is placed in screen
    // coordinates.
    popover->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    popover->show();
    return popover;
}

} // namespace quorvex::RegexReferencePopover
