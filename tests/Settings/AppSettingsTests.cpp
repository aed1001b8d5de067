/*
 * Checks how application settings pass through their defaults file: what is read for absent, odd
 * or out-of-range stored values, and what is clamped, written and reported on assignment.
 * property() turns a setting back into the value it is stored as, so the tests can loop over
 * tables of keys and values. Each table case gets a fresh Fixture with its own folder, so no case
 * sees another's values. The last test covers the update switch, which lives in an updater object
 * instead of the defaults.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Settings/AppSettings.hpp"
#include "Settings/UpdateSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
using Value = UserDefaults::Value;
using Indentation = FormattingOptions::Indentation;

namespace {

// A property as the value it is written as, so that one table covers all ten.
Value property(const AppSettings& settings, const std::string& key) {
    if (key == AppSettings::appearanceKey) return std::string(AppSettings::rawValue(settings.appearance()));
    // No chosen family reads as null, which the tests also use for an absent key.
    if (key == AppSettings::fontFamilyKey) return settings.fontFamily() ? Value(*settings.fontFamily()) : Value();
    if (key == AppSettings::fontSizeKey) return settings.fontSize();
    if (key == AppSettings::loadsRemoteImagesKey) return settings.loadsRemoteImages();
    if (key == AppSettings::showsInvisiblesKey) return settings.showsInvisibles();
    if (key == AppSettings::jsonIndentationKey) return std::string(FormattingOptions::rawValue(settings.jsonIndentation()));
    if (key == AppSettings::jsonLineWidthKey) return settings.jsonLineWidth();
    if (key == AppSettings::jsonSpacesAfterSeparatorsKey) return settings.jsonSpacesAfterSeparators();
    if (key == AppSettings::xmlIndentationKey) return std::string(FormattingOptions::rawValue(settings.xmlIndentation()));
    if (key == AppSettings::xmlLineWidthKey) return settings.xmlLineWidth();
    // Reached only by a key with no line above; the failure keeps a new key from passing as a null
    // value.
    ADD_FAILURE() << "no property for " << key;
    return {};
}

// Members are built in order: the folder, the path in it, then the defaults over that path.
// Destruction runs the other way, so the folder goes last.
struct Fixture {
    TempDir folder;
    std::string file = folder.file("defaults.json");
    UserDefaults defaults{file};
};

// Same order as the expected array in the first test, which pairs the two by index; a new key
// needs its value at the same place there.
const char* const allKeys[] = {
    AppSettings::appearanceKey, AppSettings::fontFamilyKey, AppSettings::fontSizeKey,
    AppSettings::loadsRemoteImagesKey, AppSettings::showsInvisiblesKey, AppSettings::jsonIndentationKey,
    AppSettings::jsonLineWidthKey, AppSettings::jsonSpacesAfterSeparatorsKey, AppSettings::xmlIndentationKey,
    AppSettings::xmlLineWidthKey,
};

} // namespace

TEST(AppSettings, EmptyDefaultsGiveTheInitialValuesAndStayEmpty) {
    Fixture fixture;
    AppSettings settings(fixture.defaults);
    const Value expected[] = {"system", Value(), 12.0, true, false, "twoSpaces", 80, true, "twoSpaces", 80};
    for (std::size_t i = 0; i < std::size(allKeys); ++i) {
        SCOPED_TRACE(allKeys[i]);
        EXPECT_EQ(property(settings, allKeys[i]), expected[i]);
    }
    // Creating the settings and reading all ten must not write the initial values out, so no file
    // comes into being.
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
}

TEST(AppSettings, StoredValuesAreReadWithTheirLimitsAndFallBackWhenNotUnderstood) {
    struct Case { const char* key; Value stored; Value read; };
    // Names must match exactly, so "Dark" reads as the initial "system". Widths are clamped to 0
    // to 400 (1000 gives 400, -5 gives 0), but a string or a fraction gives the initial 80. Sizes
    // differ: 0 and -3 fall back to 12, 40 is kept, and the string "15" is read as a number. Among
    // the switches, 0 does not turn remote images off, while 1 turns invisibles on.
    const Case cases[] = {
        {AppSettings::appearanceKey, "dark", "dark"},
        {AppSettings::appearanceKey, "light", "light"},
        {AppSettings::appearanceKey, "Dark", "system"},
        {AppSettings::appearanceKey, 1, "system"},
        {AppSettings::fontFamilyKey, "DejaVu Sans Mono", "DejaVu Sans Mono"},
        {AppSettings::fontFamilyKey, true, Value()},
        {AppSettings::fontSizeKey, 0, 12.0},
        {AppSettings::fontSizeKey, -3, 12.0},
        {AppSettings::fontSizeKey, 40, 40.0},
        {AppSettings::fontSizeKey, 12.5, 12.5},
        {AppSettings::fontSizeKey, "15", 15.0},
        {AppSettings::loadsRemoteImagesKey, false, false},
        {AppSettings::loadsRemoteImagesKey, "no", true},
        {AppSettings::loadsRemoteImagesKey, 0, true},
        {AppSettings::showsInvisiblesKey, true, true},
        {AppSettings::showsInvisiblesKey, 1, true},
        {AppSettings::showsInvisiblesKey, "no", false},
        {AppSettings::jsonIndentationKey, "tab", "tab"},
        {AppSettings::jsonIndentationKey, "fourSpaces", "fourSpaces"},
        {AppSettings::jsonIndentationKey, "Tab", "twoSpaces"},
        {AppSettings::jsonLineWidthKey, 120, 120},
        {AppSettings::jsonLineWidthKey, 1000, 400},
        {AppSettings::jsonLineWidthKey, -5, 0},
        {AppSettings::jsonLineWidthKey, "120", 80},
        {AppSettings::jsonLineWidthKey, 100.5, 80},
        {AppSettings::jsonSpacesAfterSeparatorsKey, false, false},
        {AppSettings::jsonSpacesAfterSeparatorsKey, "false", true},
        {AppSettings::xmlIndentationKey, "fourSpaces", "fourSpaces"},
        {AppSettings::xmlIndentationKey, 4, "twoSpaces"},
        {AppSettings::xmlLineWidthKey, 0, 0},
        {AppSettings::xmlLineWidthKey, 401, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " holding " + c.stored.dump());
        Fixture fixture;
        // Stored before the settings object exists, so the case tests reading at the start and not
        // the following of a later change.
        fixture.defaults.setObject(c.key, c.stored);
        AppSettings settings(fixture.defaults);
        EXPECT_EQ(property(settings, c.key), c.read);
        // Reading rewrites nothing: an out-of-range width stays as stored.
        EXPECT_EQ(fixture.defaults.object(c.key), c.stored);
    }
}

TEST(AppSettings, EachAssignmentWritesItsKeyAndReportsOnce) {
    // One assignment and the value it must leave under the key. Widths are clamped on the way in,
    // so 401 is written as 400, while a font size of 40 is written unchanged.
    struct Case {
        const char* key;
        std::function<void(AppSettings&)> assign;
        Value written; // null: the key is removed
    };
    const Case cases[] = {
        {AppSettings::appearanceKey, [](AppSettings& s) { s.setAppearance(AppSettings::Appearance::dark); }, "dark"},
        {AppSettings::fontFamilyKey, [](AppSettings& s) { s.setFontFamily("Mono"); }, "Mono"},
        {AppSettings::fontFamilyKey, [](AppSettings& s) { s.setFontFamily(std::nullopt); }, Value()},
        {AppSettings::fontSizeKey, [](AppSettings& s) { s.setFontSize(14); }, 14.0},
        {AppSettings::fontSizeKey, [](AppSettings& s) { s.setFontSize(40); }, 40.0},
        {AppSettings::loadsRemoteImagesKey, [](AppSettings& s) { s.setLoadsRemoteImages(false); }, false},
        {AppSettings::showsInvisiblesKey, [](AppSettings& s) { s.setShowsInvisibles(true); }, true},
        {AppSettings::jsonIndentationKey, [](AppSettings& s) { s.setJsonIndentation(Indentation::tab); }, "tab"},
        {AppSettings::jsonLineWidthKey, [](AppSettings& s) { s.setJsonLineWidth(120); }, 120},
        {AppSettings::jsonLineWidthKey, [](AppSettings& s) { s.setJsonLineWidth(401); }, 400},
        {AppSettings::jsonLineWidthKey, [](AppSettings& s) { s.setJsonLineWidth(-7); }, 0},
        {AppSettings::jsonSpacesAfterSeparatorsKey, [](AppSettings& s) { s.setJsonSpacesAfterSeparators(false); }, false},
        {AppSettings::xmlIndentationKey, [](AppSettings& s) { s.setXmlIndentation(Indentation::fourSpaces); }, "fourSpaces"},
        {AppSettings::xmlLineWidthKey, [](AppSettings& s) { s.setXmlLineWidth(500); }, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.written.dump());
        Fixture fixture;
        // Gives the case that assigns no family something to remove, so the null read back comes
        // from the removal and not from a key that was absent all along.
        fixture.defaults.setString(AppSettings::fontFamilyKey, "Stored Family");
        AppSettings settings(fixture.defaults);
        int changes = 0;
        int observed = 0;
        // Collects each value seen under the key, so a clamped assignment must show as one write:
        // 400 alone, not 401 and then 400.
        std::vector<Value> writes;
        // Registered after the stored family was set, so that write is not counted. A removal is
        // reported here too, and the absent key is recorded as null.
        fixture.defaults.addObserver([&](const std::string& key) {
            if (key == c.key) writes.push_back(fixture.defaults.object(key).value_or(Value()));
        });
        settings.addObserver([&] {
            // Counted first, so the check on changes compares 0 with 0 on the first assignment and
            // 1 with 1 on the second.
            ++observed;
            // Observers see the stored value already written.
            EXPECT_EQ(property(settings, c.key), c.written);
            // …and before onChange runs.
            EXPECT_EQ(changes, observed - 1);
        });
        settings.onChange = [&] { ++changes; };

        c.assign(settings);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(observed, 1);
        EXPECT_EQ(property(settings, c.key), c.written);
        // Only the final value is ever written.
        EXPECT_EQ(writes, std::vector<Value>{c.written});

        // Assigning again writes and reports again, with no comparison.
        c.assign(settings);
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(writes.size(), 2u);

        // A second object over the same file reads what this one wrote.
        UserDefaults reread(fixture.file);
        // The first objects are still alive, so the value has to be in the file by now; a write
        // put off until destruction would fail here.
        AppSettings second(reread);
        EXPECT_EQ(property(second, c.key), c.written);
        EXPECT_EQ(reread.object(c.key).value_or(Value()), c.written);
    }
}

// onChange is left unset here; an assignment must still write and not depend on a callback being
// there.
TEST(AppSettings, AssignmentsWriteWithoutAChangeCallback) {
    Fixture fixture;
    AppSettings settings(fixture.defaults);
    settings.setShowsInvisibles(true);
    EXPECT_EQ(fixture.defaults.boolValue(AppSettings::showsInvisiblesKey), true);
}

// The values set differ from the initial ones in every field that a setting controls, so an
// initial value left in place would show.
TEST(AppSettings, FormattingOptionsFollowTheCurrentValues) {
    Fixture fixture;
    AppSettings settings(fixture.defaults);
    settings.setJsonIndentation(Indentation::fourSpaces);
    settings.setJsonLineWidth(0);
    settings.setJsonSpacesAfterSeparators(false);
    settings.setXmlIndentation(Indentation::tab);
    settings.setXmlLineWidth(33);

    const FormattingOptions json = settings.jsonFormattingOptions();
    EXPECT_EQ(json.indentation, Indentation::fourSpaces);
    EXPECT_EQ(json.lineWidth, 0);
    EXPECT_FALSE(json.spacesAfterSeparators);
    const FormattingOptions xml = settings.xmlFormattingOptions();
    EXPECT_EQ(xml.indentation, Indentation::tab);
    EXPECT_EQ(xml.lineWidth, 33);
    // The settings have no such switch for XML, so the false given for JSON must not reach it.
    EXPECT_TRUE(xml.spacesAfterSeparators);
    for (const FormattingOptions& options : {json, xml}) {
        EXPECT_EQ(options.newline, Bytes{0x0A});
        EXPECT_EQ(options.encoding, TextEncoding::utf8);
    }
    // A later width must show in the next options asked for, so they cannot be kept from the first
    // call.
    settings.setJsonLineWidth(90);
    EXPECT_EQ(settings.jsonFormattingOptions().lineWidth, 90);
}

namespace {

// Keeps the switch in a public field, which lets the test flip it without going through
// UpdateSettings.
struct FakeUpdater : Updater {
    bool checks = true;
    int assignments = 0;
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool value) override {
        checks = value;
        ++assignments;
    }
};

} // namespace

// UpdateSettings takes the updater's value when created and answers from its own copy after that.
// Assigning changes both and tells observers once.
TEST(UpdateSettings, TheSwitchIsReadOnceAndAssigningSetsTheUpdater) {
    FakeUpdater updater;
    UpdateSettings updates(updater);
    EXPECT_TRUE(updates.checksAutomatically());
    int observed = 0;
    updates.addObserver([&] { ++observed; });

    updates.setChecksAutomatically(false);
    EXPECT_FALSE(updates.checksAutomatically());
    EXPECT_FALSE(updater.checks);
    EXPECT_EQ(observed, 1);

    // A change the updater makes on its own is not followed.
    updater.checks = true;
    EXPECT_FALSE(updates.checksAutomatically());
}
