/*
 * Builds the menu bar and toolbar of the main window and keeps the state of their items current.
 * An item is registered either with a MenuAction, which validateMenuItem judges, or with a rule of
 * its own; validate goes through both lists and then the toolbar. It runs when a menu of the bar
 * opens, when the delegate's state changes and before a chord is looked up. Commands look up the
 * active view when they are triggered, not when the menu is built. Submenus with varying contents
 * are refilled as they open.
 */
#include "Application/MainMenu.hpp"
#include "Application/ToolbarConfiguration.hpp"

#include <QAction>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>
#include <QIcon>
#include <tuple>
#include <algorithm>

#include "Application/AppDelegate.hpp"
#include "Application/CompareDocuments.hpp"
#include "Application/ProcessLinesCommand.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Settings/AppSettings.hpp"
#include "Formatting/FormattingOptions.hpp"
#include "Engine/EditedDocument.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Formatting/FormattingCommand.hpp"
#include "Views/Markdown/MarkdownMode.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Views/Patterns/PatternLibraryWindow.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace {

// Menu texts treat "&" as a mnemonic marker; names from files show it as written.
QMenu* findAction(QMenuBar* bar, const QString& title) {
    // The mnemonic marker is removed before comparing, so "F&ind" is found as "Find". Callers use
    // the result unchecked, so the menu has to be in the bar already.
    for (QAction* action : bar->actions())
        if (action->menu() && QString(action->text()).remove('&') == title) return action->menu();
    return nullptr;
}

// The text field that has the keyboard focus when it is not a document's viewport: the find bar's
// fields, a sheet's name or number field. The Edit menu's undo, clipboard and Select All items act
// on it then, enabled by its own state.
class FocusedField {
public:
    // Looks at the focus of this moment. The result holds bare pointers to widgets it does not
    // own, so it is made afresh for each check or command and not kept.
    static std::optional<FocusedField> current() {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || qobject_cast<ViewportView*>(focus)) return std::nullopt;
        FocusedField field;
        // A combo box or spin box holds the focus itself while the typing goes to a line edit
        // inside it, so that inner field is the one to act on.
        if (auto* line = qobject_cast<QLineEdit*>(focus)) field.line_ = line;
        else if (auto* combo = qobject_cast<QComboBox*>(focus)) field.line_ = combo->lineEdit();
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) field.line_ = spin->findChild<QLineEdit*>();
        else if (auto* text = qobject_cast<QTextEdit*>(focus)) field.text_ = text;
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) field.plain_ = plain;
        // A combo box that cannot be edited has no line edit and ends here, as a button or a list
        // does; the command then goes to the active view.
        if (!field.line_ && !field.text_ && !field.plain_) return std::nullopt;
        return field;
    }

    // The commands a text field can carry out by itself. Others, such as Add Row Above, go to the
    // document even while a field has the focus.
    static bool handles(ViewportCommand command) {
        using C = ViewportCommand;
        return command == C::undo || command == C::redo || command == C::cut || command == C::copy ||
               command == C::paste || command == C::selectAll;
    }

    // One of the three pointers is set, as current makes sure, so document() can be used here
    // wherever line_ is null.
    bool validate(ViewportCommand command) const {
        using C = ViewportCommand;
        const bool editable = !readOnly();
        switch (command) {
        case C::undo: return editable && (line_ ? line_->isUndoAvailable() : document()->isUndoAvailable());
        case C::redo: return editable && (line_ ? line_->isRedoAvailable() : document()->isRedoAvailable());
        // Cut takes text out as well as copying it, so it needs both an editable field and a
        // selection that may be copied; Copy also works in a read-only field.
        case C::cut: return editable && copyable();
        case C::copy: return copyable();
        case C::paste: {
            // The clipboard may have no data object to give, so the pointer is tested before it is
            // asked for text.
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            return editable && data && data->hasText();
        }
        case C::selectAll: return line_ ? !line_->text().isEmpty() : !document()->isEmpty();
        default: return false;
        }
    }

    void perform(ViewportCommand command) const {
        if (line_) run(*line_, command);
        else if (text_) run(*text_, command);
        else run(*plain_, command);
    }

private:
    // The three Qt classes have these methods under the same names but no common base that
    // declares them, so a template serves them.
    template <class Field>
    static void run(Field& field, ViewportCommand command) {
        using C = ViewportCommand;
        switch (command) {
        case C::undo: field.undo(); break;
        case C::redo: field.redo(); break;
        case C::cut: field.cut(); break;
        case C::copy: field.copy(); break;
        case C::paste: field.paste(); break;
        case C::selectAll: field.selectAll(); break;
        default: break;
        }
    }
    bool readOnly() const {
        return line_ ? line_->isReadOnly() : text_ ? text_->isReadOnly() : plain_->isReadOnly();
    }
    // A password field's text never goes to the clipboard.
    bool copyable() const {
        // NoEcho and PasswordEchoOnEdit are refused along with Password, since Normal is the one
        // mode let through.
        if (line_) return line_->hasSelectedText() && line_->echoMode() == QLineEdit::Normal;
        return text_ ? text_->textCursor().hasSelection() : plain_->textCursor().hasSelection();
    }
    // For use while line_ is null: a QLineEdit has no QTextDocument.
    QTextDocument* document() const { return text_ ? text_->document() : plain_->document(); }

    QLineEdit* line_ = nullptr;
    QTextEdit* text_ = nullptr;
    QPlainTextEdit* plain_ = nullptr;
};

// The Markdown page a document view shows in place of its text, if it does.
MarkdownPreview* shownPage(DocumentView* view) {
    // Null covers both no view and a view that shows its text, so callers need a single test.
    return view && view->markdown().isShown() ? view->markdown().preview() : nullptr;
}

// While the page is shown, Copy and Select All act on the page, and Cut and Paste, which would
// change the text out of sight, are off.
bool actsOnShownPage(ViewportCommand command) {
    using C = ViewportCommand;
    return command == C::copy || command == C::selectAll || command == C::cut || command == C::paste;
}

} // namespace

// The bar is built on the delegate's window, which has to exist by now. Process Lines uses the
// pattern library of the services if there is one and the shared one otherwise; in the second case
// the Find menu gets no Saved Patterns.
MainMenu::MainMenu(AppDelegate& delegate, MenuServices services)
    : delegate_(delegate), services_(std::move(services)),
      compareDocuments_(std::make_unique<CompareDocumentsCommand>(delegate)),
      processLines_(std::make_unique<ProcessLinesCommand>(
          delegate, services_.patterns ? *services_.patterns : PatternLibrary::shared())) {
    build();
    validate();
    // The toolbar shows its state all the time, not only when a menu opens or a key is pressed.
    connect(&delegate_, &AppDelegate::stateChanged, this, &MainMenu::validate);
    // A chord is matched only against enabled items, so the states are brought up to date
    // before each one is looked up.
    qApp->installEventFilter(this);
}

// Taken off before the members are destroyed, so that an event sent while they go does not reach
// eventFilter.
MainMenu::~MainMenu() { qApp->removeEventFilter(this); }

QMenuBar* MainMenu::menuBar() const { return delegate_.window()->menuBar(); }

QMenu* MainMenu::addMenu(QMenuBar* bar, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    menu->setToolTipsVisible(true);
    connect(menu, &QMenu::aboutToShow, this, &MainMenu::validate);
    return menu;
}

// Does not connect validate: a submenu opens from a menu of the bar, whose own opening has already
// judged the registered items of both.
QMenu* MainMenu::addSubmenu(QMenu* parent, const QString& title) {
    QMenu* menu = parent->addMenu(title);
    // A QMenu hides its items' tooltips unless told otherwise, and the Open Recent and Saved
    // Patterns items carry the full path and the pattern in theirs.
    menu->setToolTipsVisible(true);
    return menu;
}

// Registers the item to be judged by validateMenuItem under its action. A chord may stand for
// several shortcuts; without one the item is reached from the menu. The item belongs to the menu
// and can go with it, so the list entry can turn null and validate drops it then.
QAction* MainMenu::add(QMenu* menu, const QString& title, MenuAction action, std::function<void()> command,
                       std::optional<MenuCommand> chord) {
    QAction* item = menu->addAction(title);
    if (chord) item->setShortcuts(menuChords(*chord));
    connect(item, &QAction::triggered, this, [command = std::move(command)] { command(); });
    validated_.emplace_back(item, action);
    return item;
}

// For items that a MenuAction and the common state are not enough to judge. The rule is handed the
// item and sets what it needs, the title included. It runs on every validate, and so on key
// presses too, which means it should be quick and change nothing but the item.
QAction* MainMenu::addRuled(QMenu* menu, const QString& title, std::function<void()> command,
                            std::function<void(QAction*)> rule, QList<QKeySequence> keys) {
    QAction* item = menu->addAction(title);
    item->setShortcuts(keys);
    connect(item, &QAction::triggered, this, [command = std::move(command)] { command(); });
    ruled_.emplace_back(item, std::move(rule));
    return item;
}

DocumentView* MainMenu::activeView() const { return delegate_.activeView(); }

// The command and the rule ask in the same order: a focused text field first, then the shown
// Markdown page, then the viewport. That way an item is enabled by the receiver that will carry it
// out, so a change to one order has to be made in the other.
QAction* MainMenu::addViewportItem(QMenu* menu, const QString& title, ViewportCommand command) {
    QList<QKeySequence> key;
    if (auto chord = viewportChord(command)) key.append(QKeySequence(*chord));
    return addRuled(
        menu, title,
        [this, command] {
            if (FocusedField::handles(command))
                if (auto field = FocusedField::current()) return field->perform(command);
            DocumentView* view = activeView();
            if (MarkdownPreview* page = shownPage(view)) {
                if (command == ViewportCommand::copy) page->copy();
                if (command == ViewportCommand::selectAll) page->selectAll();
                // Cut and Paste stop here with nothing done if they are triggered in spite of
                // their disabled items. Undo and the table commands go on to the viewport even
                // while the page is shown.
                if (actsOnShownPage(command)) return;
            }
            if (view) view->viewport()->perform(command);
        },
        [this, command, title](QAction* item) {
            if (FocusedField::handles(command))
                if (auto field = FocusedField::current()) {
                    item->setEnabled(field->validate(command));
                    // Puts the plain title back, which the viewport may have replaced while the
                    // item was judged by it.
                    item->setText(title);
                    return;
                }
            DocumentView* view = activeView();
            if (MarkdownPreview* page = shownPage(view); page && actsOnShownPage(command)) {
                // Select All is on whatever the page holds, Copy is left to the page, and Cut and
                // Paste come out as disabled.
                item->setEnabled(command == ViewportCommand::selectAll || (command == ViewportCommand::copy && page->canCopy()));
                item->setText(title);
                return;
            }
            // The viewport may fill in a title of its own for the present state; left empty, it
            // means the standard one. Without a view nothing fills it, so the item is off and
            // shows the standard title.
            QString retitled;
            item->setEnabled(view && view->viewport()->validate(command, &retitled));
            item->setText(retitled.isEmpty() ? title : retitled);
        },
        key);
}

// Runs once, from the constructor. It adds the menus in the order the bar shows them, then the
// toolbar, the window's key actions and the delegate's callback. Items that need a service are
// left out when the service is not supplied.
void MainMenu::build() {
    QMenuBar* bar = menuBar();
    AppDelegate* delegate = &delegate_;

    QMenu* file = addMenu(bar, "&File");
    add(file, "New", MenuAction::newDocument, [delegate] { delegate->newDocument(); }, MenuCommand::newDocument);
    add(file, "Open\u2026", MenuAction::openDocument, [delegate] { delegate->openDocument(); },
        MenuCommand::openDocument);
    openRecentMenu_ = addSubmenu(file, "Open Recent");
    connect(openRecentMenu_, &QMenu::aboutToShow, this, &MainMenu::populateOpenRecentMenu);
    // Filled at once as well, so that it has contents before its first aboutToShow; the other
    // refilled menus do the same.
    populateOpenRecentMenu();
    file->addSeparator();
    auto chordOf = [](MenuCommand command) { return menuChords(command); };
    add(file, "Save", MenuAction::save, [delegate] { delegate->save(); }, MenuCommand::save);
    add(file, "Save As\u2026", MenuAction::saveAs, [delegate] { delegate->saveAs(); }, MenuCommand::saveAs);
    add(file, "Convert to UTF-8\u2026", MenuAction::convertToUTF8, [delegate] { delegate->convertToUTF8(); });
    file->addSeparator();
    add(file, "Reload from Disk", MenuAction::reloadFromDisk, [delegate] { delegate->reloadActiveFromDisk(); },
        MenuCommand::reloadFromDisk);
    add(file, "Reveal in File Manager", MenuAction::revealInFinder, [delegate] { delegate->revealInFinder(); });
    add(file, "Close", MenuAction::closeDocument, [delegate] { delegate->closeActiveDocument(); },
        MenuCommand::closeDocument);
    file->addSeparator();
    // A service that is given takes the place of the delegate's own way of quitting; an empty
    // function tests as false.
    auto quit = services_.quit ? services_.quit : [delegate] { delegate->requestQuit(); };
    add(file, "Quit Quorvex", MenuAction::quit, quit, MenuCommand::quit)->setMenuRole(QAction::QuitRole);

    QMenu* edit = addMenu(bar, "&Edit");
    addViewportItem(edit, "Undo", ViewportCommand::undo);
    addViewportItem(edit, "Redo", ViewportCommand::redo);
    edit->addSeparator();
    addViewportItem(edit, "Cut", ViewportCommand::cut);
    addViewportItem(edit, "Copy", ViewportCommand::copy);
    addViewportItem(edit, "Paste", ViewportCommand::paste);
    edit->addSeparator();
    add(edit, "Process Lines\u2026", MenuAction::processLines, [this] { processLines_->showProcessLines(); },
        MenuCommand::processLines);
    add(edit, "Compare Documents\u2026", MenuAction::compareDocuments,
        [this] { compareDocuments_->showCompareDocuments(); }, MenuCommand::compareDocuments);
    QMenu* format = addSubmenu(edit, "Format");
    for (auto [title, style, command] : {std::tuple{"Pretty Print", FormattingStyle::pretty, MenuAction::formatPrettyPrint},
                                         std::tuple{"Compact", FormattingStyle::compact, MenuAction::formatCompact}}) {
        // Plain copies for the lambdas below, since capturing a structured binding was not allowed
        // before C++20.
        const auto formatStyle = style;
        const MenuAction action = command;
        addRuled(
            format, title,
            [this, formatStyle] {
                // The jobs are asked again at the trigger, because one may have begun since the
                // item was last validated.
                if (DocumentView* view = activeView(); view && !delegate_.jobs().isBusy())
                    FormattingCommand::run(formatStyle, *view, delegate_.settings());
            },
            [this, action](QAction* item) {
                // canFormat is filled in on a copy of the common state, from the active view;
                // validateMenuItem still decides.
                MenuState current = state();
                current.canFormat = FormattingCommand::canFormat(activeView());
                item->setEnabled(validateMenuItem(action, current).enabled);
            },
            action == MenuAction::formatPrettyPrint ? chordOf(MenuCommand::prettyPrint) : QList<QKeySequence>());
    }
    edit->addSeparator();
    addViewportItem(edit, "Select All", ViewportCommand::selectAll);
    if (services_.showSettings) {
        // The separator goes in together with the item, so that without the service the menu does
        // not end in a bare line.
        edit->addSeparator();
        QAction* settings = add(edit, "Settings\u2026", MenuAction::showSettings, services_.showSettings,
                                MenuCommand::showSettings);
        settings->setMenuRole(QAction::PreferencesRole);
    }

    QMenu* table = addMenu(bar, "&Table");
    addViewportItem(table, "Add Row Above", ViewportCommand::addRowAbove);
    addViewportItem(table, "Add Row Below", ViewportCommand::addRowBelow);
    addViewportItem(table, "Add Column Before", ViewportCommand::addColumnBefore);
    addViewportItem(table, "Add Column After", ViewportCommand::addColumnAfter);
    table->addSeparator();
    addViewportItem(table, "Delete Row", ViewportCommand::deleteRow);
    addViewportItem(table, "Delete Column", ViewportCommand::deleteColumn);

    {
        QMenu* view = addMenu(bar, "&View");
        QAction* info = add(view, "Info Inspector", MenuAction::toggleInfoPane, [this] {
            if (DocumentView* shown = activeView()) shown->toggleInfoPane();
        }, MenuCommand::toggleInfoPane);
        // validate sets the check mark of a checkable item from the state, so the toggle that a
        // click makes by itself is corrected at the next pass.
        info->setCheckable(true);
        view->addSeparator();
        // The sizes are the application's: the commands work without a document, though their items
        // are enabled only with one.
        add(view, "Zoom In", MenuAction::zoomIn, [this] { zoom(+1); }, MenuCommand::zoomIn);
        add(view, "Zoom Out", MenuAction::zoomOut, [this] { zoom(-1); }, MenuCommand::zoomOut);
        add(view, "Actual Size", MenuAction::actualSize,
            [this] { delegate_.settings().setFontSize(AppSettings::defaultFontSize); }, MenuCommand::actualSize);
        view->addSeparator();
        syntaxColoringMenu_ = addSubmenu(view, "Syntax Coloring");
        connect(syntaxColoringMenu_, &QMenu::aboutToShow, this, &MainMenu::populateSyntaxColoringMenu);
        populateSyntaxColoringMenu();
        QAction* invisibles = add(view, "Invisibles", MenuAction::toggleInvisibles, [this] {
            delegate_.settings().setShowsInvisibles(!delegate_.settings().showsInvisibles());
        }, MenuCommand::toggleInvisibles);
        invisibles->setCheckable(true);
        view->addSeparator();
        QAction* follow = add(view, "Follow File", MenuAction::toggleFollowing, [delegate] { delegate->toggleFollowing(); },
                              MenuCommand::toggleFollowing);
        follow->setCheckable(true);
    }

    {
        QMenu* find = addMenu(bar, "F&ind");
        // Turns a DocumentView method without arguments into a command on the view that is active
        // when it is triggered; with no view it does nothing.
        auto onView = [this](void (DocumentView::*command)()) {
            return [this, command] {
                if (DocumentView* view = activeView()) (view->*command)();
            };
        };
        add(find, "Find\u2026", MenuAction::performFind, [this] {
            if (DocumentView* view = activeView()) view->showFindBar(false);
        }, MenuCommand::find);
        add(find, "Find && Replace\u2026", MenuAction::performFindReplace, [this] {
            if (DocumentView* view = activeView()) view->showFindBar(true);
        }, MenuCommand::findAndReplace);
        add(find, "Find Next", MenuAction::findNext, onView(&DocumentView::findNext), MenuCommand::findNext);
        add(find, "Find Previous", MenuAction::findPrevious, onView(&DocumentView::findPrevious), MenuCommand::findPrevious);
        add(find, "Search Results", MenuAction::toggleSearchResults, onView(&DocumentView::toggleSearchResults),
            MenuCommand::toggleSearchResults);
        find->addSeparator();
    }
    if (services_.patterns) {
        // The menu made above is looked up by its title, so this block and the Go to Line one have
        // to come after it.
        QMenu* find = findAction(bar, "Find");
        savedPatternsMenu_ = addSubmenu(find, "Saved Patterns");
        connect(savedPatternsMenu_, &QMenu::aboutToShow, this, &MainMenu::populateSavedPatternsMenu);
        populateSavedPatternsMenu();
    }

    {
        QMenu* find = findAction(bar, "Find");
        find->addSeparator();
        add(find, "Go to Line\u2026", MenuAction::performGoToLine, [this] {
            if (DocumentView* view = activeView()) view->showGoToLineSheet();
        }, MenuCommand::goToLine);
    }

    windowMenu_ = addMenu(bar, "&Window");
    // Made once and kept: the menu is filled afresh each time it opens, and the window answers
    // their chords while it is closed.
    auto stepItem = [this, delegate](const QString& title, int step, MenuCommand chord) {
        // Owned by this object and not by the menu: QMenu::clear deletes the actions a menu owns,
        // and populateWindowMenu clears it at each opening.
        auto* item = new QAction(title, this);
        item->setShortcuts(menuChords(chord));
        connect(item, &QAction::triggered, this, [delegate, step] { delegate->selectDocumentAfter(step); });
        // With a single document a step would lead back to the same one, so both items stay off
        // until there are two.
        ruled_.emplace_back(item, [delegate](QAction* action) { action->setEnabled(delegate->documents().size() > 1); });
        if (QWidget* window = delegate->window()) window->addAction(item);
        return item;
    };
    nextDocumentItem_ = stepItem("Next Document", 1, MenuCommand::nextDocument);
    previousDocumentItem_ = stepItem("Previous Document", -1, MenuCommand::previousDocument);
    connect(windowMenu_, &QMenu::aboutToShow, this, &MainMenu::populateWindowMenu);
    populateWindowMenu();

    QMenu* help = addMenu(bar, "&Help");
    if (services_.checkForUpdates) add(help, "Check for Updates\u2026", MenuAction::checkForUpdates, services_.checkForUpdates);
    if (services_.installCommandLineTool)
        add(help, "Install Command Line Tool\u2026", MenuAction::installCommandLineTool,
            [this] { services_.installCommandLineTool(delegate_.window()); });
    // Sets About apart from the service items; with neither service the menu simply begins with
    // About.
    if (!help->isEmpty()) help->addSeparator();
    QAction* about = add(help, "About Quorvex", MenuAction::showAbout, [this] { showAbout(); });
    about->setMenuRole(QAction::AboutRole);
    // A bar added to a window that is already shown stays hidden until shown itself.
    bar->show();
    installToolbar();
    installMenuKeys();
    // The callback holds this object, so it may be called only while the menu exists. It is set
    // even without a pattern library, and showPatternLibrary then returns at once.
    delegate_.showPatternLibrary = [this] { showPatternLibrary(); };
}

// Two actions that appear in no menu. Adding them to the window is what makes their shortcuts work
// there.
void MainMenu::installMenuKeys() {
    QMainWindow* window = delegate_.window();
    if (!window) return;
    auto* openBar = new QAction(this);
    openBar->setShortcuts(menuBarChords());
    connect(openBar, &QAction::triggered, this, [window] {
        QMenuBar* bar = window->menuBar();
        for (QAction* item : bar->actions()) {
            // Takes the first menu that can be opened: one that is hidden or disabled is passed
            // over.
            if (!item->menu() || !item->isVisible() || !item->isEnabled()) continue;
            bar->setActiveAction(item);
            return;
        }
    });
    window->addAction(openBar);
    // The focused view's own menu at its caret, where the platform places the one it opens for the
    // Menu key on desktops that send one.
    auto* openContextMenu = new QAction(this);
    openContextMenu->setShortcuts(contextMenuChords());
    connect(openContextMenu, &QAction::triggered, this, [] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !focus->isEnabled()) return;
        // The widget reports its caret's rectangle in its own coordinates; the event needs the
        // centre both that way and as a point on the screen.
        const QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at), QApplication::keyboardModifiers());
        // Sent rather than posted, so the event on the stack has been handled before it goes out
        // of scope.
        QApplication::sendEvent(focus, &event);
    });
    window->addAction(openContextMenu);
}

MenuState MainMenu::state() const { return delegate_.menuState(); }

void MainMenu::validate() {
    // Read once, so the items of one pass are judged by the same state; the rules ask for what
    // they need themselves.
    const MenuState current = state();
    // Entries whose item has been deleted go first, because the loop below uses the items
    // untested. The two other lists test theirs as they go.
    std::erase_if(validated_, [](const auto& entry) { return entry.first.isNull(); });
    for (auto& [item, action] : validated_) {
        MenuItemState itemState = validateMenuItem(action, current);
        item->setEnabled(itemState.enabled);
        if (item->isCheckable()) item->setChecked(itemState.checked);
    }
    for (auto& [item, rule] : ruled_)
        if (item) rule(item);
    // The toolbar's commands act on the active view and need nothing more than a document.
    for (auto& item : toolbarItems_)
        if (item) item->setEnabled(current.hasDocument);
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    // Paste, for example, works from the keyboard as soon as the clipboard has text, without the
    // Edit menu having been opened in between.
    if (event->type() == QEvent::ShortcutOverride) validate();
    // Escape in a menu of the bar closes it and gives the keys back to where they went before,
    // as on this desktop: left to itself the bar keeps the keyboard, and the next key is lost.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        !(static_cast<QKeyEvent*>(event)->modifiers() & ~Qt::KeypadModifier)) {
        auto* menu = qobject_cast<QMenu*>(watched);
        QMenuBar* bar = delegate_.window() ? delegate_.window()->menuBar() : nullptr;
        // Submenus and context menus are left to close in their own way: this handles a menu only
        // when its action is one of the bar's.
        if (menu && bar && bar->actions().contains(menu->menuAction())) {
            menu->hide();
            QKeyEvent cancel(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // This Escape makes the bar itself let go of the keyboard. It comes through this
            // filter again, but its receiver is the bar and not a QMenu, so it passes on.
            QCoreApplication::sendEvent(bar, &cancel);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainMenu::populateSyntaxColoringMenu() {
    QMenu* menu = syntaxColoringMenu_;
    // The items belong to the menu: clearing deletes those of the last opening.
    menu->clear();
    QList<QAction*> items;
    if (DocumentView* view = activeView()) items = view->languageMenuItems(menu);
    // A disabled line stands in for the missing items, so the submenu still opens and tells why it
    // is empty.
    if (items.isEmpty()) menu->addAction(QStringLiteral("No Document"))->setEnabled(false);
    for (QAction* item : items) menu->addAction(item);
}

void MainMenu::populateOpenRecentMenu() {
    QMenu* menu = openRecentMenu_;
    menu->clear();
    const QStringList paths = delegate_.recentDocumentPaths();
    AppDelegate* delegate = &delegate_;
    for (const QString& location : paths) {
        // The item shows the bare file name; two files of the same name in different folders are
        // told apart by the path in the tooltip.
        QAction* item = menu->addAction(DisplayText::title(FileNames::shownPath(QFileInfo(location).fileName())));
        item->setToolTip(FileNames::shownPath(location));
        item->setData(location);
        // Going through openDocuments gives an entry in iCloud Drive the same check as a file
        // opened in another way. The path is copied, as the list it comes from is local.
        connect(item, &QAction::triggered, this, [delegate, location] { delegate->openDocuments({location}); });
    }
    if (paths.isEmpty()) menu->addAction("No Recent Files")->setEnabled(false);
    menu->addSeparator();
    QAction* clear = menu->addAction("Clear Menu");
    clear->setEnabled(!paths.isEmpty());
    connect(clear, &QAction::triggered, this, [delegate] { delegate->clearRecentDocuments(); });
}

// This menu is made only when there is a pattern library, so the pointer is used without a test.
void MainMenu::populateSavedPatternsMenu() {
    QMenu* menu = savedPatternsMenu_;
    menu->clear();
    const auto& patterns = services_.patterns->patterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        QAction* item = menu->addAction(DisplayText::title(QString::fromStdString(patterns[i].name)));
        item->setToolTip(QString::fromStdString(patterns[i].pattern));
        item->setEnabled(delegate_.activeDocument() != nullptr);
        // The index is kept and not a reference, since the library may change before the click;
        // findSavedPattern checks it against the list of that moment.
        connect(item, &QAction::triggered, this, [this, i] { findSavedPattern(static_cast<int>(i)); });
    }
    if (patterns.empty()) menu->addAction("No Saved Patterns")->setEnabled(false);
    menu->addSeparator();
    QAction* saveCurrent = menu->addAction("Save Current Pattern\u2026");
    DocumentView* view = activeView();
    // No current pattern in the find bar means nothing to save. The click asks again, as the bar
    // may have changed since the menu was filled.
    saveCurrent->setEnabled(view && view->find().findBar().currentPattern().has_value());
    connect(saveCurrent, &QAction::triggered, this, [this] {
        if (DocumentView* view = activeView(); view && view->find().findBar().currentPattern())
            view->find().findBar().promptToSavePattern();
    });
    connect(menu->addAction("Manage Saved Patterns\u2026"), &QAction::triggered, this, &MainMenu::showPatternLibrary);
    QAction* iCloud = menu->addAction("Keep in iCloud Drive");
    iCloud->setCheckable(true);
    // Read from the library at each filling, so after a move that failed the next opening shows
    // where the patterns really are.
    iCloud->setChecked(services_.patterns->isKeptInICloud());
    const bool available = PatternLibrary::iCloudFileURL(Paths::homeFolder()).has_value();
    iCloud->setEnabled(available);
    iCloud->setToolTip(available
                           ? "Keep the saved patterns in iCloud Drive, so every Mac signed in to iCloud shares them."
                           : "iCloud Drive is not turned on in the system settings.");
    connect(iCloud, &QAction::triggered, this, &MainMenu::togglePatternsInICloud);
}

void MainMenu::populateWindowMenu() {
    QMenu* menu = windowMenu_;
    menu->clear();
    const auto& documents = delegate_.documents();
    AppDelegate* delegate = &delegate_;
    if (nextDocumentItem_) {
        menu->addAction(nextDocumentItem_);
        menu->addAction(previousDocumentItem_);
        menu->addSeparator();
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        QAction* item = menu->addAction(DisplayText::title(QString::fromStdString(documents[i]->displayName())));
        item->setCheckable(true);
        item->setChecked(delegate_.activeIndex() == static_cast<int>(i));
        // An untitled document has no file whose path could be shown.
        if (!documents[i]->untitledNumber) item->setToolTip(FileNames::shownPath(FileNames::pathText(documents[i]->url)));
        // The list of documents may change before the click, so the item remembers the document
        // and not its index. The click looks up where it stands then, and does nothing if it has
        // been closed.
        std::weak_ptr<Document> weak = documents[i];
        connect(item, &QAction::triggered, this, [delegate, weak] {
            auto document = weak.lock();
            const auto& open = delegate->documents();
            auto found = std::find(open.begin(), open.end(), document);
            if (document && found != open.end()) delegate->selectDocument(static_cast<int>(found - open.begin()));
        });
    }
    if (documents.empty()) menu->addAction("No Documents")->setEnabled(false);
}

// The step is added and then held within the settings' limits, so Zoom In at the largest size
// leaves it there.
void MainMenu::zoom(double step) {
    AppSettings& settings = delegate_.settings();
    settings.setFontSize(std::clamp(settings.fontSize() + step, AppSettings::minimumFontSize, AppSettings::maximumFontSize));
}

// The window is made at the first request and reused after that.
void MainMenu::showPatternLibrary() {
    if (!services_.patterns) return;
    if (!patternLibraryWindow_) {
        patternLibraryWindow_ = std::make_unique<PatternLibraryWindow>(*services_.patterns);
        patternLibraryWindow_->autosaveFrame(delegate_.defaults());
    }
    // The patterns may have moved into or out of iCloud Drive since the window was last shown.
    patternLibraryWindow_->reloadLocation();
    QWidget* window = patternLibraryWindow_->window();
    window->show();
    // A window that is already open may lie behind others, where show alone would leave it.
    window->raise();
    window->activateWindow();
}

void MainMenu::findSavedPattern(int index) {
    DocumentView* view = activeView();
    if (!view) return;
    const auto& patterns = services_.patterns->patterns();
    if (index < 0 || index >= static_cast<int>(patterns.size())) return;
    // A copy, so it stays valid whatever the calls below do to the library's list.
    const SavedPattern pattern = patterns[static_cast<std::size_t>(index)];
    // The replacement part opens just for a pattern that has a replacement to put there.
    view->showFindBar(!pattern.replacement.empty());
    view->find().findBar().apply(pattern);
}

void MainMenu::installToolbar() {
    toolbar_ = new QToolBar("QuorvexMain", delegate_.window());
    // QMainWindow tells toolbars apart by object name when it saves and restores their places.
    toolbar_->setObjectName(ToolbarConfiguration::identifier);
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The toolbar's own menu arranges its items (the window's would only hide the whole bar).
    toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(toolbar_, &QWidget::customContextMenuRequested, this, &MainMenu::showToolbarMenu);
    // Has to come before fillToolbar, which reads the items from it.
    toolbarConfiguration_ = std::make_unique<ToolbarConfiguration>(delegate_.defaults());
    fillToolbar();
    delegate_.window()->addToolBar(Qt::TopToolBarArea, toolbar_);
    toolbar_->show();
}

namespace {

// A command the toolbar can offer. The identifier ties it to the configuration; the command is a
// plain function pointer, which a lambda converts to as long as it captures nothing, so the view
// is passed in.
struct ToolbarItem {
    const char* identifier;
    const char* label;
    const char* icon;
    const char* tooltip;
    MenuCommand chord;
    void (*command)(DocumentView&);
};

// fillToolbar and showToolbarMenu both read this table, so a new row gives a button and its line
// in the toolbar's menu. Labels double the "&" as menu texts do; tooltips show it as written.
const ToolbarItem toolbarItems[] = {
    {ToolbarConfiguration::find, "Find", "edit-find", "Find", MenuCommand::find,
     [](DocumentView& view) { view.showFindBar(false); }},
    {ToolbarConfiguration::findAndReplace, "Find && Replace", "edit-find-replace", "Find & Replace",
     MenuCommand::findAndReplace, [](DocumentView& view) { view.showFindBar(true); }},
    {ToolbarConfiguration::infoPane, "Info", "dialog-information", "Show or hide the info pane",
     MenuCommand::toggleInfoPane, [](DocumentView& view) { view.toggleInfoPane(); }},
};

} // namespace

// Takes everything off the bar and makes it again in the configuration's order. New items start
// enabled whether or not a document is open, so validate has to follow.
void MainMenu::fillToolbar() {
    // Items made here are the toolbar's children; a spacer goes with the action that holds it.
    for (QAction* action : toolbar_->actions()) {
        toolbar_->removeAction(action);
        if (action->parent() == toolbar_) delete action;
    }
    toolbarItems_.clear();
    for (const std::string& identifier : toolbarConfiguration_->items()) {
        const QString name = QString::fromStdString(identifier);
        if (ToolbarConfiguration::isSpace(identifier)) {
            auto* spacer = new QWidget(toolbar_);
            // An expanding spacer takes the room left over and pushes what follows it towards the
            // far end; a plain one is 16 pixels wide.
            if (identifier == ToolbarConfiguration::flexibleSpace)
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                spacer->setFixedWidth(16);
            toolbar_->addWidget(spacer)->setData(name);
            continue;
        }
        for (const ToolbarItem& entry : toolbarItems) {
            // An identifier that matches no row adds nothing to the bar.
            if (identifier != entry.identifier) continue;
            QIcon icon = QIcon::fromTheme(entry.icon);
            QAction* item = toolbar_->addAction(icon, entry.label);
            item->setData(name);
            // Without an icon theme the label shows in its place.
            if (icon.isNull()) toolbar_->widgetForAction(item)->setProperty("toolButtonStyle", Qt::ToolButtonTextOnly);
            QString tooltip = entry.tooltip;
            // The chord follows in brackets, in the platform's notation; a command without one
            // keeps the bare text.
            if (auto chord = menuChord(entry.chord))
                tooltip += " (" + QKeySequence(*chord).toString(QKeySequence::NativeText) + ")";
            item->setToolTip(tooltip);
            connect(item, &QAction::triggered, this, [this, command = entry.command] {
                if (DocumentView* view = activeView()) command(*view);
            });
            toolbarItems_.push_back(item);
        }
    }
}

void MainMenu::showToolbarMenu(const QPoint& at) {
    // On the stack, as exec returns only once the menu is closed.
    QMenu menu(toolbar_);
    ToolbarConfiguration& configuration = *toolbarConfiguration_;
    const QList<QAction*> shown = toolbar_->actions();
    // Wraps an edit of the configuration with the steps that must follow it: the bar is filled
    // again, then the new items get their states.
    auto change = [this](const std::function<void()>& edit) {
        return [this, edit] {
            edit();
            fillToolbar();
            validate();
        };
    };
    if (QAction* under = toolbar_->actionAt(at)) {
        // The place among the toolbar's actions serves as the index in the configuration: with
        // Find, a space and Info shown, a click on Info gives 2. This relies on each configured
        // identifier having made one action.
        const auto position = std::size_t(shown.indexOf(under));
        connect(menu.addAction("Remove Item"), &QAction::triggered, this,
                change([&configuration, position] { configuration.removeAt(position); }));
        menu.addSeparator();
    }
    for (const ToolbarItem& entry : toolbarItems) {
        const std::string identifier = entry.identifier;
        QAction* item = menu.addAction(entry.label);
        item->setCheckable(true);
        item->setChecked(configuration.contains(identifier));
        connect(item, &QAction::triggered, this, change([&configuration, identifier] {
                    const auto& items = configuration.items();
                    // Looked up at the click: an item that is present is removed at its first
                    // place, and one that is absent is added.
                    auto found = std::find(items.begin(), items.end(), identifier);
                    if (found != items.end())
                        configuration.removeAt(std::size_t(found - items.begin()));
                    else
                        configuration.add(identifier);
                }));
    }
    connect(menu.addAction("Add Space"), &QAction::triggered, this,
            change([&configuration] { configuration.add(ToolbarConfiguration::space); }));
    connect(menu.addAction("Add Flexible Space"), &QAction::triggered, this,
            change([&configuration] { configuration.add(ToolbarConfiguration::flexibleSpace); }));
    menu.addSeparator();
    connect(menu.addAction("Reset to Default Items"), &QAction::triggered, this,
            change([&configuration] { configuration.reset(); }));
    // The position arrives in the toolbar's coordinates, while exec takes a point on the screen.
    menu.exec(toolbar_->mapToGlobal(at));
}

void MainMenu::togglePatternsInICloud() {
    PatternLibrary& library = *services_.patterns;
    try {
        // Asks for the opposite of where the library says it is, not for what the item's check
        // mark shows.
        library.setKeptInICloud(!library.isKeptInICloud());
    } catch (const PatternLibraryError& error) {
        showAlert("The saved patterns could not be moved.", QString::fromStdString(error.what()), true);
    }
}

void MainMenu::showAlert(const QString& title, const QString& text, bool windowModal) {
    // open returns at once, so the box has to outlive this call: release gives up the ownership,
    // and WA_DeleteOnClose deletes the box when it is dismissed.
    QMessageBox* alert =
        Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"), title, text, QMessageBox::Ok, delegate_.window()).release();
    alert->setWindowModality(windowModal ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

// A call while the panel is still there brings that one forward and makes no second one.
void MainMenu::showAbout() {
    if (!aboutPanel_) {
        aboutPanel_ = Alert::make(QMessageBox::NoIcon, QStringLiteral("About Quorvex"), QString(), {}, QMessageBox::Ok,
                                  delegate_.window())
                          .release();
        aboutPanel_->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        // The program's own name, version and page, with the page as a link.
        aboutPanel_->setTextFormat(Qt::RichText);
        aboutPanel_->setText(QStringLiteral("<b>Quorvex</b><br>Version %1<br><br>"
                                            "<a href=\"%2\" style=\"font-size: 11px\">%2</a>")
                                 .arg(QUORVEX_VERSION, productPage));
        aboutPanel_->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // The box shows its text in labels of its own, and it is these that have to be told to
        // open the link outside the application.
        for (QLabel* label : aboutPanel_->findChildren<QLabel*>()) label->setOpenExternalLinks(true);
        // Not modal, so work in the documents can go on while the panel is open.
        aboutPanel_->setWindowModality(Qt::NonModal);
        aboutPanel_->setAttribute(Qt::WA_DeleteOnClose);
    }
    aboutPanel_->show();
    aboutPanel_->raise();
    aboutPanel_->activateWindow();
}

} // namespace quorvex
