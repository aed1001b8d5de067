#pragma once

#include <QObject>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Application/MenuValidation.hpp"
#include "Views/Viewport/KeyBindings.hpp"

class QAction;
class QMenu;
class QMenuBar;
class QPoint;
class QToolBar;
class QWidget;

namespace quorvex {

class AppDelegate;
class CompareDocumentsCommand;
class ProcessLinesCommand;
class DocumentView;
class PatternLibrary;
class PatternLibraryWindow;
class ToolbarConfiguration;

// What the menus' commands reach besides the delegate. A command left empty has no item.
struct MenuServices {
    PatternLibrary* patterns = nullptr;
    std::function<void()> showSettings;
    std::function<void()> checkForUpdates;
    std::function<void(QWidget* parent)> installCommandLineTool;
    // The delegate's quit (with its confirmation) when left empty.
    std::function<void()> quit;
};

// The main window's menu bar: built once, validated each time a menu opens and before a chord
// is matched, and its dynamic menus (Open Recent, Saved Patterns, Window) refilled as they open.
// The application's items sit where Linux programs keep them: Settings… ends Edit, Quit ends
// File, About is under Help.
class MainMenu : public QObject {
public:
    // The address the About panel links to.
    static constexpr const char* productPage = "https://dellivark.io/quorvex";

    MainMenu(AppDelegate& delegate, MenuServices services);
    ~MainMenu() override;

    QMenuBar* menuBar() const;
    QMenu* openRecentMenu() const { return openRecentMenu_; }
    QMenu* syntaxColoringMenu() const { return syntaxColoringMenu_; }
    QMenu* savedPatternsMenu() const { return savedPatternsMenu_; }
    QMenu* windowMenu() const { return windowMenu_; }
    QToolBar* toolbar() const { return toolbar_; }

    MenuState state() const;
    // Sets every item's enabled state and check mark from the current state.
    void validate();

    void showPatternLibrary();
    PatternLibraryWindow* patternLibraryWindow() const { return patternLibraryWindow_.get(); }
    void showAbout();
    QMessageBox* aboutPanel() const { return aboutPanel_; }
    CompareDocumentsCommand& compareDocuments() const { return *compareDocuments_; }
    ProcessLinesCommand& processLines() const { return *processLines_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* addMenu(QMenuBar* bar, const QString& title);
    QMenu* addSubmenu(QMenu* menu, const QString& title);
    QAction* add(QMenu* menu, const QString& title, MenuAction action, std::function<void()> command,
                 std::optional<MenuCommand> chord = std::nullopt);
    // An item whose state its own rule sets (the rule may retitle it).
    QAction* addRuled(QMenu* menu, const QString& title, std::function<void()> command,
                      std::function<void(QAction*)> rule, QList<QKeySequence> keys = {});
    // An item that runs a command of the active document's viewport, validated and titled by it; the
    // undo, clipboard and Select All items act on a focused text field instead.
    QAction* addViewportItem(QMenu* menu, const QString& title, ViewportCommand command);
    DocumentView* activeView() const;
    void build();
    void installToolbar();
    // F10 and Shift+F10 (and the Menu key) on the window: the menu bar, the focused view's menu.
    void installMenuKeys();
    // Shows the configured items; the toolbar's menu adds, removes and resets them.
    void fillToolbar();
    void showToolbarMenu(const QPoint& at);
    void populateOpenRecentMenu();
    void populateSyntaxColoringMenu();
    void populateSavedPatternsMenu();
    void populateWindowMenu();
    void zoom(double step);
    void togglePatternsInICloud();
    void findSavedPattern(int index);
    void showAlert(const QString& title, const QString& text, bool windowModal);

    AppDelegate& delegate_;
    MenuServices services_;
    QMenu* openRecentMenu_ = nullptr;
    QMenu* syntaxColoringMenu_ = nullptr;
    QMenu* savedPatternsMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QAction* nextDocumentItem_ = nullptr;
    QAction* previousDocumentItem_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    std::vector<std::pair<QPointer<QAction>, MenuAction>> validated_;
    std::vector<std::pair<QPointer<QAction>, std::function<void(QAction*)>>> ruled_;
    std::vector<QPointer<QAction>> toolbarItems_;
    std::unique_ptr<ToolbarConfiguration> toolbarConfiguration_;
    std::unique_ptr<PatternLibraryWindow> patternLibraryWindow_;
    QPointer<QMessageBox> aboutPanel_;
    std::unique_ptr<CompareDocumentsCommand> compareDocuments_;
    std::unique_ptr<ProcessLinesCommand> processLines_;
};

} // namespace quorvex
