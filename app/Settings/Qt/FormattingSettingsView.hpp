#pragma once

#include <QWidget>

#include "Settings/AppSettings.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;

namespace quorvex {

class ClampingSpinBox;

// The Formatting pane: indentation and line width of JSON and XML formatting, and spaces after
// separators in one-line JSON containers. Bound both ways to the settings like the General pane.
class FormattingSettingsView : public QWidget {
public:
    explicit FormattingSettingsView(AppSettings& settings, QWidget* parent = nullptr);
    ~FormattingSettingsView() override;

private:
    QComboBox* indentationPicker(QFormLayout* form, const QString& title, const QString& name,
                                 void (AppSettings::*assign)(FormattingOptions::Indentation));
    ClampingSpinBox* lineWidthField(QFormLayout* form, const QString& title, const QString& name,
                                    void (AppSettings::*assign)(int64_t));
    void refresh();

    AppSettings& settings_;
    AppSettings::ObserverIdentifier observer_ = 0;
    QComboBox* jsonIndentation_ = nullptr;
    ClampingSpinBox* jsonLineWidth_ = nullptr;
    QCheckBox* jsonSpacesAfterSeparators_ = nullptr;
    QComboBox* xmlIndentation_ = nullptr;
    ClampingSpinBox* xmlLineWidth_ = nullptr;
};

} // namespace quorvex
