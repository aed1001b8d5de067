#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::CommandLine {

// What the program prints for --help: how it is started and the headless options, as its manual
// page lists them.
std::string usage();

// The arguments (program path first) are read as GNU tools read them: an option takes the words
// after it as its values, whatever they are, and the first "--" that no option takes ends the
// options; every word after it is a file. The index of that "--", or the argument count.
size_t optionsEnd(const std::vector<std::string>& arguments);

// The first misuse among the options, as a sentence: an option this program does not know (not a
// headless option, not --help or --version, and not one of the toolkit's own options that the
// window takes, such as -platform NAME or -style=NAME), or a headless option short of its
// arguments. Arguments not beginning with "-" are files.
std::optional<std::string> misuse(const std::vector<std::string>& arguments);

// Answers --help and --version, and refuses a misused option, for the whole argument list
// (program path first) of a run that no headless mode took: the exit status, or nothing when the
// window is to start. Writes to standard output (status 1 when that fails), or for a misuse the
// sentence and the usage to standard error with status 2.
std::optional<int> answer(const std::vector<std::string>& arguments, std::string_view version);

// Flushes standard output: true when everything written there arrived, else false after saying on
// standard error that the named output (a report, the help text) could not be written.
bool standardOutputWritten(std::string_view what);

} // namespace quorvex::CommandLine
