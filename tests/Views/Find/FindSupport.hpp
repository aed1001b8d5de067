#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "Document/DocumentFixture.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Find/SearchResultsPanel.hpp"
#include "Views/Viewport/ViewportView.hpp"

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quorvex::testing {

// Waits for a condition with a generous deadline, processing events meanwhile.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A document window as the find bar meets it: the bar above the viewport, the results panel
// below, and the search controller between them.
class FindWindow : public QWidget {
public:
    explicit FindWindow(PatternLibrary& library) : bar(nullptr, &library) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(&bar);
        layout->addWidget(&viewport, 1);
        layout->addWidget(&panel);
        controller.onLayoutChange = [this] {
            bar.setFixedHeight(bar.preferredHeight());
            panel.setFixedHeight(SearchResultsPanel::panelHeight);
        };
        resize(800, 500);
    }
    FindBar bar;
    ViewportView viewport{nullptr};
    SearchResultsPanel panel;
    FindController controller{viewport, bar, panel};
};

class FindFixture : public DocumentFixture {
protected:
    void SetUp() override {
        Dispatch::setMainQueueDriver(&mainQueue);
        library = std::make_unique<PatternLibrary>(std::filesystem::path(dir.path()) / "Saved Patterns.json");
        window = std::make_unique<FindWindow>(*library);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(eventually([&] { return window->isActiveWindow(); }));
    }
    void TearDown() override {
        window.reset();
        // Reports still queued for the window are dropped with it.
        QApplication::processEvents();
        Dispatch::setMainQueueDriver(nullptr);
    }

    std::shared_ptr<EditedDocument> open(std::string_view contents, bool editable = true,
                                         TextEncoding encoding = TextEncoding::utf8) {
        std::shared_ptr<EditedDocument> document = makeDocument(contents, "find" + std::to_string(++opened_) + ".txt");
        document->setEditable(editable);
        document->setEncoding(encoding);
        window->viewport.load(document);
        return document;
    }

    FindBar& bar() { return window->bar; }
    FindController& controller() { return window->controller; }
    SearchResultsPanel& panel() { return window->panel; }
    QString status() { return bar().statusText(); }
    QString replaceStatus() { return bar().replaceStatusText(); }

    // Types into the search field key by key.
    void type(const QString& text) { QTest::keyClicks(bar().searchField(), text); }
    void pressReturn(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(bar().searchField(), Qt::Key_Return, modifiers);
    }
    // The scan has ended and its last report has reached the bar.
    bool searchFinished() {
        QString shown = status();
        return controller().searchScan() && controller().searchScan()->isComplete() &&
               !controller().isLiveSearchPending() && !shown.startsWith("Searching") && !shown.contains('%') &&
               shown != QStringLiteral("…");
    }
    // Submits a query as Return does and waits for the whole search.
    void search(const QString& query) {
        if (!controller().isFindBarVisible()) controller().showFindBar(false);
        bar().searchField()->setText(query);
        pressReturn();
        ASSERT_TRUE(eventually([&] { return searchFinished() && controller().currentQuery() == query; }));
    }
    void clickOption(QAction* item) { item->trigger(); }

    QtMainQueueDriver mainQueue;
    std::unique_ptr<PatternLibrary> library;
    std::unique_ptr<FindWindow> window;
    int opened_ = 0;
};

} // namespace quorvex::testing
