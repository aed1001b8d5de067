#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

class QAbstractButton;
class QWidget;

namespace quorvex {

// Every alert of the windows is made here, so that none forgets what they all must do: the message
// and the informative text are plain text (text from a file, a path, a pattern, a model or the user
// never becomes markup or a link), and each button is pressed by Alt and a letter of its title.
namespace Alert {

// An alert with the window title, message, informative text and standard buttons given, over
// parent. The caller adds any further buttons and shows it.
std::unique_ptr<QMessageBox> make(QMessageBox::Icon icon, const QString& title, const QString& message,
                                  const QString& informative = {},
                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok, QWidget* parent = nullptr);

// A warning shown as a sheet on parent (window-modal), deleted when it closes. The first button is
// the default; the last one answers Escape.
QMessageBox* sheet(const QString& message, const QString& informative, const QStringList& buttons, QWidget* parent);

// Marks a letter of each title as its button's mnemonic (Alt and the letter press it): the first
// letter of its first word that no other button has, else of a later word, else any free letter.
// Titles that mark one already keep it. Alerts made here get theirs as they show.
void giveMnemonics(const QList<QAbstractButton*>& buttons);
// A button's title as given, without the mark of its letter.
QString title(const QAbstractButton* button);

// Changes an alert's message and informative text, plain as when it was made.
void setText(QMessageBox& alert, const QString& message, const QString& informative = {});

} // namespace Alert

} // namespace quorvex
