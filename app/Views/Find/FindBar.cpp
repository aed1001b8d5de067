/*
 * Runs a search bar with a find row and an optional replace row, and turns clicks, keys and menu
 * choices into calls on a delegate, which does the searching and replacing and may be absent. The
 * search options have no fields of their own: the checkable menu items hold them, and the
 * accessors read them there. One routine, arrange(), both measures and places the controls, so the
 * height it reports fits the layout it makes. Status labels show a cut text and keep the full one
 * as a property, from which each layout cuts again.
 */
#include "Views/Find/FindBar.hpp"

#include <QFontInfo>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Intelligence/PatternAssistant.hpp"
#include "Views/Find/RegexReferencePopover.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace {

// The least height of a control; rowHeight() goes above it when the font needs more.
constexpr int baseRowHeight = 20;
constexpr int margin = 8;
constexpr int optionsButtonWidth = 24;
// The least room for the options button and the text field together. With less, arrange() gives
// the field a line of its own.
constexpr int minimumFieldWidth = 120;
// Above and below each row of the bar, and between the lines of a row too narrow for one.
constexpr int rowPadding = 7;
constexpr int lineGap = 6;
// The least a status label is given beside buttons; with less it takes a line of its own.
constexpr int minimumStatusWidth = 60;
// Added to a pattern's index when it is stored in its menu item and subtracted when the item is
// chosen: the third pattern is stored as 1002 and read back as 2.
constexpr int savedPatternTagBase = 1000;
const QColor problemColour(255, 59, 48);

// One pixel smaller than the application's font, but at least 8. QFontInfo supplies the size
// because a QFont set in points reports no pixel size. The font is made on the first call and
// kept, so a later change of the application's font does not reach it.
QFont smallFont() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        DisplayText::setFontSize(f, std::max(8, QFontInfo(f).pixelSize() - 1));
        return f;
    }();
    return font;
}

QLabel* makeStatusLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(smallFont());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Without a colour the label goes back to its parent's placeholder colour. Its own palette cannot
// supply that, since an earlier problem may have overwritten it.
void setLabelColour(QLabel* label, std::optional<QColor> colour) {
    QPalette palette = label->palette();
    // The label draws its text in its foreground role, not in the window's text colour.
    palette.setColor(label->foregroundRole(), colour ? *colour : label->parentWidget()->palette().color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// A long text shows its start, cut with "…" at its end: a sentence read from its end ("…othing
// was replaced.") says nothing. The whole text is the label's tooltip then.
void setStatusText(QLabel* label, const QString& text, const QString& tooltip = {}) {
    // The label's text() may hold only the cut version, so the whole text is kept here for cutting
    // again at another width and for statusText().
    label->setProperty("fullText", text);
    QFontMetrics metrics(label->font());
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(label->width(), 1));
    label->setText(shown);
    label->setToolTip(tooltip.isEmpty() && shown != text ? text : tooltip);
}

QString fullText(const QLabel* label) { return label->property("fullText").toString(); }

} // namespace

// Builds the controls for both rows, then hides those for replacing. A null library means the
// shared one. The library pointer is set before the body runs, because building the options menu
// already lists the saved patterns.
FindBar::FindBar(QWidget* parent, PatternLibrary* library)
    : QWidget(parent), patternLibrary_(library ? library : &PatternLibrary::shared()) {
    setAutoFillBackground(false);

    searchField_ = new QLineEdit(this);
    searchField_->setFont(smallFont());
    searchField_->setPlaceholderText(QStringLiteral("Find"));
    searchField_->setClearButtonEnabled(true);
    // The filter sees the field's keys before the field does, which is how Return, Escape and Tab
    // get their meaning in the bar.
    searchField_->installEventFilter(this);
    // This signal also comes when code sets the text, so apply() and describePattern() block it
    // while they fill the field.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (delegate_) delegate_->findBarQueryDidChange(*this, text);
    });

    optionsMenu_ = new QMenu(this);
    optionsButton_ = new QToolButton(this);
    optionsButton_->setText(QStringLiteral("⌕"));
    optionsButton_->setToolTip(QStringLiteral("Search options"));
    optionsButton_->setPopupMode(QToolButton::InstantPopup);
    optionsButton_->setMenu(optionsMenu_);
    // Without a focus policy, clicking the button leaves the keyboard in the text field.
    optionsButton_->setFocusPolicy(Qt::NoFocus);
    buildOptionsMenu();

    statusLabel_ = makeStatusLabel(this);

    auto makeArrow = [this](Qt::ArrowType arrow, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setToolTip(tip);
        // The button shows only an arrow, so a screen reader needs a name to read out.
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    previousButton_ = makeArrow(Qt::UpArrow, QStringLiteral("Previous match"));
    nextButton_ = makeArrow(Qt::DownArrow, QStringLiteral("Next match"));
    connect(previousButton_, &QToolButton::clicked, this, [this] {
        if (delegate_) delegate_->findBarRequestedPrevious(*this);
    });
    connect(nextButton_, &QToolButton::clicked, this, [this] {
        if (delegate_) delegate_->findBarRequestedNext(*this);
    });
    doneButton_ = makeTextButton(QStringLiteral("Done"));
    connect(doneButton_, &QPushButton::clicked, this, [this] {
        if (delegate_) delegate_->findBarRequestedClose(*this);
    });

    replacementField_ = new QLineEdit(this);
    replacementField_->setFont(smallFont());
    replacementField_->setPlaceholderText(QStringLiteral("Replace with"));
    replacementField_->installEventFilter(this);
    connect(replacementField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (delegate_) delegate_->findBarReplacementDidChange(*this, text);
    });
    replaceStatusLabel_ = makeStatusLabel(this);
    replaceAllButton_ = makeTextButton(QStringLiteral("Replace All"));
    connect(replaceAllButton_, &QPushButton::clicked, this, [this] {
        if (delegate_) delegate_->findBarDidRequestReplaceAll(*this, searchField_->text(), replacementField_->text());
    });
    revertButton_ = makeTextButton(QStringLiteral("Revert"));
    connect(revertButton_, &QPushButton::clicked, this, [this] {
        if (delegate_) delegate_->findBarRequestedRevert(*this);
    });

    for (QWidget* control : {static_cast<QWidget*>(replacementField_), static_cast<QWidget*>(replaceStatusLabel_),
                             static_cast<QWidget*>(replaceAllButton_), static_cast<QWidget*>(revertButton_)})
        control->setVisible(false);

    // The observer is told which library changed, and a change in another library than this bar's
    // is ignored.
    libraryObservation_ = PatternLibrary::observe([this](PatternLibrary& sender) {
        if (&sender == patternLibrary_) rebuildSavedPatternsMenu();
    });
    resize(600, findHeight);
    layoutChildren();
}

FindBar::~FindBar() = default;

QPushButton* FindBar::makeTextButton(const QString& title) {
    auto* button = new QPushButton(title, this);
    button->setFont(smallFont());
    // Keeps Return from pressing the button when the bar is inside a dialog; Return belongs to the
    // text fields.
    button->setAutoDefault(false);
    return button;
}

// Fills the menu once. The items made here hold the search options, starting with Match Case on
// and the other two off. Only the submenu of saved patterns is rebuilt later.
void FindBar::buildOptionsMenu() {
    auto addCheck = [this](const QString& title, bool checked) {
        QAction* item = optionsMenu_->addAction(title);
        item->setCheckable(true);
        item->setChecked(checked);
        return item;
    };
    matchCaseItem_ = addCheck(QStringLiteral("Match Case"), true);
    regularExpressionItem_ = addCheck(QStringLiteral("Regular Expression"), false);
    dotMatchesNewlineItem_ = addCheck(QStringLiteral("Dot Matches Newline"), false);
    for (QAction* item : {matchCaseItem_, regularExpressionItem_, dotMatchesNewlineItem_}) {
        // The item's own check flip is the toggle; the search then restarts under the new options.
        connect(item, &QAction::triggered, this, [this] { submit(false); });
    }
    referenceItem_ = optionsMenu_->addAction(QStringLiteral("Regular Expression Reference"));
    connect(referenceItem_, &QAction::triggered, this, &FindBar::showRegexReference);
    optionsMenu_->addSeparator();
    showAllMatchesItem_ = addCheck(QStringLiteral("Show All Matches"), false);
    // Qt has already flipped the check when this runs, so it is flipped back before the delegate
    // is asked.
    connect(showAllMatchesItem_, &QAction::triggered, this, [this] {
        // The document window decides the panel's visibility and sets the check to match it.
        showAllMatchesItem_->setChecked(!showAllMatchesItem_->isChecked());
        if (delegate_) delegate_->findBarToggledShowAllMatches(*this);
    });
    optionsMenu_->addSeparator();
    savedPatternsMenu_ = optionsMenu_->addMenu(QStringLiteral("Saved Patterns"));
    connect(optionsMenu_->addAction(QStringLiteral("Save Pattern…")), &QAction::triggered, this,
            &FindBar::promptToSavePattern);
    connect(optionsMenu_->addAction(QStringLiteral("Manage Saved Patterns…")), &QAction::triggered, this, [this] {
        if (delegate_) delegate_->findBarRequestedPatternLibrary(*this);
    });
    // Asked once, while the menu is built. With a reason for being unavailable, both assistant
    // entries are left out rather than disabled.
    if (!PatternAssistant::unavailableReason()) {
        optionsMenu_->addSeparator();
        connect(optionsMenu_->addAction(QStringLiteral("Describe a Pattern…")), &QAction::triggered, this,
                &FindBar::describePattern);
        connect(optionsMenu_->addAction(QStringLiteral("Explain This Pattern")), &QAction::triggered, this,
                &FindBar::explainPattern);
    }
    rebuildSavedPatternsMenu();
}

// Lists the library's current patterns from scratch, or one disabled entry when there are none. It
// runs when the menu is first built and again whenever the bar's library reports a change.
void FindBar::rebuildSavedPatternsMenu() {
    savedPatternsMenu_->clear();
    const auto& patterns = patternLibrary_->patterns();
    if (patterns.empty()) {
        savedPatternsMenu_->addAction(QStringLiteral("No Saved Patterns"))->setEnabled(false);
        return;
    }
    // Qt menus do not show their items' tooltips by default.
    savedPatternsMenu_->setToolTipsVisible(true);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const SavedPattern& pattern = patterns[i];
        QAction* item = savedPatternsMenu_->addAction(DisplayText::title(QString::fromStdString(pattern.name)));
        item->setData(savedPatternTagBase + int(i));
        QString tip = QString::fromStdString(pattern.pattern);
        if (!pattern.note.empty()) tip += QStringLiteral(" — ") + QString::fromStdString(pattern.note);
        item->setToolTip(tip);
        // The item remembers a position, not the pattern itself, so the pattern is looked up again
        // when the item is chosen and the position checked against the list as it is then.
        connect(item, &QAction::triggered, this, [this, item] {
            int index = item->data().toInt() - savedPatternTagBase;
            const auto& current = patternLibrary_->patterns();
            // The list may have changed under an open menu.
            if (index >= 0 && std::size_t(index) < current.size()) apply(current[std::size_t(index)]);
        });
    }
}

// Shows or hides the controls of the replace row and lays out again, which also changes the bar's
// height. Setting the present mode again does nothing.
void FindBar::setMode(Mode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    bool replacing = mode == Mode::findAndReplace;
    for (QWidget* control : {static_cast<QWidget*>(replacementField_), static_cast<QWidget*>(replaceStatusLabel_),
                             static_cast<QWidget*>(replaceAllButton_), static_cast<QWidget*>(revertButton_)})
        control->setVisible(replacing);
    layoutChildren();
}

bool FindBar::matchCase() const { return matchCaseItem_->isChecked(); }
bool FindBar::regularExpression() const { return regularExpressionItem_->isChecked(); }
bool FindBar::dotMatchesNewline() const { return dotMatchesNewlineItem_->isChecked(); }

// Also ends a problem shown before: the colour returns to normal, and the flag that makes
// layoutChildren() keep a tooltip is cleared.
void FindBar::showStatus(const QString& text) {
    statusShowsProblem_ = false;
    setLabelColour(statusLabel_, std::nullopt);
    setStatusText(statusLabel_, text);
}

// The whole sentence is always the tooltip here, even when it fits. The flag lets layoutChildren()
// keep it that way when it cuts the text again.
void FindBar::showProblem(const QString& sentence) {
    statusShowsProblem_ = true;
    setLabelColour(statusLabel_, problemColour);
    setStatusText(statusLabel_, sentence, sentence);
}

void FindBar::showReplaceStatus(const QString& text) { setStatusText(replaceStatusLabel_, text, text); }

// These return the whole text, not the part that fits the label.
QString FindBar::statusText() const { return fullText(statusLabel_); }
QString FindBar::replaceStatusText() const { return fullText(replaceStatusLabel_); }

// Takes the pattern from the fields and the menu's checks, with a new identifier and a suggested
// name on each call. An empty search field gives none.
std::optional<SavedPattern> FindBar::currentPattern() const {
    std::string query = searchField_->text().toStdString();
    if (query.empty()) return std::nullopt;
    SavedPattern pattern;
    pattern.id = UUID::random();
    pattern.name = patternLibrary_->suggestedName(query);
    pattern.pattern = query;
    pattern.replacement = replacementField_->text().toStdString();
    pattern.isRegularExpression = regularExpression();
    pattern.isCaseSensitive = matchCase();
    return pattern;
}

// Fills the bar from a saved pattern and starts one search. The search field's signal is blocked,
// so the delegate does not hear of the new text while the options still belong to the old one; the
// query is submitted once everything is set.
void FindBar::apply(const SavedPattern& pattern) {
    QSignalBlocker quiet(searchField_);
    searchField_->setText(QString::fromStdString(pattern.pattern));
    replacementField_->setText(QString::fromStdString(pattern.replacement));
    matchCaseItem_->setChecked(pattern.isCaseSensitive);
    regularExpressionItem_->setChecked(pattern.isRegularExpression);
    if (delegate_) delegate_->findBarDidSubmitQuery(*this, searchField_->text());
}

// Asks for a name and adds the present pattern to the library. The pattern is taken before the
// dialog opens, and only its name can change there. An empty search field gives a beep instead of
// a dialog.
void FindBar::promptToSavePattern() {
    std::optional<SavedPattern> pattern = currentPattern();
    if (!pattern || !window()) {
        QApplication::beep();
        return;
    }
    std::unique_ptr<QMessageBox> sheet =
        Alert::make(QMessageBox::NoIcon, QStringLiteral("Save Pattern"), QStringLiteral("Save Pattern"),
                    QStringLiteral("A name for “") + QString::fromStdString(pattern->pattern) +
                        QStringLiteral("”, to find it in the Saved Patterns menu."),
                    QMessageBox::NoButton, window());
    sheet->setWindowModality(Qt::WindowModal);
    QPushButton* save = sheet->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    sheet->setDefaultButton(save);
    auto* nameField = new QLineEdit(QString::fromStdString(pattern->name), sheet.get());
    nameField->setObjectName(QStringLiteral("patternName"));
    nameField->setFixedSize(260, 24);
    // A message box lays itself out in a grid, so the name field is added as a new last row across
    // all its columns.
    if (auto* grid = qobject_cast<QGridLayout*>(sheet->layout()))
        grid->addWidget(nameField, grid->rowCount(), 0, 1, grid->columnCount());
    // Queued so that it runs once exec() is handling events; focus set before the box is shown
    // would be lost to it. Selecting everything lets typing replace the suggested name.
    QMetaObject::invokeMethod(nameField, [nameField] {
        nameField->setFocus();
        nameField->selectAll();
    }, Qt::QueuedConnection);
    sheet->exec();
    // Cancel, Escape and closing the box all end here without saving.
    if (sheet->clickedButton() != save) return;
    // Spaces and tabs only: a name is one line.
    QString name = nameField->text();
    qsizetype start = 0, end = name.size();
    while (start < end && (name[start] == u' ' || name[start] == u'\t')) ++start;
    while (end > start && (name[end - 1] == u' ' || name[end - 1] == u'\t')) --end;
    // A name of nothing but blanks leaves the suggested one in place.
    if (end > start) pattern->name = name.mid(start, end - start).toStdString();
    // The library reports a pattern it does not accept through its return value, and the message
    // is shown in a second box.
    if (auto error = patternLibrary_->add(*pattern)) {
        auto failure = Alert::make(QMessageBox::Warning, QStringLiteral("Save Pattern"),
                                   QString::fromStdString(error->what()), {}, QMessageBox::Ok, window());
        failure->setWindowModality(Qt::WindowModal);
        failure->exec();
    }
}

// Opens the assistant to turn a description into a pattern, with sample text from the delegate if
// it has any. The completion may run after the bar is gone, hence the guarded pointers. It
// disposes of the sheet before looking at the bar, so the sheet is deleted either way, and later
// rather than at once because it is still calling.
void FindBar::describePattern() {
    if (!window()) return;
    std::optional<std::string> sample = delegate_ ? delegate_->sampleText(1500, 12) : std::nullopt;
    assistantSheet_ = new PatternAssistantSheet(PatternAssistantSheet::Describe{sample});
    QPointer<FindBar> bar(this);
    QPointer<PatternAssistantSheet> sheet(assistantSheet_);
    assistantSheet_->present(window(), [bar, sheet](std::optional<std::string> pattern) {
        // The sheet is done once its completion runs.
        if (sheet) sheet->deleteLater();
        if (!bar) return;
        bar->assistantSheet_ = nullptr;
        // No pattern came back, so the field and the options stay as they were.
        if (!pattern) return;
        {
            QSignalBlocker quiet(bar->searchField_);
            bar->searchField_->setText(QString::fromStdString(*pattern));
        }
        // The result is a regular expression, so the option has to be on before the query is
        // submitted.
        bar->regularExpressionItem_->setChecked(true);
        if (bar->delegate_) bar->delegate_->findBarDidSubmitQuery(*bar, bar->searchField_->text());
    });
}

// Opens the assistant on the text in the search field. The sheet is handled as in
// describePattern(), but the completion ignores its argument, so the bar's query stays unchanged.
// An empty field beeps.
void FindBar::explainPattern() {
    if (!window() || searchField_->text().isEmpty()) {
        QApplication::beep();
        return;
    }
    assistantSheet_ = new PatternAssistantSheet(PatternAssistantSheet::Explain{searchField_->text().toStdString()});
    QPointer<FindBar> bar(this);
    QPointer<PatternAssistantSheet> sheet(assistantSheet_);
    assistantSheet_->present(window(), [bar, sheet](std::optional<std::string>) {
        if (sheet) sheet->deleteLater();
        if (bar) bar->assistantSheet_ = nullptr;
    });
}

void FindBar::showRegexReference() { RegexReferencePopover::show(searchField_); }

void FindBar::focusSearchField() {
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

// The direction is held in a member only while the delegate call runs and is false again
// afterwards. A delegate that starts its search later has to note the direction during the call.
void FindBar::submit(bool backwards) {
    submittingBackwards_ = backwards;
    if (delegate_) delegate_->findBarDidSubmitQuery(*this, searchField_->text());
    submittingBackwards_ = false;
}

// Moves between the two text fields only: Tab from the search field to the replacement, Shift-Tab
// back. In other cases it returns false, and the event filter leaves the key to Qt's usual focus
// order.
bool FindBar::moveFocus(QObject* from, bool forward) {
    if (mode_ != Mode::findAndReplace) return false;
    QLineEdit* target = nullptr;
    if (forward && from == searchField_) target = replacementField_;
    if (!forward && from == replacementField_) target = searchField_;
    if (!target) return false;
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    target->selectAll();
    return true;
}

// Returning true consumes a key, returning false passes it on to the field. Only the bar's two
// text fields are handled here.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != searchField_ && watched != replacementField_) return QWidget::eventFilter(watched, event);
    // Qt sends this event before it tries shortcuts. Accepting it makes the key arrive as an
    // ordinary key press, which is handled below.
    if (event->type() == QEvent::ShortcutOverride) {
        // Escape closes the bar even where a window shortcut would take it.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
        if (delegate_) delegate_->findBarRequestedClose(*this);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (watched == searchField_) {
            // Shift with Return searches backwards.
            submit(key->modifiers() & Qt::ShiftModifier);
        } else if (delegate_) {
            // Return in the replacement field does the same as the Replace All button.
            delegate_->findBarDidRequestReplaceAll(*this, searchField_->text(), replacementField_->text());
        }
        return true;
    case Qt::Key_Tab:
        return moveFocus(watched, true);
    case Qt::Key_Backtab:
        return moveFocus(watched, false);
    default:
        return false;
    }
}

void FindBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

// The text's height plus the field's frame above and below, but at least 20. A font 24 high with a
// frame of 2 gives 28; one 15 high gives 19 and so stays at 20.
int FindBar::rowHeight() const {
    const int frame = searchField_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, searchField_);
    return std::max(baseRowHeight, searchField_->fontMetrics().height() + 2 * frame);
}

// Measures without moving a control, for the bar's present width and mode.
int FindBar::preferredHeight() const { return arrange(false); }

// The title's width plus the style's margins, or the given least width if that is larger. A title
// of 30 with margins of 24 gives 54, which a least width of 64 raises to 64 and one of 0 leaves
// alone.
int FindBar::textButtonWidth(const QPushButton* button, int least) const {
    QStyleOptionButton option;
    option.initFrom(button);
    // The button's own margins around its text, without the least width a style gives titled buttons.
    const int margins = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), button).width();
    return std::max(least, button->fontMetrics().horizontalAdvance(button->text()) + margins);
}

// The bar may shrink until its widest text button just fits beside a status label of least width.
// A button 90 wide needs 60 + 8 + 90 = 158, and 174 with both margins.
QSize FindBar::minimumSizeHint() const {
    int widest = minimumFieldWidth;
    for (const QPushButton* button : {doneButton_, replaceAllButton_, revertButton_})
        widest = std::max(widest, minimumStatusWidth + margin + textButtonWidth(button, 0));
    return QSize(widest + 2 * margin, height());
}

// Works out the position of each control in both rows and returns the height the present mode
// needs. With place false it changes no widget. The result depends on width, fonts, style and mode
// but not on the bar's height, so layoutChildren() can set the height from it without going round
// in circles.
int FindBar::arrange(bool place) const {
    const int high = rowHeight();
    const int room = std::max(0, width() - 2 * margin);
    struct Row {
        QLineEdit* field;
        QLabel* status;
        int statusWidth;
        std::vector<std::pair<QWidget*, int>> buttons; // left to right
    };
    const Row rows[] = {
        {searchField_, statusLabel_, 150, {{previousButton_, 28}, {nextButton_, 28}, {doneButton_, textButtonWidth(doneButton_, 64)}}},
        {replacementField_, replaceStatusLabel_, 130,
         {{replaceAllButton_, textButtonWidth(replaceAllButton_, 100)}, {revertButton_, textButtonWidth(revertButton_, 72)}}},
    };
    // The status label and the buttons, each button with a margin before it. At their least widths
    // the find row needs 150 + 36 + 36 + 72 = 294 and the replace row 130 + 108 + 80 = 318.
    auto trailingWidth = [](const Row& row) {
        int total = row.statusWidth;
        for (const auto& [view, viewWidth] : row.buttons) total += margin + viewWidth;
        return total;
    };
    // One line a row while both fields keep their least width beside their controls; both rows
    // are laid out whatever the mode, so the fields share one width.
    const int fieldWidth = room - margin - std::max(trailingWidth(rows[0]), trailingWidth(rows[1]));
    // With a widest trailing part of 318, a bar 600 wide has 584 of room and 584 - 8 - 318 = 258
    // for each field. The rows break up once the room falls below 446.
    const bool oneLine = fieldWidth >= minimumFieldWidth;
    const int optionsWidth = std::max(optionsButtonWidth, optionsButton_->sizeHint().width());
    // The options button takes the left part of the find row's room. The replacement field leaves
    // the same width free, so that the two fields line up.
    auto placeField = [&](const Row& row, int top, int fieldRoom) {
        if (!place) return;
        if (row.field == searchField_) {
            optionsButton_->setGeometry(margin, top, std::min(optionsWidth, fieldRoom), high);
            searchField_->setGeometry(margin + optionsWidth, top, std::max(0, fieldRoom - optionsWidth), high);
        } else {
            replacementField_->setGeometry(margin + optionsWidth, top, std::max(0, fieldRoom - optionsWidth), high);
        }
    };
    int height = 0;
    int top = 0;
    for (int index = 0; index < 2; ++index) {
        const Row& row = rows[index];
        int y = top + rowPadding;
        placeField(row, y, oneLine ? fieldWidth : room);
        if (oneLine) {
            // The controls from the right edge leftwards, the status label last.
            int x = margin + room;
            // x is the right edge of the next control, and each one placed moves it left by its
            // width and a margin.
            for (auto each = row.buttons.rbegin(); each != row.buttons.rend(); ++each) {
                if (place) each->first->setGeometry(x - each->second, y, each->second, high);
                x -= each->second + margin;
            }
            if (place) row.status->setGeometry(x - row.statusWidth, y, row.statusWidth, high);
        } else {
            // Too narrow: the field has a line of its own, the status label and the buttons follow
            // on lines below, as many as they need, never one over another.
            // The buttons as wide as their titles need, not wider, to leave more room.
            std::vector<std::pair<QWidget*, int>> buttons = row.buttons;
            // Only the text buttons shrink; the arrow buttons are no push buttons and keep their
            // fixed width.
            for (auto& [view, viewWidth] : buttons)
                if (auto* button = qobject_cast<QPushButton*>(view)) viewWidth = textButtonWidth(button, 0);
            std::vector<std::vector<std::pair<QWidget*, int>>> lines(1);
            int used = minimumStatusWidth;
            lines.back().push_back({row.status, minimumStatusWidth});
            for (const auto& button : buttons) {
                // With a room of 170, the label and two arrows use 60 + 36 + 36 = 132. A Done
                // button of 50 would make 190, so it starts a new line.
                if (!lines.back().empty() && used + margin + button.second > room) {
                    lines.emplace_back();
                    // Cancels the margin added with the next button, since the first one on a line
                    // has none before it.
                    used = -margin;
                }
                lines.back().push_back(button);
                used += margin + button.second;
            }
            for (const auto& line : lines) {
                // Counted even when only measuring, because the height returned depends on the
                // number of lines.
                y += high + lineGap;
                if (!place) continue;
                // The buttons at the right edge; the status label takes what is left of its line.
                int x = margin + room;
                for (auto each = line.rbegin(); each != line.rend(); ++each) {
                    // The label is the first entry of the first line, so it comes last from the
                    // right and nothing is left to place after it.
                    if (each->first == row.status) {
                        row.status->setGeometry(margin, y, std::max(0, x - margin), high);
                        break;
                    }
                    each->first->setGeometry(x - each->second, y, each->second, high);
                    x -= each->second + margin;
                }
            }
        }
        // Padding above and below. With one line of 20 a row, the first row ends at 7 + 20 + 7 =
        // 34 and the second at 68.
        top = y + high + rowPadding;
        // The second row counts only in replace mode; otherwise the height stays that of the
        // first.
        if (index == 0 || mode_ == Mode::findAndReplace) height = top;
    }
    return height;
}

// Places the controls first, since the status texts are cut to the widths the labels have just
// been given. Setting a new height can cause another resize and so another call; that one finds
// the height already right and stops.
void FindBar::layoutChildren() {
    const int needed = arrange(true);
    // Re-cut the status texts for their new widths.
    setStatusText(statusLabel_, fullText(statusLabel_), statusShowsProblem_ ? fullText(statusLabel_) : QString());
    // The replace status always has its whole text as tooltip, as in showReplaceStatus().
    setStatusText(replaceStatusLabel_, fullText(replaceStatusLabel_), fullText(replaceStatusLabel_));
    // A narrower bar may need more lines, a wider one fewer.
    if (height() != needed) setFixedHeight(needed);
}

void FindBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    // Half a pixel up from the edge centres the one-pixel line in the bar's last pixel row.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

} // namespace quorvex
