#include "Platform/Qt/WindowBackground.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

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

xcb_connection_t* xcbConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Keeps what a top-level window shows just before Qt lets go of its native window: copied into a
// pixmap of the server, shown by a window of its own in the same place (the server would show
// what lies behind until Qt maps the new window) and made the background of the new window, which
// the server shows from the moment it is mapped until it paints itself.
class FrameKeeper final : public QObject {
public:
    FrameKeeper(QWidget& window, xcb_connection_t* connection) : QObject(&window), window_(window), connection_(connection) {
        window.installEventFilter(this);
        watch();
    }
    ~FrameKeeper() override { release(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::WinIdChange && window_.internalWinId()) {
            watch();
            if (kept_) showKept(xcb_window_t(window_.internalWinId()));
        } else if (watched == surface_ && event->type() == QEvent::PlatformSurface &&
                   static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
                   window_.isVisible() && window_.internalWinId()) {
            keep(xcb_window_t(window_.internalWinId()));
        } else if (watched == surface_ && event->type() == QEvent::Expose && standIn_ && surface_->isExposed()) {
            // The new window is on the screen, showing the kept frame until it paints.
            release();
        }
        return false;
    }

private:
    // Qt makes a new QWindow along with the new native window.
    void watch() {
        QWindow* surface = window_.windowHandle();
        if (surface == surface_) return;
        if (surface_) surface_->removeEventFilter(this);
        surface_ = surface;
        if (surface_) surface_->installEventFilter(this);
    }

    void keep(xcb_window_t shown) {
        release();
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, shown), nullptr);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, shown), nullptr);
        const xcb_window_t root = geometry ? geometry->root : 0;
        xcb_translate_coordinates_reply_t* place =
            geometry ? xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, shown, root, 0, 0), nullptr) : nullptr;
        if (geometry && attributes && place) {
            depth_ = geometry->depth;
            kept_ = xcb_generate_id(connection_);
            xcb_create_pixmap(connection_, depth_, kept_, shown, geometry->width, geometry->height);
            const xcb_gcontext_t context = xcb_generate_id(connection_);
            // With what native child windows show over it.
            const uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
            xcb_create_gc(connection_, context, kept_, XCB_GC_SUBWINDOW_MODE, &inferiors);
            xcb_copy_area(connection_, shown, kept_, context, 0, 0, 0, 0, geometry->width, geometry->height);
            xcb_free_gc(connection_, context);
            // Beside the window manager, over the window's place; in the window's visual, which
            // may not be the root's, so with its colour map and a border pixel of its own.
            standIn_ = xcb_generate_id(connection_);
            const uint32_t values[] = {kept_, 0, 1, attributes->colormap};
            xcb_create_window(connection_, depth_, standIn_, root, place->dst_x, place->dst_y, geometry->width, geometry->height, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, attributes->visual,
                              XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
            xcb_map_window(connection_, standIn_);
            xcb_flush(connection_);
            // Never longer than this, should the new window not be shown.
            QTimer::singleShot(2000, this, [this, standIn = standIn_] {
                if (standIn_ == standIn) release();
            });
        }
        std::free(place);
        std::free(attributes);
        std::free(geometry);
    }

    void showKept(xcb_window_t made) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, made), nullptr);
        // A background pixmap must have the window's depth.
        if (geometry && geometry->depth == depth_) {
            xcb_change_window_attributes(connection_, made, XCB_CW_BACK_PIXMAP, &kept_);
            // Shown now where the window is already mapped; otherwise when it is.
            xcb_clear_area(connection_, 0, made, 0, 0, 0, 0);
            xcb_flush(connection_);
        }
        std::free(geometry);
    }

    // The new window holds its background pixmap as long as it needs it.
    void release() {
        if (standIn_) xcb_destroy_window(connection_, standIn_);
        if (kept_) xcb_free_pixmap(connection_, kept_);
        if (standIn_ || kept_) xcb_flush(connection_);
        standIn_ = kept_ = 0;
    }

    QWidget& window_;
    xcb_connection_t* connection_;
    QPointer<QWindow> surface_;
    xcb_pixmap_t kept_ = 0;
    xcb_window_t standIn_ = 0;
    uint8_t depth_ = 0;
};

} // namespace

void keepFrameWhenRemade(QWidget& window) {
    if (xcb_connection_t* connection = xcbConnection()) new FrameKeeper(window, connection);
}

void fillUntilPainted(QWidget& window) {
    xcb_connection_t* connection = xcbConnection();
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
