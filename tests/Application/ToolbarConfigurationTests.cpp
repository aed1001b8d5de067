/*
 * Drives ToolbarConfiguration over a UserDefaults store kept in a temporary directory. One test
 * writes raw JSON and checks which items are read from it; the other starts without a file, edits
 * the list and checks both the live object and a second one built on the same store.
 */
#include <gtest/gtest.h>

#include "Application/ToolbarConfiguration.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

using Items = std::vector<std::string>;

// What a stored configuration shows: unknown, repeated and malformed entries are left out, and
// anything that is not a list of items gives the default set.
TEST(ToolbarConfiguration, ShowsTheStoredItemsItCanShow) {
    struct Case {
        const char* stored;
        Items shown;
    };
    const Items defaults{"flexibleSpace", "find", "findAndReplace", "infoPane"};
    const Case cases[] = {
        {R"({})", defaults},
        {R"({"QuorvexMain": "find"})", defaults},
        {R"({"QuorvexMain": {"items": 3}})", defaults},
        {R"({"QuorvexMain": {"items": []}})", {}},
        {R"({"QuorvexMain": {"items": ["infoPane", "space", "space", "find"]}})", {"infoPane", "space", "space", "find"}},
        {R"({"QuorvexMain": {"items": ["find", "find", "print", 7, "flexibleSpace"]}})", {"find", "flexibleSpace"}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.stored);
        TempDir temp;
        // Hides the outer list of default items within the loop; the expected lists were copied
        // into the cases before, so entry.shown still holds them.
        UserDefaults defaults(temp.write("defaults.json", entry.stored));
        EXPECT_EQ(ToolbarConfiguration(defaults).items(), entry.shown);
    }
}

TEST(ToolbarConfiguration, NamedItemsStandOnceAndChangesAreStored) {
    TempDir temp;
    UserDefaults defaults(temp.path() / "defaults.json");
    ToolbarConfiguration configuration(defaults);
    configuration.add("find"); // already shown
    configuration.add("print"); // not an item
    EXPECT_FALSE(defaults.contains("QuorvexMain"));
    // Takes out flexibleSpace, the first default. Both spaces added next are kept at the end,
    // unlike the repeated find above, which gives the five items in changed.
    configuration.removeAt(0);
    configuration.add("space");
    configuration.add("space");
    const Items changed{"find", "findAndReplace", "infoPane", "space", "space"};
    EXPECT_EQ(configuration.items(), changed);
    EXPECT_EQ(ToolbarConfiguration(defaults).items(), changed);
    configuration.reset();
    EXPECT_FALSE(defaults.contains("QuorvexMain"));
}

} // namespace
