#pragma once

class QGuiApplication;

namespace quorvex {

// Ties the saved-pattern library to the application's life: the remembered location is adopted
// at launch, and the file is read again whenever the application becomes active and it changed.
void startPatternServices(QGuiApplication& application);

} // namespace quorvex
