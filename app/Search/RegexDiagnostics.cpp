/*
 * Turns a regular expression that ICU rejects into a sentence a person can act on. ICU alone
 * decides whether the pattern is invalid; only then does a walk over the pattern's text look for a
 * common mistake, whose sentence is preferred because it can name a position. When the walk finds
 * nothing, reason translates ICU's error code, while problem settles for the generic text.
 * invalidPatternMessage wraps the result of reason for commands, and quotedLiteral works on its
 * own. No state is kept between calls.
 */
#include "Search/RegexDiagnostics.hpp"

#include <unicode/regex.h>

#include <charconv>
#include <vector>

#include "Platform/Unicode.hpp"

namespace quorvex::RegexDiagnostics {

namespace {

// Also a marker: invalidPatternMessage compares against this text to learn that reason had nothing
// more to say.
constexpr std::string_view genericProblem = "Invalid pattern";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The first bounded repetition {m,n} whose upper bound is below its lower one.
std::optional<std::string> badBraces(std::string_view pattern) {
    // A brace that does not open a complete {m,n} is passed over and the search resumes at the
    // next one, so {3} and {3,} are left alone.
    for (std::size_t open = pattern.find('{'); open != std::string_view::npos; open = pattern.find('{', open + 1)) {
        std::size_t i = open + 1;
        std::size_t firstStart = i;
        while (i < pattern.size() && isAsciiDigit(pattern[i])) ++i;
        std::size_t firstEnd = i;
        if (firstEnd == firstStart || i >= pattern.size() || pattern[i] != ',') continue;
        std::size_t secondStart = ++i;
        while (i < pattern.size() && isAsciiDigit(pattern[i])) ++i;
        std::size_t secondEnd = i;
        if (secondEnd == secondStart || i >= pattern.size() || pattern[i] != '}') continue;
        int64_t lower = 0;
        int64_t upper = 0;
        auto parsedLower = std::from_chars(pattern.data() + firstStart, pattern.data() + firstEnd, lower);
        auto parsedUpper = std::from_chars(pattern.data() + secondStart, pattern.data() + secondEnd, upper);
        if (parsedLower.ec != std::errc() || parsedUpper.ec != std::errc()) continue; // beyond the integer range
        // The sentence shows the parsed numbers, not the typed text: {05,2} is reported as {5,2}.
        if (upper < lower) {
            return "\u201C{" + std::to_string(lower) + "," + std::to_string(upper) + "}\u201D has its bounds the wrong way round";
        }
    }
    return std::nullopt;
}

// One walk over the pattern's characters that recognises the commonest mistakes.
std::optional<std::string> describe(std::string_view pattern) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pattern.data());
    // Neighbouring boundaries enclose one user-perceived character, which keeps the reported
    // positions in step with what the user sees. The loop tests i + 1 < size() because size() - 1
    // would wrap on an empty list.
    std::vector<int64_t> boundaries = Unicode::graphemeBoundaries(ByteView(bytes, pattern.size()));
    bool inClass = false;
    bool escaped = false;
    int64_t depth = 0;
    // Absent until a first character has been passed, which is how a quantifier at the very start
    // is noticed.
    std::optional<std::string_view> previous;
    bool previousEscaped = false;
    int64_t position = 0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        std::string_view c = pattern.substr(std::size_t(boundaries[i]), std::size_t(boundaries[i + 1] - boundaries[i]));
        ++position;
        // An escaped character is taken before the tests below, so \[ opens no class and \( no
        // group. It still counts as something to repeat: in \(* the flag previousEscaped keeps the
        // star from being reported.
        if (escaped) {
            escaped = false;
            previous = c;
            previousEscaped = true;
            continue;
        }
        if (c == "\\") {
            escaped = true;
            continue;
        }
        if (c == "[") {
            inClass = true;
        } else if (c == "]") {
            inClass = false;
        } else if (inClass) {
            // Parentheses and quantifier characters inside a class mean nothing here.
        } else if (c == "(") {
            ++depth;
        } else if (c == ")") {
            // Returning at the first surplus parenthesis keeps depth from being negative after the
            // loop. "a)" gives position 2.
            if (--depth < 0) return "Unmatched \u201C)\u201D at position " + std::to_string(position);
        } else if (c == "*" || c == "+" || c == "?" || c == "{") {
            bool afterOpen = previous && !previousEscaped && *previous == "(";
            bool afterBar = previous && !previousEscaped && *previous == "|";
            bool groupConstruct = c == "?" && afterOpen;
            // The question mark in "(?" introduces a group construct and is let through, while
            // "(*" is reported. In "a|*" the star follows a bar, so position 3 is named.
            if (!groupConstruct && (!previous || afterOpen || afterBar)) {
                return "Nothing to repeat before \u201C" + std::string(c) + "\u201D at position " + std::to_string(position);
            }
        }
        previous = c;
        previousEscaped = false;
    }
    // The order matters: parentheses after an unclosed "[" were not counted, so the class is
    // reported ahead of the groups. "((a" ends with depth 2 and gives the plural sentence.
    if (escaped) return std::string("A backslash at the end has nothing to escape");
    if (inClass) return std::string("Unclosed \u201C[\u201D character class");
    if (depth == 1) return std::string("Unclosed \u201C(\u201D group");
    if (depth >= 2) return std::to_string(depth) + " unclosed \u201C(\u201D groups";
    return badBraces(pattern);
}

// The engine's error code when the pattern does not compile with options; success otherwise.
UErrorCode compileStatus(std::string_view pattern, uint32_t options) {
    // ICU calls do nothing when handed a status that already holds a failure, so it must start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))), options, where, status));
    // A null pattern with a success status is turned into a failure, so callers need to look only
    // at the status.
    if (U_SUCCESS(status) && !compiled) return U_MEMORY_ALLOCATION_ERROR;
    return status;
}

// The engine's reason for a compile error, in words; absent for a code without a sentence here.
std::optional<std::string> engineSentence(UErrorCode status) {
    switch (status) {
    case U_REGEX_RULE_SYNTAX: return "The engine cannot read the pattern's syntax";
    case U_REGEX_BAD_ESCAPE_SEQUENCE: return "A backslash escape the engine does not know";
    case U_REGEX_PROPERTY_SYNTAX: return "A Unicode property or character class the engine does not know";
    case U_ILLEGAL_CHAR_FOUND: return "A character name the engine does not know";
    case U_REGEX_UNIMPLEMENTED: return "A construct the engine does not support";
    case U_REGEX_MISMATCHED_PAREN: return "Unbalanced parentheses";
    case U_REGEX_NUMBER_TOO_BIG: return "A number in the pattern is too large";
    case U_REGEX_BAD_INTERVAL: return "A malformed {min,max} repetition";
    case U_REGEX_MAX_LT_MIN: return "A {min,max} repetition has its bounds the wrong way round";
    case U_REGEX_INVALID_BACK_REF: return "A back reference to a group the pattern does not have";
    case U_REGEX_INVALID_FLAG: return "An option flag the engine does not know";
    case U_REGEX_LOOK_BEHIND_LIMIT: return "A lookbehind must have a bounded length (no \u201C*\u201D or \u201C+\u201D inside it)";
    case U_REGEX_SET_CONTAINS_STRING: return "A character class cannot contain a string";
    case U_REGEX_OCTAL_TOO_BIG: return "An octal escape above \\377";
    case U_REGEX_MISSING_CLOSE_BRACKET: return "Unclosed \u201C[\u201D character class";
    case U_REGEX_INVALID_RANGE: return "A character range runs backwards, its first character after its last";
    case U_REGEX_PATTERN_TOO_BIG: return "The pattern is too large for the engine";
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME: return "A group name that is missing or malformed";
    // Codes without a sentence, U_MEMORY_ALLOCATION_ERROR among them, end up as the generic text
    // in reason.
    default: return std::nullopt;
    }
}

} // namespace

std::optional<std::string> problem(std::string_view pattern, uint32_t options) {
    // Compiling comes before describe, which knows neither the options nor \Q quoting: \Q(\E
    // compiles, yet the walk would call its group unclosed.
    if (pattern.empty() || U_SUCCESS(compileStatus(pattern, options))) return std::nullopt;
    if (auto described = describe(pattern)) return described;
    return std::string(genericProblem);
}

std::optional<std::string> reason(std::string_view pattern, uint32_t options) {
    if (pattern.empty()) return std::nullopt;
    const UErrorCode status = compileStatus(pattern, options);
    if (U_SUCCESS(status)) return std::nullopt;
    if (auto described = describe(pattern)) return described;
    // Reached for patterns such as (?<=a*)b, whose brackets balance and whose quantifiers have
    // something to repeat; ICU's code for the lookbehind supplies the sentence.
    return engineSentence(status).value_or(std::string(genericProblem));
}

std::string invalidPatternMessage(std::string_view pattern, uint32_t options, std::string_view shown) {
    std::string message = "invalid pattern";
    if (!shown.empty()) message.append(" ").append(shown);
    std::optional<std::string> sentence = reason(pattern, options);
    // Without this comparison the message would read "invalid pattern: Invalid pattern". A pattern
    // that compiles has no sentence and also gets just the opening words.
    if (!sentence || *sentence == genericProblem) return message;
    return message + ": " + *sentence;
}

std::string quotedLiteral(std::string_view pattern) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : pattern) {
        // char may be signed, and a byte of 128 or above would then be negative and pass for a
        // control character below. As unsigned it is copied unchanged, which leaves UTF-8 text
        // readable.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': quoted += "\\\\"; break;
        case '"': quoted += "\\\""; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        case '\0': quoted += "\\0"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) quoted.append("\\u{").append(1, hex[byte >> 4]).append(1, hex[byte & 15]).append("}");
            else quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace quorvex::RegexDiagnostics
