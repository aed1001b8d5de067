#pragma once

#include <set>
#include <string>
#include <string_view>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// What makes a file a shell script besides its extension: well-known file names and a "#!"
// line naming a shell.
namespace ShellScript {

const std::set<std::string>& extensions();
const std::set<std::string>& fileNames();

// Whether the first line of a file's head (at most its first 128 bytes, decoded as UTF-8 with
// each invalid sequence replaced) names a shell interpreter.
bool startsWithShellInterpreter(ByteView head);

// "#!" followed by a shell's path, or by env (options passed over) and a shell's name.
bool isShellInterpreterLine(std::u16string_view line);

} // namespace ShellScript

} // namespace quorvex
