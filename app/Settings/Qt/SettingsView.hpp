#pragma once

#include <QStringList>
#include <QWidget>

#include "Settings/AppSettings.hpp"
#include "Settings/UpdateSettings.hpp"

class QCheckBox;
class QComboBox;
class QLabel;

namespace quorvex {

class ClampingSpinBox;

// The General pane: appearance, editor font and size with a preview, remote images in the
// Markdown preview and automatic update checks. Every control writes its setting at once, and
// the controls follow the settings when they change elsewhere (a menu command, for instance).
class SettingsView : public QWidget {
public:
    static constexpr const char* previewText = "{ \"name\": \"Quorvex\", \"size\": 4564416 }";

    SettingsView(AppSettings& settings, UpdateSettings& updates, QStringList fontFamilies,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

private:
    void refresh();
    void fillFontFamilies();
    void fontFamilyActivated(int index);

    AppSettings& settings_;
    UpdateSettings& updates_;
    const QStringList fontFamilies_;
    AppSettings::ObserverIdentifier settingsObserver_ = 0;
    UpdateSettings::ObserverIdentifier updatesObserver_ = 0;

    QComboBox* appearance_ = nullptr;
    QComboBox* fontFamily_ = nullptr;
    ClampingSpinBox* fontSize_ = nullptr;
    QLabel* preview_ = nullptr;
    QCheckBox* loadsRemoteImages_ = nullptr;
    QCheckBox* checksAutomatically_ = nullptr;
};

} // namespace quorvex
