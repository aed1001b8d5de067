// Another program writes the file a window shows, in place: the text typed over it stays exactly
// what the user sees, saved as it is, never replayed over other bytes after a crash; where the
// bytes read cannot be kept, the window says so at once and a save asks first.
#include "Application/RecoveryFixture.hpp"

#include <QFileDialog>

#include <algorithm>

#include "Storage/MappedFile.hpp"
#include "Support/ShellCommand.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class OtherWritersTest : public RecoveryTest {
protected:
    // Runs a shell command with F naming path and O another file beside it.
    void writeAsAnotherProgram(const std::string& path, const std::string& command) {
        const CommandResult ran = runShell("F=" + shellQuoted(path) + " O=" + shellQuoted((folder / "other").string()) +
                                           "; " + command);
        ASSERT_EQ(ran.status, 0) << ran.output;
    }
    void saveAs(const std::string& destination) {
        delegate->saveAs();
        QFileDialog* dialog = panel();
        ASSERT_TRUE(dialog);
        choose(dialog, destination);
    }
};

TEST_F(OtherWritersTest, TheTextTypedStaysExactlyAndIsSavedAsItIsWhateverTheOtherProgramDoes) {
    struct Case {
        const char* what;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"rewritten with >", "printf 'disk two changed\\n' > \"$F\""},
        {"truncated, then appended to", ": > \"$F\"; printf 'a\\n' >> \"$F\"; printf 'b\\n' >> \"$F\""},
        {"copied over", "printf 'another file of another length\\n' > \"$O\" && cp \"$O\" \"$F\""},
        {"rewritten in place, same length", "printf 'DISK' | dd of=\"$F\" conv=notrunc status=none"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp.write("files/d" + std::to_string(round) + ".txt", "disk one\n");
        const std::string saved = (folder / ("saved" + std::to_string(round++) + ".txt")).string();
        auto document = open(path);
        type("edit ");
        ASSERT_EQ(shownText(*document), "edit disk one\n");
        writeAsAnotherProgram(path, c.command);
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasDiskChanges; }, deadline));
        EXPECT_EQ(shownText(*document), "edit disk one\n");
        EXPECT_FALSE(document->textMayHaveChanged);

        // Save finds the file changed and offers Save As, which writes the text as shown.
        delegate->save();
        QMessageBox* conflict = sheetAlert();
        ASSERT_TRUE(conflict);
        EXPECT_EQ(conflict->text(), QString::fromStdString(fs::path(path).filename().string() + " changed on disk"));
        click(conflict, "Save As…");
        QFileDialog* dialog = panel();
        ASSERT_TRUE(dialog);
        choose(dialog, saved);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(saved) && !delegate->isRunningJob(); }, deadline));
        EXPECT_EQ(bytesOf(saved), "edit disk one\n");
        const auto& open = delegate->documents();
        delegate->closeDocument(int(std::find(open.begin(), open.end(), document) - open.begin()));
    }
}

// Only while something of the document reads the file's bytes: a followed file without edits shows
// what the file holds as it grows, and holds no other program back.
TEST_F(OtherWritersTest, AFollowedDocumentWithoutEditsHoldsNoLease) {
    const std::string path = temp.write("files/app.log", "one\n");
    auto document = open(path);
    EXPECT_TRUE(document->file->holdsLease());
    delegate->toggleFollowing();
    EXPECT_FALSE(document->file->holdsLease());
    type("x");
    EXPECT_TRUE(document->file->holdsLease());
}

// The edits of a crashed session lay over bytes another program then rewrote in place, where the
// sample of the file's ends does not reach: the next opening says they cannot be recovered rather
// than put them over other text.
TEST_F(OtherWritersTest, EditsOverBytesRewrittenInPlaceAreNeverReplayedAfterACrash) {
    std::string original;
    for (int line = 0; original.size() < 300'000; ++line) original += "line " + std::to_string(line) + "\n";
    const std::string path = temp.write("files/big.txt", original);
    auto document = open(path);
    type("X");
    writeAsAnotherProgram(path, "printf 'CHANGED' | dd of=\"$F\" bs=1 seek=150000 conv=notrunc status=none");
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasDiskChanges; }, deadline));
    EXPECT_EQ(shownText(*document), "X" + original);
    document.reset();
    endSessionWithoutSaving();

    ModalAnswer prompt;
    document = openAnswering(path, "Discard", prompt);
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(prompt.text, "The unsaved changes to big.txt can’t be recovered");
    EXPECT_EQ(shownText(*document), bytesOf(path));
}

// A file someone else holds open for writing gets no lease: the rewrite is told at once, and a
// save of the text shown asks first.
TEST_F(OtherWritersTest, WithoutALeaseAChangeInPlaceIsToldAndASaveAsks) {
    const std::string path = temp.write("files/d.txt", "disk one\n");
    const std::string holding = (folder / "holding").string(), stop = (folder / "stop").string();
    writeAsAnotherProgram(path, "(exec 3>>\"$F\"; : > " + shellQuoted(holding) + "; while [ ! -e " + shellQuoted(stop) +
                                    " ] && [ -e " + shellQuoted(holding) + " ]; do sleep 0.05; done) >/dev/null 2>&1 &");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(holding); }, deadline));
    auto document = open(path);
    EXPECT_FALSE(document->file->holdsLease());
    type("edit ");
    // An append changes nothing that was read.
    writeAsAnotherProgram(path, "printf 'more\\n' >> \"$F\"");
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasDiskChanges; }, deadline));
    EXPECT_FALSE(document->textMayHaveChanged);

    writeAsAnotherProgram(path, "printf 'DISK TWO CHANGED\\n' > \"$F\"");
    QMessageBox* told = sheetTitled("d.txt was changed in place by another program");
    ASSERT_TRUE(told);
    EXPECT_TRUE(document->textMayHaveChanged);
    click(told, "OK");

    const std::string saved = (folder / "saved.txt").string();
    saveAs(saved);
    QMessageBox* ask = sheetTitled("Save the text as it is shown?");
    ASSERT_TRUE(ask);
    EXPECT_EQ(buttonTitles(ask), (QStringList{"Save Anyway", "Cancel"}));
    click(ask, "Cancel");
    EXPECT_FALSE(delegate->isRunningJob());
    EXPECT_FALSE(fs::exists(saved));

    saveAs(saved);
    ask = sheetTitled("Save the text as it is shown?");
    ASSERT_TRUE(ask);
    click(ask, "Save Anyway");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(saved) && !delegate->isRunningJob(); }, deadline));
    temp.write("files/stop", "");
}

} // namespace
