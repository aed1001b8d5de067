#pragma once

#include <QKeyCombination>
#include <QKeySequence>
#include <QList>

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
// Commands that change the text (undo and redo included).
bool isEditingCommand(ViewportCommand command);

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

// The application's commands that have a chord in the menus. Their chords come from the same
// table: none is one the viewport or the desktop takes, and no two commands share one.
enum class MenuCommand {
    newDocument, openDocument, save, saveAs, reloadFromDisk, closeDocument, quit,
    processLines, compareDocuments, prettyPrint, showSettings,
    toggleInfoPane, zoomIn, zoomOut, actualSize, toggleInvisibles, toggleFollowing,
    find, findAndReplace, findNext, findPrevious, toggleSearchResults, goToLine,
    nextDocument, previousDocument,
};

struct MenuKeyBinding {
    QKeyCombination chord;
    MenuCommand command;
};

const std::vector<MenuKeyBinding>& menuKeyBindings();
// The chord a menu item shows, or none.
std::optional<QKeyCombination> menuChord(MenuCommand command);
// Every chord a command answers, the shown one first.
QList<QKeySequence> menuChords(MenuCommand command);
// The chord the viewport's table gives a command, for the menu item that runs it.
std::optional<QKeyCombination> viewportChord(ViewportCommand command);

// The keys that open menus from the keyboard, as everywhere on this desktop: F10 the menu bar's
// first menu; Shift+F10 and the Menu key the context menu of the focused view.
QList<QKeySequence> menuBarChords();
QList<QKeySequence> contextMenuChords();

} // namespace quorvex
