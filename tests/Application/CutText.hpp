#pragma once

// Finds text that a window shows cut: a label, button, tab, drop-down or menu item narrower (or a
// label, check box, drop-down or text field lower) than its text needs in its own font, or one that
// reaches out of its parent. Where room is short by design (a narrow sidebar), Ellipsis::shows lets a text
// that ends in an ellipsis pass: only text cut without one counts.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

#include "Support/ShownTitle.hpp"

namespace quorvex::testing {

namespace CutText {

// Whether a text shortened to fit with an ellipsis counts as cut.
enum class Ellipsis { counts, shows };

inline QString describe(const QWidget* widget, const QString& text, int needed, int given) {
    return QStringLiteral("%1 %2 \"%3\" needs %4 px, has %5")
        .arg(QString::fromUtf8(widget->metaObject()->className()), widget->objectName(), text)
        .arg(needed)
        .arg(given);
}

// A label that draws its text shortened with an ellipsis when it does not fit.
inline bool elides(const QWidget* widget) { return widget->inherits("quorvex::ElidingLabel"); }

inline void checkLabel(const QLabel* label, QStringList& cut, Ellipsis ellipsis = Ellipsis::counts) {
    const QString text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull()) return;
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) return;
    // Shortened on purpose to fit, the whole text kept in the tooltip: cut all the same.
    const bool shortened = text.endsWith(QChar(0x2026));
    if (ellipsis == Ellipsis::counts && shortened && label->toolTip().size() >= text.size() &&
        label->toolTip().startsWith(text.chopped(1)))
        cut << describe(label, label->toolTip(), 0, 0) + " shortened";
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height()) cut << describe(label, text, needed, label->height()) + " high";
        return;
    }
    const QStringList lines = text.split('\n');
    const bool widthMayShort = ellipsis == Ellipsis::shows && (shortened || elides(label));
    for (const QString& line : lines) {
        const int needed = metrics.horizontalAdvance(line);
        if (needed > room.width() && !widthMayShort) cut << describe(label, line, needed, room.width());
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
        const int high = std::max(metrics.height(), button->sizeHint().height());
        if (button->height() < high) cut << describe(button, text, high, button->height()) + " high";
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

// A drop-down shows its current entry in full, and is as high as its style draws it.
inline void checkComboBox(const QComboBox* box, QStringList& cut) {
    const QString text = box->currentText();
    if (text.isEmpty()) return;
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = text;
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const int needed = box->fontMetrics().horizontalAdvance(text);
    if (needed > field.width()) cut << describe(box, text, needed, field.width());
    if (box->height() < box->sizeHint().height())
        cut << describe(box, text, box->sizeHint().height(), box->height()) + " high";
}

// A text field draws its line of text inside its frame and text margins, clipped there: that room
// is at least as high as a line of its font, or what is typed shows cut at the top or bottom.
inline void checkLineEdit(const QLineEdit* edit, QStringList& cut) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).marginsRemoved(edit->textMargins());
    const int needed = edit->fontMetrics().height();
    if (contents.height() < needed) {
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        cut << describe(edit, text, needed, contents.height()) + " high";
    }
}

// The titles of a table's column headers fit their sections, or end in an ellipsis where that
// may show.
inline void checkHeader(const QHeaderView* header, QStringList& cut, Ellipsis ellipsis) {
    if (header->orientation() != Qt::Horizontal || !header->model()) return;
    const QFontMetrics metrics(header->font());
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section)) continue;
        const QString text = header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        const int needed = metrics.horizontalAdvance(text) + margins;
        const int given = header->sectionSize(section);
        if (needed <= given) continue;
        if (ellipsis == Ellipsis::shows && header->textElideMode() != Qt::ElideNone) continue;
        cut << describe(header, text, needed, given);
    }
}

// A widget that reaches out of its parent shows only part of itself; a scroll area's contents
// move within it on purpose.
inline void checkInsideParent(const QWidget* widget, const QString& text, QStringList& cut) {
    const QWidget* parent = widget->parentWidget();
    if (!parent || widget->isWindow()) return;
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent)
        return;
    if (!parent->rect().contains(widget->geometry()))
        cut << describe(widget, text, 0, 0) + QStringLiteral(" reaches out of its parent (%1,%2 %3x%4 in %5x%6)")
                                                   .arg(widget->x())
                                                   .arg(widget->y())
                                                   .arg(widget->width())
                                                   .arg(widget->height())
                                                   .arg(parent->width())
                                                   .arg(parent->height());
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
inline QStringList in(QWidget* root, Ellipsis ellipsis = Ellipsis::counts) {
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->width() <= 0) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            checkLabel(label, cut, ellipsis);
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            checkButton(button, cut);
            text = shownTitle(button->text());
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            checkComboBox(box, cut);
            text = box->currentText();
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            checkLineEdit(edit, cut);
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            checkTabs(tabs, cut);
        } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            checkHeader(header, cut, ellipsis);
        }
        if (!text.isEmpty() && widget != root) checkInsideParent(widget, text, cut);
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
