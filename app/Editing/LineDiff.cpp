#include "Editing/LineDiff.hpp"

#include <algorithm>

#include <span>

namespace quorvex::LineDiff {

namespace {

// Line indices are kept in 32 bits inside the diff: its tables then take half the memory.
struct Anchor {
    uint32_t first;
    uint32_t second;
};

// Appends edits, joining one that continues the previous edit of its kind, so that long runs of
// single-line anchors never pile up as separate edits.
void appendMerged(std::vector<Edit>& script, const Edit& edit) {
    if (edit.count < 1) return;
    if (!script.empty()) {
        Edit& last = script.back();
        if (last.kind == edit.kind) {
            bool continues = false;
            switch (edit.kind) {
            case Edit::Kind::equal:
                continues = last.first + last.count == edit.first && last.second + last.count == edit.second;
                break;
            case Edit::Kind::delete_: continues = last.first + last.count == edit.first; break;
            case Edit::Kind::insert: continues = last.second + last.count == edit.second; break;
            }
            if (continues) {
                last.count += edit.count;
                return;
            }
        }
    }
    script.push_back(edit);
}

// Patience sorting over pairs in increasing order of second: the longest run with strictly
// increasing first. The chain replaces the pairs in place, so no second list is held.
void keepLongestIncreasingChain(std::vector<Anchor>& pairs) {
    std::vector<int32_t> tails, predecessors(pairs.size(), -1);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        std::size_t low = 0, high = tails.size();
        while (low < high) {
            std::size_t mid = (low + high) / 2;
            if (pairs[static_cast<std::size_t>(tails[mid])].first < pairs[p].first)
                low = mid + 1;
            else
                high = mid;
        }
        if (low >= 1) predecessors[p] = tails[low - 1];
        if (low == tails.size())
            tails.push_back(static_cast<int32_t>(p));
        else
            tails[low] = static_cast<int32_t>(p);
    }
    // The chain has as many links as there are tails: read it back into tails, then move the pairs
    // down (link k sits at index k or later, so nothing is overwritten before it is read).
    const std::size_t length = tails.size();
    int32_t p = length ? tails.back() : -1;
    for (std::size_t k = length; k-- > 0; p = predecessors[static_cast<std::size_t>(p)]) tails[k] = p;
    for (std::size_t k = 0; k < length; ++k) pairs[k] = pairs[static_cast<std::size_t>(tails[k])];
    pairs.resize(length);
}

class Differ {
public:
    Differ(std::span<const uint32_t> first, std::span<const uint32_t> second) : a_(first), b_(second) {}

    bool run(const CancellationQuery& isCancelled);
    std::vector<Edit> script;

private:
    enum class TaskType { compare, emit, walkAnchors };
    struct Task {
        TaskType type;
        int64_t aLo = 0, aHi = 0, bLo = 0, bHi = 0;
        Edit edit{};                // emit: the edit; walkAnchors: the common tail that follows
        std::size_t anchorList = 0; // walkAnchors: which list, and the next anchor in it
        std::size_t position = 0;
    };

    bool equal(int64_t i, int64_t j) const { return a_[static_cast<std::size_t>(i)] == b_[static_cast<std::size_t>(j)]; }
    void compare(const Task& task);
    void walkAnchors(const Task& task);
    std::optional<std::vector<Anchor>> uniqueAnchors(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) const;
    void myers(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd);
    void pushCompare(int64_t aLo, int64_t aHi, int64_t bLo, int64_t bHi) {
        // A gap empty on both sides appends nothing.
        if (aLo < aHi || bLo < bHi) stack_.push_back({TaskType::compare, aLo, aHi, bLo, bHi});
    }

    // Each line is its class number: equal lines share one.
    std::span<const uint32_t> a_, b_;
    // Class numbers spread over 32 bits, for slots found by the high bits of a product.
    static uint32_t spread(uint32_t line) { return line * 0x9E3779B1u; }
    std::vector<Task> stack_;
    std::vector<std::vector<Anchor>> anchorLists_;
};

// The ranges are solved in the order a recursion would solve them: a stack of pending work keeps
// deep anchor nesting off the call stack.
bool Differ::run(const CancellationQuery& isCancelled) {
    stack_.push_back({TaskType::compare, 0, static_cast<int64_t>(a_.size()), 0, static_cast<int64_t>(b_.size())});
    while (!stack_.empty()) {
        Task task = stack_.back();
        stack_.pop_back();
        switch (task.type) {
        case TaskType::emit: appendMerged(script, task.edit); break;
        case TaskType::walkAnchors: walkAnchors(task); break;
        case TaskType::compare:
            if (isCancelled && isCancelled()) return false;
            compare(task);
            break;
        }
    }
    return true;
}

void Differ::compare(const Task& task) {
    const int64_t aLo = task.aLo, aHi = task.aHi, bLo = task.bLo, bHi = task.bHi;
    int64_t head = 0;
    while (aLo + head < aHi && bLo + head < bHi && equal(aLo + head, bLo + head)) ++head;
    appendMerged(script, Edit::equal(aLo, bLo, head));
    const int64_t aStart = aLo + head, bStart = bLo + head;
    int64_t tail = 0;
    while (aHi - tail - 1 >= aStart && bHi - tail - 1 >= bStart && equal(aHi - tail - 1, bHi - tail - 1)) ++tail;
    const int64_t aEnd = aHi - tail, bEnd = bHi - tail;
    const Edit tailEdit = Edit::equal(aEnd, bEnd, tail);

    if (aStart == aEnd || bStart == bEnd) {
        appendMerged(script, Edit::deletion(aStart, aEnd - aStart));
        appendMerged(script, Edit::insertion(bStart, bEnd - bStart));
    } else if (auto anchors = uniqueAnchors(aStart, aEnd, bStart, bEnd)) {
        anchorLists_.push_back(std::move(*anchors));
        Task walk{TaskType::walkAnchors, aStart, aEnd, bStart, bEnd, tailEdit};
        walk.anchorList = anchorLists_.size() - 1;
        stack_.push_back(walk);
        return;
    } else if ((aEnd - aStart) + (bEnd - bStart) > myersLimit) {
        appendMerged(script, Edit::deletion(aStart, aEnd - aStart));
        appendMerged(script, Edit::insertion(bStart, bEnd - bStart));
    } else {
        myers(aStart, aEnd, bStart, bEnd);
    }
    appendMerged(script, tailEdit);
}

// One anchor per visit: the gap before it, the anchor itself, then the walk goes on. aLo and bLo
// are where the next gap starts; aHi and bHi end the middle that the anchors split.
void Differ::walkAnchors(const Task& task) {
    auto& anchors = anchorLists_[task.anchorList];
    if (task.position < anchors.size()) {
        const Anchor anchor = anchors[task.position];
        Task next = task;
        next.position += 1;
        next.aLo = int64_t(anchor.first) + 1;
        next.bLo = int64_t(anchor.second) + 1;
        stack_.push_back(next);
        stack_.push_back({TaskType::emit, 0, 0, 0, 0, Edit::equal(anchor.first, anchor.second, 1)});
        pushCompare(task.aLo, anchor.first, task.bLo, anchor.second);
        return;
    }
    anchors = {};
    if (task.anchorList + 1 == anchorLists_.size()) anchorLists_.pop_back();
    stack_.push_back({TaskType::emit, 0, 0, 0, 0, task.edit});
    pushCompare(task.aLo, task.aHi, task.bLo, task.bHi);
}

std::optional<std::vector<Anchor>> Differ::uniqueAnchors(int64_t aStart, int64_t aEnd, int64_t bStart,
                                                         int64_t bEnd) const {
    // Slots are found by the line's class and told apart by the first-range line they stand for.
    constexpr uint32_t none = UINT32_MAX, repeated = UINT32_MAX - 1, repeatedInFirst = UINT32_MAX - 2;
    struct Slot {
        uint32_t representative = none; // first-range index of the line; none marks an empty slot
        uint32_t second = none;         // its second-range index, repeated, or repeatedInFirst
    };
    const auto count = static_cast<std::size_t>(aEnd - aStart);
    const std::size_t capacity = count + count / 4 + 2;
    std::vector<Slot> slots(capacity);
    auto slotFor = [&](uint32_t hash, auto&& sameLine) -> Slot& {
        std::size_t index = static_cast<std::size_t>((uint64_t(hash) * capacity) >> 32);
        while (slots[index].representative != none && !sameLine(slots[index].representative))
            index = index + 1 == capacity ? 0 : index + 1;
        return slots[index];
    };
    for (int64_t i = aStart; i < aEnd; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        Slot& slot = slotFor(spread(a_[ui]), [&](uint32_t r) { return a_[r] == a_[ui]; });
        if (slot.representative == none)
            slot.representative = static_cast<uint32_t>(i);
        else
            slot.second = repeatedInFirst;
    }
    auto findSecond = [&](int64_t j) -> Slot& {
        return slotFor(spread(b_[static_cast<std::size_t>(j)]), [&](uint32_t r) { return equal(r, j); });
    };
    for (int64_t j = bStart; j < bEnd; ++j) {
        Slot& slot = findSecond(j);
        if (slot.representative == none || slot.second == repeatedInFirst) continue;
        slot.second = slot.second == none ? static_cast<uint32_t>(j) : repeated;
    }
    std::vector<Anchor> pairs;
    pairs.reserve(std::min(count, static_cast<std::size_t>(bEnd - bStart)));
    for (int64_t j = bStart; j < bEnd; ++j) {
        const Slot& slot = findSecond(j);
        if (slot.representative != none && slot.second == static_cast<uint32_t>(j))
            pairs.push_back({slot.representative, static_cast<uint32_t>(j)});
    }
    slots = {};
    if (pairs.empty()) return std::nullopt;
    keepLongestIncreasingChain(pairs);
    return pairs;
}

// Myers' O(ND) method with a trace of every step's furthest reaches, for gaps of at most
// myersLimit lines together.
void Differ::myers(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) {
    const int64_t n = aEnd - aStart, m = bEnd - bStart, max = n + m;
    // Reaches fit 32 bits: the gap holds at most myersLimit lines.
    std::vector<int32_t> v(static_cast<std::size_t>(2 * max + 2), 0);
    std::vector<std::vector<int32_t>> trace;
    auto at = [max](std::vector<int32_t>& values, int64_t k) -> int32_t& {
        return values[static_cast<std::size_t>(k + max)];
    };
    int64_t steps = 0;
    bool done = false;
    for (int64_t d = 0; d <= max && !done; ++d) {
        trace.push_back(v);
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x = (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
            int64_t y = x - k;
            while (x < n && y < m && equal(aStart + x, bStart + y)) ++x, ++y;
            at(v, k) = static_cast<int32_t>(x);
            if (x >= n && y >= m) {
                steps = d;
                done = true;
                break;
            }
        }
    }
    std::vector<std::pair<int64_t, int64_t>> points;
    int64_t x = n, y = m;
    for (int64_t d = steps; d >= 0; --d) {
        auto& values = trace[static_cast<std::size_t>(d)];
        const int64_t k = x - y;
        const int64_t previousK =
            (k == -d || (k != d && at(values, k - 1) < at(values, k + 1))) ? k + 1 : k - 1;
        const int64_t previousX = at(values, previousK), previousY = previousX - previousK;
        while (x > previousX && y > previousY) {
            points.emplace_back(x, y);
            --x, --y;
        }
        if (d == 0) break;
        points.emplace_back(x, y);
        x = previousX;
        y = previousY;
    }
    points.emplace_back(0, 0);
    std::reverse(points.begin(), points.end());
    for (std::size_t p = 1; p < points.size(); ++p) {
        auto [px, py] = points[p - 1];
        auto [cx, cy] = points[p];
        if (cx == px + 1 && cy == py + 1)
            appendMerged(script, Edit::equal(aStart + px, bStart + py, 1));
        else if (cx == px + 1)
            appendMerged(script, Edit::deletion(aStart + px, 1));
        else if (cy == py + 1)
            appendMerged(script, Edit::insertion(bStart + py, 1));
    }
}

// The script one line at a time, without laying every line out: edit e covers the lines
// [offsets[e], offsets[e + 1]), and starts at positions (xs[e], ys[e]) of the two lists.
class FlatScript {
public:
    enum class Kind { equal, delete_, insert };
    struct Line {
        Kind kind;
        int64_t first;
        int64_t second;
    };

    explicit FlatScript(const std::vector<Edit>& script) : script_(script) {
        int64_t offset = 0, x = 0, y = 0;
        for (const Edit& edit : script) {
            offsets_.push_back(offset);
            xs_.push_back(x);
            ys_.push_back(y);
            int64_t count = std::max<int64_t>(edit.count, 0);
            offset += count;
            switch (edit.kind) {
            case Edit::Kind::equal: x = edit.first + count, y = edit.second + count; break;
            case Edit::Kind::delete_: x = edit.first + count; break;
            case Edit::Kind::insert: y = edit.second + count; break;
            }
        }
        offsets_.push_back(offset);
    }

    int64_t size() const { return offsets_.back(); }

    std::size_t editAt(int64_t i) const {
        return static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), i) - offsets_.begin() - 1);
    }
    // The first line after the edit that holds line i.
    int64_t endOfEdit(int64_t i) const { return offsets_[editAt(i) + 1]; }

    Line at(int64_t i) const {
        const std::size_t e = editAt(i);
        const Edit& edit = script_[e];
        const int64_t o = i - offsets_[e];
        switch (edit.kind) {
        case Edit::Kind::equal: return {Kind::equal, edit.first + o, edit.second + o};
        case Edit::Kind::delete_: return {Kind::delete_, edit.first + o, ys_[e]};
        case Edit::Kind::insert: return {Kind::insert, xs_[e], edit.second + o};
        }
        return {};
    }

    // How many equal lines follow from i on (i itself included).
    int64_t equalRun(int64_t i) const {
        int64_t end = i;
        while (end < size() && at(end).kind == Kind::equal) end = endOfEdit(end);
        return end - i;
    }

private:
    const std::vector<Edit>& script_;
    std::vector<int64_t> offsets_, xs_, ys_;
};

std::string prefixed(char prefix, std::string_view line) {
    std::string result;
    result.reserve(line.size() + 1);
    result += prefix;
    result.append(line);
    return result;
}

} // namespace

std::optional<std::vector<Edit>> diff(const LineList& first, const LineList& second,
                                      const CancellationQuery& isCancelled) {
    auto classes = LineClasses::number(first, second, LineKeyMaker({}), isCancelled);
    if (!classes) return std::nullopt;
    return diffNumbered(*classes, isCancelled);
}

std::optional<std::vector<Edit>> diffNumbered(const LineClasses& classes, const CancellationQuery& isCancelled) {
    Differ differ(classes.first, classes.second);
    if (!differ.run(isCancelled)) return std::nullopt;
    return std::move(differ.script);
}

std::vector<Hunk> hunks(const std::vector<Edit>& script, const LineList& first, const LineList& second,
                        int64_t context) {
    using Kind = FlatScript::Kind;
    const FlatScript lines(script);
    const int64_t total = lines.size();
    std::vector<Hunk> result;
    int64_t i = 0;
    while (i < total) {
        if (lines.at(i).kind == Kind::equal) {
            i = lines.endOfEdit(i);
            continue;
        }
        int64_t j = i;
        while (j < total) {
            if (lines.at(j).kind != Kind::equal) {
                j = lines.endOfEdit(j);
                continue;
            }
            const int64_t gap = lines.equalRun(j);
            if (j + gap >= total || gap > 2 * context) break;
            j += gap;
        }
        const int64_t hunkStart = std::max<int64_t>(i - context, 0);
        const int64_t hunkEnd = std::min(j + context, total);
        Hunk hunk;
        const auto start = lines.at(hunkStart);
        hunk.firstStart = start.first;
        hunk.secondStart = start.second;
        for (int64_t l = hunkStart; l < hunkEnd; ++l) {
            const auto line = lines.at(l);
            const auto firstLine = [&] { return first[static_cast<std::size_t>(line.first)]; };
            switch (line.kind) {
            case Kind::equal:
                hunk.lines.push_back(prefixed(' ', firstLine()));
                ++hunk.firstCount;
                ++hunk.secondCount;
                break;
            case Kind::delete_:
                hunk.lines.push_back(prefixed('-', firstLine()));
                ++hunk.firstCount;
                break;
            case Kind::insert:
                hunk.lines.push_back(prefixed('+', second[static_cast<std::size_t>(line.second)]));
                ++hunk.secondCount;
                break;
            }
        }
        result.push_back(std::move(hunk));
        i = hunkEnd;
    }
    return result;
}

} // namespace quorvex::LineDiff
