#pragma once

#include <memory>

#include "Application/CommandLineToolCommand.hpp"

class QMessageBox;
class QWidget;

namespace quorvex::CommandLineToolAlerts {

// The message box for an alert: the title as its text, the alert's text as the informative
// text, application-modal. A "Copy Command" button puts the alert's command on the clipboard.
std::unique_ptr<QMessageBox> makeMessageBox(const CommandLineToolAlert& alert, QWidget* parent);

// Shows the alert and returns when the user has answered it.
void present(const CommandLineToolAlert& alert, QWidget* parent);

// The Install Command Line Tool menu command for this installation: runs it through the
// installed helper daemon and shows its alert over parent.
void installCommandLineTool(QWidget* parent);

} // namespace quorvex::CommandLineToolAlerts
