#include "Application/AppearanceStyle.hpp"

#include <QPainter>
#include <QStyleOption>

#include "Platform/Qt/PaletteLook.hpp"

namespace quorvex {

namespace {

// Darkened by the base style's 140 %, a grey of 0x85: 3.6:1 against the dark bar.
const QColor fieldEdgeSource(0xBA, 0xBA, 0xBA);

} // namespace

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
    case PE_FrameLineEdit:
        // The field's edge is the window colour darkened, nearly the bar's own colour in this look:
        // drawn from a window colour that darkens to a grey at 3:1 against the bar.
        if (!(option->state & State_HasFocus)) {
            QStyleOption edged(*option);
            edged.palette.setColor(QPalette::Window, fieldEdgeSource);
            return QProxyStyle::drawPrimitive(element, &edged, painter, widget);
        }
        break;
    case PE_FrameTabBarBase:
        // Under the tabs that are not selected the base draws a line in the light colour, white in
        // this palette: it would read as the selected tab's mark.
        {
            QStyleOption flat(*option);
            flat.palette.setColor(QPalette::Light, window);
            return QProxyStyle::drawPrimitive(element, &flat, painter, widget);
        }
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
