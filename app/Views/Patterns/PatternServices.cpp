/*
 * Connects the pattern library and the pattern assistant to the user defaults at launch, by
 * handing them functions that read the defaults at each call, and has the library check its file
 * whenever the application becomes active.
 */
#include "Views/Patterns/PatternServices.hpp"

#include <QGuiApplication>

#include "Intelligence/PatternAssistant.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Settings/UserDefaults.hpp"

namespace quorvex {

void startPatternServices(QGuiApplication& application) {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string keptInICloudKey(PatternLibrary::keptInICloudKey);
    // The functions outlive this call, so each holds its own copy of the key.
    PatternLibrary::setLocationDefaults({[&defaults, keptInICloudKey] { return defaults.boolForKey(keptInICloudKey); },
                                         [&defaults, keptInICloudKey](bool kept) { defaults.setBool(keptInICloudKey, kept); }});
    PatternAssistant::setSettingsSource([&defaults] {
        ModelSettings settings;
        // A setting with no stored value keeps the one ModelSettings starts with.
        if (auto address = defaults.stringValue(std::string(ModelSettings::addressKey))) settings.address = *address;
        if (auto model = defaults.stringValue(std::string(ModelSettings::modelKey))) settings.model = *model;
        return settings;
    });

    // Follows setLocationDefaults, which gives access to the remembered choice.
    PatternLibrary::shared().adoptRememberedLocation();
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) PatternLibrary::shared().reloadIfChangedOnDisk();
                     });
}

} // namespace quorvex
