#include "Editing/LineKeySet.hpp"

#include <algorithm>

#include "Editing/LineKeyParallel.hpp"
#include "Platform/LargeBuffers.hpp"

namespace quorvex {

LineKeyList::LineKeyList(std::span<const std::string_view> lines, LineKeyPattern* pattern) {
    // A pattern holds one matcher, so keys cut by a pattern are made on one thread.
    build(lines, !pattern, [pattern](std::string_view line, std::string& scratch) {
        return LineKeyText::canonical(pattern ? pattern->key(line) : line, scratch);
    }, nullptr, nullptr, {});
}

LineKeyList::LineKeyList(const LineList& lines, const LineKeyMaker& maker, std::vector<uint64_t>& hashes,
                         const PageRelease& release)
    : LineKeyList(lines.views(), maker, [&] {
          if (hashes.capacity() < lines.size()) LargeBuffers::reserve(hashes, lines.size());
          hashes.resize(lines.size());
          return hashes.data();
      }(), &lines, release) {}

LineKeyList::LineKeyList(std::span<const std::string_view> lines, const LineKeyMaker& maker, std::span<uint64_t> hashes)
    : LineKeyList(lines, maker, hashes.data(), nullptr, {}) {}

LineKeyList::LineKeyList(std::span<const std::string_view> lines, const LineKeyMaker& maker, uint64_t* hashes,
                         const LineList* released, const PageRelease& release) {
    build(lines, maker.isThreadSafe(), [&maker](std::string_view line, std::string& scratch) {
        return maker.key(line, scratch);
    }, hashes, released, release);
}

namespace {

// The fewest lines worth a processor of their own: about 256 KiB of them, their length judged from
// a sample, so that a list of long lines is spread over the processors as one of short lines is.
std::size_t linesPerRange(std::span<const std::string_view> lines) {
    const std::size_t n = lines.size(), step = std::max<std::size_t>(n / 256, 1);
    std::size_t bytes = 0, sampled = 0;
    for (std::size_t i = 0; i < n; i += step, ++sampled) bytes += lines[i].size() + 1;
    const std::size_t average = sampled ? std::max<std::size_t>(bytes / sampled, 1) : 1;
    return std::clamp<std::size_t>((256 << 10) / average, 64, 1 << 14);
}

} // namespace

template <class KeyOf>
void LineKeyList::build(std::span<const std::string_view> lines, bool parallel, KeyOf keyOf,
                        uint64_t* hashes, const LineList* released, const PageRelease& release) {
    const std::size_t n = lines.size();
    // Each range records only the lines that are not their own key, so that lists whose lines are
    // all canonical (the usual case) cost no second array of views.
    struct Exception {
        std::size_t index;
        std::string_view key;
    };
    const std::size_t rangeLimit = std::max<std::size_t>(Dispatch::activeProcessorCount(), 1);
    owned_.resize(rangeLimit);
    std::vector<std::vector<Exception>> exceptions(rangeLimit);
    const std::size_t minimumPerRange = parallel ? linesPerRange(lines) : std::max<std::size_t>(n, 1);
    // Lines given back to release at a time: a few megabytes of a typical text.
    constexpr std::size_t releaseStretch = 1 << 14;
    LineKeyParallel::forEachRange(n, minimumPerRange, [&](std::size_t range, std::size_t begin, std::size_t end) {
        std::string scratch;
        auto& owned = owned_[range];
        std::size_t releasedUpTo = begin;
        for (std::size_t index = begin; index < end; ++index) {
            std::string_view line = lines[index];
            std::string_view key = keyOf(line, scratch);
            if (key.data() == scratch.data() && !key.empty()) {
                owned.push_back(std::move(scratch));
                scratch.clear();
                key = owned.back();
            }
            if (hashes) hashes[index] = LineKeyText::hash(key);
            if (key.data() != line.data() || key.size() != line.size()) exceptions[range].push_back({index, key});
            if (release && (index + 1 - releasedUpTo == releaseStretch || index + 1 == end)) {
                release(released->bytesSpanning(releasedUpTo, index + 1));
                releasedUpTo = index + 1;
            }
        }
    });
    if (std::all_of(exceptions.begin(), exceptions.end(), [](const auto& list) { return list.empty(); })) {
        keys_ = lines;
        return;
    }
    made_.assign(lines.begin(), lines.end());
    for (const auto& list : exceptions)
        for (const Exception& exception : list) made_[exception.index] = exception.key;
    keys_ = made_;
}

} // namespace quorvex
