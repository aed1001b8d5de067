#include "Platform/ErrorText.hpp"

#include <new>
#include <stdexcept>
#include <string_view>

namespace quorvex::ErrorText {

std::string forUser(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) || dynamic_cast<const std::length_error*>(&error))
        return outOfMemory;
    const std::string_view text = error.what();
    // The library's own texts: a type or function name, a JSON library code, a file-system call.
    static constexpr std::string_view codeMarks[] = {"::", "_M_", "basic_string", "[json.exception", "filesystem error"};
    if (text.empty()) return unexpected;
    for (const std::string_view mark : codeMarks)
        if (text.find(mark) != std::string_view::npos) return unexpected;
    return std::string(text);
}

} // namespace quorvex::ErrorText
