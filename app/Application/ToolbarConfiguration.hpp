#pragma once

#include <string>
#include <vector>

namespace quorvex {

class UserDefaults;

// The items of the main window's toolbar, in order, as the user arranged them: kept in the
// defaults store under the toolbar's identifier, so the next launch shows the same set.
class ToolbarConfiguration {
public:
    static constexpr const char* identifier = "QuorvexMain";
    static constexpr const char* find = "find";
    static constexpr const char* findAndReplace = "findAndReplace";
    static constexpr const char* infoPane = "infoPane";
    static constexpr const char* flexibleSpace = "flexibleSpace";
    static constexpr const char* space = "space";

    static const std::vector<std::string>& defaultItems();
    static const std::vector<std::string>& allowedItems();
    // Spaces may stand more than once; every other item at most once.
    static bool isSpace(const std::string& item);

    explicit ToolbarConfiguration(UserDefaults& defaults);

    // The stored items, unknown and repeated ones left out; the default set when none is stored.
    const std::vector<std::string>& items() const { return items_; }
    bool contains(const std::string& item) const;
    // Appends an allowed item (a named one only when it is not shown yet).
    void add(const std::string& item);
    void removeAt(std::size_t position);
    void reset();

private:
    void store();

    UserDefaults& defaults_;
    std::vector<std::string> items_;
};

} // namespace quorvex
