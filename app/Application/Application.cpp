#include "Application/Application.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Application/ApplicationIcon.hpp"
#include "Application/CommandLineToolAlerts.hpp"
#include "Application/Headless/CommandLine.hpp"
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
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Every option was taken or refused before the window started; a file whose name starts
        // with "-" comes after the "--" that ends the options, or as "./-name".
        if (!optionsEnded && arguments[i] == "--") {
            optionsEnded = true;
            continue;
        }
        if (arguments[i].empty() || (!optionsEnded && arguments[i].front() == '-')) continue;
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(arguments[i], error);
        if (error) absolute = arguments[i];
        paths << FileNames::pathText(absolute.lexically_normal().string());
    }
    return paths;
}

namespace {

// Empty files for the named ones that do not exist yet. A link is left alone, even a dangling one,
// and a missing folder is not made: opening then says what is wrong.
void createMissingFiles(const QStringList& files) {
    for (const QString& file : files) {
        int fd = ::open(FileNames::pathBytes(file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
    }
}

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
    const std::vector<std::string> given(argv, argv + argc);
    // The toolkit looks for its options only before the "--" that ends them: a file after it may
    // be named like one of them.
    const std::size_t optionsEnd = CommandLine::read(given).optionsEnd;
    int toolkitArgumentCount = int(optionsEnd);
    QtMessageHandler previous = qInstallMessageHandler(holdWhileConnecting);
    QApplication application(toolkitArgumentCount, argv);
    qInstallMessageHandler(previous);
    releaseHeldMessages();
    QApplication::setApplicationName("Quorvex");
    // Matches the installed desktop entry, whose icon and name the desktop then shows for the
    // window; the window carries the same icon itself.
    QGuiApplication::setDesktopFileName("io.dellivark.Quorvex");
    DisplayText::useLocaleForSizes();
    // The arguments' own bytes, after Qt took its options out: a name need not be UTF-8.
    std::vector<std::string> arguments(argv, argv + toolkitArgumentCount);
    arguments.insert(arguments.end(), given.begin() + std::ptrdiff_t(optionsEnd), given.end());
    QStringList files = fileArguments(arguments);
    // Only now that the window can open: a run that cannot leaves nothing behind.
    if (std::getenv(createMissingFilesVariable)) {
        ::unsetenv(createMissingFilesVariable);
        createMissingFiles(files);
    }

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
        delegate.launch(AppDelegate::Showing::later);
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

        // The launch's writes of the settings (the documents opened, the session) reach the disk in
        // one write once the first frame is on the screen: their syncs are no part of it.
        auto launchWrites = std::make_shared<UserDefaults::Batch>(defaults);
        delegate.afterFirstFrame([launchWrites = std::move(launchWrites)]() mutable { launchWrites.reset(); });
        if (socket) delegate.listenForOtherInstances(*socket);
        delegate.openURLs(files);
        delegate.finishLaunching();
        // The launch's own check says something only when there is a newer version.
        updater.checkInBackgroundIfAutomatic([window](UpdateCheckResult result) {
            if (result.status == UpdateCheckResult::Status::available) presentUpdateCheckResult(result, window);
        });
        // The icon's pictures, drawn and sent to the display in every size, are the most costly
        // step of making the window and no part of its first frame; the window manager shows the
        // icon when it comes.
        delegate.afterFirstFrame([] { QApplication::setWindowIcon(applicationIcon()); });
        status = application.exec();
        LeakCheck::keepGraphicsDriversMapped();
        settingsWindow.reset();
        updates.reset();
    }
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}

} // namespace quorvex
