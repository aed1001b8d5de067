#pragma once

#include <string>

namespace quorvex::HeadlessCommands {

// The report line of a literal rule, pattern and replacement printed exactly as passed.
inline std::string ruleLine(const std::string& pattern, const std::string& replacement) {
    return "rule:    \"" + pattern + "\" -> \"" + replacement + "\"";
}

} // namespace quorvex::HeadlessCommands
