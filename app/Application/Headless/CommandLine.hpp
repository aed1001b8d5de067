#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Application/Headless/HeadlessCommands.hpp"

namespace quorvex::CommandLine {

// What the program prints for --help: how it is started and the headless options, as its manual
// page lists them.
std::string usage();

// What the arguments (program path first) ask for, read once from left to right as GNU tools read
// them. An option takes the words after it as its arguments, whatever they are, and the first "--"
// that no option takes ends the options: every word after it is an operand. Before it, a word that
// begins with "-" is an option, unless it is "-" alone or a negative number (a mode's count): a
// headless option, --memory, --help, --version, or one of the toolkit's own options that the
// window takes, such as -platform NAME or -style=NAME. The other words are operands: the window's
// files, or the optional arguments of the mode they follow.
struct Reading {
    bool help = false;
    bool version = false;
    // The first misuse, as a sentence: an unknown option, an option short of its arguments or
    // given twice, a second mode, --memory without --process-lines or with a size below the
    // smallest budget or none at all (told beginning with "error: "), or an operand nothing takes.
    std::optional<std::string> misuse;
    // The mode to run with its arguments; none when the window is to start.
    const HeadlessCommands::Mode* mode = nullptr;
    HeadlessCommands::ModeArguments modeArguments;
    // The size given with --memory, as written.
    std::optional<std::string> memorySize;
    // The index of the "--" that ends the options, or the argument count.
    size_t optionsEnd = 0;
};
Reading read(const std::vector<std::string>& arguments);

// Answers --help and --version, and refuses a misused option: the exit status, or nothing when a
// mode or the window is to run. Writes to standard output (status 1 when that fails), or for a
// misuse the sentence and the usage to standard error with status 2.
std::optional<int> answer(const Reading& reading, std::string_view version);

// Flushes standard output: true when everything written there arrived, else false after saying on
// standard error that the named output (a report, the help text) could not be written.
bool standardOutputWritten(std::string_view what);

} // namespace quorvex::CommandLine
