#pragma once

// What a find bar shows wrongly as laid out now: a visible control drawn over another, one that
// reaches out of the bar or below its height, a text cut without an ellipsis, and fields that are
// not one above the other at one width.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include <vector>

#include "Application/CutText.hpp"
#include "Views/Find/FindBar.hpp"

namespace quorvex::testing {

inline QStringList findBarFaults(FindBar& bar) {
    const std::vector<QWidget*> controls{bar.optionsButton(),    bar.searchField(),        bar.statusLabel(),
                                         bar.previousButton(),   bar.nextButton(),         bar.doneButton(),
                                         bar.replacementField(), bar.replaceStatusLabel(), bar.replaceAllButton(),
                                         bar.revertButton()};
    auto name = [](const QWidget* control) {
        if (auto* button = qobject_cast<const QAbstractButton*>(control); button && !button->text().isEmpty()) return button->text();
        if (auto* field = qobject_cast<const QLineEdit*>(control)) return field->placeholderText();
        if (auto* label = qobject_cast<const QLabel*>(control)) return QStringLiteral("label \"%1\"").arg(label->text());
        return control->toolTip();
    };
    auto where = [](const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    QStringList faults;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QWidget* one = controls[i];
        if (!one->isVisible()) continue;
        if (!bar.rect().contains(one->geometry()))
            faults << name(one) + " at " + where(one->geometry()) + " reaches out of the bar's " + where(bar.rect());
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget* other = controls[j];
            if (other->isVisible() && one->geometry().intersects(other->geometry()))
                faults << name(one) + " at " + where(one->geometry()) + " and " + name(other) + " at " + where(other->geometry()) +
                              " overlap";
        }
    }
    if (bar.replacementField()->isVisible() &&
        (bar.replacementField()->x() != bar.searchField()->x() || bar.replacementField()->width() != bar.searchField()->width()))
        faults << "the fields are not one above the other at one width";
    faults += CutText::in(&bar, CutText::Ellipsis::shows);
    return faults;
}

} // namespace quorvex::testing
