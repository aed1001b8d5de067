#pragma once

class QGuiApplication;

namespace quorvex {

// Ties the saved patterns and the pattern assistant to the application: their settings come from
// the user defaults, the remembered location is adopted at launch, and the file is read again
// whenever the application becomes active and it changed.
void startPatternServices(QGuiApplication& application);

} // namespace quorvex
