#pragma once

// The main window with files in a folder of their own, for tests that drive documents through
// it: panels get typed into, alerts and the progress sheet get clicked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Application/AppDelegate.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/LaunchedWindowTest.hpp"
#include "Application/SavePanel.hpp"
#include "Settings/UserDefaults.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileWriter.hpp"
#include "Engine/UndoStack.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Search/EditModel.hpp"
#include "Search/ReplacementRule.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex::testing {

namespace fs = std::filesystem;

inline constexpr int deadline = 60'000; // milliseconds; generous, the machine is shared

inline std::string bytesOf(const std::string& path) { return TempDir::read(path); }

// Another program saving the file the way most do: a new file renamed over the old one.
inline void replaceOnDisk(const std::string& path, std::string_view text) {
    const std::string fresh = path + ".other";
    std::ofstream(fresh, std::ios::binary) << text;
    fs::rename(fresh, path);
}

// The names in a folder other than the ones given, so that a leftover temporary file shows.
inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DocumentWindowTest : public LaunchedWindowTest {
protected:
    void SetUp() override {
        LaunchedWindowTest::SetUp();
        fs::create_directories(folder);
    }

    std::shared_ptr<Document> open(const std::string& path) {
        delegate->openDocuments({QString::fromStdString(path)});
        EXPECT_TRUE(delegate->activeDocument());
        auto document = delegate->sharedDocument(delegate->activeDocument());
        EXPECT_TRUE(QTest::qWaitFor([&] { return document->index->indexingComplete(); }, deadline));
        return document;
    }

    // An edit as the viewport makes it: through the edited document, then the view's reaction.
    static void edit(Document& document, ByteRange range, std::string_view text) {
        EditedDocument* edited = document.view->document();
        edited->replace(range, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
        document.view->documentWasEdited();
    }
    static std::string shownText(Document& document) {
        EditedDocument* edited = document.view->document();
        Bytes bytes = edited->bytes({0, edited->length()});
        return std::string(bytes.begin(), bytes.end());
    }

    bool waitForJobEnd() {
        return QTest::qWaitFor([&] { return !delegate->isRunningJob(); }, deadline);
    }

    // The visible child window of type T over the main window (a sheet or a panel), once it is up.
    template <typename T>
    T* shown() {
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (auto* child : delegate->window()->findChildren<T*>())
                    if (child->isVisible()) found = child;
                return found != nullptr;
            },
            deadline);
        return found;
    }
    QMessageBox* sheetAlert() { return shown<QMessageBox>(); }
    QFileDialog* panel() { return shown<QFileDialog>(); }

    static void click(QMessageBox* box, const QString& title) {
        for (QAbstractButton* button : box->buttons())
            if (shownTitle(button->text()) == title) QTest::mouseClick(button, Qt::LeftButton);
    }
    static QStringList buttonTitles(QMessageBox* box) {
        QStringList titles;
        for (QAbstractButton* button : box->buttons()) titles << shownTitle(button->text());
        return titles;
    }

    // Goes to the path's folder, types its name into the panel's name field and clicks Save.
    static void choose(QFileDialog* dialog, const std::string& path) { chooseInSavePanel(dialog, path); }

    fs::path folder = temp.path() / "files";
};

// Answers the next application-modal message box with one of its buttons and keeps its texts.
// Its polling stops with it, so an answer that was never needed cannot outlive its test.
struct ModalAnswer {
    QString text, informativeText;
    bool seen = false;
    void arm(const QString& answer) {
        QTimer::singleShot(0, &context, [this, answer] { poll(answer, deadline / 10); });
    }

private:
    void poll(const QString& answer, int attemptsLeft) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->windowModality() != Qt::ApplicationModal) {
            if (attemptsLeft > 0)
                QTimer::singleShot(10, &context, [this, answer, attemptsLeft] { poll(answer, attemptsLeft - 1); });
            return;
        }
        seen = true;
        text = box->text();
        informativeText = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            if (shownTitle(button->text()) == answer) button->click();
    }
    QObject context;
};

} // namespace quorvex::testing
