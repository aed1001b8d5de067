/*
 * Holds the application's preferences in memory and mirrors each one to its key in the user
 * defaults. The constructor loads every key, putting a default in place of what is missing or not
 * understood, and writes nothing back. Each setter updates the member, then the key, then calls
 * didStore, so an observer that reads the getters already sees the new value. The two option
 * builders gather the JSON or XML members into one value for a formatting run.
 */
#include "Settings/AppSettings.hpp"

#include <algorithm>
#include <cmath>

#include "Settings/UserDefaults.hpp"

namespace quorvex {

namespace {

// A missing key and a text that names no indentation end the same way, with two spaces.
FormattingOptions::Indentation readIndentation(const UserDefaults& defaults, const char* key) {
    const auto text = defaults.stringValue(key);
    const auto indentation = text ? FormattingOptions::indentationFromRawValue(*text) : std::nullopt;
    return indentation.value_or(FormattingOptions::Indentation::twoSpaces);
}

// Applied both on loading and in the setters, so the width members stay within 0 to 400: 500
// becomes 400 and -3 becomes 0.
int64_t clampedLineWidth(int64_t value) { return std::clamp<int64_t>(value, 0, AppSettings::maximumLineWidth); }

} // namespace

std::string_view AppSettings::rawValue(Appearance appearance) {
    switch (appearance) {
    case Appearance::system: return "system";
    case Appearance::light: return "light";
    case Appearance::dark: return "dark";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return "system";
}

// Searches by way of rawValue, so the texts are spelled in one place only. The match is exact:
// "Dark" gives nothing. A new enumerator must also join allAppearances to be found here.
std::optional<AppSettings::Appearance> AppSettings::appearanceFromRawValue(std::string_view rawValue) {
    for (Appearance appearance : allAppearances) {
        if (AppSettings::rawValue(appearance) == rawValue) return appearance;
    }
    return std::nullopt;
}

AppSettings::AppSettings(UserDefaults& defaults) : defaults_(defaults) {
    const auto appearanceText = defaults.stringValue(appearanceKey);
    appearance_ = appearanceText ? appearanceFromRawValue(*appearanceText).value_or(Appearance::system)
                                 : Appearance::system;
    fontFamily_ = defaults.stringValue(fontFamilyKey);
    // Not finite counts as not understood, like a size of 0 or less.
    const double size = defaults.doubleForKey(fontSizeKey);
    // The size is not limited to the editor's range: a stored 100 stays 100.
    fontSize_ = size > 0 && std::isfinite(size) ? size : defaultFontSize;
    // The fallback applies only when there is no value, so a stored false is kept.
    loadsRemoteImages_ = defaults.boolValue(loadsRemoteImagesKey).value_or(true);
    showsInvisibles_ = defaults.boolForKey(showsInvisiblesKey);
    jsonIndentation_ = readIndentation(defaults, jsonIndentationKey);
    jsonLineWidth_ = lineWidth(defaults, jsonLineWidthKey);
    jsonSpacesAfterSeparators_ = defaults.boolValue(jsonSpacesAfterSeparatorsKey).value_or(true);
    xmlIndentation_ = readIndentation(defaults, xmlIndentationKey);
    xmlLineWidth_ = lineWidth(defaults, xmlLineWidthKey);
}

// Tests whether a value is present, not whether it is zero: a stored 0 stays 0, while a missing
// key gives 80.
int64_t AppSettings::lineWidth(const UserDefaults& defaults, const char* key) {
    const auto stored = defaults.integerValue(key);
    return stored ? clampedLineWidth(*stored) : defaultLineWidth;
}

// Must come last in a setter, once member and key agree. The check on onChange matters because
// calling an empty std::function throws.
void AppSettings::didStore() {
    observers_.notify();
    if (onChange) onChange();
}

void AppSettings::setAppearance(Appearance value) {
    appearance_ = value;
    defaults_.setString(appearanceKey, std::string(rawValue(appearance_)));
    didStore();
}

// No family is stored as the absence of the key, not as an empty text.
void AppSettings::setFontFamily(std::optional<std::string> value) {
    fontFamily_ = std::move(value);
    if (fontFamily_) defaults_.setString(fontFamilyKey, *fontFamily_);
    else defaults_.remove(fontFamilyKey);
    didStore();
}

void AppSettings::setFontSize(double value) {
    fontSize_ = value;
    defaults_.setDouble(fontSizeKey, fontSize_);
    didStore();
}

void AppSettings::setLoadsRemoteImages(bool value) {
    loadsRemoteImages_ = value;
    defaults_.setBool(loadsRemoteImagesKey, loadsRemoteImages_);
    didStore();
}

void AppSettings::setShowsInvisibles(bool value) {
    showsInvisibles_ = value;
    defaults_.setBool(showsInvisiblesKey, showsInvisibles_);
    didStore();
}

void AppSettings::setJsonIndentation(FormattingOptions::Indentation value) {
    jsonIndentation_ = value;
    defaults_.setString(jsonIndentationKey, std::string(FormattingOptions::rawValue(jsonIndentation_)));
    didStore();
}

void AppSettings::setJsonLineWidth(int64_t value) {
    // The out-of-range value is never written and reported: only the clamped one is.
    jsonLineWidth_ = clampedLineWidth(value);
    defaults_.setInteger(jsonLineWidthKey, jsonLineWidth_);
    didStore();
}

void AppSettings::setJsonSpacesAfterSeparators(bool value) {
    jsonSpacesAfterSeparators_ = value;
    defaults_.setBool(jsonSpacesAfterSeparatorsKey, jsonSpacesAfterSeparators_);
    didStore();
}

void AppSettings::setXmlIndentation(FormattingOptions::Indentation value) {
    xmlIndentation_ = value;
    defaults_.setString(xmlIndentationKey, std::string(FormattingOptions::rawValue(xmlIndentation_)));
    didStore();
}

void AppSettings::setXmlLineWidth(int64_t value) {
    xmlLineWidth_ = clampedLineWidth(value);
    defaults_.setInteger(xmlLineWidthKey, xmlLineWidth_);
    didStore();
}

// Returns a copy, so later changes to the settings do not reach a run that already has its
// options.
FormattingOptions AppSettings::jsonFormattingOptions() const {
    FormattingOptions options;
    options.indentation = jsonIndentation_;
    options.lineWidth = jsonLineWidth_;
    options.spacesAfterSeparators = jsonSpacesAfterSeparators_;
    return options;
}

FormattingOptions AppSettings::xmlFormattingOptions() const {
    FormattingOptions options;
    options.indentation = xmlIndentation_;
    options.lineWidth = xmlLineWidth_;
    options.spacesAfterSeparators = true;
    return options;
}

} // namespace quorvex
