/*
 * Implements an item view in which all geometry is arithmetic on the row number, the fixed row
 * height and the vertical scroll bar's value, which counts rows and not pixels. Painting, hit
 * testing and selection convert between viewport pixels and rows through firstVisibleRow(). The
 * scroll range depends on the row count and the viewport height, so model changes lead to
 * updateGeometries(). Products and sums that could pass the range of int are computed in 64 bits
 * first.
 */
#include "Views/Find/SearchResultsList.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace quorvex {

namespace {

// Rounds towards minus infinity, so that a point above the viewport is above its first row.
int floorDivide(int value, int divisor) { return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor); }

// At 18 pixels a row, a pixel offset leaves the range of int after about 119 million rows; such
// offsets stop at the limit and do not wrap round.
int clampedToInt(int64_t value) { return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

} // namespace

// The height is kept at 1 or more because it is a divisor throughout the class.
SearchResultsList::SearchResultsList(int rowHeight, QWidget* parent)
    : QAbstractItemView(parent), rowHeight_(std::max(1, rowHeight)) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerItem);
}

int SearchResultsList::rowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

QModelIndex SearchResultsList::rowIndex(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return model()->index(row, 0, rootIndex());
}

int SearchResultsList::firstVisibleRow() const { return verticalScrollBar()->value(); }

int SearchResultsList::rowsPerPage() const { return std::max(1, viewport()->height() / rowHeight_); }

int SearchResultsList::verticalOffset() const { return clampedToInt(int64_t(firstVisibleRow()) * rowHeight_); }

// The rectangle is in viewport coordinates and may lie outside the viewport: with first row 10 and
// height 18, row 12 is at 36 and row 9 at -18.
QRect SearchResultsList::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.column() != 0) return {};
    int top = clampedToInt((int64_t(index.row()) - firstVisibleRow()) * rowHeight_);
    return {0, top, viewport()->width(), rowHeight_};
}

QModelIndex SearchResultsList::indexAt(const QPoint& point) const {
    // Integer division rounds towards zero, so without this test a point just above the viewport
    // would hit the first visible row.
    if (point.y() < 0) return {};
    return rowIndex(clampedToInt(int64_t(firstVisibleRow()) + point.y() / rowHeight_));
}

// The target may fall below zero or past the last page; setValue() brings it into the scroll bar's
// range.
void SearchResultsList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model()) return;
    const int row = index.row(), first = firstVisibleRow(), page = rowsPerPage();
    int target = first;
    switch (hint) {
    case EnsureVisible:
        // With first 10 and page 5, rows 10 to 14 leave the list where it is, while row 15 gives
        // target 11, which makes it the last full row.
        if (row < first) target = row;
        else if (row >= first + page) target = row - page + 1;
        break;
    case PositionAtTop: target = row; break;
    case PositionAtBottom: target = row - page + 1; break;
    case PositionAtCenter: target = row - page / 2; break;
    }
    verticalScrollBar()->setValue(target);
}

// Without a current row, any key action goes to the first one. Otherwise moves stop at the ends of
// the list, and left and right stay put because there is one column.
QModelIndex SearchResultsList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = rowCount();
    if (rows == 0) return {};
    QModelIndex current = currentIndex();
    if (!current.isValid()) return rowIndex(0);
    int64_t row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious: --row; break;
    case MoveDown:
    case MoveNext: ++row; break;
    case MovePageUp: row -= rowsPerPage(); break;
    case MovePageDown: row += rowsPerPage(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    case MoveLeft:
    case MoveRight: return current;
    }
    return rowIndex(int(std::clamp<int64_t>(row, 0, rows - 1)));
}

void SearchResultsList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel()) return;
    QRect area = rect.normalized();
    const int64_t first = firstVisibleRow();
    // A drag can reach above the viewport: with first row 10 and height 18, a top of -5 divides to
    // -1 and selects from row 9.
    int64_t top = std::max<int64_t>(0, first + floorDivide(area.top(), rowHeight_));
    int64_t bottom = std::min<int64_t>(rowCount() - 1, first + floorDivide(area.bottom(), rowHeight_));
    QItemSelection selection;
    if (top <= bottom) selection.select(rowIndex(int(top)), rowIndex(int(bottom)));
    // An empty selection is passed on too, so a command that clears still takes effect when the
    // rectangle touches no row.
    selectionModel()->select(selection, command);
}

QRegion SearchResultsList::visualRegionForSelection(const QItemSelection& selection) const {
    // One row more than a full page, to include a row cut off by the bottom edge.
    const int first = firstVisibleRow(), last = first + rowsPerPage();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex() || range.left() > 0) continue;
        int top = std::max(range.top(), first), bottom = std::min(range.bottom(), last);
        if (top <= bottom)
            region += QRect(0, (top - first) * rowHeight_, viewport()->width(), (bottom - top + 1) * rowHeight_);
    }
    return region;
}

void SearchResultsList::updateGeometries() {
    const int page = rowsPerPage();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(page);
    // The highest value shows the last full page: 100 rows at 5 a page give 95, which shows rows
    // 95 to 99.
    verticalScrollBar()->setRange(0, std::max(0, rowCount() - page));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void SearchResultsList::setModel(QAbstractItemModel* newModel) {
    QAbstractItemView::setModel(newModel);
    // The base class's overridable slot for removal runs before the rows go, when the count is
    // still the old one, so the range is recomputed from the signal sent afterwards.
    if (newModel) connect(newModel, &QAbstractItemModel::rowsRemoved, this, &SearchResultsList::updateGeometries);
    updateGeometries();
}

void SearchResultsList::reset() {
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}

void SearchResultsList::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

// dy is the old scroll value minus the new one: moving 3 rows down the list gives -3, which shifts
// the pixels up by 3 row heights and repaints only the strip uncovered.
void SearchResultsList::scrollContentsBy(int, int dy) {
    // The scroller counts rows; only a move of less than a page keeps pixels worth moving.
    if (dy != 0 && std::abs(dy) < rowsPerPage()) viewport()->scroll(0, dy * rowHeight_);
    else viewport()->update();
}

void SearchResultsList::paintEvent(QPaintEvent* event) {
    if (!model() || !itemDelegate()) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = rowCount(), first = firstVisibleRow(), width = viewport()->width();
    const QRect area = event->rect();
    // Only rows that touch the exposed area are drawn, including a partly visible last one. In an
    // empty list, to is -1 and the loop does not run.
    const int from = std::max(first, first + area.top() / rowHeight_);
    const int to = int(std::min<int64_t>(rows - 1, int64_t(first) + area.bottom() / rowHeight_));
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    for (int row = from; row <= to; ++row) {
        QModelIndex index = rowIndex(row);
        QStyleOptionViewItem each = option;
        each.rect = QRect(0, (row - first) * rowHeight_, width, rowHeight_);
        each.index = index;
        if (selectionModel() && selectionModel()->isSelected(index)) each.state |= QStyle::State_Selected;
        if (focused && index == current) each.state |= QStyle::State_HasFocus;
        // Striping goes by row number, not by position on screen, so a row keeps its shade while
        // scrolling; the pixel shift in scrollContentsBy() relies on this.
        if (alternatingRowColors() && row % 2 == 1) each.features |= QStyleOptionViewItem::Alternate;
        itemDelegateForIndex(index)->paint(&painter, each, index);
    }
}

} // namespace quorvex
