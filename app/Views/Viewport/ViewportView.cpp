/*
 * Connects a viewport model and its editor to Qt: events go in, and a painted picture comes out.
 * Keys are first claimed as shortcut overrides, then routed by the model to a command, typed text,
 * browsing or the parent; perform sends commands to the model or the editor. Mouse presses set an
 * anchor that later moves and autoscroll ticks extend from. When the model asks for display, a
 * repaint builds one ViewportFrame and draws it in layers. The model and the painting share one
 * row measurer, so a font change must reach the model before the old measurer goes.
 */
#include "Views/Viewport/ViewportView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "Engine/EditedDocument.hpp"
#include "Views/Viewport/ViewportFrame.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Platform/Qt/PaletteLook.hpp"
#include "Settings/Qt/EditorFont.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace {

// Takes red, green and blue from the high to the low byte: 0x336699 gives 51, 102, 153, fully
// opaque.
QColor rgb(uint32_t value) { return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF); }

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// The constructor copies the characters, so the result does not depend on the argument's lifetime.
// Passing the length keeps embedded null characters.
QString qString(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

QRectF qRect(const FrameRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

std::u16string u16(const QString& text) { return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())); }

KeyPress keyPress(const QKeyEvent* event);

// Keys that are not listed become other; what they do is then found from the full key combination
// or from the text they type.
KeyPress::Key navigationKey(int key) {
    switch (key) {
    case Qt::Key_Left: return KeyPress::Key::left;
    case Qt::Key_Right: return KeyPress::Key::right;
    case Qt::Key_Up: return KeyPress::Key::up;
    case Qt::Key_Down: return KeyPress::Key::down;
    case Qt::Key_Home: return KeyPress::Key::home;
    case Qt::Key_End: return KeyPress::Key::end;
    case Qt::Key_PageUp: return KeyPress::Key::pageUp;
    case Qt::Key_PageDown: return KeyPress::Key::pageDown;
    default: return KeyPress::Key::other;
    }
}

} // namespace

// The model takes a reference to the measurer in the initialiser list. Members are initialised in
// the order they are declared, so measurer_ has to stay declared ahead of model_.
ViewportView::ViewportView(QWidget* parent)
    : QWidget(parent), measurer_(std::make_unique<QtRowMeasurer>(EditorFont::font(std::nullopt, defaultFontSize))), model_(*measurer_) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background of such a widget, so paintEvent has to cover all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    blinkTimer_.setInterval(caretBlinkMilliseconds);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] { model_.blinkTick(); });
    model_.needsDisplay = [this] { update(); };
    // The model decides when the caret blinks; the timer merely follows, and causes no wakeups
    // while blinking is off.
    model_.onCaretBlinkChange = [this](bool running) {
        if (running) {
            blinkTimer_.start();
        } else {
            blinkTimer_.stop();
        }
    };
    model_.beep = [] { SystemBeep::play(); };
    setAttribute(Qt::WA_InputMethodEnabled);
    // Without tracking, moves arrive just while a button is held, and the pointer could not change
    // shape over a column divider.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // A zero interval fires once the event loop has handled its pending events, which makes this
    // timer the idle hook for layOutAheadSlice.
    layOutAheadTimer_.setInterval(0);
    connect(&layOutAheadTimer_, &QTimer::timeout, this, [this] { layOutAheadSlice(); });
    autoscrollTimer_.setInterval(autoscrollMilliseconds);
    connect(&autoscrollTimer_, &QTimer::timeout, this, [this] { autoscrollTick(); });

    // The clipboard carries plain text only.
    editor_.writeClipboard = [](const std::u16string& text) { QGuiApplication::clipboard()->setText(qString(text)); };
    editor_.readClipboard = []() -> std::optional<ViewportEditor::SharedText> {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasText()) return std::nullopt;
        // The clipboard's own string, shared rather than copied: pastes may be huge.
        auto text = std::make_shared<const QString>(data->text());
        // The string view points into the QString's buffer, so the shared pointer travels with it
        // and keeps the characters alive for as long as the paste needs them.
        return ViewportEditor::SharedText{
            std::u16string_view(reinterpret_cast<const char16_t*>(text->utf16()), std::size_t(text->size())), text};
    };
    // Asks for the kind of data alone, so enabling the Paste item does not fetch the text itself.
    editor_.clipboardHasText = [] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasText();
    };
    editor_.presentSelectionTooLarge = [this] {
        auto alert = Alert::make(QMessageBox::Warning, tr("Selection Too Large"), tr("Selection Too Large"),
                                 tr("Quorvex caps a single copy at 64 MB. Make a smaller selection."), QMessageBox::Ok, this);
        alert->setWindowModality(Qt::ApplicationModal);
        alert->exec();
    };
    editor_.discardMarkedText = [] { QGuiApplication::inputMethod()->reset(); };
    // Each step runs from the event loop, after input already waiting there. Because the view is
    // passed as context, a step still pending when the view is destroyed is dropped.
    editor_.scheduleStep = [this](std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); };
    // For end-to-end tests of the real executable: while the file this names exists, a streamed
    // paste waits before its last slice, so that the keys pressed during it meet it under way on a
    // fast machine too.
    if (const char* gate = std::getenv("QUORVEX_HELD_PASTE_END"); gate && *gate)
        editor_.holdsStreamedPasteEnd = [path = std::string(gate)] { return ::access(path.c_str(), F_OK) == 0; };
}

ViewportView::~ViewportView() = default;

void ViewportView::setEditorFont(std::optional<QString> family, double size) {
    // NaN is handled apart because clamp would pass it through, and as it never equals itself the
    // test for an unchanged font below would fail on each call.
    size = std::isnan(size) ? minimumFontSize : std::clamp(size, minimumFontSize, maximumFontSize);
    if (size == fontSize_ && family == fontFamily_) return;
    fontSize_ = size;
    fontFamily_ = family;
    // A missing family, a proportional one or one that cannot draw text leaves the fixed font.
    const QFont font = EditorFont::font(family ? std::optional<std::string>(family->toStdString()) : std::nullopt, size);
    auto measurer = std::make_unique<QtRowMeasurer>(font);
    // The rows queued for idle layout were meant for the old font, so they are dropped before it
    // is replaced.
    stopLayingOutAhead();
    // The model must switch to the new measurer while the old one still exists; the move on the
    // next line destroys the old one.
    model_.fontDidChange(*measurer);
    measurer_ = std::move(measurer);
}

void ViewportView::setShowsInvisibles(bool shows) {
    // A plain field, so setting it does not ask for a redraw; the view has to do that itself.
    model_.showsInvisibles = shows;
    update();
}

// Worked out from the palette at each call and not stored, so a change of theme needs nothing more
// than a repaint.
Appearance ViewportView::appearance() const {
    return PaletteLook::isDark(palette()) ? Appearance::dark : Appearance::light;
}

// Commands

void ViewportView::perform(ViewportCommand command) {
    using C = ViewportCommand;
    ViewportModel& m = model_;
    switch (command) {
    // The first flag is the direction, true for forward. The second tells whether the selection is
    // extended instead of moved.
    case C::moveLeft: m.moveCaretHorizontally(false, false); break;
    case C::moveRight: m.moveCaretHorizontally(true, false); break;
    case C::moveUp: m.moveCaretVertically(-1, false); break;
    case C::moveDown: m.moveCaretVertically(1, false); break;
    case C::moveLeftAndModifySelection: m.moveCaretHorizontally(false, true); break;
    case C::moveRightAndModifySelection: m.moveCaretHorizontally(true, true); break;
    case C::moveUpAndModifySelection: m.moveCaretVertically(-1, true); break;
    case C::moveDownAndModifySelection: m.moveCaretVertically(1, true); break;
    case C::moveWordLeft: m.moveCaretByWord(false, false); break;
    case C::moveWordRight: m.moveCaretByWord(true, false); break;
    case C::moveWordLeftAndModifySelection: m.moveCaretByWord(false, true); break;
    case C::moveWordRightAndModifySelection: m.moveCaretByWord(true, true); break;
    // The line and paragraph variants share one call, so a key bound to either goes to the same
    // boundary.
    case C::moveToLeftEndOfLine:
    case C::moveToBeginningOfParagraph: m.moveCaretToLineBoundary(false, false); break;
    case C::moveToRightEndOfLine:
    case C::moveToEndOfParagraph: m.moveCaretToLineBoundary(true, false); break;
    case C::moveToLeftEndOfLineAndModifySelection: m.moveCaretToLineBoundary(false, true); break;
    case C::moveToRightEndOfLineAndModifySelection: m.moveCaretToLineBoundary(true, true); break;
    case C::moveParagraphBackwardAndModifySelection: m.moveParagraph(false); break;
    case C::moveParagraphForwardAndModifySelection: m.moveParagraph(true); break;
    case C::moveToBeginningOfDocument: m.moveCaretToDocumentBoundary(false, false); break;
    case C::moveToEndOfDocument: m.moveCaretToDocumentBoundary(true, false); break;
    case C::moveToBeginningOfDocumentAndModifySelection: m.moveCaretToDocumentBoundary(false, true); break;
    case C::moveToEndOfDocumentAndModifySelection: m.moveCaretToDocumentBoundary(true, true); break;
    case C::pageUp: m.pageUp(false); break;
    case C::pageDown: m.pageDown(false); break;
    case C::pageUpAndModifySelection: m.pageUp(true); break;
    case C::pageDownAndModifySelection: m.pageDown(true); break;
    case C::scrollPageUp: m.scrollPageUp(); break;
    case C::scrollPageDown: m.scrollPageDown(); break;
    case C::scrollToBeginningOfDocument: m.scrollToBeginningOfDocument(); break;
    case C::scrollToEndOfDocument: m.scrollToEndOfDocument(); break;
    case C::centerSelectionInVisibleArea: m.centerSelectionInVisibleArea(); break;
    // From here on the commands change text or use the clipboard or undo history, and go to the
    // editor instead of the model.
    case C::deleteBackward: editor_.deleteBackward(); break;
    case C::deleteForward: editor_.deleteForward(); break;
    case C::deleteBackwardByDecomposingPreviousCharacter: editor_.deleteBackwardByDecomposingPreviousCharacter(); break;
    case C::deleteWordBackward: editor_.deleteWord(false); break;
    case C::deleteWordForward: editor_.deleteWord(true); break;
    case C::transpose: editor_.transpose(); break;
    case C::insertNewline: editor_.insertNewline(false); break;
    case C::insertTab: editor_.insertTab(false); break;
    case C::insertBacktab: editor_.insertBacktab(); break;
    case C::insertTabIgnoringFieldEditor: editor_.insertTab(true); break;
    case C::insertNewlineIgnoringFieldEditor: editor_.insertNewline(true); break;
    case C::insertSingleQuoteIgnoringSubstitution: editor_.insertQuote(u'\''); break;
    case C::insertDoubleQuoteIgnoringSubstitution: editor_.insertQuote(u'"'); break;
    case C::deleteToEndOfParagraph: editor_.deleteToEndOfParagraph(); break;
    case C::deleteToBeginningOfLine: editor_.deleteToBeginningOfLine(); break;
    case C::yank: editor_.yank(); break;
    case C::undo: editor_.undo(); break;
    case C::redo: editor_.redo(); break;
    case C::copy: editor_.copy(); break;
    case C::cut: editor_.cut(); break;
    case C::paste: editor_.paste(); break;
    case C::selectAll: editor_.selectAll(); break;
    // These check for themselves whether they apply and beep if not, so a shortcut may reach them
    // without validate having been asked.
    case C::addRowAbove: editor_.addRowAbove(); break;
    case C::addRowBelow: editor_.addRowBelow(); break;
    case C::addColumnBefore: editor_.addColumn(false); break;
    case C::addColumnAfter: editor_.addColumn(true); break;
    case C::deleteRow: editor_.deleteRow(); break;
    case C::deleteColumn: editor_.deleteColumn(); break;
    }
}

// Tells whether a menu item should be enabled. The title is optional and is written for the
// delete-row command alone; commands that are not listed count as available.
bool ViewportView::validate(ViewportCommand command, QString* title) const {
    using C = ViewportCommand;
    const ViewportEditor& e = editor_;
    const auto& selection = model_.selection();
    const EditedDocument* shown = model_.document();
    switch (command) {
    case C::copy: return model_.columnSelection || (selection && !selection->isCaret());
    case C::cut:
        // A rectangle that holds text decides first. An empty one falls through to the ordinary
        // selection, although copy accepts any rectangle.
        if (e.hasNonEmptyColumnSlice()) return e.isEditingAllowed();
        return selection && !selection->isCaret() && e.isEditingAllowed();
    // The clipboard is asked last, so it is not touched when the paste would be refused anyway.
    case C::paste: return e.isEditingAllowed() && selection && e.clipboardHasText && e.clipboardHasText();
    case C::selectAll: return shown != nullptr;
    // The editing check has to come first: the document is dereferenced right after it, which
    // relies on editing not being allowed without one.
    case C::undo: return e.isEditingAllowed() && !shown->undoStack().undoEntries().empty();
    case C::redo: return e.isEditingAllowed() && !shown->undoStack().redoEntries().empty();
    case C::addRowAbove: return e.canAddCSVRowAbove();
    case C::addRowBelow: return e.canAddCSVRowBelow();
    case C::deleteRow:
        // The title is set even when the command is disabled, so the greyed item still names the
        // right number of rows.
        if (title) *title = e.selectionSpansCSVRows() ? tr("Delete Rows") : tr("Delete Row");
        return e.canDeleteCSVRows();
    case C::addColumnBefore:
    case C::addColumnAfter: return e.canInsertCSVColumn();
    case C::deleteColumn: return e.canDeleteCSVColumn();
    default: return true;
    }
}

// Events

namespace {

KeyPress keyPress(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    return KeyPress{.key = navigationKey(event->key()),
                    .shift = modifiers.testFlag(Qt::ShiftModifier),
                    .control = modifiers.testFlag(Qt::ControlModifier),
                    .alt = modifiers.testFlag(Qt::AltModifier)};
}

// Text a key types: printable characters only, never with Ctrl, Meta or Alt held (Alt+letter
// opens a menu by its mnemonic). AltGr is no Alt here: on X11 it arrives as its own level shift
// (Qt::GroupSwitchModifier), so the characters it composes are still typed.
QString typedText(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return {};
    QString text = event->text();
    // One control character rejects the whole text. Backspace, Return and Delete carry such
    // characters in their text, and reach the view as commands instead.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
    return text;
}

} // namespace

// The paste is landed before the key is routed, because the route may depend on whether editing is
// possible at that moment.
bool ViewportView::event(QEvent* event) {
    landPasteBeforeInput(event);
    // The view's own chords win over menu shortcuts while it has focus, so none fires twice.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        KeyPress press = keyPress(key);
        KeyRoute route = model_.routeKey(press);
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press to this
        // widget instead of firing a shortcut. Chords with neither a command nor text stay free
        // for the menus.
        if (route == KeyRoute::keyBindings && (viewportCommand(key->keyCombination()) || !typedText(key).isEmpty())) {
            event->accept();
            return true;
        }
        // While the input method has the keys, plain text is claimed but the view's command chords
        // are not.
        if (route == KeyRoute::inputMethod && !typedText(key).isEmpty()) {
            event->accept();
            return true;
        }
    }
    // The handlers run inside this call and move the caret, so the input method is told of the new
    // place afterwards, not before.
    const bool handled = QWidget::event(event);
    // The candidate window follows the caret after keys and clicks.
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) updateInputMethod();
    return handled;
}

// A key or input-method text for this view that comes while a large paste is still going in acts
// after the paste, in the order the user gave them: the paste lands first. (Left to stream on, it
// would keep editing suspended and the key would be lost.) A chord that is not the view's own
// (Save, Reload) is left to its command, and a modifier pressed alone waits.
void ViewportView::landPasteBeforeInput(const QEvent* event) {
    // Leaves at once in the usual case, as all of the view's events pass through here.
    if (!editor_.isInsertingStreamed()) return;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<const QKeyEvent*>(event);
        // Neither a command nor text means the chord belongs to someone else, and the paste goes
        // on in slices.
        if (!viewportCommand(key->keyCombination()) && typedText(key).isEmpty()) return;
        break;
    }
    case QEvent::KeyPress:
        switch (static_cast<const QKeyEvent*>(event)->key()) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
        case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_CapsLock: case Qt::Key_unknown: return;
        default: break;
        }
        break;
    case QEvent::InputMethod: break;
    // Paints, timers and mouse events do not hurry the paste.
    default: return;
    }
    model_.jobs().landPendingInsertion();
}

// Tab and Shift+Tab are commands here, not focus moves.
bool ViewportView::focusNextPrevChild(bool) { return false; }

void ViewportView::keyPressEvent(QKeyEvent* event) {
    KeyPress press = keyPress(event);
    // An active rectangle gets the key before normal routing, but not during a composition, when
    // the keys belong to the composed text.
    if (!model_.markedByteRange && editor_.handleColumnSelectionKey(press)) {
        event->accept();
        return;
    }
    switch (model_.routeKey(press)) {
    case KeyRoute::inputMethod:
        // Ignoring the event passes it on to the parent widget. Composed text comes back
        // separately, through inputMethodEvent.
        event->ignore();
        return;
    case KeyRoute::parent:
        // The key goes on to the window. One that would edit text that cannot be edited
        // (read-only, a pending Replace All rule) is refused with the beep of every refused edit,
        // which no window above takes from it. (Tab and Shift+Tab move the focus on instead.)
        if (const auto command = viewportCommand(event->keyCombination());
            (command && isEditingCommand(*command) && *command != ViewportCommand::insertTab &&
             *command != ViewportCommand::insertBacktab) ||
            !typedText(event).isEmpty())
            if (model_.beep) model_.beep();
        event->ignore();
        return;
    case KeyRoute::browse:
        model_.browse(press.key);
        event->accept();
        return;
    case KeyRoute::keyBindings:
        // A bound command wins over the text the same key would type; text is tried when no
        // command matches.
        if (auto command = viewportCommand(event->keyCombination())) {
            perform(*command);
            event->accept();
            return;
        }
        if (QString text = typedText(event); !text.isEmpty()) {
            editor_.insertText(u16(text));
            event->accept();
            return;
        }
        // A key with neither meaning goes on to the parent, so the window can still use it.
        event->ignore();
        return;
    }
}

// Input methods

void ViewportView::updateInputMethod() {
    // Qt queries whichever object has the focus, so without it the update would concern another
    // widget.
    if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput | Qt::ImCursorRectangle);
}

// Applies committed text first and the remaining composition after it, the order in which both
// stand in the text. The replacement range is used once, by whichever of the two comes first.
void ViewportView::inputMethodEvent(QInputMethodEvent* event) {
    // Replacement positions count from where the composition (or the selection) starts.
    InputRange replacement;
    // With a base at 10, a start of -3 and a length of 3 replace positions 7 up to 10. A start
    // that falls before 0 is held at 0, and without a base the range keeps its default.
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        InputRange base = editor_.hasMarkedText() ? editor_.markedRange() : editor_.selectedRange();
        if (!base.isNotFound())
            replacement = {std::max<int64_t>(0, base.location + event->replacementStart()), event->replacementLength()};
    }
    const std::u16string commit = u16(event->commitString()), preedit = u16(event->preeditString());
    // The caret goes to the end of the composition unless an attribute places it elsewhere; if
    // there are several cursor attributes, the last one counts.
    InputRange cursor{int64_t(preedit.size()), 0};
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) cursor = {std::max(0, attribute.start), 0};
    }
    if (!commit.empty()) {
        editor_.insertText(commit, replacement);
        // The replacement is not passed again: the commit has already used it, and a second use
        // would overwrite other text.
        if (!preedit.empty()) editor_.setMarkedText(preedit, cursor);
    } else if (!preedit.empty()) {
        editor_.setMarkedText(preedit, cursor, replacement);
    } else if (editor_.hasMarkedText()) {
        // An empty composition: the composed text goes.
        editor_.setMarkedText(u"", {}, replacement);
    }
    // Accepted even when nothing changed, and the input method is told the new caret place since
    // the text around it may have moved.
    event->accept();
    updateInputMethod();
}

// Answers what input methods ask about the caret and its surroundings. Positions and surrounding
// text are measured in UTF-16 units from the same anchor, and must stay so, or the input method
// would look at the wrong characters.
QVariant ViewportView::inputMethodQuery(Qt::InputMethodQuery query) const {
    const auto& selection = model_.selection();
    auto anchor = editor_.inputAnchor();
    switch (query) {
    // With read-only text the input method is switched off, so no composition starts that could
    // not be inserted.
    case Qt::ImEnabled: return editor_.isEditingAllowed();
    case Qt::ImHints: return int(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle: {
        if (!selection) return QRectF();
        // The caret's place; the composition's start while composing.
        auto at = editor_.hasMarkedText() ? editor_.markedRange() : editor_.selectedRange();
        // The length is set to zero so that the rectangle marks a place in the text, not the whole
        // selection or composition.
        ViewRect rect = editor_.firstRect(at.isNotFound() ? at : InputRange{at.location, 0});
        return QRectF(rect.x, rect.y, rect.width, rect.height);
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: {
        if (!selection || !anchor) return QVariant();
        // Cursor and anchor differ when text is selected, and the input method learns the
        // selection from the two numbers.
        int64_t offset = query == Qt::ImCursorPosition ? selection->activeOffset : selection->anchorOffset;
        return QVariant::fromValue(int(editor_.utf16Range({offset, offset}, *anchor).location));
    }
    case Qt::ImSurroundingText: {
        if (!selection || !anchor) return QVariant();
        // From the anchor to the end of the caret's line, at most a block past the caret.
        int64_t end = std::min(model_.lineContentRange(selection->activeOffset).upperBound,
                               std::max(selection->range().upperBound, *anchor) + ViewportEditor::inputBlock);
        // The end is never allowed before the anchor, which makes the range empty instead of
        // negative.
        InputRange all = editor_.utf16Range({*anchor, std::max(*anchor, end)}, *anchor);
        // The text starts at 0 because input positions are counted from the anchor, so its first
        // character matches position 0 of the cursor query.
        auto text = editor_.substring({0, all.length});
        return text ? qString(*text) : QString();
    }
    case Qt::ImCurrentSelection: {
        if (!selection || !anchor) return QString();
        auto text = editor_.substring(editor_.selectedRange());
        return text ? qString(*text) : QString();
    }
    default: return QWidget::inputMethodQuery(query);
    }
}

// Mouse

void ViewportView::mousePressEvent(QMouseEvent* event) { press(event, false); }

// Qt sends this in place of the second press, so both go through the same code with a flag to keep
// the click count right.
void ViewportView::mouseDoubleClickEvent(QMouseEvent* event) { press(event, true); }

void ViewportView::press(QMouseEvent* event, bool isDoubleClick) {
    setFocus(Qt::MouseFocusReason);
    const QPointF p = event->position();
    // Clicks in quick succession at nearly the same place count up: word, then line.
    const auto interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // The distance allowed is the one Qt uses to tell a drag from a click, so a slightly unsteady
    // hand still counts as the same place.
    const bool near = (p - lastPressPosition_).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance();
    if (isDoubleClick) {
        // A double click counts as two at least. A press sets 1, the double click makes it 2, and
        // another quick press nearby makes it 3, which selects the line.
        clickCount_ = std::max(2, clickCount_);
    } else if (clickCount_ >= 1 && near && event->timestamp() - lastPressTime_ <= interval) {
        ++clickCount_;
    } else {
        clickCount_ = 1;
    }
    lastPressTime_ = event->timestamp();
    lastPressPosition_ = p;
    event->accept();

    const bool middle = event->button() == Qt::MiddleButton;
    // Other buttons take part in the count but do nothing more here; the context menu has its own
    // event.
    if (event->button() != Qt::LeftButton && !middle) return;
    // Dividers are tested before the header, so that a press on one resizes the column instead of
    // sorting by it.
    if (auto column = model_.csvDividerColumn(p.x(), p.y()); column && model_.table().columnLayout()) {
        if (clickCount_ == 2) {
            model_.sizeCSVColumnToContent(*column);
        } else {
            // The starting place and width are kept so that each move works from the start of the
            // drag, and rounding does not add up along the way.
            columnDrag_ = ColumnDrag{*column, p.x(), model_.table().columnLayout()->columnWidths[std::size_t(*column)]};
        }
        return;
    }
    if (auto column = model_.csvHeaderColumn(p.x(), p.y())) {
        // Just the first click of a series asks for a sort, so a double click does not ask twice.
        // Passing no direction leaves the choice to the receiver, unlike the context menu, which
        // names one.
        if (clickCount_ == 1 && model_.onCSVSortRequest) model_.onCSVSortRequest(*column, std::nullopt);
        return;
    }
    // A click during a composition ends it and does nothing else; the caret is not moved to the
    // clicked place.
    if (model_.markedByteRange) {
        editor_.discardMarkedText();
        // Tested again because resetting the input method can itself change the marked text. If
        // some is still marked, it stays in the text and the caret goes to its end.
        if (model_.markedByteRange) model_.setSelection(TextSelection::caret(model_.markedByteRange->upperBound));
        model_.markedByteRange.reset();
        update();
        return;
    }
    // Text typed after the click must not join the undo step of the text typed before it.
    if (EditedDocument* shown = model_.document()) shown->undoStack().breakCoalescing();
    model_.desiredCaretX.reset();
    // Alt-drag draws a rectangle; where the window manager takes Alt-drag, Shift+Alt-drag or the
    // middle button do.
    const bool alt = event->modifiers().testFlag(Qt::AltModifier);
    // A rectangle starts on a first click alone. A second quick press with Alt goes on to select a
    // word, and with the middle button it does nothing.
    if ((alt || middle) && clickCount_ == 1) {
        int64_t row = model_.visualRowIndex(p.y()).value;
        double x = std::max(0.0, model_.textX(p.x()));
        // Both corners start at the same point; dragging moves the second one.
        editor_.setColumnSelection(row, row, x, x);
    } else if (!middle) {
        const int64_t offset = model_.byteOffsetAt(p.x(), p.y());
        granularity_ = clickCount_ == 2 ? Granularity::word : clickCount_ == 3 ? Granularity::line : Granularity::character;
        // The unit first clicked is remembered, so that a drag in either direction keeps that
        // whole word or line selected.
        anchorUnit_ = granularity_ == Granularity::word   ? editor_.wordRange(offset)
                      : granularity_ == Granularity::line ? editor_.lineRange(offset)
                                                          : ByteRange{offset, offset};
        model_.setSelection(TextSelection{anchorUnit_.lowerBound, anchorUnit_.upperBound});
        // Set after the selection: in a short row the click may lie in a cell the row lacks, which
        // the byte offset alone cannot express.
        model_.setCSVCaretColumn(model_.csvVirtualColumn(p.x(), p.y()));
    } else {
        return;
    }
    // A stored position is what marks a drag as under way: moves and autoscroll ticks do nothing
    // without it.
    lastDragPosition_ = p;
    autoscrollTimer_.start();
    update();
}

Qt::CursorShape ViewportView::cursorShapeAt(QPointF p) const {
    // The gutter is tested first, so it shows the arrow whatever the table geometry says of that
    // place.
    if (p.x() < model_.gutterWidth()) return Qt::ArrowCursor;
    if (model_.csvDividerColumn(p.x(), p.y())) return Qt::SizeHorCursor;
    return Qt::IBeamCursor;
}

void ViewportView::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->pos();
    // Opened from the keyboard without a caret: at the first row shown, not in the gutter's corner.
    if (event->reason() == QContextMenuEvent::Keyboard && !model_.selection())
        at = QPointF(model_.textOriginX(), model_.headerOffset() + model_.metrics().lineHeight / 2).toPoint();
    // The menu is built first because building it may move the selection to the clicked cell. It
    // runs until it is closed and is then freed with the pointer.
    std::unique_ptr<QMenu> menu = makeContextMenu(at);
    menu->exec(mapToGlobal(at));
    event->accept();
}

std::unique_ptr<QMenu> ViewportView::makeContextMenu(QPointF p) {
    auto menu = std::make_unique<QMenu>(this);
    const bool table = model_.isCSVRenderingActive();
    // A click on the pinned header is left out, because the text offset at that height would
    // belong to a row hidden beneath it.
    if (table && !(model_.isPinnedHeaderVisible() && p.y() < model_.metrics().lineHeight) && p.y() >= 0) {
        // The table items act on the clicked cell, unless the click is inside the selection.
        const int64_t o = model_.byteOffsetAt(p.x(), p.y());
        const auto& selection = model_.selection();
        // The upper end counts as inside. A bare caret has an empty range that contains no offset,
        // and a click exactly on it should not set it anew.
        bool inside = selection && (o == selection->range().upperBound || selection->range().contains(o));
        if (!inside) {
            model_.setSelection(TextSelection::caret(o));
            model_.setCSVCaretColumn(model_.csvVirtualColumn(p.x(), p.y()));
            update();
        }
    }
    if (table) {
        auto dividers = model_.csvDividerPositions();
        // The first divider to the right of the click gives its column: with dividers at 100, 180
        // and 260, a click at 150 finds index 1. Right of the last one there is no column, and the
        // sort items are left out.
        auto found = std::find_if(dividers.begin(), dividers.end(), [&](double x) { return x > p.x(); });
        if (found != dividers.end()) {
            const int column = int(found - dividers.begin());
            const QString title = DisplayText::title(QString::fromStdString(model_.csvColumnTitle(column)));
            for (bool descending : {false, true}) {
                QString label = (descending ? tr("Sort Descending by \u201C%1\u201D") : tr("Sort Ascending by \u201C%1\u201D")).arg(title);
                menu->addAction(label, this, [this, column, descending] {
                    if (model_.onCSVSortRequest) model_.onCSVSortRequest(column, descending);
                });
            }
            menu->addSeparator();
        }
    }
    // Menu items take the same path as keys, through perform. Whether each is enabled is decided
    // once, while the menu is being built.
    auto add = [&](const QString& title, ViewportCommand command) {
        QAction* action = menu->addAction(title, this, [this, command] { perform(command); });
        QString retitled;
        action->setEnabled(validate(command, &retitled));
        // The text changes just when validate has supplied one, as it does for deleting one or
        // several rows.
        if (!retitled.isEmpty()) action->setText(retitled);
    };
    add(tr("Cut"), ViewportCommand::cut);
    add(tr("Copy"), ViewportCommand::copy);
    add(tr("Paste"), ViewportCommand::paste);
    if (table) {
        menu->addSeparator();
        add(tr("Add Row Above"), ViewportCommand::addRowAbove);
        add(tr("Add Row Below"), ViewportCommand::addRowBelow);
        add(tr("Add Column Before"), ViewportCommand::addColumnBefore);
        add(tr("Add Column After"), ViewportCommand::addColumnAfter);
        menu->addSeparator();
        add(tr("Delete Row"), ViewportCommand::deleteRow);
        add(tr("Delete Column"), ViewportCommand::deleteColumn);
    }
    return menu;
}

void ViewportView::mouseMoveEvent(QMouseEvent* event) {
    // The shape is left alone while a button is down or a column is being resized, so it does not
    // flicker when the pointer leaves the divider.
    if (event->buttons() == Qt::NoButton && !columnDrag_) setCursor(cursorShapeAt(event->position()));
    if (columnDrag_) {
        // The lower limit prevents a division by zero if the metrics have no character width.
        const double characterWidth = std::max(1e-9, model_.metrics().characterWidth);
        // With characters 8 wide, a move of 20 is 2.5 characters and rounds to 3, so a starting
        // width of 10 becomes 13. Moving left as far gives 7, and the width never drops below 1.
        int delta = int(std::lround((event->position().x() - columnDrag_->startX) / characterWidth));
        model_.applyCSVChosenColumnWidths({{columnDrag_->column, std::max(1, columnDrag_->startWidth + delta)}});
        update();
        return;
    }
    if (!lastDragPosition_) return;
    lastDragPosition_ = event->position();
    updateSelectionForDrag();
}

void ViewportView::updateSelectionForDrag() {
    if (!lastDragPosition_) return;
    // The height is held inside the view, so a pointer above or below it picks the first or last
    // visible place and autoscroll brings in the rest. The inner max keeps the limits in order
    // when the view has no height.
    QPointF p(lastDragPosition_->x(), std::clamp(lastDragPosition_->y(), 0.0, std::max(0.0, double(height()) - 1)));
    // For a rectangle the corner where the drag began is kept, and the pointer moves just the
    // opposite one.
    if (const auto& rectangle = model_.columnSelection) {
        editor_.setColumnSelection(rectangle->anchorRow, model_.visualRowIndex(p.y()).value, rectangle->anchorX,
                                   std::max(0.0, model_.textX(p.x())));
    } else {
        const int64_t offset = model_.byteOffsetAt(p.x(), p.y());
        ByteRange unit = granularity_ == Granularity::word   ? editor_.wordRange(offset)
                         : granularity_ == Granularity::line ? editor_.lineRange(offset)
                                                             : ByteRange{offset, offset};
        // The selection covers the unit first clicked and the one under the pointer. With the
        // anchor word at 10 to 15, dragging to a word at 3 to 7 selects 3 to 15, and dragging to
        // 20 to 24 selects 10 to 24.
        model_.setSelection(TextSelection{std::min(unit.lowerBound, anchorUnit_.lowerBound),
                                          std::max(unit.upperBound, anchorUnit_.upperBound)});
    }
    update();
}

// Runs on a timer because a pointer held still outside the view sends no moves, yet scrolling
// should go on.
void ViewportView::autoscrollTick() {
    if (!lastDragPosition_) return;
    const double y = lastDragPosition_->y(), h = height();
    double delta = 0;
    // Speed grows with the distance: 16 pixels above the top scrolls 2 rows per tick back, and
    // from 40 pixels on it stays at 5.
    if (y < 0) delta = std::max(-5.0, y * 0.125);
    if (y > h) delta = std::min(5.0, (y - h) * 0.125);
    if (delta == 0) return;
    model_.setScrollRow(model_.scrollRow() + delta);
    // Other rows have come under the resting pointer, so the selection is worked out again.
    updateSelectionForDrag();
}

void ViewportView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The widths were already applied while dragging, so the owner is told once, at the end. No
    // autoscroll was started for such a drag.
    if (columnDrag_) {
        columnDrag_.reset();
        if (model_.onCSVColumnResize) model_.onCSVColumnResize();
        return;
    }
    autoscrollTimer_.stop();
    lastDragPosition_.reset();
}

void ViewportView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The model is told after the base class has handled the event; it keeps its own focus state,
    // which hiding the view also clears.
    model_.setFocused(true);
}

void ViewportView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    model_.setFocused(false);
}

void ViewportView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.setFocused(false);
}

void ViewportView::wheelEvent(QWheelEvent* event) {
    const double lineHeight = model_.metrics().lineHeight;
    QPointF pixels = event->pixelDelta();
    QPointF notches = QPointF(event->angleDelta()) / 120.0;
    // Shift turns a wheel that only goes up and down sideways, as everywhere on this desktop.
    if ((event->modifiers() & Qt::ShiftModifier) && event->angleDelta().x() == 0) {
        pixels = pixels.transposed();
        notches = notches.transposed();
    }
    // Pixel distances, as touchpads report them, are preferred for being finer; without them the
    // notches are turned into distances.
    if (!pixels.isNull()) {
        model_.scrollWheel(pixels.x(), pixels.y(), true);
    } else {
        // A notch of a wheel is 120; each moves three rows, or three lines' height sideways.
        model_.scrollWheel(notches.x() * lineHeight, notches.y() * lineHeight, false);
    }
    event->accept();
}

void ViewportView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The model has no access to the widget, so its idea of the visible rows is right just when
    // each resize is passed on.
    model_.setViewSize(width(), height());
}

void ViewportView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are read from the palette while painting, so a repaint is all a new theme needs.
    if (event->type() == QEvent::PaletteChange) update();
}

// Painting

void ViewportView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colors = palette();
    painter.fillRect(rect(), colors.color(QPalette::Base));
    // All that follows draws from this one snapshot of the model, so the text, gutter, caret and
    // header agree with each other.
    ViewportFrame frame = ViewportFrame::build(model_);
    // With nothing to show, the hint is drawn and the rest, including the idle layout, is skipped.
    if (frame.showsPlaceholder) {
        QFont font = painter.font();
        DisplayText::setFontSize(font, 15);
        painter.setFont(font);
        painter.setPen(colors.color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, tr("Open a file with Ctrl+O"));
        return;
    }
    const Appearance look = appearance();
    const QRectF textArea(frame.textOriginX, 0, width() - frame.textOriginX, height());
    // The grid goes beneath the rows so that its lines do not cut through text or selection.
    if (frame.table) paintTableGrid(painter, *frame.table, look);
    painter.save();
    // The clip keeps rows scrolled sideways out of the gutter. The caret gets the same clip
    // further down.
    painter.setClipRect(textArea);
    paintRows(painter, frame.rows, look);
    painter.restore();
    // With a pinned header the mark is drawn by paintTableHeader instead; drawn here it would be
    // covered by the header's background.
    if (frame.table && frame.table->sortMark && !frame.table->pinnedHeader) paintSortMark(painter, *frame.table->sortMark);
    paintGutter(painter, frame);
    if (frame.caret) {
        painter.save();
        painter.setClipRect(textArea);
        painter.fillRect(qRect(*frame.caret), colors.color(QPalette::Text));
        painter.restore();
    }
    // The header comes last because it lies over rows scrolled beneath it. Rows are laid out ahead
    // just outside table mode.
    if (frame.table) paintTableHeader(painter, *frame.table, frame, look);
    else layOutAhead(int64_t(std::floor(model_.scrollRow())));
}

// A page down or up would otherwise shape a page of new rows inside its frame; laid out while the
// event loop idles, in slices short enough not to delay input, the next page finds them kept.
void ViewportView::layOutAhead(int64_t first) {
    const EditedDocument* document = model_.document();
    if (!document || first < 0) return;
    // All that decides which rows are wanted and how they look. While it is unchanged, a repaint
    // such as a caret blink neither restarts nor repeats the work.
    const Ahead wanted{document, document->generation(), first, model_.rowsPerPage(), document->hasDisplayTransform(),
                       measurer_.get()};
    if (wanted == ahead_) return;
    ahead_ = wanted;
    // With 40 rows to a page, page is 42. From row 100 the queue holds rows 140 up to 184 and then
    // 58 up to 100, both kept within the document.
    const int64_t page = wanted.rowsPerPage + 2, total = model_.totalRows();
    aheadRows_ = model_.rows({VisualRow(std::min(first + page - 2, total)), VisualRow(std::min(first + 2 * page, total))});
    std::vector<ViewRow> above = model_.rows({VisualRow(std::max<int64_t>(0, first - page)), VisualRow(first)});
    // The rows above are added in reverse, so those nearest to the view are laid out first.
    aheadRows_.insert(aheadRows_.end(), above.rbegin(), above.rend());
    aheadNext_ = 0;
    layOutAheadTimer_.start();
}

// The rows kept for laying out belong to the document and font they were taken from.
void ViewportView::stopLayingOutAhead() {
    layOutAheadTimer_.stop();
    // Emptying this record makes the next paint see a difference and fill the queue again.
    ahead_ = {};
    aheadRows_.clear();
}

void ViewportView::layOutAheadSlice() {
    constexpr size_t rowsPerSlice = 8;
    const EditedDocument* document = model_.document();
    // An edit or table mode since: the next frame decides anew.
    if (!document || document->generation() != ahead_.generation || model_.isCSVRenderingActive()) {
        stopLayingOutAhead();
        return;
    }
    // aheadNext_ carries on from slice to slice. A queue of 86 rows takes 11 slices, with the
    // event loop free to handle input in between.
    for (size_t end = std::min(aheadRows_.size(), aheadNext_ + rowsPerSlice); aheadNext_ < end; ++aheadNext_)
        measurer_->prepare(model_.rowContent(aheadRows_[aheadNext_], ahead_.display).drawn);
    if (aheadNext_ >= aheadRows_.size()) {
        // ahead_ is kept although the rows are gone, so that painting the same position again does
        // not start over.
        layOutAheadTimer_.stop();
        aheadRows_.clear();
    }
}

QColor ViewportView::gridColor(Appearance look) {
    return look == Appearance::dark ? QColor::fromRgbF(0.22f, 0.22f, 0.22f) : QColor(204, 204, 204);
}

void ViewportView::paintTableGrid(QPainter& painter, const TableFrame& table, Appearance look) {
    painter.save();
    painter.setClipRect(qRect(table.gridClip));
    // All lines are gathered in one path and stroked once. Row lines end at the table's right
    // edge, while column lines run the full height of the clip.
    QPainterPath grid;
    const double left = table.gridClip.x, top = table.gridClip.y, bottom = table.gridClip.y + table.gridClip.height;
    for (double y : table.rowLines) {
        grid.moveTo(left, y);
        grid.lineTo(table.gridRight, y);
    }
    for (double x : table.columnLines) {
        grid.moveTo(x, top);
        grid.lineTo(x, bottom);
    }
    painter.strokePath(grid, QPen(gridColor(look), 1));
    painter.restore();
}

void ViewportView::paintTableHeader(QPainter& painter, const TableFrame& table, const ViewportFrame& frame, Appearance look) {
    const QPalette& colors = palette();
    const double lineHeight = frame.lineHeight;
    if (table.pinnedHeader) {
        // An opaque strip across the full width, gutter included, hides the rows and line numbers
        // that have scrolled under it.
        painter.fillRect(QRectF(0, 0, width(), lineHeight), colors.color(QPalette::Window));
        painter.save();
        painter.setClipRect(QRectF(frame.textOriginX, 0, width() - frame.textOriginX, lineHeight));
        // The header is passed as a span of one row, so it goes through the same drawing as the
        // others.
        paintRows(painter, std::span(&*table.pinnedHeader, 1), look);
        if (table.sortMark) paintSortMark(painter, *table.sortMark);
        painter.restore();
        painter.setPen(QPen(colors.color(QPalette::Mid), 1));
        // A pen one pixel wide is centred on its line, so the half pixel places it fully inside:
        // at a line height of 18 it covers 17 to 18.
        painter.drawLine(QPointF(0, lineHeight - 0.5), QPointF(width(), lineHeight - 0.5));
    }
    QPainterPath marks;
    // These marks are drawn whether or not the header is pinned, and stop 2 short of the row's top
    // and bottom.
    for (double x : table.dividerMarks) {
        marks.moveTo(x, 2);
        marks.lineTo(x, lineHeight - 2);
    }
    painter.strokePath(marks, QPen(colors.color(QPalette::Mid), 1));
}

void ViewportView::paintSortMark(QPainter& painter, const SortMark& mark) {
    QFont font = QApplication::font();
    DisplayText::setFontSize(font, 0.7 * fontSize_);
    const QString glyph = mark.descending ? QStringLiteral("\u25BC") : QStringLiteral("\u25B2");
    QFontMetricsF metrics(font);
    const double characterWidth = model_.metrics().characterWidth;
    // Centres the triangle in the cell's last character column: with the right edge at 200,
    // characters 8 wide and a glyph 6 wide, it starts at 193.
    const double x = mark.cellRight - characterWidth + (characterWidth - metrics.horizontalAdvance(glyph)) / 2;
    const double y = mark.rowTop + (model_.metrics().lineHeight - metrics.height()) / 2;
    painter.setFont(font);
    painter.setPen(withAlpha(palette().color(QPalette::Text), 0.55));
    // drawText places the baseline, so the ascent is added to the top worked out above.
    painter.drawText(QPointF(x, y + metrics.ascent()), glyph);
}

namespace {

// A space's dot, drawn once and stamped where each space is: filling hundreds of tiny ellipses a
// frame costs more than drawing the text.
const QImage& dotStamp(double diameter, const QColor& color, qreal pixelRatio) {
    // One stamp is kept and made again when the size, colour or pixel ratio differs. The returned
    // reference shows the new stamp after such a call, so it should be used before the next one.
    static QImage stamp;
    static double madeDiameter = -1;
    static QRgb madeColor = 0;
    static qreal madeRatio = 0;
    if (madeDiameter != diameter || madeColor != color.rgba() || madeRatio != pixelRatio) {
        // The margin leaves room for smoothed edges. A diameter of 2.5 gives a side of 5, which is
        // an image of 10 by 10 pixels at a ratio of 2.
        const double side = std::ceil(diameter) + 2;
        stamp = QImage(QSize(int(std::ceil(side * pixelRatio)), int(std::ceil(side * pixelRatio))),
                       QImage::Format_ARGB32_Premultiplied);
        // Set before painting starts, so that the ellipse is given in logical units and still
        // fills the finer pixels.
        stamp.setDevicePixelRatio(pixelRatio);
        stamp.fill(Qt::transparent);
        QPainter painter(&stamp);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(side / 2, side / 2), diameter / 2, diameter / 2);
        madeDiameter = diameter;
        madeColor = color.rgba();
        madeRatio = pixelRatio;
    }
    return stamp;
}

} // namespace

void ViewportView::paintRows(QPainter& painter, std::span<const FrameRow> rows, Appearance look) {
    // Backgrounds first, then the text of every row, then the marks over it.
    for (const FrameRow& row : rows) paintRowBackground(painter, row);
    // Plain glyphs of all rows are collected here and drawn together after the loop. Bold rows and
    // separate cells are drawn within the loop itself.
    GlyphBatch batch;
    for (const FrameRow& row : rows) paintRowText(painter, row, look, batch);
    batch.draw(painter);
    for (const FrameRow& row : rows) paintRowMarks(painter, row, look);
}

void ViewportView::paintRowBackground(QPainter& painter, const FrameRow& row) {
    const std::optional<QColor> mark = PaletteLook::currentMatchMark(palette());
    for (const MatchRect& match : row.matches) {
        const QRectF ground = qRect(match.rect);
        painter.fillRect(ground, PaletteLook::matchHighlight(palette(), match.isCurrent));
        // The outline is for the current match alone, and is left out when the palette offers no
        // mark for it.
        if (!match.isCurrent || !mark) continue;
        // A line of one pixel along each side, inside the ground.
        painter.fillRect(QRectF(ground.left(), ground.top(), ground.width(), 1), *mark);
        painter.fillRect(QRectF(ground.left(), ground.bottom() - 1, ground.width(), 1), *mark);
        painter.fillRect(QRectF(ground.left(), ground.top(), 1, ground.height()), *mark);
        painter.fillRect(QRectF(ground.right() - 1, ground.top(), 1, ground.height()), *mark);
    }
    // The selection is painted over the matches, so where both meet its colour is the one seen.
    for (const FrameRect& selected : row.selection) painter.fillRect(qRect(selected), palette().color(QPalette::Highlight));
    if (row.caretBar) painter.fillRect(qRect(*row.caretBar), palette().color(QPalette::Text));
}

// A run without a colour of its own takes the palette's text colour; one with a colour is resolved
// for the light or dark look.
QColor ViewportView::runColor(const StyledRun& run, Appearance look) const {
    return run.color ? rgb(run.color->resolved(look)) : palette().color(QPalette::Text);
}

void ViewportView::paintRowText(QPainter& painter, const FrameRow& row, Appearance look, GlyphBatch& batch) {
    const QColor text = palette().color(QPalette::Text);
    // The text: glyphs of the kept layout gathered run by run in their colours; a row with a bold
    // run is laid out again with its faces and drawn at once. Every row sits on the editor font's
    // baseline, as its line number does: a fallback font with a taller ascent (CJK, Thai) lowers
    // the baseline of a line laid out from its top.
    auto originOf = [&](const QTextLayout& laidOut) {
        // If the editor font's ascent is 12 and the line's is 15, the line is drawn 3 higher and
        // its baseline still lies 12 below the row's top. A layout without lines needs no shift.
        const double ascent = laidOut.lineCount() > 0 ? laidOut.lineAt(0).ascent() : model_.metrics().ascent;
        return QPointF(row.textX, row.top + model_.metrics().ascent - ascent);
    };
    bool hasBold = std::any_of(row.runs.begin(), row.runs.end(), [](const StyledRun& run) { return run.isBold; });
    // A row that is bold as a whole is drawn in one format and the text colour; the colours of its
    // runs are not used.
    if (row.isBold) {
        QTextCharFormat bold;
        bold.setFont(measurer_->boldFont());
        painter.setPen(text);
        const auto laidOut = measurer_->layout(row.text, {{0, int(row.text.size()), bold}});
        laidOut->draw(&painter, originOf(*laidOut));
    } else if (hasBold) {
        // Each run brings its colour and weight as a format. Characters outside the runs take the
        // pen's colour.
        QList<QTextLayout::FormatRange> formats;
        for (const StyledRun& run : row.runs) {
            QTextCharFormat format;
            format.setForeground(runColor(run, look));
            if (run.isBold) format.setFontWeight(QFont::Bold);
            formats.push_back({int(run.range.lowerBound.value), int(run.range.count()), format});
        }
        painter.setPen(text);
        const auto laidOut = measurer_->layout(row.text, formats);
        laidOut->draw(&painter, originOf(*laidOut));
    } else if (!row.text.empty()) {
        QtRowMeasurer::Ranges ranges;
        // Without runs the whole text is one range. With runs just their ranges are drawn, so they
        // have to cover all the text that should appear.
        if (row.runs.empty()) {
            ranges.emplace_back(0, int(row.text.size()));
        } else {
            ranges.reserve(row.runs.size());
            for (const StyledRun& run : row.runs) ranges.emplace_back(int(run.range.lowerBound.value), int(run.range.count()));
        }
        // Colours are matched to ranges by position, so both lists must have the same length and
        // order; each branch adds one entry to both.
        std::vector<QRgb> colors;
        colors.reserve(ranges.size());
        if (row.runs.empty()) colors.push_back(text.rgba());
        for (const StyledRun& run : row.runs) colors.push_back(runColor(run, look).rgba());
        measurer_->addGlyphs(row.text, ranges, colors, originOf(measurer_->layout(row.text)), batch);
    }
    // Table cells laid out on their own, each kept inside its column, on the row's baseline
    // whatever fonts their characters come from.
    for (const FrameCell& cell : row.cells) {
        const QTextLayout& layout = measurer_->cellLayout(cell.text, row.isBold);
        // The same shift to the common baseline as above. It reads the first line directly, so a
        // cell's layout must have one.
        const double top = row.top + model_.metrics().ascent - layout.lineAt(0).ascent();
        painter.save();
        painter.setPen(text);
        // Intersecting keeps the clip already set for the text area; replacing it would let a cell
        // scrolled sideways draw over the gutter.
        painter.setClipRect(QRectF(cell.x, row.top, cell.width, model_.metrics().lineHeight), Qt::IntersectClip);
        layout.draw(&painter, QPointF(cell.x, top));
        painter.restore();
    }
}

void ViewportView::paintRowMarks(QPainter& painter, const FrameRow& row, Appearance look) {
    const QPalette& colors = palette();
    const QColor text = colors.color(QPalette::Text);
    const QColor faint = withAlpha(text, 0.26), prominent = withAlpha(text, 0.55);
    for (const StyledRun& run : row.runs) {
        if (!run.isStruckThrough) continue;
        // Half the height of a small x above the baseline: with an ascent of 12 and an x-height of
        // 6, the stroke lies 9 below the row's top.
        double y = row.top + model_.metrics().ascent - model_.metrics().xHeight / 2;
        // The ends are measured in the laid-out text, so the stroke fits its run even where
        // characters differ in width.
        double from = measurer_->x(row.text, run.range.lowerBound.value), to = measurer_->x(row.text, run.range.upperBound.value);
        painter.setPen(QPen(runColor(run, look), 1));
        painter.drawLine(QPointF(row.textX + from, y), QPointF(row.textX + to, y));
    }
    if (!row.tabs.empty()) {
        QPainterPath arrows;
        for (const TabMark& tab : row.tabs) {
            // Each tab is a shaft to its end with two short strokes forming the arrowhead; the
            // arrows of a row are stroked together.
            arrows.moveTo(tab.start, tab.midY);
            arrows.lineTo(tab.end, tab.midY);
            arrows.moveTo(tab.end - 2.5, tab.midY - 2.5);
            arrows.lineTo(tab.end, tab.midY);
            arrows.lineTo(tab.end - 2.5, tab.midY + 2.5);
        }
        painter.strokePath(arrows, QPen(faint, 1));
    }

    const InvisibleMarks& marks = row.invisibles;
    if (!marks.empty()) {
        for (const auto& mark : marks.texts) {
            painter.setPen(mark.prominent ? prominent : faint);
            painter.setFont(measurer_->font());
            const QTextLayout& layout = measurer_->layout(mark.text);
            painter.setPen(mark.prominent ? prominent : faint);
            layout.draw(&painter, QPointF(mark.left, mark.top));
        }
        QPainterPath markers, feet;
        for (const auto& dot : marks.dots) {
            // The device's pixel ratio is passed on so that dots stay sharp on dense screens.
            const QImage& stamp = dotStamp(dot.diameter, faint, painter.device()->devicePixelRatioF());
            // The logical size is used, not the pixel count, since the dot is centred in logical
            // coordinates.
            const double half = stamp.deviceIndependentSize().width() / 2;
            painter.drawImage(QPointF(dot.centerX - half, dot.centerY - half), stamp);
        }
        for (const auto& marker : marks.markers) {
            // A triangle with its tip pointing down, and a stem from the tip to stemBottom. The
            // stem is a separate open line, so filling the path colours the triangle alone.
            markers.moveTo(marker.x - marker.size, marker.top + 1);
            markers.lineTo(marker.x + marker.size, marker.top + 1);
            markers.lineTo(marker.x, marker.top + 1 + marker.size);
            markers.closeSubpath();
            markers.moveTo(marker.x, marker.top + 1 + marker.size);
            markers.lineTo(marker.x, marker.stemBottom);
        }
        // An arrow pointing left: the shaft runs back from x by its length, and the two strokes of
        // the head meet at its left end.
        for (const auto& foot : marks.feet) {
            feet.moveTo(foot.x, foot.y);
            feet.lineTo(foot.x - foot.length, foot.y);
            feet.moveTo(foot.x - foot.length + foot.head, foot.y - foot.head);
            feet.lineTo(foot.x - foot.length, foot.y);
            feet.lineTo(foot.x - foot.length + foot.head, foot.y + foot.head);
        }
        painter.strokePath(markers, QPen(prominent, 1));
        painter.fillPath(markers, prominent);
        // Kept in a path of its own because it has its own line width and must not be filled like
        // the triangles.
        painter.strokePath(feet, QPen(prominent, marks.returnLineWidth));
    }
    if (row.markedUnderline) painter.fillRect(qRect(*row.markedUnderline), text);
}

// Paints its own background over the full height first, so nothing drawn earlier shows through
// under the numbers.
void ViewportView::paintGutter(QPainter& painter, const ViewportFrame& frame) {
    const QPalette& colors = palette();
    painter.fillRect(QRectF(0, 0, frame.gutterWidth, height()), colors.color(QPalette::Window));
    painter.setPen(QPen(colors.color(QPalette::Mid), 1));
    painter.drawLine(QPointF(frame.gutterWidth - 0.5, 0), QPointF(frame.gutterWidth - 0.5, height()));
    const QColor text = colors.color(QPalette::Text);
    const double numbersRight = frame.gutterWidth - ViewportModel::gutterPadding;
    // The numbers are drawn as one run of glyphs; continuation marks (and numbers in a font whose
    // digits need a layout) as kept layouts.
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (const GutterLabel& label : frame.gutter) {
        // Continuation marks skip the fast path. A number that appendNumber does not take falls
        // through and is drawn as a layout instead.
        if (!label.isContinuation && measurer_->appendNumber(label.text, numbersRight, label.top, glyphs, positions)) continue;
        const QTextLayout& layout = measurer_->layout(label.text);
        double width = measurer_->width(label.text);
        painter.setPen(withAlpha(text, label.isContinuation ? 0.26 : 0.55));
        // Numbers end at a common right edge, so the measured width is subtracted to find where
        // each starts.
        layout.draw(&painter, QPointF(numbersRight - width, label.top));
    }
    if (!glyphs.empty()) {
        QGlyphRun numbers;
        numbers.setRawFont(measurer_->digitFont());
        numbers.setGlyphIndexes(glyphs);
        numbers.setPositions(positions);
        painter.setPen(withAlpha(text, 0.55));
        // The collected positions are already those of the view, so the run is drawn from the
        // origin. Nothing is drawn when no number took the fast path.
        painter.drawGlyphRun(QPointF(0, 0), numbers);
    }
}

} // namespace quorvex
