#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::CommandLine {

// What the program prints for --help: how it is started and the headless options, as its manual
// page lists them.
std::string usage();

// The first argument that is an option this program does not know: not a headless option, not
// --help or --version, and not one of the toolkit's own options that the window takes (such as
// -platform NAME or -style=NAME). Arguments not beginning with "-" are files.
std::optional<std::string> unknownOption(const std::vector<std::string>& arguments);

// Answers --help and --version, and refuses an unknown option, for the whole argument list
// (program path first) of a run that no headless mode took: the exit status, or nothing when the
// window is to start. Writes to standard output, or for an unknown option to standard error.
std::optional<int> answer(const std::vector<std::string>& arguments, std::string_view version);

} // namespace quorvex::CommandLine
