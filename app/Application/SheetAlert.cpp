/*
 * Builds a warning box in which a button's position decides its role and keys, and returns it not
 * yet shown, so the caller can connect to it before opening it.
 */
#include "Application/SheetAlert.hpp"
#include "Platform/Qt/DisplayText.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quorvex {

QMessageBox* makeSheetAlert(const std::string& title, const QString& text, const QStringList& buttons,
                            QWidget* parent) {
    auto* alert = new QMessageBox(QMessageBox::Warning, "Quorvex", QString::fromStdString(title),
                                  QMessageBox::NoButton, parent);
    DisplayText::setAlertText(*alert, alert->text(), text);
    for (int index = 0; index < buttons.size(); ++index) {
        const bool last = index == buttons.size() - 1;
        // The last position is tested first: three buttons become accept, destructive and reject,
        // while a lone button gets the reject role and is both default and Escape.
        QPushButton* button = alert->addButton(buttons[index], last ? QMessageBox::RejectRole
                                                               : index == 0 ? QMessageBox::AcceptRole
                                                                            : QMessageBox::DestructiveRole);
        if (index == 0) alert->setDefaultButton(button);
        if (last) alert->setEscapeButton(button);
    }
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

} // namespace quorvex
