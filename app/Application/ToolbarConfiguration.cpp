/*
 * Keeps the ordered list of toolbar items in memory and mirrors it to the defaults store. The
 * constructor reads and filters what is stored, and add() and removeAt() write the whole list back
 * after a change. Both ways in apply the same two rules: the item must be allowed, and only spaces
 * may repeat.
 */
#include "Application/ToolbarConfiguration.hpp"

#include <algorithm>

#include "Settings/UserDefaults.hpp"

namespace quorvex {

namespace {
const char* const itemsKey = "items";
}

const std::vector<std::string>& ToolbarConfiguration::defaultItems() {
    static const std::vector<std::string> items{flexibleSpace, find, findAndReplace, infoPane};
    return items;
}

const std::vector<std::string>& ToolbarConfiguration::allowedItems() {
    static const std::vector<std::string> items{find, findAndReplace, infoPane, flexibleSpace, space};
    return items;
}

bool ToolbarConfiguration::isSpace(const std::string& item) { return item == flexibleSpace || item == space; }

ToolbarConfiguration::ToolbarConfiguration(UserDefaults& defaults) : defaults_(defaults) {
    auto stored = defaults_.dictionaryValue(identifier);
    // Only a missing or malformed list brings the defaults; a stored empty array leaves the
    // toolbar empty.
    if (!stored || !stored->contains(itemsKey) || !(*stored)[itemsKey].is_array()) {
        items_ = defaultItems();
        return;
    }
    for (const auto& entry : (*stored)[itemsKey]) {
        if (!entry.is_string()) continue;
        const std::string item = entry.get<std::string>();
        const auto& allowed = allowedItems();
        if (std::find(allowed.begin(), allowed.end(), item) == allowed.end()) continue;
        // contains() sees the items accepted so far, so the first of a repeated pair wins: find,
        // space, find, space loads as find, space, space.
        if (!isSpace(item) && contains(item)) continue;
        items_.push_back(item);
    }
}

bool ToolbarConfiguration::contains(const std::string& item) const {
    return std::find(items_.begin(), items_.end(), item) != items_.end();
}

void ToolbarConfiguration::add(const std::string& item) {
    const auto& allowed = allowedItems();
    if (std::find(allowed.begin(), allowed.end(), item) == allowed.end()) return;
    if (!isSpace(item) && contains(item)) return;
    items_.push_back(item);
    store();
}

void ToolbarConfiguration::removeAt(std::size_t position) {
    if (position >= items_.size()) return;
    items_.erase(items_.begin() + std::ptrdiff_t(position));
    store();
}

void ToolbarConfiguration::reset() {
    items_ = defaultItems();
    // The entry is removed, not overwritten, so the next launch takes whatever defaultItems() then
    // holds.
    defaults_.remove(identifier);
}

void ToolbarConfiguration::store() {
    defaults_.setObject(identifier, UserDefaults::Value{{itemsKey, items_}});
}

} // namespace quorvex
