/*
 * Pins the JSON text of saved patterns in both directions: encode must give exactly the bytes
 * written out by hand, and decode must turn those bytes back into equal values. The same pair of
 * text and values serves both comparisons, so changed spacing, key order or escaping shows up even
 * where a round trip would still succeed. Decoding is all or nothing, which is tested by altering
 * one valid record a single member at a time. The UUID checks at the end cover the text form that
 * the ids depend on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Patterns/SavedPattern.hpp"

namespace quorvex {
namespace {

// Dereferences the parsed id unchecked, so callers must pass a well-formed UUID; either letter
// case will do.
SavedPattern record(std::string_view id, std::string name, std::string pattern, std::string replacement,
                    bool isRegularExpression, bool isCaseSensitive, std::string note) {
    return {*UUID::parse(id), std::move(name),      std::move(pattern), std::move(replacement),
            isRegularExpression, isCaseSensitive, std::move(note)};
}

// Written by hand: keys sorted, one per line, "/" escaped, upper-case ids, no final line break.
constexpr std::string_view twoRecords = R"([
  {
    "id" : "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    "isCaseSensitive" : true,
    "isRegularExpression" : true,
    "name" : "Dates été",
    "note" : "tab\there\nnext \"line\" \\ end",
    "pattern" : "\\d{4}\/\\d{2}\/\\d{2}",
    "replacement" : "$1"
  },
  {
    "id" : "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
    "isCaseSensitive" : false,
    "isRegularExpression" : false,
    "name" : "",
    "note" : "bell\u0007",
    "pattern" : "http:\/\/",
    "replacement" : ""
  }
])";

std::vector<SavedPattern> twoRecordValues() {
    return {record("e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "Dates \u00e9t\u00e9", R"(\d{4}/\d{2}/\d{2})", "$1", true,
                   true, "tab\there\nnext \"line\" \\ end"),
            record("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "", "http://", "", false, false, "bell\a")};
}

TEST(SavedPatternFile, EncodesByteForByteAndReadsItBack) {
    EXPECT_EQ(SavedPatternFile::encode(twoRecordValues()), twoRecords);
    EXPECT_EQ(SavedPatternFile::decode(twoRecords), twoRecordValues());
    EXPECT_EQ(SavedPatternFile::encode({}), "[\n\n]");
    // An empty array is a successful read: the result must hold an empty vector, since an optional
    // without a value would not compare equal to one.
    EXPECT_EQ(SavedPatternFile::decode("[\n\n]"), std::vector<SavedPattern>{});
}

TEST(SavedPatternFile, OneBadRecordMakesTheWholeFileUnreadable) {
    const nlohmann::json good = {{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                 {"name", "a"},
                                 {"pattern", "b"},
                                 {"replacement", ""},
                                 {"isRegularExpression", false},
                                 {"isCaseSensitive", true},
                                 {"note", ""}};
    // Sets one member on a copy, so good stays valid for the next case. A key that good lacks is
    // added instead, which is how "colour" becomes an eighth member.
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json object = good;
        object[key] = std::move(value);
        return nlohmann::json::array({object}).dump();
    };
    // Returns the object, not its text, so that a case can place it after a good record and show
    // that the records read before it are not returned either.
    auto without = [&](const char* key) {
        nlohmann::json object = good;
        object.erase(key);
        return object;
    };
    // The bad byte goes in after dump, because dump throws on invalid UTF-8 by default. Searching
    // for the letter with its quotes finds the name's value and no other text.
    std::string invalidUTF8 = nlohmann::json::array({good}).dump();
    invalidUTF8.replace(invalidUTF8.find("\"a\""), 3, "\"\xff\"");
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"good record", nlohmann::json::array({good}).dump(), true},
        {"eighth key ignored", with("colour", 3), true},
        {"lower-case id", with("id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), true},
        {"last record lacks note", nlohmann::json::array({good, without("note")}).dump(), false},
        {"missing id", nlohmann::json::array({without("id")}).dump(), false},
        {"null name", with("name", nullptr), false},
        {"flag as number", with("isCaseSensitive", 1), false},
        {"pattern as array", with("pattern", nlohmann::json::array()), false},
        {"bad UUID", with("id", "E621E1F8C36C495A93FC0C247A3E6E5F"), false},
        {"UUID with a non-hex digit", with("id", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"), false},
        {"not an array", good.dump(), false},
        {"array of strings", R"(["a"])", false},
        {"not JSON", "[{", false},
        {"invalid UTF-8", invalidUTF8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SavedPatternFile::decode(c.text).has_value(), c.readable) << c.what << ": " << c.text;
}

TEST(UUIDText, RoundTripsInUpperCase) {
    UUID id = UUID::random();
    EXPECT_EQ(id.text().size(), 36u);
    EXPECT_EQ(UUID::parse(id.text()), id);
    EXPECT_NE(UUID::random(), id);
    // The text is 8, 4, 4, 4 and 12 digits with hyphens between, so index 14 (8 + 1 + 4 + 1)
    // starts the third group: the version digit, 4 for a random UUID.
    EXPECT_EQ(id.text()[14], '4');
    EXPECT_EQ(UUID::parse("abcdef01-2345-6789-abcd-ef0123456789")->text(), "ABCDEF01-2345-6789-ABCD-EF0123456789");
}

} // namespace
} // namespace quorvex
