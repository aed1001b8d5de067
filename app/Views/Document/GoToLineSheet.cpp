#include "Views/Document/GoToLineSheet.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "Engine/EditedDocument.hpp"
#include "Engine/EditedLayout.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace {

// Whitespace that may surround the number: everything the user can type on one line.
bool isBlank(QChar c) {
    return c.isSpace() && c != u'\n' && c != u'\r' && c != u'\v' && c != u'\f' && c != QChar(0x85) &&
           c != QChar(0x2028) && c != QChar(0x2029);
}

} // namespace

GoToLineSheet::GoToLineSheet(int64_t lineCount, QWidget* parent)
    : QDialog(parent),
      messageLabel_(new QLabel(QStringLiteral("Go to Line"))),
      informativeLabel_(new QLabel(QStringLiteral("Line number (1 \u2013 %1)")
                                       .arg(DisplayText::count(lineCount)))),
      field_(new QLineEdit) {
    setWindowTitle(QStringLiteral("Go to Line"));
    setWindowModality(Qt::WindowModal);
    QFont bold = messageLabel_->font();
    bold.setBold(true);
    messageLabel_->setFont(bold);
    messageLabel_->setTextFormat(Qt::PlainText);
    informativeLabel_->setTextFormat(Qt::PlainText);
    field_->setPlaceholderText(QStringLiteral("e.g. 1234"));
    field_->setFixedSize(220, 24);

    auto* buttons = new QDialogButtonBox;
    goButton_ = buttons->addButton(QStringLiteral("Go"), QDialogButtonBox::AcceptRole);
    cancelButton_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton_->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageLabel_);
    layout->addWidget(informativeLabel_);
    layout->addWidget(field_);
    layout->addWidget(buttons);
    // Only a button that is already in its dialog becomes the one Return presses whichever button
    // the focus passed over; made default earlier, it loses that after the first Tab.
    goButton_->setAutoDefault(true);
    goButton_->setDefault(true);
    field_->setFocus();
}

std::optional<int64_t> GoToLineSheet::lineNumber(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) {
        if (text[begin] == u'-') return std::nullopt; // never above 0 (when it is a number at all)
        ++begin;
    }
    if (begin == end) return std::nullopt;
    int64_t number = 0;
    for (qsizetype at = begin; at < end; ++at) {
        char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        int digit = c - u'0';
        if (number > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    if (number <= 0) return std::nullopt;
    return number;
}

// MARK: The document view's side

void DocumentView::showGoToLineSheet() {
    leaveMarkdownPreview();
    EditedDocument* shown = document();
    if (!shown) return;
    // A file still being indexed offers the lines indexed so far.
    const int64_t lineCount = shown->layout().lineCount();
    if (lineCount < 1) return;
    if (goToLineSheet_) {
        goToLineSheet_->raise();
        goToLineSheet_->activateWindow();
        return;
    }
    auto* sheet = new GoToLineSheet(lineCount, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    goToLineSheet_ = sheet;
    connect(sheet, &QDialog::accepted, this, [this, sheet] { scrollToEnteredLine(sheet->field()->text()); });
    sheet->open();
}

void DocumentView::scrollToEnteredLine(const QString& text) {
    std::optional<int64_t> number = GoToLineSheet::lineNumber(text);
    EditedDocument* shown = document();
    if (!number || !shown) return;
    EditedLayout& layout = shown->layout();
    const int64_t lineCount = layout.lineCount();
    if (lineCount < 1) return;
    // A number past the end goes to the last line.
    const int64_t line = std::min(lineCount - 1, *number - 1);
    const int64_t row = layout.visualRowForDocumentLine(DocumentLine(line)).value;
    ViewportModel& model = viewport_->model();
    const int64_t page = model.rowsPerPage();
    const double top = model.scrollRow();
    // A line already on screen stays where it is; another one comes a third of a page below the top.
    if (double(row) < top || double(row) > top + double(page - 1)) model.setScrollRow(double(row) - double(page) / 3);
    viewport_->update();
    syncScroller();
}

} // namespace quorvex
