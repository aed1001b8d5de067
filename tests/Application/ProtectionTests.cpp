// At every moment a document's edits are protected by a journal or the window has said that they
// are not, and protection comes back by itself when it can: every way it can stop, each in the
// real window of a child process killed with SIGKILL, and what the next launch brings back; a
// journal write that fails (a full disk) told once and taken up again after a save; a journal
// read in part with no room to keep a copy of it.
#include <fcntl.h>
#include <sys/wait.h>

#include <QClipboard>
#include <sstream>

#include "Application/RecoveryFixture.hpp"
#include "Engine/EditJournal.hpp"
#include "Support/ChildTest.hpp"
#include "Support/FileSizeLimit.hpp"
#include "Support/FullJournalDisk.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

constexpr const char* kScriptFolder = "QUORVEX_SCRIPT_FOLDER";
constexpr const char* kScriptFile = "QUORVEX_SCRIPT_FILE";
constexpr const char* kScript = "QUORVEX_SCRIPT";
constexpr const char* kScriptOwn = "QUORVEX_SCRIPT_OWN";
constexpr int kReportDescriptor = 3; // where startChildTest puts the pipe

// The notices shown over the window: each one's title, then its text.
std::string noticesOver(AppDelegate& delegate) {
    std::string notices;
    for (QMessageBox* box : delegate.window()->findChildren<QMessageBox*>())
        if (box->isVisible()) notices += box->text().toStdString() + "\n" + box->informativeText().toStdString() + "\n\n";
    return notices;
}

// Runs only as a child. Opens the file, answering every prompt with Return as a user in a hurry
// does, and follows the script, a step a line, each at the start of the text: "type TEXT",
// "delete N" characters, "undo", "save", "free" (space frees on a full disk). Then it makes the
// journal durable, reports the prompts it answered and the notices shown, and waits to be killed.
TEST(ProtectionChild, DISABLED_FollowsItsScript) {
    const char* folder = std::getenv(kScriptFolder);
    if (!folder) GTEST_SKIP() << "runs only as the child of the protection tests";
    ChildWindow child(folder, std::getenv(kScriptOwn) ? std::getenv(kScriptOwn) : "");
    AppDelegate& delegate = *child.delegate;
    std::string report;
    QTimer prompts;
    prompts.setInterval(10);
    QObject::connect(&prompts, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->windowModality() != Qt::ApplicationModal || !box->isVisible()) return;
        report += "prompt: " + box->text().toStdString() + "\n";
        QTest::keyClick(box, Qt::Key_Return);
    });
    prompts.start();
    delegate.openDocuments({QString::fromUtf8(std::getenv(kScriptFile))});
    prompts.stop();
    DocumentView* view = delegate.activeView();
    if (!view) std::_Exit(3);
    QWidget* viewport = view->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(1, 1));
    std::istringstream steps(std::getenv(kScript));
    for (std::string step; std::getline(steps, step);) {
        const std::size_t space = step.find(' ');
        const std::string word = step.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
        QTest::keyClick(viewport, Qt::Key_Home, Qt::ControlModifier);
        if (word == "type") {
            QTest::keyClicks(viewport, QString::fromStdString(rest));
        } else if (word == "delete") {
            for (int count = std::stoi(rest); count > 0; --count) QTest::keyClick(viewport, Qt::Key_Delete);
        } else if (word == "undo") {
            QTest::keySequence(viewport, QKeySequence(Qt::CTRL | Qt::Key_Z));
        } else if (word == "save") {
            delegate.save();
            if (!QTest::qWaitFor([&] { return !delegate.isRunningJob(); }, deadline)) std::_Exit(4);
        } else if (word == "free") {
            ::unlink(std::getenv("QUORVEX_JOURNAL_FULL"));
        }
        QCoreApplication::processEvents();
    }
    if (EditedDocument* edited = view->document(); edited && edited->journal()) edited->journal()->flush();
    report += "--\n" + noticesOver(delegate);
    const auto length = uint32_t(report.size());
    if (::write(kReportDescriptor, &length, sizeof length) != sizeof length ||
        ::write(kReportDescriptor, report.data(), length) != ssize_t(length))
        std::_Exit(2);
    for (;;) ::pause();
}

bool readWhole(int descriptor, void* into, std::size_t length) {
    auto* bytes = static_cast<char*>(into);
    while (length > 0) {
        const ssize_t count = ::read(descriptor, bytes, length);
        if (count <= 0) return false;
        bytes += count;
        length -= std::size_t(count);
    }
    return true;
}

// A child window following its script over the state in folder, running until killed.
struct ScriptRun {
    ScriptRun(const fs::path& folder, const std::string& file, const std::string& script, const std::string& own = "") {
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        std::vector<std::string> environment = {std::string(kScriptFolder) + "=" + folder.string(),
                                                std::string(kScriptFile) + "=" + file, std::string(kScript) + "=" + script,
                                                "QT_QPA_PLATFORM=offscreen"};
        if (!own.empty()) environment.push_back(std::string(kScriptOwn) + "=" + own);
        pid = startChildTest("ProtectionChild.DISABLED_FollowsItsScript", environment, pipe[1]);
        ::close(pipe[1]);
        uint32_t length = 0;
        if (readWhole(pipe[0], &length, sizeof length)) {
            report.resize(length);
            if (!readWhole(pipe[0], report.data(), length)) report.clear();
        }
        ::close(pipe[0]);
        EXPECT_FALSE(report.empty()) << "the child did not get through its script";
    }
    ~ScriptRun() { kill(); }
    // SIGKILL, as a crash ends it.
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // How many times the report holds text.
    int count(const std::string& text) const {
        int found = 0;
        for (std::size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + 1)) ++found;
        return found;
    }
    pid_t pid = -1;
    std::string report;
};

const std::string twoSets = "Quorvex kept 2 sets of unsaved changes to ";

// Each way a document's edits can stop being protected, one file each: what the window says (or,
// where the edits stay protected, that it has nothing to say), then a kill -9 and what the next
// launch offers and brings back.
TEST_F(RecoveryTest, EveryWayProtectionCanStopIsToldAndWhatWasProtectedComesBackAfterAKill) {
    const fs::path state = temp.path();
    auto quoted = [](const fs::path& folder) { return "\u201C" + folder.string() + "\u201D"; };
    // The next launch: answers the prompts in turn and gives the document.
    auto relaunch = [&](const std::string& path, std::vector<AlertsInTurn::Answer> answers, std::vector<QString>& seen,
                        std::vector<QString>& seenTexts) {
        endSessionWithoutSaving();
        AlertsInTurn alerts(std::move(answers));
        auto document = open(path);
        seen = alerts.texts;
        seenTexts = alerts.informativeTexts;
        return document;
    };
    std::vector<QString> prompts, texts;

    // Not Now (the default button) on the changes of an earlier session, and typing: this
    // session's changes go to a journal of their own, offered first next time, the earlier ones
    // kept as they were.
    struct NotNow {
        const char* name;
        const char* file;
        std::function<void(const std::string& path)> afterSession;
        const char* prompt;
    };
    const NotNow notNow[] = {
        {"a file that changed since", "notnow", [](const std::string& path) { replaceOnDisk(path, "changed text\n"); },
         "The unsaved changes to notnow.txt can\u2019t be recovered"},
        {"a journal that cannot be read", "unread",
         [&](const std::string& path) { std::ofstream(journalFolder(path) / "manifest.json") << "{\"version\":"; },
         "The unsaved changes to unread.txt can\u2019t be read"},
    };
    for (const NotNow& c : notNow) {
        SCOPED_TRACE(std::string("Not Now on ") + c.name);
        const std::string name = std::string(c.file) + ".txt";
        const std::string path = temp.write("files/" + name, "first text\n");
        open(path);
        type("OLD ");
        endSessionWithoutSaving();
        c.afterSession(path);
        const auto kept = journalFiles(path);
        const std::string text = bytesOf(path);
        ScriptRun run(state, path, "type LOST-AFTER-NOT-NOW ");
        run.kill();
        EXPECT_EQ(run.count(std::string("prompt: ") + c.prompt), 1) << run.report;
        EXPECT_EQ(run.count("not being protected"), 0) << run.report;

        auto document = relaunch(path, {{"Recover", nullptr}}, prompts, texts);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].toStdString(), "Recover unsaved changes to " + name + "?");
        EXPECT_TRUE(texts[0].contains(QString::fromStdString(twoSets + name + "; these are the ones last made at ")))
            << texts[0].toStdString();
        EXPECT_EQ(shownText(*document), "LOST-AFTER-NOT-NOW " + text);
        EXPECT_TRUE(document->view->journalHoldsEveryEdit()) << "the recovered journal goes on";
        QMessageBox* other = delegate->noticeAlert("Other unsaved changes to " + name + " are kept");
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->informativeText().contains(QString::fromStdString(quoted(journalFolder(path)))));
        EXPECT_EQ(journalFiles(path), kept) << "the earlier changes stay as they were";
    }
    {
        SCOPED_TRACE("a full disk from the opening on, until space frees");
        const std::string path = temp.write("files/full.txt", "text\n");
        FullJournalDisk full;
        ScriptRun run(state, path, "type GONE \nfree\ntype BACK ");
        run.kill();
        EXPECT_EQ(run.count("Changes to full.txt are not being protected against a crash. The journal folder " +
                            quoted(journalFolder(path)) + " could not be written (" + std::strerror(ENOSPC) + ")."),
                  1)
            << run.report;
        EXPECT_EQ(run.count("Changes to full.txt are protected against a crash again."), 1) << run.report;

        auto document = relaunch(path, {{"Recover", nullptr}}, prompts, texts);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(shownText(*document), "BACK GONE text\n") << "the whole text, also what was typed while the disk was full";
    }
    {
        SCOPED_TRACE("another running Quorvex has the file open");
        const std::string path = temp.write("files/shared.txt", "shared\n");
        ScriptRun first(state, path, "type FIRST ", "first-");
        ScriptRun second(state, path, "type SECOND ", "second-");
        first.kill();
        second.kill();
        EXPECT_EQ(first.count("another Quorvex"), 0) << first.report;
        EXPECT_EQ(second.count("shared.txt is open in another Quorvex. Changes made to it in this window are protected "
                               "by a journal of their own."),
                  1)
            << second.report;
        EXPECT_EQ(second.count("not being protected"), 0) << second.report;

        auto document = relaunch(path, {{"Recover", nullptr}}, prompts, texts);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_TRUE(texts[0].contains(QString::fromStdString(twoSets)));
        EXPECT_EQ(shownText(*document), "SECOND shared\n") << "the later set is offered first";
        EXPECT_TRUE(delegate->noticeAlert("Other unsaved changes to shared.txt are kept"));
        EXPECT_TRUE(document->view->journalHoldsEveryEdit()) << "the recovered journal goes on";
        // Quitting without saving drops what was recovered; the set kept comes back next time.
        ModalAnswer quitting;
        quitting.arm("Quit Anyway");
        EXPECT_TRUE(delegate->requestQuit());
        document = relaunch(path, {{"Recover", nullptr}}, prompts, texts);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(shownText(*document), "FIRST shared\n");
    }
    {
        SCOPED_TRACE("a change the journal cannot hold, until the next save");
        const std::string path = temp.write("files/held.txt", "held text\n");
        // "undo" brings back text of the file as it was before the save.
        ScriptRun run(state, path, "delete 5\nsave\nundo\ntype AFTER \nsave\ntype LAST ");
        run.kill();
        EXPECT_EQ(run.count("Changes to held.txt are not being protected against a crash. The journal in " +
                            quoted(journalFolder(path)) +
                            " cannot hold the last change, which uses text the file held before it was saved."),
                  1)
            << run.report;
        EXPECT_EQ(run.count("Changes to held.txt are protected against a crash again."), 1) << run.report;
        EXPECT_EQ(bytesOf(path), "AFTER held text\n");

        auto document = relaunch(path, {{"Recover", nullptr}}, prompts, texts);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(shownText(*document), "LAST AFTER held text\n");
    }
}

// A journal that stops taking writes (here a file-size limit, as a full disk does) is told at
// once and once, however many keys follow, beside the text, which goes on taking them. A save then takes protection up again, without the
// added bytes no piece uses any more, which no longer fit, and says so; what is typed after it
// comes back.
TEST_F(RecoveryTest, AJournalWriteThatFailsIsToldOnceAndASaveProtectsAgain) {
    const std::string path = temp.write("files/pasted.txt", "text\n");
    auto document = open(path);
    QWidget* viewport = delegate->activeView()->viewport();
    {
        FileSizeLimit limit(64 << 10);
        QApplication::clipboard()->setText(QString(200'000, 'p'));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::keySequence(viewport, QKeySequence(Qt::CTRL | Qt::Key_V));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*document).size() == 200'005; }, deadline));
        const QString told = QString::fromStdString(
            "Changes to pasted.txt are not being protected against a crash. The journal folder \u201C" +
            journalFolder(path).string() + "\u201D could not be written (" + std::strerror(EFBIG) + ").");
        QMessageBox* notice = delegate->noticeAlert();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->informativeText(), told);
        // Keys typed on as the window system delivers them, through the window, which the notice
        // must leave to the text.
        for (const char key : std::string_view("more")) QTest::keyClick(delegate->window()->windowHandle(), key);
        EXPECT_EQ(shownText(*document).size(), 200'009u) << "the keys typed after the notice land in the text";
        EXPECT_EQ(notice->informativeText(), told) << "once, not per keystroke";

        // The document is the file again; the add buffer keeps the pasted bytes.
        QTest::keySequence(viewport, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QTest::keySequence(viewport, QKeySequence(Qt::CTRL | Qt::Key_Z));
        ASSERT_EQ(shownText(*document), "text\n");
        delegate->save();
        ASSERT_TRUE(waitForJobEnd());
        QMessageBox* again = delegate->noticeAlert("Changes to pasted.txt are protected again");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->informativeText(), "Changes to pasted.txt are protected against a crash again.");
        type("AFTERSAVE");
        EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    }
    endSessionWithoutSaving();
    ModalAnswer prompt;
    document = openAnswering(path, "Recover", prompt);
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(shownText(*document), "AFTERSAVEtext\n");
}

// A journal that can be read only in part is copied aside before it is cut; with no room for the
// copy the readable text is shown all the same and nothing of the journal is cut. The title says
// what happened, the text asks for a save, and the document's edits go to a journal of their own.
TEST_F(RecoveryTest, WithoutRoomForACopyTheReadableChangesAreShownAndTheJournalIsLeftAsItWas) {
    const std::string path = temp.write("files/partial.txt", "text\n");
    open(path);
    type("ABC");
    endSessionWithoutSaving();
    fs::resize_file(journalFolder(path) / "bytes", 2); // the third keystroke's byte is lost
    const auto before = journalFiles(path);

    FullJournalDisk full;
    auto prompts = std::make_unique<AlertsInTurn>(std::vector<AlertsInTurn::Answer>{{"Recover", nullptr}});
    auto document = open(path);
    ASSERT_EQ(prompts->texts.size(), 1u) << "and nothing more: " << prompts->texts.back().toStdString();
    EXPECT_EQ(prompts->texts[0], "Recover unsaved changes to partial.txt?");
    prompts.reset();
    EXPECT_EQ(shownText(*document), "ABtext\n");
    QMessageBox* notice = delegate->noticeAlert("The unsaved changes to partial.txt were recovered in part");
    ASSERT_TRUE(notice);
    const std::string told = notice->informativeText().toStdString();
    EXPECT_NE(told.find("The last changes to partial.txt could not be read; the document is as it was at "), std::string::npos)
        << told;
    EXPECT_NE(told.find(" The journal could not be copied aside (" + std::string(std::strerror(ENOSPC)) +
                        "), so it is left as it was in \u201C" + journalFolder(path).string() +
                        "\u201D. Save the document to keep the recovered text."),
              std::string::npos)
        << told;
    EXPECT_EQ(journalFiles(path), before);
    EXPECT_FALSE(fs::exists(journalFolder(path).string() + ".bak"));
    // The document's own journal cannot be written either, and the window says so.
    ASSERT_TRUE(delegate->noticeAlert());
    EXPECT_TRUE(delegate->noticeAlert()->informativeText().contains("Changes to partial.txt are not being protected against a crash."));

    full.free();
    type("Z");
    EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    endSessionWithoutSaving();
    AlertsInTurn alerts({{"Recover", nullptr}});
    document = open(path);
    ASSERT_EQ(alerts.texts.size(), 1u);
    EXPECT_TRUE(alerts.informativeTexts[0].contains(QString::fromStdString(twoSets)));
    EXPECT_EQ(shownText(*document), "ZABtext\n");
    EXPECT_EQ(journalFiles(path), before) << "the journal read in part is there for a later try";
}

} // namespace
