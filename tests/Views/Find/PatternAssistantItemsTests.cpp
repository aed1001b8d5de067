/*
 * Drives the find bar's two pattern assistant items from menu to result, against a fake model
 * server. A test queues the server's reply, triggers the item and polls with eventually until the
 * sheet appears. A described pattern is followed through the request, the sheet's use button and
 * the resulting search; an explanation is followed as far as the request. The reply has to be
 * queued before the step that sends the request.
 */
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "Intelligence/PatternAssistant.hpp"
#include "Support/FakeModelServer.hpp"
#include "Views/Find/FindSupport.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"

namespace quorvex::testing {
namespace {

// The find bar's assistant items, with a language model that answers on this computer. The bar
// offers them only when the model can be reached as the bar is built.
class PatternAssistantItemsTest : public FindFixture {
protected:
    void SetUp() override {
        // Has to precede the base SetUp, which constructs the window and its bar. The lambda keeps
        // its own copy of the address.
        PatternAssistant::setSettingsSource([address = server.address()] { return ModelSettings{address, "m"}; });
        FindFixture::SetUp();
    }
    void TearDown() override {
        // The window goes first, so the bar is gone before the settings fall back to empty ones.
        FindFixture::TearDown();
        PatternAssistant::setSettingsSource([] { return ModelSettings{}; });
    }
    QAction* item(const QString& title) {
        for (QAction* each : bar().optionsMenu()->actions())
            if (each->text() == title) return each;
        return nullptr;
    }
    // Hidden sheets that are still children of the window are passed over.
    PatternAssistantSheet* sheet() {
        for (auto* each : window->findChildren<PatternAssistantSheet*>())
            if (each->isVisible()) return each;
        return nullptr;
    }
    // The suggestion is JSON carried as a string inside the reply's JSON, hence the two dumps.
    static std::string suggestion(const std::string& pattern) {
        std::string content = nlohmann::json{{"pattern", pattern}, {"explanation", "Numbers."}}.dump();
        return FakeModelServer::http(
            200, nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump());
    }

    FakeModelServer server;
};

TEST_F(PatternAssistantItemsTest, ADescribedPatternFillsTheBarAndSearches) {
    open("id 12\nid 345\nnone\n");
    controller().showFindBar(false);
    ASSERT_TRUE(item("Describe a Pattern…"));
    ASSERT_TRUE(item("Explain This Pattern"));
    server.enqueue({suggestion("[0-9]+")});
    item("Describe a Pattern…")->trigger();
    ASSERT_TRUE(eventually([&] { return sheet() != nullptr; }));
    QTest::keyClicks(sheet()->promptField(), "numbers");
    QTest::keyClick(sheet()->promptField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return sheet()->useButton()->isEnabled(); }));
    auto request = nlohmann::json::parse(server.requests().at(0));
    EXPECT_NE(request["messages"][1]["content"].get<std::string>().find("id 12\nid 345\nnone"), std::string::npos)
        << "the start of the document goes with the description";
    QTest::mouseClick(sheet()->useButton(), Qt::LeftButton);
    EXPECT_EQ(bar().searchField()->text(), "[0-9]+");
    EXPECT_TRUE(bar().regularExpression());
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    // The matches are 12 and 345; the third line has no digit.
    EXPECT_EQ(status(), "1 of 2");
}

TEST_F(PatternAssistantItemsTest, ExplainingNeedsAPattern) {
    open("text\n");
    controller().showFindBar(false);
    item("Explain This Pattern")->trigger();
    EXPECT_EQ(sheet(), nullptr) << "an empty field only beeps";
    server.enqueue({FakeModelServer::http(
        200, nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "Digits."}}}}}}}.dump())});
    bar().searchField()->setText("\\d+");
    item("Explain This Pattern")->trigger();
    ASSERT_TRUE(eventually([&] { return sheet() != nullptr; }));
    ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
    // The body is searched as raw JSON, where the backslash of \d+ is doubled; the C++ literal
    // doubles it again.
    EXPECT_NE(server.requests().at(0).find("\\\\d+"), std::string::npos) << server.requests().at(0);
}

} // namespace
} // namespace quorvex::testing
