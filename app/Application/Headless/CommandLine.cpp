#include "Application/Headless/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "Application/Headless/HeadlessCommands.hpp"

namespace quorvex::CommandLine {

namespace {

constexpr std::string_view synopsis =
    "usage: Quorvex [file ...]\n"
    "       Quorvex option argument ...\n"
    "       Quorvex --help | --version\n";

// The toolkit's own options, which the window takes out of the arguments before it looks at
// them; with one or two dashes, a value after "=" or in the next argument.
struct ToolkitOption {
    std::string_view name;
    bool takesValue;
};
constexpr std::array<ToolkitOption, 22> toolkitOptions = {{
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true}, {"geometry", true}, {"qwindowicon", true},
    {"icon", true}, {"qwindowtitle", true}, {"title", true}, {"display", true}, {"name", true},
    {"session", true}, {"style", true}, {"stylesheet", true}, {"visual", true},
    {"reverse", false}, {"widgetcount", false}, {"nograb", false}, {"dograb", false}, {"sync", false},
}};

const ToolkitOption* toolkitOption(std::string_view argument) {
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    std::string_view name = argument.substr(0, argument.find('='));
    auto found = std::find_if(toolkitOptions.begin(), toolkitOptions.end(),
                              [name](const ToolkitOption& option) { return option.name == name; });
    return found == toolkitOptions.end() ? nullptr : &*found;
}

const HeadlessCommands::Mode* headlessMode(std::string_view argument) {
    auto modes = HeadlessCommands::modes();
    auto found = std::find_if(modes.begin(), modes.end(), [argument](const auto& mode) { return mode.option == argument; });
    return found == modes.end() ? nullptr : &*found;
}

// One reading of the arguments from left to right: where the options end, and the first misuse.
struct Reading {
    size_t optionsEnd;
    std::optional<std::string> misuse;
};

Reading read(const std::vector<std::string>& arguments) {
    Reading reading{arguments.size(), std::nullopt};
    auto note = [&reading](std::string sentence) {
        if (!reading.misuse) reading.misuse = std::move(sentence);
    };
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            reading.optionsEnd = i;
            break;
        }
        if (argument.size() < 2 || argument.front() != '-' || argument == "--help" || argument == "--version") continue;
        if (argument == HeadlessCommands::memoryOption) {
            if (i + 1 == arguments.size()) note("option '" + argument + "' requires an argument");
            ++i; // its value
            continue;
        }
        if (const auto* mode = headlessMode(argument)) {
            const size_t needed = mode->requiredArguments;
            if (arguments.size() - 1 - i < needed)
                note("option '" + argument + "' requires " +
                     (needed == 1 ? std::string("an argument") : std::to_string(needed) + " arguments"));
            i += needed;
            continue;
        }
        const ToolkitOption* option = toolkitOption(argument);
        if (!option) {
            note("unknown option " + argument);
        } else if (option->takesValue && argument.find('=') == std::string::npos) {
            ++i;
        }
    }
    return reading;
}

} // namespace

std::string usage() {
    std::string text(synopsis);
    text += "\n"
            "Without an option, Quorvex opens its files in the editor's window. Given one of the\n"
            "options below, it performs that one operation on a file without a window, prints its\n"
            "report on standard output and exits with status 0, 1 on failure, or 2 for a regular\n"
            "expression of --search-regex that does not compile. When several are given, the first\n"
            "one in this list that has all its arguments runs; an option without them is refused\n"
            "with status 2. An option takes the words after it as its arguments, and \"--\" ends the\n"
            "options: every word after it is a file.\n"
            "\n"
            "  --index path            the file's size, line count, visual rows and indexing time\n"
            "  --search query path     the number of literal matches and the offsets of the first ones\n"
            "  --search-regex pattern path [all]\n"
            "                          the same for an ICU regular expression; all lists every match\n"
            "  --dump path [rows]      the file's first visual rows (20 unless given)\n"
            "  --preview pattern replacement path\n"
            "                          the match count and the first 20 rows with every match replaced\n"
            "  --replace pattern replacement input output\n"
            "                          writes the input with every literal match replaced to output\n"
            "  --replace-regex pattern template input output\n"
            "                          the same for a regular expression ($1 for a group)\n"
            "  --stats path            the file's size, encoding, lines, words and characters\n"
            "  --csv path [rows]       the delimiter, quote and header row of delimited data and its\n"
            "                          first rows aligned into columns (10 unless given)\n"
            "  --process-lines word input output [pattern [replacement]]\n"
            "                          one Process Lines operation: dedupe, remove, keep, sort,\n"
            "                          natural-sort, regex, subtract, intersect, union or\n"
            "                          symmetric-difference\n"
            "  --memory size           with --process-lines: how much memory sort, natural-sort,\n"
            "                          dedupe and the set operations may hold before they spill\n"
            "                          to temporary files beside the output (bytes, or K, M or G;\n"
            "                          64K at the least; unless given, an eighth of the machine's\n"
            "                          memory, at least 256M and at most 4G)\n"
            "  --edit-smoke input output\n"
            "                          a self-test of the edit stack that saves its result to output\n"
            "  --help                  this text\n"
            "  --version               the version\n";
    return text;
}

size_t optionsEnd(const std::vector<std::string>& arguments) { return read(arguments).optionsEnd; }

std::optional<std::string> misuse(const std::vector<std::string>& arguments) { return read(arguments).misuse; }

std::optional<int> answer(const std::vector<std::string>& arguments, std::string_view version) {
    if (arguments.empty()) return std::nullopt;
    const Reading reading = read(arguments);
    auto options = std::span(arguments).subspan(1, reading.optionsEnd - 1);
    auto given = [&](std::string_view word) { return std::find(options.begin(), options.end(), word) != options.end(); };
    if (given("--help")) {
        std::fputs(usage().c_str(), stdout);
        return standardOutputWritten("help text") ? 0 : 1;
    }
    if (given("--version")) {
        std::printf("Quorvex %.*s\n", int(version.size()), version.data());
        return standardOutputWritten("version") ? 0 : 1;
    }
    if (reading.misuse) {
        std::fprintf(stderr, "Quorvex: %s\n%.*sRun Quorvex --help for the options.\n", reading.misuse->c_str(),
                     int(synopsis.size()), synopsis.data());
        return 2;
    }
    return std::nullopt;
}

bool standardOutputWritten(std::string_view what) {
    // A full disk or a closed descriptor is a failure, not a success with output silently cut.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "Quorvex: cannot write the %.*s: %s\n", int(what.size()), what.data(), std::strerror(errno));
    return false;
}

} // namespace quorvex::CommandLine
