#pragma once

#include <QAbstractItemView>

namespace quorvex {

// A single-column list whose rows all have one height, scrolled a row at a time. Where each row
// is follows from its number, so neither opening nor growing the list ever walks its rows: a
// million rows cost what the rows on screen cost. (QListView and QTableView keep a position per
// row and rebuild it whenever rows are added, which takes longer than a frame at that size.)
class SearchResultsList : public QAbstractItemView {
public:
    explicit SearchResultsList(int rowHeight, QWidget* parent = nullptr);

    int rowHeight() const { return rowHeight_; }
    // The first row shown, which is also the scroller's position.
    int firstVisibleRow() const;
    // Rows that fit wholly in the viewport (at least one).
    int rowsPerPage() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void setModel(QAbstractItemModel* model) override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int rowCount() const;
    QModelIndex rowIndex(int row) const;

    int rowHeight_;
};

} // namespace quorvex
