/*
 * Covers the sheet shown during a long job and the slot that holds one such job at a time. The
 * first tests drive the sheet alone. The others go through begin(), which hands back a job with
 * its sheet and cancel token, and end(), which takes that job to free the slot. The last test
 * joins them to a real save: Escape cancels the token, the writer's completion reports it, and
 * that completion ends the job.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "Document/DocumentFixture.hpp"
#include "Engine/FileWriter.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"

namespace quorvex::testing {
namespace {

constexpr int deadline = 20'000;

std::string detail(const SaveProgressSheet& sheet) { return sheet.detailLabel()->text().toStdString(); }

// Rounding down keeps 100% for a finished job: 0.999 shows 99%, and 0.379 shows 37%, not 38%.
TEST(SaveProgressSheet, ShowsTheWholePercentTruncated) {
    SaveProgressSheet sheet("Saving a.txt\u2026");
    EXPECT_EQ(detail(sheet), "0%");
    const std::pair<double, const char*> cases[] = {{0, "0%"}, {0.379, "37%"}, {0.999, "99%"}, {1, "100%"}};
    for (auto [fraction, shown] : cases) {
        sheet.setProgress(fraction);
        EXPECT_EQ(detail(sheet), shown) << fraction;
    }
    sheet.setIndeterminate();
    // A maximum of 0 is how QProgressBar shows a busy indicator. The next setProgress must bring
    // back a real range.
    EXPECT_EQ(sheet.progressBar()->maximum(), 0);
    sheet.setProgress(0.5);
    EXPECT_GT(sheet.progressBar()->maximum(), 0);
    // Titles contain file names, and as plain text anything in them that looks like markup is
    // shown literally.
    EXPECT_EQ(sheet.titleLabel()->textFormat(), Qt::PlainText);
}

TEST(SaveProgressSheet, EscapePressesCancelOnceAndTheSheetStaysUntilEnded) {
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    SaveProgressSheet sheet("Formatting JSON\u2026", &window);
    int cancelled = 0;
    sheet.onCancel = [&] { ++cancelled; };
    sheet.begin();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.size(), QSize(420, 130));

    // Three attempts to cancel follow, and onCancel must run for the first one only. The sheet
    // stays up until end(), since the job may still be stopping.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    sheet.close(); // the window manager's close button is Cancel too, and does not close it
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(sheet.cancelButton()->isEnabled());
    EXPECT_EQ(detail(sheet), "Cancelling\u2026");
    EXPECT_TRUE(sheet.isVisible());
    // A late progress report overwrites the text.
    sheet.setProgress(0.25);
    EXPECT_EQ(detail(sheet), "25%");
    sheet.end();
    EXPECT_FALSE(sheet.isVisible());

    // No onCancel is set and the sheet was never begun. The click must still disable the button
    // and change the text.
    SaveProgressSheet unowned("Comparing\u2026", &window);
    QTest::mouseClick(unowned.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(unowned.cancelButton()->isEnabled());
    EXPECT_EQ(detail(unowned), "Cancelling\u2026");
}

// Installs a main queue driver and a beep hook that are global and refer to members of the
// fixture. TearDown has to clear both before those members are destroyed.
class LongJobSlotTest : public DocumentFixture {
protected:
    void SetUp() override {
        Dispatch::setMainQueueDriver(&mainQueue);
        SystemBeep::setHook([this] { ++beeps; });
        window.resize(600, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        SystemBeep::setHook(nullptr);
        Dispatch::setMainQueueDriver(nullptr);
    }

    QtMainQueueDriver mainQueue;
    QMainWindow window;
    LongJobSlot slot;
    int beeps = 0;
};

TEST_F(LongJobSlotTest, OneJobAtATimeASecondIsRefused) {
    // Connected before the first begin(), so that it records every change of the slot up to the
    // count below.
    QSignalSpy busy(&slot, &LongJobSlot::busyChanged);
    auto first = slot.begin("Saving a.txt\u2026", &window);
    ASSERT_TRUE(first);
    EXPECT_TRUE(slot.isBusy());
    ASSERT_TRUE(first->sheet);
    EXPECT_EQ(slot.sheet(), first->sheet);
    EXPECT_EQ(first->sheet->parentWidget(), &window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->sheet->isVisible(); }, deadline));

    // A refused begin() returns an empty value, beeps once and leaves the first job's sheet in
    // place.
    EXPECT_FALSE(slot.begin("Saving b.txt\u2026", &window));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(slot.sheet(), first->sheet);

    slot.end(*first);
    EXPECT_FALSE(slot.isBusy());
    // The sheet is deleted some time after end(), and the job's pointer turns null then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->sheet.isNull(); }, deadline));
    // One signal for the begin and one for the end; the refused begin in between sends none.
    ASSERT_EQ(busy.count(), 2);
    EXPECT_EQ(busy[0][0].toBool(), true);
    EXPECT_EQ(busy[1][0].toBool(), false);

    // Ending a job that is over does not end the next one.
    auto second = slot.begin("Saving b.txt\u2026", &window);
    ASSERT_TRUE(second);
    slot.end(*first);
    EXPECT_TRUE(slot.isBusy());
    slot.end(*second);
    EXPECT_FALSE(slot.isBusy());
}

TEST_F(LongJobSlotTest, CancelStopsTheJobAndLeavesNothingBehind) {
    auto document = std::shared_ptr<EditedDocument>(makeDocument(std::string(1 << 20, 'x'), "source.txt"));
    std::string destination = (dir.path() / "saved.txt").string();
    auto job = slot.begin("Saving saved.txt\u2026", &window);
    ASSERT_TRUE(job);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(job->sheet));
    // Cancelled before the save starts, so the outcome does not depend on how fast the file is
    // written.
    QTest::keyClick(job->sheet, Qt::Key_Escape);
    EXPECT_TRUE(job->cancelToken->isCancelled());

    std::optional<FileWriter::WriteResult> result;
    FileWriter::saveDocument(document, destination, job->cancelToken, [&](double fraction) { job->sheet->setProgress(fraction); },
                             [&](FileWriter::WriteResult done) {
                                 result = done;
                                 slot.end(*job);
                             });
    // Both callbacks refer to locals of this test, so the completion must have run before the test
    // moves on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, deadline));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, FileWriter::WriteError::Kind::cancelled);
    EXPECT_FALSE(slot.isBusy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return job->sheet.isNull(); }, deadline));
    // Neither the destination nor a partly written file may remain; only the document's own source
    // is left.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"source.txt"});
}

} // namespace
} // namespace quorvex::testing
