#pragma once

#include <optional>
#include <string>

#include "Storage/TextEncoding.hpp"

namespace quorvex {

class MappedFile;

// How a document is read as a table. Characters are user-perceived characters held as UTF-8.
struct CSVDialect {
    std::string delimiter = ",";
    std::optional<std::string> quote = std::string("\"");
    bool hasHeaderRow = false;
    bool pinsHeaderRow = false;
    bool trimsFieldWhitespace = false;

    // Guesses the dialect from the first 64 KiB of a file; absent when it is not delimited data.
    static std::optional<CSVDialect> detect(const MappedFile& file, TextEncoding encoding);

    // Characters compare as characters: canonically equivalent ones are equal.
    friend bool operator==(const CSVDialect& a, const CSVDialect& b);
};

} // namespace quorvex
