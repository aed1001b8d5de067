#pragma once

namespace quorvex {

// The commands of the application's menus and toolbar that the application itself validates.
// Edit-menu and table commands are validated by the viewport that runs them.
enum class MenuAction {
    none,
    newDocument, openDocument, openRecentDocument, clearRecentDocuments,
    save, saveAs, convertToUTF8, reloadFromDisk, revealInFinder, closeDocument, quit,
    showSettings, showAbout, checkForUpdates, installCommandLineTool,
    processLines, compareDocuments, formatPrettyPrint, formatCompact,
    toggleInfoPane, zoomIn, zoomOut, actualSize, toggleInvisibles, toggleFollowing,
    performFind, performFindReplace, findNext, findPrevious, toggleSearchResults, performGoToLine,
    showPatternLibrary, togglePatternsInICloud, selectDocument,
};

// What validation looks at; gathered from the application when a menu opens.
struct MenuState {
    bool hasDocument = false;    // an active document
    bool hasView = false;        // and its view
    int documentCount = 0;
    bool isUntitled = false;
    bool hasUnsavedEdits = false;
    bool canFollow = false;
    bool isFollowing = false;
    bool allowsWholeDocumentReplacement = false; // the viewport shows an edited document and allows it
    bool canFormat = false;
    bool canConvertToUTF8 = false;
    bool infoPaneVisible = false;
    bool hasLines = false; // Go to Line has a line to go to (an empty document has none)
    bool showsInvisibles = false;
    bool isJobRunning = false; // the progress sheet is up: no second long job may start
};

struct MenuItemState {
    bool enabled = true;
    bool checked = false;
    bool operator==(const MenuItemState&) const = default;
};

// Whether an item is enabled and checked, tested in a fixed order: the first rule that names the
// command decides.
MenuItemState validateMenuItem(MenuAction action, const MenuState& state);

} // namespace quorvex
