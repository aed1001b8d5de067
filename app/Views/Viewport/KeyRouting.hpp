#pragma once

#include <cstdint>

namespace quorvex {

// A key press as routing sees it: which navigation key, if any, and the modifiers.
struct KeyPress {
    enum class Key : uint8_t { left, right, up, down, home, end, pageUp, pageDown, other };
    Key key = Key::other;
    bool shift = false;
    bool control = false; // Ctrl: the command key of this desktop
    bool alt = false;

    bool isArrow() const { return key == Key::left || key == Key::right || key == Key::up || key == Key::down; }
    bool isNavigation() const { return key != Key::other; }
};

// Where a key press goes.
enum class KeyRoute : uint8_t {
    inputMethod,    // text is being composed: the input method gets every key
    browse,         // no caret: arrows scroll
    parent,         // not editable and not navigation: up to the enclosing widgets (menus, window)
    keyBindings,    // the key-binding table, then text input
};

struct KeyRoutingState {
    bool hasMarkedText = false;
    bool hasSelection = false;
    bool isEditingAllowed = false;
};

inline KeyRoute routeKey(const KeyPress& press, const KeyRoutingState& state) {
    if (state.hasMarkedText) return KeyRoute::inputMethod;
    if (!state.hasSelection && !press.shift && !press.control && press.isArrow()) return KeyRoute::browse;
    if (!state.isEditingAllowed && !press.isNavigation() && !press.control) return KeyRoute::parent;
    return KeyRoute::keyBindings;
}

} // namespace quorvex
