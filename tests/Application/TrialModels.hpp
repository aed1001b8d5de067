#pragma once

// What the action trial expects of the whole-document commands, worked out on plain strings and
// apart from the code that carries them out: the lines of a text and their joining, Process
// Lines, the sort of a table by a column and JSON pretty printing. The trial's texts are UTF-8 with
// LF line ends and hold no character that the Unicode rules of those commands would treat apart
// from its bytes (no combining marks, no letters whose lowercase is not plain, no digits beyond
// ASCII), so bytes and characters stand in for each other here.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace quorvex::testing::trial {

// Lines split at LF, one CR before it dropped; whether the text ended with LF.
struct Lines {
    std::vector<std::string> lines;
    bool endedWithNewline = false;
};

inline Lines splitLines(const std::string& text) {
    Lines out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        std::size_t end = at;
        if (end > start && text[end - 1] == '\r') --end;
        out.lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) out.lines.push_back(text.substr(start));
    else out.endedWithNewline = true;
    return out;
}

inline std::string joinLines(const std::vector<std::string>& lines, bool endedWithNewline,
                             const std::string& newline = "\n") {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || endedWithNewline) out += newline;
    }
    return out;
}

// The length of the UTF-8 character that starts with lead.
inline std::size_t characterLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Natural order: runs of digits compare by value (by length when a run is too long for 64 bits),
// everything else character by character; a string used up first comes first.
inline bool naturalPrecedes(const std::string& a, const std::string& b) {
    if (a.empty()) return !b.empty();
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            auto value = [](const std::string& s, std::size_t from, std::size_t to) -> std::optional<uint64_t> {
                uint64_t v = 0;
                for (std::size_t k = from; k < to; ++k) {
                    if (v > (uint64_t(INT64_MAX) - uint64_t(s[k] - '0')) / 10) return std::nullopt;
                    v = v * 10 + uint64_t(s[k] - '0');
                }
                return v;
            };
            const auto va = value(a, i, ei), vb = value(b, j, ej);
            if (va && vb) {
                if (*va != *vb) return *va < *vb;
            } else if (ei - i != ej - j) {
                return ei - i < ej - j;
            }
            i = ei;
            j = ej;
            continue;
        }
        const std::string ca = a.substr(i, characterLength(static_cast<unsigned char>(a[i])));
        const std::string cb = b.substr(j, characterLength(static_cast<unsigned char>(b[j])));
        if (ca != cb) return ca < cb;
        i += ca.size();
        j += cb.size();
    }
    return i >= a.size() && j < b.size();
}

inline std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The Process Lines operations the trial chooses, by the index of the sheet's pop-up.
enum class LineChoice { removeDuplicates = 0, removeContaining = 1, keepContaining = 2, sort = 3, naturalSort = 4, replace = 5 };

inline std::string processedLines(const std::string& text, LineChoice choice, const std::string& pattern,
                                  const std::string& replacement, bool matchCase) {
    Lines split = splitLines(text);
    std::vector<std::string> out;
    switch (choice) {
    case LineChoice::removeDuplicates: {
        std::set<std::string> seen;
        for (const std::string& line : split.lines)
            if (seen.insert(line).second) out.push_back(line);
        break;
    }
    case LineChoice::removeContaining:
    case LineChoice::keepContaining: {
        const std::string needle = matchCase ? pattern : lowered(pattern);
        for (const std::string& line : split.lines) {
            const bool contains = needle.empty() || (matchCase ? line : lowered(line)).find(needle) != std::string::npos;
            if (contains == (choice == LineChoice::keepContaining)) out.push_back(line);
        }
        break;
    }
    case LineChoice::sort:
    case LineChoice::naturalSort: {
        out = split.lines;
        std::stable_sort(out.begin(), out.end(), [&](const std::string& x, const std::string& y) {
            if (x == y) return false;
            return choice == LineChoice::naturalSort ? naturalPrecedes(x, y) : x < y;
        });
        break;
    }
    case LineChoice::replace: {
        const std::regex expression(pattern);
        for (const std::string& line : split.lines) out.push_back(std::regex_replace(line, expression, replacement));
        break;
    }
    }
    return joinLines(out, split.endedWithNewline);
}

// The values of one line of a table: a quote opens quoting only as a field's first character, a
// doubled quote inside quotes is one quote, the delimiter splits outside quotes.
inline std::vector<std::string> tableFields(const std::string& line, const std::string& delimiter,
                                            const std::optional<std::string>& quote, bool trims) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        if (quote && !quote->empty() && line.compare(i, quote->size(), *quote) == 0) {
            if (!quoted && field.empty()) {
                quoted = true;
            } else if (quoted && line.compare(i + quote->size(), quote->size(), *quote) == 0) {
                field += *quote;
                i += quote->size();
            } else if (quoted) {
                quoted = false;
            } else {
                field += *quote;
            }
            i += quote->size();
            continue;
        }
        if (!quoted && !delimiter.empty() && line.compare(i, delimiter.size(), delimiter) == 0) {
            fields.push_back(field);
            field.clear();
            i += delimiter.size();
            continue;
        }
        const std::size_t length = characterLength(static_cast<unsigned char>(line[i]));
        field += line.substr(i, length);
        i += length;
    }
    fields.push_back(field);
    if (trims)
        for (std::string& value : fields) {
            const auto blank = [](char c) { return c == ' ' || c == '\t'; };
            while (!value.empty() && blank(value.back())) value.pop_back();
            std::size_t lead = 0;
            while (lead < value.size() && blank(value[lead])) ++lead;
            value.erase(0, lead);
        }
    return fields;
}

// Where the fields of one line of a table begin and end, delimiters and quotes left in place.
inline std::vector<std::pair<std::size_t, std::size_t>> rawFields(const std::string& line, const std::string& delimiter,
                                                                  const std::optional<std::string>& quote) {
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        if (quote && !quote->empty() && line.compare(i, quote->size(), *quote) == 0) {
            if (quoted && line.compare(i + quote->size(), quote->size(), *quote) == 0) {
                i += 2 * quote->size();
                continue;
            }
            if (quoted) quoted = false;
            else if (i == start) quoted = true;
            i += quote->size();
        } else if (!quoted && !delimiter.empty() && line.compare(i, delimiter.size(), delimiter) == 0) {
            fields.push_back({start, i});
            i += delimiter.size();
            start = i;
        } else {
            ++i;
        }
    }
    fields.push_back({start, line.size()});
    return fields;
}

// A column added (an empty field that becomes column `column`) to or deleted from every line of a
// table that has it; empty lines, and lines too short for it, stay as they are.
inline std::string columnChanged(const std::string& text, bool adding, int column, const std::string& delimiter,
                                 const std::optional<std::string>& quote) {
    std::string out;
    const auto c = std::size_t(column);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t contentEnd = end;
        if (end < text.size() && contentEnd > start && text[contentEnd - 1] == '\r') --contentEnd;
        std::string content = text.substr(start, contentEnd - start);
        if (!content.empty()) {
            const auto fields = rawFields(content, delimiter, quote);
            const std::size_t m = fields.size();
            if (adding && c < m) content.insert(fields[c].first, delimiter);
            else if (adding && c == m) content += delimiter;
            else if (!adding && c + 1 < m) content.erase(fields[c].first, fields[c + 1].first - fields[c].first);
            else if (!adding && c >= 1 && c < m) content.erase(fields[c - 1].second, fields[c].second - fields[c - 1].second);
            else if (!adding && c == 0 && m == 1) content.clear();
        }
        out += content;
        out.append(text, contentEnd, std::min(text.size(), end + 1) - contentEnd);
        start = end + 1;
    }
    return out;
}

// The rows of a table in the natural order of one column's values, the header row first.
inline std::string tableSorted(const std::string& text, int column, bool descending, bool hasHeaderRow,
                               const std::string& delimiter, const std::optional<std::string>& quote, bool trims) {
    Lines split = splitLines(text);
    if (split.lines.empty()) return text;
    const std::size_t bodyStart = hasHeaderRow ? 1 : 0;
    std::vector<std::pair<std::string, std::string>> body; // key, line
    for (std::size_t i = bodyStart; i < split.lines.size(); ++i) {
        const auto fields = tableFields(split.lines[i], delimiter, quote, trims);
        body.push_back({std::size_t(column) < fields.size() ? fields[std::size_t(column)] : std::string(), split.lines[i]});
    }
    std::stable_sort(body.begin(), body.end(), [&](const auto& x, const auto& y) {
        return descending ? naturalPrecedes(y.first, x.first) : naturalPrecedes(x.first, y.first);
    });
    std::vector<std::string> out(split.lines.begin(), split.lines.begin() + std::ptrdiff_t(bodyStart));
    for (const auto& row : body) out.push_back(row.second);
    return joinLines(out, split.endedWithNewline);
}

// JSON pretty printed with two spaces, every container broken over lines (a line width of 0),
// ": " after keys; values after the first at the top level start on a new line, and the output
// ends with a line break when the input's last token was followed by one. Absent for input that
// is not JSON.
class PrettyJSON {
public:
    static std::optional<std::string> print(const std::string& text) {
        PrettyJSON printer(text);
        try {
            bool first = true;
            for (printer.skipBlanks(); printer.at_ < text.size(); printer.skipBlanks()) {
                if (!first) printer.out_ += "\n";
                first = false;
                printer.value(0);
                printer.endedWithNewline_ = false;
            }
        } catch (const Invalid&) {
            return std::nullopt;
        }
        if (printer.sawValue_ && printer.endedWithNewline_) printer.out_ += "\n";
        return printer.out_;
    }

private:
    struct Invalid {};
    explicit PrettyJSON(const std::string& text) : text_(text) {}

    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
            if (text_[at_] == '\n') endedWithNewline_ = true;
            ++at_;
        }
    }
    char peek() {
        skipBlanks();
        if (at_ >= text_.size()) throw Invalid{};
        return text_[at_];
    }
    void expect(char c) {
        if (peek() != c) throw Invalid{};
        ++at_;
        endedWithNewline_ = false;
    }
    void breakLine(int depth) { out_ += "\n" + std::string(std::size_t(depth) * 2, ' '); }

    void value(int depth) {
        const char c = peek();
        endedWithNewline_ = false;
        sawValue_ = true;
        if (c == '{' || c == '[') return container(depth, c);
        if (c == '"') return string();
        if (c == '-' || isDigit(c)) return number();
        for (const char* literal : {"true", "false", "null"})
            if (text_.compare(at_, std::char_traits<char>::length(literal), literal) == 0) {
                out_ += literal;
                at_ += std::char_traits<char>::length(literal);
                return;
            }
        throw Invalid{};
    }
    void container(int depth, char open) {
        const char close = open == '{' ? '}' : ']';
        ++at_;
        out_ += open;
        if (peek() == close) {
            ++at_;
            out_ += close;
            return;
        }
        for (;;) {
            breakLine(depth + 1);
            if (open == '{') {
                if (peek() != '"') throw Invalid{};
                string();
                expect(':');
                out_ += ": ";
            }
            value(depth + 1);
            const char next = peek();
            ++at_;
            if (next == close) break;
            if (next != ',') throw Invalid{};
            out_ += ",";
        }
        breakLine(depth);
        out_ += close;
    }
    void string() {
        const std::size_t start = at_++;
        for (;;) {
            if (at_ >= text_.size()) throw Invalid{};
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20) throw Invalid{};
            ++at_;
            if (c == '"') break;
            if (c == '\\') {
                if (at_ >= text_.size()) throw Invalid{};
                const char escaped = text_[at_++];
                if (escaped == 'u') {
                    for (int k = 0; k < 4; ++k, ++at_)
                        if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) throw Invalid{};
                } else if (std::string("\"\\/bfnrt").find(escaped) == std::string::npos) {
                    throw Invalid{};
                }
            }
        }
        out_ += text_.substr(start, at_ - start);
    }
    void number() {
        const std::size_t start = at_;
        if (text_[at_] == '-') ++at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
            return at_ - from;
        };
        if (at_ < text_.size() && text_[at_] == '0') ++at_;
        else if (digits() == 0) throw Invalid{};
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (digits() == 0) throw Invalid{};
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (digits() == 0) throw Invalid{};
        }
        // A number runs on through every byte that could continue one.
        if (at_ < text_.size() && (isDigit(text_[at_]) || std::string("+-.eE").find(text_[at_]) != std::string::npos))
            throw Invalid{};
        out_ += text_.substr(start, at_ - start);
    }

    const std::string& text_;
    std::string out_;
    std::size_t at_ = 0;
    bool endedWithNewline_ = false;
    bool sawValue_ = false;
};

// XML of elements without attributes, text and whitespace, pretty printed with two spaces or
// compacted: an element whose content is child elements and whitespace only is laid out (one child
// a line when pretty, the whitespace dropped), any other (with text of its own, or without a child
// element) is copied as read with everything in it. The result ends with a line break when a line
// feed followed the last tag. `malformed` for XML the formatter refuses (a tag never closed, an end
// tag of another element, text outside the root); absent for XML beyond what this models, which
// includes an element whose first child ends far into its content: the formatter decides at its
// lookahead limit and writes an element still undecided there as read, which this does not follow.
struct FormattedXML {
    bool malformed = false;
    std::string text;
};

class XMLModel {
public:
    static std::optional<FormattedXML> format(const std::string& text, bool pretty) {
        XMLModel model(text);
        try {
            model.skipBlanks();
            // No node at all: the blanks are dropped.
            if (model.at_ >= text.size()) return FormattedXML{false, {}};
            if (text[model.at_] != '<') return FormattedXML{true, {}};
            const Element root = model.element();
            bool endsWithNewline = false;
            for (; model.at_ < text.size(); ++model.at_) {
                const char c = text[model.at_];
                if (c == '<') return std::nullopt; // a second top-level node
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return FormattedXML{true, {}};
                endsWithNewline = endsWithNewline || c == '\n';
            }
            return FormattedXML{false, render(root, 0, pretty) + (endsWithNewline ? "\n" : "")};
        } catch (const Malformed&) {
            return FormattedXML{true, {}};
        } catch (const Unmodelled&) {
            return std::nullopt;
        }
    }

private:
    struct Malformed {};
    struct Unmodelled {};
    struct Element {
        std::string name, content;
        bool selfClosing = false, hasCharacters = false;
        std::vector<Element> children;
    };
    explicit XMLModel(const std::string& text) : text_(text) {}

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipBlanks() {
        while (at_ < text_.size() && blank(text_[at_])) ++at_;
    }
    // A name up to the tag's end; anything else in a tag (attributes, spaces, markup) is beyond
    // the model, and the input's end inside it leaves the tag unclosed.
    std::string name() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= 'a' && text_[at_] <= 'z') ++at_;
        if (at_ >= text_.size()) throw Malformed{};
        if (at_ == start) throw Unmodelled{};
        return text_.substr(start, at_ - start);
    }
    Element element() {
        Element made;
        ++at_; // "<"
        made.name = name();
        if (text_.compare(at_, 2, "/>") == 0) {
            at_ += 2;
            made.selfClosing = true;
            return made;
        }
        if (text_[at_] != '>') throw Unmodelled{};
        const std::size_t contentStart = ++at_;
        for (;;) {
            if (at_ >= text_.size()) throw Malformed{};
            if (text_.compare(at_, 2, "</") == 0) {
                made.content = text_.substr(contentStart, at_ - contentStart);
                at_ += 2;
                if (name() != made.name) throw Malformed{};
                if (text_[at_] != '>') throw Unmodelled{};
                ++at_;
                return made;
            }
            if (text_[at_] == '<') {
                made.children.push_back(element());
                if (made.children.size() == 1 && at_ - contentStart > decidedWithin) throw Unmodelled{};
                continue;
            }
            if (text_[at_] == '&') throw Unmodelled{};
            if (!blank(text_[at_])) made.hasCharacters = true;
            ++at_;
        }
    }
    static std::string render(const Element& element, int depth, bool pretty) {
        if (element.selfClosing) return "<" + element.name + "/>";
        std::string out = "<" + element.name + ">";
        if (element.hasCharacters || element.children.empty()) return out + element.content + "</" + element.name + ">";
        const auto breakLine = [&](int level) { return pretty ? "\n" + std::string(std::size_t(level) * 2, ' ') : std::string(); };
        for (const Element& child : element.children) out += breakLine(depth + 1) + render(child, depth + 1, pretty);
        return out + breakLine(depth) + "</" + element.name + ">";
    }

    // Well within the formatter's lookahead limit (65,536 bytes): whether an element is laid out
    // is then known from its first child, as here.
    static constexpr std::size_t decidedWithin = 32'768;

    const std::string& text_;
    std::size_t at_ = 0;
};

} // namespace quorvex::testing::trial
