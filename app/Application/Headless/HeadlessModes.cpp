/*
 * Turns a command line into one headless run and its exit status. run reads the arguments once,
 * lets CommandLine::answer settle what it can, then hands the same reading to exitCode, which
 * calls the handler in the chosen row of the mode table. The decimal parser serves both the check
 * of a row count and its later use by a handler, so the two agree on what a number is. An absent
 * status means that no mode ran, and it is passed up to the caller unchanged.
 */
#include "Application/Headless/HeadlessModes.hpp"

#include <charconv>
#include <climits>
#include <cstdio>

#include "Application/Headless/CommandLine.hpp"
#include "Application/Headless/HeadlessCommands.hpp"
#include "Engine/FileWriter.hpp"
#include "Platform/TemporaryFileCleanup.hpp"

namespace quorvex {

namespace HeadlessCommands {

namespace {

using Args = ModeArguments;

// A run names one of them; --help, the manual page and the README list them in this order. To add
// a mode, write its function in <Name>Mode.cpp and give its row a handler.
constexpr Mode table[] = {
    {"--index", 1, 0, [](const Args& a) { return index(a.required[0]); }},
    {"--search", 2, 0, [](const Args& a) { return search(a.required[0], a.required[1]); }},
    {"--search-regex", 2, 1, [](const Args& a) { return searchRegularExpression(a.required[0], a.required[1], a.flag("all")); }},
    {"--dump", 1, 1, [](const Args& a) { return dump(a.required[0], a.rowLimit(20)); }},
    {"--preview", 3, 0, [](const Args& a) { return preview(a.required[0], a.required[1], a.required[2]); }},
    {"--replace", 4, 0, [](const Args& a) { return replace(a.required[0], a.required[1], a.required[2], a.required[3]); }},
    {"--replace-regex", 4, 0, [](const Args& a) { return replaceRegularExpression(a.required[0], a.required[1], a.required[2], a.required[3]); }},
    {"--stats", 1, 0, [](const Args& a) { return stats(a.required[0]); }},
    {"--edit-smoke", 2, 0, [](const Args& a) { return editSmoke(a.required[0], a.required[1]); }},
    {"--csv", 1, 1, [](const Args& a) { return csv(a.required[0], a.rowLimit(10)); }},
    {"--process-lines", 3, 2, [](const Args& a) { return processLines(a.required[0], a.required[1], a.required[2], a.at(0), a.at(1), a.memoryBudget); }},
};

} // namespace

// The span views the constant table, which lives as long as the process, so a caller may keep
// pointers to its rows.
std::span<const Mode> modes() { return table; }

// Returns the message for an unacceptable optional argument at index k, or nothing when it may
// stand. Only the first optional argument of --search-regex, --dump and --csv has a rule here:
// "--csv" with "-1" or "abc" is refused, while the pattern of --process-lines passes as it is.
std::optional<std::string> optionalArgumentFault(const Mode& mode, size_t k, std::string_view value) {
    std::string quoted(1, '\'');
    quoted.append(value).push_back('\'');
    if (mode.option == "--search-regex" && k == 0 && value != "all")
        return "option '--search-regex' takes only 'all' after its path, not " + quoted;
    if ((mode.option == "--dump" || mode.option == "--csv") && k == 0) {
        const std::optional<int64_t> count = parseDecimal(value);
        if (!count || *count < 0)
            return "invalid row count " + quoted + " for '" + std::string(mode.option) +
                   "': a whole number from 0 to " + std::to_string(INT64_MAX) + " is needed";
    }
    return std::nullopt;
}

// Accepts one optional sign and then ASCII digits only: "+12" gives 12 and "-3" gives -3, while
// "", "-", " 5" and "1.5" give nothing. A number outside the int64_t range gives nothing either,
// because from_chars reports an error for it.
std::optional<int64_t> parseDecimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus; the digits were checked above.
    std::string_view number = text[0] == '+' ? digits : text;
    int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// A missing argument and one that does not parse both give the fallback. A negative number would
// come back as it is; refusing one is the work of optionalArgumentFault.
int64_t ModeArguments::rowLimit(int64_t fallback) const {
    if (optional.empty()) return fallback;
    return parseDecimal(optional[0]).value_or(fallback);
}

// Reads a positive byte count with an optional K, M or G suffix in powers of 1024, so "64M" gives
// 64 << 20, which is 67108864. A sign, a zero, a lone suffix or an empty text gives nothing.
std::optional<int64_t> parseMemorySize(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
        }
    }
    if (shift) text.remove_suffix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    const std::optional<int64_t> count = parseDecimal(text);
    // The limit is shifted down instead of the count being shifted up, so the test itself cannot
    // overflow. With G the largest count accepted is INT64_MAX >> 30, which is 8589934591.
    if (!count || *count <= 0 || *count > (INT64_MAX >> shift)) return std::nullopt;
    return *count << shift;
}

std::optional<int32_t> exitCode(const std::vector<std::string>& arguments) { return exitCode(CommandLine::read(arguments)); }

std::optional<int32_t> exitCode(const CommandLine::Reading& reading) {
    // These cases leave before the process-wide settings below are made, so a run that goes on to
    // open the window keeps its own signal handling and write behaviour.
    if (reading.help || reading.version || reading.misuse || !reading.mode) return std::nullopt;
    if (!reading.mode->handler) return std::nullopt; // not available in this build: the application starts
    // The reading is constant, so the budget is filled into a copy of its arguments. Without a
    // memory size the budget stays as the reading left it.
    ModeArguments arguments = reading.modeArguments;
    if (reading.memorySize) {
        arguments.memoryBudget = parseMemorySize(*reading.memorySize); // read checked it
    }
    // A run stopped by a signal removes the temporary file it was writing.
    TemporaryFileCleanup::installSignalHandlers();
    // Nothing reads an input's old bytes once its file is written: a write in place copies none.
    FileWriter::setMappingsReadAfterWrites(false);
    return reading.mode->handler(arguments);
}

} // namespace HeadlessCommands

namespace HeadlessModes {

std::optional<int> run(int argc, const char* const* argv, std::string_view version) {
    const CommandLine::Reading reading = CommandLine::read(std::vector<std::string>(argv, argv + argc));
    if (std::optional<int> answered = CommandLine::answer(reading, version)) return answered;
    std::optional<int32_t> status = HeadlessCommands::exitCode(reading);
    // When the check of standard output fails, the status becomes 1 whatever the mode returned, so
    // a lost report does not pass for success. The check is skipped when no mode ran.
    if (status && !CommandLine::standardOutputWritten("report")) return 1;
    return status;
}

} // namespace HeadlessModes

} // namespace quorvex
