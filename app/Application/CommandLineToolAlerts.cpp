/*
 * Turns the window-free alert that the install command returns into a message box and shows it.
 * The menu command builds its helper and installer on the stack, lets the installation run to its
 * end, and only then presents the alert, so no box is open while the installer works.
 */
#include "Application/CommandLineToolAlerts.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Application/SystemdHelperRegistration.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex::CommandLineToolAlerts {

std::unique_ptr<QMessageBox> makeMessageBox(const CommandLineToolAlert& alert, QWidget* parent) {
    // Texts name files and folders.
    auto box = Alert::make(alert.style == CommandLineToolAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                           QStringLiteral("Quorvex"), QString::fromStdString(alert.title), QString::fromStdString(alert.text),
                           QMessageBox::NoButton, parent);
    box->setWindowModality(Qt::ApplicationModal);
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        QString label = QString::fromStdString(alert.buttons[i]);
        // The label is tested before the position: of "Copy Command" and "Cancel", the first gets
        // AcceptRole and the second RejectRole, which lets Escape dismiss the box.
        QMessageBox::ButtonRole role = label == QStringLiteral("Cancel") ? QMessageBox::RejectRole
                                       : i == 0                          ? QMessageBox::AcceptRole
                                                                         : QMessageBox::ActionRole;
        QPushButton* button = box->addButton(label, role);
        if (i == 0) box->setDefaultButton(button);
        if (label == QStringLiteral("Copy Command") && alert.commandToCopy) {
            // The click handler holds its own copy of the text, because the returned box may
            // outlive the alert.
            QString command = QString::fromStdString(*alert.commandToCopy);
            QObject::connect(button, &QPushButton::clicked, [command] { QGuiApplication::clipboard()->setText(command); });
        }
    }
    return box;
}

void present(const CommandLineToolAlert& alert, QWidget* parent) {
    makeMessageBox(alert, parent)->exec();
}

void installCommandLineTool(QWidget* parent) {
    SystemdHelperRegistration registration;
    // The installer keeps a reference to this helper, so the helper has to be declared first and
    // outlive it.
    PrivilegedHelperInstaller helper(registration);
    CommandLineToolInstaller installer(CommandLineToolInstaller::installedLocations(), helper);
    present(CommandLineToolCommand::run(installer), parent);
}

} // namespace quorvex::CommandLineToolAlerts
