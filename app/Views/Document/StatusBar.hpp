#pragma once

#include <QLabel>
#include <QList>
#include <QWidget>
#include <functional>

#include "Views/ElidingLabel.hpp"

class QAction;
class QMenu;
class QToolButton;

namespace quorvex {

// The strip along the bottom of a document view: caret and selection on the left, file format,
// table and follow mode on the right, and the syntax-colouring language as a pull-down button at
// the right end. It only shows texts; the document view computes them.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 22;

    explicit StatusBar(QWidget* parent = nullptr);

    ElidingLabel* leftLabel() const { return leftLabel_; }
    ElidingLabel* rightLabel() const { return rightLabel_; }
    QToolButton* languageButton() const { return languageButton_; }
    QMenu* languageMenu() const { return languageMenu_; }

    void setLanguageTitle(const QString& title);
    // The language menu's items, asked for each time the menu opens.
    std::function<QList<QAction*>()> languageMenuItems;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutChildren();
    void rebuildMenu();

    ElidingLabel* leftLabel_;
    ElidingLabel* rightLabel_;
    QToolButton* languageButton_;
    QMenu* languageMenu_;
};

} // namespace quorvex
