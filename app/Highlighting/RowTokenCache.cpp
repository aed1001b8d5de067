/*
 * Answers repeated questions about a row from two hash tables, both keyed by the row's text and
 * the state it starts in, and asks the language only on a miss. Lookups go by a view of the key,
 * so a hit builds no key string; store makes the owning key just before inserting. A language
 * change must empty both tables, because their entries are the old language's results.
 */
#include "Highlighting/RowTokenCache.hpp"

namespace quorvex {

RowTokenCache::RowTokenCache(int64_t capacity) : capacity_(capacity), language_(Language::plain()) {}

void RowTokenCache::setLanguage(Language language) {
    language_ = std::move(language);
    tokenEntries_.clear();
    endStateEntries_.clear();
}

// Owning keys are hashed through this overload too, so a view finds the bucket of an equal stored
// key.
std::size_t RowTokenCache::KeyHash::operator()(const KeyView& key) const {
    return combineHashes(std::hash<std::u16string_view>{}(key.text), key.startState.hash());
}

template <class Value>
void RowTokenCache::store(Table<Value>& table, const KeyView& key, const Value& value) {
    if (table.find(key) != table.end()) return; // an existing entry is never replaced
    // clear() keeps the bucket array, so refilling does not allocate it again.
    if (static_cast<int64_t>(table.size()) >= capacity_) table.clear();
    table.emplace(Key{std::u16string(key.text), key.startState}, value);
}

RowTokens RowTokenCache::tokens(std::u16string_view text, const HighlightState& startState) {
    KeyView key{text, startState};
    if (auto found = tokenEntries_.find(key); found != tokenEntries_.end()) return found->second;
    RowTokens result = language_.tokenizer(text, startState);
    store(tokenEntries_, key, result);
    return result;
}

HighlightState RowTokenCache::endState(std::u16string_view text, const HighlightState& start) {
    KeyView key{text, start};
    if (auto found = endStateEntries_.find(key); found != endStateEntries_.end()) return found->second;
    HighlightState result;
    // A row whose tokens are cached already has its end state there, which saves a scan.
    if (auto found = tokenEntries_.find(key); found != tokenEntries_.end()) {
        result = found->second.endState;
    } else {
        result = language_.endStateFinder(text, start);
    }
    store(endStateEntries_, key, result);
    return result;
}

} // namespace quorvex
