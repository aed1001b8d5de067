#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::HeadlessCommands {

// "--process-lines": runs one Process Lines operation, named by its word ("dedupe", "sort",
// "subtract", …), over the lines of the UTF-8 file at inputPath and writes the result to outputPath.
// Prints "<n> lines in, <m> out"; errors go to standard error as "error: …". Returns the exit status.
int32_t processLines(const std::string& operation, const std::string& inputPath, const std::string& outputPath,
                     const std::optional<std::string>& pattern, const std::optional<std::string>& replacement);

} // namespace quorvex::HeadlessCommands
