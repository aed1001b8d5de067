#pragma once

// What the benchmarks of the Markdown window share: a scratch folder, an event-loop wait and a
// shown document view.

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"

namespace quorvex::bench {

inline std::filesystem::path scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-bench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

inline std::string write(const std::string& name, const std::string& contents) {
    const std::string path = (scratch() / name).string();
    std::ofstream(path, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));
    return path;
}

// Waits in the event loop itself, which wakes at once for work posted from other threads;
// QTest::qWaitFor sleeps 10 ms between rounds, which would be added to every hand-over.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// A document view shown on the screen, its main queue driven by Qt.
struct DocumentWindow {
    QtMainQueueDriver mainQueue;
    DocumentView view;
    DocumentWindow() {
        Dispatch::setMainQueueDriver(&mainQueue);
        view.resize(900, 700);
        view.show();
        view.activateWindow();
        if (!QTest::qWaitForWindowExposed(&view)) std::exit(1);
    }
    ~DocumentWindow() { Dispatch::setMainQueueDriver(nullptr); }
    void open(const std::string& path) {
        auto file = MappedFile::open(path);
        auto index = std::make_shared<LineIndex>();
        index->build(file, [] {});
        view.load(file, index);
        view.setFileFormat(FileFormat::detect(*file));
    }
};

} // namespace quorvex::bench
