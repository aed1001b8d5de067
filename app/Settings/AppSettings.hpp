#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Formatting/FormattingOptions.hpp"
#include "Platform/ObserverList.hpp"

namespace quorvex {

class UserDefaults;

// The application's preferences, each backed by one key of the user defaults. The keys are read
// once, when the object is made; every assignment writes its key at once, then tells the
// observers (the settings panes) and calls onChange (the application re-applying the settings).
// There is no comparison with the previous value: assigning the same value writes and reports
// again. Main thread only.
class AppSettings {
public:
    enum class Appearance { system, light, dark };
    static constexpr std::array<Appearance, 3> allAppearances = {Appearance::system, Appearance::light,
                                                                 Appearance::dark};
    static std::string_view rawValue(Appearance appearance);
    static std::optional<Appearance> appearanceFromRawValue(std::string_view rawValue);

    static constexpr const char* appearanceKey = "QuorvexAppearance";
    static constexpr const char* fontFamilyKey = "QuorvexFontFamily";
    static constexpr const char* fontSizeKey = "QuorvexFontSize";
    static constexpr const char* loadsRemoteImagesKey = "QuorvexLoadsRemoteImages";
    static constexpr const char* showsInvisiblesKey = "QuorvexShowsInvisibles";
    static constexpr const char* jsonIndentationKey = "QuorvexJSONIndentation";
    static constexpr const char* jsonLineWidthKey = "QuorvexJSONLineWidth";
    static constexpr const char* jsonSpacesAfterSeparatorsKey = "QuorvexJSONSpacesAfterSeparators";
    static constexpr const char* xmlIndentationKey = "QuorvexXMLIndentation";
    static constexpr const char* xmlLineWidthKey = "QuorvexXMLLineWidth";

    static constexpr double defaultFontSize = 12;
    // The range the editor draws with and the size controls step within; the object itself
    // stores any size it is given.
    static constexpr double minimumFontSize = 8;
    static constexpr double maximumFontSize = 28;
    static constexpr int64_t defaultLineWidth = 80;
    static constexpr int64_t maximumLineWidth = 400;

    explicit AppSettings(UserDefaults& defaults);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance value);
    // Empty means the system's fixed-pitch font.
    const std::optional<std::string>& fontFamily() const { return fontFamily_; }
    void setFontFamily(std::optional<std::string> value);
    double fontSize() const { return fontSize_; }
    void setFontSize(double value);
    bool loadsRemoteImages() const { return loadsRemoteImages_; }
    void setLoadsRemoteImages(bool value);
    bool showsInvisibles() const { return showsInvisibles_; }
    void setShowsInvisibles(bool value);
    FormattingOptions::Indentation jsonIndentation() const { return jsonIndentation_; }
    void setJsonIndentation(FormattingOptions::Indentation value);
    // Widths are kept within 0...400: a value outside is stored as the nearest bound.
    int64_t jsonLineWidth() const { return jsonLineWidth_; }
    void setJsonLineWidth(int64_t value);
    bool jsonSpacesAfterSeparators() const { return jsonSpacesAfterSeparators_; }
    void setJsonSpacesAfterSeparators(bool value);
    FormattingOptions::Indentation xmlIndentation() const { return xmlIndentation_; }
    void setXmlIndentation(FormattingOptions::Indentation value);
    int64_t xmlLineWidth() const { return xmlLineWidth_; }
    void setXmlLineWidth(int64_t value);

    // Options for a formatting run from the current values, with a line feed and UTF-8 that the
    // caller replaces by the document's own.
    FormattingOptions jsonFormattingOptions() const;
    // XML has no setting for spaces after separators: always on.
    FormattingOptions xmlFormattingOptions() const;

    // Called after every stored change; set once by the application.
    std::function<void()> onChange;

    // Observers are told after each stored change, before onChange.
    using ObserverIdentifier = ObserverList<>::Identifier;
    ObserverIdentifier addObserver(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(ObserverIdentifier identifier) { observers_.remove(identifier); }

private:
    static int64_t lineWidth(const UserDefaults& defaults, const char* key);
    void didStore();

    UserDefaults& defaults_;
    ObserverList<> observers_;
    Appearance appearance_ = Appearance::system;
    std::optional<std::string> fontFamily_;
    double fontSize_ = defaultFontSize;
    bool loadsRemoteImages_ = true;
    bool showsInvisibles_ = false;
    FormattingOptions::Indentation jsonIndentation_ = FormattingOptions::Indentation::twoSpaces;
    int64_t jsonLineWidth_ = defaultLineWidth;
    bool jsonSpacesAfterSeparators_ = true;
    FormattingOptions::Indentation xmlIndentation_ = FormattingOptions::Indentation::twoSpaces;
    int64_t xmlLineWidth_ = defaultLineWidth;
};

} // namespace quorvex
