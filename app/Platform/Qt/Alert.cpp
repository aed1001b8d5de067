#include "Platform/Qt/Alert.hpp"

#include <QLabel>
#include <QPushButton>

namespace quorvex::Alert {

std::unique_ptr<QMessageBox> make(QMessageBox::Icon icon, const QString& title, const QString& message,
                                  const QString& informative, QMessageBox::StandardButtons buttons, QWidget* parent) {
    auto alert = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
    setText(*alert, message, informative);
    return alert;
}

QMessageBox* sheet(const QString& message, const QString& informative, const QStringList& buttons, QWidget* parent) {
    QMessageBox* alert = make(QMessageBox::Warning, QStringLiteral("Quorvex"), message, informative, QMessageBox::NoButton,
                              parent)
                             .release();
    for (int index = 0; index < buttons.size(); ++index) {
        const bool last = index == buttons.size() - 1;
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

void setText(QMessageBox& alert, const QString& message, const QString& informative) {
    alert.setTextFormat(Qt::PlainText);
    alert.setText(message);
    alert.setInformativeText(informative);
    // The box makes its informative label on first use, reading rich text and opening links.
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

} // namespace quorvex::Alert
