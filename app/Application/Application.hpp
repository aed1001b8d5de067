#pragma once

#include <QStringList>

#include <string>
#include <vector>

namespace quorvex {

// The files named on a command line (the program path first), made absolute, each keeping its bytes.
QStringList fileArguments(const std::vector<std::string>& arguments);

// Starts the desktop application and returns its exit status. When another instance of this
// user runs already, hands it the files named on the command line and returns 0.
int runApplication(int argc, char** argv);

} // namespace quorvex
