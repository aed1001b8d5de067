#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <cstdlib>

#include "Patterns/PatternLibrary.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Patterns/PatternServices.hpp"

namespace quorvex {
namespace {

using quorvex::testing::TempDir;

TEST(PatternServices, TheLibraryIsReadAgainWhenTheApplicationBecomesActive) {
    TempDir temp;
    ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    ::setenv("HOME", temp.path().c_str(), 1);
    QApplication& application = testing::qtApplication();
    if (application.applicationState() == Qt::ApplicationActive)
        GTEST_SKIP() << "the application became active earlier in this process";

    startPatternServices(application);
    PatternLibrary& library = PatternLibrary::shared();
    ASSERT_EQ(library.fileURL(), temp.path() / "data/Quorvex/Saved Patterns.json");
    EXPECT_TRUE(library.patterns().empty());

    std::filesystem::create_directories(library.fileURL().parent_path());
    std::vector<SavedPattern> outside = {{UUID::random(), "outside", "o", "", false, false, ""}};
    temp.write("data/Quorvex/Saved Patterns.json", SavedPatternFile::encode(outside));
    EXPECT_TRUE(library.patterns().empty()) << "read only when the application becomes active";

    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return application.applicationState() == Qt::ApplicationActive; }, 10000));
    EXPECT_EQ(library.patterns(), outside);
}

} // namespace
} // namespace quorvex
