/*
 * Builds the formatting form and keeps its controls and the settings in step. A user's change
 * calls a settings setter, which notifies the observers, among them this view's refresh, which
 * writes the current settings back into all the controls. The same refresh fills the form at the
 * start and follows changes made elsewhere.
 */
#include "Settings/Qt/FormattingSettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <functional>

#include "Settings/Qt/ClampingSpinBox.hpp"
#include "Settings/Qt/SettingsText.hpp"

namespace quorvex {

namespace {

// Only the shown text; the pickers identify an item by the enumerator's number kept as its data.
const char* indentationLabel(FormattingOptions::Indentation indentation) {
    switch (indentation) {
    case FormattingOptions::Indentation::twoSpaces: return "2 Spaces";
    case FormattingOptions::Indentation::fourSpaces: return "4 Spaces";
    case FormattingOptions::Indentation::tab: return "Tab";
    }
    return "";
}

// findData gives -1 for a value the picker does not list, which leaves nothing selected.
void select(QComboBox* picker, FormattingOptions::Indentation indentation) {
    picker->setCurrentIndex(picker->findData(int(indentation)));
}

} // namespace

FormattingSettingsView::FormattingSettingsView(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setFixedWidth(520);
    auto* form = new QFormLayout(this);
    form->setContentsMargins(20, 20, 20, 20);

    // The setter is passed as a member pointer, so one helper serves both the JSON and the XML
    // row.
    jsonIndentation_ = indentationPicker(form, "JSON indentation:", "jsonIndentation", &AppSettings::setJsonIndentation);
    jsonLineWidth_ = lineWidthField(form, "JSON line width:", "jsonLineWidth", &AppSettings::setJsonLineWidth);
    jsonSpacesAfterSeparators_ = new QCheckBox("Space after \u201C:\u201D and \u201C,\u201D in one-line containers");
    jsonSpacesAfterSeparators_->setObjectName("jsonSpacesAfterSeparators");
    form->addRow(QString(), jsonSpacesAfterSeparators_);
    form->addRow(QString(), SettingsText::note("An object or array that fits within the line width stays on one "
                                               "line. At 0, every one is broken onto several."));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    form->addRow(divider);
    xmlIndentation_ = indentationPicker(form, "XML indentation:", "xmlIndentation", &AppSettings::setXmlIndentation);
    xmlLineWidth_ = lineWidthField(form, "XML line width:", "xmlLineWidth", &AppSettings::setXmlLineWidth);
    form->addRow(QString(), SettingsText::note("A start tag wider than this puts each attribute after the first on "
                                               "its own line, aligned under the first. At 0, attributes stay on "
                                               "the tag\u2019s line."));

    // All controls exist by now, as refresh needs. It blocks the signals of the pickers and width
    // fields, so filling the form stores nothing.
    refresh();
    connect(jsonSpacesAfterSeparators_, &QCheckBox::clicked, this,
            [this](bool on) { settings_.setJsonSpacesAfterSeparators(on); });
    // The observer captures this view, so it has to be removed before the view is gone.
    observer_ = settings_.addObserver([this] { refresh(); });
}

// Uses the settings reference, so the settings must outlive the view.
FormattingSettingsView::~FormattingSettingsView() { settings_.removeObserver(observer_); }

QComboBox* FormattingSettingsView::indentationPicker(QFormLayout* form, const QString& title, const QString& name,
                                                     void (AppSettings::*assign)(FormattingOptions::Indentation)) {
    auto* picker = new QComboBox;
    picker->setObjectName(name);
    for (FormattingOptions::Indentation indentation : FormattingOptions::allIndentations) {
        picker->addItem(indentationLabel(indentation), int(indentation));
    }
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addRow(title, picker);
    // std::invoke rather than (settings_.*assign): GCC 12's vptr check of that form reads a
    // register it only loads for virtual member pointers, and reports a valid view as invalid.
    connect(picker, &QComboBox::activated, this, [this, picker, assign](int index) {
        // The signal comes from the user's choice only, but also when the current item is picked
        // again; the setter then writes and reports once more.
        std::invoke(assign, settings_, FormattingOptions::Indentation(picker->itemData(index).toInt()));
    });
    return picker;
}

ClampingSpinBox* FormattingSettingsView::lineWidthField(QFormLayout* form, const QString& title, const QString& name,
                                                        void (AppSettings::*assign)(int64_t)) {
    auto* field = new ClampingSpinBox;
    field->setObjectName(name);
    field->setRange(0, int(AppSettings::maximumLineWidth));
    // The row's label is tied to a layout rather than to the field itself, so the field needs its
    // own name for screen readers.
    field->setAccessibleName(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(field);
    row->addWidget(new QLabel("columns"));
    row->addStretch();
    form->addRow(title, row);
    // This signal also follows setValue in code, which is why refresh blocks it. From typing it
    // comes only once editing finishes.
    connect(field, &QSpinBox::valueChanged, this, [this, assign](int value) { std::invoke(assign, settings_, value); });
    return field;
}

void FormattingSettingsView::refresh() {
    // Without the blockers, a width changed elsewhere from 80 to 120 would make setValue emit,
    // call the setter again and notify the observers a second time from within the first round.
    // Each blocker restores its control's signals when refresh returns.
    const QSignalBlocker blockJsonIndentation(jsonIndentation_);
    const QSignalBlocker blockJsonWidth(jsonLineWidth_);
    const QSignalBlocker blockXmlIndentation(xmlIndentation_);
    const QSignalBlocker blockXmlWidth(xmlLineWidth_);
    select(jsonIndentation_, settings_.jsonIndentation());
    jsonLineWidth_->setValue(int(settings_.jsonLineWidth()));
    // Needs no blocker: clicked, unlike toggled, is not emitted by setChecked.
    jsonSpacesAfterSeparators_->setChecked(settings_.jsonSpacesAfterSeparators());
    select(xmlIndentation_, settings_.xmlIndentation());
    xmlLineWidth_->setValue(int(settings_.xmlLineWidth()));
}

} // namespace quorvex
