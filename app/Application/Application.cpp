#include "Application/Application.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>

#include <memory>

#include "Application/StoredDefaults.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/Qt/SettingsWindowController.hpp"
#include "Settings/Qt/UpdateChecker.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Patterns/PatternServices.hpp"

namespace quorvex {

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quorvex");
    QtMainQueueDriver mainQueue;
    Dispatch::setMainQueueDriver(&mainQueue);
    UserDefaults& defaults = UserDefaults::standard();
    // The pattern library adopts its remembered location at once, so the store comes first.
    StoredDefaults::connect(defaults);
    startPatternServices(application);

    AppSettings settings(defaults);
    UpdateChecker updater(defaults, QUORVEX_VERSION);
    // Built on the first request and kept: every later request shows the same window.
    std::unique_ptr<UpdateSettings> updates;
    std::unique_ptr<SettingsWindowController> settingsWindow;

    QMainWindow window;
    window.setWindowTitle("Quorvex");
    window.resize(900, 640);
    QAction* showSettings = window.menuBar()->addMenu("&Edit")->addAction("Settings\u2026");
    const QList<QKeySequence> preferenceKeys = QKeySequence::keyBindings(QKeySequence::Preferences);
    showSettings->setShortcut(preferenceKeys.isEmpty() ? QKeySequence("Ctrl+,") : preferenceKeys.first());
    showSettings->setMenuRole(QAction::PreferencesRole);
    QObject::connect(showSettings, &QAction::triggered, &window, [&] {
        if (!settingsWindow) {
            updates = std::make_unique<UpdateSettings>(updater);
            settingsWindow = std::make_unique<SettingsWindowController>(settings, *updates, defaults);
        }
        settingsWindow->showWindow();
    });
    window.show();

    int status = application.exec();
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}

} // namespace quorvex
