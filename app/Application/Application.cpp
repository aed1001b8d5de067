#include "Application/Application.hpp"

#include <QApplication>
#include <QFileInfo>

#include "Application/AppDelegate.hpp"
#include "Application/SingleInstance.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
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
    startPatternServices(application);

    int status = 0;
    {
        AppDelegate delegate;
        delegate.launch();
        if (socket) delegate.listenForOtherInstances(*socket);
        if (!files.isEmpty()) delegate.openDocuments(files);
        status = application.exec();
    }
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}

} // namespace quorvex
