#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeyEvent>
#include <QObject>
#include <qwindowdefs.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace quorvex {

// The X server moves the keyboard from one window to another in its own time, and the toolkit
// reads the server's events some time before it delivers them. So keys typed just after a click
// that shows a window-modal sheet, read with the click, reach the toolkit when the sheet already
// blocks their window, and it drops them; so do keys typed before the server gives the sheet the
// keyboard. Keys typed just after the sheet hides are aimed at the sheet, which is gone.
//
// This filter sees the server's key presses before the toolkit does. While a diversion stands it
// hands those aimed at the diversion's windows to its receiver instead, in the order they were
// typed, as the key events the toolkit would have made of them, starting with those the toolkit
// has read and not yet delivered (it then withholds them). Modifier keys alone and chords with
// Ctrl, Alt or Meta are never diverted: no receiver keeps them. Does nothing off X11. Main thread.
class DivertedKeys final : public QObject, public QAbstractNativeEventFilter {
public:
    using Receiver = std::function<void(QKeyEvent&)>;

    static DivertedKeys& shared();

    // Starts following the server's keys and focus; call once the application runs, before the
    // user can type.
    void install();

    // From now on, key presses typed while the server's keyboard is on one of windows (their
    // winId()) go to receiver, in place of any earlier diversion. With endsWhenTheKeyboardLeaves,
    // the diversion ends once the keyboard moves to another window. Returns its ticket.
    uint64_t divert(const std::vector<WId>& windows, Receiver receiver, bool endsWhenTheKeyboardLeaves = false);
    // Ends the diversion of ticket, if it is still the one that stands.
    void stop(uint64_t ticket);
    bool isDiverting(uint64_t ticket) const { return ticket == ticket_ && !windows_.empty(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    ~DivertedKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Keymap;
    // A key or button press the toolkit has read from the server.
    struct Read {
        bool isKey = false;
        uint8_t code = 0;
        uint16_t state = 0;
        uint32_t time = 0;
        uint32_t aimedAt = 0;
        // Handed to a receiver: the toolkit's own delivery of it is withheld.
        bool handed = false;
    };

    DivertedKeys() = default;
    // The key event of a key press for a receiver; none for keys no receiver keeps.
    std::unique_ptr<QKeyEvent> diverted(uint8_t code, uint16_t state);
    bool aimsAtDiversion(uint32_t window) const;

    std::vector<uint32_t> windows_;
    Receiver receiver_;
    bool endsWhenTheKeyboardLeaves_ = false;
    uint64_t ticket_ = 0;
    // The window the server last gave the keyboard to, as far as its focus events have told.
    uint32_t keyboardWindow_ = 0;
    bool installed_ = false;
    std::unique_ptr<Keymap> keymap_;
    // Presses read and not yet seen delivered, oldest first.
    std::deque<Read> unread_;
};

} // namespace quorvex
