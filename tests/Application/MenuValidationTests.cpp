/*
 * Checks menu validation with a table: each row pairs an action and an application state with the
 * enabled and checked flags expected back. States are built from one of two baselines, no document
 * or one clean titled document, and most variations go through a small helper that edits a copy,
 * so a row shows just what differs from its baseline. One loop then passes every row to
 * validateMenuItem and compares the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/MenuValidation.hpp"

using namespace quorvex;

namespace {

using A = MenuAction;

// Value-initialised, so rows built on it depend on the defaults MenuState declares; changing a
// default there can change what these rows test.
MenuState noDocument() { return {}; }

// Sets only the document, view and count. Unsaved edits, lines, a running job and the can/allows
// flags keep their defaults, which is why save and go to line are expected off for this state.
MenuState titledClean() {
    MenuState state;
    state.hasDocument = state.hasView = true;
    state.documentCount = 1;
    return state;
}

// The state is taken by value, so a change never leaks into another row. The callable must take
// its parameter by reference, as the lambdas' auto& does, or its edits would be lost.
template <typename Change> MenuState with(MenuState state, Change change) {
    change(state);
    return state;
}

// Rows fill this by position, so reordering the fields means reordering every row.
struct Case {
    std::string name;
    MenuAction action;
    MenuState state;
    // Enabled comes first, checked second: {false, true} is a greyed item that still shows its
    // mark, as when following is active but cannot be started.
    MenuItemState expected;
};

TEST(MenuValidation, FollowsTheRulesInOrder) {
    const MenuItemState on{true, false}, off{false, false};
    // Several rows set conflicting flags to pin down precedence: with unsaved edits and a running
    // job both true, save must be off. Others sit on a boundary, such as compare, off at
    // documentCount 1 and on at 2.
    const std::vector<Case> cases = {
        {"new without a document", A::newDocument, noDocument(), on},
        {"settings and About always", A::showSettings, noDocument(), on},
        {"pattern window without a document", A::showPatternLibrary, noDocument(), on},
        {"find needs a document", A::performFind, noDocument(), off},
        {"go to line needs a document", A::performGoToLine, noDocument(), off},
        {"go to line: an empty document has no line", A::performGoToLine, titledClean(), off},
        {"go to line with lines", A::performGoToLine, with(titledClean(), [](auto& s) { s.hasLines = true; }), on},
        {"zoom in is disabled without a document", A::zoomIn, noDocument(), off},
        {"actual size with a document", A::actualSize, titledClean(), on},
        {"info pane off without a document", A::toggleInfoPane, noDocument(), off},
        {"info pane checked when visible", A::toggleInfoPane,
         with(titledClean(), [](auto& s) { s.infoPaneVisible = true; }), {true, true}},
        {"invisibles always, checked when shown", A::toggleInvisibles,
         with(noDocument(), [](auto& s) { s.showsInvisibles = true; }), {true, true}},
        {"save: titled without edits", A::save, titledClean(), off},
        {"save as: titled without edits", A::saveAs, titledClean(), off},
        {"save: titled with edits", A::save, with(titledClean(), [](auto& s) { s.hasUnsavedEdits = true; }), on},
        {"save as: untitled without edits", A::saveAs, with(titledClean(), [](auto& s) { s.isUntitled = true; }), on},
        {"save without a document", A::save, with(noDocument(), [](auto& s) { s.hasUnsavedEdits = true; }), off},
        {"save waits for the running job", A::save,
         with(titledClean(), [](auto& s) { s.hasUnsavedEdits = s.isJobRunning = true; }), off},
        {"reveal: titled", A::revealInFinder, titledClean(), on},
        {"reveal: untitled", A::revealInFinder, with(titledClean(), [](auto& s) { s.isUntitled = true; }), off},
        {"close and reload need a document", A::closeDocument, noDocument(), off},
        {"reload with a document", A::reloadFromDisk, titledClean(), on},
        {"reload waits for the running job", A::reloadFromDisk, with(titledClean(), [](auto& s) { s.isJobRunning = true; }), off},
        {"compare with one document", A::compareDocuments, titledClean(), off},
        {"compare with two", A::compareDocuments, with(titledClean(), [](auto& s) { s.documentCount = 2; }), on},
        {"follow: cannot follow, but checked", A::toggleFollowing,
         with(titledClean(), [](auto& s) { s.isFollowing = true; }), {false, true}},
        {"follow: can follow", A::toggleFollowing, with(titledClean(), [](auto& s) { s.canFollow = true; }), on},
        {"follow: a view is needed", A::toggleFollowing,
         with(titledClean(), [](auto& s) { s.canFollow = true, s.hasView = false; }), off},
        {"process lines: not allowed", A::processLines, titledClean(), off},
        {"process lines: allowed", A::processLines,
         with(titledClean(), [](auto& s) { s.allowsWholeDocumentReplacement = true; }), on},
        {"process lines: busy", A::processLines,
         with(titledClean(), [](auto& s) { s.allowsWholeDocumentReplacement = s.isJobRunning = true; }), off},
        {"format: cannot format", A::formatCompact, titledClean(), off},
        {"format: can format", A::formatPrettyPrint, with(titledClean(), [](auto& s) { s.canFormat = true; }), on},
        {"convert: needs the view's consent", A::convertToUTF8, titledClean(), off},
        {"convert: offered", A::convertToUTF8, with(titledClean(), [](auto& s) { s.canConvertToUTF8 = true; }), on},
    };
    // EXPECT_EQ lets the loop continue after a mismatch, so one run reports every failing row by
    // name.
    for (const auto& c : cases) EXPECT_EQ(validateMenuItem(c.action, c.state), c.expected) << c.name;
}

} // namespace
