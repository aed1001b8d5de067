/*
 * Shows a fixed-size progress sheet for one job, from begin() through progress updates to end().
 * Escape, the Cancel button and a close request all lead to cancelTapped(), which disables the
 * button, calls onCancel and leaves the sheet up until end() closes it. Other plain keys are
 * cloned into a list that the job's owner takes with takeTypedKeys().
 */
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Platform/Qt/DisplayText.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace quorvex {

namespace {

constexpr int barResolution = 1000;

QFont sizedFont(const QWidget* widget, double points, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    DisplayText::setFontSize(font, points);
    font.setWeight(weight);
    return font;
}

} // namespace

SaveProgressSheet::SaveProgressSheet(const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      titleLabel_(new QLabel(title, this)),
      detailLabel_(new QLabel("0%", this)),
      progressBar_(new QProgressBar(this)),
      cancelButton_(new QPushButton("Cancel", this)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(width, height);
    setWindowTitle(title);

    // Titles name files; they show as written.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(sizedFont(this, 13, QFont::Medium));
    // Vertical places are written as height minus the distance from the bottom minus the control's
    // own height: here 130 - 92 - 18 puts the top at 20.
    titleLabel_->setGeometry(20, height - 92 - 18, 380, 18);
    progressBar_->setRange(0, barResolution);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setGeometry(20, height - 62 - 20, 380, 20);
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setFont(sizedFont(this, 11));
    QPalette secondary = detailLabel_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    detailLabel_->setPalette(secondary);
    detailLabel_->setGeometry(20, height - 38 - 16, 200, 16);
    cancelButton_->setGeometry(310, height - 12 - 32, 90, 32);
    cancelButton_->setAutoDefault(false);
    // A space typed on would press it: the keys go to the sheet, which keeps them.
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    connect(cancelButton_, &QPushButton::clicked, this, &SaveProgressSheet::cancelTapped);
}

void SaveProgressSheet::setProgress(double fraction) {
    // Restores the range that setIndeterminate() sets to 0..0, or the bar would stay busy. The bar
    // rounds where the text truncates: 0.9996 fills it to 1000 of 1000 beside "99%".
    progressBar_->setRange(0, barResolution);
    progressBar_->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * barResolution)));
    detailLabel_->setText(QString::number(static_cast<long long>(std::trunc(fraction * 100))) + "%");
}

void SaveProgressSheet::setIndeterminate() { progressBar_->setRange(0, 0); }

void SaveProgressSheet::setWrittenFraction(double fraction) {
    setProgress(fraction);
    // Comes after setProgress(), which would make the bar determinate again; the text keeps
    // "100%".
    if (fraction >= 1) setIndeterminate();
}

void SaveProgressSheet::setDetailText(const QString& text) { detailLabel_->setText(text); }

void SaveProgressSheet::begin() { open(); }

void SaveProgressSheet::end() {
    // Set before done(), so that a close event from here on passes closeEvent() instead of turning
    // into a Cancel.
    isEnding_ = true;
    done(QDialog::Accepted);
    hide();
}

void SaveProgressSheet::cancelTapped() {
    if (!cancelButton_->isEnabled()) return;
    // Disabled before the callback runs, so a second Escape or click cannot report the cancel
    // again.
    cancelButton_->setEnabled(false);
    detailLabel_->setText("Cancelling\u2026");
    if (onCancel) onCancel();
}

// Does not call QDialog::reject(), which would hide the sheet while the job still runs.
void SaveProgressSheet::reject() {
    if (cancelButton_->isEnabled()) cancelButton_->click();
}

void SaveProgressSheet::keyPressEvent(QKeyEvent* event) {
    const bool chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_CapsLock: case Qt::Key_unknown:
        return QDialog::keyPressEvent(event);
    default:
        // Shift is not counted as a chord, so capitals are kept like other text.
        if (chord) return QDialog::keyPressEvent(event);
        // Qt's event lives only during this call, hence the clone.
        typedKeys_.emplace_back(event->clone());
        event->accept();
    }
}

std::vector<std::unique_ptr<QKeyEvent>> SaveProgressSheet::takeTypedKeys() { return std::exchange(typedKeys_, {}); }

void SaveProgressSheet::closeEvent(QCloseEvent* event) {
    if (isEnding_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    reject();
}

} // namespace quorvex
