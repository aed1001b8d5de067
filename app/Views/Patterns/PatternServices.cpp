#include "Views/Patterns/PatternServices.hpp"

#include <QGuiApplication>

#include "Patterns/PatternLibrary.hpp"

namespace quorvex {

void startPatternServices(QGuiApplication& application) {
    PatternLibrary::shared().adoptRememberedLocation();
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) PatternLibrary::shared().reloadIfChangedOnDisk();
                     });
}

} // namespace quorvex
