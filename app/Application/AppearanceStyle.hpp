#pragma once

#include <QProxyStyle>

namespace quorvex {

// The platform's style with what it leaves unseen in the dark look made visible. It draws frames
// and boxes in the window colour darkened, and marks a pressed or checked button by darkening it a
// little: on dark backgrounds a menu loses its border, a check box its box and a segmented
// control its selected segment. Disabled text is drawn flat in either look, not etched with a
// light copy beside it.
class AppearanceStyle : public QProxyStyle {
public:
    // Over the style of that name (the platform's).
    explicit AppearanceStyle(const QString& baseStyle);

    // The ground of a checked button (the selected segment) in the dark look: lighter than a
    // button, with its title still at 4.5:1.
    static QColor checkedPanel(const QPalette& palette);

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

} // namespace quorvex
