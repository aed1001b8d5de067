#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace quorvex {

// Every alert of the windows is made here, so that none forgets what they all must do: the message
// and the informative text are plain text (text from a file, a path, a pattern, a model or the user
// never becomes markup or a link).
namespace Alert {

// An alert with the window title, message, informative text and standard buttons given, over
// parent. The caller adds any further buttons and shows it.
std::unique_ptr<QMessageBox> make(QMessageBox::Icon icon, const QString& title, const QString& message,
                                  const QString& informative = {},
                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok, QWidget* parent = nullptr);

// A warning shown as a sheet on parent (window-modal), deleted when it closes. The first button is
// the default; the last one answers Escape.
QMessageBox* sheet(const QString& message, const QString& informative, const QStringList& buttons, QWidget* parent);

// Changes an alert's message and informative text, plain as when it was made.
void setText(QMessageBox& alert, const QString& message, const QString& informative = {});

} // namespace Alert

} // namespace quorvex
