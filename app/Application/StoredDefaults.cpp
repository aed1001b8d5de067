/*
 * Ties the pattern library and the assistant to the user defaults through callbacks that hold the
 * store by reference.
 */
#include "Application/StoredDefaults.hpp"

#include <string>

#include "Settings/UserDefaults.hpp"

namespace quorvex::StoredDefaults {

PatternLibrary::LocationDefaults patternLocation(UserDefaults& defaults) {
    // Both closures copy the key, so neither depends on this local after the return.
    const std::string key(PatternLibrary::keptInICloudKey);
    return {[&defaults, key] { return defaults.boolForKey(key); },
            [&defaults, key](bool kept) { defaults.setBool(key, kept); }};
}

ModelSettings modelSettings(const UserDefaults& defaults) {
    ModelSettings settings;
    if (auto address = defaults.stringValue(std::string(ModelSettings::addressKey))) settings.address = *address;
    if (auto model = defaults.stringValue(std::string(ModelSettings::modelKey))) settings.model = *model;
    return settings;
}

void connect(UserDefaults& defaults) {
    PatternLibrary::setLocationDefaults(patternLocation(defaults));
    // Settings are built anew at each call, so a changed address or model is picked up without
    // connecting again.
    PatternAssistant::setSettingsSource([&defaults] { return modelSettings(defaults); });
}

} // namespace quorvex::StoredDefaults
