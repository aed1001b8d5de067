#include "Application/Application.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <cstdlib>
#include <memory>

#include "Application/AppDelegate.hpp"
#include "Application/CommandLineToolAlerts.hpp"
#include "Application/LaunchProbe.hpp"
#include "Application/MainMenu.hpp"
#include "Application/UpdateCheckAlert.hpp"
#include "Application/SingleInstance.hpp"
#include "Application/StoredDefaults.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/Qt/SettingsWindowController.hpp"
#include "Settings/Qt/UpdateChecker.hpp"
#include "Settings/UserDefaults.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Views/Patterns/PatternServices.hpp"

namespace quorvex {

QStringList fileArguments(const QStringList& arguments) {
    QStringList paths;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Options the headless modes did not take are ignored, as they always were; a file whose
        // name starts with "-" is given as "./-name".
        if (arguments[i].startsWith('-')) continue;
        paths << QFileInfo(arguments[i]).absoluteFilePath();
    }
    return paths;
}

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quorvex");
    QStringList files = fileArguments(QApplication::arguments());

    auto socket = SingleInstance::socketPath();
    if (socket) {
        std::vector<std::string> paths;
        for (const QString& file : files) paths.push_back(file.toStdString());
        if (SingleInstance::handOver(paths, *socket)) return 0;
    }

    QtMainQueueDriver mainQueue;
    Dispatch::setMainQueueDriver(&mainQueue);
    UserDefaults& defaults = UserDefaults::standard();
    // The pattern library adopts its remembered location at once, so the store comes first.
    StoredDefaults::connect(defaults);
    startPatternServices(application);

    UpdateChecker updater(defaults, QUORVEX_VERSION);
    // Built on the first request and kept: every later request shows the same window.
    std::unique_ptr<UpdateSettings> updates;
    std::unique_ptr<SettingsWindowController> settingsWindow;

    int status = 0;
    {
        AppDelegate delegate(defaults);
        // Before the launch, so that it hears what the window says while it comes up.
        if (const char* probe = std::getenv(LaunchProbe::variable)) new LaunchProbe(delegate, probe);
        AppSettings& settings = delegate.settings();
        // The main window's close button goes through the quit confirmation itself.
        QApplication::setQuitOnLastWindowClosed(false);
        delegate.launch();
        // A saved-pattern file found unusable, now or when it is read again, is told in the window.
        PatternLibrary* patterns = &PatternLibrary::shared();
        auto tellPatternFileProblem = [&delegate, patterns](PatternLibrary& library) {
            if (&library == patterns && library.unreadableNotice()) delegate.showNotice(*library.unreadableNotice());
        };
        PatternLibrary::Observation patternFileProblems = PatternLibrary::observe(tellPatternFileProblem);
        tellPatternFileProblem(*patterns);
        QWidget* window = delegate.window();
        MenuServices services;
        services.patterns = patterns;
        services.showSettings = [&] {
            if (!settingsWindow) {
                updates = std::make_unique<UpdateSettings>(updater);
                settingsWindow = std::make_unique<SettingsWindowController>(settings, *updates, defaults);
            }
            settingsWindow->showWindow();
        };
        services.checkForUpdates = [&updater, window] {
            updater.checkForUpdates([window](UpdateCheckResult result) { presentUpdateCheckResult(result, window); });
        };
        services.installCommandLineTool = CommandLineToolAlerts::installCommandLineTool;
        MainMenu menu(delegate, std::move(services));

        if (socket) delegate.listenForOtherInstances(*socket);
        delegate.openURLs(files);
        delegate.finishLaunching();
        status = application.exec();
        settingsWindow.reset();
        updates.reset();
    }
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}

} // namespace quorvex
