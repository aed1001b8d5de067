#pragma once

#include <QStringList>

#include <string>
#include <vector>

namespace quorvex {

// Set by the quorvex command: the named files that do not exist yet are created empty once the
// window can open, as the command promises.
inline constexpr const char* createMissingFilesVariable = "QUORVEX_CREATE_MISSING_FILES";

// The files named on a command line (the program path first), made absolute, each keeping its bytes.
QStringList fileArguments(const std::vector<std::string>& arguments);

// Starts the desktop application and returns its exit status. When another instance of this
// user runs already, hands it the files named on the command line and returns 0.
int runApplication(int argc, char** argv);

} // namespace quorvex
