#pragma once

#include <QStringList>
#include <string>

class QMessageBox;
class QWidget;

namespace quorvex {

// A warning alert shown as a sheet on parent (window-modal), deleted when it closes. The first
// button is the default; the last one answers Escape. Texts are shown as plain text.
QMessageBox* makeSheetAlert(const std::string& title, const QString& text, const QStringList& buttons, QWidget* parent);

} // namespace quorvex
