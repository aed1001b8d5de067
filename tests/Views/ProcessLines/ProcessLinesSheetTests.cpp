// The Process Lines sheet driven by keys and clicks: what it shows for each operation and the
// request it hands back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>
#include <variant>

#include "Patterns/PatternLibrary.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"

using namespace quorvex;
using namespace quorvex::testing;
using Choice = ProcessLinesSheet::Choice;

namespace {

constexpr int deadline = 20000;

// The loader succeeds with the single line x. The tests that use these lists look at their names
// and never load them.
OtherLineList list(std::string name) {
    OtherLineList other;
    other.name = std::move(name);
    other.loadLines = [] { return LoadedLines{LineList{"x"}, {}}; };
    return other;
}

// Gives each test a shown parent window, a library in a temporary directory and one sheet that is
// not yet presented. What the sheet hands back lands in completions and result, which the tests
// read after sending keys and clicks.
class ProcessLinesSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        library = std::make_unique<PatternLibrary>(temp.path() / "patterns.json");
        parent.resize(600, 400);
        parent.show();
        sheet = new ProcessLinesSheet(library.get(), &parent);
    }
    // Also right for a test that has deleted the sheet itself: the pointer is then null, and
    // deleting null does nothing.
    void TearDown() override { delete sheet.data(); }

    // An empty vector means that no other document is open. The completion writes to the fixture
    // through this, so a presented sheet must not outlive it.
    void present(std::vector<OtherLineList> lists = {list("other.txt")}) {
        sheet->present(std::move(lists), [this](std::optional<ProcessLinesRequest> request) {
            ++completions;
            result = std::move(request);
        });
        // In a helper a failed ASSERT returns from the helper only, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    }
    // Steps the operation pop-up with the arrow keys, as a user does.
    void choose(Choice choice) {
        // The values of Choice serve as row indexes of the pop-up, so both must keep the same
        // order. At most one of the loops runs: from row 0 to value 3, Down is pressed three
        // times.
        QComboBox* popUp = sheet->operationPopUp();
        popUp->setFocus();
        while (popUp->currentIndex() < static_cast<int>(choice)) QTest::keyClick(popUp, Qt::Key_Down);
        while (popUp->currentIndex() > static_cast<int>(choice)) QTest::keyClick(popUp, Qt::Key_Up);
        // Asks the sheet and not the pop-up, so the sheet must have followed the key presses.
        ASSERT_EQ(sheet->choice(), choice);
    }
    // Types into the field without clearing it first, so text already there is not removed.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    TempDir temp;
    std::unique_ptr<PatternLibrary> library;
    // Declared after library and so destroyed before it: a sheet that is still a child of this
    // window goes while its library exists.
    QWidget parent;
    // Does not own the sheet. It turns null when the sheet is deleted, so a test can delete one
    // sheet and put another in its place.
    QPointer<ProcessLinesSheet> sheet;
    // Needed beside result, which is empty both before the completion has run and after a cancel.
    int completions = 0;
    std::optional<ProcessLinesRequest> result;
};

TEST_F(ProcessLinesSheetTest, EachOperationShowsItsOwnControls) {
    present();
    struct Case {
        Choice choice;
        QString patternLabel; // empty: no pattern field
        bool replacement, matchCase, otherList;
    };
    const QString compareBy = "Compare by (optional regular expression — its first group, if any)";
    // One sheet goes through all the cases in turn, so a control shown for one operation must be
    // hidden again for the next: the replacement field appears for replace and has to be gone for
    // subtract.
    for (const Case& c : {Case{Choice::removeDuplicates, "", false, false, false},
                          Case{Choice::removeContaining, "Text", false, true, false},
                          Case{Choice::keepContaining, "Text", false, true, false},
                          Case{Choice::sort, "Sort by (optional regular expression)", false, false, false},
                          Case{Choice::naturalSort, "Sort by (optional regular expression)", false, false, false},
                          Case{Choice::replace, "Find (regular expression)", true, false, false},
                          Case{Choice::subtract, compareBy, false, false, true},
                          Case{Choice::intersect, compareBy, false, false, true},
                          Case{Choice::union_, compareBy, false, false, true},
                          Case{Choice::symmetricDifference, compareBy, false, false, true}}) {
        choose(c.choice);
        const std::string name = ProcessLinesSheet::title(c.choice).toStdString();
        EXPECT_EQ(sheet->operationPopUp()->currentText(), ProcessLinesSheet::title(c.choice));
        EXPECT_EQ(sheet->patternField()->isVisible(), !c.patternLabel.isEmpty()) << name;
        // The label's text is compared only where a pattern field is expected; for
        // removeDuplicates the field just has to be hidden.
        if (!c.patternLabel.isEmpty()) { EXPECT_EQ(sheet->patternLabel()->text(), c.patternLabel) << name; }
        EXPECT_EQ(sheet->replacementField()->isVisible(), c.replacement) << name;
        EXPECT_EQ(sheet->replacementLabel()->isVisible(), c.replacement) << name;
        EXPECT_EQ(sheet->caseCheckbox()->isVisible(), c.matchCase) << name;
        // These four controls serve the set operations alone and must appear and disappear
        // together.
        for (QWidget* widget : std::initializer_list<QWidget*>{sheet->otherListPopUp(), sheet->otherListLabel(),
                                                               sheet->trimCheckbox(), sheet->ignoreCaseCheckbox()})
            EXPECT_EQ(widget->isVisible(), c.otherList) << name;
        // No pattern has been typed in any of the cases, so an empty pattern must not disable
        // Process.
        EXPECT_TRUE(sheet->processButton()->isEnabled()) << name;
    }
}

TEST_F(ProcessLinesSheetTest, ProcessHandsBackTheRequestTheControlsDescribe) {
    using namespace LineOperations;
    // One row of input and the request it must give. Empty text means that nothing is typed into
    // that field.
    struct Case {
        Choice choice;
        QString text, replacement;
        bool box; // Match case, or for set operations Ignore case
        LineOperation expected;
    };
    // An empty pattern means different things: sorting turns it into nullopt, while keepContaining
    // passes the empty string on. The spaces in " (a) " must arrive untrimmed. Both sorts give
    // SortLines, told apart by its first value.
    for (const Case& c : std::vector<Case>{
             {Choice::removeDuplicates, "", "", false, RemoveDuplicateLines{}},
             {Choice::removeContaining, "err", "", true, RemoveLinesContaining{"err", true}},
             {Choice::keepContaining, "", "", false, KeepLinesContaining{"", false}},
             {Choice::sort, "", "", false, SortLines{false, std::nullopt}},
             {Choice::naturalSort, "(\\d+)", "", false, SortLines{true, "(\\d+)"}},
             {Choice::replace, " (a) ", "<$1>", false, ReplaceWithinLines{" (a) ", "<$1>"}},
         }) {
        const std::string name = ProcessLinesSheet::title(c.choice).toStdString();
        completions = 0;
        // On the first pass this replaces the pointer to the sheet from SetUp, which stays a child
        // of parent and is deleted with it. Later passes start from null.
        sheet = new ProcessLinesSheet(library.get(), &parent);
        present();
        choose(c.choice);
        if (!c.text.isEmpty()) type(sheet->patternField(), c.text);
        if (!c.replacement.isEmpty()) type(sheet->replacementField(), c.replacement);
        // Clicks near the left edge, where the box is drawn. The default point is the middle of
        // the widget, which can lie beyond the box and its text.
        if (c.box) QTest::mouseClick(sheet->caseCheckbox(), Qt::LeftButton, {}, QPoint(4, sheet->caseCheckbox()->height() / 2));
        // Return goes to the pattern field where there is one, as it would after typing.
        // removeDuplicates shows no field, so there the sheet itself gets the key.
        QTest::keyClick(sheet->patternField()->isVisible() ? static_cast<QWidget*>(sheet->patternField()) : sheet.data(),
                        Qt::Key_Return);
        ASSERT_EQ(completions, 1) << name;
        ASSERT_TRUE(result) << name;
        // get_if gives null for another kind of request, so the assertion below stops the test
        // before the pointer is used.
        auto* operation = std::get_if<ProcessLinesRequests::Operation>(&*result);
        ASSERT_TRUE(operation) << name;
        EXPECT_EQ(operation->operation, c.expected) << name;
        EXPECT_FALSE(sheet->isVisible());
        delete sheet.data();
    }

    // A set operation carries the selected list and the matching options.
    sheet = new ProcessLinesSheet(library.get(), &parent);
    present({list("first.txt"), list("second.txt")});
    choose(Choice::intersect);
    // The first list is selected at the start. Moving to index 1 shows that the request carries
    // the selection and not simply the first entry.
    EXPECT_EQ(sheet->otherListPopUp()->currentText(), "first.txt");
    sheet->otherListPopUp()->setCurrentIndex(1);
    type(sheet->patternField(), "^(\\w+)");
    QTest::mouseClick(sheet->ignoreCaseCheckbox(), Qt::LeftButton, {}, QPoint(4, sheet->ignoreCaseCheckbox()->height() / 2));
    QTest::mouseClick(sheet->processButton(), Qt::LeftButton);
    ASSERT_TRUE(result);
    // The loop above left an Operation in result, so a value alone proves nothing here. Finding a
    // SetOperation shows that this sheet answered.
    auto* set = std::get_if<ProcessLinesRequests::SetOperation>(&*result);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->kind, SetOperationKind::intersect);
    EXPECT_EQ(set->other.name, "second.txt");
    EXPECT_TRUE(set->options.ignoresCase);
    // Only Ignore case was clicked, so the trim option has to stay off.
    EXPECT_FALSE(set->options.trimsWhitespace);
    EXPECT_EQ(set->options.keyPattern, "^(\\w+)");
}

// Cancelling drops the typed text and hands back nullopt. As result is empty from the start, the
// count is what shows that the completion ran.
TEST_F(ProcessLinesSheetTest, EscapeCancelsAndTheCompletionRunsOnce) {
    present();
    type(sheet->patternField(), "abc");
    QTest::keyClick(sheet->patternField(), Qt::Key_Escape);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(result);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ProcessLinesSheetTest, WithoutOtherDocumentsAChosenFileBecomesTheOtherList) {
    present({});
    choose(Choice::subtract);
    // With no other document the entry for choosing a file is the only one. It is not a list
    // itself, so Process is disabled and Return must not complete the sheet.
    EXPECT_EQ(sheet->otherListPopUp()->count(), 1);
    EXPECT_EQ(sheet->otherListPopUp()->currentText(), "Choose File…");
    EXPECT_FALSE(sheet->processButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(completions, 0) << "nothing to compare against: the sheet stays";

    const std::string file = temp.write("words.txt", "a\nb\n");
    // Has to be queued before the signal below is emitted, because that call returns only after
    // the file panel has closed. The timer looks every 20 ms until the panel is the active modal
    // widget, and stops then so that the name is typed once.
    QTimer::singleShot(0, [&] {
        auto* poll = new QTimer(sheet);
        QObject::connect(poll, &QTimer::timeout, [this, poll] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!panel) return;
            poll->stop();
            panel->setDirectory(QString::fromStdString(temp.path().string()));
            // The object name of the name field in Qt's own file dialog. A native dialog has no
            // such child.
            auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
            QTest::keyClicks(name, "words.txt");
            QTest::keyClick(name, Qt::Key_Return);
        });
        poll->start(20);
    });
    // Emitted by hand because setCurrentIndex does not send activated, which stands for a choice
    // by the user.
    emit sheet->otherListPopUp()->activated(0);
    // The chosen file is placed ahead of the entry for choosing a file, which stays last so that
    // another can be picked.
    EXPECT_EQ(sheet->otherListPopUp()->itemText(0), "words.txt");
    EXPECT_EQ(sheet->otherListPopUp()->currentText(), "words.txt");
    EXPECT_EQ(sheet->otherListPopUp()->itemText(sheet->otherListPopUp()->count() - 1), "Choose File…");
    EXPECT_TRUE(sheet->processButton()->isEnabled());
    QTest::mouseClick(sheet->processButton(), Qt::LeftButton);
    ASSERT_TRUE(result);
    auto& set = std::get<ProcessLinesRequests::SetOperation>(*result);
    // The request carries a loader and not the lines, so the test calls it to read the file. The
    // line break at the end of "a\nb\n" does not add a third, empty line.
    auto lines = set.other.loadLines();
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (LineList{"a", "b"}));
}

TEST_F(ProcessLinesSheetTest, ASavedPatternFillsTheFieldsAndKeepsTheOperation) {
    // Added before the sheet is presented, so the menu has its entry when it is looked at.
    library->add({UUID::random(), "Numbers", "(\\d+)", "#$1", true, true, ""});
    present();
    choose(Choice::sort);
    ASSERT_TRUE(sheet->savedPatternsButton()->isEnabled());
    QMenu* menu = sheet->savedPatternsButton()->menu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Numbers");
    menu->actions().front()->trigger();
    EXPECT_EQ(sheet->choice(), Choice::sort);
    EXPECT_EQ(sheet->patternField()->text(), "(\\d+)");
    // Sorting hides the replacement field and Match case, yet both take their values from the
    // saved pattern.
    EXPECT_EQ(sheet->replacementField()->text(), "#$1");
    EXPECT_TRUE(sheet->caseCheckbox()->isChecked());

    delete sheet.data();
    PatternLibrary empty(temp.path() / "none.json");
    sheet = new ProcessLinesSheet(&empty, &parent);
    present();
    EXPECT_FALSE(sheet->savedPatternsButton()->isEnabled());
}

} // namespace
