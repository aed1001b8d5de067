/*
 * Turns the outcome of an update check into a message box and shows it. makeUpdateCheckAlert()
 * only builds the box and leaves ownership with the caller, while presentUpdateCheckResult() opens
 * it and lets Qt delete it.
 */
#include "Application/UpdateCheckAlert.hpp"
#include "Platform/Qt/Alert.hpp"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>


namespace quorvex {

std::unique_ptr<QMessageBox> makeUpdateCheckAlert(const UpdateCheckResult& result, QWidget* parent) {
    auto alert = Alert::make(QMessageBox::NoIcon, QStringLiteral("Quorvex"), QString(), {}, QMessageBox::NoButton, parent);
    const QString version = QString::fromStdString(result.version);
    switch (result.status) {
    case UpdateCheckResult::Status::upToDate:
        alert->setIcon(QMessageBox::Information);
        Alert::setText(*alert, "Quorvex is up to date.", "Version " QUORVEX_VERSION " is the newest version.");
        alert->addButton(QMessageBox::Ok);
        break;
    case UpdateCheckResult::Status::available: {
        alert->setIcon(QMessageBox::Information);
        Alert::setText(*alert, "Quorvex " + version + " is available.", "You have version " QUORVEX_VERSION ".");
        // Without a page there is nothing to open, so the box gets a lone OK button; with one,
        // Cancel stands beside the default Open Page button.
        if (!result.page.isEmpty()) {
            QPushButton* open = alert->addButton("Open Page", QMessageBox::AcceptRole);
            // The page is captured by value because the box stays open after the function has
            // returned and the result may be gone by then.
            QObject::connect(open, &QPushButton::clicked, alert.get(),
                             [page = result.page] { QDesktopServices::openUrl(page); });
            alert->setDefaultButton(open);
        }
        alert->addButton(result.page.isEmpty() ? QMessageBox::Ok : QMessageBox::Cancel);
        break;
    }
    case UpdateCheckResult::Status::failed:
        alert->setIcon(QMessageBox::Warning);
        Alert::setText(*alert, "Could Not Check for Updates", QString::fromStdString(result.failure));
        alert->addButton(QMessageBox::Ok);
        break;
    }
    return alert;
}

void presentUpdateCheckResult(const UpdateCheckResult& result, QWidget* parent) {
    // Ownership leaves the unique_ptr here, as open() returns at once and a box still owned by
    // this scope would be destroyed immediately. WA_DeleteOnClose takes over the deletion.
    QMessageBox* alert = makeUpdateCheckAlert(result, parent).release();
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->open();
}

} // namespace quorvex
