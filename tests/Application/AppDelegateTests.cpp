#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Application/Application.hpp"
#include "Application/SingleInstance.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Shell/ContentContainerView.hpp"
#include "Views/Shell/DocumentListView.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Engine/EditedDocument.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

constexpr int deadline = 30'000; // milliseconds; generous, the machine is shared

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (temp.path() / "run").c_str(), 1);
        qtApplication();
        Dispatch::setMainQueueDriver(&mainQueue);
        delegate = std::make_unique<AppDelegate>();
        delegate->launch();
    }
    void TearDown() override {
        delegate.reset();
        Dispatch::setMainQueueDriver(nullptr);
    }

    QStringList write(std::initializer_list<std::pair<std::string, std::string>> files) {
        QStringList paths;
        for (const auto& [name, contents] : files) paths << QString::fromStdString(temp.write(name, contents));
        return paths;
    }

    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < delegate->sidebar()->tableView()->count(); ++row)
            names.push_back(delegate->sidebar()->rowView(row)->nameField->text().toStdString());
        return names;
    }

    // The title as shown: the edited mark's place holds "*" while the document has unsaved edits.
    std::string title() const {
        QMainWindow* window = delegate->window();
        return window->windowTitle().replace("[*]", window->isWindowModified() ? "*" : "").toStdString();
    }

    // The row's name covers the item; the click reaches the list through it, as a user's does.
    void clickRow(int row) { QTest::mouseClick(delegate->sidebar()->rowView(row)->nameField, Qt::LeftButton); }

    TempDir temp;
    QtMainQueueDriver mainQueue;
    std::unique_ptr<AppDelegate> delegate;
};

// Answers the next application-modal message box with the button labelled answer and records
// its texts.
struct AlertAnswer {
    QString text, informativeText;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    bool seen = false;

    void arm(const QString& answer) {
        QTimer::singleShot(0, [this, answer] { poll(answer, deadline / 10); });
    }

private:
    void poll(const QString& answer, int attemptsLeft) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (attemptsLeft > 0) QTimer::singleShot(10, [this, answer, attemptsLeft] { poll(answer, attemptsLeft - 1); });
            return;
        }
        seen = true;
        text = box->text();
        informativeText = box->informativeText();
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) informativeFormat = label->textFormat();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer) button->click();
    }
};

TEST_F(AppDelegateTest, LaunchesEmptyOpensFilesInOrderAndSwitchesByClickingRows) {
    QMainWindow* window = delegate->window();
    EXPECT_EQ(title(), "Quorvex");
    EXPECT_EQ(window->size(), QSize(900, 640));
    ASSERT_EQ(delegate->splitView()->count(), 2);
    EXPECT_EQ(delegate->splitView()->widget(0), delegate->sidebar());
    EXPECT_EQ(delegate->splitView()->widget(1), delegate->contentContainer());
    EXPECT_EQ(delegate->splitView()->sizes().first(), 220);
    EXPECT_TRUE(delegate->contentContainer()->showsHint());

    QStringList files = write({{"a.txt", "one\ntwo\nthree\n"}, {"b.log", "x\n"}, {"c.csv", ""}});
    delegate->openDocuments(files);

    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.log", "c.csv"}));
    ASSERT_EQ(delegate->activeIndex(), 2); // the last of the request is shown
    EXPECT_EQ(title(), "c.csv");
    EXPECT_EQ(delegate->sidebar()->tableView()->currentRow(), 2);
    EXPECT_EQ(delegate->contentContainer()->activeView(), delegate->documents()[2]->view);
    EXPECT_FALSE(delegate->contentContainer()->showsHint());
    EXPECT_EQ(delegate->documents()[2]->format.lineEnding, "—");

    // The line counts arrive from the background index build.
    DocumentRowView* first = delegate->sidebar()->rowView(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->detailField->text() == "14 bytes · 3 lines"; }, deadline))
        << first->detailField->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->sidebar()->rowView(1)->detailField->text() == "2 bytes · 1 lines"; }, deadline));

    clickRow(0);
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_EQ(title(), "a.txt");
    EXPECT_EQ(delegate->activeView(), delegate->documents()[0]->view);
    EXPECT_EQ(delegate->contentContainer()->activeView(), delegate->documents()[0]->view);
    EXPECT_TRUE(delegate->documents()[2]->view->isHidden());

    // The same file again, also through a hard link, selects the open document.
    fs::create_hard_link(files[1].toStdString(), temp.file("link.log"));
    delegate->openDocuments({QString::fromStdString(temp.file("link.log"))});
    EXPECT_EQ(delegate->documents().size(), 3u);
    EXPECT_EQ(delegate->activeIndex(), 1);
    EXPECT_EQ(title(), "b.log");
}

TEST_F(AppDelegateTest, AFileThatCannotBeOpenedIsReportedAndTheOthersOpen) {
    QStringList files = write({{"a.txt", "a"}, {"b.txt", "b"}});
    files << QString::fromStdString(temp.file("<b>gone.txt"));
    AlertAnswer alert;
    alert.arm("OK");
    delegate->openDocuments(files);

    EXPECT_TRUE(alert.seen);
    EXPECT_EQ(alert.text, "Cannot Open File");
    EXPECT_EQ(alert.informativeText, "Could not open <b>gone.txt.");
    EXPECT_EQ(alert.informativeFormat, Qt::PlainText);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(delegate->activeIndex(), 1);
}

TEST_F(AppDelegateTest, NamesFromFilesAreShownAsPlainText) {
    delegate->openDocuments(write({{"<b>x<i>.txt", "text"}}));
    DocumentRowView* row = delegate->sidebar()->rowView(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameField->text(), "<b>x<i>.txt");
    EXPECT_EQ(row->nameField->textFormat(), Qt::PlainText);
    for (auto* label : delegate->activeView()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(title(), "<b>x<i>.txt");
}

TEST_F(AppDelegateTest, UntitledDocumentsAreNumberedAndClosingSelectsTheNeighbour) {
    fs::path untitled = Paths::createPrivateFolder(Paths::dataHome(), "Quorvex/Untitled");
    auto placeholder = [&](const std::string& name, const std::string& contents) {
        std::string path = (untitled / name).string();
        std::ofstream(path) << contents;
        return QString::fromStdString(path);
    };
    QString first = placeholder("A.txt", ""), second = placeholder("B.txt", "typed"), third = placeholder("C.txt", "");
    delegate->openDocuments({first, second});
    delegate->openDocuments(write({{"notes.txt", "n"}}));
    delegate->openDocuments({third});
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled", "Untitled 2", "notes.txt", "Untitled 3"}));

    // An empty untitled document closes without asking and takes its placeholder with it; the
    // document that moves into its place is shown, and its number is free again.
    delegate->selectDocument(0);
    delegate->closeDocument(0);
    EXPECT_FALSE(fs::exists(first.toStdString()));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Untitled 2", "notes.txt", "Untitled 3"}));
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_EQ(title(), "Untitled 2");
    delegate->openDocuments({placeholder("D.txt", "")});
    EXPECT_EQ(rowNames().back(), "Untitled");

    // One with text asks first: Cancel keeps it, Don't Save closes it and deletes its file.
    AlertAnswer cancel;
    cancel.arm("Cancel");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.seen && !QApplication::activeModalWidget(); }, deadline));
    EXPECT_EQ(cancel.text, "Save changes to Untitled 2?");
    EXPECT_EQ(cancel.informativeText, "Your changes will be lost if you don't save them.");
    EXPECT_EQ(delegate->documents().size(), 4u);
    EXPECT_TRUE(fs::exists(second.toStdString()));

    AlertAnswer discard;
    discard.arm("Don't Save");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 3; }, deadline));
    EXPECT_FALSE(fs::exists(second.toStdString()));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"notes.txt", "Untitled 3", "Untitled"}));

    // Closing the last row selects the new last one; closing everything shows the hint.
    delegate->closeDocument(2);
    EXPECT_EQ(delegate->activeIndex(), 1);
    EXPECT_EQ(title(), "Untitled 3");
    delegate->closeDocument(1);
    delegate->closeDocument(0);
    EXPECT_TRUE(delegate->documents().empty());
    EXPECT_FALSE(delegate->activeIndex());
    EXPECT_TRUE(delegate->contentContainer()->showsHint());
    EXPECT_EQ(title(), "Quorvex");
}

TEST_F(AppDelegateTest, AnEditedDocumentShowsItsDotAndEditedMarkAndAsksBeforeClosing) {
    delegate->openDocuments(write({{"a.txt", "a\n"}, {"b.txt", "b\n"}}));
    DocumentView* view = delegate->documents()[1]->view;
    ASSERT_EQ(delegate->activeView(), view);
    EXPECT_EQ(delegate->window()->focusWidget(), view->viewport());
    EXPECT_EQ(title(), "b.txt");

    // What the viewport does after a keystroke.
    view->document()->replace({0, 0}, byteView(std::string_view("typed ")), std::nullopt);
    view->viewport()->model().onEdit();
    EXPECT_TRUE(delegate->sidebar()->rowView(1)->editedField->isVisibleTo(delegate->sidebar()));
    EXPECT_FALSE(delegate->sidebar()->rowView(0)->editedField->isVisibleTo(delegate->sidebar()));
    EXPECT_EQ(title(), "b.txt*");
    clickRow(0);
    EXPECT_EQ(title(), "a.txt");
    clickRow(1);
    EXPECT_EQ(title(), "b.txt*");

    // An unedited titled document closes at once; the edited one asks.
    delegate->closeDocument(0);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt"}));
    AlertAnswer cancel;
    cancel.arm("Cancel");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.seen && !QApplication::activeModalWidget(); }, deadline));
    EXPECT_EQ(cancel.text, "Save changes to b.txt?");
    EXPECT_EQ(delegate->documents().size(), 1u);
    AlertAnswer discard;
    discard.arm("Don't Save");
    delegate->closeDocument(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().empty(); }, deadline));
    EXPECT_EQ(title(), "Quorvex");
    EXPECT_FALSE(delegate->window()->isWindowModified());
}

TEST_F(AppDelegateTest, TheCloseButtonOfAHoveredRowClosesThatRow) {
    delegate->openDocuments(write({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    DocumentRowView* row = delegate->sidebar()->rowView(0);
    EXPECT_TRUE(row->closeButton->isHidden());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(row, &enter);
    ASSERT_FALSE(row->closeButton->isHidden());
    QTest::mouseClick(row->closeButton, Qt::LeftButton);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt", "c.txt"}));
    // The document that moved into the closed one's place is shown.
    EXPECT_EQ(delegate->activeIndex(), 0);
    EXPECT_EQ(title(), "b.txt");
}

TEST_F(AppDelegateTest, FilesDroppedOnEitherSideOpenAndOtherDropsAreRefused) {
    QStringList files = write({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    auto drop = [](QWidget* target, const QMimeData& data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    };
    QMimeData two, text, one;
    two.setUrls({QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1])});
    text.setText("just text");
    one.setUrls({QUrl::fromLocalFile(files[2])});

    EXPECT_FALSE(drop(delegate->contentContainer(), text));
    EXPECT_TRUE(drop(delegate->contentContainer(), two));
    EXPECT_TRUE(drop(delegate->sidebar(), one));
    EXPECT_FALSE(drop(delegate->sidebar(), text));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(AppDelegateTest, ASecondStartHandsItsFilesToTheRunningOne) {
    auto socket = SingleInstance::socketPath();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), temp.path() / "run" / "Quorvex");
    struct stat status {};
    ASSERT_EQ(::stat(socket->parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700);

    // A socket file left by an instance that died answers nobody and is replaced.
    {
        int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket->c_str());
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(descriptor);
    }
    EXPECT_FALSE(SingleInstance::handOver({"/nowhere"}, *socket));
    ASSERT_TRUE(delegate->listenForOtherInstances(*socket));

    write({{"first.txt", "1\n"}, {"second.txt", "2\n"}});
    QProcess second;
    second.setWorkingDirectory(QString::fromStdString(temp.path().string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((temp.path() / "run").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QUORVEX_EXECUTABLE, {"first.txt", "second.txt"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, deadline));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 2; }, deadline));
    EXPECT_EQ(delegate->documents()[0]->url, temp.file("first.txt"));
    EXPECT_EQ(delegate->documents()[1]->url, temp.file("second.txt"));
    EXPECT_EQ(title(), "second.txt");
}

TEST(FileArguments, AreMadeAbsoluteAndSkipOptions) {
    QString here = QDir::currentPath();
    EXPECT_EQ(fileArguments({"Quorvex", "a.txt", "--index", "/abs/b.txt", "./-dash"}),
              (QStringList{here + "/a.txt", "/abs/b.txt", here + "/-dash"}));
    EXPECT_TRUE(fileArguments({"Quorvex"}).isEmpty());
}

} // namespace
