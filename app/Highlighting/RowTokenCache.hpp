#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Highlighting/HighlightState.hpp"
#include "Highlighting/Language.hpp"

namespace quorvex {

// Remembers, per (row text, start state), the tokens with the end state and the end state
// alone, so an unchanged row is tokenised once however often it is drawn. Each table holds at
// most `capacity` entries and is emptied wholesale (keeping its storage) when a new key
// arrives at a full table: no per-access bookkeeping. Main thread only.
class RowTokenCache {
public:
    static constexpr int64_t standardCapacity = 2048;

    explicit RowTokenCache(int64_t capacity = standardCapacity);

    const Language& language() const { return language_; }
    // Stores the language and empties both tables, even when it is the same language.
    void setLanguage(Language language);

    RowTokens tokens(std::u16string_view text, const HighlightState& startState);
    // Reuses a token entry's end state before asking the language; never computes tokens.
    HighlightState endState(std::u16string_view text, const HighlightState& start);

    int64_t tokenEntryCount() const { return static_cast<int64_t>(tokenEntries_.size()); }
    int64_t endStateEntryCount() const { return static_cast<int64_t>(endStateEntries_.size()); }

private:
    struct Key {
        std::u16string text;
        HighlightState startState;
    };
    struct KeyView {
        std::u16string_view text;
        const HighlightState& startState;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const KeyView& key) const;
        std::size_t operator()(const Key& key) const { return (*this)(KeyView{key.text, key.startState}); }
    };
    struct KeyEqual {
        using is_transparent = void;
        static KeyView view(const Key& key) { return {key.text, key.startState}; }
        static KeyView view(const KeyView& key) { return key; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            KeyView x = view(a), y = view(b);
            return x.text == y.text && x.startState == y.startState;
        }
    };
    template <class Value>
    using Table = std::unordered_map<Key, Value, KeyHash, KeyEqual>;

    template <class Value>
    void store(Table<Value>& table, const KeyView& key, const Value& value);

    int64_t capacity_;
    Language language_;
    Table<RowTokens> tokenEntries_;
    Table<HighlightState> endStateEntries_;
};

} // namespace quorvex
