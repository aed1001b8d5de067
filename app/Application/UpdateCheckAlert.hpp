#pragma once

#include <memory>

#include "Settings/Qt/UpdateChecker.hpp"

class QMessageBox;
class QWidget;

namespace quorvex {

// The answer to Check for Updates…: up to date, a newer version with a button that opens its
// page, or why the check failed. Shown without blocking.
std::unique_ptr<QMessageBox> makeUpdateCheckAlert(const UpdateCheckResult& result, QWidget* parent);
void presentUpdateCheckResult(const UpdateCheckResult& result, QWidget* parent);

} // namespace quorvex
