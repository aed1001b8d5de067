#include <QLocale>
#include <QPushButton>
#include <QToolButton>

#include <fstream>
#include <sstream>
#include <vector>

#include "Engine/CancelToken.hpp"
#include "Engine/FileWriter.hpp"
#include "Support/HeldMainQueue.hpp"
#include "Support/ScopedLocale.hpp"
#include "Views/Find/FindSupport.hpp"
#include "Views/Viewport/ViewportFrame.hpp"

namespace quorvex::testing {
namespace {

class ReplaceAllTest : public FindFixture {
protected:
    void SetUp() override {
        FindFixture::SetUp();
        controller().onEditedMarkChange = [this](bool edited) { editedMark = edited; };
        controller().onOfferStreamedRegexReplace = [this](const RegexReplacementRule& rule, int64_t count, bool truncated) {
            offers.push_back({rule.pattern, rule.templateText, count, truncated});
        };
    }

    // Fills the bar and clicks Replace All.
    void replaceAll(const QString& query, const QString& replacement, bool regex = false) {
        controller().showFindBar(true);
        if (bar().regularExpression() != regex) bar().regularExpressionItem()->setChecked(regex);
        bar().searchField()->setText(query);
        bar().replacementField()->setText(replacement);
        QTest::mouseClick(bar().replaceAllButton(), Qt::LeftButton);
    }
    bool replaceFinished() {
        QString text = replaceStatus();
        return !controller().replaceAllScan() && !text.startsWith("Scanning") && !text.endsWith(QStringLiteral("…"));
    }
    static std::string repeated(std::string_view line, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += line;
        return text;
    }
    std::string saved(const EditedDocument& document) {
        std::string path = (std::filesystem::path(dir.path()) / "saved.txt").string();
        CancelToken token;
        FileWriter::saveDocumentSynchronously(document, path, token);
        std::ifstream in(path, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    static std::string displayed(const EditedDocument& document) {
        return text(document.displayBytes({0, document.file().size()}));
    }

    // The text under each search highlight the viewport would paint now, found back from the
    // highlight's left and right edges.
    std::vector<std::string> highlightedTexts() {
        ViewportModel& model = window->viewport.model();
        std::vector<std::string> texts;
        for (const FrameRow& row : ViewportFrame::build(model).rows)
            for (const MatchRect& match : row.matches) {
                double left = match.rect.x - row.textX;
                int64_t from = model.byteOffset(row.row, left), to = model.byteOffset(row.row, left + match.rect.width);
                texts.push_back(text(model.document()->bytes({from, to})));
            }
        return texts;
    }
    bool searchRefreshed() { return !controller().isRefreshPending() && searchFinished(); }

    struct Offer {
        std::string pattern, templateText;
        int64_t count;
        bool truncated;
    };
    std::vector<Offer> offers;
    bool editedMark = false;
};

TEST_F(ReplaceAllTest, UpToTwoThousandMatchesBecomeOneUndoableEdit) {
    auto document = open(repeated("ab ab\n", 1000));
    replaceAll("ab", "xyz");
    ASSERT_TRUE(eventually([&] { return replaceFinished(); }));
    EXPECT_EQ(replaceStatus(), QLocale().toString(2000) + " replaced");
    EXPECT_EQ(contents(*document), repeated("xyz xyz\n", 1000));
    EXPECT_EQ(saved(*document), repeated("xyz xyz\n", 1000)) << "the save writes the edits";
    EXPECT_TRUE(editedMark);
    document->undoStack().undo(*document);
    EXPECT_EQ(contents(*document), repeated("ab ab\n", 1000)) << "one undo restores the text";
}

TEST_F(ReplaceAllTest, CountingIsCaseSensitiveWhateverMatchCaseSays) {
    auto document = open("cat CAT Cat cat\n");
    bar().matchCaseItem()->setChecked(false);
    replaceAll("cat", "dog");
    ASSERT_TRUE(eventually([&] { return replaceFinished(); }));
    EXPECT_EQ(replaceStatus(), "2 replaced");
    EXPECT_EQ(contents(*document), "dog CAT Cat dog\n");
}

TEST_F(ReplaceAllTest, ExpressionsExpandTheirTemplatePerMatchAsThePreviewShows) {
    auto document = open("a=1 bb=22\nccc=333\n");
    controller().showFindBar(true);
    bar().regularExpressionItem()->setChecked(true);
    bar().replacementField()->setText("$2:$1;");
    search("(\\w+)=(\\d+)");
    EXPECT_EQ(replaceStatus(), "→ 1:a;") << "the preview expands the current match";
    controller().findNext();
    EXPECT_EQ(replaceStatus(), "→ 22:bb;");
    bar().replacementField()->setText("${name}\\$\n");
    search("(?<name>b+)=");
    EXPECT_EQ(replaceStatus(), "→ bb$⏎");

    replaceAll("(\\w+)=(\\d+)", "$2:$1;", true);
    ASSERT_TRUE(eventually([&] { return replaceFinished(); }));
    EXPECT_EQ(replaceStatus(), "3 replaced");
    EXPECT_EQ(contents(*document), "1:a; 22:bb;\n333:ccc;\n");
    // An expression that looks beyond its match is expanded within its line.
    replaceAll("(?<=;)\\s(\\d)", "_$1", true);
    ASSERT_TRUE(eventually([&] { return replaceFinished(); }));
    EXPECT_EQ(contents(*document), "1:a;_22:bb;\n333:ccc;\n");
    document->undoStack().undo(*document);
    document->undoStack().undo(*document);
    EXPECT_EQ(contents(*document), "a=1 bb=22\nccc=333\n");
}

TEST_F(ReplaceAllTest, MoreLiteralMatchesBecomeAPendingRuleUntilReverted) {
    // A pending rule's count is plain digits, also where the user's locale groups them.
    ScopedLocale user(german());
    auto document = open(repeated("key=v\n", 2001));
    replaceAll("key", "K");
    ASSERT_TRUE(eventually([&] { return replaceFinished() && replaceStatus() == "2001 replaced"; }));
    EXPECT_TRUE(document->editModel().rule());
    EXPECT_FALSE(document->pieceTable().hasEdits()) << "the file is not edited";
    EXPECT_EQ(displayed(*document), repeated("K=v\n", 2001)) << "the replacement shows over the file";
    EXPECT_TRUE(editedMark);

    QTest::mouseClick(bar().revertButton(), Qt::LeftButton);
    EXPECT_FALSE(document->editModel().rule());
    EXPECT_EQ(displayed(*document), repeated("key=v\n", 2001));
    EXPECT_EQ(replaceStatus(), "");
    EXPECT_FALSE(editedMark);
}

// Highlights are found in the text as it was searched: after a Replace All they must not outlive
// that text, whichever way the matches were replaced.
TEST_F(ReplaceAllTest, SearchHighlightsCoverOnlyTheQueryAfterAReplaceAll) {
    // In memory: the search runs again over the edited text and finds the query where it is now.
    auto document = open(repeated("ab ab\n", 30));
    search("ab");
    std::vector<std::string> shown = highlightedTexts();
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown, std::vector<std::string>(shown.size(), "ab"));
    replaceAll("ab", "xabx");
    ASSERT_TRUE(eventually([&] { return replaceFinished() && searchRefreshed(); }));
    ASSERT_EQ(contents(*document), repeated("xabx xabx\n", 30));
    shown = highlightedTexts();
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, std::vector<std::string>(shown.size(), "ab"));

    // Through a pending rule: the screen shows the replacement over offsets found in the file,
    // so no highlight stays until the rule goes; Revert brings the file's matches back.
    document = open(repeated("zebrafish served\n", 2001));
    search("zebrafish");
    ASSERT_FALSE(highlightedTexts().empty());
    replaceAll("zebrafish", "marlin");
    ASSERT_TRUE(eventually([&] { return replaceFinished() && replaceStatus() == "2001 replaced"; }));
    ASSERT_TRUE(document->editModel().rule());
    EXPECT_EQ(highlightedTexts(), std::vector<std::string>{});
    EXPECT_EQ(status(), "");
    search("zebrafish");
    EXPECT_EQ(highlightedTexts(), std::vector<std::string>{}) << "searching again while the rule is pending";
    QTest::mouseClick(bar().revertButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return searchRefreshed(); }));
    shown = highlightedTexts();
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, std::vector<std::string>(shown.size(), "zebrafish"));
}

TEST_F(ReplaceAllTest, EachRefusalSaysWhyAndChangesNothing) {
    struct Case {
        const char* name;
        std::string contents;
        bool editable;
        TextEncoding encoding;
        bool edited;
        const char* query;
        const char* replacement;
        bool regex;
        QString status;
    };
    const std::string many = repeated("item\n", 2001);
    const Case cases[] = {
        {"literal beyond the limit with edits", many, true, TextEncoding::utf8, true, "item", "x", false,
         "Too many matches to replace with unsaved edits"},
        {"expression beyond the limit, single-byte", many, true, TextEncoding::windows1252, false, "it.m", "x", true,
         "Too many matches to replace in Windows-1252"},
        {"expression in a document that is not editable", "item\n", false, TextEncoding::utf8, false, "it.m", "x", true,
         "Patterns replace only in an editable document"},
        {"literal rule over edits", "item\n", false, TextEncoding::utf8, true, "item", "x", false, "Save your edits first"},
        {"replacement the encoding cannot write", "item\n", true, TextEncoding::windows1252, false, "item", "✓", false,
         "“✓” can’t be written in Windows-1252"},
        {"no match", "item\n", true, TextEncoding::utf8, false, "absent", "x", false, "Not found"},
        {"broken expression", "item\n", true, TextEncoding::utf8, false, "(", "x", true, "Invalid pattern"},
        {"empty query", "item\n", true, TextEncoding::utf8, false, "", "x", false, "Invalid pattern"},
    };
    for (const Case& each : cases) {
        auto document = open(each.contents, true, each.encoding);
        if (each.edited) document->replace({0, 0}, byteView("#"), std::nullopt);
        document->setEditable(each.editable);
        std::string before = contents(*document);
        replaceAll(each.query, each.replacement, each.regex);
        ASSERT_TRUE(eventually([&] { return replaceFinished() && !replaceStatus().isEmpty(); })) << each.name;
        EXPECT_EQ(replaceStatus(), each.status) << each.name;
        // A sentence too long for its label shows how it starts, and the whole of it as the tooltip.
        const QString shown = bar().replaceStatusLabel()->text();
        EXPECT_TRUE(shown == each.status || (shown.endsWith(u'…') && each.status.startsWith(shown.chopped(1))))
            << each.name << ": " << shown.toStdString();
        if (each.status.size() > 40) { EXPECT_NE(shown, each.status) << "a label of 130 pixels holds no 40 characters"; }
        EXPECT_EQ(bar().replaceStatusLabel()->toolTip(), each.status) << each.name;
        EXPECT_EQ(contents(*document), before) << each.name;
        EXPECT_FALSE(document->editModel().rule()) << each.name;
    }
    EXPECT_TRUE(offers.empty());
}

// A pending rule's scan posts a report each time it publishes, and a report may arrive after
// another has already shown the final count: it must not cover what the bar said since.
TEST_F(ReplaceAllTest, ALateReportOfThePendingRuleKeepsTheRefusalShownSince) {
    auto document = open(repeated("item\n", 2001));
    replaceAll("item", "x");
    ASSERT_TRUE(eventually([&] { return replaceFinished() && replaceStatus() == "2001 replaced"; }));

    // Another literal over the rule: a new rule, whose reports are held.
    HeldMainQueue held(mainQueue);
    replaceAll("item", "y");
    ASSERT_TRUE(eventually([&] {
        const auto& scan = document->editModel().matches();
        return scan && scan->isComplete();
    }));
    std::vector<Dispatch::Task> reports;
    ASSERT_TRUE(eventually([&] {
        for (Dispatch::Task& task : held.take()) reports.push_back(std::move(task));
        return !reports.empty();
    }));
    for (const Dispatch::Task& report : reports) report();
    EXPECT_EQ(replaceStatus(), "2001 replaced");
    EXPECT_EQ(displayed(*document).substr(0, 4), "y\ny\n");

    replaceAll("it.m", "z", true);
    const QString refusal = "Patterns replace only in an editable document";
    EXPECT_EQ(replaceStatus(), refusal);
    // The scan's thread posts a report once more, late.
    reports.back()();
    for (Dispatch::Task& task : held.take()) task();
    EXPECT_EQ(replaceStatus(), refusal);
}

// A report of a rule that was reverted meanwhile leaves the bar to what came since: the count of
// the next Replace All.
TEST_F(ReplaceAllTest, AReportOfARevertedRuleLeavesTheNextCountShown) {
    auto document = open(repeated("item\n", 2001));
    HeldMainQueue held(mainQueue);
    replaceAll("item", "x");
    // The count's reports run as they come, up to the rule it puts up.
    ASSERT_TRUE(eventually([&] {
        for (Dispatch::Task& task : held.take()) task();
        return document->editModel().rule() != std::nullopt;
    }));
    ASSERT_TRUE(eventually([&] { return document->editModel().matches()->isComplete() && held.holdsAny(); }));
    std::vector<Dispatch::Task> ruleReports = held.take();

    QTest::mouseClick(bar().revertButton(), Qt::LeftButton);
    ASSERT_FALSE(document->editModel().rule());
    replaceAll("item", "y");
    EXPECT_EQ(replaceStatus(), "Scanning…");
    for (const Dispatch::Task& report : ruleReports) report();
    EXPECT_EQ(replaceStatus(), "Scanning…");
}

// Typing into the fields while Replace All counts leaves its status: the count still replaces
// what was asked when it ends.
TEST_F(ReplaceAllTest, TypingIntoTheFieldsWhileACountRunsKeepsItsStatus) {
    auto document = open(repeated("item 1\n", 10));
    HeldMainQueue held(mainQueue);
    replaceAll("i(tem)", "x$1", true);
    ASSERT_EQ(replaceStatus(), "Scanning…");
    QTest::keyClicks(bar().replacementField(), "y");
    QTest::keyClicks(bar().searchField(), "m");
    EXPECT_EQ(replaceStatus(), "Scanning…");
    held.release();
    ASSERT_TRUE(eventually([&] { return replaceFinished(); }));
    EXPECT_EQ(replaceStatus(), "10 replaced");
    EXPECT_EQ(contents(*document), repeated("xtem 1\n", 10));
}

TEST_F(ReplaceAllTest, ALiteralInADocumentThatIsNotEditableBecomesAPendingRule) {
    auto document = open("one two one\n", false);
    replaceAll("one", "1");
    ASSERT_TRUE(eventually([&] { return replaceStatus() == "2 replaced"; }));
    EXPECT_EQ(displayed(*document), "1 two 1\n");
}

TEST_F(ReplaceAllTest, ManyExpressionMatchesInUTF8AreOfferedToTheStreamedRewrite) {
    auto document = open(repeated("row 7\n", 2001));
    replaceAll("row (\\d)", "r$1", true);
    ASSERT_TRUE(eventually([&] { return !offers.empty(); }));
    EXPECT_EQ(offers[0].pattern, "row (\\d)");
    EXPECT_EQ(offers[0].templateText, "r$1");
    EXPECT_EQ(offers[0].count, 2001);
    EXPECT_FALSE(offers[0].truncated);
    EXPECT_EQ(replaceStatus(), "");
    EXPECT_FALSE(document->pieceTable().hasEdits());

    // Return in the replacement field asks the same way.
    QTest::keyClick(bar().replacementField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return offers.size() == 2; }));
}

} // namespace
} // namespace quorvex::testing
