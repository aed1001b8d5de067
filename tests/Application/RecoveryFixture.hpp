#pragma once

// Recovery of journaled edits through the window: a launched window whose sessions end without
// saving, alerts answered in turn, and the launched window of a child process that a test kills.
#include <map>
#include <string>
#include <vector>

#include "Application/DocumentWindowFixture.hpp"
#include "Support/ShownTitle.hpp"
#include "Engine/EditJournal.hpp"

namespace quorvex::testing {

class RecoveryTest : public DocumentWindowTest {
protected:
    // Clicks at the start of the active document's text and types there with key events. A save
    // reloads the document over a new line index, and until that has found the lines the only row
    // shown is the empty one at the end: the click waits for it.
    void type(const QString& text) {
        for (const auto& document : delegate->documents())
            ASSERT_TRUE(QTest::qWaitFor([&] { return document->index->indexingComplete(); }, deadline));
        QWidget* viewport = delegate->activeView()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::keyClicks(viewport, text);
    }
    // An earlier session that ended without saving: the window goes away, its journals stay.
    void endSessionWithoutSaving() {
        delegate.reset();
        defaults = std::make_unique<UserDefaults>(temp.path() / "config" / "defaults.json");
        delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
        delegate->launch();
    }
    std::shared_ptr<Document> openAnswering(const std::string& path, const QString& answer, ModalAnswer& seen) {
        seen.arm(answer);
        return open(path);
    }
    fs::path journalFolder(const std::string& path) const { return EditJournal::directory(path, temp.path() / "journals"); }
    // The bytes of every file in a journal folder, to show that nothing touched them.
    std::map<std::string, std::string> journalFiles(const std::string& path) const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(journalFolder(path)))
            files[entry.path().filename().string()] = bytesOf(entry.path().string());
        return files;
    }
};

// Answers application-modal alerts in turn, for as long as it lives: for each, runs the action
// first (if any), then clicks the button named. An alert without that button, or past the last
// answer, gets Return, so that a wrong alert fails the test instead of holding it up. The texts of
// every alert answered are kept.
class AlertsInTurn {
public:
    struct Answer {
        QString button;
        std::function<void()> before;
    };
    explicit AlertsInTurn(std::vector<Answer> answers) : answers_(std::move(answers)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    std::vector<QString> texts, informativeTexts;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->windowModality() != Qt::ApplicationModal || !box->isVisible()) return;
        texts.push_back(box->text());
        informativeTexts.push_back(box->informativeText());
        const Answer answer = next_ < answers_.size() ? answers_[next_] : Answer{};
        ++next_;
        for (QAbstractButton* button : box->buttons()) {
            if (shownTitle(button->text()) != answer.button) continue;
            if (answer.before) answer.before();
            button->click();
            return;
        }
        QTest::keyClick(box, Qt::Key_Return);
    }
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
    QTimer timer_;
};

// The launched window of a child process over stored state in folder: its data and journals
// there, and settings and a runtime folder of its own (so it hands nothing over to a parent).
struct ChildWindow {
    ChildWindow(const fs::path& folder, const std::string& own) {
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder / (own + "run")).c_str(), 1);
        qtApplication();
        Dispatch::setMainQueueDriver(&mainQueue);
        defaults = std::make_unique<UserDefaults>(folder / (own + "config") / "defaults.json");
        delegate = std::make_unique<AppDelegate>(*defaults, folder / "journals");
        delegate->launch();
    }
    QtMainQueueDriver mainQueue;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace quorvex::testing
