#pragma once

#include <memory>

#include <QObject>
#include <QWidget>

class QTabBar;

namespace quorvex {

class AppSettings;
class FormattingSettingsView;
class SettingsView;
class UpdateSettings;
class UserDefaults;

// The settings window: the General and Formatting panes under a tab bar, with no buttons to apply
// or cancel (every control writes its setting at once). The application builds one controller on
// the first request and shows the same window on every later one. The window is titled and
// closable only; it takes the size of the pane shown, keeping its top-left corner in place. It
// opens centred the first time and where it was left afterwards, remembered in the defaults.
class SettingsWindowController : public QObject {
public:
    static constexpr const char* frameKey = "Window Frame QuorvexSettings";

    SettingsWindowController(AppSettings& settings, UpdateSettings& updates, UserDefaults& defaults);
    ~SettingsWindowController() override;

    QWidget* window() const { return window_.get(); }
    QTabBar* tabBar() const { return tabBar_; }
    // Shows the window, brings it to the front and gives it the focus.
    void showWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectPane(int index);
    void placeWindow();
    void rememberPosition();

    UserDefaults& defaults_;
    std::unique_ptr<QWidget> window_;
    QTabBar* tabBar_ = nullptr;
    SettingsView* general_ = nullptr;
    FormattingSettingsView* formatting_ = nullptr;
    bool placed_ = false;
};

} // namespace quorvex
