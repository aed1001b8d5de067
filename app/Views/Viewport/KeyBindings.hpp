#pragma once

#include <QKeyCombination>
#include <QKeySequence>

#include <optional>
#include <vector>

namespace quorvex {

// The viewport's commands that keys reach. Each is one method of the view.
enum class ViewportCommand {
    moveLeft, moveRight, moveUp, moveDown,
    moveLeftAndModifySelection, moveRightAndModifySelection, moveUpAndModifySelection, moveDownAndModifySelection,
    moveWordLeft, moveWordRight, moveWordLeftAndModifySelection, moveWordRightAndModifySelection,
    moveToLeftEndOfLine, moveToRightEndOfLine,
    moveToLeftEndOfLineAndModifySelection, moveToRightEndOfLineAndModifySelection,
    moveToBeginningOfParagraph, moveToEndOfParagraph,
    moveParagraphBackwardAndModifySelection, moveParagraphForwardAndModifySelection,
    moveToBeginningOfDocument, moveToEndOfDocument,
    moveToBeginningOfDocumentAndModifySelection, moveToEndOfDocumentAndModifySelection,
    pageUp, pageDown, pageUpAndModifySelection, pageDownAndModifySelection,
    scrollPageUp, scrollPageDown, scrollToBeginningOfDocument, scrollToEndOfDocument,
    centerSelectionInVisibleArea,
    // Editing.
    deleteBackward, deleteForward, deleteBackwardByDecomposingPreviousCharacter, deleteWordBackward, deleteWordForward,
    transpose, insertNewline, insertTab, insertBacktab, insertTabIgnoringFieldEditor, insertNewlineIgnoringFieldEditor,
    insertSingleQuoteIgnoringSubstitution, insertDoubleQuoteIgnoringSubstitution,
    deleteToEndOfParagraph, deleteToBeginningOfLine, yank,
    undo, redo, copy, cut, paste, selectAll,
    // Table mode.
    addRowAbove, addRowBelow, addColumnBefore, addColumnAfter, deleteRow, deleteColumn,
};

// Commands without a chord: they are chosen from menus.
bool isMenuOnlyCommand(ViewportCommand command);

struct KeyBinding {
    QKeyCombination chord;
    ViewportCommand command;
};

// The one table of the viewport's chords: Qt's standard keys of this desktop where one exists,
// else a chord that neither a standard key nor the desktop itself takes. Built once.
const std::vector<KeyBinding>& viewportKeyBindings();

std::optional<ViewportCommand> viewportCommand(QKeyCombination chord);

// The chords the desktop keeps for itself (session, window and workspace switching, screen lock).
bool isDesktopChord(QKeyCombination chord);

} // namespace quorvex
