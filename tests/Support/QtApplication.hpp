#pragma once

#include <QApplication>

#include "Platform/Qt/DisplayText.hpp"

namespace quorvex::testing {

// The one QApplication of a widget test process, made on first use, writing sizes as the user's
// locale does.
inline QApplication& qtApplication() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "quorvex-tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        // As the application does when its windows start.
        DisplayText::useLocaleForSizes();
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

} // namespace quorvex::testing
