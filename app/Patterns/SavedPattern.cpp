/*
 * Turns saved patterns into JSON text and back. Writing is done by hand, which fixes the key
 * order, spacing and escapes, so equal lists give equal bytes; reading goes through nlohmann::json
 * and accepts any layout. Reading is all or nothing: one unusable record rejects the whole text,
 * so a caller never gets a shortened list that a later save would make permanent.
 */
#include "Patterns/SavedPattern.hpp"

#include <nlohmann/json.hpp>

namespace quorvex::SavedPatternFile {

namespace {

void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[static_cast<unsigned char>(c) >> 4];
                out += hex[c & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The comma goes before every key but the first, so none is left after the last value. The caller
// must append the value next.
void appendKey(std::string& out, std::string_view key, bool first) {
    out += first ? "\n    " : ",\n    ";
    appendString(out, key);
    out += " : ";
}

} // namespace

std::string encode(const std::vector<SavedPattern>& patterns) {
    std::string out = "[\n";
    for (size_t i = 0; i < patterns.size(); ++i) {
        const SavedPattern& record = patterns[i];
        out += i == 0 ? "  {" : ",\n  {";
        appendKey(out, "id", true);
        appendString(out, record.id.text());
        appendKey(out, "isCaseSensitive", false);
        out += record.isCaseSensitive ? "true" : "false";
        appendKey(out, "isRegularExpression", false);
        out += record.isRegularExpression ? "true" : "false";
        appendKey(out, "name", false);
        appendString(out, record.name);
        appendKey(out, "note", false);
        appendString(out, record.note);
        appendKey(out, "pattern", false);
        appendString(out, record.pattern);
        appendKey(out, "replacement", false);
        appendString(out, record.replacement);
        out += "\n  }";
    }
    // An empty list gives an opening bracket, an empty line and a closing bracket, which decode()
    // reads back as an empty list.
    out += "\n]";
    return out;
}

std::optional<std::vector<SavedPattern>> decode(std::string_view text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;

    std::vector<SavedPattern> patterns;
    patterns.reserve(document.size());
    for (const auto& object : document) {
        if (!object.is_object()) return std::nullopt;
        // Points into the parsed document, which outlives the loop; a missing key and a value of
        // another type both give null.
        auto text = [&](const char* key) -> const std::string* {
            auto found = object.find(key);
            return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
        };
        // The optional keeps a stored false apart from a missing flag; a number such as 1 is not
        // accepted.
        auto flag = [&](const char* key) -> std::optional<bool> {
            auto found = object.find(key);
            if (found == object.end() || !found->is_boolean()) return std::nullopt;
            return found->get<bool>();
        };
        const std::string* id = text("id");
        const std::string* name = text("name");
        const std::string* pattern = text("pattern");
        const std::string* replacement = text("replacement");
        const std::string* note = text("note");
        std::optional<bool> isRegularExpression = flag("isRegularExpression");
        std::optional<bool> isCaseSensitive = flag("isCaseSensitive");
        if (!id || !name || !pattern || !replacement || !note || !isRegularExpression || !isCaseSensitive)
            return std::nullopt;
        std::optional<UUID> uuid = UUID::parse(*id);
        if (!uuid) return std::nullopt;
        // Filled by position, in an order other than the one encode() writes; swapping the two
        // flags would still compile.
        patterns.push_back({*uuid, *name, *pattern, *replacement, *isRegularExpression, *isCaseSensitive, *note});
    }
    return patterns;
}

} // namespace quorvex::SavedPatternFile
