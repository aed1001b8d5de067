/*
 * Builds two chord tables, one for the viewport and one for the menus, each on first use, and
 * answers lookups by walking them from the front. The viewport's table comes first: the theme's
 * standard keys, then this program's own chords, then the added ones. The menu table is built
 * against it and drops chords that the viewport or the desktop has. Order carries meaning in both:
 * an earlier entry wins a contested chord, and a command's first entry is the one shown. The theme
 * is read once, so the application object must exist before the first lookup.
 */
#include "Views/Viewport/KeyBindings.hpp"

#include <QList>

#include <algorithm>

namespace quorvex {

namespace {

using C = ViewportCommand;

// Rows are taken in table order, so when a theme gives two standard keys the same chord, the row
// listed first gets it and the later one goes without.
struct StandardBinding {
    QKeySequence::StandardKey key;
    ViewportCommand command;
};

// Movement has standard keys on every desktop Qt knows.
constexpr StandardBinding standardBindings[] = {
    {QKeySequence::MoveToPreviousChar, C::moveLeft},
    {QKeySequence::MoveToNextChar, C::moveRight},
    {QKeySequence::MoveToPreviousLine, C::moveUp},
    {QKeySequence::MoveToNextLine, C::moveDown},
    {QKeySequence::SelectPreviousChar, C::moveLeftAndModifySelection},
    {QKeySequence::SelectNextChar, C::moveRightAndModifySelection},
    {QKeySequence::SelectPreviousLine, C::moveUpAndModifySelection},
    {QKeySequence::SelectNextLine, C::moveDownAndModifySelection},
    {QKeySequence::MoveToPreviousWord, C::moveWordLeft},
    {QKeySequence::MoveToNextWord, C::moveWordRight},
    {QKeySequence::SelectPreviousWord, C::moveWordLeftAndModifySelection},
    {QKeySequence::SelectNextWord, C::moveWordRightAndModifySelection},
    {QKeySequence::MoveToStartOfLine, C::moveToLeftEndOfLine},
    {QKeySequence::MoveToEndOfLine, C::moveToRightEndOfLine},
    {QKeySequence::SelectStartOfLine, C::moveToLeftEndOfLineAndModifySelection},
    {QKeySequence::SelectEndOfLine, C::moveToRightEndOfLineAndModifySelection},
    {QKeySequence::MoveToStartOfBlock, C::moveToBeginningOfParagraph},
    {QKeySequence::MoveToEndOfBlock, C::moveToEndOfParagraph},
    {QKeySequence::SelectStartOfBlock, C::moveParagraphBackwardAndModifySelection},
    {QKeySequence::SelectEndOfBlock, C::moveParagraphForwardAndModifySelection},
    {QKeySequence::MoveToStartOfDocument, C::moveToBeginningOfDocument},
    {QKeySequence::MoveToEndOfDocument, C::moveToEndOfDocument},
    {QKeySequence::SelectStartOfDocument, C::moveToBeginningOfDocumentAndModifySelection},
    {QKeySequence::SelectEndOfDocument, C::moveToEndOfDocumentAndModifySelection},
    {QKeySequence::MoveToPreviousPage, C::pageUp},
    {QKeySequence::MoveToNextPage, C::pageDown},
    {QKeySequence::SelectPreviousPage, C::pageUpAndModifySelection},
    {QKeySequence::SelectNextPage, C::pageDownAndModifySelection},
    {QKeySequence::Delete, C::deleteForward},
    {QKeySequence::DeleteStartOfWord, C::deleteWordBackward},
    {QKeySequence::DeleteEndOfWord, C::deleteWordForward},
    {QKeySequence::DeleteEndOfLine, C::deleteToEndOfParagraph},
    {QKeySequence::InsertParagraphSeparator, C::insertNewline},
    {QKeySequence::InsertLineSeparator, C::insertNewlineIgnoringFieldEditor},
    {QKeySequence::Undo, C::undo},
    {QKeySequence::Redo, C::redo},
    {QKeySequence::Copy, C::copy},
    {QKeySequence::Cut, C::cut},
    {QKeySequence::Paste, C::paste},
    {QKeySequence::SelectAll, C::selectAll},
};

// Chords this desktop's users expect whatever the theme's standard keys list: Ctrl+Y redoes.
const KeyBinding addedBindings[] = {
    {Qt::ControlModifier | Qt::Key_Y, C::redo},
};

// Commands without a standard key, or whose standard key this desktop leaves empty. A chord
// here is used only when no standard key already took it.
const KeyBinding ownBindings[] = {
    {Qt::ControlModifier | Qt::Key_Up, C::moveToBeginningOfParagraph},
    {Qt::ControlModifier | Qt::Key_Down, C::moveToEndOfParagraph},
    {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Up, C::moveParagraphBackwardAndModifySelection},
    {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Down, C::moveParagraphForwardAndModifySelection},
    {Qt::AltModifier | Qt::Key_PageUp, C::scrollPageUp},
    {Qt::AltModifier | Qt::Key_PageDown, C::scrollPageDown},
    {Qt::AltModifier | Qt::Key_Home, C::scrollToBeginningOfDocument},
    {Qt::AltModifier | Qt::Key_End, C::scrollToEndOfDocument},
    {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_L, C::centerSelectionInVisibleArea},
    {QKeyCombination(Qt::Key_Backspace), C::deleteBackward},
    {Qt::ShiftModifier | Qt::Key_Backspace, C::deleteBackward},
    {Qt::ControlModifier | Qt::Key_K, C::deleteToEndOfParagraph},
    {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Backspace, C::deleteToBeginningOfLine},
    // Ctrl+Y redoes here; the killed text comes back with Shift added.
    {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Y, C::yank},
    {Qt::ControlModifier | Qt::Key_T, C::transpose},
    {QKeyCombination(Qt::Key_Tab), C::insertTab},
    {QKeyCombination(Qt::Key_Backtab), C::insertBacktab},
    {Qt::ShiftModifier | Qt::Key_Backtab, C::insertBacktab},
    {Qt::ControlModifier | Qt::AltModifier | Qt::Key_I, C::insertTabIgnoringFieldEditor},
    {Qt::AltModifier | Qt::Key_Return, C::insertNewlineIgnoringFieldEditor},
    {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Delete, C::deleteRow},
    {Qt::AltModifier | Qt::ShiftModifier | Qt::Key_Delete, C::deleteColumn},
};

// isMenuOnlyCommand() answers from this list alone and does not look at the chord tables, so a
// command given a chord above has to be taken out here.
constexpr ViewportCommand menuOnlyCommands[] = {
    C::deleteBackwardByDecomposingPreviousCharacter, C::insertSingleQuoteIgnoringSubstitution,
    C::insertDoubleQuoteIgnoringSubstitution, C::addRowAbove, C::addRowBelow, C::addColumnBefore, C::addColumnAfter,
};

// Fills the table in three passes, each skipping chords that an earlier entry holds, so no chord
// appears twice. Only the theme's chords are tested with isDesktopChord(); a chord put into
// ownBindings or addedBindings must be chosen clear of it by hand.
std::vector<KeyBinding> makeBindings() {
    std::vector<KeyBinding> bindings;
    auto taken = [&](QKeyCombination chord) {
        return std::any_of(bindings.begin(), bindings.end(), [&](const KeyBinding& b) { return b.chord == chord; });
    };
    for (const auto& standard : standardBindings) {
        for (const QKeySequence& sequence : QKeySequence::keyBindings(standard.key)) {
            // A lookup compares one key press, so a sequence of several presses could not match.
            if (sequence.count() != 1) continue;
            QKeyCombination chord = sequence[0];
            if (!taken(chord) && !isDesktopChord(chord)) bindings.push_back({chord, standard.command});
        }
    }
    // Coverage is judged against this copy and not the growing list. Otherwise Backspace would
    // make deleteBackward count as covered and its second chord, Shift+Backspace, would be
    // dropped.
    const std::vector<KeyBinding> standard = bindings;
    auto covered = [&](ViewportCommand command) {
        return std::any_of(standard.begin(), standard.end(), [&](const KeyBinding& b) { return b.command == command; });
    };
    for (const auto& own : ownBindings) {
        // An own chord stands in for a missing standard key: where the theme binds
        // MoveToStartOfBlock to a usable chord, Ctrl+Up is left out; where it does not, Ctrl+Up is
        // added if free.
        if (!covered(own.command) && !taken(own.chord)) bindings.push_back(own);
    }
    // These skip the coverage test, so Ctrl+Y redoes even beside a theme's Ctrl+Shift+Z. Coming
    // last, it does not displace the theme's chord as the one viewportChord() finds first.
    for (const auto& added : addedBindings)
        if (!taken(added.chord)) bindings.push_back(added);
    return bindings;
}

// The candidate chords of one menu command in order of preference: standard, own, alsoStandard.
// Either standard key may be absent.
struct MenuCandidates {
    MenuCommand command;
    std::optional<QKeySequence::StandardKey> standard;
    std::vector<QKeyCombination> own; // tried in order after the standard keys
    // A standard key whose chords are added after the own ones, so the chord shown stays the same
    // on every desktop.
    std::optional<QKeySequence::StandardKey> alsoStandard = std::nullopt;
};

using M = MenuCommand;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;

// Command is Ctrl and Option is Alt. A command answers every chord of its list that is free; the
// first of them is the one its menu item shows.
const MenuCandidates menuCandidates[] = {
    {M::newDocument, QKeySequence::New, {Ctrl | Qt::Key_N}},
    {M::openDocument, QKeySequence::Open, {Ctrl | Qt::Key_O}},
    {M::save, QKeySequence::Save, {Ctrl | Qt::Key_S}},
    {M::saveAs, QKeySequence::SaveAs, {Ctrl | Shift | Qt::Key_S}},
    {M::reloadFromDisk, std::nullopt, {Ctrl | Qt::Key_R}},
    {M::closeDocument, std::nullopt, {Ctrl | Qt::Key_W}},
    {M::quit, QKeySequence::Quit, {Ctrl | Qt::Key_Q}},
    {M::processLines, std::nullopt, {Ctrl | Shift | Qt::Key_L, Ctrl | Shift | Qt::Key_P}},
    {M::compareDocuments, std::nullopt, {Ctrl | Shift | Qt::Key_D}},
    {M::prettyPrint, std::nullopt, {Ctrl | Alt | Qt::Key_L, Ctrl | Alt | Qt::Key_P}},
    {M::showSettings, QKeySequence::Preferences, {Ctrl | Qt::Key_Comma}},
    {M::toggleInfoPane, std::nullopt, {Ctrl | Qt::Key_I}},
    {M::zoomIn, QKeySequence::ZoomIn, {Ctrl | Qt::Key_Plus}},
    {M::zoomOut, QKeySequence::ZoomOut, {Ctrl | Qt::Key_Minus}},
    {M::actualSize, std::nullopt, {Ctrl | Qt::Key_0}},
    {M::toggleInvisibles, std::nullopt, {Ctrl | Alt | Qt::Key_I, Ctrl | Shift | Qt::Key_I}},
    {M::toggleFollowing, std::nullopt, {Ctrl | Shift | Qt::Key_T}},
    {M::find, QKeySequence::Find, {Ctrl | Qt::Key_F}},
    {M::findAndReplace, std::nullopt, {Ctrl | Alt | Qt::Key_F, Ctrl | Qt::Key_H}, QKeySequence::Replace},
    {M::findNext, QKeySequence::FindNext, {Ctrl | Qt::Key_G}},
    {M::findPrevious, QKeySequence::FindPrevious, {Ctrl | Shift | Qt::Key_G}},
    {M::toggleSearchResults, std::nullopt, {Ctrl | Alt | Qt::Key_R}},
    {M::goToLine, std::nullopt, {Ctrl | Qt::Key_L}},
    {M::nextDocument, QKeySequence::NextChild, {Ctrl | Qt::Key_PageDown}},
    // Ctrl+Shift+Tab as users press it. X offers that press as Ctrl+Shift+Tab and as Ctrl+Backtab,
    // so only the first is taken (both would make it ambiguous); other platforms send it as
    // Ctrl+Shift+Backtab.
    {M::previousDocument, std::nullopt,
     {Ctrl | Shift | Qt::Key_Tab, Ctrl | Shift | Qt::Key_Backtab, Ctrl | Qt::Key_PageUp}, QKeySequence::PreviousChild},
};

// The theme's chords for a standard key, in the theme's order, without sequences of several
// presses. The list is empty when the theme binds nothing.
std::vector<QKeyCombination> singleChords(QKeySequence::StandardKey key) {
    std::vector<QKeyCombination> chords;
    for (const QKeySequence& sequence : QKeySequence::keyBindings(key))
        if (sequence.count() == 1) chords.push_back(sequence[0]);
    return chords;
}

// Walks menuCandidates in order, so an earlier command wins a chord that two of them want. For
// processLines, Ctrl+Shift+L already centres the selection in the viewport, which leaves
// Ctrl+Shift+P. For prettyPrint, Ctrl+Alt+L is a desktop chord, which leaves Ctrl+Alt+P.
std::vector<MenuKeyBinding> makeMenuBindings() {
    std::vector<MenuKeyBinding> bindings;
    auto isFree = [&](QKeyCombination chord) {
        // viewportCommand() builds the viewport's table if it is not there yet, so the viewport
        // has first choice whichever table is asked for first. makeBindings() must not look into
        // the menu table in return, as the two static initialisers would then re-enter each other.
        if (isDesktopChord(chord) || viewportCommand(chord)) return false;
        return std::none_of(bindings.begin(), bindings.end(),
                            [&](const MenuKeyBinding& b) { return b.chord == chord; });
    };
    for (const auto& candidates : menuCandidates) {
        std::vector<QKeyCombination> chords;
        if (candidates.standard) chords = singleChords(*candidates.standard);
        chords.insert(chords.end(), candidates.own.begin(), candidates.own.end());
        // Placed last so that a theme's chord cannot become the one shown while an own chord is
        // free. If a theme has Ctrl+R for Replace, it is dropped here, because reloadFromDisk
        // stands earlier and claims it.
        if (candidates.alsoStandard)
            for (QKeyCombination chord : singleChords(*candidates.alsoStandard)) chords.push_back(chord);
        // Each accepted chord counts as taken at once. When the theme's New is Ctrl+N, the same
        // chord from the own list is no longer free and is not entered twice.
        for (QKeyCombination chord : chords)
            if (isFree(chord)) bindings.push_back({chord, candidates.command});
    }
    return bindings;
}

} // namespace

const std::vector<MenuKeyBinding>& menuKeyBindings() {
    // A function static is initialised once, at the first call, and lives until the program ends,
    // so callers may keep the reference.
    static const std::vector<MenuKeyBinding> bindings = makeMenuBindings();
    return bindings;
}

// The first match is the preferred chord, as the table keeps the order of the candidates. A
// command whose candidates were all taken has none.
std::optional<QKeyCombination> menuChord(MenuCommand command) {
    for (const auto& binding : menuKeyBindings())
        if (binding.command == command) return binding.chord;
    return std::nullopt;
}

// Walks the same table in the same direction as menuChord(), which keeps the first chord here
// equal to the one shown.
QList<QKeySequence> menuChords(MenuCommand command) {
    QList<QKeySequence> chords;
    for (const auto& binding : menuKeyBindings())
        if (binding.command == command) chords.append(QKeySequence(binding.chord));
    return chords;
}

// Prefers a theme's chord to an own one, since the standard keys fill the table first. For
// deleteBackward, which has no standard row, Backspace is found before Shift+Backspace.
std::optional<QKeyCombination> viewportChord(ViewportCommand command) {
    for (const auto& binding : viewportKeyBindings())
        if (binding.command == command) return binding.chord;
    return std::nullopt;
}

// Neither this list nor contextMenuChords() is consulted when the tables are built, so a candidate
// using F10, Shift+F10 or the Menu key would not be turned down there.
QList<QKeySequence> menuBarChords() { return {QKeySequence(Qt::Key_F10)}; }

QList<QKeySequence> contextMenuChords() { return {QKeySequence(Shift | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}; }

const std::vector<KeyBinding>& viewportKeyBindings() {
    static const std::vector<KeyBinding> bindings = makeBindings();
    return bindings;
}

bool isMenuOnlyCommand(ViewportCommand command) {
    return std::find(std::begin(menuOnlyCommands), std::end(menuOnlyCommands), command) != std::end(menuOnlyCommands);
}

bool isEditingCommand(ViewportCommand command) {
    using C = ViewportCommand;
    // Relies on the order of the enum: whatever is declared from deleteBackward to yank counts as
    // editing. A text-changing command declared elsewhere needs a case below, while copy and
    // selectAll come after yank and fall through to false.
    if (command >= C::deleteBackward && command <= C::yank) return true;
    switch (command) {
    case C::undo: case C::redo: case C::cut: case C::paste:
    case C::addRowAbove: case C::addRowBelow: case C::addColumnBefore: case C::addColumnAfter:
    case C::deleteRow: case C::deleteColumn: return true;
    default: return false;
    }
}

// Modifiers must match exactly, so Shift+Left does not find the binding of Left. An unbound chord
// gives nullopt.
std::optional<ViewportCommand> viewportCommand(QKeyCombination chord) {
    // The keypad flag never changes what a key does here.
    chord = QKeyCombination(chord.keyboardModifiers() & ~Qt::KeypadModifier, chord.key());
    for (const auto& binding : viewportKeyBindings())
        if (binding.chord == chord) return binding.command;
    return std::nullopt;
}

// Shift is not examined in any of these tests, so Ctrl+Alt+Shift+Left is kept for the desktop just
// like Ctrl+Alt+Left. Both table builders use this answer to turn chords away.
bool isDesktopChord(QKeyCombination chord) {
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    const Qt::Key key = chord.key();
    // Any chord with the Meta key is left to the desktop, whatever the key.
    if (modifiers & Qt::MetaModifier) return true;
    const bool control = modifiers & Qt::ControlModifier, alt = modifiers & Qt::AltModifier;
    if (control && alt) {
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_L || key == Qt::Key_T) return true;
        if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) return true;
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return true;
    }
    // Ctrl is excluded here because the block above has its own keys: Alt+F4 is the desktop's
    // through this test and Ctrl+Alt+F4 through the function key range, while Ctrl+Alt+Space stays
    // available.
    if (alt && !control) {
        // Backtab is listed beside Tab because Qt reports Shift+Tab as that key, so Alt+Shift+Tab
        // arrives under it.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_F4 || key == Qt::Key_F2 ||
            key == Qt::Key_Space)
            return true;
    }
    return false;
}

} // namespace quorvex
