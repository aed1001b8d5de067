#pragma once

// The application launched with its main window, over stored state (defaults, journals, the
// data and runtime folders) of its own in a scratch folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

#include "Application/AppDelegate.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {

class LaunchedWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (temp.path() / "run").c_str(), 1);
        qtApplication();
        Dispatch::setMainQueueDriver(&mainQueue);
        defaults = std::make_unique<UserDefaults>(temp.path() / "config" / "defaults.json");
        delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
        delegate->launch();
    }
    void TearDown() override {
        delegate.reset();
        Dispatch::setMainQueueDriver(nullptr);
    }

    // Runs answer on the first visible modal window of type Dialog, once it is up.
    template <class Dialog>
    void whenShown(std::function<void(Dialog&)> answer) {
        auto* poll = new QTimer(delegate->window());
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            answer(*dialog);
        });
        poll->start();
    }

    // The sheet over the main window with this text, once it shows (none by the deadline).
    QMessageBox* sheetTitled(const QString& text, int deadline = 20000) {
        QMessageBox* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (auto* alert : delegate->window()->findChildren<QMessageBox*>())
                    if (alert->isVisible() && alert->text() == text) found = alert;
                return found != nullptr;
            },
            deadline);
        return found;
    }

    TempDir temp;
    QtMainQueueDriver mainQueue;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace quorvex::testing
