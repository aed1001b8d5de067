#pragma once

#include <string>
#include <vector>

namespace quorvex {

// Loads the first of the candidate shared modules that holds the named entry and returns that
// entry, or nullptr with why each candidate failed appended to reasons (one line each). A loaded
// module stays loaded for the life of the process.
void* loadModuleEntry(const std::vector<std::string>& candidates, const char* entry, std::string& reasons);

// The build identity the linker wrote into a module (its GNU build-id note), in lower-case
// hexadecimal, read from the file without loading it; empty when the file cannot be read, is no
// ELF file of this machine's kind, has no such note, or is cut short: a loadable segment or the
// program headers reach past its end.
std::string moduleBuildId(const std::string& path);

} // namespace quorvex
