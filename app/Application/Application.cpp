#include "Application/Application.hpp"

#include <QApplication>
#include <QMainWindow>

#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Views/Patterns/PatternServices.hpp"

namespace quorvex {

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quorvex");
    QtMainQueueDriver mainQueue;
    Dispatch::setMainQueueDriver(&mainQueue);
    startPatternServices(application);

    QMainWindow window;
    window.setWindowTitle("Quorvex");
    window.resize(900, 640);
    window.show();

    int status = application.exec();
    Dispatch::setMainQueueDriver(nullptr);
    return status;
}

} // namespace quorvex
