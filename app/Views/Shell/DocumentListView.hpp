#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QToolButton;

namespace quorvex {

class Document;

// One sidebar row: the document's name, its detail line, the edited dot and a close button
// that takes the dot's place while the mouse is over the row.
class DocumentRowView : public QWidget {
    Q_OBJECT
public:
    explicit DocumentRowView(QWidget* parent = nullptr);
    void fill(const Document& document);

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

    // Shows documents as the rows, in order.
    void setDocuments(std::vector<std::shared_ptr<Document>> documents);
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

    QListWidget* table_;
    std::vector<std::shared_ptr<Document>> documents_;
    bool isSyncingSelection_ = false;
};

} // namespace quorvex
