/*
 * Puts a viewport inside a real top-level window and gives it keyboard focus, so key events travel
 * as they do in an application. The fixture builds and focuses the window before each test; a test
 * then loads documents into that one view and reads the results from its model. Keys the viewport
 * leaves unhandled pass to the parent window, which records them.
 */
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Document/DocumentFixture.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex::testing {

// Waits for a condition with a generous deadline, processing events meanwhile.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // Tested only after the condition fails, so one that already holds returns true without
        // processing any event.
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A window holding the viewport, recording the keys that come up to it.
class Window : public QWidget {
public:
    Window() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&view);
        resize(800, 400);
    }
    // A member that the layout also makes a child: members are destroyed before the QWidget base
    // deletes its children, so the view is not deleted twice.
    ViewportView view{nullptr};
    std::vector<int> keysReceived;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Modifier keys pressed on their own are nobody's command: they come up too.
        if (event->key() != Qt::Key_Control && event->key() != Qt::Key_Shift && event->key() != Qt::Key_Alt)
            keysReceived.push_back(event->key());
    }
};

class ViewportViewTest : public DocumentFixture {
protected:
    void SetUp() override {
        window = std::make_unique<Window>();
        window->show();
        window->activateWindow();
        window->view.setFocus();
        ASSERT_TRUE(eventually([&] { return window->view.hasFocus(); }));
    }

    ViewportView& view() { return window->view; }
    ViewportModel& model() { return window->view.model(); }

    std::shared_ptr<EditedDocument> open(std::string_view contents, bool editable = true) {
        // Counts up first, so names run view1.txt, view2.txt within a test.
        std::shared_ptr<EditedDocument> document = makeDocument(contents, "view" + std::to_string(++opened_) + ".txt");
        document->setEditable(editable);
        view().load(document);
        return document;
    }

    // Gives -1 when nothing is selected, distinct from a caret at offset 0.
    int64_t caret() { return model().selection() ? model().selection()->activeOffset : -1; }

    std::unique_ptr<Window> window;
    int opened_ = 0;
};

} // namespace quorvex::testing
