/*
 * Turns a line into the key it is compared by, and maps set operations to their raw values and
 * titles.
 */
#include "Editing/LineKeyMaker.hpp"

#include "Editing/LineKeyText.hpp"

namespace quorvex {

std::optional<SetOperationKind> setOperationKind(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<SetOperationKind>(rawValue);
}

std::string_view title(SetOperationKind kind) {
    switch (kind) {
    case SetOperationKind::subtract: return "Remove lines that are in another list";
    case SetOperationKind::intersect: return "Keep only lines that are in another list";
    case SetOperationKind::union_: return "Add the lines another list has that this one lacks";
    case SetOperationKind::symmetricDifference: return "Keep lines that are in only one of the two lists";
    }
    return {};
}

LineKeyMaker::LineKeyMaker(LineMatchOptions options) : options_(std::move(options)) {
    // An empty pattern counts as none, so the whole line stays the key.
    if (options_.keyPattern && !options_.keyPattern->empty())
        expression_ = std::make_shared<LineKeyPattern>(*options_.keyPattern);
}

std::string_view LineKeyMaker::key(std::string_view line, std::string& scratch) const {
    // The CR goes before the pattern runs, so the pattern never sees it; trimming then works on
    // what the pattern picked. With trimming and lower-casing on, " Ab\r" becomes " Ab", "Ab",
    // "ab".
    if (options_.dropsFinalCarriageReturn && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view key = expression_ ? expression_->key(line) : line;
    if (options_.trimsWhitespace) key = LineKeyText::trimmed(key);
    std::string canonicalScratch;
    key = LineKeyText::canonical(key, canonicalScratch);
    if (options_.ignoresCase) {
        std::string lowerScratch;
        key = LineKeyText::lowercased(key, lowerScratch);
        // The data pointer tells whether the key lies in the local buffer, which ends with this
        // call. The view returned is taken from scratch after the move, because moving a short
        // string can change where its characters are.
        if (key.data() == lowerScratch.data()) {
            scratch = std::move(lowerScratch);
            return scratch;
        }
    }
    if (key.data() == canonicalScratch.data() && !key.empty()) {
        scratch = std::move(canonicalScratch);
        return scratch;
    }
    return key;
}

} // namespace quorvex
