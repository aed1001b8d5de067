/*
 * Each test opens a UserDefaults on a file in its own temporary folder and checks what
 * StoredDefaults builds on it. The first uses the read and write functions it returns, the second
 * the process-wide settings that PatternAssistant serves after connect.
 */
#include <gtest/gtest.h>

#include "Application/StoredDefaults.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

TEST(StoredDefaults, ThePatternLocationIsKeptInTheStore) {
    TempDir folder;
    UserDefaults defaults(folder.file("defaults.json"));
    const PatternLibrary::LocationDefaults location = StoredDefaults::patternLocation(defaults);
    EXPECT_FALSE(location.read());
    location.write(true);
    EXPECT_TRUE(location.read());
    // A second UserDefaults on the same file sees the value while the first is still open, so
    // write must reach the disk at once.
    EXPECT_EQ(UserDefaults(folder.file("defaults.json")).boolValue("QuorvexPatternsInICloudDrive"), true);
}

TEST(StoredDefaults, TheModelSettingsFollowTheStoreWithTheirDefaults) {
    TempDir folder;
    UserDefaults defaults(folder.file("defaults.json"));
    StoredDefaults::connect(defaults);
    EXPECT_EQ(PatternAssistant::settings().address, ModelSettings::defaultAddress);
    EXPECT_EQ(PatternAssistant::settings().model, "");

    // connect is not called again, so settings() has to pick up later changes to the store.
    defaults.setString("QuorvexLanguageModelAddress", "http://127.0.0.1:8080/v1/chat/completions");
    defaults.setString("QuorvexLanguageModelName", "small-model");
    EXPECT_EQ(PatternAssistant::settings().address, "http://127.0.0.1:8080/v1/chat/completions");
    EXPECT_EQ(PatternAssistant::settings().model, "small-model");

    // A value of another type reads as the default.
    defaults.setInteger("QuorvexLanguageModelAddress", 8080);
    EXPECT_EQ(PatternAssistant::settings().address, ModelSettings::defaultAddress);

    // The store goes with this test: later tests in the process get sources of their own.
    PatternAssistant::setSettingsSource([] { return ModelSettings{}; });
    // Static because the lambdas stay installed after the test returns.
    static bool keptInICloud = false;
    PatternLibrary::setLocationDefaults({[] { return keptInICloud; }, [](bool kept) { keptInICloud = kept; }});
}
