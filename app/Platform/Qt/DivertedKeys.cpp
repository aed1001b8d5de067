/*
 * Gives key presses aimed at chosen X11 windows to a receiver instead of letting the toolkit
 * deliver them. install hooks the shared object in twice: nativeEventFilter sees events as they
 * are read from the server, eventFilter sees them as they reach a window. The first follows the
 * keyboard focus, hands over diverted keys and records the other presses in unread_. divert can
 * therefore still claim keys that were read before it was called, and eventFilter then withholds
 * those from the windows. Each divert call replaces the diversion before it and issues a ticket,
 * which stop must be given.
 */
#include "Platform/Qt/DivertedKeys.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvex {

namespace {

// Null without an application object or on a platform other than X11; install then does nothing,
// and divert merely counts tickets.
xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The keys that make no character, as the toolkit names them.
Qt::Key namedKey(xkb_keysym_t symbol) {
    // Both sets number the function keys in a row, so F5, four after F1, maps to Qt::Key_F1 + 4.
    if (symbol >= XKB_KEY_F1 && symbol <= XKB_KEY_F35) return Qt::Key(Qt::Key_F1 + int(symbol - XKB_KEY_F1));
    // Keypad symbols share the key of their main counterpart; translate tells them apart by the
    // keypad modifier.
    static constexpr std::pair<xkb_keysym_t, Qt::Key> table[] = {
        {XKB_KEY_Escape, Qt::Key_Escape}, {XKB_KEY_Tab, Qt::Key_Tab}, {XKB_KEY_ISO_Left_Tab, Qt::Key_Backtab},
        {XKB_KEY_BackSpace, Qt::Key_Backspace}, {XKB_KEY_Return, Qt::Key_Return}, {XKB_KEY_KP_Enter, Qt::Key_Enter},
        {XKB_KEY_Insert, Qt::Key_Insert}, {XKB_KEY_KP_Insert, Qt::Key_Insert}, {XKB_KEY_Delete, Qt::Key_Delete},
        {XKB_KEY_KP_Delete, Qt::Key_Delete}, {XKB_KEY_Pause, Qt::Key_Pause}, {XKB_KEY_Print, Qt::Key_Print},
        {XKB_KEY_Clear, Qt::Key_Clear}, {XKB_KEY_Home, Qt::Key_Home}, {XKB_KEY_KP_Home, Qt::Key_Home},
        {XKB_KEY_End, Qt::Key_End}, {XKB_KEY_KP_End, Qt::Key_End}, {XKB_KEY_Left, Qt::Key_Left},
        {XKB_KEY_KP_Left, Qt::Key_Left}, {XKB_KEY_Up, Qt::Key_Up}, {XKB_KEY_KP_Up, Qt::Key_Up},
        {XKB_KEY_Right, Qt::Key_Right}, {XKB_KEY_KP_Right, Qt::Key_Right}, {XKB_KEY_Down, Qt::Key_Down},
        {XKB_KEY_KP_Down, Qt::Key_Down}, {XKB_KEY_Page_Up, Qt::Key_PageUp}, {XKB_KEY_KP_Page_Up, Qt::Key_PageUp},
        {XKB_KEY_Page_Down, Qt::Key_PageDown}, {XKB_KEY_KP_Page_Down, Qt::Key_PageDown},
        {XKB_KEY_KP_Begin, Qt::Key_Clear}, {XKB_KEY_Menu, Qt::Key_Menu},
        {XKB_KEY_Shift_L, Qt::Key_Shift}, {XKB_KEY_Shift_R, Qt::Key_Shift}, {XKB_KEY_Control_L, Qt::Key_Control},
        {XKB_KEY_Control_R, Qt::Key_Control}, {XKB_KEY_Alt_L, Qt::Key_Alt}, {XKB_KEY_Alt_R, Qt::Key_Alt},
        {XKB_KEY_Meta_L, Qt::Key_Meta}, {XKB_KEY_Meta_R, Qt::Key_Meta}, {XKB_KEY_Super_L, Qt::Key_Super_L},
        {XKB_KEY_Super_R, Qt::Key_Super_R}, {XKB_KEY_Hyper_L, Qt::Key_Hyper_L}, {XKB_KEY_Hyper_R, Qt::Key_Hyper_R},
        {XKB_KEY_ISO_Level3_Shift, Qt::Key_AltGr}, {XKB_KEY_Mode_switch, Qt::Key_Mode_switch},
        {XKB_KEY_Caps_Lock, Qt::Key_CapsLock}, {XKB_KEY_Num_Lock, Qt::Key_NumLock},
        {XKB_KEY_Scroll_Lock, Qt::Key_ScrollLock}, {XKB_KEY_Multi_key, Qt::Key_Multi_key},
    };
    for (const auto& [named, key] : table)
        if (named == symbol) return key;
    return Qt::Key_unknown;
}

bool isModifierKey(Qt::Key key) {
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch: case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock:
    case Qt::Key_Multi_key:
        return true;
    default:
        return false;
    }
}

} // namespace

// The server's keyboard map, fetched when a diversion first needs it.
struct DivertedKeys::Keymap {
    // Both pointers are owned here and may be null when fetch gives up half way, which the
    // destructor allows for.
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    // The keymap's index of each of the eight core modifiers of a key event's state.
    std::array<xkb_mod_index_t, 8> coreModifiers{};

    // Null when the server lacks the extension or any step fails; what was made until then is
    // released with map.
    static std::unique_ptr<Keymap> fetch(xcb_connection_t* connection) {
        if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return nullptr;
        auto map = std::make_unique<Keymap>();
        map->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        if (!map->context || device < 0) return nullptr;
        map->keymap = xkb_x11_keymap_new_from_device(map->context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!map->keymap) return nullptr;
        // In the order of the state bits: bit 0 is Shift, bit 1 Caps Lock, bit 2 Control, bits 3
        // to 7 Mod1 to Mod5.
        static constexpr const char* names[8] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1",
                                                 "Mod2", "Mod3", "Mod4", "Mod5"};
        // A name the keymap lacks gives XKB_MOD_INVALID, which translate skips.
        for (std::size_t bit = 0; bit < 8; ++bit) map->coreModifiers[bit] = xkb_keymap_mod_get_index(map->keymap, names[bit]);
        return map;
    }

    ~Keymap() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }

    // The key event the toolkit makes of a key press with this state (core modifiers and group).
    std::unique_ptr<QKeyEvent> translate(xcb_keycode_t code, uint16_t state) const {
        // A new state for each key, so that nothing carries over from an earlier one.
        xkb_state* keys = xkb_state_new(keymap);
        if (!keys) return nullptr;
        xkb_mod_mask_t depressed = 0;
        for (std::size_t bit = 0; bit < 8; ++bit)
            if ((state & (1u << bit)) && coreModifiers[bit] != XKB_MOD_INVALID) depressed |= 1u << coreModifiers[bit];
        // Bits 13 and 14 hold the layout group: 0x2000 >> 13 is 1, the second layout. It goes in
        // as the locked layout.
        xkb_state_update_mask(keys, depressed, 0, 0, 0, 0, (state >> 13) & 3);
        const xkb_keysym_t symbol = xkb_state_key_get_one_sym(keys, code);
        char utf8[64] = {};
        xkb_state_key_get_utf8(keys, code, utf8, sizeof utf8);
        xkb_state_unref(keys);
        const QString text = QString::fromUtf8(utf8);

        Qt::KeyboardModifiers modifiers;
        if (state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
        if (state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
        if (state & XCB_MOD_MASK_1) modifiers |= Qt::AltModifier;
        if (state & XCB_MOD_MASK_4) modifiers |= Qt::MetaModifier;
        if ((symbol >= XKB_KEY_KP_Space && symbol <= XKB_KEY_KP_9) || symbol == XKB_KEY_KP_Enter) modifiers |= Qt::KeypadModifier;

        int key = namedKey(symbol);
        // "a" (0x61) becomes 0x41, which is Qt::Key_A, as Qt numbers letter keys by their
        // capitals. Control characters and delete are no key codes and leave the key unknown.
        if (key == Qt::Key_unknown && !text.isEmpty()) {
            const char32_t character = text.toUcs4().front();
            if (character >= 0x20 && character != 0x7f) key = int(QChar::toUpper(character));
        }
        return std::make_unique<QKeyEvent>(QEvent::KeyPress, key, modifiers, code, symbol, state, text);
    }
};

DivertedKeys& DivertedKeys::shared() {
    static DivertedKeys keys;
    return keys;
}

DivertedKeys::~DivertedKeys() = default;

void DivertedKeys::install() {
    // A second call changes nothing, so the filters are not installed twice.
    if (installed_ || !x11Connection()) return;
    // The focus event of a window that already has the keyboard has passed and will not be seen,
    // so the window is asked for here.
    if (QWindow* focused = QGuiApplication::focusWindow()) keyboardWindow_ = uint32_t(focused->winId());
    QCoreApplication::instance()->installNativeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

bool DivertedKeys::aimsAtDiversion(uint32_t window) const {
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

// The event to hand over, or null when the toolkit is to keep the key: modifier keys, and chords
// with Control, Alt or Meta, which leaves shortcuts working. Shift alone does not count as a
// chord. The keymap is fetched at the first key that needs it, and again at the next one if that
// failed.
std::unique_ptr<QKeyEvent> DivertedKeys::diverted(uint8_t code, uint16_t state) {
    if (!keymap_) keymap_ = Keymap::fetch(x11Connection());
    std::unique_ptr<QKeyEvent> key = keymap_ ? keymap_->translate(code, state) : nullptr;
    if (!key || isModifierKey(Qt::Key(key->key())) ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return nullptr;
    return key;
}

// The returned ticket may belong to a diversion that never took hold, when nothing is installed or
// the keyboard is already elsewhere; passing it to stop does no harm.
uint64_t DivertedKeys::divert(const std::vector<WId>& windows, Receiver receiver, bool endsWhenTheKeyboardLeaves) {
    windows_.clear();
    receiver_ = {};
    // The keymap may have changed since the last diversion.
    keymap_.reset();
    ++ticket_;
    if (!installed_) return ticket_;
    // Null identifiers are left out; X11 window identifiers fit in 32 bits.
    for (const WId window : windows)
        if (window) windows_.push_back(uint32_t(window));
    receiver_ = std::move(receiver);
    endsWhenTheKeyboardLeaves_ = endsWhenTheKeyboardLeaves;
    // The keyboard has already left, so the focus event that would end the diversion has gone by.
    if (endsWhenTheKeyboardLeaves && !aimsAtDiversion(keyboardWindow_)) {
        stop(ticket_);
        return ticket_;
    }
    // Keys read with the event that led here, or after it, and not yet delivered: the toolkit
    // would deliver them to the windows as they are now, or drop them.
    const uint64_t ticket = ticket_;
    for (Read& read : unread_) {
        // Button presses are in the list for eventFilter to match, not to be handed over.
        if (!read.isKey || read.handed || !aimsAtDiversion(read.aimedAt)) continue;
        if (std::unique_ptr<QKeyEvent> key = diverted(read.code, read.state)) {
            // Set before the receiver runs: if it calls divert, that call goes through the same
            // list and must not hand over this key again.
            read.handed = true;
            // A copy, since the receiver may call stop or divert, which replace receiver_ while it
            // is still running.
            const Receiver keeper = receiver_;
            keeper(*key);
            // The receiver began another diversion, and its divert call has dealt with the rest of
            // the list. Had it only called stop, the ticket would be unchanged, but with no
            // windows left the remaining keys are passed over.
            if (ticket != ticket_) break;
        }
    }
    return ticket_;
}

// With tickets 4 and then 5 issued, stop(4) does nothing, so an earlier holder cannot end a later
// diversion. unread_ is kept: keys already handed over must still be withheld when the toolkit
// delivers them.
void DivertedKeys::stop(uint64_t ticket) {
    if (ticket != ticket_) return;
    windows_.clear();
    receiver_ = {};
    keymap_.reset();
}

bool DivertedKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off.
    switch (event->response_type & 0x7f) {
    case XCB_FOCUS_IN: {
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        // As the toolkit does: a focus event about the pointer's window moves no keyboard.
        if (focus->detail == XCB_NOTIFY_DETAIL_POINTER) return false;
        // Followed even while nothing is diverted, because divert judges by it later.
        keyboardWindow_ = focus->event;
        if (endsWhenTheKeyboardLeaves_ && !windows_.empty() && !aimsAtDiversion(keyboardWindow_)) stop(ticket_);
        return false;
    }
    case XCB_KEY_PRESS:
    case XCB_BUTTON_PRESS: {
        // Key and button press events share their layout.
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const bool isKey = (event->response_type & 0x7f) == XCB_KEY_PRESS;
        // Until a focus window is known, the window the event names has to do.
        const uint32_t aimedAt = keyboardWindow_ ? keyboardWindow_ : press->event;
        if (isKey && aimsAtDiversion(aimedAt)) {
            // A key that diverted declines falls through and is recorded like any other press.
            if (std::unique_ptr<QKeyEvent> key = diverted(press->detail, press->state)) {
                // Copied for the same reason as in divert: the receiver may end its own diversion.
                const Receiver receiver = receiver_;
                receiver(*key);
                return true;
            }
        }
        // Enough to cover what the toolkit reads in one go; older ones were delivered or dropped.
        if (unread_.size() == 256) unread_.pop_front();
        // Recorded whether or not a diversion runs, as a later one may claim the key. The time and
        // code are what eventFilter recognises the press by.
        unread_.push_back({isKey, press->detail, press->state, press->time, aimedAt, false});
        return false;
    }
    default:
        return false;
    }
}

bool DivertedKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Events the program makes itself were never read from the server and have no record. A press
    // is looked at on its way to the window, before any object inside that window gets it.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::MouseButtonPress) ||
        unread_.empty() || !event->spontaneous() || !watched->isWindowType())
        return false;
    // The toolkit delivers what it read in order: this press, and any read before it, are done with.
    const auto* input = static_cast<const QInputEvent*>(event);
    const bool isKey = type != QEvent::MouseButtonPress;
    const auto matches = [&](const Read& read) {
        // Server times are 32 bits wide, so the toolkit's wider timestamp is cut to match. The
        // kind is compared too, as a button and a key may share a time.
        return read.isKey == isKey && read.time == uint32_t(input->timestamp()) &&
               (!isKey || read.code == static_cast<const QKeyEvent*>(event)->nativeScanCode());
    };
    const auto delivered = std::find_if(unread_.begin(), unread_.end(), matches);
    if (delivered == unread_.end()) return false;
    // Read before the erase below, which invalidates the iterator.
    const bool withheld = delivered->handed;
    // A key's shortcut check comes before the key itself: the key is still to come.
    if (type == QEvent::ShortcutOverride && withheld) return true;
    // With A, B and C recorded and B delivered, A and B go and C stays. A key that was not handed
    // over is dropped at its shortcut check already; the key press that follows finds no record
    // and passes.
    unread_.erase(unread_.begin(), std::next(delivered));
    return withheld;
}

} // namespace quorvex
