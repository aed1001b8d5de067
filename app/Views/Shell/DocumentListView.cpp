/*
 * Builds the sidebar's list of documents, in which each list item carries a DocumentRowView filled
 * through the rowContent callback. Clicks, the context menu and dropped files leave through
 * onSelect, onClose and onOpenFiles; the list itself never removes a row on Close. Changes made by
 * code run under isSyncingSelection_, so that they are not reported back as the user's choice. Row
 * colours follow the table's selection through showSelection().
 */
#include "Views/Shell/DocumentListView.hpp"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Views/ElidingLabel.hpp"
#include "Views/Shell/FileDrops.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace {
constexpr int rowHeight = 42;

// Names and details too long for the sidebar end in an ellipsis.
QLabel* rowLabel(QWidget* parent, qreal pointSize) {
    auto* label = new ElidingLabel(parent);
    label->setTextFormat(Qt::PlainText); // file names must never be read as markup
    QFont font = label->font();
    DisplayText::setFontSize(font, pointSize);
    label->setFont(font);
    label->setMinimumWidth(0);
    // An ignored width hint lets the layout squeeze the label below its text's width, so a long
    // name cannot widen the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}
} // namespace

DocumentRowView::DocumentRowView(QWidget* parent)
    : QWidget(parent),
      nameField(rowLabel(this, 10)),
      detailField(rowLabel(this, 8.5)),
      editedField(rowLabel(this, 8)),
      closeButton(new QToolButton(this)) {
    detailField->setForegroundRole(QPalette::PlaceholderText);
    editedField->setText("●");
    // Undoes the ignored width from rowLabel(), so the dot keeps the room its size hint asks for.
    editedField->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    editedField->setForegroundRole(QPalette::Highlight);
    closeButton->setAutoRaise(true);
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setIconSize({12, 12});
    closeButton->setFixedSize(16, 16);
    closeButton->setToolTip("Close");
    closeButton->setAccessibleName("Close");
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setHorizontalSpacing(4);
    layout->setVerticalSpacing(1);
    layout->addWidget(nameField, 0, 0);
    layout->addWidget(detailField, 1, 0);
    layout->addWidget(editedField, 0, 1, Qt::AlignRight);
    // Shares column 1 with the dot but spans both text rows; updateAccessories() shows at most one
    // of the two.
    layout->addWidget(closeButton, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    updateAccessories();
}

void DocumentRowView::fill(const DocumentRowContent& content) {
    nameField->setText(QString::fromStdString(content.name));
    detailField->setText(QString::fromStdString(content.detail));
    showsEditedDot = content.edited;
    updateAccessories();
}

void DocumentRowView::setSelected(bool selected) {
    nameField->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
    detailField->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    editedField->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::Highlight);
}

void DocumentRowView::enterEvent(QEnterEvent* event) {
    isHovered = true;
    updateAccessories();
    QWidget::enterEvent(event);
}

void DocumentRowView::leaveEvent(QEvent* event) {
    isHovered = false;
    updateAccessories();
    QWidget::leaveEvent(event);
}

// Hovering puts the close button in the dot's place, edited or not; without the pointer, only an
// edited document shows anything there.
void DocumentRowView::updateAccessories() {
    closeButton->setVisible(isHovered);
    editedField->setVisible(showsEditedDot && !isHovered);
}

DocumentListView::DocumentListView(QWidget* parent) : QWidget(parent), table_(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // With drops off in the table, a drag over it goes on to this widget, whose handlers take
    // files.
    table_->setAcceptDrops(false);
    setAcceptDrops(true);

    connect(table_, &QListWidget::itemSelectionChanged, this, &DocumentListView::showSelection);
    connect(table_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 means that no row is current, which is not a choice to report.
        if (isSyncingSelection_ || row < 0) return;
        if (onSelect) onSelect(row);
    });
    connect(table_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The position is in the viewport's coordinates, as itemAt() expects, and is mapped from
        // the viewport again for the menu. A click below the last row finds no item and gives -1.
        int row = table_->row(table_->itemAt(position));
        if (row < 0) return;
        QMenu menu;
        QAction* close = menu.addAction("Close");
        if (menu.exec(table_->viewport()->mapToGlobal(position)) == close && onClose) onClose(row);
    });
}

void DocumentListView::setRowCount(int count) {
    // Keeps the previous value rather than assuming false, so a call made while another sync is
    // under way does not end that one early.
    bool wasSyncing = std::exchange(isSyncingSelection_, true);
    table_->clear();
    for (int index = 0; index < count; ++index) {
        auto* item = new QListWidgetItem(table_);
        item->setSizeHint({0, rowHeight});
        auto* row = new DocumentRowView;
        if (rowContent) row->fill(rowContent(index));
        // The button's handler holds the row widget and looks up its index at the time of the
        // click; a widget no longer in the list gives -1 and is ignored.
        row->onClose = [this, row] {
            int index = rowOf(row);
            if (index >= 0 && onClose) onClose(index);
        };
        table_->setItemWidget(item, row);
    }
    isSyncingSelection_ = wasSyncing;
    // The rebuild drops the old selection, and the new row widgets need their colours set to
    // match; applySelection() has to be called to select a row again.
    showSelection();
}

// Refills the existing widget, so its hover state and selection colours survive. A row out of
// range is ignored.
void DocumentListView::reloadRow(int row) {
    if (auto* view = rowView(row); view && rowContent) view->fill(rowContent(row));
}

void DocumentListView::showSelection() {
    for (int row = 0; row < table_->count(); ++row)
        if (auto* view = rowView(row)) view->setSelected(table_->item(row)->isSelected());
}

// Selects a row without calling onSelect. None or an index out of range clears the selection: with
// three rows, 2 selects the last and 3 selects nothing. The flag silences only onSelect;
// itemSelectionChanged still reaches showSelection(), which recolours the rows.
void DocumentListView::applySelection(std::optional<int> row) {
    bool wasSyncing = std::exchange(isSyncingSelection_, true);
    if (row && *row >= 0 && *row < table_->count()) {
        table_->setCurrentRow(*row);
        table_->scrollToItem(table_->item(*row));
    } else {
        table_->setCurrentRow(-1);
        table_->clearSelection();
    }
    isSyncingSelection_ = wasSyncing;
}

DocumentRowView* DocumentListView::rowView(int row) const {
    if (row < 0 || row >= table_->count()) return nullptr;
    // The cast relies on setRowCount() being the one place that sets item widgets, always a
    // DocumentRowView.
    return static_cast<DocumentRowView*>(table_->itemWidget(table_->item(row)));
}

int DocumentListView::rowOf(const DocumentRowView* view) const {
    for (int row = 0; row < table_->count(); ++row)
        if (table_->itemWidget(table_->item(row)) == view) return row;
    return -1;
}

void DocumentListView::dragEnterEvent(QDragEnterEvent* event) { acceptFileDrag(event); }

void DocumentListView::dropEvent(QDropEvent* event) { deliverFileDrop(event, onOpenFiles); }

} // namespace quorvex
