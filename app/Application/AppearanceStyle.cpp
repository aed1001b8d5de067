#include "Application/AppearanceStyle.hpp"

#include <QPainter>
#include <QStyleOption>

#include "Platform/Qt/PaletteLook.hpp"

namespace quorvex {

AppearanceStyle::AppearanceStyle(const QString& baseStyle) : QProxyStyle(baseStyle) {}

QColor AppearanceStyle::checkedPanel(const QPalette& palette) { return palette.color(QPalette::Button).lighter(155); }

int AppearanceStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                               QStyleHintReturn* returnData) const {
    if (hint == SH_EtchDisabledText) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AppearanceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (!option || !PaletteLook::isDark(option->palette)) return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const QColor window = option->palette.color(QPalette::Window);
    switch (element) {
    case PE_PanelMenu:
    case PE_FrameMenu: {
        // A border lighter than the menu and than the text or window under it.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        painter->save();
        painter->setPen(window.lighter(220));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    case PE_IndicatorCheckBox:
        // The box's outline is the window colour darkened: drawn as over a light window, it shows.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton box(*button);
            box.palette.setColor(QPalette::Window, window.lighter(330));
            return QProxyStyle::drawPrimitive(element, &box, painter, widget);
        }
        break;
    case PE_PanelButtonCommand:
        // Checked (a tool button's panel comes here too): lighter, as the selected segment is.
        if (option->state & State_On) {
            QStyleOption lit(*option);
            lit.palette.setColor(QPalette::Button, checkedPanel(option->palette));
            return QProxyStyle::drawPrimitive(element, &lit, painter, widget);
        }
        break;
    default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace quorvex
