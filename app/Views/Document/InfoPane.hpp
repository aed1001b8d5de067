#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace quorvex {

// One row of the info pane: a small title over a selectable value.
class InfoRow {
public:
    InfoRow(const QString& title, QWidget* parent);

    QLabel* labelField() const { return labelField_; }
    QLabel* valueField() const { return valueField_; }
    // The whole value; the field shows it shortened in the middle when it does not fit.
    const QString& value() const { return value_; }
    void setValue(const QString& value);
    void fitValue();

private:
    QLabel* labelField_;
    QLabel* valueField_;
    QString value_;
};

// The column at the right of a document view that describes the file: name, path, type, size,
// lines, words and characters, each "—" until it is known.
class InfoPane : public QWidget {
    Q_OBJECT
public:
    explicit InfoPane(QWidget* parent = nullptr);
    ~InfoPane() override;

    QLabel* titleLabel() const { return titleLabel_; }
    InfoRow& nameRow() const { return *rows_[0]; }
    InfoRow& pathRow() const { return *rows_[1]; }
    InfoRow& typeRow() const { return *rows_[2]; }
    InfoRow& sizeRow() const { return *rows_[3]; }
    InfoRow& linesRow() const { return *rows_[4]; }
    InfoRow& wordsRow() const { return *rows_[5]; }
    InfoRow& charactersRow() const { return *rows_[6]; }
    const std::vector<std::unique_ptr<InfoRow>>& rows() const { return rows_; }

    void clear();
    void layoutChildren();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* titleLabel_;
    std::vector<std::unique_ptr<InfoRow>> rows_;
};

// The drag handle on the pane's left edge; it reports the pointer in window coordinates.
class InfoPaneDivider : public QWidget {
    Q_OBJECT
public:
    explicit InfoPaneDivider(QWidget* parent = nullptr);
    std::function<void(QPoint windowPoint)> onDrag;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace quorvex
