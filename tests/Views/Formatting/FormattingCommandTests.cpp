/*
 * Tests pretty-printing and compacting of JSON and XML, from a bare viewport model up to a real
 * window. FormattingCommandTest gives the command recording hooks: a test formats, drains a run
 * loop, then reads the document, selection, undo stack and the recorded beeps, sheet titles,
 * progress and errors. DocumentViewFormattingTest sends the same command through a visible view,
 * the shared job slot and a message box. The size of the range picks the path: up to
 * largestInMemoryRange the result is there when the call returns, while a larger range is streamed
 * and needs the main queue pumped until it ends.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QObject>
#include <QTest>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Engine/EditedDocument.hpp"
#include "Engine/FileFormat.hpp"
#include "Engine/UndoStack.hpp"
#include "Formatting/DocumentFormatting.hpp"
#include "Formatting/FormattedSizeLimit.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Formatting/FormattingCommand.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Support/ScopedLocale.hpp"
#include "Views/ViewportSupport.hpp"

using namespace quorvex;
using quorvex::testing::text;
using quorvex::testing::ScopedLocale;
using quorvex::testing::english;
using quorvex::testing::german;

namespace {

// A run as the window makes it: the settings, a beep counter, the progress sheet's calls, and the
// errors the alert would show. Main-queue work runs when the test drains the loop.
class FormattingCommandTest : public quorvex::testing::ViewportFixture {
protected:
    FormattingCommandTest() {
        // The driver is registered by pointer to a member, so the destructor has to withdraw it
        // before loop is destroyed.
        Dispatch::setMainQueueDriver(&loop);
        hooks.beep = [this] { ++beeps; };
        hooks.beginProgress = [this](const QString& title) {
            // An in-memory run shows no sheet, so an empty sheetTitles tells a test which path was
            // taken.
            sheetTitles.push_back(title.toStdString());
            sheetToken = std::make_shared<CancelToken>();
            sheetShown = true;
            // The token is cancelled before the command has even received it, so a test of
            // cancelling does not depend on timing.
            if (cancelAtOnce) sheetToken->cancel();
            return sheetToken;
        };
        hooks.setProgress = [this](double fraction) {
            // The fraction is recorded before onProgress runs, so a callback that reads
            // progress.size() already counts the report it is called for.
            progress.push_back(fraction);
            if (onProgress) onProgress();
        };
        hooks.endProgress = [this] { sheetShown = false; };
    }
    ~FormattingCommandTest() override {
        // Never leave a worker waiting on this loop.
        loop.runUntil([this] { return !running(); }, std::chrono::seconds(60));
        Dispatch::setMainQueueDriver(nullptr);
    }

    // Starts a run and pumps the loop until it is over. The ASSERT returns from this helper only:
    // a timeout marks the test as failed, but the lines after the call still run.
    void format(FormattingStyle style, const Language& language = LanguageRegistry::json(),
                TextEncoding encoding = TextEncoding::utf8) {
        ++started;
        FormattingCommand::run(style, language, &owner, model, false, encoding, settings, hooks,
                               [this](const FormattingError& error, FormattingLanguage) { errors.push_back(error); });
        // An in-memory run is over at once; a streamed one ends with the sheet.
        ASSERT_TRUE(loop.runUntil([this] { return !running(); }, std::chrono::seconds(120)));
    }
    // Follows the flag the sheet hooks set. It stays false for an in-memory run, so a wait on it
    // then ends at once.
    bool running() const { return sheetShown; }

    std::string contents() const { return text(model.document()->bytes({0, model.document()->length()})); }
    size_t undoSteps() const { return model.document()->undoStack().undoEntries().size(); }

    Dispatch::RunLoop loop;
    // The order of these three matters: members are built from top to bottom, and defaults needs
    // the folder just as settings needs defaults.
    quorvex::testing::TempDir settingsFolder;
    UserDefaults defaults{settingsFolder.file("defaults.json")};
    AppSettings settings{defaults};
    QObject owner;
    FormattingCommand::Hooks hooks;
    int started = 0;
    int beeps = 0;
    bool sheetShown = false;
    bool cancelAtOnce = false;
    std::vector<std::string> sheetTitles;
    // The same token the run received from beginProgress, so cancelling it here reaches the run.
    std::shared_ptr<CancelToken> sheetToken;
    std::vector<double> progress;
    std::function<void()> onProgress;
    std::vector<FormattingError> errors;
};

} // namespace

// Each case is a round trip: format, compare text and selection, then undo once and expect the
// input back. That single undo is enough only because the whole replacement is recorded as one
// step.
TEST_F(FormattingCommandTest, FormatsTheSelectionOrTheWholeDocumentInOneUndoableEdit) {
    struct Case {
        const char* name;
        FormattingStyle style;
        const Language& language;
        std::string input;
        std::optional<TextSelection> selection;
        std::string expected;
        // A formatted selection ends up selected over its result, a whole document with the caret
        // at 0. In the selection case the 9 bytes from 5 to 14 shrink to the 5 bytes of "[1,2]",
        // which gives {5, 10}. The selection goes in with its larger offset first and comes back
        // with the smaller one first.
        std::optional<TextSelection> after;
    };
    // With a width of 0 no filled array or object stays on one line, so [1,2] is spread over one
    // line per element. At 80, as in the next test, it would stay whole.
    settings.setJsonLineWidth(0);
    const Case cases[] = {
        {"whole JSON, pretty", FormattingStyle::pretty, LanguageRegistry::json(), "{\"a\":[1,2]}",
         std::nullopt, "{\n  \"a\": [\n    1,\n    2\n  ]\n}", TextSelection::caret(0)},
        {"whole XML, compact", FormattingStyle::compact, LanguageRegistry::xml(), "<a>\n  <b>x</b>\n</a>\n",
         std::nullopt, "<a><b>x</b></a>\n", TextSelection::caret(0)},
        {"a selection only, selected afterwards", FormattingStyle::compact, LanguageRegistry::json(),
         "keep\n[ 1 , 2 ]\nkeep", TextSelection{14, 5}, "keep\n[1,2]\nkeep", TextSelection{5, 10}},
        {"a caret counts as no selection", FormattingStyle::compact, LanguageRegistry::json(), "[ 1 ]",
         TextSelection::caret(3), "[1]", TextSelection::caret(0)},
        {"CR LF line breaks kept", FormattingStyle::pretty, LanguageRegistry::json(), "[1]\r\n",
         std::nullopt, "[\r\n  1\r\n]\r\n", TextSelection::caret(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = show(c.input);
        // The breaks the formatter adds follow the document's newline bytes, so "[1]" has to grow
        // CR LF breaks inside the brackets and not bare LF ones.
        if (c.input.find("\r\n") != std::string::npos) document->setNewlineBytes({'\r', '\n'});
        model.setSelection(c.selection);
        format(c.style, c.language);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(contents(), c.expected);
        EXPECT_EQ(model.selection(), c.after);
        EXPECT_EQ(undoSteps(), 1u);
        document->undoStack().undo(*document);
        EXPECT_EQ(contents(), c.input);
    }
    // The inputs are a few bytes long, so none of the cases may reach the streamed path.
    EXPECT_TRUE(sheetTitles.empty());
    EXPECT_EQ(beeps, 0);
}

TEST_F(FormattingCommandTest, FollowsTheSettingsOfEachLanguage) {
    show("{\"a\":[1,2]}");
    settings.setJsonIndentation(FormattingOptions::Indentation::tab);
    settings.setJsonLineWidth(80);
    settings.setJsonSpacesAfterSeparators(false);
    format(FormattingStyle::pretty);
    EXPECT_EQ(contents(), "{\"a\":[1,2]}"); // fits the width, and no spaces were asked for
    // The separator setting is still off here, yet the expected text has a space after the colon:
    // once the object is broken over lines, the setting does not remove it.
    settings.setJsonLineWidth(0);
    format(FormattingStyle::pretty);
    EXPECT_EQ(contents(), "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t]\n}");

    show("<a><b c=\"1\" d=\"2\">x</b></a>");
    settings.setXmlIndentation(FormattingOptions::Indentation::fourSpaces);
    // Only a, which has a child element, is broken up. The element b holds plain text and stays on
    // one line with its attributes.
    format(FormattingStyle::pretty, LanguageRegistry::xml());
    EXPECT_EQ(contents(), "<a>\n    <b c=\"1\" d=\"2\">x</b>\n</a>");
}

// The result equals the input byte for byte, and an undo step for it would be one that visibly
// does nothing.
TEST_F(FormattingCommandTest, AFormattedDocumentRecordsNothing) {
    show("[1]");
    format(FormattingStyle::compact);
    EXPECT_EQ(contents(), "[1]");
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FormattingCommandTest, ErrorsArePlacedInTheWholeDocumentAndChangeNothing) {
    struct Case {
        const char* name;
        std::string input;
        TextSelection selection;
        TextEncoding encoding;
        int64_t line, column, offset;
    };
    const Case cases[] = {
        // The selection starts inside line 2, after three two-byte characters ("ééé" is 6 bytes);
        // the second comma is the line's 7th character.
        {"UTF-8 columns in characters", "first\n\xC3\xA9\xC3\xA9\xC3\xA9[1,,2]\n", {12, 19}, TextEncoding::utf8, 2, 7, 15},
        {"single-byte columns in bytes", "first\n\xE9\xE9\xE9[1,,2]\n", {9, 16}, TextEncoding::windows1252, 2, 7, 12},
        {"a selection over several lines", "x\n[\n1,\n,2]\n", {2, 10}, TextEncoding::utf8, 4, 1, 7},
        {"a range at the start keeps the formatter's position", "[1,\n,2]", {0, 7}, TextEncoding::utf8, 2, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        show(c.input);
        model.setSelection(c.selection);
        // The encoding decides how many bytes make up a column. The first two cases both expect
        // column 7, but the three characters before the bracket take 6 bytes in UTF-8 and 3 in
        // Windows-1252, so the offsets are 15 and 12.
        format(FormattingStyle::pretty, LanguageRegistry::json(), c.encoding);
        // This has to be an ASSERT, since the lines below index errors[0].
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].line(), c.line);
        EXPECT_EQ(errors[0].column(), c.column);
        EXPECT_EQ(errors[0].offset(), c.offset);
        // The caret replaces the selection that was to be formatted, so the user lands on the
        // error itself.
        EXPECT_EQ(model.selection(), TextSelection::caret(c.offset));
        EXPECT_EQ(contents(), c.input);
        EXPECT_EQ(undoSteps(), 0u);
    }
}

TEST_F(FormattingCommandTest, TheAlertGroupsDigitsInTheUsersLocale) {
    // The arguments are message, line, column and offset. The offset of 99 does not appear in the
    // text shown to the user.
    FormattingError error("Unexpected \",\"", 12345, 1000, 99);
    EXPECT_EQ(FormattingCommand::errorTitle(FormattingLanguage::xml).toStdString(), "The XML could not be formatted");
    for (auto [locale, expected] : {std::pair{english(), "Unexpected \",\" at line 12,345, column 1,000. Nothing was changed."},
                                    std::pair{german(), "Unexpected \",\" at line 12.345, column 1.000. Nothing was changed."}}) {
        // Lives for one pass of the loop, so each locale is undone before the next one is set.
        ScopedLocale user(locale);
        EXPECT_EQ(FormattingCommand::errorText(error).toStdString(), expected);
    }
}

TEST_F(FormattingCommandTest, WhatCannotBeFormattedOnlyBeeps) {
    show("[ 1 ]");
    format(FormattingStyle::compact, LanguageRegistry::markdown());
    EXPECT_EQ(beeps, 1);
    // The text is valid JSON and JSON is the default language of format(), so being read-only is
    // the reason left for the refusal that follows.
    model.document()->setEditable(false);
    format(FormattingStyle::compact);
    // The counter carries over from the Markdown attempt, so 2 means one further beep.
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(FormattingCommand::canFormat(FormattingLanguage::json, model, true));
    EXPECT_EQ(contents(), "[ 1 ]");
    EXPECT_TRUE(errors.empty());
}

namespace {

// A JSON array of exactly length bytes: "[1, 1, …, 1]" padded with spaces before the bracket.
std::string jsonOfLength(int64_t length) {
    // Each pass adds 3 bytes and runs only while one more, for the closing bracket, still fits;
    // spaces fill the 0 to 2 bytes left over. For length 10 the text grows from 2 to 5 to 8 bytes,
    // gets one space, and the bracket makes 10. The length must be at least 3, the size of "[1]",
    // or the padding count would go below zero.
    std::string json = "[1";
    while (int64_t(json.size()) + 4 <= length) json += ", 1";
    json.append(size_t(length - 1 - int64_t(json.size())), ' ');
    return json + "]";
}

} // namespace

TEST_F(FormattingCommandTest, RangesOverFourMebibytesAreStreamedBehindTheSheet) {
    // The two lengths sit on either side of the switch: the first is the longest range handled in
    // memory, the second, one byte longer, is the shortest that is streamed.
    for (int64_t length : {FormattingCommand::largestInMemoryRange, FormattingCommand::largestInMemoryRange + 1}) {
        SCOPED_TRACE(length);
        // The hooks only append, so what an earlier pass recorded has to be dropped.
        sheetTitles.clear();
        progress.clear();
        const std::string input = jsonOfLength(length);
        ASSERT_EQ(int64_t(input.size()), length);
        show(input);
        format(FormattingStyle::compact);
        EXPECT_TRUE(errors.empty());
        std::string compact = input;
        // Removing every space gives the right compact form only because this input has no
        // strings, in which spaces would have to survive.
        std::erase(compact, ' ');
        EXPECT_EQ(contents(), compact);
        EXPECT_EQ(undoSteps(), 1u);
        // A streamed run holds the document read-only while it works, so it has to be given back
        // editable.
        EXPECT_TRUE(model.document()->isEditable());
        if (length > FormattingCommand::largestInMemoryRange) {
            EXPECT_EQ(sheetTitles, std::vector<std::string>{"Formatting JSON\u2026"});
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.front(), 0);
        } else {
            EXPECT_TRUE(sheetTitles.empty());
        }
        model.document()->undoStack().undo(*model.document());
        EXPECT_EQ(contents(), input);
    }
}

// Deep nesting indents every line by its depth: 60 KB of brackets would pretty-print to 1.8 GB.
// Both paths stop once the output passes the limit, say the limit, and change nothing.
TEST_F(FormattingCommandTest, DeepNestingIsRefusedOnceTheOutputPassesTheLimit) {
    ScopedLocale user(english());
    // These two lines look at the machine's own bound and so have to come before the override
    // below.
    EXPECT_GT(FormattedSizeLimit::machineBound(), 0);
    EXPECT_LE(FormattedSizeLimit::machineBound(), FormattedSizeLimit::largestMachineBound);
    FormattedSizeLimit::setMachineBoundForTesting(64 << 20);
    // The override is set through a static function and would outlast this test. A destructor
    // takes it back even when a failed ASSERT leaves the test early.
    struct Reset {
        ~Reset() { FormattedSizeLimit::setMachineBoundForTesting(std::nullopt); }
    } reset;
    auto nested = [](int64_t depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    const std::string deepInMemory = nested(30'000);
    // Half the in-memory limit plus one, doubled by the closing brackets, comes out just above
    // that limit, so this input is streamed while the 60,000 bytes of the first are not.
    const std::string deepStreamed = nested(FormattingCommand::largestInMemoryRange / 2 + 1);
    for (const std::string* input : {&deepInMemory, &deepStreamed}) {
        SCOPED_TRACE(input->size());
        errors.clear();
        show(*input);
        const int64_t added = model.document()->addBuffer().count();
        format(FormattingStyle::pretty);
        ASSERT_EQ(errors.size(), 1u);
        // 64 << 20 is 67,108,864 bytes, which is 67.1 in decimal megabytes.
        EXPECT_EQ(errors[0].message(), "The formatted text passes the size limit of 67.1 MB");
        // Placed at the slice being formatted when the output passed the limit.
        EXPECT_EQ(errors[0].line(), 1);
        EXPECT_EQ(model.selection(), TextSelection::caret(errors[0].offset()));
        EXPECT_EQ(contents(), *input);
        EXPECT_EQ(undoSteps(), 0u);
        // Output of a refused run may remain in the add buffer without being part of the text, but
        // never more of it than the limit allows.
        EXPECT_LE(model.document()->addBuffer().count() - added, int64_t(64 << 20));
    }
    // Text whose output stays below the limit is formatted as always.
    errors.clear();
    // A hundred levels come to only about 20 KB of output, far below the limit.
    show(nested(100));
    format(FormattingStyle::pretty);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(undoSteps(), 1u);
}

// An error that is not the formatter's own never shows a C++ name.
TEST(FormattingErrors, ALibraryErrorIsToldInWords) {
    // No document is passed, so only the wording is checked here and not the placing of the error.
    EXPECT_EQ(DocumentFormatting::locatedInDocument(std::bad_alloc(), 0, nullptr, TextEncoding::utf8).message(),
              "There is not enough memory for this.");
    // The same sentence is expected when a streamed run fails because of an edit in the middle of
    // it.
    EXPECT_EQ(DocumentFormatting::locatedInDocument(StreamedFormatting::Interrupted(), 0, nullptr, TextEncoding::utf8).message(),
              "The document changed while it was being formatted");
}

TEST_F(FormattingCommandTest, ASixtyFourMebibyteDocumentIsFormattedInTheBackground) {
    std::string input = "[";
    // Each object takes 28 bytes with its comma, so the loop passes 64 MiB by at most 27 bytes and
    // the extra 64 keep the string from reallocating. The last comma is then overwritten by the
    // closing bracket.
    input.reserve((64u << 20) + 64);
    while (input.size() < (64u << 20)) input += "{\"key\":\"value\",\"n\":[1,2,3]},";
    input.back() = ']';
    show(input);
    // With the whole text selected, the run has to end with the whole result selected, not with
    // the caret at 0.
    model.setSelection(TextSelection{0, int64_t(input.size())});
    format(FormattingStyle::pretty);
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(sheetTitles.size(), 1u);
    EXPECT_GT(progress.size(), 10u);
    const int64_t formattedLength = model.document()->length();
    EXPECT_GT(formattedLength, int64_t(input.size()));
    EXPECT_EQ(model.selection(), (TextSelection{0, formattedLength}));
    // The first 46 bytes reach just past the key of the second object. That is enough to see that
    // an object which fits the line width stays on one line, with a break and an indent before the
    // next.
    EXPECT_EQ(text(model.document()->bytes({0, 46})), "[\n  {\"key\": \"value\", \"n\": [1, 2, 3]},\n  {\"key\"");
    EXPECT_EQ(undoSteps(), 1u);
    model.document()->undoStack().undo(*model.document());
    // A plain comparison, since EXPECT_EQ would print both texts of 64 MiB on a failure.
    EXPECT_TRUE(contents() == input);
}

TEST_F(FormattingCommandTest, AnEditDuringAStreamedRunFailsItAndChangesNothingElse) {
    const std::string input = jsonOfLength(FormattingCommand::largestInMemoryRange + 100);
    struct Case {
        const char* name;
        std::function<void(EditedDocument&)> interfere;
        std::string expected;
        // The one step in the first case is the interfering edit's own. Bytes that are appended
        // but not placed in the text change neither the contents nor the undo stack.
        size_t undoSteps;
    };
    const Case cases[] = {
        // Stands for anything that gets past the read-only document: an undo, a reload.
        {"an edit", [](EditedDocument& document) { document.replace({0, 0}, byteView(" "), std::nullopt); }, " " + input, 1},
        // Bytes added behind the run's back: its later pieces would land after them.
        {"bytes added", [](EditedDocument& document) { document.appendAdded(byteView("x")); }, input, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        progress.clear();
        auto document = show(input);
        onProgress = [&] {
            // Strikes at the second report, when the run is under way, and only once, because
            // progress grows with each report.
            if (progress.size() == 2) c.interfere(*document);
        };
        format(FormattingStyle::compact);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].message(), "The document changed while it was being formatted");
        EXPECT_TRUE(contents() == c.expected);
        EXPECT_EQ(undoSteps(), c.undoSteps);
        EXPECT_TRUE(document->isEditable());
    }
}

TEST_F(FormattingCommandTest, CancellingOrClosingLeavesTheDocumentAsItWas) {
    const std::string input = jsonOfLength(FormattingCommand::largestInMemoryRange + 100);
    auto document = show(input);
    cancelAtOnce = true;
    format(FormattingStyle::compact);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(contents() == input);
    EXPECT_EQ(undoSteps(), 0u);

    // The view closes while the run is under way: no completion, nothing changed.
    cancelAtOnce = false;
    // A separate owner, so that it can be destroyed while the model and its document live on.
    auto closing = std::make_unique<QObject>();
    bool completed = false;
    FormattingCommand::formatStreamed(closing.get(), model, {0, document->length()},
                                      FormattingCommand::formatter(FormattingLanguage::json, FormattingStyle::compact,
                                                                   settings, *document, TextEncoding::utf8),
                                      TextEncoding::utf8, "JSON", hooks, [&](auto) { completed = true; });
    closing.reset();
    // The document stays read-only after its owner is gone, until the loop has been drained far
    // enough to end the run. That makes isEditable() the thing to wait for.
    EXPECT_FALSE(document->isEditable());
    ASSERT_TRUE(loop.runUntil([&] { return document->isEditable(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(completed);
    EXPECT_TRUE(contents() == input);
    // Cleared by hand so that the fixture's destructor, which waits while the flag is set, does
    // not depend on the closed owner's run having called endProgress.
    sheetShown = false;
}

// The command on a real document view, as the menu runs it: the job slot's sheet for a large
// range, the alert on the window for an error.
namespace {

class DocumentViewFormattingTest : public quorvex::testing::DocumentFixture {
protected:
    void SetUp() override {
        // Main-queue work goes through Qt's event loop here, so the qWaitFor calls in the tests
        // are what deliver it.
        Dispatch::setMainQueueDriver(&mainQueue);
        view.resize(600, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Runs before the members are destroyed, so the driver is withdrawn while mainQueue still
    // exists.
    void TearDown() override { Dispatch::setMainQueueDriver(nullptr); }

    // The detected file format decides whether the command applies at all: after opening notes.md,
    // canFormat() is false.
    void open(const std::string& contents, const std::string& name) {
        auto file = mapFile(name, contents);
        view.load(file, indexOf(*file));
        view.setFileFormat(FileFormat::detect(*file));
    }
    std::string contents() const { return text(view.document()->bytes({0, view.document()->length()})); }

    QtMainQueueDriver mainQueue;
    quorvex::testing::TempDir settingsFolder;
    UserDefaults defaults{settingsFolder.file("defaults.json")};
    AppSettings settings{defaults};
    DocumentView view;
};

} // namespace

TEST_F(DocumentViewFormattingTest, ALargeRangeRunsBehindTheWindowsProgressSheet) {
    std::string input = jsonOfLength(FormattingCommand::largestInMemoryRange + 1);
    open(input, "large.json");
    ASSERT_TRUE(FormattingCommand::canFormat(&view));
    FormattingCommand::run(FormattingStyle::compact, view, settings);
    // No events have been processed since run() returned, so the sheet and the read-only document
    // can be checked before the run is able to finish.
    SaveProgressSheet* sheet = LongJobSlot::shared().sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text().toStdString(), "Formatting JSON\u2026");
    EXPECT_FALSE(view.document()->isEditable());
    ASSERT_TRUE(QTest::qWaitFor([] { return !LongJobSlot::shared().isBusy(); }, 60'000));
    std::erase(input, ' ');
    EXPECT_TRUE(contents() == input);
    EXPECT_TRUE(view.document()->isEditable());
}

TEST_F(DocumentViewFormattingTest, AnErrorIsShownOnTheWindowWithTheCaretOnIt) {
    open("{\"a\": <b>1</b>}", "broken.json");
    // The caret starts away from the error, so its final place shows that the command moved it.
    view.viewport()->model().setSelection(TextSelection::caret(3));
    FormattingCommand::run(FormattingStyle::pretty, view, settings);
    QMessageBox* alert = nullptr;
    // The condition is polled for both existence and visibility, and it leaves the pointer in
    // alert for the checks below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = view.window()->findChild<QMessageBox*>()) && alert->isVisible(); }, 20'000));
    EXPECT_EQ(alert->text().toStdString(), "The JSON could not be formatted");
    auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    // This document contains tags. As plain text the label shows any that the message quotes as
    // they were typed, where rich text would render them.
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_NE(informative->text().toStdString().find("at line 1, column 7. Nothing was changed."), std::string::npos)
        << informative->text().toStdString();
    EXPECT_EQ(contents(), "{\"a\": <b>1</b>}");
    // Offset 6 is the first "<", after the five bytes of {"a": and a space. The alert's column 7
    // is the same place counted from 1.
    EXPECT_EQ(view.viewport()->model().selection(), TextSelection::caret(6));
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.window()->findChild<QMessageBox*>(); }, 20'000));

    open("# notes", "notes.md");
    EXPECT_FALSE(FormattingCommand::canFormat(&view));
}

// The refusal of a deeply nested document reaches the window's alert in words, with the limit as
// the user's locale writes it.
TEST_F(DocumentViewFormattingTest, TheSizeLimitIsToldInTheWindowsAlert) {
    ScopedLocale user(german());
    // 16 << 20 is 16,777,216 bytes, which the German locale writes as 16,8 MB.
    FormattedSizeLimit::setMachineBoundForTesting(16 << 20);
    struct Reset {
        ~Reset() { FormattedSizeLimit::setMachineBoundForTesting(std::nullopt); }
    } reset;
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    open(deep, "deep.json");
    FormattingCommand::run(FormattingStyle::pretty, view, settings);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = view.window()->findChild<QMessageBox*>()) && alert->isVisible(); }, 20'000));
    EXPECT_EQ(alert->text().toStdString(), "The JSON could not be formatted");
    const std::string informative = alert->informativeText().toStdString();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The column is left open, as it depends on where the output passed the limit.
    EXPECT_EQ(informative.rfind("The formatted text passes the size limit of 16,8 MB at line 1, column ", 0), 0u) << informative;
    EXPECT_TRUE(informative.ends_with(". Nothing was changed.")) << informative;
    EXPECT_TRUE(contents() == deep);
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.window()->findChild<QMessageBox*>(); }, 20'000));
}

// The view goes away while its large range is formatted: the run applies nothing, and the job
// slot is free again, so Save and the other long jobs are not left disabled.
TEST_F(DocumentViewFormattingTest, AViewClosedDuringAStreamedRunFreesTheJobSlot) {
    const std::string input = jsonOfLength(FormattingCommand::largestInMemoryRange + 1);
    auto closing = std::make_unique<DocumentView>();
    auto file = mapFile("closing.json", input);
    closing->load(file, indexOf(*file));
    closing->setFileFormat(FileFormat::detect(*file));
    closing->resize(600, 400);
    closing->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(closing.get()));
    // Shares ownership of the document, so its text can still be read once the view is destroyed.
    std::shared_ptr<EditedDocument> document = closing->viewport()->model().sharedDocument();
    FormattingCommand::run(FormattingStyle::compact, *closing, settings);
    ASSERT_TRUE(LongJobSlot::shared().isBusy());
    closing->close();
    closing.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return !LongJobSlot::shared().isBusy(); }, 60'000));
    EXPECT_TRUE(text(document->bytes({0, document->length()})) == input);
}
