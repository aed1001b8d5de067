#include "Editing/LineProcessor.hpp"

#include <algorithm>
#include <cstring>

#include "Editing/LineKeySet.hpp"
#include "Editing/LineKeyText.hpp"
#include "Editing/LineSetOperation.hpp"

namespace quorvex::LineProcessor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t prefixOf(std::string_view key) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min<std::size_t>(8, key.size()));
    uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return value;
}

int plainCompare(std::string_view a, std::string_view b) {
    int result = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (result != 0) return result;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::optional<LineList> sort(const LineList& lines, bool natural, const std::optional<std::string>& keyPattern,
                             const CancellationQuery& isCancelled) {
    std::unique_ptr<LineKeyPattern> pattern;
    if (keyPattern && !keyPattern->empty()) pattern = std::make_unique<LineKeyPattern>(*keyPattern);
    if (lines.size() < 2) return lines;
    const LineKeyList keys(lines, pattern.get());

    // Ties fall back on the input position, which makes the order total: the result equals that of
    // a stable sort, whatever sort runs it.
    struct Entry {
        uint64_t prefix;
        uint32_t index;
    };
    std::vector<Entry> entries(lines.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {natural ? 0 : prefixOf(keys[i]), static_cast<uint32_t>(i)};

    bool cancelled = false;
    uint32_t comparisons = 0;
    auto poll = [&] {
        // The query is asked at the first comparison and then at a fixed cadence, so that it stays
        // cheap over millions of comparisons.
        if (isCancelled && !cancelled && (comparisons++ & 1023) == 0) cancelled = isCancelled();
    };
    const auto k = keys.keys();
    if (natural) {
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            poll();
            int order = naturalCompare(k[a.index], k[b.index]);
            return order != 0 ? order < 0 : a.index < b.index;
        });
    } else {
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            poll();
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            int order = plainCompare(k[a.index], k[b.index]);
            return order != 0 ? order < 0 : a.index < b.index;
        });
    }
    if (cancelled) return std::nullopt;
    std::vector<std::string_view> result;
    result.reserve(lines.size());
    for (const Entry& entry : entries) result.push_back(lines[entry.index]);
    return LineList(std::move(result), lines.owners());
}

std::optional<LineList> removeDuplicates(const LineList& lines, const CancellationQuery& isCancelled) {
    LineKeyTable seen(lines.size());
    std::vector<std::string_view> result;
    std::string scratch;
    for (std::string_view line : lines) {
        if (isCancelled && isCancelled()) return std::nullopt;
        std::string_view key = LineKeyText::canonical(line, scratch);
        if (seen.insert(key, key.data() == line.data())) result.push_back(line);
    }
    return LineList(std::move(result), lines.owners());
}

std::optional<LineList> filter(const LineList& lines, const std::string& pattern, bool caseSensitive, bool keep,
                               const CancellationQuery& isCancelled) {
    std::string scratch, lowerScratch;
    std::string needle(LineKeyText::canonical(pattern, scratch));
    if (!caseSensitive) needle = std::string(LineKeyText::lowercased(needle, lowerScratch));
    std::vector<std::string_view> result;
    for (std::string_view line : lines) {
        if (isCancelled && isCancelled()) return std::nullopt;
        if (LineKeyText::contains(line, needle, !caseSensitive) == keep) result.push_back(line);
    }
    return LineList(std::move(result), lines.owners());
}

// Expands a replacement template for one match: $n inserts group n (as many digits as still name
// a group), a backslash makes the next character literal; any other $ stands for itself.
void appendExpanded(std::string& out, std::string_view replacement, std::string_view line, const int64_t* starts,
                    const int64_t* ends, int32_t groupCount) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        char c = replacement[i];
        if (c == '\\' && i + 1 < replacement.size()) {
            out += replacement[++i];
        } else if (c == '$' && i + 1 < replacement.size() && isDigit(replacement[i + 1])) {
            int64_t group = replacement[++i] - '0';
            while (i + 1 < replacement.size() && isDigit(replacement[i + 1]) &&
                   group * 10 + (replacement[i + 1] - '0') <= groupCount)
                group = group * 10 + (replacement[++i] - '0');
            if (group <= groupCount && starts[group] >= 0)
                out.append(line.substr(static_cast<std::size_t>(starts[group]),
                                       static_cast<std::size_t>(ends[group] - starts[group])));
        } else {
            out += c;
        }
    }
}

std::optional<LineList> replaceWithin(const LineList& lines, const std::string& patternText,
                                      const std::string& replacement, const CancellationQuery& isCancelled) {
    LineKeyPattern pattern(patternText);
    auto storage = std::make_shared<std::string>();
    struct Piece {
        std::string_view original; // the line itself when nothing matched
        std::size_t offset = 0, length = 0;
        bool rewritten = false;
    };
    std::vector<Piece> pieces;
    pieces.reserve(lines.size());
    for (std::string_view line : lines) {
        if (isCancelled && isCancelled()) return std::nullopt;
        std::size_t start = storage->size();
        int64_t copied = 0;
        bool matched = false;
        pattern.forEachMatch(line, [&](const int64_t* starts, const int64_t* ends, int32_t groupCount) {
            matched = true;
            storage->append(line.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(starts[0] - copied)));
            appendExpanded(*storage, replacement, line, starts, ends, groupCount);
            copied = ends[0];
        });
        if (!matched) {
            pieces.push_back({line});
            continue;
        }
        storage->append(line.substr(static_cast<std::size_t>(copied)));
        pieces.push_back({{}, start, storage->size() - start, true});
    }
    std::vector<std::string_view> result;
    result.reserve(pieces.size());
    for (const Piece& piece : pieces)
        result.push_back(piece.rewritten ? std::string_view(*storage).substr(piece.offset, piece.length) : piece.original);
    std::vector<LineList::Owner> owners = lines.owners();
    owners.push_back(std::move(storage));
    return LineList(std::move(result), std::move(owners));
}

} // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    const std::size_t na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        char ca = a[i], cb = b[j];
        if (isDigit(ca) && isDigit(cb)) {
            std::size_t aEnd = i, bEnd = j;
            while (aEnd < na && isDigit(a[aEnd])) ++aEnd;
            while (bEnd < nb && isDigit(b[bEnd])) ++bEnd;
            std::size_t aDigits = i, bDigits = j;
            while (aDigits < aEnd && a[aDigits] == '0') ++aDigits;
            while (bDigits < bEnd && b[bDigits] == '0') ++bDigits;
            std::size_t aLength = aEnd - aDigits, bLength = bEnd - bDigits;
            if (aLength != bLength) return aLength < bLength ? -1 : 1;
            int order = std::memcmp(a.data() + aDigits, b.data() + bDigits, aLength);
            if (order != 0) return order;
            i = aEnd;
            j = bEnd;
            continue;
        }
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == na && j < nb) return -1;
    if (j == nb && i < na) return 1;
    return 0;
}

bool naturalPrecedes(std::string_view a, std::string_view b) {
    std::string aScratch, bScratch;
    return naturalCompare(LineKeyText::canonical(a, aScratch), LineKeyText::canonical(b, bScratch)) < 0;
}

std::optional<LineList> apply(const LineOperation& operation, const LineList& lines,
                              const CancellationQuery& isCancelled) {
    using namespace LineOperations;
    return std::visit(
        [&](const auto& op) -> std::optional<LineList> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, RemoveLinesContaining>)
                return filter(lines, op.pattern, op.caseSensitive, false, isCancelled);
            else if constexpr (std::is_same_v<T, KeepLinesContaining>)
                return filter(lines, op.pattern, op.caseSensitive, true, isCancelled);
            else if constexpr (std::is_same_v<T, SortLines>)
                return sort(lines, op.natural, op.keyPattern, isCancelled);
            else if constexpr (std::is_same_v<T, ReplaceWithinLines>)
                return replaceWithin(lines, op.pattern, op.replacement, isCancelled);
            else if constexpr (std::is_same_v<T, SetOperation>)
                return LineSetOperation::apply(op.kind, lines, op.other, op.options, isCancelled);
            else
                return removeDuplicates(lines, isCancelled);
        },
        operation);
}

} // namespace quorvex::LineProcessor
