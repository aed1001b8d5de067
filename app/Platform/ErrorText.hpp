#pragma once

#include <exception>
#include <string>

namespace quorvex::ErrorText {

// What an alert may say about an error that reached it: the error's own text when that is a
// sentence for the user; "There is not enough memory for this." when memory ran out; a plain
// sentence in place of the C++ library's texts, which name code ("std::bad_alloc",
// "vector::_M_default_append") rather than say what happened.
std::string forUser(const std::exception& error);

inline constexpr const char* outOfMemory = "There is not enough memory for this.";
inline constexpr const char* unexpected = "Something unexpected stopped it.";

} // namespace quorvex::ErrorText
