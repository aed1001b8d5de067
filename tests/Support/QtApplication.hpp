#pragma once

#include <QApplication>

namespace quorvex::testing {

// The one QApplication of a widget test process, made on first use.
inline QApplication& qtApplication() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "quorvex-tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

} // namespace quorvex::testing
