/*
 * Lets the user pick one line operation with its inputs and hands the caller a finished request,
 * or none on cancel. The index of the operation pop-up is the Choice; it decides which fields
 * applyChoiceVisibility shows and which operation request builds. present stores the completion
 * and fills the menus, so it has to come before any answer. Process, Cancel and Escape end in
 * finish, which calls the completion once at most for each present. Saved patterns and the
 * assistant only fill in fields; they start no processing.
 */
#include "Views/ProcessLines/ProcessLinesSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "Intelligence/PatternAssistant.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace {

// Lists carry their position, from 0 up, as their tag, so -1 cannot meet one of them;
// selectedOtherList turns it down as below zero.
constexpr int chooseFileTag = -1;

// Relies on the set operations standing last in Choice, from subtract on. A choice of another kind
// must be declared before subtract.
bool isSetOperation(ProcessLinesSheet::Choice choice) { return choice >= ProcessLinesSheet::Choice::subtract; }

// Gives subtract for any choice it does not name, even one that is no set operation. title and
// request reach it only after handling the other choices themselves.
SetOperationKind setKind(ProcessLinesSheet::Choice choice) {
    switch (choice) {
    case ProcessLinesSheet::Choice::intersect: return SetOperationKind::intersect;
    case ProcessLinesSheet::Choice::union_: return SetOperationKind::union_;
    case ProcessLinesSheet::Choice::symmetricDifference: return SetOperationKind::symmetricDifference;
    default: return SetOperationKind::subtract;
    }
}

QCheckBox* smallCheckbox(const QString& title, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    QFont font = box->font();
    DisplayText::setFontSize(font, 11);
    box->setFont(font);
    return box;
}

} // namespace

QLabel* ProcessLinesSheet::makeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from reading markup into a label.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    DisplayText::setFontSize(font, 11);
    label->setFont(font);
    // Naming a palette role rather than a colour lets the label follow a change of palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString ProcessLinesSheet::title(Choice choice) {
    switch (choice) {
    case Choice::removeDuplicates: return QStringLiteral("Remove duplicate lines");
    case Choice::removeContaining: return QStringLiteral("Remove lines containing…");
    case Choice::keepContaining: return QStringLiteral("Keep only lines containing…");
    case Choice::sort: return QStringLiteral("Sort lines");
    case Choice::naturalSort: return QStringLiteral("Sort lines naturally (file9 before file10)");
    case Choice::replace: return QStringLiteral("Replace within each line (regular expression)");
    // The qualifier is needed: inside the class, title means this method and hides the free
    // function of the same name.
    default: return QString::fromUtf8(quorvex::title(setKind(choice)));
    }
}

// patternLibrary may be null; the Saved Patterns button is then disabled when its menu is built.
ProcessLinesSheet::ProcessLinesSheet(PatternLibrary* patternLibrary, QWidget* parent)
    : QDialog(parent), patternLibrary_(patternLibrary) {
    setWindowTitle(QStringLiteral("Process Lines"));
    setFixedWidth(sheetWidth);

    auto* heading = new QLabel(QStringLiteral("Process Lines"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    DisplayText::setFontSize(bold, 13);
    heading->setFont(bold);
    savedPatternsButton_ = new QPushButton(QStringLiteral("Saved Patterns"), this);
    // The menu is made once and stays empty until rebuildSavedPatternsMenu fills it.
    savedPatternsButton_->setMenu(new QMenu(savedPatternsButton_));
    savedPatternsButton_->setAutoDefault(false);
    operationPopUp_ = new QComboBox(this);
    // Items are added in the order of the enum, so that choice can turn an index straight back
    // into a Choice.
    for (int i = 0; i < choiceCount; ++i) operationPopUp_->addItem(title(static_cast<Choice>(i)));
    otherListLabel_ = makeLabel(QStringLiteral("Other list"), this);
    otherListPopUp_ = new QComboBox(this);
    patternLabel_ = makeLabel({}, this);
    describeButton_ = new QPushButton(QStringLiteral("Describe…"), this);
    describeButton_->setAutoDefault(false);
    // Asked once, here; a sheet already built does not notice when the assistant becomes available
    // or stops being so.
    assistantAvailable_ = !PatternAssistant::unavailableReason().has_value();
    patternField_ = new QLineEdit(this);
    replacementLabel_ = makeLabel(QStringLiteral("Replace with"), this);
    replacementField_ = new QLineEdit(this);
    caseCheckbox_ = smallCheckbox(QStringLiteral("Match case"), this);
    trimCheckbox_ = smallCheckbox(QStringLiteral("Ignore surrounding whitespace"), this);
    ignoreCaseCheckbox_ = smallCheckbox(QStringLiteral("Ignore case"), this);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setAutoDefault(false);
    processButton_ = new QPushButton(QStringLiteral("Process"), this);
    // Return triggers Process. The other buttons have auto-default turned off, or one of them
    // would take over Return while it has the focus.
    processButton_->setDefault(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 20, 18);
    auto* top = new QHBoxLayout;
    top->addWidget(heading, 1);
    top->addWidget(savedPatternsButton_);
    column->addLayout(top);
    column->addWidget(operationPopUp_);
    column->addWidget(otherListLabel_);
    column->addWidget(otherListPopUp_);
    auto* patternRow = new QHBoxLayout;
    patternRow->addWidget(patternLabel_, 1);
    patternRow->addWidget(describeButton_);
    column->addLayout(patternRow);
    column->addWidget(patternField_);
    column->addWidget(replacementLabel_);
    column->addWidget(replacementField_);
    column->addWidget(caseCheckbox_);
    column->addWidget(trimCheckbox_);
    column->addWidget(ignoreCaseCheckbox_);
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(processButton_);
    column->addLayout(buttons);

    // Connected after the items are in: the first item added to an empty pop-up changes its index,
    // which would run applyChoiceVisibility before the other widgets exist.
    connect(operationPopUp_, &QComboBox::currentIndexChanged, this, [this] { applyChoiceVisibility(); });
    // activated comes only from the user, not from setCurrentIndex, and also when the current
    // entry is chosen again. Choose File… therefore works even when it is already showing.
    connect(otherListPopUp_, &QComboBox::activated, this, [this] { otherListChanged(); });
    connect(describeButton_, &QPushButton::clicked, this, [this] { describeTapped(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(processButton_, &QPushButton::clicked, this, [this] { processTapped(); });
    applyChoiceVisibility();
}

ProcessLinesSheet::~ProcessLinesSheet() = default;

// Opens the sheet and returns at once; the answer comes later through completion. The lists must
// be stored before their menu is built, and the visibility is worked out again afterwards because
// Process depends on the selected list.
void ProcessLinesSheet::present(std::vector<OtherLineList> otherLists, Completion completion) {
    otherLists_ = std::move(otherLists);
    completion_ = std::move(completion);
    rebuildOtherListMenu(0);
    rebuildSavedPatternsMenu();
    applyChoiceVisibility();
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    open();
    patternField_->setFocus();
}

ProcessLinesSheet::Choice ProcessLinesSheet::choice() const {
    // An index of -1, meaning nothing selected, becomes 0, the first choice.
    return static_cast<Choice>(std::clamp(operationPopUp_->currentIndex(), 0, choiceCount - 1));
}

// The order that the tags in the pop-up refer to, with a file the user chose in front. With a file
// and lists A and B, 0 is the file, 1 is A and 2 is B; without the file, 0 is A. The menu must be
// rebuilt whenever this order changes.
std::vector<OtherLineList> ProcessLinesSheet::otherListSequence() const {
    std::vector<OtherLineList> lists;
    if (chosenFile_) lists.push_back(*chosenFile_);
    lists.insert(lists.end(), otherLists_.begin(), otherLists_.end());
    return lists;
}

std::optional<OtherLineList> ProcessLinesSheet::selectedOtherList() const {
    const QVariant tag = otherListPopUp_->currentData();
    // A separator carries no data and so counts as no list.
    if (!tag.isValid()) return std::nullopt;
    const int index = tag.toInt();
    std::vector<OtherLineList> lists = otherListSequence();
    if (index < 0 || index >= static_cast<int>(lists.size())) return std::nullopt;
    return lists[static_cast<std::size_t>(index)];
}

// Selects the entry at the given position, or Choose File… when there is no such list. Two lists
// give items 0 and 1, a separator at 2 and Choose File… at 3; asking for position 5 then selects
// 3, the count of 4 less one.
void ProcessLinesSheet::rebuildOtherListMenu(int selecting) {
    // While this is set, otherListChanged opens no file panel.
    rebuilding_ = true;
    otherListPopUp_->clear();
    std::vector<OtherLineList> lists = otherListSequence();
    for (std::size_t i = 0; i < lists.size(); ++i)
        otherListPopUp_->addItem(QString::fromStdString(lists[i].name), static_cast<int>(i));
    if (!lists.empty()) otherListPopUp_->insertSeparator(otherListPopUp_->count());
    otherListPopUp_->addItem(QStringLiteral("Choose File…"), chooseFileTag);
    const bool listed = selecting >= 0 && selecting < static_cast<int>(lists.size());
    otherListPopUp_->setCurrentIndex(listed ? selecting : otherListPopUp_->count() - 1);
    rebuilding_ = false;
}

void ProcessLinesSheet::rebuildSavedPatternsMenu() {
    QMenu* menu = savedPatternsButton_->menu();
    menu->clear();
    // Stands in when there is no library, so that the loop finds nothing and the button ends up
    // disabled.
    const std::vector<SavedPattern> none;
    const auto& patterns = patternLibrary_ ? patternLibrary_->patterns() : none;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        QAction* item = menu->addAction(DisplayText::title(QString::fromStdString(patterns[i].name)));
        // The item remembers a position, not the pattern; savedPatternChosen checks it again,
        // since the library may have shrunk after the menu was built.
        connect(item, &QAction::triggered, this, [this, i] { savedPatternChosen(static_cast<int>(i)); });
    }
    savedPatternsButton_->setEnabled(!patterns.empty());
}

// Brings labels, fields and the Process button into line with the chosen operation. It must run
// after any change of the operation or of the lists. Removing duplicates needs no input, so the
// whole pattern row disappears; the set operations add the other list and its two checkboxes.
void ProcessLinesSheet::applyChoiceVisibility() {
    const Choice shown = choice();
    const bool set = isSetOperation(shown);
    const bool usesPattern = shown != Choice::removeDuplicates;
    QString label;
    if (shown == Choice::removeContaining || shown == Choice::keepContaining) label = QStringLiteral("Text");
    else if (shown == Choice::sort || shown == Choice::naturalSort)
        label = QStringLiteral("Sort by (optional regular expression)");
    else if (shown == Choice::replace) label = QStringLiteral("Find (regular expression)");
    else if (set) label = QStringLiteral("Compare by (optional regular expression — its first group, if any)");
    patternLabel_->setText(label);
    patternLabel_->setVisible(usesPattern);
    patternField_->setVisible(usesPattern);
    describeButton_->setVisible(usesPattern && assistantAvailable_);
    replacementLabel_->setVisible(shown == Choice::replace);
    replacementField_->setVisible(shown == Choice::replace);
    caseCheckbox_->setVisible(shown == Choice::removeContaining || shown == Choice::keepContaining);
    for (QWidget* widget : std::initializer_list<QWidget*>{otherListLabel_, otherListPopUp_, trimCheckbox_, ignoreCaseCheckbox_})
        widget->setVisible(set);
    // A set operation cannot run without a second list, so Process stays off while Choose File… is
    // the selected entry.
    processButton_->setEnabled(!set || selectedOtherList().has_value());
    // The width is fixed, so only the height follows the fields now shown.
    adjustSize();
}

void ProcessLinesSheet::otherListChanged() {
    // Picking a list needs no more than a refresh, which also turns Process on; only the Choose
    // File… tag goes on to the panel.
    if (rebuilding_ || otherListPopUp_->currentData().toInt() != chooseFileTag) {
        applyChoiceVisibility();
        return;
    }
    QFileDialog panel(this);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::LookIn, QStringLiteral("Choose the list of lines to compare against."));
    panel.setWindowTitle(QStringLiteral("Choose the list of lines to compare against."));
    panel.setWindowModality(Qt::WindowModal);
    QPointer<ProcessLinesSheet> self(this);
    const bool chosen = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    if (!self) return;
    if (chosen) chosenFile_ = OtherLineList::file(FileNames::pathBytes(FileNames::chosenPath(panel.selectedFiles().front())));
    // A newly chosen file replaces an earlier one and stands at position 0, so it becomes
    // selected. After a cancelled panel, the first list is selected instead, or Choose File… if
    // there is none, and the pop-up does not stay on Choose File… when lists exist.
    rebuildOtherListMenu(0);
    applyChoiceVisibility();
}

// Leaves the operation as it is and fills the fields even where they are hidden. A replacement set
// this way appears once the user switches to replacing, and request reads only what the current
// choice uses.
void ProcessLinesSheet::savedPatternChosen(int index) {
    if (!patternLibrary_ || index < 0 || index >= static_cast<int>(patternLibrary_->patterns().size())) return;
    const SavedPattern& pattern = patternLibrary_->patterns()[static_cast<std::size_t>(index)];
    patternField_->setText(QString::fromStdString(pattern.pattern));
    replacementField_->setText(QString::fromStdString(pattern.replacement));
    caseCheckbox_->setChecked(pattern.isCaseSensitive);
}

void ProcessLinesSheet::describeTapped() {
    // One assistant at a time; the completion below clears the pointer and so allows the next.
    if (assistantSheet_) return;
    assistantSheet_ = new PatternAssistantSheet(PatternAssistantSheet::Describe{sampleText});
    QPointer<ProcessLinesSheet> self(this);
    QPointer<PatternAssistantSheet> assistant(assistantSheet_);
    assistantSheet_->present(this, [self, assistant](std::optional<std::string> pattern) {
        // The completion is called by the assistant sheet itself, so deletion waits for the event
        // loop instead of destroying the sheet in the middle of its own call.
        if (assistant) assistant->deleteLater();
        if (!self) return;
        self->assistantSheet_ = nullptr;
        // A cancelled assistant gives no pattern, and the text already in the field stays.
        if (pattern) self->patternField_->setText(QString::fromStdString(*pattern));
    });
}

// Builds the request from the fields as they stand and changes nothing. The result is none in one
// case: a set operation without a selected list.
std::optional<ProcessLinesRequest> ProcessLinesSheet::request() const {
    using namespace LineOperations;
    const std::string text = patternField_->text().toStdString();
    // For sorting and comparing, an empty field means no pattern at all. The containing and
    // replacing operations take the text as it is, even when empty.
    const std::optional<std::string> optionalText = text.empty() ? std::nullopt : std::optional(text);
    switch (const Choice chosen = choice()) {
    case Choice::removeDuplicates:
        return ProcessLinesRequests::Operation{RemoveDuplicateLines{}};
    case Choice::removeContaining:
        return ProcessLinesRequests::Operation{RemoveLinesContaining{text, caseCheckbox_->isChecked()}};
    case Choice::keepContaining:
        return ProcessLinesRequests::Operation{KeepLinesContaining{text, caseCheckbox_->isChecked()}};
    case Choice::sort:
    case Choice::naturalSort:
        return ProcessLinesRequests::Operation{SortLines{chosen == Choice::naturalSort, optionalText}};
    case Choice::replace:
        return ProcessLinesRequests::Operation{ReplaceWithinLines{text, replacementField_->text().toStdString()}};
    // The remaining choices are the set operations, the same ones for which applyChoiceVisibility
    // shows the other list.
    default: {
        std::optional<OtherLineList> other = selectedOtherList();
        if (!other) return std::nullopt;
        LineMatchOptions options;
        options.trimsWhitespace = trimCheckbox_->isChecked();
        options.ignoresCase = ignoreCaseCheckbox_->isChecked();
        options.keyPattern = optionalText;
        return ProcessLinesRequests::SetOperation{setKind(chosen), std::move(*other), options};
    }
    }
}

void ProcessLinesSheet::processTapped() {
    std::optional<ProcessLinesRequest> described = request();
    // Without a complete request the sheet beeps and stays open, so the user can still choose a
    // list.
    if (!described) return SystemBeep::play();
    finish(std::move(described));
}

// QDialog calls this for Escape and for closing the window, so both reach the caller as a cancel.
void ProcessLinesSheet::reject() { finish(std::nullopt); }

// Takes the completion out of the member before anything else, so a second or nested call finds
// none and the caller is answered once. The explicit null is needed because a moved-from function
// may still hold something. The sheet is closed before the completion runs, so the caller can open
// another window from it.
void ProcessLinesSheet::finish(std::optional<ProcessLinesRequest> request) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    QDialog::done(request ? Accepted : Rejected);
    if (completion) completion(std::move(request));
}

} // namespace quorvex
