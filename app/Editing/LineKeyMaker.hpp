#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Editing/LineKeyPattern.hpp"

namespace quorvex {

// How set operations combine a list with another one, by key.
enum class SetOperationKind : int { subtract = 0, intersect = 1, union_ = 2, symmetricDifference = 3 };

inline constexpr std::array<SetOperationKind, 4> allSetOperationKinds{
    SetOperationKind::subtract, SetOperationKind::intersect, SetOperationKind::union_,
    SetOperationKind::symmetricDifference};

// Absent for a raw value outside 0 to 3.
std::optional<SetOperationKind> setOperationKind(int rawValue);
// The title of the Process Lines sheet ("Remove lines that are in another list", …).
std::string_view title(SetOperationKind kind);

// How a line becomes its comparison key. With everything off, the key is the line itself.
struct LineMatchOptions {
    bool trimsWhitespace = false;
    bool ignoresCase = false;
    // When present and not empty, the key is what the expression picks out of the line.
    std::optional<std::string> keyPattern;
    // For lines cut with their CRs kept: one CR at the end of a line (the CR of a CRLF line break)
    // is not part of its key, so the lines of LF and CRLF texts match.
    bool dropsFinalCarriageReturn = false;

    friend bool operator==(const LineMatchOptions&, const LineMatchOptions&) = default;
};

// Turns lines into keys under one set of options: pattern pick, trimming, lower-casing, and always
// canonical composition, so that keys compare and hash as canonically equivalent text. A maker with
// a key pattern holds a matcher: use it (and its copies) from one thread at a time.
class LineKeyMaker {
public:
    // Throws LineProcessor::ProcessingError when the key pattern does not compile.
    explicit LineKeyMaker(LineMatchOptions options);

    const LineMatchOptions& options() const { return options_; }
    // Whether keys may be made on several threads at once (not with a key pattern).
    bool isThreadSafe() const { return !expression_; }

    // The key of line: a view of line itself when no change was needed, else of scratch.
    std::string_view key(std::string_view line, std::string& scratch) const;
    std::string key(std::string_view line) const {
        std::string scratch;
        return std::string(key(line, scratch));
    }

private:
    LineMatchOptions options_;
    // The matcher is per-thread state, not part of the maker's value.
    std::shared_ptr<LineKeyPattern> expression_;
};

} // namespace quorvex
