/*
 * Switches the whole application between the platform's look, a light one and a dark one by
 * replacing the QApplication palette. The dark colours are fixed here, while the others come from
 * the platform or the current style. A QApplication must exist before the first call, which also
 * captures the palette that later calls return to.
 */
#include "Application/AppearancePalette.hpp"
#include "Application/AppearanceStyle.hpp"
#include "Platform/Qt/PaletteLook.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace quorvex::AppearancePalette {

namespace {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xE6, 0xE6, 0xE6), mid(0x3C, 0x3C, 0x3C);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, mid);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Mid, mid);
    palette.setColor(QPalette::Dark, QColor(0x19, 0x19, 0x19));
    palette.setColor(QPalette::Highlight, QColor(0x2F, 0x65, 0xCA));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x5A, 0x9B, 0xF2));
    palette.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
    // Dimmer than text, yet at 3:1 on a button's ground: a disabled segment still says what it is.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0xA0, 0xA0, 0xA0));
    // The Disabled entries come last because setColor without a group writes every group and would
    // overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xA0, 0xA0, 0xA0));
    return palette;
}

} // namespace

// Can be called again on each settings change: the style is wrapped only while it is not yet an
// AppearanceStyle, so wrappers do not stack.
void apply(AppSettings::Appearance appearance) {
    // The platform's palette, taken before this function first changes it.
    static const QPalette system = QApplication::palette();
    // Set before the palette: a new style starts from the platform's palette.
    if (!dynamic_cast<AppearanceStyle*>(QApplication::style()))
        QApplication::setStyle(new AppearanceStyle(QApplication::style()->name()));
    switch (appearance) {
    // Uses the captured copy, since after a dark choice QApplication::palette() would return the
    // dark colours.
    case AppSettings::Appearance::system: QApplication::setPalette(system); break;
    case AppSettings::Appearance::light:
        // A platform palette that is already light keeps its own colours; only a dark one gives
        // way to the style's standard palette.
        QApplication::setPalette(!PaletteLook::isDark(system) ? system
                                                                                    : QApplication::style()->standardPalette());
        break;
    case AppSettings::Appearance::dark: QApplication::setPalette(darkPalette()); break;
    }
}

} // namespace quorvex::AppearancePalette
