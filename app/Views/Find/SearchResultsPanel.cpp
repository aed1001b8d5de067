/*
 * Shows the matches of a search as a titled list with one excerpt per match. The panel's update()
 * sets the title and the model's row count; the list then asks the model for the rows it paints,
 * and the model gets each from rowProvider and keeps it until the next count.
 * SearchResultRow::make() builds such a row from a document, and RowDelegate draws it. holdRows()
 * freezes the rows until the next update(), and clicks travel back through onSelect, while
 * select() changes the selection silently.
 */
#include "Views/Find/SearchResultsPanel.hpp"

#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Engine/EditedDocument.hpp"
#include "Views/Find/SearchResultsList.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Views/Viewport/RowText.hpp"

namespace quorvex {

namespace {

constexpr int64_t bytesBefore = 80;
constexpr int64_t bytesFrom = 200;
// Given both to the list, which places rows by it, and to the delegate's size hint, so the two
// agree.
constexpr int rowHeight = 18;
constexpr int titleHeight = 22;

// Keeps an excerpt on one line: "a\r\nb" becomes "a⏎b". The result can therefore be shorter than
// the decoded text, and match positions must be measured on the pieces returned here.
QString excerptPiece(const EditedDocument& document, ByteRange range, TextEncoding encoding) {
    std::u16string text = encoding.decode(document.bytes(range));
    QString piece;
    piece.reserve(qsizetype(text.size()));
    for (char16_t unit : text) {
        if (unit == u'\r') continue;
        piece += unit == u'\n' ? QChar(u'⏎') : QChar(unit);
    }
    return piece;
}

QString formatted(int64_t count) { return DisplayText::count(count); }

QFont rowFont() {
    return DisplayText::fixedFont(11);
}

// Paints a row: the line number in the secondary colour, then the excerpt with the match bold.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The background needs only the view's state; the row itself is built once, below.
        QStyle* style = option.widget ? option.widget->style() : nullptr;
        if (style) style->drawControl(QStyle::CE_ItemViewItem, &option, painter, option.widget);

        bool selected = option.state & QStyle::State_Selected;
        QColor textColour = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
        QVariant value = index.data(SearchResultsModel::rowRole);
        QString number, text;
        int matchStart = 0, matchLength = 0;
        // An invalid value means that the row could not be built or is not available during a
        // hold; a dash in the secondary colour stands in for it.
        if (value.isValid()) {
            auto row = value.value<SearchResultRow>();
            number = formatted(row.lineNumber) + QStringLiteral("  ");
            text = row.text;
            // A match range that does not fit the text is left out, so the row is drawn without
            // bold.
            if (row.matchLocation + row.matchLength <= text.size()) {
                matchStart = row.matchLocation;
                matchLength = row.matchLength;
            }
        } else {
            text = QStringLiteral("—");
            textColour = secondary;
        }
        QString line = number + text;
        QTextLayout layout(line, font_);
        QList<QTextLayout::FormatRange> formats;
        QTextCharFormat numberFormat;
        numberFormat.setForeground(secondary);
        formats.append({0, int(number.size()), numberFormat});
        QTextCharFormat textFormat;
        textFormat.setForeground(textColour);
        formats.append({int(number.size()), int(text.size()), textFormat});
        if (matchLength > 0) {
            QTextCharFormat bold = textFormat;
            bold.setFontWeight(QFont::Bold);
            // Format positions count from the start of the whole line: if the number part is 4
            // units long and matchStart is 3, bold starts at 7. The range overlaps the text's own,
            // so bold began as a copy of textFormat and keeps its colour.
            formats.append({int(number.size()) + matchStart, matchLength, bold});
        }
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        // Wide enough that a row does not wrap in practice; the clip rectangle cuts off what does
        // not fit.
        textLine.setLineWidth(1e6);
        layout.endLayout();
        painter->save();
        painter->setClipRect(option.rect);
        double y = option.rect.top() + (option.rect.height() - textLine.height()) / 2;
        layout.draw(painter, QPointF(option.rect.left() + 4, y));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, rowHeight}; }

private:
    QFont font_ = rowFont();
};

} // namespace

// Cuts the excerpt in bytes around the match, decodes it in three pieces (before, matched, after)
// and takes the match position from the lengths of those pieces.
std::optional<SearchResultRow> SearchResultRow::make(ByteRange match, EditedDocument& document, TextEncoding encoding) {
    int64_t length = document.length();
    int64_t lower = match.lowerBound, upper = match.upperBound;
    if (length == 0 || lower >= length || lower < 0) return std::nullopt;
    EditedLayout& layout = document.layout();
    VisualRow row = layout.visualRowForLogicalByteOffset(ByteOffset(lower));
    auto lines = layout.visualLines(RowRange{row, row + 1});
    if (lines.empty()) return std::nullopt;
    const LineIndex::VisualLine& line = lines.front();
    int64_t rowStart = line.byteRange.lowerBound, rowEnd = line.byteRange.upperBound;

    int64_t lo = std::max(lower - bytesBefore, rowStart);
    // For a match at 500 to 510 in a row of 0 to 1000, lo is 420 and hi is 700. A match ending at
    // 900 moves hi to 900, so it is shown whole. If the row ends at 520 but the match at 1000, hi
    // is 700, past the row end.
    int64_t hi = std::max(std::min(rowEnd, upper), std::min(lower + bytesFrom, std::max(upper, rowEnd)));
    // Both ends move outwards, so the adjustment adds a few bytes of context and takes nothing
    // from the match.
    if (encoding == TextEncoding::utf8) {
        // Never start or end inside a character.
        if (lower - bytesBefore > rowStart)
            while (lo > rowStart && RowText::isContinuationByte(document, lo)) --lo;
        while (hi < rowEnd && RowText::isContinuationByte(document, hi)) ++hi;
    }
    int64_t matchFrom = std::max(lower, lo), matchTo = std::min(upper, hi);
    QString before = excerptPiece(document, {lo, matchFrom}, encoding);
    QString matched = excerptPiece(document, {matchFrom, std::max(matchFrom, matchTo)}, encoding);
    QString after = excerptPiece(document, {std::max(matchFrom, matchTo), hi}, encoding);
    // The ellipsis goes in before the lengths are taken, so matchLocation counts it: 80 ASCII
    // characters of context cut from a longer row put the match at 81.
    if (lo > rowStart) before.prepend(QChar(u'…'));
    if (hi < rowEnd) after.append(QChar(u'…'));

    SearchResultRow result;
    // The layout counts document lines from zero.
    result.lineNumber = line.documentLine.value + 1;
    result.text = before + matched + after;
    result.matchLocation = int(before.size());
    result.matchLength = int(matched.size());
    return result;
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

// Serves a row from shown_ when it is there, and otherwise builds and remembers it, unless the
// model is held. A provider's empty answer is remembered as well, so it is not asked again for
// that row before the next setRowCount().
QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount_ || !rowProvider) return {};
    if (role != rowRole && role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    std::optional<SearchResultRow> row;
    if (auto found = shown_.find(index.row()); found != shown_.end()) {
        row = found->second;
    } else if (!held_) {
        row = rowProvider(index.row());
        // At the limit everything is dropped at once, and rows still on screen are built again
        // when next asked for.
        if (shown_.size() >= keptRowLimit) shown_.clear();
        shown_.emplace(index.row(), row);
    }
    if (!row) return role == rowRole ? QVariant() : QVariant(QStringLiteral("—"));
    if (role == rowRole) return QVariant::fromValue(*row);
    return formatted(row->lineNumber) + QStringLiteral("  ") + row->text;
}

void SearchResultsModel::hold() { held_ = true; }

// The hold and the remembered rows are dropped before any signal goes out, because views answer
// the signals by asking for data and would otherwise get old rows.
void SearchResultsModel::setRowCount(int count) {
    held_ = false;
    shown_.clear();
    if (count < rowCount_) {
        beginResetModel();
        rowCount_ = count;
        endResetModel();
        return;
    }
    // Existing rows may now stand for other matches even if the count is unchanged. Going from 10
    // to 15 reports rows 0 to 9 as changed, then inserts 10 to 14.
    if (rowCount_ > 0) emit dataChanged(index(0), index(rowCount_ - 1));
    if (count > rowCount_) {
        beginInsertRows({}, rowCount_, count - 1);
        rowCount_ = count;
        endInsertRows();
    }
}

SearchResultsPanel::SearchResultsPanel(QWidget* parent) : QWidget(parent) {
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel_->font();
    DisplayText::setFontSize(titleFont, 11);
    titleFont.setWeight(QFont::Medium);
    titleLabel_->setFont(titleFont);
    titleLabel_->setForegroundRole(QPalette::PlaceholderText);

    closeButton_ = new QToolButton(this);
    closeButton_->setText(QStringLiteral("X"));
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    closeButton_->setToolTip(QStringLiteral("Close"));
    closeButton_->setAutoRaise(true);
    connect(closeButton_, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });

    list_ = new SearchResultsList(rowHeight, this);
    list_->setModel(&model_);
    list_->setItemDelegate(new RowDelegate(list_));
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setFrameShape(QFrame::NoFrame);
    // The selection model is created by setModel(), so this connection has to come after it, and
    // another setModel() on the list would leave it attached to the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (isSelectingProgrammatically_) return;
        QModelIndexList rows = list_->selectionModel()->selectedRows();
        // Clearing the selection also arrives here and is not reported.
        if (rows.isEmpty()) return;
        if (onSelect) onSelect(rows.front().row());
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(titleHeight);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    titleLabel_->setParent(header);
    closeButton_->setParent(header);
    headerLayout->addWidget(titleLabel_, 1);
    headerLayout->addWidget(closeButton_);
    layout->addWidget(header);
    layout->addWidget(list_, 1);
    update(0, true, false);
}

QString SearchResultsPanel::title() const { return titleLabel_->text(); }

// The title always gives the full match count, while the list stops at rowLimit. With 250 matches
// and a limit of 100 it reads "First 100 of 250 matches", with a plus after 250 if the search was
// truncated. When all matches are listed, a trailing ellipsis shows that the search is still
// running.
void SearchResultsPanel::update(int64_t matchCount, bool isComplete, bool isTruncated) {
    int64_t rows = std::min(rowLimit, matchCount);
    QString count = formatted(matchCount);
    QString text;
    if (matchCount == 0) {
        text = isComplete ? QStringLiteral("No matches") : QStringLiteral("Searching…");
    } else if (rows >= matchCount) {
        text = count + QStringLiteral(" match") + (matchCount == 1 ? QString() : QStringLiteral("es")) +
               (isComplete ? QString() : QStringLiteral("…"));
    } else {
        text = QStringLiteral("First ") + formatted(rows) + QStringLiteral(" of ") + count +
               (isTruncated ? QStringLiteral("+") : QString()) + QStringLiteral(" matches");
    }
    titleLabel_->setText(text);
    model_.setRowCount(int(std::min<int64_t>(rows, std::numeric_limits<int>::max())));
}

void SearchResultsPanel::holdRows() { model_.hold(); }

void SearchResultsPanel::select(int64_t index) {
    // The selection model emits its signal during the calls below, so the flag has to be set
    // around them; otherwise onSelect would report the caller's own choice back to it.
    isSelectingProgrammatically_ = true;
    // A match beyond the listed rows is treated like -1: the selection is cleared and the list
    // does not scroll.
    if (index >= 0 && index < model_.rowCount()) {
        QModelIndex row = model_.index(int(index));
        list_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(row);
    } else {
        list_->clearSelection();
    }
    isSelectingProgrammatically_ = false;
}

void SearchResultsPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    // The half-pixel offset centres the line on the top row of pixels, which the header and list
    // below then continue from.
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

} // namespace quorvex
