#pragma once

// Finds text that a window shows cut: a label, button, tab or menu item narrower (or a label
// lower) than its text needs in its own font.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

namespace quorvex::testing {

namespace CutText {

// The text a title shows: "&&" is an "&", a single "&" marks the mnemonic.
inline QString shownTitle(QString title) {
    return title.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
}

inline QString describe(const QWidget* widget, const QString& text, int needed, int given) {
    return QStringLiteral("%1 %2 \"%3\" needs %4 px, has %5")
        .arg(QString::fromUtf8(widget->metaObject()->className()), widget->objectName(), text)
        .arg(needed)
        .arg(given);
}

inline void checkLabel(const QLabel* label, QStringList& cut) {
    const QString text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull()) return;
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) return;
    // Shortened on purpose to fit, the whole text kept in the tooltip: cut all the same.
    if (text.endsWith(QChar(0x2026)) && label->toolTip().size() >= text.size() && label->toolTip().startsWith(text.chopped(1)))
        cut << describe(label, label->toolTip(), 0, 0) + " shortened";
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height()) cut << describe(label, text, needed, label->height()) + " high";
        return;
    }
    const QStringList lines = text.split('\n');
    for (const QString& line : lines) {
        const int needed = metrics.horizontalAdvance(line);
        if (needed > room.width()) cut << describe(label, line, needed, room.width());
    }
    const int high = metrics.height() * int(lines.size()) - 2;
    if (high > room.height()) cut << describe(label, text, high, room.height()) + " high";
}

inline void checkButton(const QAbstractButton* button, QStringList& cut) {
    const QString text = shownTitle(button->text());
    if (text.isEmpty()) return;
    const QFontMetrics metrics(button->font());
    const int textWidth = metrics.horizontalAdvance(text);
    int room = 0;
    if (auto* tool = qobject_cast<const QToolButton*>(button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return;
        // The hint is the text plus the button's own margins.
        room = tool->width() - (tool->sizeHint().width() - textWidth);
    } else if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const auto element = qobject_cast<const QCheckBox*>(button) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
        room = button->style()->subElementRect(element, &option, button).width();
    } else if (auto* push = qobject_cast<const QPushButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        // The margins around a text, without the style's least width for a titled button.
        const int margins = push->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), push).width();
        room = push->width() - margins;
        if (!push->icon().isNull()) room -= push->iconSize().width() + 4;
    } else {
        return;
    }
    if (textWidth > room) cut << describe(button, text, textWidth, room);
}

inline void checkTabs(const QTabBar* tabs, QStringList& cut) {
    const QFontMetrics metrics(tabs->font());
    for (int index = 0; index < tabs->count(); ++index) {
        const QString text = shownTitle(tabs->tabText(index));
        const int needed = metrics.horizontalAdvance(text) + tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs) +
                           (tabs->tabIcon(index).isNull() ? 0 : tabs->iconSize().width() + 4);
        if (needed > tabs->tabRect(index).width()) cut << describe(tabs, text, needed, tabs->tabRect(index).width());
    }
}

inline void checkMenu(QMenu* menu, QStringList& cut) {
    emit menu->aboutToShow();
    const QFontMetrics metrics(menu->font());
    menu->ensurePolished();
    menu->adjustSize();
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        const QString text = shownTitle(action->text());
        const QString chord = action->shortcut().toString(QKeySequence::NativeText);
        const int needed = metrics.horizontalAdvance(text) + (chord.isEmpty() ? 0 : metrics.horizontalAdvance(chord));
        const int given = menu->actionGeometry(action).width();
        if (needed > given) cut << describe(menu, text, needed, given);
        if (action->menu()) checkMenu(action->menu(), cut);
    }
}

// Every cut text in root and the visible widgets inside it.
inline QStringList in(QWidget* root) {
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->width() <= 0) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) checkLabel(label, cut);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget)) checkButton(button, cut);
        else if (auto* tabs = qobject_cast<QTabBar*>(widget)) checkTabs(tabs, cut);
    }
    return cut;
}

// Every cut text in the windows shown now, except menus (checkMenu takes them one by one).
inline QStringList inShownWindows() {
    QStringList cut;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !qobject_cast<QMenu*>(window)) cut += in(window);
    return cut;
}

} // namespace CutText

} // namespace quorvex::testing
