/*
 * Starts the pattern services inside a temporary home directory and checks that the assistant's
 * settings and the shared library follow the stored defaults. The steps depend on their order:
 * folder and defaults first, then the start, then a change to the library file from outside, and
 * last the activation that makes the library read the file again.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <cstdlib>

#include "Intelligence/PatternAssistant.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Patterns/PatternServices.hpp"

namespace quorvex {
namespace {

using quorvex::testing::TempDir;

TEST(PatternServices, SettingsComeFromTheDefaultsAndTheLibraryIsReadAgainWhenTheApplicationBecomesActive) {
    TempDir temp;
    ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    ::setenv("HOME", temp.path().c_str(), 1);
    QApplication& application = testing::qtApplication();
    if (application.applicationState() == Qt::ApplicationActive)
        GTEST_SKIP() << "the application became active earlier in this process";

    // Kept in iCloud Drive last time, and the folder is there.
    const std::filesystem::path drive = temp.path() / "Library/Mobile Documents/com~apple~CloudDocs";
    std::filesystem::create_directories(drive);
    UserDefaults::standard().setBool(std::string(PatternLibrary::keptInICloudKey), true);
    UserDefaults::standard().setString(std::string(ModelSettings::modelKey), "local-model");

    startPatternServices(application);
    EXPECT_EQ(PatternAssistant::settings().model, "local-model");
    EXPECT_EQ(PatternAssistant::settings().address, ModelSettings::defaultAddress);
    PatternLibrary& library = PatternLibrary::shared();
    ASSERT_EQ(library.fileURL(), drive / "Quorvex/Saved Patterns.json");
    EXPECT_TRUE(library.patterns().empty());
    // Switching off and on again shows that the setter writes the default, and leaves the library
    // on the drive file that the next step overwrites.
    library.setKeptInICloud(false);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(std::string(PatternLibrary::keptInICloudKey)));
    library.setKeptInICloud(true);

    // Written straight to the file and not through the library, so memory and file now differ
    // until the application becomes active.
    std::vector<SavedPattern> outside = {{UUID::random(), "outside", "o", "", false, false, ""}};
    temp.write("Library/Mobile Documents/com~apple~CloudDocs/Quorvex/Saved Patterns.json",
               SavedPatternFile::encode(outside));
    EXPECT_TRUE(library.patterns().empty()) << "read only when the application becomes active";

    QWidget window;
    window.show();
    window.activateWindow();
    // Activation arrives through the event loop, so the test has to wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return application.applicationState() == Qt::ApplicationActive; }, 10000));
    EXPECT_EQ(library.patterns(), outside);
}

} // namespace
} // namespace quorvex
