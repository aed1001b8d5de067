#include "Application/Application.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Application/ApplicationIcon.hpp"
#include "Application/CommandLineToolAlerts.hpp"
#include "Application/LaunchProbe.hpp"
#include "Application/MainMenu.hpp"
#include "Application/UpdateCheckAlert.hpp"
#include "Application/SingleInstance.hpp"
#include "Application/StoredDefaults.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/LeakCheck.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/Qt/SettingsWindowController.hpp"
#include "Settings/Qt/UpdateChecker.hpp"
#include "Settings/UserDefaults.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Views/Patterns/PatternServices.hpp"

namespace quorvex {

QStringList fileArguments(const std::vector<std::string>& arguments) {
    QStringList paths;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Headless options short of their arguments are ignored (any other option was refused
        // before the window started); a file whose name starts with "-" is given as "./-name".
        if (arguments[i].empty() || arguments[i].front() == '-') continue;
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(arguments[i], error);
        if (error) absolute = arguments[i];
        paths << FileNames::pathText(absolute.lexically_normal().string());
    }
    return paths;
}

namespace {

// What the toolkit says while it connects to the display, held until it is known whether it
// could: without a display it ends the process with a fatal message that blames the
// installation, where one sentence says what is wrong.
std::vector<QString> heldMessages;

void holdWhileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        heldMessages.push_back(qFormatLogMessage(type, context, message));
        return;
    }
    bool noDisplay = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    for (const QString& held : heldMessages) noDisplay = noDisplay || held.contains("could not connect to display");
    if (noDisplay) {
        std::fputs("Quorvex: no display could be reached, so the window cannot open (the options that "
                   "Quorvex --help lists run without one).\n",
                   stderr);
    } else {
        for (const QString& held : heldMessages) std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
        std::fprintf(stderr, "Quorvex: the window cannot open: %s\n", message.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    std::_Exit(1);
}

// Says again what was held once the connection is made.
void releaseHeldMessages() {
    for (const QString& held : heldMessages) std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
    heldMessages.clear();
}

} // namespace

int runApplication(int argc, char** argv) {
    QtMessageHandler previous = qInstallMessageHandler(holdWhileConnecting);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous);
    releaseHeldMessages();
    QApplication::setApplicationName("Quorvex");
    // Matches the installed desktop entry, whose icon and name the desktop then shows for the
    // window; the window carries the same icon itself.
    QGuiApplication::setDesktopFileName("io.dellivark.Quorvex");
    QApplication::setWindowIcon(applicationIcon());
    DisplayText::useLocaleForSizes();
    // The arguments' own bytes, after Qt took its options out: a name need not be UTF-8.
    QStringList files = fileArguments(std::vector<std::string>(argv, argv + argc));

    auto socket = SingleInstance::socketPath();
    if (socket) {
        std::vector<std::string> paths;
        for (const QString& file : files) paths.push_back(FileNames::pathBytes(file));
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
        // Settings that cannot be saved are told in the window, once, like the other files' problems.
        defaults.setReporter([&delegate](const std::string& sentence) { delegate.showNotice(sentence); });
        struct ReporterReset {
            UserDefaults& defaults;
            ~ReporterReset() { defaults.setReporter({}); }
        } reporterReset{defaults};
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
        // The launch's own check says something only when there is a newer version.
        updater.checkInBackgroundIfAutomatic([window](UpdateCheckResult result) {
            if (result.status == UpdateCheckResult::Status::available) presentUpdateCheckResult(result, window);
        });
        status = application.exec();
        LeakCheck::keepGraphicsDriversMapped();
        settingsWindow.reset();
        updates.reset();
    }
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}

} // namespace quorvex
