#pragma once

#include <map>
#include <optional>
#include <string>

#include "CSV/CSVDialect.hpp"
#include "Highlighting/Language.hpp"

namespace quorvex {

class UserDefaults;

// How the user last looked at a file: Text, CSV or Markdown mode, the table dialect, the column
// widths chosen in table mode and the language chosen by hand.
struct DocumentViewState {
    std::string mode = "text"; // "text", "csv" or "markdown"
    std::string delimiter = ",";
    std::optional<std::string> quote;
    bool hasHeaderRow = false;
    bool pinsHeaderRow = false;
    bool trimsFieldWhitespace = false;
    std::map<int, int> columnWidths; // chosen width in characters by column index
    std::optional<std::string> language; // identifier; none means automatic

    friend bool operator==(const DocumentViewState&, const DocumentViewState&) = default;

    // The language for the identifier: none when absent or unknown.
    std::optional<Language> chosenLanguage() const;
    // None unless the delimiter and the quote (when present) are one character each.
    std::optional<CSVDialect> dialect() const;
    void setDialect(const CSVDialect& dialect);

    std::string encoded() const;
    // None unless every key but "quote" and "language" is present with its type.
    static std::optional<DocumentViewState> decoded(const std::string& json);
};

// The records of the files shown lately, in the user defaults: at most 200, the least recently
// stored forgotten first.
class DocumentViewStateStore {
public:
    static constexpr const char* statesKey = "DocumentViewStates";
    static constexpr const char* orderKey = "DocumentViewStateOrder";
    static constexpr std::size_t capacity = 200;

    explicit DocumentViewStateStore(UserDefaults& defaults) : defaults_(defaults) {}

    void store(const DocumentViewState& state, const std::string& path);
    std::optional<DocumentViewState> state(const std::string& path) const;

private:
    UserDefaults& defaults_;
};

} // namespace quorvex
