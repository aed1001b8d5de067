// Follow mode through the main window: a log appended to, rotated, truncated, deleted and made
// again by another program, the view ending on the file's last line each time.
#include <atomic>
#include <thread>

#include "Application/DocumentWindowFixture.hpp"
#include "Application/MainMenu.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Engine/FileWatcher.hpp"
#include "Engine/LineIndex.hpp"
#include "Views/Document/StatusBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Search/SearchScan.hpp"

namespace quorvex::testing {
namespace {

std::string numberedLines(int from, int count, const std::string& prefix = "line ") {
    std::string text;
    for (int line = from; line < from + count; ++line) text += prefix + std::to_string(line) + "\n";
    return text;
}

std::string tail(const std::string& path, int64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(-count, std::ios::end);
    std::string text(std::size_t(count), '\0');
    in.read(text.data(), count);
    return text;
}

void append(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

class FollowingTest : public DocumentWindowTest {
protected:
    std::string log = (folder / "app.log").string();

    std::shared_ptr<Document> openFollowed(const std::string& text) {
        std::ofstream(log, std::ios::binary) << text;
        auto document = open(log);
        document->view->viewport()->model().scrollToEndOfDocument();
        delegate->toggleFollowing();
        EXPECT_TRUE(document->isFollowing);
        return document;
    }

    // The text of the last line the viewport has on screen (the empty row after a final line
    // feed is not one).
    static std::string lastShownRow(Document& document) {
        auto& model = document.view->viewport()->model();
        const auto first = int64_t(model.scrollRow());
        auto rows = model.rows({VisualRow{first}, VisualRow{first + model.rowsPerPage()}});
        const int64_t length = document.view->document()->length();
        if (!rows.empty() && rows.back().byteRange.lowerBound == length) rows.pop_back();
        if (rows.empty()) return {};
        Bytes bytes = document.view->document()->bytes(rows.back().byteRange);
        std::string text(bytes.begin(), bytes.end());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The document holds exactly the file's bytes and its last line is the last row on screen.
    ::testing::AssertionResult endsOnLastLine(Document& document) {
        const auto size = int64_t(fs::file_size(log));
        std::string last = tail(log, std::min<int64_t>(size, 4096));
        last.pop_back();
        last = last.substr(last.rfind('\n') + 1);
        const bool shown = QTest::qWaitFor(
            [&] {
                EditedDocument* edited = document.view->document();
                return edited && edited->length() == size && document.index->indexingComplete() &&
                       document.view->viewport()->model().isScrolledToEnd() && lastShownRow(document) == last;
            },
            deadline);
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shows " << document.view->document()->length() << " of " << size << " bytes, last row \"" << lastShownRow(document)
                                             << "\", want \"" << last << "\"";
    }
};

TEST_F(FollowingTest, AppendsAreAbsorbedWithoutReopeningAndTheViewStaysOnTheLastLine) {
    auto document = openFollowed(numberedLines(0, 500));
    EXPECT_EQ(document->view->statusBar()->rightLabel()->text().toStdString().rfind("Following", 0), 0u);
    const auto index = document->index;
    for (int round = 1; round <= 3; ++round) {
        append(log, numberedLines(500 * round, 500));
        ASSERT_TRUE(endsOnLastLine(*document)) << "round " << round;
    }
    // Absorbed into the same index, not rebuilt; the journal's baseline is the grown file.
    EXPECT_EQ(document->index, index);
    EXPECT_EQ(document->index->lineCount(), 2000);
    EXPECT_EQ(document->file->size(), int64_t(bytesOf(log).size()));
    EXPECT_FALSE(document->hasDiskChanges);
}

TEST_F(FollowingTest, AViewScrolledAwayFromTheEndKeepsItsRows) {
    auto document = openFollowed(numberedLines(0, 2000));
    auto& model = document->view->viewport()->model();
    model.setScrollRow(100);
    append(log, numberedLines(2000, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->index->lineCount() == 3000; }, deadline));
    EXPECT_EQ(model.scrollRow(), 100);
    EXPECT_FALSE(model.isScrolledToEnd());
}

TEST_F(FollowingTest, KeepsUpWithAMebibyteEveryTenMillisecondsForFiveSeconds) {
    auto document = openFollowed(numberedLines(0, 100));
    std::atomic<bool> done = false;
    std::thread writer([&] {
        const std::string chunk = numberedLines(0, 1 << 20 >> 4, "appended line ").substr(0, 1 << 20);
        std::ofstream out(log, std::ios::binary | std::ios::app);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int number = 0;
        while (std::chrono::steady_clock::now() < end) {
            out << chunk << "final " << number++ << "\n";
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the writer's pace
        }
        done = true;
    });
    // The window keeps running its event loop while the writer works.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, deadline));
    writer.join();
    EXPECT_TRUE(endsOnLastLine(*document));
    EXPECT_GT(fs::file_size(log), 100u << 20);
    EXPECT_TRUE(endsOnLastLine(*document));
}

TEST_F(FollowingTest, RotationTruncationAndRecreationReloadTheFileAndShowItsEnd) {
    struct Case {
        const char* name;
        std::function<void(const std::string& log)> rotate;
    };
    const Case cases[] = {
        {"renamed away, a new file made", [](const std::string& log) {
             fs::rename(log, log + ".1");
             std::ofstream(log, std::ios::binary) << numberedLines(0, 3, "fresh ");
         }},
        {"copied, then truncated in place", [](const std::string& log) {
             fs::copy_file(log, log + ".1", fs::copy_options::overwrite_existing);
             fs::resize_file(log, 0);
             append(log, numberedLines(0, 3, "fresh "));
         }},
    };
    for (const Case& rotation : cases) {
        SCOPED_TRACE(rotation.name);
        auto document = openFollowed(numberedLines(0, 3000));
        rotation.rotate(log);
        ASSERT_TRUE(endsOnLastLine(*document));
        EXPECT_EQ(shownText(*document), numberedLines(0, 3, "fresh "));
        // And the new file is followed on.
        append(log, numberedLines(3, 2000, "fresh "));
        ASSERT_TRUE(endsOnLastLine(*document));
        EXPECT_TRUE(document->isFollowing);
        delegate->closeActiveDocument();
    }
}

TEST_F(FollowingTest, ADeletedFileKeepsItsTextUntilItIsMadeAgain) {
    auto document = openFollowed(numberedLines(0, 100));
    fs::remove(log);
    // The watcher reports the deletion; the text stays as it was.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->watcher && !document->watcher->isArmed(); }, deadline));
    QTest::qWait(0);
    EXPECT_EQ(shownText(*document), numberedLines(0, 100));
    std::ofstream(log, std::ios::binary) << numberedLines(0, 40, "again ");
    ASSERT_TRUE(endsOnLastLine(*document));
    EXPECT_EQ(shownText(*document), numberedLines(0, 40, "again "));
}

// A change that arrives while an extension is under way is absorbed once it ends, even when no
// later change comes: the last append is shown.
TEST_F(FollowingTest, AChangeDuringAnAbsorptionIsAbsorbedAfterIt) {
    auto document = openFollowed(numberedLines(0, 100));
    document->watcher->stop(); // the two reports below are the only ones
    append(log, numberedLines(100, 100));
    delegate->fileDidChangeOnDisk(document);
    ASSERT_TRUE(document->isAbsorbingGrowth);
    append(log, numberedLines(200, 100));
    delegate->fileDidChangeOnDisk(document);
    EXPECT_TRUE(endsOnLastLine(*document));
    EXPECT_EQ(document->index->lineCount(), 300);
}

// The user follows a log, clicks in the text and presses Ctrl+End; then the view's height changes
// for a moment (a sideways bar that comes and goes as the caret's row is drawn, the window made
// taller and back) or for good (the find bar opened above it). The row clamped away while the
// view was taller is not lost: the view goes on showing the last line, and the next append too.
TEST_F(FollowingTest, AFollowedViewAtTheEndStaysThereWhenItsHeightChanges) {
    struct Case {
        const char* name;
        std::function<void(Document&)> change;
    };
    const Case cases[] = {
        {"taller for a moment",
         [this](Document&) {
             QWidget* window = delegate->window();
             const QSize size = window->size();
             window->resize(size + QSize(0, 60));
             QApplication::processEvents();
             window->resize(size);
         }},
        {"the find bar opened", [](Document& document) { document.view->showFindBar(false); }},
    };
    int lines = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(log, std::ios::binary) << numberedLines(0, lines);
        auto document = open(log);
        delegate->toggleFollowing();
        QWidget* viewport = document->view->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(80, 40));
        QTest::keyClick(viewport, Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(endsOnLastLine(*document));
        c.change(*document);
        QApplication::processEvents();
        EXPECT_TRUE(endsOnLastLine(*document));
        append(log, numberedLines(lines, 5));
        lines += 5;
        EXPECT_TRUE(endsOnLastLine(*document));
        delegate->closeDocument(*delegate->activeIndex());
    }
}

TEST_F(FollowingTest, AnEditedDocumentMarksChangesAndCatchesUpWhenFollowedAgain) {
    auto document = openFollowed(numberedLines(0, 100));
    delegate->toggleFollowing();
    edit(*document, {0, 0}, "x");
    EXPECT_FALSE(document->view->canFollow());
    document->view->viewport()->perform(ViewportCommand::undo);
    EXPECT_FALSE(document->view->canFollow()); // undo does not make the file unedited
    ASSERT_TRUE(delegate->reload(document, log, false, false));
    ASSERT_TRUE(document->view->canFollow());

    // Not followed: the change is only marked; following absorbs it at once and clears the mark.
    append(log, numberedLines(100, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasDiskChanges; }, deadline));
    document->view->viewport()->model().scrollToEndOfDocument();
    delegate->toggleFollowing();
    EXPECT_TRUE(endsOnLastLine(*document));
    EXPECT_FALSE(document->hasDiskChanges);

    // Edited while followed: changes are marked, not absorbed.
    edit(*document, {0, 0}, "x");
    append(log, numberedLines(110, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasDiskChanges; }, deadline));
    EXPECT_EQ(document->index->lineCount(), 110);
}

TEST_F(FollowingTest, ASearchIsRepeatedOverTheGrownFile) {
    auto document = openFollowed(numberedLines(0, 100) + "needle\n");
    FindController& find = document->view->find();
    find.startSearch("needle", true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.searchScan() && find.searchScan()->isComplete(); }, deadline));
    EXPECT_EQ(find.searchScan()->matchCount(), 1);
    append(log, "needle\nneedle\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return document->index->lineCount() == 103 && find.searchScan() && find.searchScan()->isComplete(); },
        deadline));
    EXPECT_EQ(find.searchScan()->matchCount(), 3);
}

// Another program keeps appending to a followed log while the user searches it: Ctrl+F, a word,
// Return. The word is only in what is appended after Return. The search finishes while the file
// grows, Return's jump to the first match happens, the count grows with the file, and it ends
// with every match of the whole grown file.
TEST_F(FollowingTest, FindInAGrowingFileFinishesAndReturnJumpsToTheFirstMatch) {
    PatternLibrary patterns(folder / "Saved Patterns.json");
    MainMenu menu(*delegate, MenuServices{.patterns = &patterns, .showSettings = [] {}, .checkForUpdates = [] {},
                                          .installCommandLineTool = [](QWidget*) {}, .quit = [] {}});
    const std::string start = numberedLines(0, 100'000, "quiet ");
    auto document = openFollowed(start);
    QWidget* viewport = document->view->viewport();
    delegate->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
    viewport->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->hasFocus(); }, deadline));
    QTest::keyClick(delegate->window(), Qt::Key_F, Qt::ControlModifier);
    FindController& find = document->view->find();
    QLineEdit* field = find.findBar().searchField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, deadline));
    QTest::keyClicks(field, "needle");
    QTest::keyClick(field, Qt::Key_Return);

    const std::string quiet = numberedLines(0, 99, "quiet ");
    std::atomic<bool> stopWriting = false;
    std::atomic<int> rounds = 0;
    std::thread writer([&] {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        while (!stopWriting && rounds < 3000) {
            out << quiet << "needle " << rounds << "\n" << std::flush;
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the writer's pace
        }
    });
    auto scan = [&] { return find.searchScan(); };
    // While the writer goes on: a finished count of several matches, the first one current.
    const bool finishedWhileGrowing = QTest::qWaitFor(
        [&] { return scan() && scan()->isComplete() && scan()->matchCount() >= 3 && find.currentMatchIndex() == 0; },
        deadline);
    const bool writerWasRunning = !stopWriting && rounds < 3000;
    stopWriting = true;
    writer.join();
    EXPECT_TRUE(finishedWhileGrowing) << find.findBar().statusText().toStdString();
    EXPECT_TRUE(writerWasRunning);

    const auto size = int64_t(fs::file_size(log));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            EditedDocument* shown = document->view->document();
            return shown && shown->length() == size && scan() && scan()->isComplete() &&
                   !find.findBar().statusText().contains('%');
        },
        deadline));
    EXPECT_EQ(scan()->matchCount(), rounds.load());
    const int64_t first = int64_t(start.size() + quiet.size());
    EXPECT_EQ(scan()->matchOffset(0), first);
    EXPECT_EQ(find.currentMatchIndex(), 0);
    EXPECT_EQ(document->view->viewport()->model().currentMatchOffset, first);
    EXPECT_EQ(find.findBar().statusText(), QStringLiteral("1 of %1").arg(rounds.load()));
    // Return goes on to the next match.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(find.currentMatchIndex(), 1);
}

} // namespace
} // namespace quorvex::testing
