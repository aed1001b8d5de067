/*
 * Drives the sheet with simulated keys and clicks against a fake model server, then checks its
 * widgets and what its completion receives. A test queues the server's replies in order, presents
 * a sheet, asks by typing a description (Explain mode asks by itself) and usually waits for the
 * spinner to hide. Replies queued with true are held until release(), which lets a test cancel or
 * ask again while a request is open. The fixture points the process-wide settings source and main
 * queue driver at its own server and queue, and undoes both afterwards.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "Intelligence/PatternAssistant.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Support/FakeModelServer.hpp"
#include "Support/QtApplication.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"

namespace quorvex {
namespace {

using quorvex::testing::FakeModelServer;
using Sheet = PatternAssistantSheet;

// The nested braces build one object whose "choices" is an array with a single entry, and the
// content sits in that entry's message.
std::string completion(const std::string& content) {
    return FakeModelServer::http(
        200, nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump());
}

// The answer is JSON inside JSON: the inner dump becomes a string that completion() escapes again.
// One backslash of a pattern such as ^ERROR\b is therefore sent as four.
std::string suggestion(const std::string& pattern, const std::string& explanation) {
    return completion(nlohmann::json{{"pattern", pattern}, {"explanation", explanation}}.dump());
}

const QColor red(255, 59, 48);

class PatternAssistantSheetTest : public ::testing::Test {
protected:
    // The address is copied into the lambda, so the settings source does not refer back to the
    // fixture.
    PatternAssistantSheetTest() {
        Dispatch::setMainQueueDriver(&mainQueue);
        PatternAssistant::setSettingsSource([address = server.address()] { return ModelSettings{address, "m"}; });
        parent.resize(800, 600);
        parent.show();
    }
    // Runs before the members are destroyed, so the driver pointer is cleared while mainQueue
    // still exists.
    ~PatternAssistantSheetTest() override {
        PatternAssistant::setSettingsSource([] { return ModelSettings{}; });
        Dispatch::setMainQueueDriver(nullptr);
    }

    // Presents the sheet and records what its completion receives.
    void present(Sheet& sheet) {
        // Every call is appended, so a completion that ran twice shows up as two entries.
        sheet.present(&parent, [this](std::optional<std::string> result) { results.push_back(std::move(result)); });
    }
    void describe(Sheet& sheet, const QString& text) {
        QTest::keyClicks(sheet.promptField(), text);
        QTest::keyClick(sheet.promptField(), Qt::Key_Return);
    }
    // Waiting also runs the event loop. It returns at once if no request has started, so ask
    // first; false means 20 seconds went by.
    bool waitUntilIdle(Sheet& sheet) {
        return QTest::qWaitFor([&] { return !sheet.spinner()->isVisible(); }, 20000);
    }

    QApplication& application = testing::qtApplication(); // before any widget
    QtMainQueueDriver mainQueue;
    FakeModelServer server;
    QWidget parent;
    // An empty optional means the sheet finished without a pattern; no entry at all means it has
    // not finished.
    std::vector<std::optional<std::string>> results;
};

TEST_F(PatternAssistantSheetTest, ASuggestionCanBeUsedAndReachesTheOpener) {
    server.enqueue({suggestion("^ERROR\\b", "Lines that start with ERROR.")});
    Sheet sheet(Sheet::Describe{std::string("ERROR one\nINFO two")});
    present(sheet);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.parentWidget(), &parent);
    EXPECT_FALSE(sheet.useButton()->isEnabled());
    EXPECT_EQ(sheet.cancelButton()->text(), "Cancel");

    describe(sheet, "lines with errors");
    // No events are run in between, so the request must already show as busy when the Return key
    // has been handled.
    EXPECT_TRUE(sheet.spinner()->isVisible());
    EXPECT_FALSE(sheet.askButton()->isEnabled());
    ASSERT_TRUE(waitUntilIdle(sheet));
    EXPECT_EQ(sheet.patternField()->text(), "^ERROR\\b");
    EXPECT_EQ(sheet.explanationField()->text(), "Lines that start with ERROR.");
    EXPECT_NE(sheet.explanationColour(), red);
    EXPECT_TRUE(sheet.useButton()->isEnabled());
    EXPECT_TRUE(sheet.askButton()->isEnabled());
    // Message 1 is the one that carries the typed description, followed by the sample text given
    // to Describe.
    auto request = nlohmann::json::parse(server.requests().at(0));
    EXPECT_EQ(request["messages"][1]["content"], "Write a regular expression that matches: lines with errors\n\n"
                                                 "The text it will run over looks like this:\nERROR one\nINFO two");

    // The user may touch up the pattern before using it; blanks around it go.
    sheet.patternField()->setFocus();
    // End puts the cursor behind the pattern, so the field becomes "^ERROR\b:  " and the result is
    // "^ERROR\b:".
    QTest::keyClick(sheet.patternField(), Qt::Key_End);
    QTest::keyClicks(sheet.patternField(), ":  ");
    QTest::mouseClick(sheet.useButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "^ERROR\\b:");
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(PatternAssistantSheetTest, UsePatternWithOnlyBlanksLeftFinishesWithNothing) {
    server.enqueue({suggestion("x", "An x.")});
    Sheet sheet(Sheet::Describe{});
    present(sheet);
    describe(sheet, "x");
    ASSERT_TRUE(waitUntilIdle(sheet));
    sheet.patternField()->setFocus();
    // With everything selected, the typed blanks replace the "x". Trimming leaves nothing, which
    // is reported as no result and not as an empty string.
    sheet.patternField()->selectAll();
    QTest::keyClicks(sheet.patternField(), "  ");
    QTest::mouseClick(sheet.useButton(), Qt::LeftButton);
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(PatternAssistantSheetTest, AFailureTurnsRedAndDisablesUsePatternButKeepsThePattern) {
    // Replies are served in this order: the first request succeeds and the second fails.
    server.enqueue({suggestion("a+", "Runs of a.")});
    server.enqueue({FakeModelServer::http(503, "{}")});
    Sheet sheet(Sheet::Describe{});
    present(sheet);
    describe(sheet, "a");
    ASSERT_TRUE(waitUntilIdle(sheet));
    ASSERT_TRUE(sheet.useButton()->isEnabled());

    // The description is still in the prompt field, so the button asks again without any typing.
    QTest::mouseClick(sheet.askButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(sheet));
    EXPECT_EQ(sheet.explanationField()->text(), QString::fromUtf8(PatternAssistant::stillLoading.data()));
    EXPECT_EQ(sheet.explanationColour(), red);
    EXPECT_FALSE(sheet.useButton()->isEnabled());
    EXPECT_EQ(sheet.patternField()->text(), "a+");
    // Plain text keeps the label from rendering an explanation that looks like markup.
    EXPECT_EQ(sheet.explanationField()->textFormat(), Qt::PlainText);

    QTest::keyClick(&sheet, Qt::Key_Escape);
    // The second Escape reaches a sheet that has already finished and must not call the completion
    // again.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::nullopt}) << "finished once";
}

TEST_F(PatternAssistantSheetTest, ExplainModeAsksAtOnceAndShowsThePatternReadOnly) {
    server.enqueue({completion("  Matches one or more digits.\n")});
    Sheet sheet(Sheet::Explain{"\\d+"});
    present(sheet);
    // The pattern comes from the Explain argument, so it shows before any answer has arrived.
    EXPECT_EQ(sheet.patternField()->text(), "\\d+");
    EXPECT_TRUE(sheet.patternField()->isReadOnly());
    EXPECT_FALSE(sheet.promptField()->isVisible());
    EXPECT_FALSE(sheet.useButton()->isVisible());
    EXPECT_EQ(sheet.cancelButton()->text(), "Done");
    ASSERT_TRUE(waitUntilIdle(sheet));
    // The blanks and the line break around the reply are trimmed.
    EXPECT_EQ(sheet.explanationField()->text(), "Matches one or more digits.");
    EXPECT_EQ(server.requests().size(), 1u);
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(PatternAssistantSheetTest, EscapeDuringASlowRequestCancelsOnceAndTheLateAnswerIsDropped) {
    server.enqueue({suggestion("late", "Too late."), true});
    Sheet sheet(Sheet::Describe{});
    present(sheet);
    describe(sheet, "anything");
    // Makes sure the request has reached the server, so that Escape interrupts one that is really
    // open.
    ASSERT_TRUE(server.waitForRequests(1));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(results, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_FALSE(sheet.isVisible());

    server.release();
    ASSERT_TRUE(server.waitForAnswers(1));
    // Runs whatever the late answer queued. The sheet is hidden but still exists, so its fields
    // can show whether anything was written.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.patternField()->text(), "");
    EXPECT_EQ(sheet.explanationField()->text(), "");
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(PatternAssistantSheetTest, ANewerRequestIsNeverOverwrittenByTheOneBefore) {
    server.enqueue({suggestion("first", "First."), true});
    server.enqueue({suggestion("second", "Second.")});
    Sheet sheet(Sheet::Describe{});
    present(sheet);
    describe(sheet, "one");
    ASSERT_TRUE(server.waitForRequests(1));
    // Return asks again even while a request is running. The first reply is still held, so the
    // spinner can only stop for the second.
    QTest::keyClick(sheet.promptField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntilIdle(sheet));
    EXPECT_EQ(sheet.patternField()->text(), "second");
    server.release();
    // Both answers are out by now, the older one last; it must not replace the newer pattern or
    // explanation.
    ASSERT_TRUE(server.waitForAnswers(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.patternField()->text(), "second");
    EXPECT_EQ(sheet.explanationField()->text(), "Second.");
}

} // namespace
} // namespace quorvex
