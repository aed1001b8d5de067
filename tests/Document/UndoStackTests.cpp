/*
 * Checks how edits become undo steps, which neighbouring edits merge, and what undo and redo
 * restore and return. Edits go through the document's replace(), which records them in its
 * UndoStack; the tests then read the step lists, or walk them back and forth and compare the
 * contents. Much of the merging is judged through steps(), which reduces the undo list to
 * positions and lengths.
 */
#include <gmock/gmock.h>

#include "Document/DocumentFixture.hpp"

namespace quorvex::testing {
namespace {

// 0–19 digits and letters, LF at 20, then letters and dots: 97 bytes.
const std::string kText = "0123456789abcdefghij\nklmnopqrstuvwxyz" + std::string(60, '.');

// A half-open byte range in the text as the earlier edits left it, not in kText. Equal bounds
// insert, and an empty text deletes.
struct Edit {
    int64_t lower, upper;
    std::string inserted;
};
// The net effect of a step after merging: "abc" typed at 10 and then one backspace is {10, 2, 0},
// with no trace of the removed "c".
struct Step {
    int64_t position, insertedLength, removedLength;
    friend bool operator==(const Step&, const Step&) = default;
    // Lets a failed match print the three numbers in readable form.
    friend std::ostream& operator<<(std::ostream& out, const Step& s) {
        return out << "{" << s.position << ", " << s.insertedLength << ", " << s.removedLength << "}";
    }
};
struct MergeCase {
    const char* name;
    std::vector<Edit> edits;
    std::vector<Step> steps; // the undo list afterwards, oldest first
};

class UndoStackTest : public DocumentFixture {
protected:
    void SetUp() override { document = makeDocument(kText); }
    UndoStack& history() { return document->undoStack(); }
    void apply(const Edit& edit) {
        document->replace({edit.lower, edit.upper}, byteView(edit.inserted), std::nullopt);
    }
    std::vector<Step> steps() {
        std::vector<Step> result;
        for (const auto& entry : history().undoEntries()) {
            // Just the first operation is read below, so a real group would be reported
            // incompletely; this makes such a use fail.
            EXPECT_FALSE(entry.isGroup);
            const auto& op = entry.operations.front();
            result.push_back({op.position, op.insertedLength, op.removedLength()});
        }
        return result;
    }
    std::unique_ptr<EditedDocument> document;
};

TEST_F(UndoStackTest, MergeRulesAndTheirWalkBackAndForth) {
    // Two limits are easy to miss. A line feed, inserted or removed, stays a step of its own. A
    // deletion of 64 bytes, [21, 85), still takes in the next deleted byte and becomes {21, 0,
    // 65}, while one of 65 bytes, [21, 86), does not.
    const MergeCase cases[] = {
        {"typing run", {{10, 10, "a"}, {11, 11, "b"}, {12, 12, "c"}}, {{10, 3, 0}}},
        {"typing then backspace into the run", {{10, 10, "a"}, {11, 11, "b"}, {12, 12, "c"}, {12, 13, ""}}, {{10, 2, 0}}},
        {"backspace run", {{9, 10, ""}, {8, 9, ""}, {7, 8, ""}}, {{7, 0, 3}}},
        {"forward-delete run", {{7, 8, ""}, {7, 8, ""}, {7, 8, ""}}, {{7, 0, 3}}},
        {"typing then forward delete", {{10, 10, "a"}, {11, 12, ""}}, {{10, 1, 0}, {11, 0, 1}}},
        {"typing elsewhere", {{10, 10, "a"}, {20, 20, "b"}}, {{10, 1, 0}, {20, 1, 0}}},
        {"typing over a deleted selection", {{5, 8, ""}, {5, 5, "x"}}, {{5, 1, 3}}},
        {"inserted line feed stands alone", {{10, 10, "a"}, {11, 11, "\n"}, {12, 12, "b"}},
         {{10, 1, 0}, {11, 1, 0}, {12, 1, 0}}},
        {"removed line feed stands alone", {{20, 21, ""}, {19, 20, ""}}, {{20, 0, 1}, {19, 0, 1}}},
        {"deletion of 65 bytes stands alone", {{21, 86, ""}, {21, 22, ""}}, {{21, 0, 65}, {21, 0, 1}}},
        {"deletion of 64 bytes still merges", {{21, 85, ""}, {21, 22, ""}}, {{21, 0, 65}}},
        {"replacement then typing on", {{3, 5, "XY"}, {5, 5, "Z"}}, {{3, 3, 2}}},
        {"replacement then backspace", {{3, 5, "XY"}, {4, 5, ""}}, {{3, 1, 2}}},
        {"deletions that do not touch", {{9, 10, ""}, {3, 4, ""}}, {{9, 0, 1}, {3, 0, 1}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        document.reset();
        // A fresh document gives the case an empty history and offsets that start from kText
        // again.
        SetUp();
        for (const auto& edit : testCase.edits) apply(edit);
        EXPECT_THAT(steps(), ::testing::ElementsAreArray(testCase.steps));
        const std::string edited = contents(*document);
        // undo() returns nullopt once the list is empty, which ends the loop; redo() below does
        // the same.
        while (history().undo(*document)) {}
        EXPECT_EQ(contents(*document), kText);
        while (history().redo(*document)) {}
        EXPECT_EQ(contents(*document), edited);
    }
}

TEST_F(UndoStackTest, UndoReturnsTheFirstSelectionOrACaretAfterTheRestoredBytes) {
    document->replace({10, 10}, byteView("a"), TextSelection{10, 12});
    document->replace({11, 11}, byteView("b"), TextSelection::caret(11));
    // The two insertions merged into one step, which keeps the selection of the first and drops
    // caret(11).
    EXPECT_EQ(history().undo(*document), (TextSelection{10, 12}));
    // Redo puts the caret after the inserted bytes: 10 + 2 = 12.
    EXPECT_EQ(history().redo(*document), TextSelection::caret(12));

    // Removes [9, 10), [8, 9) and [7, 8), as three backspaces would. With no selection recorded,
    // undo sets the caret after the restored bytes: 7 + 3 = 10.
    for (int64_t at : {10, 9, 8}) document->replace({at - 1, at}, {}, std::nullopt);
    EXPECT_EQ(steps().back(), (Step{7, 0, 3}));
    EXPECT_EQ(history().undo(*document), TextSelection::caret(10));
    EXPECT_EQ(history().undo(*document), (TextSelection{10, 12}));
    EXPECT_EQ(history().undo(*document), std::nullopt);
    EXPECT_EQ(contents(*document), kText);
}

TEST_F(UndoStackTest, NewEditsEndRedoAndRedoneStepsDoNotMerge) {
    type(*document, 10, "ab");
    history().undo(*document);
    type(*document, 10, "x");
    EXPECT_TRUE(history().redoEntries().empty());

    history().undo(*document);
    history().redo(*document);
    // The "y" directly follows the "x" and would normally merge, but the step before it has been
    // redone, so it starts a new one.
    type(*document, 11, "y");
    EXPECT_THAT(steps(), ::testing::ElementsAre(Step{10, 1, 0}, Step{11, 1, 0}));
}

TEST_F(UndoStackTest, BreakingAndCompanionsStartNewSteps) {
    type(*document, 10, "ab");
    history().breakCoalescing();
    type(*document, 12, "c");
    auto companion = std::make_shared<UndoCompanion>();
    // The companion goes to the newest step, the "c", and closes it, so the "d" does not merge.
    history().attachCompanion(companion);
    type(*document, 13, "d");
    EXPECT_THAT(steps(), ::testing::ElementsAre(Step{10, 2, 0}, Step{12, 1, 0}, Step{13, 1, 0}));

    history().undo(*document);
    // The replayed step was the "d", which has no companion. The value follows the latest undo or
    // redo, so it changes again with the calls below.
    EXPECT_EQ(history().lastReplayedCompanion(), nullptr);
    history().undo(*document);
    EXPECT_EQ(history().lastReplayedCompanion(), companion);
    history().redo(*document);
    EXPECT_EQ(history().lastReplayedCompanion(), companion);
    history().redo(*document);
    EXPECT_EQ(history().lastReplayedCompanion(), nullptr);
    EXPECT_EQ(history().undo(*document), TextSelection::caret(13));
}

TEST_F(UndoStackTest, UndoingALineFeedLetsTypingMergeIntoTheRunBefore) {
    type(*document, 10, "abc");
    type(*document, 13, "\n");
    history().undo(*document);
    // With the line feed undone, the newest step is "abc" again, ending at 13 where the "d" is
    // typed. Unlike a redo, an undo leaves the step before it open to merging.
    type(*document, 13, "d");
    EXPECT_THAT(steps(), ::testing::ElementsAre(Step{10, 4, 0}));
}

TEST_F(UndoStackTest, GroupsAreOneStepUndoneLastFirstAndRedoneFirstFirst) {
    history().beginGrouping();
    document->replace({0, 1}, byteView("AA"), std::nullopt);  // "AA123…"
    document->replace({2, 4}, byteView(""), std::nullopt);    // "AA3…"
    document->replace({3, 3}, byteView("<>"), std::nullopt);  // "AA3<>4…"
    history().endGrouping();
    const std::string grouped = contents(*document);
    ASSERT_EQ(history().undoEntries().size(), 1u);
    EXPECT_TRUE(history().undoEntries()[0].isGroup);

    // Both carets come from the group's first operation, which replaced one byte at 0 with two:
    // undo gives 0 + 1, redo gives 0 + 2.
    EXPECT_EQ(history().undo(*document), TextSelection::caret(1));
    EXPECT_EQ(contents(*document), kText);
    EXPECT_EQ(history().lastReplayedCompanion(), nullptr);
    EXPECT_EQ(history().redo(*document), TextSelection::caret(2));
    EXPECT_EQ(contents(*document), grouped);
}

TEST_F(UndoStackTest, AGroupOfOneIsASingleStepThatKeepsItsOwnMerging) {
    type(*document, 10, "a");
    history().beginGrouping();
    type(*document, 11, "b");
    history().endGrouping();
    // The "b" did not join the "a" typed before the group, yet the "c" joins the "b": the group's
    // start separates steps, its end does not.
    type(*document, 12, "c");
    EXPECT_THAT(steps(), ::testing::ElementsAre(Step{10, 1, 0}, Step{11, 2, 0}));

    // A group without edits adds no entry.
    history().beginGrouping();
    history().endGrouping();
    EXPECT_EQ(history().undoEntries().size(), 2u);
}

TEST_F(UndoStackTest, RetiringRewritesOnlyOriginalPieces) {
    // The add buffer receives "x" at offset 0 and the two line feeds at 1 and 2. The line feeds
    // also keep the three edits from merging.
    document->replace({0, 2}, byteView("x"), std::nullopt);  // removes original [0, 2)
    document->replace({0, 1}, byteView("\n"), std::nullopt); // removes the added "x"
    document->replace({5, 5}, byteView("\n"), std::nullopt);
    history().undo(*document);
    history().retireOriginalPieces(3);
    const auto& undo = history().undoEntries();
    EXPECT_EQ(undo[0].operations[0].removedPieces, (std::vector<Piece>{{Piece::Source::retired(3), 0, 2}}));
    EXPECT_EQ(undo[1].operations[0].removedPieces, (std::vector<Piece>{{Piece::Source::added(), 0, 1}}));
    // An undone step holds in removedPieces what redo has to put back, here the line feed at
    // add-buffer offset 2. Added pieces keep their source when the original is retired.
    EXPECT_EQ(history().redoEntries()[0].operations[0].removedPieces,
              (std::vector<Piece>{{Piece::Source::added(), 2, 1}}));
}

TEST_F(UndoStackTest, EmptyListsGiveNothing) {
    EXPECT_EQ(history().undo(*document), std::nullopt);
    EXPECT_EQ(history().redo(*document), std::nullopt);
    EXPECT_TRUE(history().isEmpty());
}

} // namespace
} // namespace quorvex::testing
