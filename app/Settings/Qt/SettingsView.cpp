#include "Settings/Qt/SettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Settings/Qt/ClampingSpinBox.hpp"
#include "Settings/Qt/EditorFont.hpp"
#include "Settings/Qt/SettingsText.hpp"

namespace quorvex {

namespace {

// The data of the font rows: none for the system font, the name for a family, and the name with
// this mark for a stored family that is not offered.
constexpr int missingFamilyRole = Qt::UserRole + 1;

const char* appearanceLabel(AppSettings::Appearance appearance) {
    switch (appearance) {
    case AppSettings::Appearance::system: return "System";
    case AppSettings::Appearance::light: return "Light";
    case AppSettings::Appearance::dark: return "Dark";
    }
    return "";
}

} // namespace

SettingsView::SettingsView(AppSettings& settings, UpdateSettings& updates, QStringList fontFamilies, QWidget* parent)
    : QWidget(parent), settings_(settings), updates_(updates), fontFamilies_(std::move(fontFamilies)) {
    setFixedWidth(460);
    auto* layout = new QVBoxLayout(this);

    auto* appearanceForm = new QFormLayout;
    appearance_ = new QComboBox;
    appearance_->setObjectName("appearance");
    for (AppSettings::Appearance appearance : AppSettings::allAppearances) {
        appearance_->addItem(appearanceLabel(appearance), int(appearance));
    }
    appearanceForm->addRow("Appearance", appearance_);
    layout->addLayout(appearanceForm);

    auto* editor = new QGroupBox("Editor");
    auto* editorForm = new QFormLayout(editor);
    fontFamily_ = new QComboBox;
    fontFamily_->setObjectName("fontFamily");
    editorForm->addRow("Font", fontFamily_);
    fontSize_ = new ClampingSpinBox;
    fontSize_->setObjectName("fontSize");
    fontSize_->setRange(int(AppSettings::minimumFontSize), int(AppSettings::maximumFontSize));
    fontSize_->setSuffix(" pt");
    editorForm->addRow("Size", fontSize_);
    preview_ = new QLabel(previewText);
    preview_->setObjectName("preview");
    preview_->setTextFormat(Qt::PlainText);
    preview_->setWordWrap(false);
    preview_->setForegroundRole(QPalette::PlaceholderText);
    editorForm->addRow(preview_);
    layout->addWidget(editor);

    auto* markdown = new QGroupBox("Markdown");
    auto* markdownLayout = new QVBoxLayout(markdown);
    loadsRemoteImages_ = new QCheckBox("Load remote images");
    loadsRemoteImages_->setObjectName("loadsRemoteImages");
    markdownLayout->addWidget(loadsRemoteImages_);
    markdownLayout->addWidget(SettingsText::note("Loading a picture from the web tells its server that you opened the document."));
    layout->addWidget(markdown);

    auto* updatesBox = new QGroupBox("Updates");
    auto* updatesLayout = new QVBoxLayout(updatesBox);
    checksAutomatically_ = new QCheckBox("Check for updates automatically");
    checksAutomatically_->setObjectName("checksAutomatically");
    updatesLayout->addWidget(checksAutomatically_);
    layout->addWidget(updatesBox);

    fillFontFamilies();
    refresh();

    // Only the user's own changes are written back: refresh blocks the controls' signals.
    connect(appearance_, &QComboBox::activated, this, [this](int index) {
        settings_.setAppearance(AppSettings::Appearance(appearance_->itemData(index).toInt()));
    });
    connect(fontFamily_, &QComboBox::activated, this, &SettingsView::fontFamilyActivated);
    // The row may show a stored size beyond the limits; whatever the user sets here is within them.
    connect(fontSize_, &QSpinBox::valueChanged, this, [this](int value) {
        settings_.setFontSize(std::clamp(double(value), AppSettings::minimumFontSize, AppSettings::maximumFontSize));
    });
    connect(loadsRemoteImages_, &QCheckBox::clicked, this, [this](bool on) { settings_.setLoadsRemoteImages(on); });
    connect(checksAutomatically_, &QCheckBox::clicked, this, [this](bool on) { updates_.setChecksAutomatically(on); });
    settingsObserver_ = settings_.addObserver([this] { refresh(); });
    updatesObserver_ = updates_.addObserver([this] { refresh(); });
}

SettingsView::~SettingsView() {
    settings_.removeObserver(settingsObserver_);
    updates_.removeObserver(updatesObserver_);
}

void SettingsView::fillFontFamilies() {
    fontFamily_->addItem("System Monospaced");
    fontFamily_->insertSeparator(1);
    for (const QString& family : fontFamilies_) fontFamily_->addItem(family, family);
}

void SettingsView::fontFamilyActivated(int index) {
    // The row of a missing family stands for what is stored already.
    if (fontFamily_->itemData(index, missingFamilyRole).toBool()) return;
    const QVariant family = fontFamily_->itemData(index);
    if (family.isValid()) settings_.setFontFamily(family.toString().toStdString());
    else settings_.setFontFamily(std::nullopt);
}

void SettingsView::refresh() {
    const QSignalBlocker blockAppearance(appearance_);
    const QSignalBlocker blockFamily(fontFamily_);
    const QSignalBlocker blockSize(fontSize_);

    appearance_->setCurrentIndex(appearance_->findData(int(settings_.appearance())));

    // A stored family that is not offered (not installed, or not monospaced) gets a row of its
    // own marked as missing, until the user picks another.
    const int missingRow = fontFamily_->findData(true, missingFamilyRole);
    if (missingRow >= 0) fontFamily_->removeItem(missingRow);
    const auto& family = settings_.fontFamily();
    if (!family) {
        fontFamily_->setCurrentIndex(0);
    } else if (const int row = fontFamily_->findData(QString::fromStdString(*family)); row >= 0) {
        fontFamily_->setCurrentIndex(row);
    } else {
        const QString name = QString::fromStdString(*family);
        fontFamily_->insertItem(1, name + " (missing)", name);
        fontFamily_->setItemData(1, true, missingFamilyRole);
        fontFamily_->setCurrentIndex(1);
    }

    // Shown as a whole number, the fraction dropped, also when the stored size lies beyond the
    // limits the row steps within: the row widens to hold it.
    const double size = settings_.fontSize();
    const int shown = std::isfinite(size) ? int(std::trunc(std::clamp(size, -1e9, 1e9))) : 0;
    fontSize_->setRange(std::min(shown, int(AppSettings::minimumFontSize)), std::max(shown, int(AppSettings::maximumFontSize)));
    fontSize_->setValue(shown);
    // The preview shows the stored size itself; only the editor keeps to the limits.
    preview_->setFont(EditorFont::font(family, std::isfinite(size) && size > 0 ? size : AppSettings::defaultFontSize));

    loadsRemoteImages_->setChecked(settings_.loadsRemoteImages());
    checksAutomatically_->setChecked(updates_.checksAutomatically());
}

} // namespace quorvex
