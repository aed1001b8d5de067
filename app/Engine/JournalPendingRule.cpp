/*
 * Stores a pending replacement rule as a JSON file in the journal folder and reads it back with a
 * verdict on whether the target file is still the same. Recording embeds the target's manifest
 * beside the rule's texts and encoding. Reading rebuilds both, takes a fresh manifest and lets
 * JournalManifest::compare choose the state. No state is kept between calls; the file in the
 * folder is all they share.
 */
#include "Engine/JournalPendingRule.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "Engine/JournalManifest.hpp"
#include "Engine/StateFile.hpp"

namespace quorvex::JournalPendingRule {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The find and replace texts, each at most a scan window long, and a manifest.
constexpr int64_t recordLimit = 268'435'456;

// The encodings a record can name. They are matched by display name, so changing one of those
// names makes existing records that use it read as damaged.
constexpr TextEncoding::Kind encodings[] = {TextEncoding::utf8, TextEncoding::windows1252, TextEncoding::latin1};

std::optional<TextEncoding> encodingNamed(const std::string& name) {
    for (TextEncoding::Kind kind : encodings)
        if (TextEncoding(kind).displayName() == name) return TextEncoding(kind);
    return std::nullopt;
}

} // namespace

bool record(const fs::path& folder, const ReplacementRule& rule, const MappedFile& file) {
    // Described before anything is written: if the target cannot be examined, an existing record
    // stays as it was.
    const std::optional<JournalManifest> manifest = JournalManifest::describing(file);
    if (!manifest) return false;
    // The manifest goes in as a string of encoded JSON, so read can hand it to
    // JournalManifest::decode unchanged.
    const json object = {{"pattern", rule.pattern},
                         {"replacement", rule.replacement},
                         {"encoding", std::string(rule.encoding.displayName())},
                         {"file", manifest->encode()}};
    const std::string encoded = object.dump(-1, ' ', false, json::error_handler_t::replace);
    return StateFile::write(folder / fileName, byteView(encoded)).succeeded();
}

void remove(const fs::path& folder) {
    // With an error code the removal reports failure by value instead of throwing, and the result
    // is dropped.
    std::error_code ignored;
    fs::remove(folder / fileName, ignored);
}

Reading read(const fs::path& folder, const MappedFile& file) {
    const fs::path path = folder / fileName;
    const StateFile::Contents contents = StateFile::read(path, recordLimit);
    auto unreadable = [&](const std::string& problem) {
        return Reading{Reading::State::unreadable, std::nullopt,
                       "The journal file " + StateFile::quoted(path) + " " + problem + "."};
    };
    // A refused read must be told apart first: it carries a problem to report, while any other
    // unsuccessful read returns the default state, none.
    if (contents.isRefused()) return unreadable(contents.problem);
    if (!contents.wasRead()) return {};
    const json object = json::parse(contents.bytes, nullptr, false);
    const auto text = [&](const char* key) -> std::optional<std::string> {
        // Text that failed to parse is no object, so each lookup comes back absent and the record
        // ends up as damaged. The contains test matters because indexing a const object by a
        // missing key is undefined.
        if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
        return object[key].get<std::string>();
    };
    const auto pattern = text("pattern"), replacement = text("replacement"), encoding = text("encoding"),
               described = text("file");
    const std::optional<TextEncoding> kind = encoding ? encodingNamed(*encoding) : std::nullopt;
    // Both texts and a known encoding are needed, and make may still decline them; either way rule
    // stays empty and the record counts as damaged.
    const std::optional<ReplacementRule> rule =
        pattern && replacement && kind ? ReplacementRule::make(*pattern, *replacement, *kind) : std::nullopt;
    const std::optional<JournalManifest> stored = described ? JournalManifest::decode(*described) : std::nullopt;
    if (!rule || !stored) return unreadable("is damaged");
    // Compared as it would be stored, as the journal's manifest is.
    const std::optional<JournalManifest> now = JournalManifest::describing(file);
    const std::optional<JournalManifest> current = now ? JournalManifest::decode(now->encode()) : std::nullopt;
    // Starting from changed covers a target that cannot be examined now: the rule is still
    // returned, but without a claim that the file is the same.
    Reading reading{Reading::State::changed, rule, {}};
    if (current) {
        switch (JournalManifest::compare(*stored, *current)) {
        case JournalManifest::Comparison::unchanged: reading.state = Reading::State::unchanged; break;
        case JournalManifest::Comparison::touched: reading.state = Reading::State::touched; break;
        case JournalManifest::Comparison::changed: break;
        }
    }
    return reading;
}

} // namespace quorvex::JournalPendingRule
