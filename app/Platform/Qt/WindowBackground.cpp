#include "Platform/Qt/WindowBackground.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <xcb/xcb.h>

#include <bit>
#include <cstdint>

namespace quorvex::WindowBackground {

namespace {

// The 8-bit channel value scaled into the bits of a visual's mask.
uint32_t channel(int value, uint32_t mask) {
    if (mask == 0) return 0;
    const uint32_t maximum = mask >> std::countr_zero(mask);
    return ((uint32_t(value) * maximum + 127) / 255) << std::countr_zero(mask);
}

// The true-colour visual the screen's root window uses; none for a screen of another kind.
const xcb_visualtype_t* rootVisual(const xcb_screen_t& screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen.root_visual)
                return visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ? visuals.data : nullptr;
    return nullptr;
}

} // namespace

void fillUntilPainted(QWidget& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_visualtype_t* visual = screen ? rootVisual(*screen) : nullptr;
    if (!visual) return;
    const QColor color = window.palette().color(QPalette::Window);
    const uint32_t pixel = channel(color.red(), visual->red_mask) | channel(color.green(), visual->green_mask) |
                           channel(color.blue(), visual->blue_mask);
    // The window is made here if it was not yet; the colour takes effect when it is mapped.
    xcb_change_window_attributes(connection, xcb_window_t(window.winId()), XCB_CW_BACK_PIXEL, &pixel);
}

} // namespace quorvex::WindowBackground
