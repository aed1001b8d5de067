#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace quorvex::testing {

// The one QApplication of a widget test binary, made on first use (tests run offscreen).
inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "quorvex-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        return new QApplication(argc, argv);
    }();
    return *application;
}

// Processes events until the condition holds or the generous deadline passes.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        // Polls: events are processed while waiting a moment for the next ones.
        QTest::qWait(5);
    }
    return true;
}

} // namespace quorvex::testing
