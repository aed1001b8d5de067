/*
 * Turns the argument list into a Reading, then answers the readings that need neither a mode nor
 * the window. read walks the words once from left to right and sorts each one with the helpers of
 * the unnamed namespace; the checks that depend on the whole line run after the walk. Both stages
 * report into one record of the leftmost misuse, which is finally weighed against the leftmost
 * --help or --version. answer relies on that last step: a finished Reading holds a request or a
 * misuse, not both, so the order of its tests does not matter.
 */
#include "Application/Headless/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Application/Headless/HeadlessCommands.hpp"
#include "Editing/StreamedLines.hpp"

namespace quorvex::CommandLine {

namespace {

// Shared by usage and answer, so --help and a refusal show the same forms. It ends with a newline,
// and both callers append their next line directly.
constexpr std::string_view synopsis =
    "usage: Quorvex [file ...]\n"
    "       Quorvex option argument ...\n"
    "       Quorvex --help | --version\n";

// The toolkit's own options, which the window takes out of the arguments before it looks at
// them; with one or two dashes, a value after "=" or in the next argument.
struct ToolkitOption {
    // Without dashes and without "=value", the form that toolkitOption cuts an argument down to.
    std::string_view name;
    // When set, and the word has no "=", read skips the next word, which would otherwise count as
    // a file or an option.
    bool takesValue;
};
constexpr std::array<ToolkitOption, 22> toolkitOptions = {{
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true}, {"geometry", true}, {"qwindowicon", true},
    {"icon", true}, {"qwindowtitle", true}, {"title", true}, {"display", true}, {"name", true},
    {"session", true}, {"style", true}, {"stylesheet", true}, {"visual", true},
    {"reverse", false}, {"widgetcount", false}, {"nograb", false}, {"dograb", false}, {"sync", false},
}};

// The argument must begin with "-", which read ensures by asking isOption first. The pointer leads
// into the constant table, so it outlives the call; null means the toolkit does not know the name.
const ToolkitOption* toolkitOption(std::string_view argument) {
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    // Without "=", find gives npos and substr keeps the whole word, so "-style" and
    // "--style=fusion" both come out as "style".
    std::string_view name = argument.substr(0, argument.find('='));
    auto found = std::find_if(toolkitOptions.begin(), toolkitOptions.end(),
                              [name](const ToolkitOption& option) { return option.name == name; });
    return found == toolkitOptions.end() ? nullptr : &*found;
}

// Compares the whole word, so "--dump=x" is no mode and ends up as an unknown option. The pointer
// leads into the table behind the span, which is why read can tell a repeated mode by comparing
// addresses.
const HeadlessCommands::Mode* headlessMode(std::string_view argument) {
    auto modes = HeadlessCommands::modes();
    auto found = std::find_if(modes.begin(), modes.end(), [argument](const auto& mode) { return mode.option == argument; });
    return found == modes.end() ? nullptr : &*found;
}

// A lone "-" and "-5" are operands, while "-5x" is an option. A negative number too large for 64
// bits counts as an option too, because parseDecimal gives nothing for it.
bool isOption(std::string_view argument) {
    return argument.size() >= 2 && argument.front() == '-' && !HeadlessCommands::parseDecimal(argument);
}

std::string quoted(std::string_view word) { return std::string("'").append(word).append("'"); }

} // namespace

Reading read(const std::vector<std::string>& arguments) {
    Reading reading;
    // Until a "--" is met, every index lies below this value, so the comparisons with optionsEnd
    // need no separate flag.
    reading.optionsEnd = arguments.size();
    // The line is read as GNU tools read it: the first misuse or request (--help, --version) met
    // from the left decides, wherever the checks that need the whole line find the misuse.
    size_t misuseAt = arguments.size();
    // One past the last index means "none": every real position is smaller and replaces it.
    size_t requestAt = arguments.size();
    // Keeps the leftmost misuse, not the first one noted, because the checks after the walk may
    // point further left. In "--memory 1K --bogus" the walk notes index 3, then the missing
    // --process-lines replaces it with index 1, and the size at index 2 comes too late. At equal
    // positions the earlier sentence stays.
    auto note = [&reading, &misuseAt](size_t at, std::string sentence) {
        if (at >= misuseAt) return;
        misuseAt = at;
        reading.misuse = std::move(sentence);
    };
    // The walk meets requests in rising order, so the first one wins and at most one of help and
    // version is set.
    auto request = [&requestAt](size_t at, bool& which) {
        if (requestAt < at) return;
        requestAt = at;
        which = true;
    };
    // Where the words that are not options stand, and where the mode's word does.
    std::vector<size_t> operands;
    // Whether such a word is a row count or an unknown option depends on a mode being given, which
    // is certain only after the walk.
    std::optional<size_t> negativeNumber;
    std::optional<size_t> memoryAt;
    // Means something only once reading.mode is set.
    size_t modeAt = 0;
    // Index 0 is the program's path. Branches that take arguments move i past them, so those words
    // are not judged as options.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Just the first "--" gets here: a later one stands beyond optionsEnd and is an operand,
        // and one taken as an option's argument has been skipped.
        if (i < reading.optionsEnd && argument == "--") {
            reading.optionsEnd = i;
            continue;
        }
        if (i > reading.optionsEnd || !isOption(argument)) {
            // Words after "--" are left out, since "-5" there is a plain file name.
            if (i < reading.optionsEnd && argument.starts_with('-') && argument.size() >= 2 && !negativeNumber) negativeNumber = i;
            operands.push_back(i);
            continue;
        }
        if (argument == "--help") {
            request(i, reading.help);
        } else if (argument == "--version") {
            request(i, reading.version);
        } else if (argument == HeadlessCommands::memoryOption) {
            if (i + 1 == arguments.size()) {
                note(i, "option " + quoted(argument) + " requires an argument");
            } else if (reading.memorySize) {
                // The first size stays, and the second value is still stepped over below.
                note(i, "option " + quoted(argument) + " is given twice");
            } else {
                reading.memorySize = arguments[i + 1];
            }
            // memorySize can only come from the first --memory, so the size stands at this index
            // plus one, which the size check below relies on.
            if (!memoryAt) memoryAt = i;
            ++i;
        } else if (const auto* mode = headlessMode(argument)) {
            // The subtraction counts the words after i and cannot wrap, as i is below the size.
            // For "--search foo" it is 3 - 1 - 1 = 1, less than the 2 needed.
            const size_t needed = mode->requiredArguments;
            if (arguments.size() - 1 - i < needed) {
                note(i, "option " + quoted(argument) + " requires " +
                     (needed == 1 ? std::string("an argument") : std::to_string(needed) + " arguments"));
            } else if (reading.mode == mode) {
                note(i, "option " + quoted(argument) + " is given twice");
            } else if (reading.mode) {
                // The mode given first stays in place, and so do its arguments.
                note(i, std::string(reading.mode->option) + " and " + argument + " cannot run together");
            } else {
                reading.mode = mode;
                modeAt = i;
                reading.modeArguments.required.assign(arguments.begin() + std::ptrdiff_t(i + 1),
                                                      arguments.begin() + std::ptrdiff_t(i + 1 + needed));
            }
            // Done for a refused mode as well, so its arguments raise no further misuse. When
            // words are missing, i passes the end and the walk stops: in "--search --help" the
            // second word is not a request.
            i += needed;
        } else if (const ToolkitOption* option = toolkitOption(argument)) {
            // As the last word, the option merely moves i past the end; no misuse is noted here.
            if (option->takesValue && argument.find('=') == std::string::npos) ++i;
        } else {
            note(i, "unknown option " + argument);
        }
    }
    // The operands that follow the mode are its optional arguments, as many as it takes; without a
    // mode they are the window's files, where a negative number is an option nobody knows.
    if (reading.mode) {
        for (size_t at : operands) {
            // The number of arguments accepted so far is the slot the next one would fill. In
            // "--dump a.txt 5" the 5 fills slot 0, but in "5 --dump a.txt" it stands before the
            // mode and is an extra operand.
            const size_t k = reading.modeArguments.optional.size();
            if (at > modeAt && k < reading.mode->optionalArguments) {
                if (auto fault = HeadlessCommands::optionalArgumentFault(*reading.mode, k, arguments[at])) note(at, *fault);
                // Stored even after a fault, so that the next operand is measured against its own
                // slot.
                reading.modeArguments.optional.push_back(arguments[at]);
            } else {
                note(at, "extra operand " + quoted(arguments[at]));
            }
        }
    } else if (negativeNumber) {
        note(*negativeNumber, "unknown option " + arguments[*negativeNumber]);
    }
    // Checked after the walk because --memory may stand before or after the mode it belongs to.
    if (memoryAt && (!reading.mode || reading.mode->option != "--process-lines"))
        note(*memoryAt, "option " + quoted(HeadlessCommands::memoryOption) + " goes with --process-lines");
    // Below the smallest budget the spilling runs would take ever more passes over their files.
    if (const auto size = reading.memorySize ? HeadlessCommands::parseMemorySize(*reading.memorySize) : std::nullopt;
        reading.memorySize && (!size || *size < StreamedLines::smallestMemoryBudget))
        note(*memoryAt + 1, std::string("error: the memory budget ") + quoted(*reading.memorySize) + " is not a size of at least " +
                                std::to_string(StreamedLines::smallestMemoryBudget >> 10) + "K (" +
                                std::to_string(StreamedLines::smallestMemoryBudget) + " bytes) in bytes or as a number followed by K, M or G");
    // "--help --bogus" prints the help, and "--bogus --help" is refused. With neither a request
    // nor a misuse the positions are equal, and the second branch clears flags that are already
    // false.
    if (requestAt < misuseAt) reading.misuse.reset();
    else reading.help = reading.version = false;
    return reading;
}

// The option list is fixed text, not built from HeadlessCommands::modes(), so a change to that
// table has to be repeated here.
std::string usage() {
    std::string text(synopsis);
    text += "\n"
            "Without an option, Quorvex opens its files in the editor's window. Given one of the\n"
            "options below, it performs that one operation on a file without a window, prints its\n"
            "report on standard output and exits. Options are whole, case-sensitive words and may\n"
            "stand anywhere before \"--\", which ends them: every word after it is a file or an\n"
            "optional argument, which is how an optional argument that begins with \"-\" is given\n"
            "(a negative number needs no \"--\"). An option takes the words after it as its\n"
            "arguments, whatever they are. Paths are used as given.\n"
            "\n"
            "  --index path            the file's size, line count, visual rows and indexing time\n"
            "  --search query path     the number of literal matches and the offsets of the first ones\n"
            "  --search-regex pattern path [all]\n"
            "                          the same for an ICU regular expression; all lists every match\n"
            "  --dump path [rows]      the file's first visual rows (20 unless given; 0 or more)\n"
            "  --preview pattern replacement path\n"
            "                          the match count and the first 20 rows with every match replaced\n"
            "  --replace pattern replacement input output\n"
            "                          writes the input with every literal match replaced to output\n"
            "  --replace-regex pattern template input output\n"
            "                          the same for a regular expression ($1 for a group)\n"
            "  --stats path            the file's size, encoding, lines, words and characters\n"
            "  --edit-smoke input output\n"
            "                          a self-test of the edit stack that saves its result to output\n"
            "  --csv path [rows]       the delimiter, quote and header row of delimited data and its\n"
            "                          first rows aligned into columns (10 unless given; 0 or more)\n"
            "  --process-lines word input output [pattern [replacement]]\n"
            "                          one Process Lines operation: dedupe, remove, keep, sort,\n"
            "                          natural-sort, regex, subtract, intersect, union or\n"
            "                          symmetric-difference\n"
            "  --memory size           with --process-lines: how much memory sort, natural-sort,\n"
            "                          dedupe and the set operations may hold before they spill\n"
            "                          to temporary files beside the output, or the input when the\n"
            "                          output is a stream (bytes, or K, M or G; 64K at the least;\n"
            "                          unless given, an eighth of the machine's memory, at least\n"
            "                          256M and at most 4G)\n"
            "  --help                  this text\n"
            "  --version               the version\n"
            "\n"
            "Modes that write a file stage the result beside the output path and put it in the\n"
            "output's place when everything is on disk, keeping what the file is to others; an\n"
            "output that names a descriptor, a FIFO or a character device takes it as a stream.\n"
            "\n"
            "Exit status: 0 on success, 1 on failure (a report that cannot be written among them),\n"
            "2 for a regular expression of --search-regex that does not compile, and 2 with the\n"
            "synopsis above on standard error for an option the program does not know, an option\n"
            "without its arguments, a second operation, --memory without --process-lines, twice or\n"
            "with a size it does not take, an optional argument its option does not take or a word\n"
            "that no option takes; the first of these, --help or --version met from the left\n"
            "decides. Errors go to standard error. An input must be a file that can be mapped;\n"
            "standard input is never read. Started without an option and without a display,\n"
            "Quorvex says so and exits with 1.\n"
            "\n"
            "Examples:\n"
            "  Quorvex --index server.log\n"
            "  Quorvex --search-regex 'ERROR [0-9]+' server.log all\n"
            "  Quorvex --process-lines sort names.txt sorted.txt --memory 1G\n";
    return text;
}

std::optional<int> answer(const Reading& reading, std::string_view version) {
    if (reading.help) {
        std::fputs(usage().c_str(), stdout);
        // The result of fputs can be ignored, since a failed write also sets the stream's error
        // flag, which this call tests.
        return standardOutputWritten("help text") ? 0 : 1;
    }
    if (reading.version) {
        // A string_view need not end in a null character, so its length goes along as the
        // precision.
        std::printf("Quorvex %.*s\n", int(version.size()), version.data());
        return standardOutputWritten("version") ? 0 : 1;
    }
    if (reading.misuse) {
        // A size --memory cannot take is told as the errors of --process-lines are.
        const char* prefix = reading.misuse->starts_with("error: ") ? "" : "Quorvex: ";
        std::fprintf(stderr, "%s%s\n%.*sRun Quorvex --help for the options.\n", prefix, reading.misuse->c_str(),
                     int(synopsis.size()), synopsis.data());
        return 2;
    }
    // Nothing was asked or misused, so the caller goes on to the mode or the window.
    return std::nullopt;
}

// Needs both tests: fflush reports the loss of what is still buffered, while ferror remembers a
// write that failed earlier, when long output had already overflowed the buffer.
bool standardOutputWritten(std::string_view what) {
    // A full disk or a closed descriptor is a failure, not a success with output silently cut.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "Quorvex: cannot write the %.*s: %s\n", int(what.size()), what.data(), std::strerror(errno));
    return false;
}

} // namespace quorvex::CommandLine
