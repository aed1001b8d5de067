#include "Application/Headless/HeadlessModes.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

#include "Application/Headless/CommandLine.hpp"
#include "Application/Headless/HeadlessCommands.hpp"
#include "Platform/TemporaryFileCleanup.hpp"

namespace quorvex {

namespace HeadlessCommands {

namespace {

using Args = ModeArguments;

// Searched in this order: the option that comes first here wins, not the one that comes first on
// the command line. To add a mode, write its function in <Name>Mode.cpp and give its row a handler.
constexpr Mode table[] = {
    {"--index", 1, [](const Args& a) { return index(a.required[0]); }},
    {"--search", 2, [](const Args& a) { return search(a.required[0], a.required[1]); }},
    {"--search-regex", 2, [](const Args& a) { return searchRegularExpression(a.required[0], a.required[1], a.flag("all")); }},
    {"--dump", 1, [](const Args& a) { return dump(a.required[0], a.rowLimit(20)); }},
    {"--preview", 3, [](const Args& a) { return preview(a.required[0], a.required[1], a.required[2]); }},
    {"--replace", 4, [](const Args& a) { return replace(a.required[0], a.required[1], a.required[2], a.required[3]); }},
    {"--replace-regex", 4, [](const Args& a) { return replaceRegularExpression(a.required[0], a.required[1], a.required[2], a.required[3]); }},
    {"--stats", 1, [](const Args& a) { return stats(a.required[0]); }},
    {"--edit-smoke", 2, [](const Args& a) { return editSmoke(a.required[0], a.required[1]); }},
    {"--csv", 1, [](const Args& a) { return csv(a.required[0], a.rowLimit(10)); }},
    {"--process-lines", 3, [](const Args& a) { return processLines(a.required[0], a.required[1], a.required[2], a.at(0), a.at(1), a.memoryBudget); }},
};

} // namespace

std::span<const Mode> modes() { return table; }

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

int64_t ModeArguments::rowLimit(int64_t fallback) const {
    if (optional.empty()) return fallback;
    return parseDecimal(optional[0]).value_or(fallback);
}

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
    if (!count || *count <= 0 || *count > (INT64_MAX >> shift)) return std::nullopt;
    return *count << shift;
}

std::optional<int32_t> exitCode(const std::vector<std::string>& given) {
    // --memory and its value go with whichever mode runs, and are no argument of it.
    std::vector<std::string> arguments = given;
    std::optional<int64_t> memoryBudget;
    const auto optionWords = arguments.begin() + std::ptrdiff_t(CommandLine::optionsEnd(arguments));
    if (auto at = std::find(arguments.begin(), optionWords, memoryOption); at != optionWords) {
        // Without its size it is a misuse the command line tells of: no mode runs.
        if (at + 1 == arguments.end()) return std::nullopt;
        memoryBudget = parseMemorySize(*(at + 1));
        if (!memoryBudget) {
            std::fprintf(stderr, "Quorvex: %s is not a memory size (a number of bytes, or of K, M or G)\n", (at + 1)->c_str());
            return 1;
        }
        arguments.erase(at, at + 2);
    }
    // A word after the "--" that ends the options is a file, whatever it looks like.
    const size_t end = CommandLine::optionsEnd(arguments);
    for (const Mode& mode : table) {
        // Whole, case-sensitive words, wherever they stand before that end (the program path
        // included); only the first occurrence of each option is considered.
        size_t i = 0;
        while (i < end && arguments[i] != mode.option) ++i;
        if (i == end || arguments.size() - 1 - i < mode.requiredArguments) continue;
        if (!mode.handler) return std::nullopt; // not available in this build: the application starts
        // A run stopped by a signal removes the temporary file it was writing.
        TemporaryFileCleanup::installSignalHandlers();
        ModeArguments args;
        auto first = arguments.begin() + static_cast<std::ptrdiff_t>(i + 1);
        auto rest = first + static_cast<std::ptrdiff_t>(mode.requiredArguments);
        args.required.assign(first, rest);
        args.optional.assign(rest, arguments.end());
        args.memoryBudget = memoryBudget;
        // The "--" itself is no argument.
        if (end < arguments.size() && end >= i + 1 + mode.requiredArguments)
            args.optional.erase(args.optional.begin() + static_cast<std::ptrdiff_t>(end - i - 1 - mode.requiredArguments));
        return mode.handler(args);
    }
    return std::nullopt;
}

} // namespace HeadlessCommands

namespace HeadlessModes {

std::optional<int> run(int argc, const char* const* argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    std::optional<int32_t> status = HeadlessCommands::exitCode(arguments);
    if (status && !CommandLine::standardOutputWritten("report")) return 1;
    return status;
}

} // namespace HeadlessModes

} // namespace quorvex
