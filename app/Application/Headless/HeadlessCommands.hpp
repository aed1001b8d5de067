#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::CommandLine {
struct Reading;
}

namespace quorvex::HeadlessCommands {

// Runs the one mode that the process's whole argument list (program path first), read as
// CommandLine::read reads it, names, and returns its exit status; absent when no mode is to run:
// the window is to start, or the arguments ask for --help or --version or misuse an option,
// which CommandLine::answer answers.
std::optional<int32_t> exitCode(const std::vector<std::string>& arguments);
std::optional<int32_t> exitCode(const CommandLine::Reading& reading);

// The arguments that follow a matched option.
struct ModeArguments {
    std::vector<std::string> required; // exactly as many as the option needs
    std::vector<std::string> optional; // the operands after them, at most as many as the mode takes
    // The size given with --memory, wherever it stands.
    std::optional<int64_t> memoryBudget;

    // The k-th optional argument, when present.
    std::optional<std::string> at(size_t k) const {
        return k < optional.size() ? std::optional<std::string>(optional[k]) : std::nullopt;
    }
    // True when the first optional argument equals word exactly.
    bool flag(std::string_view word) const { return !optional.empty() && optional[0] == word; }
    // The first optional argument as a decimal integer (see optionalArgumentFault), else fallback.
    int64_t rowLimit(int64_t fallback) const;
};

// One row of the option table. A mode without a handler is not built yet: its option falls
// through to the application.
struct Mode {
    std::string_view option;
    size_t requiredArguments;
    size_t optionalArguments;
    int32_t (*handler)(const ModeArguments&);
};

// The options in the order --help, the manual page and the README list them.
std::span<const Mode> modes();

// Why value cannot be the k-th optional argument of mode (a usage error), or nothing when it can:
// --search-regex takes only "all", --dump and --csv a row count from 0 up.
std::optional<std::string> optionalArgumentFault(const Mode& mode, size_t k, std::string_view value);

// An optional sign, then one or more ASCII digits and nothing else, within 64 bits.
std::optional<int64_t> parseDecimal(std::string_view text);

// The option that sets how much memory --process-lines may hold before it spills to files, and
// its value: a positive number of bytes, or of KiB, MiB or GiB after K, M or G.
inline constexpr std::string_view memoryOption = "--memory";
std::optional<int64_t> parseMemorySize(std::string_view text);

// The modes. Each writes its report to standard output and its errors to standard error, and
// returns 0 on success, 1 on failure (2 for a pattern that does not compile in the regex search).
int32_t index(const std::string& path);
int32_t search(const std::string& pattern, const std::string& path);
int32_t searchRegularExpression(const std::string& pattern, const std::string& path, bool listAll);
int32_t dump(const std::string& path, int64_t rowLimit);
int32_t preview(const std::string& pattern, const std::string& replacement, const std::string& path);
int32_t replace(const std::string& pattern, const std::string& replacement, const std::string& inputPath,
                const std::string& outputPath);
int32_t replaceRegularExpression(const std::string& pattern, const std::string& replacementTemplate,
                                 const std::string& inputPath, const std::string& outputPath);
int32_t stats(const std::string& path);
int32_t editSmoke(const std::string& inputPath, const std::string& outputPath);
int32_t csv(const std::string& path, int64_t rowLimit);
int32_t processLines(const std::string& operation, const std::string& inputPath, const std::string& outputPath,
                     const std::optional<std::string>& pattern, const std::optional<std::string>& replacement,
                     std::optional<int64_t> memoryBudget = std::nullopt);

} // namespace quorvex::HeadlessCommands
