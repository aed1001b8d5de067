/*
 * Sounds Qt's beep unless a hook is set, which is then called instead; hook() holds that one
 * replacement for the process.
 */
#include "Platform/Qt/SystemBeep.hpp"

#include <QApplication>

namespace quorvex::SystemBeep {

namespace {
std::function<void()>& hook() {
    static std::function<void()> installed;
    return installed;
}
} // namespace

void play() {
    if (hook()) {
        hook()();
    } else {
        QApplication::beep();
    }
}

void setHook(std::function<void()> replacement) { hook() = std::move(replacement); }

} // namespace quorvex::SystemBeep
