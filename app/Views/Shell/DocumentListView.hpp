#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QListWidget;
class QToolButton;

namespace quorvex {

// What a sidebar row shows of its document.
struct DocumentRowContent {
    std::string name;
    std::string detail;
    bool edited = false;
};

// One sidebar row: the document's name, its detail line, the edited dot and a close button
// that takes the dot's place while the mouse is over the row.
class DocumentRowView : public QWidget {
    Q_OBJECT
public:
    explicit DocumentRowView(QWidget* parent = nullptr);
    void fill(const DocumentRowContent& content);
    // A selected row stands on the selection colour: its text and dot take the colour drawn on it.
    void setSelected(bool selected);

    QLabel* nameField;
    QLabel* detailField;
    QLabel* editedField;
    QToolButton* closeButton;
    bool showsEditedDot = false;
    bool isHovered = false;

    std::function<void()> onClose;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAccessories();
};

// The sidebar: the open documents in order, one row each.
class DocumentListView : public QWidget {
    Q_OBJECT
public:
    explicit DocumentListView(QWidget* parent = nullptr);

    std::function<void(int)> onSelect;
    std::function<void(int)> onClose;
    std::function<void(const QStringList&)> onOpenFiles;
    // What row n shows; asked whenever a row is filled.
    std::function<DocumentRowContent(int row)> rowContent;

    // Shows count rows, in order, each filled from rowContent.
    void setRowCount(int count);
    void reloadRow(int row);
    // Selects exactly row (or nothing) without reporting it back through onSelect.
    void applySelection(std::optional<int> row);

    QListWidget* tableView() const { return table_; }
    DocumentRowView* rowView(int row) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int rowOf(const DocumentRowView* rowView) const;
    void showSelection();

    QListWidget* table_;
    bool isSyncingSelection_ = false;
};

} // namespace quorvex
