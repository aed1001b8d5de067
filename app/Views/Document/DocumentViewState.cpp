/*
 * Turns the view settings of a file into a JSON string and back, and keeps such strings in the
 * user defaults by path. Storing writes two values that belong together: a dictionary of records
 * and a list of paths, newest first, that decides which record is dropped. Decoding is strict, so
 * a record with a missing or mistyped value yields nothing rather than a half-filled state.
 */
#include "Views/Document/DocumentViewState.hpp"

#include <nlohmann/json.hpp>

#include "Highlighting/LanguageRegistry.hpp"
#include "Platform/UTF8.hpp"
#include "Settings/UserDefaults.hpp"

namespace quorvex {

using Json = nlohmann::json;

namespace {

// Counts Unicode scalars, not bytes: a precomposed "é" takes two bytes and passes, while an empty
// string or a letter plus a combining accent fails.
bool isOneCharacter(const std::string& text) {
    return UTF8::scalarCount(byteView(text)) == 1;
}

} // namespace

std::optional<Language> DocumentViewState::chosenLanguage() const {
    if (!language) return std::nullopt;
    if (*language == Language::plain().identifier) return Language::plain();
    return LanguageRegistry::language(*language);
}

std::optional<CSVDialect> DocumentViewState::dialect() const {
    // A missing quote is accepted, but a quote that is present and empty is not.
    if (!isOneCharacter(delimiter) || (quote && !isOneCharacter(*quote))) return std::nullopt;
    return CSVDialect{delimiter, quote, hasHeaderRow, pinsHeaderRow, trimsFieldWhitespace};
}

void DocumentViewState::setDialect(const CSVDialect& dialect) {
    delimiter = dialect.delimiter;
    quote = dialect.quote;
    hasHeaderRow = dialect.hasHeaderRow;
    pinsHeaderRow = dialect.pinsHeaderRow;
    trimsFieldWhitespace = dialect.trimsFieldWhitespace;
}

std::string DocumentViewState::encoded() const {
    Json widths = Json::object();
    // JSON keys are strings, so column 3 is written as "3" and decoded() parses it back.
    for (auto [column, width] : columnWidths) widths[std::to_string(column)] = width;
    Json record{{"mode", mode},
                {"delimiter", delimiter},
                {"hasHeaderRow", hasHeaderRow},
                {"pinsHeaderRow", pinsHeaderRow},
                {"trimsFieldWhitespace", trimsFieldWhitespace},
                {"columnWidths", widths}};
    // Absent optionals are left out rather than written as null, which decoded() would reject.
    if (quote) record["quote"] = *quote;
    if (language) record["language"] = *language;
    // By default dump() throws on invalid UTF-8; this handler writes a replacement character
    // instead.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<DocumentViewState> DocumentViewState::decoded(const std::string& json) {
    // With exceptions off, malformed text gives a discarded value, which fails the object test.
    Json record = Json::parse(json, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    // contains() comes first because indexing a missing key would insert it into the record.
    auto text = [&](const char* key) { return record.contains(key) && record[key].is_string(); };
    auto flag = [&](const char* key) { return record.contains(key) && record[key].is_boolean(); };
    if (!text("mode") || !text("delimiter") || !flag("hasHeaderRow") || !flag("pinsHeaderRow") ||
        !flag("trimsFieldWhitespace") || !record.contains("columnWidths") || !record["columnWidths"].is_object())
        return std::nullopt;
    if ((record.contains("quote") && !text("quote")) || (record.contains("language") && !text("language"))) return std::nullopt;

    DocumentViewState state;
    state.mode = record["mode"].get<std::string>();
    state.delimiter = record["delimiter"].get<std::string>();
    if (record.contains("quote")) state.quote = record["quote"].get<std::string>();
    state.hasHeaderRow = record["hasHeaderRow"].get<bool>();
    state.pinsHeaderRow = record["pinsHeaderRow"].get<bool>();
    state.trimsFieldWhitespace = record["trimsFieldWhitespace"].get<bool>();
    for (const auto& [key, value] : record["columnWidths"].items()) {
        if (!value.is_number_integer()) return std::nullopt;
        std::size_t used = 0;
        int column = 0;
        try {
            column = std::stoi(key, &used);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // stoi stops at the first non-digit: "3x" gives 3 with one character used out of two, so
        // the record is refused.
        if (used != key.size()) return std::nullopt;
        state.columnWidths[column] = value.get<int>();
    }
    if (record.contains("language")) state.language = record["language"].get<std::string>();
    return state;
}

void DocumentViewStateStore::store(const DocumentViewState& state, const std::string& path) {
    Json states = defaults_.dictionaryValue(statesKey).value_or(Json::object());
    // A damaged dictionary starts afresh rather than failing.
    for (const auto& [key, value] : states.items())
        if (!value.is_string()) {
            states = Json::object();
            // The assignment destroyed the object being iterated, so the loop must not continue.
            break;
        }
    // The path is filtered out and then put in front, so storing it again moves it instead of
    // listing it twice.
    Json order = Json::array();
    if (auto stored = defaults_.arrayValue(orderKey))
        for (const auto& entry : *stored)
            if (entry.is_string() && entry.get<std::string>() != path) order.push_back(entry);

    states[path] = state.encoded();
    order.insert(order.begin(), path);
    // With 200 paths listed, a new one makes 201, and the last loses both its record and its
    // place.
    while (order.size() > capacity) {
        states.erase(order.back().get<std::string>());
        order.erase(order.end() - 1);
    }
    defaults_.setObjects({{statesKey, states}, {orderKey, order}});
}

// Reading leaves the order untouched, so only storing keeps a path from ageing out.
std::optional<DocumentViewState> DocumentViewStateStore::state(const std::string& path) const {
    auto states = defaults_.dictionaryValue(statesKey);
    if (!states || !states->contains(path) || !(*states)[path].is_string()) return std::nullopt;
    return DocumentViewState::decoded((*states)[path].get<std::string>());
}

} // namespace quorvex
