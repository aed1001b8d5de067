/*
 * Shows facts about the open file in a column beside the text and keeps them current. Name, size
 * and line count are read directly from the mapped file and the edited document, while words and
 * characters come from a StatisticsScan that reports progress through a callback. An edit drops
 * the scan and waits for a pause before starting another; a load starts one at once. The divider
 * hands pointer positions to the view, which turns them into a width that fits. buildInfoPane must
 * run before the pane is toggled, resized or updated, because it creates the widgets those steps
 * use.
 */
#include "Views/Document/InfoPane.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <filesystem>

#include "Engine/EditedDocument.hpp"
#include "Engine/EditedLayout.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/StatisticsScan.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace {

const QString unknown = QStringLiteral("\u2014");

// Rows sit 48 pixels apart below the title, 16 pixels in from either side.
constexpr int margin = 16;
constexpr int rowPitch = 48;
constexpr int dividerWidth = 5;
constexpr int infoPaneMinimumWidth = 180;
constexpr int textMinimumWidth = 300;
constexpr int statisticsQuietMilliseconds = 300;

QFont sized(const QFont& base, int points, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    DisplayText::setFontSize(font, points);
    font.setWeight(weight);
    return font;
}

QString grouped(int64_t count) { return DisplayText::count(count); }

} // namespace

// MARK: InfoRow

InfoRow::InfoRow(const QString& title, QWidget* parent)
    : labelField_(new QLabel(title, parent)), valueField_(new QLabel(parent)), value_(unknown) {
    // Plain text is set explicitly because a QLabel otherwise guesses the format, and a file name
    // such as "<b>x</b>" would be rendered as markup.
    labelField_->setTextFormat(Qt::PlainText);
    labelField_->setFont(sized(labelField_->font(), 11));
    labelField_->setForegroundRole(QPalette::PlaceholderText);
    valueField_->setTextFormat(Qt::PlainText);
    valueField_->setFont(sized(valueField_->font(), 13));
    valueField_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    valueField_->setText(value_);
}

// An unchanged value returns early, so the frequent refreshes during a scan do not reset the
// label's text when nothing differs.
void InfoRow::setValue(const QString& value) {
    if (value == value_) return;
    value_ = value;
    fitValue();
}

// Depends on the field's current width, so it has to run again after every geometry change as well
// as after a new value. The tooltip carries the whole text even when the label is shortened.
void InfoRow::fitValue() {
    const int width = valueField_->width();
    valueField_->setText(width > 0 ? valueField_->fontMetrics().elidedText(value_, Qt::ElideMiddle, width) : value_);
    valueField_->setToolTip(value_);
}

// MARK: InfoPane

InfoPane::InfoPane(QWidget* parent) : QWidget(parent), titleLabel_(new QLabel(QStringLiteral("Info"), this)) {
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(sized(titleLabel_->font(), 14, QFont::DemiBold));
    for (const char* title : {"Name", "Path", "Type", "Size", "Lines", "Words", "Characters"})
        rows_.push_back(std::make_unique<InfoRow>(QString::fromLatin1(title), this));
    // The background is filled in paintEvent instead, together with the line along the left edge.
    setAutoFillBackground(false);
    layoutChildren();
}

InfoPane::~InfoPane() = default;

void InfoPane::clear() {
    for (auto& row : rows_) row->setValue(unknown);
}

// Each row's title sits 14 pixels and its value 30 pixels below the row's top. The first row
// starts at 36, so its title is at 50 and its value at 66; the second row's are at 98 and 114. The
// width is held at 0 or more for a pane narrower than its two margins.
void InfoPane::layoutChildren() {
    const int w = std::max(width() - 2 * margin, 0);
    titleLabel_->setGeometry(margin, 18, w, 18);
    int top = 36;
    for (auto& row : rows_) {
        row->labelField()->setGeometry(margin, top + 14, w, 14);
        row->valueField()->setGeometry(margin, top + 30, w, 18);
        row->fitValue();
        top += rowPitch;
    }
}

void InfoPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void InfoPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, 0, height());
}

// MARK: InfoPaneDivider

InfoPaneDivider::InfoPaneDivider(QWidget* parent) : QWidget(parent) { setCursor(Qt::SplitHCursor); }

// The position is given relative to the window because the divider itself moves as the pane is
// resized, so its own coordinates would shift under the pointer during a drag.
void InfoPaneDivider::mousePressEvent(QMouseEvent* event) {
    if (onDrag) onDrag(mapTo(window(), event->position().toPoint()));
    event->accept();
}

void InfoPaneDivider::mouseMoveEvent(QMouseEvent* event) {
    if (onDrag && (event->buttons() & Qt::LeftButton)) onDrag(mapTo(window(), event->position().toPoint()));
    event->accept();
}

// MARK: The document view's side

namespace {

// Holds the pane with its divider over the pane's left edge.
class InfoColumn : public QWidget {
public:
    // Reparenting makes the column the Qt owner of both widgets, so they are deleted with it.
    InfoColumn(InfoPane* pane, InfoPaneDivider* divider) : pane_(pane), divider_(divider) {
        pane->setParent(this);
        divider->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        pane_->setGeometry(rect());
        divider_->setGeometry(0, 0, dividerWidth, height());
        // The divider overlaps the pane's left 5 pixels and must stay on top to receive the mouse
        // there.
        divider_->raise();
    }

private:
    InfoPane* pane_;
    InfoPaneDivider* divider_;
};

} // namespace

// Needs row_ and column_ to exist already: the column is added to the one, and its width is worked
// out from the other's minimum size.
void DocumentView::buildInfoPane() {
    infoPane_ = new InfoPane;
    infoDivider_ = new InfoPaneDivider;
    infoColumn_ = new InfoColumn(infoPane_, infoDivider_);
    infoColumn_->hide();
    infoColumn_->setFixedWidth(shownInfoPaneWidth());
    row_->addWidget(infoColumn_);
    QPointer<DocumentView> self(this);
    infoDivider_->onDrag = [self](QPoint windowPoint) {
        if (self) self->dragInfoDivider(windowPoint);
    };
    statisticsRefreshTimer_.setSingleShot(true);
    statisticsRefreshTimer_.setInterval(statisticsQuietMilliseconds);
    // The pane may have been hidden or the document closed during the wait, so both are checked
    // again when the timer fires.
    connect(&statisticsRefreshTimer_, &QTimer::timeout, this, [this] {
        if (!infoPaneVisible_ || !document()) return;
        startStatisticsScan(*document());
        updateInfoPane();
    });
}

void DocumentView::toggleInfoPane() {
    if (infoPaneVisible_) {
        // The count, if any, goes on: showing the pane again without edits needs no new one.
        infoPaneVisible_ = false;
        infoColumn_->hide();
        return;
    }
    infoPaneVisible_ = true;
    // A scan kept from before the pane was hidden is reused. There is none if an edit dropped it
    // meanwhile, and then the count starts here without the quiet wait.
    if (!statisticsScan_ && document()) startStatisticsScan(*document());
    infoColumn_->setFixedWidth(shownInfoPaneWidth());
    infoColumn_->show();
    updateInfoPane();
}

namespace {

// The text keeps 300 pixels where it can, and always what its bars need (the window is never
// narrower than that beside the pane); the pane never gets narrower than 180.
int fittedInfoPaneWidth(int viewWidth, int requested, int textNeed) {
    // With a request of 260 and bars needing 200, a view 1000 wide gives the pane 260, a view 500
    // wide gives it 200, and a view 400 wide gives it the minimum of 180, leaving 220 for the
    // text.
    const int text = std::max(textMinimumWidth, textNeed);
    return std::min(std::max(viewWidth - text, infoPaneMinimumWidth), std::max(requested, infoPaneMinimumWidth));
}

} // namespace

int DocumentView::shownInfoPaneWidth() const {
    return fittedInfoPaneWidth(width(), infoPaneWidth_, column_->minimumSize().width());
}

void DocumentView::setInfoPaneWidth(int width) {
    infoPaneWidth_ = width;
    infoColumn_->setFixedWidth(shownInfoPaneWidth());
}

// Only the shown width is refitted. infoPaneWidth_ keeps the requested value, so the pane grows
// back when the view widens again.
void DocumentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    infoColumn_->setFixedWidth(shownInfoPaneWidth());
}

void DocumentView::dragInfoDivider(QPoint windowPoint) {
    const int x = mapFrom(window(), windowPoint).x();
    // The pane ends at the view's right edge, so its width is the distance from the pointer to
    // that edge: x = 700 in a view 1000 wide asks for 300. The fitted result is what gets stored
    // and reported, not the raw pointer distance.
    setInfoPaneWidth(fittedInfoPaneWidth(width(), width() - x, column_->minimumSize().width()));
    if (onInfoPaneWidthChange) onInfoPaneWidthChange(infoPaneWidth_);
}

// The timer is stopped too, or a refresh still waiting would start a scan after this call.
void DocumentView::stopStatisticsScan() {
    statisticsRefreshTimer_.stop();
    if (statisticsScan_) statisticsScan_->stop();
    statisticsScan_.reset();
}

void DocumentView::startStatisticsScan(const EditedDocument& edited) {
    std::optional<TextEncoding> encoding = fileFormat_ ? fileFormat_->textEncoding : std::nullopt;
    auto scan = std::make_shared<StatisticsScan>(encoding.value_or(TextEncoding::utf8));
    // Set before start, so that a callback arriving at any point finds its own scan as the current
    // one. The callback holds the scan weakly and so does not keep it alive.
    statisticsScan_ = scan;
    QPointer<DocumentView> self(this);
    std::weak_ptr<StatisticsScan> weakScan = scan;
    scan->start(edited, [self, weakScan] {
        auto scan = weakScan.lock();
        // A replaced scan's progress is stale.
        if (self && scan && scan == self->statisticsScan_) self->updateInfoPane();
    });
}

void DocumentView::infoPaneDocumentWasEdited() {
    // A count of the bytes before the edit is dropped even while the pane is hidden, so that
    // showing it again counts the document as it is now.
    stopStatisticsScan();
    // Each edit restarts the 300 milliseconds, so continuous typing starts no scan. Until one
    // starts, words and characters show a dash.
    if (infoPaneVisible_) statisticsRefreshTimer_.start();
    updateInfoPane();
}

void DocumentView::infoPaneDocumentWasLoaded() {
    stopStatisticsScan();
    if (infoPaneVisible_ && document()) startStatisticsScan(*document());
    updateInfoPane();
}

QString DocumentView::formatSize(int64_t byteCount) {
    return QString::fromStdString(ByteCountFormatter::string(byteCount)) + QStringLiteral(" (") + grouped(byteCount) +
           QStringLiteral(" bytes)");
}

QString DocumentView::fileTypeDescription(const MappedFile& file) {
    std::string extension = std::filesystem::path(file.path()).extension().string();
    // The extension includes its dot: "a.txt" gives "TXT", while "README" (empty) and "notes." (a
    // lone dot) count as plain text.
    if (extension.size() <= 1) return QStringLiteral("Plain text");
    return QString::fromStdString(extension.substr(1)).toUpper();
}

void DocumentView::updateInfoPane() {
    // A hidden pane is still updated while it has a scan, so its rows are current when it is shown
    // again.
    if (!infoPaneVisible_ && !statisticsScan_) return;
    EditedDocument* edited = document();
    if (!edited || !mappedFile_) {
        infoPane_->clear();
        return;
    }
    const MappedFile& file = *mappedFile_;
    infoPane_->nameRow().setValue(QString::fromStdString(std::filesystem::path(file.path()).filename().string()));
    infoPane_->pathRow().setValue(QString::fromStdString(file.path()));
    infoPane_->typeRow().setValue(fileTypeDescription(file));
    // Undo does not clear the edited mark: the size says "(edited)" until the file is loaded again.
    infoPane_->sizeRow().setValue(edited->pieceTable().hasEdits() ? formatSize(edited->length()) + QStringLiteral(" (edited)")
                                                                   : formatSize(file.size()));
    QString lines = grouped(edited->layout().lineCount());
    if (edited->lineIndex() && !edited->lineIndex()->indexingComplete()) lines += QStringLiteral(" (indexing\u2026)");
    infoPane_->linesRow().setValue(lines);
    if (!statisticsScan_) {
        infoPane_->wordsRow().setValue(unknown);
        infoPane_->charactersRow().setValue(unknown);
        return;
    }
    const StatisticsScan& scan = *statisticsScan_;
    QString words = grouped(scan.wordCount());
    QString characters = grouped(scan.characterCount());
    if (!scan.isComplete()) {
        auto [scanned, total] = scan.progress();
        // Whole-number division rounds down: 199 of 200 gives 99. An empty total counts as 100 and
        // avoids dividing by zero.
        const int64_t percent = total < 1 ? 100 : scanned * 100 / total;
        const QString suffix = QStringLiteral(" (%1%)").arg(percent);
        words += suffix;
        characters += suffix;
    }
    infoPane_->wordsRow().setValue(words);
    infoPane_->charactersRow().setValue(characters);
}

} // namespace quorvex
