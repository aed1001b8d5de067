#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UUID.hpp"

namespace quorvex {

// A search the user kept: query, replacement and options, with a name and a remark.
struct SavedPattern {
    UUID id;
    std::string name;
    std::string pattern;
    std::string replacement;
    bool isRegularExpression = false;
    bool isCaseSensitive = false;
    std::string note;

    friend bool operator==(const SavedPattern&, const SavedPattern&) = default;
};

// The saved-pattern file: a JSON array of one object per record, in list order.
namespace SavedPatternFile {

// Pretty-printed with sorted keys and "/" escaped, as the file has always been written, so that
// a copy synchronised from another machine stays byte-identical when nothing changed.
std::string encode(const std::vector<SavedPattern>& patterns);

// The records, or none when the text is not such an array or any record lacks one of the seven
// keys, has a value of the wrong type (null included) or an id that is not a UUID. Other keys
// are ignored.
std::optional<std::vector<SavedPattern>> decode(std::string_view text);

} // namespace SavedPatternFile
} // namespace quorvex
