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
class QWidget;

namespace quorvex {

class AppDelegate;
class PatternLibrary;
class PatternLibraryWindow;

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
    QMenu* savedPatternsMenu() const { return savedPatternsMenu_; }
    QMenu* windowMenu() const { return windowMenu_; }

    MenuState state() const;
    // Sets every item's enabled state and check mark from the current state.
    void validate();

    void showPatternLibrary();
    PatternLibraryWindow* patternLibraryWindow() const { return patternLibraryWindow_.get(); }
    void showAbout();
    QMessageBox* aboutPanel() const { return aboutPanel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* addMenu(QMenuBar* bar, const QString& title);
    QMenu* addSubmenu(QMenu* menu, const QString& title);
    QAction* add(QMenu* menu, const QString& title, MenuAction action, std::function<void()> command,
                 std::optional<MenuCommand> chord = std::nullopt);
    void build();
    void populateOpenRecentMenu();
    void populateSavedPatternsMenu();
    void populateWindowMenu();
    void zoom(double step);
    void togglePatternsInICloud();
    void showAlert(const QString& title, const QString& text, bool windowModal);

    AppDelegate& delegate_;
    MenuServices services_;
    QMenu* openRecentMenu_ = nullptr;
    QMenu* savedPatternsMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    std::vector<std::pair<QPointer<QAction>, MenuAction>> validated_;
    std::unique_ptr<PatternLibraryWindow> patternLibraryWindow_;
    QPointer<QMessageBox> aboutPanel_;
};

} // namespace quorvex
