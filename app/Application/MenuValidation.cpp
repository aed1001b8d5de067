/*
 * Works out whether a command is enabled and checked from a snapshot of the application's state,
 * and changes nothing. The snapshot is folded into three conditions, document, view and idle,
 * which the cases combine with the flags their commands need. Nothing is kept between calls, so
 * the answer is only as fresh as the state passed in.
 */
#include "Application/MenuValidation.hpp"

namespace quorvex {

MenuItemState validateMenuItem(MenuAction action, const MenuState& state) {
    using A = MenuAction;
    const bool document = state.hasDocument;
    const bool view = state.hasDocument && state.hasView;
    // Commands that start a long job wait while one runs: there is one job slot.
    const bool idle = !state.isJobRunning;
    switch (action) {
    case A::none:
    case A::newDocument:
        return {true, false};
    case A::toggleFollowing:
        // The check mark ignores view and canFollow, so a followed document stays checked even
        // while the item is disabled.
        return {view && state.canFollow, document && state.isFollowing};
    case A::processLines:
        return {view && state.allowsWholeDocumentReplacement && idle, false};
    case A::formatPrettyPrint:
    case A::formatCompact:
        return {view && state.canFormat && idle, false};
    case A::compareDocuments:
        return {state.documentCount >= 2 && idle, false};
    case A::save:
    case A::saveAs:
        // An untitled document passes without edits; a titled one with none disables both
        // commands.
        return {document && (state.hasUnsavedEdits || state.isUntitled) && idle, false};
    case A::convertToUTF8:
        return {view && state.canConvertToUTF8 && idle, false};
    case A::closeDocument:
        return {document, false};
    // A reload maps the file anew, which a long job over the document must not see.
    case A::reloadFromDisk:
        return {document && idle, false};
    case A::revealInFinder:
        return {document && !state.isUntitled, false};
    case A::toggleInfoPane:
        return {document, document && state.infoPaneVisible};
    case A::toggleInvisibles:
        return {true, state.showsInvisibles};
    case A::performGoToLine:
        return {document && state.hasLines, false};
    case A::toggleSearchResults:
    case A::performFind:
    case A::performFindReplace:
    case A::findNext:
    case A::findPrevious:
    case A::zoomIn:
    case A::zoomOut:
    case A::actualSize:
        return {document, false};
    default:
        return {true, false};
    }
}

} // namespace quorvex
