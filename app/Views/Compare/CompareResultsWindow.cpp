/*
 * Shows the sections of a finished comparison in a window, one at a time, and lets the user copy,
 * save or open the shown one. The selected tab is the one source of truth: shownIndex clamps it,
 * shownSection turns it into a pointer into sections_, and copying, saving and opening start from
 * that pointer. A tab change runs sectionChanged, which refreshes the summary, the buttons, the
 * model and the column width together. Rows are decoded from UTF-8 only when the table asks for
 * them, while copied and saved text is taken from the section's own bytes, so tabs and carriage
 * returns survive there.
 */
#include "Views/Compare/CompareResultsWindow.hpp"
#include "Platform/Qt/DisplayText.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QStyle>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/WindowClosing.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace {

QString countText(std::size_t count) { return DisplayText::count(int64_t(count)); }

// Plain and context rows fall to the default and take the palette's text colour; added and removed
// use fixed colours that stay the same in every palette.
QColor colour(CompareRow::Kind kind, const QPalette& palette) {
    switch (kind) {
    case CompareRow::Kind::added:
        return QColor(0x28, 0xa7, 0x45);
    case CompareRow::Kind::removed:
        return QColor(0xd7, 0x3a, 0x49);
    case CompareRow::Kind::header:
        return palette.color(QPalette::PlaceholderText);
    default:
        return palette.color(QPalette::Text);
    }
}

// Columns between tab stops in the rows: a tab itself would draw as nothing.
constexpr int tabColumns = 4;

// A row as shown: tabs as spaces to the next stop, carriage returns (of lines that ended in a lone
// CR, which would draw as boxes) dropped.
QString shownText(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Most rows need no rewriting, so the decoded string is returned without a second copy.
    if (!decoded.contains(QChar('\t')) && !decoded.contains(QChar('\r'))) return decoded;
    QString shown;
    shown.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (c == QChar('\r')) continue;
        // The stop is reckoned from what has been written so far, so earlier tabs count at their
        // expanded width: "ab\tc" has two characters before the tab, gets 4 - 2 = 2 spaces and
        // becomes "ab  c". A tab already on a stop gets four.
        if (c == QChar('\t')) shown.append(QString(tabColumns - int(shown.size() % tabColumns), QChar(' ')));
        else shown.append(c);
    }
    return shown;
}

// At least as many columns as the section's widest row takes as shown, counted from its bytes
// without decoding them (a character of several bytes counts once, a tab as a whole stop).
int widestColumns(const CompareSection& section) {
    std::size_t widest = 0;
    for (std::size_t index = 0, n = section.rowCount(); index < n; ++index) {
        std::size_t columns = 0;
        for (const char byte : section.row(index).text) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character whose first byte has been
            // counted already.
            if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;
            // A tab counts as four even where it will draw narrower, so the sum may run high:
            // "a\tb" counts 1 + 4 + 1 = 6 but is shown in 5.
            columns += byte == '\t' ? tabColumns : 1;
        }
        widest = std::max(widest, columns);
    }
    // The cap of 1048576 columns keeps the later multiplication by a character's pixel width
    // within int.
    return int(std::min<std::size_t>(widest, 1 << 20));
}

} // namespace

void presentSaveFailed(QWidget* parent, const QString& informativeText) {
    auto alert = Alert::make(QMessageBox::Warning, QStringLiteral("Save Failed"), QStringLiteral("Save Failed"),
                             informativeText, QMessageBox::Ok, parent);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
}

// The model keeps only the pointer, so the section must outlive its use here. The reset makes
// attached views drop their selection and ask for the row count again.
void CompareRowsModel::setSection(const CompareSection* section) {
    beginResetModel();
    section_ = section;
    endResetModel();
}

int CompareRowsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would ask for children of a row, and a flat list has none.
    if (parent.isValid() || !section_) return 0;
    return static_cast<int>(std::min<std::size_t>(section_->rowCount(), INT32_MAX));
}

QVariant CompareRowsModel::data(const QModelIndex& index, int role) const {
    // The bounds are checked here because row() passes the index straight on to the section's
    // rows.
    if (!section_ || !index.isValid() || static_cast<std::size_t>(index.row()) >= section_->rowCount()) return {};
    if (role == Qt::DisplayRole) return shownText(section_->row(static_cast<std::size_t>(index.row())).text);
    if (role == Qt::ForegroundRole)
        return colour(section_->row(static_cast<std::size_t>(index.row())).kind, QApplication::palette());
    return {};
}

CompareResultsWindow::CompareResultsWindow(const QString& title, std::vector<CompareSection> sections,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), sections_(std::move(sections)), model_(this) {
    setWindowTitle(title);
    closeOnWindowClosingChords(this);
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minimumWidth, minimumHeight);

    sectionControl_ = new QTabBar(this);
    sectionControl_->setExpanding(false);
    sectionControl_->setDrawBase(false);
    sectionControl_->setElideMode(Qt::ElideRight);
    // Tabs are added in section order, so a tab's index is also the index into sections_.
    for (const CompareSection& section : sections_)
        sectionControl_->addTab(DisplayText::title(QString::fromStdString(section.title)) + " (" + countText(section.rowCount()) + ")");

    summaryLabel_ = new QLabel(this);
    summaryLabel_->setTextFormat(Qt::PlainText);
    QFont small = summaryLabel_->font();
    DisplayText::setFontSize(small, 11);
    summaryLabel_->setFont(small);
    summaryLabel_->setForegroundRole(QPalette::PlaceholderText);

    // A one-column table rather than a list view: its rows are sections of a header of one
    // height, so hundreds of thousands of rows are laid out without visiting each of them.
    listView_ = new QTableView(this);
    listView_->setFont(DisplayText::fixedFont(11));
    listView_->horizontalHeader()->hide();
    listView_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    QHeaderView* rows = listView_->verticalHeader();
    rows->hide();
    // Lowers the floor first, so that a style's larger minimum does not stand above the one-line
    // height set below.
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Measured from the view's font, which therefore has to be set before this.
    rows->setDefaultSectionSize(QFontMetrics(listView_->font()).height() + 2);
    listView_->setShowGrid(false);
    listView_->setWordWrap(false);
    listView_->setCornerButtonEnabled(false);
    listView_->setAlternatingRowColors(true);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A long row scrolls into view rather than being cut at the window's edge.
    listView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listView_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView_->setTextElideMode(Qt::ElideRight);
    listView_->setModel(&model_);

    copyButton_ = new QPushButton(QStringLiteral("Copy"), this);
    saveButton_ = new QPushButton(QStringLiteral("Save As…"), this);
    openButton_ = new QPushButton(QStringLiteral("Open as Document"), this);
    for (QPushButton* button : {copyButton_, saveButton_, openButton_}) {
        button->setAutoDefault(false);
        button->setMinimumWidth(150);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->setSpacing(8);
    buttons->addWidget(copyButton_);
    buttons->addWidget(saveButton_);
    buttons->addWidget(openButton_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(sectionControl_);
    column->addWidget(summaryLabel_);
    column->addWidget(listView_, 1);
    column->addLayout(buttons);

    // Connected only after the tabs are added and all widgets exist: adding the first tab already
    // changes the current index, and sectionChanged uses the label, the buttons and the table. The
    // direct call below then fills the window for the first time.
    connect(sectionControl_, &QTabBar::currentChanged, this, [this] { sectionChanged(); });
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyTapped(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveTapped(); });
    connect(openButton_, &QPushButton::clicked, this, [this] { openTapped(); });
    sectionChanged();
}

// The model is a member and is destroyed before QWidget's destructor deletes the child table, so
// the table has to let go of it here.
CompareResultsWindow::~CompareResultsWindow() { listView_->setModel(nullptr); }

int CompareResultsWindow::shownIndex() const {
    // Without sections the upper bound below would be -1, and std::clamp requires bounds in order.
    // With sections, a current index of -1 becomes 0.
    if (sections_.empty()) return 0;
    return std::clamp(sectionControl_->currentIndex(), 0, static_cast<int>(sections_.size()) - 1);
}

const CompareSection* CompareResultsWindow::shownSection() const {
    return sections_.empty() ? nullptr : &sections_[static_cast<std::size_t>(shownIndex())];
}

void CompareResultsWindow::showSection(int index) { sectionControl_->setCurrentIndex(index); }

void CompareResultsWindow::setOnOpenAsDocument(OpenAsDocument open) {
    onOpenAsDocument_ = std::move(open);
    const CompareSection* section = shownSection();
    // The constructor has already run sectionChanged with no callback set, so the button's state
    // is worked out again here by the same condition.
    openButton_->setEnabled(section && section->rowCount() > 0 && onOpenAsDocument_ != nullptr);
}

void CompareResultsWindow::sectionChanged() {
    const CompareSection* section = shownSection();
    const std::size_t n = section ? section->rowCount() : 0;
    summaryLabel_->setText(n == 0 ? QStringLiteral("Nothing here.")
                                  : countText(n) + (n == 1 ? QStringLiteral(" line") : QStringLiteral(" lines")));
    copyButton_->setEnabled(n > 0);
    saveButton_->setEnabled(n > 0);
    openButton_->setEnabled(n > 0 && onOpenAsDocument_ != nullptr);
    // Resetting the model also clears the selection, so rows selected in one section are never
    // copied from another.
    model_.setSection(section);
    // The one column stretches to the view and never gets narrower than the widest row.
    if (std::size_t(shownIndex()) >= widestRows_.size()) widestRows_.resize(sections_.size(), -1);
    int& columns = widestRows_[std::size_t(shownIndex())];
    // Counting visits every byte of the section, so it is done on the first showing only and the
    // result kept; this relies on the sections never changing.
    if (section && columns < 0) columns = widestColumns(*section);
    const QFontMetrics metrics(listView_->font());
    const int textMargins = 2 * (listView_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, listView_) + 1);
    // The font is fixed-width, so one digit's advance stands for every column: 80 columns at 7
    // pixels ask for 560, plus the margins.
    listView_->horizontalHeader()->setMinimumSectionSize(std::max(0, columns) * metrics.horizontalAdvance(QChar('0')) + textMargins + 4);
    if (n > 0) listView_->scrollToTop();
}

std::string CompareResultsWindow::copiedText() const {
    const CompareSection* section = shownSection();
    if (!section) return {};
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : listView_->selectionModel()->selectedIndexes())
        if (static_cast<std::size_t>(index.row()) < section->rowCount()) rows.push_back(static_cast<std::size_t>(index.row()));
    // No selection means the whole section, in the same form as a saved file.
    if (rows.empty()) return section->exportText();
    // The selection model promises no order. Selecting row 5 and then row 2 still copies row 2
    // first.
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (std::size_t row : rows) text.append(section->row(row).text).push_back('\n');
    return text;
}

void CompareResultsWindow::copyTapped() {
    const std::string text = copiedText();
    // The clipboard takes UTF-16, so bytes that are not valid UTF-8 become replacement characters
    // here, whereas saving writes them unchanged.
    QApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string CompareResultsWindow::exportShownSection(const std::string& path) const {
    const CompareSection* section = shownSection();
    // An empty string also stands for success, so callers see no failure when there is no section
    // to write.
    if (!section) return {};
    auto written = section->writeFile(path);
    return written ? std::string() : written.error().description();
}

void CompareResultsWindow::saveTapped() {
    const CompareSection* section = shownSection();
    if (!section || section->rowCount() == 0) return;
    QFileDialog panel(this, QStringLiteral("Save As"));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setWindowModality(Qt::WindowModal);
    panel.selectFile(QString::fromStdString(section->suggestedFileName));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
    const std::string path = FileNames::pathBytes(FileNames::chosenPath(panel.selectedFiles().front()));
    // An unset mayWrite permits the write. On refusal nothing more is shown, since the owner has
    // already told the user why.
    if (mayWrite && !mayWrite(path)) return;
    const std::string failure = exportShownSection(path);
    if (!failure.empty()) presentSaveFailed(this, QString::fromStdString(failure));
}

void CompareResultsWindow::openTapped() {
    const CompareSection* section = shownSection();
    // The callback gets a reference into sections_, which is valid only while this window lives.
    if (onOpenAsDocument_ && section && section->rowCount() > 0) onOpenAsDocument_(*section);
}

void CompareResultsWindow::closeEvent(QCloseEvent* event) {
    // The base class runs first, because only its verdict on the event tells whether the window
    // really closes.
    QWidget::closeEvent(event);
    if (!event->isAccepted() || closed_) return;
    // Set before the callback, so that a close triggered from within it does not call onClose a
    // second time. It is never reset, so showing and closing the window again stays silent too.
    closed_ = true;
    if (onClose) onClose();
}

} // namespace quorvex
