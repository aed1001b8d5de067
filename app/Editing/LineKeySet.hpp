#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyMaker.hpp"
#include "Editing/LineKeyTable.hpp"

namespace quorvex {

// The keys of every line of a list under one key maker. Keys that are plain views of their line
// are not copied, so the set must not outlive the list's storage.
class LineKeySet {
public:
    LineKeySet(const LineKeyMaker& maker, const LineList& lines) : table_(lines.size()) {
        std::string scratch;
        for (std::string_view line : lines) {
            std::string_view key = maker.key(line, scratch);
            table_.insert(key, isWithin(key, line));
        }
    }

    bool contains(std::string_view key) const { return table_.contains(key); }
    std::size_t size() const { return table_.size(); }

    // Whether key views bytes of line (and so lives as long as the line does).
    static bool isWithin(std::string_view key, std::string_view line) {
        return key.data() >= line.data() && key.data() + key.size() <= line.data() + line.size();
    }

private:
    LineKeyTable table_;
};

// The canonical key of every line of a list (the whole line, or what a pattern picks out of it),
// as views: of the list itself when every line already is its own key, else of storage held here.
class LineKeyList {
public:
    explicit LineKeyList(const LineList& lines, LineKeyPattern* pattern = nullptr) : LineKeyList(lines.views(), pattern) {}
    // The same over views that outlive the list.
    explicit LineKeyList(std::span<const std::string_view> lines, LineKeyPattern* pattern = nullptr);
    // The keys maker gives, with each key's hash in hashes (resized to the list). release, when
    // set, is handed the bytes of each stretch of lines once its keys are made.
    LineKeyList(const LineList& lines, const LineKeyMaker& maker, std::vector<uint64_t>& hashes,
                const PageRelease& release = {});
    // The same over views that outlive the list, each hash written to its place in hashes (as long
    // as the list) by the thread that makes its key.
    LineKeyList(std::span<const std::string_view> lines, const LineKeyMaker& maker, std::span<uint64_t> hashes);
    LineKeyList(const LineKeyList&) = delete;
    LineKeyList& operator=(const LineKeyList&) = delete;

    std::span<const std::string_view> keys() const { return keys_; }
    std::string_view operator[](std::size_t index) const { return keys_[index]; }
    std::size_t size() const { return keys_.size(); }

private:
    LineKeyList(std::span<const std::string_view> lines, const LineKeyMaker& maker, uint64_t* hashes,
                const LineList* released, const PageRelease& release);
    template <class KeyOf>
    void build(std::span<const std::string_view> lines, bool parallel, KeyOf keyOf, uint64_t* hashes,
               const LineList* released, const PageRelease& release);

    std::span<const std::string_view> keys_;
    std::vector<std::string_view> made_;
    std::vector<std::deque<std::string>> owned_; // one per range of lines made in parallel
};

} // namespace quorvex
