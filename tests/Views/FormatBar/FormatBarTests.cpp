/*
 * Tests the format bar together with the document view it belongs to: switching between text and
 * table, the prompt for a file whose columns are not known, the dialect controls, restoring a
 * saved view and choosing a language. Clicks and keys go to the widgets, and the results are read
 * from the bar, the view and the viewport model. A dialect comes from detection or from the
 * prompt, and a change in the bar's controls goes through its callback on to the table. Prompts
 * and pop-ups appear later than the click that asks for them, so the tests wait for them.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <optional>
#include <string>
#include <vector>

#include "Highlighting/Language.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/FormatBar/FormatBarFixture.hpp"
#include "Views/FormatBar/CSVStructurePrompt.hpp"

namespace quorvex::testing {
namespace {

// Picks an entry of a pop-up as a user does: opens it, moves to the entry and presses Return.
void choose(QComboBox* popUp, int index) {
    // Moves from the current entry, one key press for each entry between: from 0 to 4 is four
    // times Down, from 4 to 0 four times Up. A failed wait leaves only this helper, and the
    // calling test goes on.
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return popUp->view()->isVisible(); }));
    QWidget* list = popUp->view();
    const int steps = index - popUp->currentIndex();
    for (int step = 0; step < std::abs(steps); ++step) QTest::keyClick(list, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !popUp->view()->isVisible(); }));
}

// Finds the prompt among the top-level windows, as a click on the bar hands back no pointer to it.
// Gives null when none is visible, so tests wait for a result before they use it, and ask again
// for each new prompt.
CSVStructurePrompt* shownPrompt() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<CSVStructurePrompt*>(widget); prompt && prompt->isVisible()) return prompt;
    return nullptr;
}

TEST_F(FormatBarTest, DetectedTablesSwitchBetweenTextAndTableMode) {
    // The last field is the entry of the delimiter pop-up: comma 0, semicolon 1, tab 2, pipe 3.
    // Entry 4, used in later tests, is the custom one.
    struct Case {
        const char* name;
        std::string contents;
        std::string delimiter;
        int delimiterEntry;
    };
    const Case cases[] = {
        {"data.csv", "name,age,city\nann,31,oslo\nbob,42,rome\n", ",", 0},
        {"data.tsv", "name\tage\tcity\nann\t31\toslo\nbob\t42\trome\n", "\t", 2},
        {"semi.csv", "name;age;city\nann;31;oslo\nbob;42;rome\n", ";", 1},
        {"pipe.txt", "name|age|city\nann|31|oslo\nbob|42|rome\n", "|", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.contents, c.name);
        // Opening a file detects the dialect but does not switch to it: the bar stays in text mode
        // with the delimiter controls hidden until the table is chosen.
        ASSERT_TRUE(bar().isDialectKnown());
        EXPECT_EQ(bar().dialect().delimiter, c.delimiter);
        EXPECT_EQ(bar().mode(), Mode::text);
        EXPECT_FALSE(bar().delimiterPopUp()->isVisible());
        // The Part's height, or more where the interface font's text needs it.
        EXPECT_EQ(bar().height(), bar().preferredHeight());
        EXPECT_GE(bar().height(), FormatBar::textHeight);

        click(Mode::csv);
        ASSERT_TRUE(tableShown());
        EXPECT_EQ(model().table().dialect()->delimiter, c.delimiter);
        EXPECT_EQ(model().table().columnLayout()->columnWidths.size(), 3u);
        EXPECT_EQ(bar().mode(), Mode::csv);
        EXPECT_EQ(view->viewMode(), "csv");
        // One row of options or, where they do not fit the bar's width, more.
        ASSERT_TRUE(eventually([&] { return bar().height() == bar().preferredHeight(); }));
        EXPECT_GE(bar().height(), FormatBar::tableHeight);
        EXPECT_TRUE(bar().delimiterPopUp()->isVisible());
        EXPECT_EQ(bar().delimiterPopUp()->currentIndex(), c.delimiterEntry);
        EXPECT_FALSE(bar().customDelimiterField()->isVisible());

        click(Mode::text);
        EXPECT_FALSE(tableShown());
        EXPECT_EQ(view->viewMode(), "text");
        // Not Markdown: that segment cannot be chosen and says why.
        EXPECT_FALSE(bar().segment(Mode::markdown)->isEnabled());
        EXPECT_EQ(bar().segment(Mode::markdown)->toolTip(), "This file is not Markdown");
    }
}

TEST_F(FormatBarTest, AFileWithoutADetectedDialectAsksForOneFirst) {
    open("just some words\nand more words\n", "notes.txt");
    ASSERT_FALSE(bar().isDialectKnown());
    EXPECT_EQ(bar().segment(Mode::csv)->toolTip(), "Choose how to split this file into columns");

    click(Mode::csv);
    ASSERT_TRUE(eventually([] { return shownPrompt() != nullptr; }));
    // While the prompt is open the bar still marks text as chosen, so cancelling leaves nothing to
    // undo.
    EXPECT_TRUE(bar().segment(Mode::text)->isChecked());
    QTest::keyClick(shownPrompt(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([] { return shownPrompt() == nullptr; }));
    EXPECT_EQ(bar().mode(), Mode::text);
    EXPECT_FALSE(tableShown());
    EXPECT_FALSE(bar().isDialectKnown());

    click(Mode::csv);
    ASSERT_TRUE(eventually([] { return shownPrompt() != nullptr; }));
    CSVStructurePrompt* prompt = shownPrompt();
    EXPECT_EQ(prompt->messageLabel()->text(), "Show this file as columns?");
    choose(prompt->delimiterPopUp(), 4);  // Custom…
    ASSERT_TRUE(prompt->customDelimiterField()->isEnabled());
    // Two spaces are typed and one becomes the delimiter, as only the first character of the field
    // counts.
    QTest::keyClicks(prompt->customDelimiterField(), "  ");
    QTest::mouseClick(prompt->showColumnsButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return tableShown(); }));
    EXPECT_EQ(model().table().dialect()->delimiter, " ");
    EXPECT_TRUE(bar().isDialectKnown());
    EXPECT_TRUE(bar().customDelimiterField()->isVisible());

    // Known now: back and forth without asking again.
    click(Mode::text);
    click(Mode::csv);
    // The dialect from the prompt is kept by the bar, so the table is there right after the click
    // and no wait is needed.
    EXPECT_EQ(shownPrompt(), nullptr);
    EXPECT_TRUE(tableShown());
}

TEST_F(FormatBarTest, ThePromptProposesADialectAndAnswersWhatItsControlsSay) {
    // The three flags are header row, pinned header and trimming, in that order. The quote is the
    // second entry of its pop-up, and the delimiter is not listed, so the prompt has to open on
    // its custom entry.
    CSVDialect hash{"#", std::string("'"), false, true, true};
    std::vector<std::optional<CSVDialect>> answers;
    // Returns before there is an answer. The callback adds to the vector, so its size tells how
    // many prompts have been answered.
    CSVStructurePrompt::present(hash, view.get(), [&](std::optional<CSVDialect> answer) { answers.push_back(answer); });
    ASSERT_TRUE(eventually([] { return shownPrompt() != nullptr; }));
    CSVStructurePrompt* prompt = shownPrompt();
    EXPECT_EQ(prompt->delimiterPopUp()->currentText(), "Custom…");
    EXPECT_EQ(prompt->customDelimiterField()->text(), "#");
    EXPECT_TRUE(prompt->customDelimiterField()->isEnabled());
    ASSERT_TRUE(eventually([&] { return prompt->customDelimiterField()->hasFocus(); }));
    EXPECT_EQ(prompt->quotePopUp()->currentIndex(), 1);
    // Selects the old text so that typing replaces it. Without this the field would still hold the
    // # beside the typed colons.
    QTest::keyClick(prompt->customDelimiterField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(prompt->customDelimiterField(), "::");
    QTest::mouseClick(prompt->headerCheckbox(), Qt::LeftButton);
    // Return in the field accepts the prompt just as its button does.
    QTest::keyClick(prompt->customDelimiterField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return answers.size() == 1; }));
    // The pinned header and trimming it does not show are kept as proposed.
    EXPECT_EQ(answers[0], (CSVDialect{":", std::string("'"), true, true, true}));

    // The comma: its entry, an empty disabled field. Emptied custom field: the proposal's delimiter.
    CSVStructurePrompt::present(CSVDialect{}, view.get(), [&](std::optional<CSVDialect> answer) { answers.push_back(answer); });
    ASSERT_TRUE(eventually([] { return shownPrompt() != nullptr; }));
    prompt = shownPrompt();
    EXPECT_EQ(prompt->delimiterPopUp()->currentIndex(), 0);
    EXPECT_TRUE(prompt->customDelimiterField()->text().isEmpty());
    EXPECT_FALSE(prompt->customDelimiterField()->isEnabled());
    choose(prompt->delimiterPopUp(), 4);
    QTest::mouseClick(prompt->showColumnsButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1]->delimiter, ",");

    // Cancel answers none whatever the controls show.
    CSVStructurePrompt::present(CSVDialect{}, view.get(), [&](std::optional<CSVDialect> answer) { answers.push_back(answer); });
    ASSERT_TRUE(eventually([] { return shownPrompt() != nullptr; }));
    // Entry 3 is chosen first so that the controls differ from the proposal; the answer must be
    // empty all the same.
    choose(shownPrompt()->delimiterPopUp(), 3);
    QTest::mouseClick(shownPrompt()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[2], std::nullopt);
}

TEST_F(FormatBarTest, DialectControlsReportChangesAndKeepDraggedWidthsUnlessTheDelimiterChanges) {
    open("a#b#c\n1#2#3\n", "hash.txt");
    // Sets the dialect by hand, so the test does not depend on # being detected. The quote x
    // matches no entry of the pop-up, which then shows None.
    bar().setDetectedDialect(CSVDialect{"#", std::string("x"), true, true, false});
    click(Mode::csv);
    ASSERT_TRUE(tableShown());
    EXPECT_EQ(bar().delimiterPopUp()->currentText(), "Custom…");
    EXPECT_TRUE(bar().customDelimiterField()->isVisible());
    EXPECT_EQ(bar().customDelimiterField()->text(), "#");
    EXPECT_EQ(bar().quotePopUp()->currentText(), "None");  // a quote of no entry

    std::vector<CSVDialect> reported;
    // The view's own handler is kept and called from the new one. Without that the reports would
    // be recorded but the table would never change, and the model checks below would fail.
    auto forward = bar().onDialectChange;
    bar().onDialectChange = [&](const CSVDialect& dialect) {
        reported.push_back(dialect);
        forward(dialect);
    };
    // Stands for a drag: the second column, index 1, gets a width of 17.
    model().applyCSVChosenColumnWidths({{1, 17}});

    // Another quote keeps the dragged width.
    choose(bar().quotePopUp(), 0);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].quote, std::optional<std::string>("\""));
    EXPECT_EQ(model().csvChosenColumnWidths(), (std::map<int, int>{{1, 17}}));

    // The custom field: the first of two characters; an emptied field is refilled, nothing reported.
    bar().customDelimiterField()->setFocus();
    QTest::keyClick(bar().customDelimiterField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(bar().customDelimiterField(), "#!");
    QTest::keyClick(bar().customDelimiterField(), Qt::Key_Return);
    // The delimiter is still #, yet a confirmed field counts as a report of its own.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].delimiter, "#");
    QTest::keyClick(bar().customDelimiterField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(bar().customDelimiterField(), Qt::Key_Backspace);
    QTest::keyClick(bar().customDelimiterField(), Qt::Key_Return);
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_EQ(bar().customDelimiterField()->text(), "#");

    // A listed delimiter hides the field, reports at once and drops the dragged widths.
    choose(bar().delimiterPopUp(), 0);
    // Counted from the start of the test: one report for the quote, one for the custom field and
    // now one for the listed comma. The emptied field added none.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[2].delimiter, ",");
    EXPECT_FALSE(bar().customDelimiterField()->isVisible());
    EXPECT_EQ(model().table().dialect()->delimiter, ",");
    EXPECT_TRUE(model().csvChosenColumnWidths().empty());

    // Header row off disables Pin header, whose mark and setting stay.
    QTest::mouseClick(bar().headerCheckbox(), Qt::LeftButton);
    // The pin setting survives the header being off, so turning the header on again can bring it
    // back.
    EXPECT_FALSE(reported.back().hasHeaderRow);
    EXPECT_TRUE(reported.back().pinsHeaderRow);
    EXPECT_FALSE(bar().pinHeaderCheckbox()->isEnabled());
    EXPECT_TRUE(bar().pinHeaderCheckbox()->isChecked());
    QTest::mouseClick(bar().trimCheckbox(), Qt::LeftButton);
    EXPECT_TRUE(reported.back().trimsFieldWhitespace);
    EXPECT_TRUE(model().table().dialect()->trimsFieldWhitespace);
    // The view, the table and the last report must agree on the dialect after all the changes.
    EXPECT_EQ(view->dialect(), reported.back());
}

TEST_F(FormatBarTest, AFileReopensInTheModeAndWidthsItWasLeftIn) {
    // The defaults live in the test's own folder, so the user's settings are neither read nor
    // changed.
    UserDefaults defaults{dir.path() / "defaults.json"};
    DocumentViewStateStore store{defaults};
    view->setViewStateStore(&store);
    auto file = open("name;age\nann;31\n", "people.csv");
    click(Mode::csv);
    ASSERT_TRUE(tableShown());
    model().applyCSVChosenColumnWidths({{0, 21}});
    // Writes the mode, dialect and widths into the store; the second view can only find what was
    // saved before it loads.
    view->rememberViewState();

    auto reopened = std::make_unique<DocumentView>();
    // The store has to be set before load, which is when the saved state is applied. The second
    // view is never told about the table or the width of 21, so both must come from the store.
    reopened->setViewStateStore(&store);
    reopened->load(file, indexOf(*file));
    EXPECT_EQ(reopened->formatBar()->mode(), Mode::csv);
    EXPECT_TRUE(reopened->formatBar()->segment(Mode::csv)->isChecked());
    ASSERT_TRUE(reopened->viewport()->model().isCSVRenderingActive());
    EXPECT_EQ(reopened->viewport()->model().table().dialect()->delimiter, ";");
    EXPECT_EQ(reopened->viewport()->model().csvChosenColumnWidths(), (std::map<int, int>{{0, 21}}));
}

// MARK: Language choice

TEST_F(LanguageChoiceTest, TheMenuNamesTheDetectedLanguageAndChecksTheChoice) {
    open("{\"a\": 1}\n", "data.json");
    QObject owner;
    // The automatic entry comes first and names the detected language, then a separator and the
    // languages that can be chosen. The owner object holds the items and is used again for the
    // second file.
    EXPECT_EQ(titles(view->languageMenuItems(&owner)),
              (QStringList{"Automatic (JSON)", "—", "Plain Text", "JSON", "Markdown", "SQL", "Shell Script", "XML",
                           "YAML"}));
    EXPECT_EQ(checked(), "Automatic (JSON)");

    chooseFromStatusBar("Plain Text");
    // A choice is kept by the view and reaches the viewport model, so both are checked.
    EXPECT_EQ(view->chosenLanguage()->identifier, Language::plain().identifier);
    EXPECT_EQ(model().language().identifier, Language::plain().identifier);
    EXPECT_EQ(checked(), "Plain Text");
    EXPECT_EQ(buttonTitle(), "Plain Text");

    chooseFromStatusBar("Automatic (JSON)");
    // Automatic is stored as no choice at all. The menu then marks the automatic entry, while the
    // button shows only the name of the detected language.
    EXPECT_FALSE(view->chosenLanguage());
    EXPECT_EQ(checked(), "Automatic (JSON)");
    EXPECT_EQ(buttonTitle(), "JSON");

    // Opening another file changes the name in the automatic entry, which follows the document
    // shown.
    open("#!/bin/sh\necho hi\n", "run.sh");
    EXPECT_EQ(titles(view->languageMenuItems(&owner)).front(), "Automatic (Shell Script)");
}

} // namespace
} // namespace quorvex::testing
