#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quorvex {

// A fixed set of short ASCII words, looked up by exact match from text in any code-unit type
// (UTF-16 rows, or an uppercased char buffer) without building a string. Buckets keyed by
// length and end characters hold a few words each, so a lookup is one or two comparisons.
class WordSet {
public:
    WordSet(std::initializer_list<std::string_view> words) {
        for (std::string_view word : words) {
            if (word.size() > longest_) longest_ = word.size();
            buckets_[bucket(word)].push_back(word);
        }
    }

    std::size_t size() const {
        std::size_t total = 0;
        for (const auto& words : buckets_) total += words.size();
        return total;
    }

    template <class Char>
    bool contains(std::basic_string_view<Char> text) const {
        if (text.empty() || text.size() > longest_) return false;
        for (std::string_view word : buckets_[bucket(text)]) {
            if (word.size() != text.size()) continue;
            bool equal = true;
            for (std::size_t i = 0; i < word.size() && equal; ++i) {
                equal = static_cast<uint32_t>(text[i]) == static_cast<unsigned char>(word[i]);
            }
            if (equal) return true;
        }
        return false;
    }

private:
    static constexpr std::size_t bucketCount = 256;

    template <class Char>
    static std::size_t bucket(std::basic_string_view<Char> text) {
        auto first = static_cast<std::size_t>(text.front());
        auto last = static_cast<std::size_t>(text.back());
        return (text.size() * 31 + first * 7 + last) % bucketCount;
    }

    std::array<std::vector<std::string_view>, bucketCount> buckets_;
    std::size_t longest_ = 0;
};

} // namespace quorvex
