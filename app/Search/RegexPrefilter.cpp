#include "Search/RegexPrefilter.hpp"

#include <cctype>
#include <optional>

namespace quorvex {

namespace {

// A recursive-descent reader over the pattern's bytes. Every method answers false when it meets
// something it does not understand or something that can match an LF.
class Analyzer {
public:
    Analyzer(std::string_view pattern, bool caseSensitive, bool dotMatchesNewline)
        : text_(pattern), caseSensitive_(caseSensitive), dotAll_(dotMatchesNewline) {}

    std::optional<Bytes> run() {
        if (!alternation(/*required=*/true) || position_ != text_.size()) return std::nullopt;
        return best_;
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }

    // A run of literal bytes that every match holds, in order and adjacent.
    void extendRun(char c) { run_.push_back(uint8_t(c)); }
    void endRun() {
        if (run_.size() > best_.size()) best_ = run_;
        run_.clear();
    }

    bool alternation(bool required) {
        std::size_t branches = 0;
        for (;;) {
            // Literals count only where the pattern has no alternative branch around them.
            bool hasAlternative = branches > 0 || hasTopLevelBar();
            if (!sequence(required && !hasAlternative)) return false;
            ++branches;
            if (atEnd() || peek() != '|') return true;
            ++position_;
        }
    }

    // Walks the pattern from `from`, passing over escaped characters and character classes, and
    // hands every other character to visit until it answers true; answers that index, or the end.
    template <class Visit>
    std::size_t findStructural(std::size_t from, Visit&& visit) const {
        bool inClass = false;
        for (std::size_t i = from; i < text_.size(); ++i) {
            char c = text_[i];
            if (c == '\\') {
                ++i;
                continue;
            }
            if (inClass) {
                if (c == ']') inClass = false;
                continue;
            }
            if (c == '[') {
                inClass = true;
                continue;
            }
            if (visit(c)) return i;
        }
        return text_.size();
    }

    // Whether a "|" follows at this nesting level.
    bool hasTopLevelBar() const {
        int depth = 0;
        bool found = false;
        findStructural(position_, [&](char c) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0) return true;
                --depth;
            } else if (c == '|' && depth == 0) {
                found = true;
                return true;
            }
            return false;
        });
        return found;
    }

    bool sequence(bool required) {
        endRun();
        while (!atEnd() && peek() != '|' && peek() != ')') {
            std::optional<char> literal;
            bool isGroup = false;
            if (!atom(required, literal, isGroup)) return false;
            int minimum = 1;
            bool quantified = false;
            if (!quantifier(minimum, quantified)) return false;
            if (!required) continue;
            if (literal && !quantified) {
                extendRun(*literal);
            } else if (literal && minimum >= 1) {
                extendRun(*literal);
                endRun();
            } else {
                endRun();
            }
        }
        endRun();
        return true;
    }

    bool quantifier(int& minimum, bool& quantified) {
        if (atEnd()) return true;
        char c = peek();
        if (c == '*' || c == '?') {
            minimum = 0;
        } else if (c == '+') {
            minimum = 1;
        } else if (c == '{') {
            std::size_t i = position_ + 1;
            int value = 0;
            std::size_t digits = 0;
            while (i < text_.size() && std::isdigit(uint8_t(text_[i]))) {
                value = std::min(value * 10 + (text_[i] - '0'), 1'000'000);
                ++i;
                ++digits;
            }
            if (digits == 0) return false;
            if (i < text_.size() && text_[i] == ',') {
                ++i;
                while (i < text_.size() && std::isdigit(uint8_t(text_[i]))) ++i;
            }
            if (i >= text_.size() || text_[i] != '}') return false;
            minimum = value;
            position_ = i;
        } else {
            return true;
        }
        quantified = true;
        ++position_;
        if (!atEnd() && (peek() == '?' || peek() == '+')) ++position_; // lazy or possessive
        return true;
    }

    bool atom(bool required, std::optional<char>& literal, bool& isGroup) {
        char c = peek();
        ++position_;
        switch (c) {
        case '(': {
            isGroup = true;
            bool groupRequired = required;
            if (!atEnd() && peek() == '?') {
                ++position_;
                if (atEnd()) return false;
                char kind = peek();
                if (kind == ':' || kind == '>') {
                    ++position_;
                } else if (kind == '=' || kind == '!') {
                    ++position_;
                    groupRequired = false; // lookaround consumes nothing
                } else if (kind == '<' && position_ + 1 < text_.size() &&
                           (text_[position_ + 1] == '=' || text_[position_ + 1] == '!')) {
                    position_ += 2;
                    groupRequired = false;
                } else if (kind == '<') {
                    ++position_;
                    while (!atEnd() && std::isalnum(uint8_t(peek()))) ++position_;
                    if (atEnd() || peek() != '>') return false;
                    ++position_;
                } else {
                    return false; // inline options and the like
                }
            }
            endRun();
            // A group's literals are required only when the group itself is (see sequence).
            std::size_t save = position_;
            Bytes outerRun = run_;
            run_.clear();
            if (!alternation(groupRequired && groupIsMandatory(save))) return false;
            run_ = outerRun;
            if (atEnd() || peek() != ')') return false;
            ++position_;
            return true;
        }
        case '[':
            return characterClass();
        case '.':
            return !dotAll_;
        case '^':
        case '$':
            return true;
        case '\\':
            return escape(literal);
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
        case ']':
        case '#':
            return false;
        default:
            if (c == '\n') return false;
            if (uint8_t(c) < 0x80 && uint8_t(c) >= 0x20 && acceptsLiteral(c)) literal = c;
            return true;
        }
    }

    // Whether the group starting at save (just after "(" and its kind) is not followed by a
    // quantifier that allows it to be absent.
    bool groupIsMandatory(std::size_t save) const {
        int depth = 1;
        std::size_t close = findStructural(save, [&](char c) {
            if (c == '(') ++depth;
            else if (c == ')') return --depth == 0;
            return false;
        });
        std::size_t i = close + 1;
        if (i >= text_.size()) return true;
        char next = text_[i];
        return !(next == '*' || next == '?' || (next == '{' && i + 1 < text_.size() && text_[i + 1] == '0'));
    }

    bool acceptsLiteral(char c) const { return caseSensitive_ || !std::isalpha(uint8_t(c)); }

    bool escape(std::optional<char>& literal) {
        if (atEnd()) return false;
        char c = peek();
        ++position_;
        switch (c) {
        case 'd':
        case 'w':
        case 'b':
        case 'B':
        case 'S':
            return true;
        case 't':
        case 'f':
        case 'e':
        case 'a':
        case 'r':
            return true; // single characters other than LF
        default:
            break;
        }
        if (uint8_t(c) < 0x20) return false;            // an escaped control character, LF among them
        if (std::isdigit(uint8_t(c))) return c != '0'; // a back reference repeats LF-free text
        if (std::isalnum(uint8_t(c))) return false;     // \s, \n, \x, \p, \Q, \R … prove nothing
        if (uint8_t(c) >= 0x80) return true;
        if (acceptsLiteral(c) && c >= 0x20) literal = c;
        return true;
    }

    bool classEscape(uint8_t& value, bool& isSet) {
        if (atEnd()) return false;
        char c = peek();
        ++position_;
        isSet = false;
        switch (c) {
        case 'd':
        case 'w':
        case 'S':
            isSet = true;
            return true;
        case 't': value = '\t'; return true;
        case 'r': value = '\r'; return true;
        case 'f': value = '\f'; return true;
        case 'e': value = 0x1B; return true;
        case 'a': value = 0x07; return true;
        default:
            break;
        }
        if (std::isalnum(uint8_t(c)) || uint8_t(c) < 0x20 || uint8_t(c) >= 0x80) return false;
        value = uint8_t(c);
        return true;
    }

    bool characterClass() {
        // A negated class may match LF; "[:" opens a POSIX-style name.
        if (!atEnd() && (peek() == '^' || peek() == ':')) return false;
        bool first = true;
        for (;;) {
            if (atEnd()) return false;
            char c = peek();
            if (c == ']') {
                if (first) return false; // leave a leading "]" to the engine's own reading
                ++position_;
                return true;
            }
            if (!isPlainClassMember(first)) return false;
            first = false;
            uint8_t low = 0;
            bool isSet = false;
            ++position_;
            if (c == '\\') {
                if (!classEscape(low, isSet)) return false;
            } else {
                low = uint8_t(c);
            }
            if (isSet) continue;
            uint8_t high = low;
            if (!atEnd() && peek() == '-' && position_ + 1 < text_.size() && text_[position_ + 1] != ']') {
                ++position_;
                char h = peek();
                ++position_;
                if (h == '\\') {
                    if (!classEscape(high, isSet) || isSet) return false;
                } else if (h == '[' || h == '-' || h == '&' || h == ']') {
                    return false; // a set operation, not a range
                } else {
                    high = uint8_t(h);
                }
            }
            if (low <= '\n' && '\n' <= high) return false;
        }
    }

    // Whether the class member at the position is read as the engine reads it: nested sets, set
    // operations ("--", "&&") and anything but a first or last hyphen are left to the engine.
    bool isPlainClassMember(bool first) const {
        const char c = peek();
        if (c == '[' || c == '&' || c == '{' || c == '}' || c == '$') return false;
        if (c != '-') return true;
        return first || (position_ + 1 < text_.size() && text_[position_ + 1] == ']');
    }

    std::string_view text_;
    std::size_t position_ = 0;
    bool caseSensitive_;
    bool dotAll_;
    Bytes run_;
    Bytes best_;
};

// Whether a "|" stands outside every group and class, so the pattern has alternatives.
bool hasTopLevelAlternative(std::string_view text) {
    int depth = 0;
    bool inClass = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (inClass) {
            if (c == ']') inClass = false;
        } else if (c == '[') {
            inClass = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return true;
        }
    }
    return false;
}

// Reads the pattern's leading run of ASCII-only items with fixed counts: literal characters,
// escaped punctuation and classes of ASCII ranges (case-sensitive only; \d and \w take in other
// scripts' digits and letters, so they end the run).
class LeadingClassReader {
public:
    explicit LeadingClassReader(std::string_view text) : text_(text) {}

    void read(std::vector<std::bitset<256>>& classes, bool& whole) {
        classes.clear();
        whole = false;
        if (hasTopLevelAlternative(text_)) return;
        bool zeroWidthFirst = false;
        while (position_ < text_.size()) { // assertions before the first character consume nothing
            if (text_[position_] == '^') {
                position_ += 1;
            } else if (text_.substr(position_, 2) == "\\b" || text_.substr(position_, 2) == "\\B") {
                position_ += 2;
            } else {
                break;
            }
            zeroWidthFirst = true;
        }
        while (position_ < text_.size()) {
            std::size_t itemStart = position_;
            std::bitset<256> set;
            if (!item(set)) {
                position_ = itemStart;
                break;
            }
            std::optional<int> count = fixedCount();
            if (!count || classes.size() + std::size_t(*count) > 64) {
                position_ = itemStart;
                break;
            }
            classes.insert(classes.end(), std::size_t(*count), set);
        }
        whole = !zeroWidthFirst && position_ == text_.size() && !classes.empty();
    }

private:
    static bool isPlainLiteral(char c) {
        return uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F && std::string_view("\\^$.|?*+()[]{}#").find(c) == std::string_view::npos;
    }

    // One ASCII character of an escape, when it stands for one.
    static std::optional<uint8_t> escaped(char c) {
        switch (c) {
        case 't': return '\t';
        case 'r': return '\r';
        case 'f': return '\f';
        case 'e': return 0x1B;
        case 'a': return 0x07;
        default: break;
        }
        if (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F && !std::isalnum(uint8_t(c))) return uint8_t(c);
        return std::nullopt;
    }

    bool item(std::bitset<256>& set) {
        char c = text_[position_++];
        if (isPlainLiteral(c)) {
            set.set(uint8_t(c));
            return true;
        }
        if (c == '\\' && position_ < text_.size()) {
            auto value = escaped(text_[position_++]);
            if (value) set.set(*value);
            return bool(value);
        }
        if (c == '[') return characterClass(set);
        return false;
    }

    std::optional<uint8_t> classMember() {
        if (position_ >= text_.size()) return std::nullopt;
        char c = text_[position_++];
        if (c == '\\') return position_ < text_.size() ? escaped(text_[position_++]) : std::nullopt;
        // Nested sets, set operations, strings in braces and variables are left to the engine.
        if (c == '[' || c == '&' || c == '{' || c == '}' || c == '$' || uint8_t(c) >= 0x80) return std::nullopt;
        return uint8_t(c);
    }

    bool characterClass(std::bitset<256>& set) {
        if (position_ < text_.size() && (text_[position_] == '^' || text_[position_] == ':')) return false;
        bool first = true;
        while (position_ < text_.size()) {
            if (text_[position_] == ']') {
                if (first) return false; // leave a leading "]" to the engine's own reading
                ++position_;
                return set.any();
            }
            // A hyphen is a member only first or last; elsewhere it may start a set difference.
            if (text_[position_] == '-' && !first && text_.substr(position_, 2) != "-]") return false;
            first = false;
            auto low = classMember();
            if (!low) return false;
            uint8_t high = *low;
            if (position_ + 1 < text_.size() && text_[position_] == '-' && text_[position_ + 1] != ']') {
                ++position_;
                const bool bareHyphen = text_[position_] == '-';
                auto upper = classMember();
                if (!upper || bareHyphen || *upper < *low) return false;
                high = *upper;
            }
            for (int b = *low; b <= high; ++b) set.set(std::size_t(b));
        }
        return false;
    }

    // No quantifier, or {n} / {n,n} (lazy and possessive forms included).
    std::optional<int> fixedCount() {
        if (position_ >= text_.size()) return 1;
        char c = text_[position_];
        if (c == '*' || c == '+' || c == '?') return std::nullopt;
        if (c != '{') return 1;
        std::size_t i = position_ + 1;
        auto number = [&]() -> std::optional<int> {
            int value = 0;
            std::size_t start = i;
            while (i < text_.size() && std::isdigit(uint8_t(text_[i])) && value <= 64) value = value * 10 + (text_[i++] - '0');
            if (i == start || value > 64) return std::nullopt;
            return value;
        };
        auto lower = number();
        if (!lower || i >= text_.size()) return std::nullopt;
        if (text_[i] == ',') {
            ++i;
            auto upper = number();
            if (!upper || *upper != *lower) return std::nullopt;
        }
        if (i >= text_.size() || text_[i] != '}') return std::nullopt;
        position_ = i + 1;
        if (position_ < text_.size() && (text_[position_] == '?' || text_[position_] == '+')) ++position_;
        return *lower;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

RegexPrefilter RegexPrefilter::analyze(std::string_view pattern, RegexOptions options) {
    const bool caseSensitive = !options.caseInsensitive;
    const bool dotMatchesNewline = options.dotMatchesNewline;
    RegexPrefilter result;
    if (auto literal = Analyzer(pattern, caseSensitive, dotMatchesNewline).run()) {
        result.lineBounded = true;
        result.requiredLiteral = std::move(*literal);
    }
    if (caseSensitive) LeadingClassReader(pattern).read(result.leadingClasses, result.leadingClassesAreWholePattern);
    return result;
}

ClassSequenceFinder::ClassSequenceFinder(const std::vector<std::bitset<256>>& classes)
    : length_(std::min<std::size_t>(classes.size(), 64)) {
    for (std::size_t i = 0; i < length_; ++i) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            if (classes[i].test(byte)) masks_[byte] |= uint64_t(1) << i;
        }
    }
    Bytes literal;
    while (literal.size() < length_ && classes[literal.size()].count() == 1) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            if (classes[literal.size()].test(byte)) {
                literal.push_back(uint8_t(byte));
                break;
            }
        }
    }
    if (literal.size() >= 2) leadingLiteral_.emplace(ByteView(literal), true);
}

bool ClassSequenceFinder::matchesAt(const uint8_t* at) const {
    for (std::size_t i = 0; i < length_; ++i) {
        if (!(masks_[at[i]] >> i & 1)) return false;
    }
    return true;
}

std::optional<std::size_t> ClassSequenceFinder::find(ByteView bytes, std::size_t from) const {
    if (length_ == 0 || from > bytes.size() || bytes.size() - from < length_) return std::nullopt;
    if (leadingLiteral_) {
        while (auto hit = leadingLiteral_->find(bytes, from)) {
            if (bytes.size() - *hit >= length_ && matchesAt(bytes.data() + *hit)) return hit;
            from = *hit + 1;
        }
        return std::nullopt;
    }
    // Shift-and: bit i of state is set when the last i + 1 bytes match the first i + 1 classes.
    const uint64_t last = uint64_t(1) << (length_ - 1);
    uint64_t state = 0;
    for (std::size_t j = from; j < bytes.size(); ++j) {
        state = ((state << 1) | 1) & masks_[bytes[j]];
        if (state & last) return j + 1 - length_;
    }
    return std::nullopt;
}

} // namespace quorvex
