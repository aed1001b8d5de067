#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END

namespace quorvex {

class RegexWatch;
class ClassSequenceFinder;

namespace LineProcessor {
// A regular expression of a line operation failed: its pattern does not compile, or the engine
// gave up while matching a line (the pattern ran past the time limit or out of backtracking
// stack), so the operation has no result. pattern() is the text exactly as the operation carried
// it, so that callers can quote it.
class ProcessingError : public std::runtime_error {
public:
    enum class Kind { invalidPattern, matchFailed };
    // The pattern does not compile.
    explicit ProcessingError(std::string pattern);
    // The engine gave up; reason says why, as one sentence.
    ProcessingError(std::string pattern, std::string reason);
    Kind kind() const { return kind_; }
    const std::string& pattern() const { return pattern_; }
    // The text shown to the user: "invalid pattern" and what is wrong with it, or the reason the
    // engine gave up.
    std::string description() const;
    friend bool operator==(const ProcessingError& a, const ProcessingError& b) {
        return a.kind_ == b.kind_ && a.pattern_ == b.pattern_ && a.reason_ == b.reason_;
    }

private:
    Kind kind_;
    std::string pattern_;
    std::string reason_;
};
} // namespace LineProcessor

// A regular expression (ICU syntax, no options) run over one line at a time. Lines are matched as
// UTF-8 in place, so every position is a byte offset into the line and nothing is re-encoded.
// Holds a matcher: one instance serves one thread.
class LineKeyPattern {
public:
    // Throws LineProcessor::ProcessingError when the pattern does not compile. The matching calls
    // below throw it when the engine gives up on a line.
    explicit LineKeyPattern(const std::string& pattern);
    ~LineKeyPattern();
    LineKeyPattern(const LineKeyPattern&) = delete;
    LineKeyPattern& operator=(const LineKeyPattern&) = delete;

    // The key that the pattern cuts out of line: group 1 of the first match when the pattern has a
    // group (empty when group 1 took no part), else the whole first match; empty without a match.
    std::string_view key(std::string_view line);

    // Every match, left to right without overlap as a replace-all finds them: the byte ranges of the
    // match (group 0) and of its groups (-1, -1 for a group that took no part).
    using MatchVisitor = std::function<void(const int64_t* starts, const int64_t* ends, int32_t groupCount)>;
    void forEachMatch(std::string_view line, const MatchVisitor& visit);

    int32_t groupCount() const { return groupCount_; }

private:
    bool reset(std::string_view line);
    // The next match in the line last reset, trying no place before from; from moves past it.
    bool find(std::string_view line, std::size_t& from);

    std::string text_;
    std::unique_ptr<RegexWatch> watch_;
    std::unique_ptr<icu::RegexPattern> pattern_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    // Where every match must begin, when the pattern tells it: the engine is tried only there.
    std::unique_ptr<ClassSequenceFinder> leading_;
    int32_t groupCount_ = 0;
    void* line_ = nullptr; // UText over the current line
    std::vector<int64_t> starts_, ends_;
};

} // namespace quorvex
