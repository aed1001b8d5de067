/*
 * Drives the settings window with simulated key presses and mouse clicks, then checks the settings
 * object, the defaults file as a fresh reader sees it, and the controls themselves. Window builds
 * the whole chain, from a temporary folder through defaults and settings to the controller;
 * changes are also tested the other way, from the settings to the controls. Further tests cover
 * tab painting in the dark look, the remembered window position and which fonts the editor offers.
 * Qt needs its application object before widgets and fonts are used, so each test obtains it
 * first, directly or through Window.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QImage>
#include <QTabBar>
#include <QTest>

#include <memory>

#include "Application/AppearancePalette.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/Qt/EditorFont.hpp"
#include "Settings/Qt/SettingsWindowController.hpp"
#include "Settings/UpdateSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Support/TestFonts.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
using Indentation = FormattingOptions::Indentation;

namespace {

struct FakeUpdater : Updater {
    bool checks = true;
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool value) override { checks = value; }
};

// A settings window over its own defaults file, shown offscreen.
struct Window {
    // Member order matters: later members refer to earlier ones, and the controller is destroyed
    // before the settings, updates and defaults it was given.
    TempDir folder;
    std::string file = folder.file("defaults.json");
    UserDefaults defaults{file};
    AppSettings settings{defaults};
    FakeUpdater updater;
    UpdateSettings updates{updater};
    std::unique_ptr<SettingsWindowController> controller;
    int changes = 0;

    Window() {
        quorvex::testing::qtApplication();
        settings.onChange = [this] { ++changes; };
        controller = std::make_unique<SettingsWindowController>(settings, updates, defaults);
        controller->showWindow();
    }

    template <typename T>
    T* control(const char* name) const {
        // Finds by object name and type, so renaming a control in the window breaks these tests;
        // the failure prints the name.
        T* found = controller->window()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // What a later start of the application would read.
    UserDefaults::Value onDisk(const char* key) const {
        // A new UserDefaults reads the path from scratch, so a value held only in memory by the
        // window's defaults would be missed here. An absent key gives null.
        return UserDefaults(file).object(key).value_or(UserDefaults::Value());
    }

    void selectTab(int index) {
        QTabBar* tabs = controller->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    }
};

// Replaces the text of a spin box as a user does and presses Return.
void type(QSpinBox* field, const QString& text) {
    field->setFocus();
    // Ctrl+A selects the old number, so the typed text replaces it instead of being inserted
    // beside it; Return commits the entry.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Clicks the box's indicator, at its leading edge (the box may be wider than its label).
void click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

} // namespace

TEST(SettingsWindow, GeneralControlsChangeTheSettingsAndTheFile) {
    Window window;
    auto* appearance = window.control<QComboBox>("appearance");
    // Moves one row on from the initial system choice, without opening the list.
    QTest::keyClick(appearance, Qt::Key_Down);
    EXPECT_EQ(window.settings.appearance(), AppSettings::Appearance::light);
    EXPECT_EQ(window.onDisk(AppSettings::appearanceKey), "light");
    EXPECT_EQ(window.changes, 1);

    auto* family = window.control<QComboBox>("fontFamily");
    const QStringList families = EditorFont::monospacedFamilies();
    // The machine may have no fixed-pitch family to offer. Either way a family is stored first, so
    // the check below sees a real change back to none.
    if (!families.isEmpty()) {
        // Down skips the divider to the first family; Up returns to the system font.
        QTest::keyClick(family, Qt::Key_Down);
        EXPECT_EQ(window.settings.fontFamily(), families.first().toStdString());
        EXPECT_EQ(window.onDisk(AppSettings::fontFamilyKey), families.first().toStdString());
        QTest::keyClick(family, Qt::Key_Up);
    } else {
        window.settings.setFontFamily("Anything");
        family->setFocus();
        QTest::keyClick(family, Qt::Key_Home);
    }
    EXPECT_EQ(window.settings.fontFamily(), std::nullopt);
    EXPECT_EQ(window.onDisk(AppSettings::fontFamilyKey), UserDefaults::Value());

    auto* size = window.control<QSpinBox>("fontSize");
    QTest::keyClick(size, Qt::Key_Up);
    EXPECT_EQ(window.settings.fontSize(), 13);
    EXPECT_EQ(window.onDisk(AppSettings::fontSizeKey), 13.0);
    // Typed sizes are held to 8 to 28: 40 becomes 28 and 3 becomes 8, and a further step down
    // stays at 8.
    type(size, "40");
    EXPECT_EQ(window.settings.fontSize(), 28);
    EXPECT_EQ(size->text(), "28 pt");
    type(size, "3");
    EXPECT_EQ(window.settings.fontSize(), 8);
    QTest::keyClick(size, Qt::Key_Down);
    EXPECT_EQ(window.settings.fontSize(), 8);

    auto* images = window.control<QCheckBox>("loadsRemoteImages");
    click(images);
    EXPECT_FALSE(window.settings.loadsRemoteImages());
    EXPECT_EQ(window.onDisk(AppSettings::loadsRemoteImagesKey), false);

    auto* updates = window.control<QCheckBox>("checksAutomatically");
    // This switch is held by the updater and not by the defaults file, so the check is on the
    // fake.
    click(updates);
    EXPECT_FALSE(window.updates.checksAutomatically());
    EXPECT_FALSE(window.updater.checks);
}

TEST(SettingsWindow, FormattingControlsChangeTheSettingsAndWidthsClampAsTyped) {
    Window window;
    window.selectTab(1);
    ASSERT_TRUE(window.control<QWidget>("formattingPane")->isVisible());
    EXPECT_FALSE(window.control<QWidget>("generalPane")->isVisible());

    // The initial choice is two spaces; Down moves to four, and End, used for XML below, goes to
    // the last row, tab.
    QTest::keyClick(window.control<QComboBox>("jsonIndentation"), Qt::Key_Down);
    EXPECT_EQ(window.settings.jsonIndentation(), Indentation::fourSpaces);
    EXPECT_EQ(window.onDisk(AppSettings::jsonIndentationKey), "fourSpaces");
    QTest::keyClick(window.control<QComboBox>("xmlIndentation"), Qt::Key_End);
    EXPECT_EQ(window.settings.xmlIndentation(), Indentation::tab);
    EXPECT_EQ(window.onDisk(AppSettings::xmlIndentationKey), "tab");

    struct Case { const char* field; const char* typed; int64_t stored; };
    const Case cases[] = {
        {"jsonLineWidth", "120", 120}, {"jsonLineWidth", "500", 400}, {"jsonLineWidth", "-3", 0},
        {"xmlLineWidth", "77", 77},    {"xmlLineWidth", "4000", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " typed " + c.typed);
        auto* field = window.control<QSpinBox>(c.field);
        // Each case must agree in three places: -3 has to end as 0 in the settings, in the file
        // and in the field's own text.
        type(field, c.typed);
        const char* key = std::string(c.field) == "jsonLineWidth" ? AppSettings::jsonLineWidthKey
                                                                   : AppSettings::xmlLineWidthKey;
        // Compares pointers, not text. It works because key was set from this same constant just
        // above.
        const int64_t property = key == AppSettings::jsonLineWidthKey ? window.settings.jsonLineWidth()
                                                                      : window.settings.xmlLineWidth();
        EXPECT_EQ(property, c.stored);
        EXPECT_EQ(window.onDisk(key), c.stored);
        EXPECT_EQ(field->text(), QString::number(c.stored));
    }
    // The stepper stops at the ends of the range.
    auto* width = window.control<QSpinBox>("xmlLineWidth");
    // The last case above left this width at 400, so a step up has nowhere to go.
    QTest::keyClick(width, Qt::Key_Up);
    EXPECT_EQ(window.settings.xmlLineWidth(), 400);

    click(window.control<QCheckBox>("jsonSpacesAfterSeparators"));
    EXPECT_FALSE(window.settings.jsonSpacesAfterSeparators());
    EXPECT_EQ(window.onDisk(AppSettings::jsonSpacesAfterSeparatorsKey), false);
}

TEST(SettingsWindow, ControlsFollowChangesMadeElsewhere) {
    Window window;
    // The window is already on screen, so its controls have to be updated by each change, not just
    // filled in when created.
    window.settings.setAppearance(AppSettings::Appearance::dark);
    // A fraction that the whole-number spin box cannot show: it displays 12, and must not save
    // that back over 12.7.
    window.settings.setFontSize(12.7);
    window.settings.setLoadsRemoteImages(false);
    window.settings.setJsonIndentation(Indentation::tab);
    window.settings.setJsonLineWidth(33);
    window.settings.setJsonSpacesAfterSeparators(false);
    window.settings.setXmlIndentation(Indentation::fourSpaces);
    window.settings.setXmlLineWidth(0);
    window.updates.setChecksAutomatically(false);

    EXPECT_EQ(window.control<QComboBox>("appearance")->currentText(), "Dark");
    EXPECT_EQ(window.control<QSpinBox>("fontSize")->text(), "12 pt");
    EXPECT_FALSE(window.control<QCheckBox>("loadsRemoteImages")->isChecked());
    EXPECT_FALSE(window.control<QCheckBox>("checksAutomatically")->isChecked());
    EXPECT_EQ(window.control<QComboBox>("jsonIndentation")->currentText(), "Tab");
    EXPECT_EQ(window.control<QSpinBox>("jsonLineWidth")->value(), 33);
    EXPECT_FALSE(window.control<QCheckBox>("jsonSpacesAfterSeparators")->isChecked());
    EXPECT_EQ(window.control<QComboBox>("xmlIndentation")->currentText(), "4 Spaces");
    EXPECT_EQ(window.control<QSpinBox>("xmlLineWidth")->value(), 0);
    // Showing a value writes nothing back: the size stays 12.7.
    EXPECT_EQ(window.settings.fontSize(), 12.7);
    EXPECT_EQ(window.onDisk(AppSettings::fontSizeKey), 12.7);
}

// A stored size beyond the limits (set by hand, say) is shown as it is, and the preview draws it;
// a step from there comes back within the limits.
// In the dark look nothing light is drawn under a tab that is not selected: a white line there
// reads as the selected tab's mark.
TEST(SettingsWindow, InTheDarkLookOnlyTheSelectedTabIsMarked) {
    quorvex::testing::qtApplication();
    // Set before the window is built and put back to system at the end, because the look is shared
    // by the whole application and would carry over into later tests.
    AppearancePalette::apply(AppSettings::Appearance::dark);
    {
        // The inner scope destroys the window before the look is changed back.
        Window window;
        QTabBar* tabs = window.controller->tabBar();
        ASSERT_EQ(tabs->currentIndex(), 0);
        const QImage shot = tabs->grab().toImage();
        const QRect other = tabs->tabRect(1);
        int light = 0;
        // Scans from 3 pixels above the tab's bottom edge down to the end of the image, leaving
        // out 4 pixels at each side to keep clear of the tab's edges. Lightness runs from 0 to
        // 255, and a pixel above 150 counts as light.
        for (int y = other.bottom() - 3; y < shot.height(); ++y)
            for (int x = other.left() + 4; x <= other.right() - 4; ++x) light += QColor(shot.pixel(x, y)).lightness() > 150;
        EXPECT_EQ(light, 0) << "a light line under the tab that is not selected";
    }
    AppearancePalette::apply(AppSettings::Appearance::system);
}

TEST(SettingsWindow, AStoredSizeBeyondTheLimitsIsShownAsItIs) {
    Window window;
    window.settings.setFontSize(40);
    auto* size = window.control<QSpinBox>("fontSize");
    EXPECT_EQ(size->text(), "40 pt");
    const QFont expected = EditorFont::font(std::nullopt, 40);
    // A QFont sized in pixels reports -1 as its point size, and the reverse, so comparing both
    // covers either way of setting it.
    EXPECT_EQ(window.control<QLabel>("preview")->font().pointSizeF(), expected.pointSizeF());
    EXPECT_EQ(window.control<QLabel>("preview")->font().pixelSize(), expected.pixelSize());
    EXPECT_EQ(window.settings.fontSize(), 40) << "showing it writes nothing back";
    size->setFocus();
    // One step down from 40 lands on 28, the upper limit, and not on 39.
    QTest::keyClick(size, Qt::Key_Down);
    EXPECT_EQ(window.settings.fontSize(), 28);
    EXPECT_EQ(size->text(), "28 pt");
    QTest::keyClick(size, Qt::Key_Up);
    EXPECT_EQ(window.settings.fontSize(), 28);
}

TEST(SettingsWindow, AMissingFamilyIsShownAsMissingAndThePreviewFallsBack) {
    Window window;
    window.settings.setFontFamily("No Such Family Anywhere");
    auto* family = window.control<QComboBox>("fontFamily");
    EXPECT_EQ(family->currentText(), "No Such Family Anywhere (missing)");
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo gives the family the font resolves to, while QFont::family would only repeat the
    // name asked for.
    EXPECT_EQ(QFontInfo(window.control<QLabel>("preview")->font()).family(), QFontInfo(fixed).family());
    // The name stays stored until the user picks a row.
    EXPECT_EQ(window.onDisk(AppSettings::fontFamilyKey), "No Such Family Anywhere");

    family->setFocus();
    // Picking the system font drops the stored name, and with it the row for the missing family.
    QTest::keyClick(family, Qt::Key_Home);
    EXPECT_EQ(window.settings.fontFamily(), std::nullopt);
    EXPECT_EQ(family->findText("No Such Family Anywhere (missing)"), -1);
}

TEST(SettingsWindow, OneWindowTakesThePaneSizeAndRemembersWhereItWas) {
    Window window;
    QWidget* shown = window.controller->window();
    // A window system may show a window later than asked, so this waits instead of checking at
    // once. The wait ends as soon as the condition holds; 20 seconds is only the limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 20000));
    EXPECT_EQ(shown->windowTitle(), "General");
    const QPoint topLeft = shown->pos();
    const int generalWidth = shown->width();

    window.selectTab(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->width() != generalWidth; }, 20000));
    EXPECT_GT(shown->width(), generalWidth);
    EXPECT_EQ(shown->pos(), topLeft);
    EXPECT_EQ(shown->windowTitle(), "Formatting");
    // Not resizable by the user.
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize());

    // Every request shows the same window.
    shown->close();
    window.controller->showWindow();
    EXPECT_EQ(window.controller->window(), shown);
    EXPECT_TRUE(shown->isVisible());

    // The offset makes this place differ from the first one, so a window opened at its old
    // position would fail the check below.
    shown->move(topLeft + QPoint(31, 17));
    shown->close();
    {
        // A second controller over the same defaults acts as the next start and must read the
        // place saved at closing.
        SettingsWindowController later(window.settings, window.updates, window.defaults);
        later.showWindow();
        EXPECT_EQ(later.window()->pos(), topLeft + QPoint(31, 17));
        // Quitting with the window open keeps its place too.
        later.window()->move(topLeft + QPoint(5, 9));
    }
    // The controller above was destroyed with its window still open, so its last place, offset by
    // (5, 9), must have replaced the (31, 17) one without a call to close().
    SettingsWindowController afterQuit(window.settings, window.updates, window.defaults);
    afterQuit.showWindow();
    EXPECT_EQ(afterQuit.window()->pos(), topLeft + QPoint(5, 9));
}

// With the test's own fonts, so the answer is the same on a bare machine and on a desktop with
// colour-emoji and CJK fonts installed.
TEST(EditorFont, OnlyFamiliesThatDrawTextWithEqualAdvancesAreOfferedAndUsed) {
    quorvex::testing::qtApplication();
    namespace TestFonts = quorvex::testing::TestFonts;
    // The three test fonts cover the cases: equal advances, unequal advances, and fixed pitch
    // without letters.
    ASSERT_EQ(TestFonts::load().size(), 3);
    const QStringList families = EditorFont::monospacedFamilies();
    // Whatever else the machine has, every family offered draws text with equal advances as the
    // editor lays it out (characters it lacks coming from fallback fonts).
    for (const QString& family : families) {
        QFont font(family);
        EXPECT_TRUE(EditorFont::isMonospaced(font)) << family.toStdString();
        const QFontMetricsF metrics(font);
        // Narrow and wide letters must add up to the same width, which catches a family that only
        // claims to be fixed-pitch.
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")))
            << family.toStdString();
    }
    EXPECT_TRUE(families.contains(TestFonts::mono));
    EXPECT_FALSE(families.contains(TestFonts::proportional));
    // Fixed-pitch by its own account and by its few glyphs, but it has no letters.
    EXPECT_FALSE(families.contains(TestFonts::symbols));

    // The system's fixed font, by the family it draws with.
    const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    const QFont fallback = EditorFont::font(std::nullopt, 14);
    EXPECT_EQ(QFontInfo(fallback).family(), fixed);
    // Sizes are device-independent pixels.
    EXPECT_EQ(fallback.pixelSize(), 14);
    EXPECT_EQ(QFontInfo(EditorFont::font(std::string("No Such Family Anywhere"), 9)).family(), fixed);
    EXPECT_FALSE(EditorFont::isInstalled("No Such Family Anywhere"));
    // Being installed is a separate question from being usable: the symbols font is installed, yet
    // the loop below expects the fixed font in its place.
    EXPECT_TRUE(EditorFont::isInstalled(TestFonts::symbols));
    for (const char* family : {TestFonts::proportional, TestFonts::symbols})
        EXPECT_EQ(QFontInfo(EditorFont::font(std::string(family), 12)).family(), fixed) << family;
    EXPECT_EQ(EditorFont::font(std::string(TestFonts::mono), 12).family(), TestFonts::mono);
}

TEST(SettingsWindow, AStoredFamilyThatCannotDrawTextLeavesThePreviewInTheFixedFont) {
    namespace TestFonts = quorvex::testing::TestFonts;
    Window window;
    ASSERT_EQ(TestFonts::load().size(), 3);
    window.settings.setFontFamily(TestFonts::symbols);
    auto* preview = window.control<QLabel>("preview");
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->text().isEmpty());
    // Checks the family that is drawn with, since the name stored above is that of the symbols
    // font.
    EXPECT_EQ(QFontInfo(preview->font()).family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
    // Going on to a usable family shows that the preview does not stay in the fallback font.
    window.settings.setFontFamily(TestFonts::mono);
    EXPECT_EQ(QFontInfo(preview->font()).family(), TestFonts::mono);
}
