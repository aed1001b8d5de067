/*
 * Runs the bar that switches a document between text, CSV and Markdown and, in CSV mode, edits the
 * dialect. Its state is the mode, the dialect, whether that dialect is known and why Markdown may
 * be unavailable. The public setters bring the controls into line without calling back, while user
 * actions change the state and then report through onModeSelect or onDialectChange. Control
 * visibility has to be settled before layout, because the options wrap to the bar's width and
 * thereby decide its height.
 */
#include "Views/FormatBar/FormatBar.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include <algorithm>
#include <vector>

#include "Platform/Qt/DisplayText.hpp"
#include "Views/FormatBar/CSVStructurePrompt.hpp"

namespace quorvex {

namespace {

QFont barFont() {
    return DisplayText::sized(QFont(), 11);
}

constexpr int selectorMinimumWidth = 96;
constexpr int controlHeight = 20;
constexpr int margin = 10;
constexpr int labelGap = 6;
constexpr int customFieldWidth = 34;

} // namespace

std::string FormatBar::name(Mode mode) {
    switch (mode) {
    case Mode::text: return "text";
    case Mode::csv: return "csv";
    case Mode::markdown: return "markdown";
    }
    return "text";
}

// The inverse of name for the modes in segmentModes; an unknown name gives nullopt, not a default
// mode.
std::optional<FormatBar::Mode> FormatBar::mode(const std::string& name) {
    for (Mode mode : segmentModes)
        if (FormatBar::name(mode) == name) return mode;
    return std::nullopt;
}

// The order is relied on elsewhere: combo box indexes are array indexes, and delimiterIndex takes
// the last entry to be the custom one.
const std::array<FormatBar::Choice, 5>& FormatBar::delimiterChoices() {
    static const std::array<Choice, 5> choices{{
        {QStringLiteral("Comma  ,"), ","},
        {QStringLiteral("Semicolon  ;"), ";"},
        {QStringLiteral("Tab"), "\t"},
        {QStringLiteral("Pipe  |"), "|"},
        {QStringLiteral("Custom…"), std::nullopt},
    }};
    return choices;
}

// quoteIndex returns fixed positions in this array, so reordering the entries means changing it
// too.
const std::array<FormatBar::Choice, 3>& FormatBar::quoteChoices() {
    static const std::array<Choice, 3> choices{{
        {QStringLiteral("Double  \""), "\""},
        {QStringLiteral("Single  '"), "'"},
        {QStringLiteral("None"), std::nullopt},
    }};
    return choices;
}

// The loop stops before the last entry, which serves as the fallback: "\t" gives 2, while "^"
// matches nothing and gives 4.
int FormatBar::delimiterIndex(const std::string& delimiter) {
    const auto& choices = delimiterChoices();
    for (std::size_t index = 0; index + 1 < choices.size(); ++index)
        if (choices[index].character == delimiter) return int(index);
    return int(choices.size()) - 1;
}

int FormatBar::quoteIndex(const std::optional<std::string>& quote) {
    if (quote == "\"") return 0;
    if (quote == "'") return 1;
    return 2;
}

// Returns one whole code point as UTF-8. A character outside the basic plane takes two QChars, so
// both halves of the surrogate pair are taken; cutting between them would leave an invalid
// character. "é" comes back as two bytes, an emoji code point as four.
std::optional<std::string> FormatBar::firstCharacter(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1).toStdString();
}

FormatBar::FormatBar(QWidget* parent) : QWidget(parent) {
    dialect_.hasHeaderRow = true;
    dialect_.pinsHeaderRow = true;

    modeSelector_ = new QButtonGroup(this);
    modeSelector_->setExclusive(true);
    // The position of a title is also its button id and its index into segmentModes, so the three
    // orders must agree.
    const char* titles[] = {"Text", "CSV", "Markdown"};
    for (int index = 0; index < 3; ++index) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(titles[index]));
        button->setCheckable(true);
        button->setFont(barFont());
        // Tab focus only: clicking a segment does not take keyboard focus away from the document.
        button->setFocusPolicy(Qt::TabFocus);
        modeSelector_->addButton(button, index);
        segments_[std::size_t(index)] = button;
    }
    connect(modeSelector_, &QButtonGroup::idClicked, this, &FormatBar::modeChanged);

    auto label = [this](const char* text) {
        auto* made = new QLabel(QString::fromUtf8(text), this);
        made->setFont(barFont());
        made->setTextFormat(Qt::PlainText);
        made->setForegroundRole(QPalette::PlaceholderText);
        return made;
    };
    delimiterLabel_ = label("Delimiter");
    quoteLabel_ = label("Quote");

    delimiterPopUp_ = new QComboBox(this);
    for (const Choice& choice : delimiterChoices()) delimiterPopUp_->addItem(choice.title);
    quotePopUp_ = new QComboBox(this);
    for (const Choice& choice : quoteChoices()) quotePopUp_->addItem(choice.title);
    for (QComboBox* popUp : {delimiterPopUp_, quotePopUp_}) popUp->setFont(barFont());
    // activated fires for user choices only, so applyDialectToControls can set the index without a
    // report going out. The check boxes use clicked for the same reason.
    connect(delimiterPopUp_, &QComboBox::activated, this, &FormatBar::delimiterChanged);
    connect(quotePopUp_, &QComboBox::activated, this, &FormatBar::quoteChanged);

    customDelimiterField_ = new QLineEdit(this);
    customDelimiterField_->setFont(DisplayText::fixedFont(11));
    customDelimiterField_->setAlignment(Qt::AlignCenter);
    customDelimiterField_->hide();
    // Typing alone changes nothing; the delimiter is taken when Return is pressed.
    connect(customDelimiterField_, &QLineEdit::returnPressed, this, &FormatBar::customDelimiterChanged);

    auto checkbox = [this](const char* title, auto action) {
        auto* box = new QCheckBox(QString::fromUtf8(title), this);
        box->setFont(barFont());
        connect(box, &QCheckBox::clicked, this, action);
        return box;
    };
    // Turning the header off disables the pin box but keeps pinsHeaderRow, so the earlier choice
    // returns with the header.
    headerCheckbox_ = checkbox("Header row", [this](bool on) {
        dialect_.hasHeaderRow = on;
        pinHeaderCheckbox_->setEnabled(on);
        reportDialect();
    });
    pinHeaderCheckbox_ = checkbox("Pin header", [this](bool on) {
        dialect_.pinsHeaderRow = on;
        reportDialect();
    });
    trimCheckbox_ = checkbox("Trim spaces", [this](bool on) {
        dialect_.trimsFieldWhitespace = on;
        reportDialect();
    });

    setFixedHeight(preferredHeight());
    updateModeSelector();
    applyDialectToControls();
    applyModeVisibility();
    layoutChildren();
}

// Gives nullptr for a mode missing from segmentModes. updateModeSelector dereferences the result
// unchecked, so each mode it asks for must be listed there.
QToolButton* FormatBar::segment(Mode mode) const {
    for (std::size_t index = 0; index < segmentModes.size(); ++index)
        if (segmentModes[index] == mode) return segments_[index];
    return nullptr;
}

void FormatBar::setMode(Mode mode) {
    mode_ = mode;
    updateModeSelector();
    applyModeVisibility();
    layoutChildren();
}

// Without a dialect the old dialect_ stays, and askForDialect later proposes it. CSV mode then
// falls back to text through normaliseMode, and onModeSelect is not called for that change.
void FormatBar::setDetectedDialect(const std::optional<CSVDialect>& dialect) {
    isDialectKnown_ = dialect.has_value();
    if (dialect) dialect_ = *dialect;
    normaliseMode();
    updateModeSelector();
    applyDialectToControls();
    applyModeVisibility();
    layoutChildren();
}

void FormatBar::setMarkdownAvailability(const std::optional<QString>& unavailableReason) {
    markdownUnavailableReason_ = unavailableReason;
    normaliseMode();
    updateModeSelector();
    applyModeVisibility();
    layoutChildren();
}

// Drops a mode that has lost its precondition: CSV needs a known dialect, and Markdown needs the
// absence of a reason against it. It changes only mode_, so callers refresh the controls
// afterwards.
void FormatBar::normaliseMode() {
    if (mode_ == Mode::csv && !isDialectKnown_) mode_ = Mode::text;
    if (mode_ == Mode::markdown && markdownUnavailableReason_) mode_ = Mode::text;
}

void FormatBar::updateModeSelector() {
    segment(Mode::markdown)->setEnabled(!markdownUnavailableReason_);
    // The group is exclusive, so checking this button unchecks the others. That also undoes the
    // check a click has just put on another segment.
    segment(mode_)->setChecked(true);
    // The CSV segment stays enabled without a dialect, because clicking it is what opens the
    // prompt.
    segment(Mode::csv)->setToolTip(isDialectKnown_ ? QString() : QStringLiteral("Choose how to split this file into columns"));
    segment(Mode::markdown)->setToolTip(markdownUnavailableReason_.value_or(QString()));
}

bool FormatBar::customDelimiterIsShown() const {
    return delimiterIndex(dialect_.delimiter) + 1 == int(delimiterChoices().size());
}

void FormatBar::applyModeVisibility() {
    const bool table = mode_ == Mode::csv;
    for (QWidget* control : std::initializer_list<QWidget*>{delimiterLabel_, quoteLabel_, delimiterPopUp_, quotePopUp_,
                                                            headerCheckbox_, pinHeaderCheckbox_, trimCheckbox_})
        control->setVisible(table);
    // "choosing" is set from the moment the custom entry is picked until a listed delimiter is
    // picked or a dialect is loaded. It keeps the field visible while dialect_ still holds a
    // listed delimiter.
    customDelimiterField_->setVisible(table && (customDelimiterIsShown() || customDelimiterField_->property("choosing").toBool()));
    // Comes after the visibility changes because the height depends on whether the custom field
    // takes part in the layout.
    setFixedHeight(preferredHeight());
}

void FormatBar::applyDialectToControls() {
    delimiterPopUp_->setCurrentIndex(delimiterIndex(dialect_.delimiter));
    customDelimiterField_->setText(QString::fromStdString(dialect_.delimiter));
    customDelimiterField_->setProperty("choosing", false);
    customDelimiterField_->setVisible(mode_ == Mode::csv && customDelimiterIsShown());
    quotePopUp_->setCurrentIndex(quoteIndex(dialect_.quote));
    headerCheckbox_->setChecked(dialect_.hasHeaderRow);
    pinHeaderCheckbox_->setChecked(dialect_.pinsHeaderRow);
    trimCheckbox_->setChecked(dialect_.trimsFieldWhitespace);
    pinHeaderCheckbox_->setEnabled(dialect_.hasHeaderRow);
}

int FormatBar::selectorHeight() const {
    int height = controlHeight;
    for (QToolButton* segment : segments_) height = std::max(height, segment->sizeHint().height());
    return height;
}

// Outside CSV mode the height grows with the selector: one of 26 pixels instead of controlHeight's
// 20 gives textHeight + 6. In CSV mode it depends on the current width, through wrapping.
int FormatBar::preferredHeight() const {
    const int selector = selectorHeight();
    if (mode_ != Mode::csv) return textHeight - controlHeight + selector;
    return layoutOptions(false);
}

// Measures the option rows and returns the bar height they need; with place set it also positions
// the controls. Both uses share the same wrapping, so the measured height fits what is placed.
// widest, if given, receives the width of the widest group, which is the least the options can be
// squeezed into.
int FormatBar::layoutOptions(bool place, int* widest) const {
    const int top = 4 + selectorHeight() + 6;
    // The controls that stay together, in reading order; the check boxes go to a row of their
    // own once the options take more than one.
    struct Part {
        QWidget* control;
        int width;
        int gapBefore;
        bool isLabel;
    };
    auto part = [](QWidget* control, int gapBefore, bool isLabel = false, int width = 0) {
        return Part{control, width > 0 ? width : control->sizeHint().width(), gapBefore, isLabel};
    };
    using Group = std::vector<Part>;
    Group delimiter{part(delimiterLabel_, 0, true), part(delimiterPopUp_, labelGap)};
    // isVisibleTo looks at the field's own state, so the measurement is also right before the bar
    // itself has been shown.
    if (customDelimiterField_->isVisibleTo(this))
        delimiter.push_back(part(customDelimiterField_, labelGap, false, customFieldWidth));
    const std::vector<std::vector<Group>> sections{
        {delimiter, {part(quoteLabel_, 0, true), part(quotePopUp_, labelGap)}},
        {{part(headerCheckbox_, 0)}, {part(pinHeaderCheckbox_, 0)}, {part(trimCheckbox_, 0)}},
    };
    auto widthOf = [](const Group& group) {
        int width = 0;
        for (const Part& each : group) width += each.gapBefore + each.width;
        return width;
    };
    auto rowWidth = [&](const std::vector<const Group*>& row) {
        int width = margin * (int(row.size()) - 1);
        for (const Group* group : row) width += widthOf(*group);
        return width;
    };
    if (widest) {
        *widest = 0;
        for (const auto& section : sections)
            for (const Group& group : section) *widest = std::max(*widest, widthOf(group));
    }
    const int room = std::max(0, width() - 2 * margin);
    // Rows hold pointers into sections, which must stay unchanged while they are in use.
    std::vector<std::vector<const Group*>> rows(1);
    for (const auto& section : sections)
        for (const Group& group : section) rows.front().push_back(&group);
    // Say the groups are 150 and 130 wide, then 90, 80 and 90. One row needs 540 plus four gaps of
    // 10, or 580. With room for 400 they wrap into two rows of 290 and 280. With room for 180 they
    // take four: 150, 130, 90 + 10 + 80 = 180, and 90.
    if (rowWidth(rows.front()) > room) {
        // Wrapped: each section starts a row and fills rows as far as they go.
        rows.clear();
        for (const auto& section : sections) {
            rows.emplace_back();
            for (const Group& group : section) {
                std::vector<const Group*> longer = rows.back();
                longer.push_back(&group);
                // The test for an empty row lets a group wider than the room have a row of its own
                // without leaving a blank one before it.
                if (!rows.back().empty() && rowWidth(longer) > room) rows.emplace_back();
                rows.back().push_back(&group);
            }
        }
    }

    int rowHeight = controlHeight;
    for (const auto& section : sections)
        for (const Group& group : section)
            for (const Part& each : group) rowHeight = std::max(rowHeight, each.control->sizeHint().height());
    const int rowGap = 6;
    if (place) {
        int y = top;
        for (const auto& row : rows) {
            // Right-aligned, as the single row is; a row wider than the bar starts at its left
            // margin so that its first label shows.
            int x = std::max(margin, width() - margin - rowWidth(row));
            for (const Group* group : row) {
                for (const Part& each : *group) {
                    x += each.gapBefore;
                    // Labels keep their own height and are centred in the row: a 16-pixel label in
                    // a 22-pixel row starts 3 pixels down.
                    const int height = each.isLabel ? std::max(16, each.control->sizeHint().height()) : rowHeight;
                    each.control->setGeometry(x, y + (rowHeight - height) / 2, each.width, height);
                    x += each.width;
                }
                x += margin;
            }
            y += rowHeight + rowGap;
        }
    }
    // The space below the rows is what remains of tableHeight after a 20-pixel selector with its
    // gaps (4 + 20 + 6 = 30) and one row of controls. With controls of that size, a single row
    // therefore returns exactly tableHeight.
    const int bottom = tableHeight - 30 - controlHeight;
    return top + int(rows.size()) * rowHeight + (int(rows.size()) - 1) * rowGap + bottom;
}

std::array<int, 3> FormatBar::segmentWidths() const {
    std::array<int, 3> widths{};
    int total = 0;
    for (std::size_t index = 0; index < segments_.size(); ++index) total += widths[index] = segments_[index]->sizeHint().width();
    // Widens the segments to the minimum total without losing pixels to rounding: natural widths
    // totalling 83 leave 13 spare, shared out as 5, 4 and 4.
    const int spare = std::max(0, selectorMinimumWidth - total);
    for (std::size_t index = 0; index < segments_.size(); ++index)
        widths[index] += spare / 3 + (index < std::size_t(spare % 3) ? 1 : 0);
    return widths;
}

// Asks for the widest single group, not the full option row, because the options can wrap when the
// bar is narrow.
QSize FormatBar::minimumSizeHint() const {
    const std::array<int, 3> segments = segmentWidths();
    int needed = segments[0] + segments[1] + segments[2];
    if (mode_ == Mode::csv) {
        int widest = 0;
        layoutOptions(false, &widest);
        needed = std::max(needed, widest);
    }
    return QSize(needed + 2 * margin, height());
}

void FormatBar::layoutChildren() {
    const std::array<int, 3> widths = segmentWidths();
    int x = width() - margin - (widths[0] + widths[1] + widths[2]);
    for (std::size_t index = 0; index < segments_.size(); ++index) {
        segments_[index]->setGeometry(x, 4, widths[index], selectorHeight());
        x += widths[index];
    }
    if (mode_ == Mode::csv) layoutOptions(true);
    // Changing the height can bring a resize event and so call this method again; the comparison
    // ends that once the height fits.
    if (height() != preferredHeight()) setFixedHeight(preferredHeight());
    // The mode or the options changed what the bar needs: the document's column is told.
    if (const int needed = minimumSizeHint().width(); needed != announcedMinimumWidth_) {
        announcedMinimumWidth_ = needed;
        updateGeometry();
    }
}

void FormatBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    // Half a pixel up from the bottom edge is the centre of the last pixel row, so the separator
    // falls inside the widget.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void FormatBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void FormatBar::modeChanged(int segmentIndex) {
    if (segmentIndex < 0 || segmentIndex >= int(segmentModes.size())) return;
    Mode chosen = segmentModes[std::size_t(segmentIndex)];
    if (chosen == Mode::csv && !isDialectKnown_) {
        // The click has already checked the CSV button. The current mode is checked again, and CSV
        // is selected only if the prompt is confirmed.
        updateModeSelector();
        askForDialect();
        return;
    }
    select(chosen);
}

// The user's counterpart of setMode: the same updates, followed by the callback once the bar is in
// its new state.
void FormatBar::select(Mode mode) {
    mode_ = mode;
    updateModeSelector();
    applyModeVisibility();
    layoutChildren();
    if (onModeSelect) onModeSelect(mode);
}

void FormatBar::askForDialect() {
    QWidget* host = window();
    // A prompt needs a window other than the bar itself, so a bar that is hidden or stands alone
    // does not ask.
    if (!host || host == this || !isVisible()) return;
    // The answer arrives later, and the bar may be gone by then; the weak pointer turns that case
    // into a no-op.
    QPointer<FormatBar> self(this);
    CSVStructurePrompt::present(dialect_, host, [self](std::optional<CSVDialect> chosen) {
        if (!self || !chosen) return;
        self->dialect_ = *chosen;
        self->isDialectKnown_ = true;
        // The controls take the new dialect before select, which shows and lays them out and calls
        // onModeSelect. onDialectChange is not called on this path.
        self->applyDialectToControls();
        self->select(Mode::csv);
    });
}

void FormatBar::reportDialect() {
    if (onDialectChange) onDialectChange(dialect_);
}

void FormatBar::delimiterChanged(int index) {
    const auto& choices = delimiterChoices();
    if (index < 0 || index >= int(choices.size())) return;
    if (const auto& character = choices[std::size_t(index)].character) {
        dialect_.delimiter = *character;
        customDelimiterField_->setProperty("choosing", false);
        customDelimiterField_->setText(QString::fromStdString(*character));
        // Hidden before the layout so that the field no longer takes up width in the delimiter
        // group.
        customDelimiterField_->hide();
        layoutChildren();
        reportDialect();
        return;
    }
    // "Custom…": the field asks for the character; nothing changes until one is entered.
    customDelimiterField_->setProperty("choosing", true);
    customDelimiterField_->show();
    layoutChildren();
    customDelimiterField_->setFocus(Qt::OtherFocusReason);
}

void FormatBar::customDelimiterChanged() {
    std::optional<std::string> first = firstCharacter(customDelimiterField_->text());
    if (!first) {
        // An empty entry is refused by putting the current delimiter back, and nothing is
        // reported.
        customDelimiterField_->setText(QString::fromStdString(dialect_.delimiter));
        return;
    }
    dialect_.delimiter = *first;
    reportDialect();
}

void FormatBar::quoteChanged(int index) {
    const auto& choices = quoteChoices();
    if (index < 0 || index >= int(choices.size())) return;
    // "None" stores nullopt, which stands for having no quote character.
    dialect_.quote = choices[std::size_t(index)].character;
    reportDialect();
}

} // namespace quorvex
