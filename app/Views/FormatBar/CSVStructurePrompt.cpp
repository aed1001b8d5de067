/*
 * Builds a dialog that turns a proposed CSV dialect into one the user has confirmed. The
 * constructor creates the controls and load fills them from the proposal; from then on the
 * controls hold the current answer, and dialect reads them back on demand. The choice lists and
 * index lookups come from FormatBar, so a combo box index here is also an index into those arrays.
 * present is the asynchronous way in: it opens the dialog, returns at once and delivers the answer
 * through its completion.
 */
#include "Views/FormatBar/CSVStructurePrompt.hpp"

#include <QFontInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Views/FormatBar/FormatBar.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

// The widgets are created without a parent and gain this dialog as theirs through the layouts,
// which also makes it responsible for deleting them.
CSVStructurePrompt::CSVStructurePrompt(const CSVDialect& proposed, QWidget* parent)
    : QDialog(parent), proposed_(proposed) {
    setWindowTitle(QStringLiteral("Quorvex"));
    messageLabel_ = new QLabel(QStringLiteral("Show this file as columns?"));
    QFont bold = messageLabel_->font();
    bold.setBold(true);
    messageLabel_->setFont(bold);
    informativeLabel_ = new QLabel(
        QStringLiteral("This file does not look like delimited data. Choose how each line is split into columns."));
    informativeLabel_->setWordWrap(true);
    for (QLabel* label : {messageLabel_, informativeLabel_}) label->setTextFormat(Qt::PlainText);

    delimiterPopUp_ = new QComboBox;
    for (const auto& choice : FormatBar::delimiterChoices()) delimiterPopUp_->addItem(choice.title);
    customDelimiterField_ = new QLineEdit;
    // QFontInfo gives the size in pixels even when the dialog's font is specified in points, where
    // QFont::pixelSize would return -1.
    customDelimiterField_->setFont(DisplayText::fixedFont(QFontInfo(font()).pixelSize()));
    customDelimiterField_->setAlignment(Qt::AlignCenter);
    customDelimiterField_->setPlaceholderText(QStringLiteral("Character"));
    customDelimiterField_->setFixedWidth(90);
    quotePopUp_ = new QComboBox;
    for (const auto& choice : FormatBar::quoteChoices()) quotePopUp_->addItem(choice.title);
    headerCheckbox_ = new QCheckBox(QStringLiteral("First row is a header"));
    // Connected after the boxes are filled, because adding the first item already changes the
    // current index and would call the slot too early.
    connect(delimiterPopUp_, &QComboBox::currentIndexChanged, this, &CSVStructurePrompt::delimiterChanged);

    auto* delimiterRow = new QHBoxLayout;
    delimiterRow->setSpacing(8);
    delimiterRow->addWidget(delimiterPopUp_);
    delimiterRow->addWidget(customDelimiterField_);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    auto label = [](const char* text) {
        auto* made = new QLabel(QString::fromUtf8(text));
        made->setTextFormat(Qt::PlainText);
        return made;
    };
    grid->addWidget(label("Delimiter:"), 0, 0, Qt::AlignRight);
    grid->addLayout(delimiterRow, 0, 1);
    grid->addWidget(label("Quote:"), 1, 0, Qt::AlignRight);
    grid->addWidget(quotePopUp_, 1, 1, Qt::AlignLeft);
    grid->addWidget(headerCheckbox_, 2, 1);

    showColumnsButton_ = new QPushButton(QStringLiteral("Show Columns"));
    showColumnsButton_->setDefault(true);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    connect(showColumnsButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(showColumnsButton_);

    auto* column = new QVBoxLayout(this);
    column->addWidget(messageLabel_);
    column->addWidget(informativeLabel_);
    column->addLayout(grid);
    column->addLayout(buttons);

    load(proposed);
}

// Copies a dialect into the controls. Signals from the delimiter box are held back while its index
// changes, then delimiterChanged is called once directly, which also covers an index that did not
// change and so would emit nothing.
void CSVStructurePrompt::load(const CSVDialect& dialect) {
    const auto& delimiters = FormatBar::delimiterChoices();
    const int index = FormatBar::delimiterIndex(dialect.delimiter);
    {
        QSignalBlocker quiet(delimiterPopUp_);
        delimiterPopUp_->setCurrentIndex(index);
    }
    // The custom entry is the last one, so the field gets text only for an unlisted delimiter: "^"
    // has index 4 of 5 and is shown, while "|" has index 3 and leaves the field empty.
    customDelimiterField_->setText(index + 1 == int(delimiters.size()) ? QString::fromStdString(dialect.delimiter)
                                                                      : QString());
    quotePopUp_->setCurrentIndex(FormatBar::quoteIndex(dialect.quote));
    headerCheckbox_->setChecked(dialect.hasHeaderRow);
    delimiterChanged();
}

void CSVStructurePrompt::delimiterChanged() {
    const auto& choices = FormatBar::delimiterChoices();
    const int index = delimiterPopUp_->currentIndex();
    // A choice without a character is the custom one; the range test also covers the -1 of a box
    // with no selection.
    const bool custom = index >= 0 && index < int(choices.size()) && !choices[std::size_t(index)].character;
    customDelimiterField_->setEnabled(custom);
    if (custom) customDelimiterField_->setFocus(Qt::OtherFocusReason);
}

CSVDialect CSVStructurePrompt::dialect() const {
    // Starting from the proposal carries over the settings this dialog has no control for, such as
    // pinsHeaderRow and trimsFieldWhitespace.
    CSVDialect result = proposed_;
    const auto& delimiters = FormatBar::delimiterChoices();
    const int index = delimiterPopUp_->currentIndex();
    if (index >= 0 && index < int(delimiters.size()) && delimiters[std::size_t(index)].character) {
        result.delimiter = *delimiters[std::size_t(index)].character;
    } else {
        // Only the first character counts, so "ab" gives "a". An empty field leaves the proposed
        // delimiter in place.
        if (auto first = FormatBar::firstCharacter(customDelimiterField_->text())) result.delimiter = *first;
    }
    const auto& quotes = FormatBar::quoteChoices();
    const int quote = quotePopUp_->currentIndex();
    result.quote = quote >= 0 && quote < int(quotes.size()) ? quotes[std::size_t(quote)].character : std::nullopt;
    result.hasHeaderRow = headerCheckbox_->isChecked();
    return result;
}

// The returned pointer is valid only until the dialog closes, since it deletes itself then. An
// empty completion is allowed, and a null window gives a dialog without a parent.
CSVStructurePrompt* CSVStructurePrompt::present(const CSVDialect& proposed, QWidget* window,
                                                std::function<void(std::optional<CSVDialect>)> completion) {
    auto* prompt = new CSVStructurePrompt(proposed, window ? window->window() : nullptr);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    // finished covers acceptance and every kind of rejection with one handler. The prompt is still
    // alive here, so its controls can be read for the answer.
    connect(prompt, &QDialog::finished, prompt, [prompt, completion = std::move(completion)](int result) {
        if (!completion) return;
        if (result == QDialog::Accepted) completion(prompt->dialect());
        else completion(std::nullopt);
    });
    prompt->open();
    // The field asks for the character at once when the proposal is one of no entry.
    if (prompt->customDelimiterField_->isEnabled()) prompt->customDelimiterField_->setFocus(Qt::OtherFocusReason);
    return prompt;
}

} // namespace quorvex
