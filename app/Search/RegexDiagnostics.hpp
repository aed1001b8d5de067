#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Says in one sentence why a regular expression does not compile, for the find bar.
namespace RegexDiagnostics {

// Absent for an empty pattern and for one that compiles with options (ICU URegexpFlag bits);
// otherwise the commonest error the pattern shows, or "Invalid pattern". Positions count
// user-perceived characters from 1.
std::optional<std::string> problem(std::string_view pattern, uint32_t options);

// What is wrong with a pattern that does not compile with options, as one sentence for the
// commands: the sentence of problem(), or where that has only "Invalid pattern", the engine's own
// reason; "Invalid pattern" when neither says more. Absent when the pattern compiles (an empty
// one included).
std::optional<std::string> reason(std::string_view pattern, uint32_t options);

// The error text of a command given a pattern that does not compile with options: "invalid
// pattern", then a space and shown when it is given (the pattern as the command names it), then
// ": " and reason() when it says more than that.
std::string invalidPatternMessage(std::string_view pattern, uint32_t options, std::string_view shown = {});

// The pattern as a double-quoted literal: backslash, double quote and control characters escaped
// with a backslash, so that a message shows where it begins and ends.
std::string quotedLiteral(std::string_view pattern);

} // namespace RegexDiagnostics

} // namespace quorvex
