#include "Markdown/MarkdownCuts.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace quorvex::MarkdownCuts {

namespace {

// A block that a line may leave open for lines after an empty one: fenced code, or raw HTML of a
// kind that ends at its own marker.
struct Open {
    enum class Kind : uint8_t { none, fence, html } kind = Kind::none;
    char mark = 0;     // the fence's character, or which of htmlEnds closes the HTML
    size_t length = 0; // the fence's opening run
    bool operator==(const Open&) const = default;
};

struct Indent {
    size_t columns = 0;
    size_t end = 0; // where the text after it starts
};

Indent indentOf(std::string_view line) {
    Indent indent;
    for (; indent.end < line.size(); ++indent.end) {
        if (line[indent.end] == ' ') ++indent.columns;
        else if (line[indent.end] == '\t') indent.columns += 4 - indent.columns % 4;
        else break;
    }
    return indent;
}

size_t runOf(std::string_view text, char mark) {
    size_t length = 0;
    while (length < text.size() && text[length] == mark) ++length;
    return length;
}

std::optional<Open> fenceOpening(std::string_view text) {
    if (text.empty() || (text[0] != '`' && text[0] != '~')) return std::nullopt;
    const size_t length = runOf(text, text[0]);
    if (length < 3 || (text[0] == '`' && text.find('`', length) != std::string_view::npos)) return std::nullopt;
    return Open{Open::Kind::fence, text[0], length};
}

bool closesFence(const Open& fence, std::string_view text) {
    const size_t length = runOf(text, fence.mark);
    return length >= fence.length && text.find_first_not_of(" \t", length) == std::string_view::npos;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i)
        if ((text[i] | 0x20) != start[i]) return false;
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (startsWithIgnoringCase(text.substr(at), part)) return true;
    return false;
}

// The raw HTML blocks that an empty line does not end, by the marker that ends them. A line taken
// for one that the library does not take for one only keeps cuts away until the marker.
std::optional<char> htmlOpening(std::string_view text) {
    if (text.size() < 2 || text[0] != '<') return std::nullopt;
    for (std::string_view tag : {"<script", "<pre", "<style", "<textarea"}) {
        if (!startsWithIgnoringCase(text, tag)) continue;
        if (text.size() == tag.size() || text[tag.size()] == ' ' || text[tag.size()] == '\t' || text[tag.size()] == '>')
            return 1;
    }
    if (text.starts_with("<!--")) return 2;
    if (text[1] == '?') return 3;
    if (text.starts_with("<![CDATA[")) return 5;
    if (text[1] == '!' && text.size() > 2 && ((text[2] | 0x20) >= 'a' && (text[2] | 0x20) <= 'z')) return 4;
    return std::nullopt;
}

bool closesHtml(char kind, std::string_view text) {
    switch (kind) {
    case 1:
        // Not </textarea>, which the library does not take for an end.
        return containsIgnoringCase(text, "</script>") || containsIgnoringCase(text, "</pre>") ||
               containsIgnoringCase(text, "</style>");
    case 2: return text.find("-->") != std::string_view::npos;
    case 3: return text.find("?>") != std::string_view::npos;
    case 4: return text.find('>') != std::string_view::npos;
    default: return text.find("]]>") != std::string_view::npos;
    }
}

// What may be open after line, for each of what may have been open before it. An opening is
// certain only where nothing but the document can hold the line (no indent, after an empty
// line); elsewhere the line may belong to a list, a table or an HTML block, and both stay possible.
void advance(std::vector<Open>& states, std::string_view line, bool afterEmpty) {
    const Indent indent = indentOf(line);
    const std::string_view text = line.substr(indent.end);
    // Most lines, with nothing open, open nothing either: no fence or raw HTML starts them.
    if (states.size() == 1 && states[0] == Open{} &&
        (indent.columns > 3 || text.empty() || (text[0] != '`' && text[0] != '~' && text[0] != '<')))
        return;
    std::vector<Open> next;
    const auto add = [&](const Open& open) {
        if (std::find(next.begin(), next.end(), open) == next.end()) next.push_back(open);
    };
    for (const Open& open : states) {
        switch (open.kind) {
        case Open::Kind::fence:
            add(indent.columns <= 3 && closesFence(open, text) ? Open{} : open);
            break;
        case Open::Kind::html:
            add(closesHtml(open.mark, text) ? Open{} : open);
            break;
        case Open::Kind::none:
            if (indent.columns > 3) {
                add(open);
            } else if (const std::optional<Open> fence = fenceOpening(text)) {
                if (indent.columns > 0 || !afterEmpty) add(open);
                add(*fence);
            } else if (const std::optional<char> html = htmlOpening(text); html && !closesHtml(*html, text)) {
                add(open);
                add(Open{Open::Kind::html, *html, 0});
            } else {
                add(open);
            }
            break;
        }
    }
    states = std::move(next);
}

// Whether a line is a table's delimiter row: cells of hyphens, each maybe with a colon at either end.
bool isDelimiterRow(std::string_view line) {
    bool hyphen = false;
    for (const char c : line) {
        if (c == '-') hyphen = true;
        else if (c != '|' && c != ':' && c != ' ' && c != '\t') return false;
    }
    return hyphen;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

} // namespace

size_t indentColumns(std::string_view line) { return indentOf(line).columns; }

bool isAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

namespace {

Cuts cutsWhere(ByteView markdown, size_t parts, bool pastDefinitions, bool beforeBrackets) {
    if (parts < 2) return {};
    const std::string_view text = stringView(markdown);
    // A definition closes its label with "]:".
    const size_t definition = pastDefinitions ? std::string_view::npos : text.find("]:");
    std::vector<Cut> found;
    // The library ends a line at a carriage return too; lines are counted at line feeds, so a
    // lone one would put every later part on the wrong line.
    const bool returns = text.find('\r') != std::string_view::npos;
    std::vector<Open> states{Open{}};
    size_t line = 0;
    // Nothing is open above the first line.
    bool afterEmpty = true;
    std::optional<Cut> notesStart;
    size_t share = 1;
    // The last place a cut could go.
    Cut last;
    for (size_t start = 0; start < text.size(); ++line) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        std::string_view content = text.substr(start, end - start);
        if (returns) {
            if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
            if (content.find('\r') != std::string_view::npos) return {};
        }
        // A label holds no empty line, so a cut at or before the line where the first one closes
        // leaves every definition after it.
        if (start > definition) break;
        if (definition < end && start > 0 && afterEmpty && content.starts_with("[^") && states.size() == 1 && states[0] == Open{})
            notesStart = Cut{start, line};
        if (start > 0 && afterEmpty && !content.empty() && (isAsciiLetter(content[0]) || content[0] == '#' || (beforeBrackets && content[0] == '[')) &&
            states.size() == 1 && states[0] == Open{}) {
            last = {start, line};
            if (found.size() + 1 < parts && start >= share * text.size() / parts) {
                found.push_back(last);
                while (share < parts && share * text.size() / parts <= start) ++share;
            } else if (found.size() + 1 >= parts && definition == std::string_view::npos) {
                break;
            }
        }
        advance(states, content, afterEmpty);
        // Past a few readings at once the document is too odd to be worth following.
        if (states.size() > 4) break;
        afterEmpty = indentOf(content).end == content.size();
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    if (definition == std::string_view::npos) return {found, false};
    // The last part, which every other one is parsed with, from the last place before the
    // definitions on: it holds them and as little else as can be.
    if (last.offset && (found.empty() || found.back().offset < last.offset)) found.push_back(last);
    if (found.empty()) return {};
    // A last part much larger than a share costs the others more than cutting saves.
    if (text.size() - found.back().offset > 2 * text.size() / (found.size() + 1)) return {};
    const bool notes = text.find("[^") != std::string_view::npos;
    // Room for a line and an empty one above the last part.
    if (notes && found.back().line < 2) return {};
    return {found, true, notes, notes ? notesStart : std::nullopt};
}

} // namespace

Cuts cuts(ByteView markdown, size_t parts, bool pastDefinitions) { return cutsWhere(markdown, parts, pastDefinitions, false); }

Cuts definitionCuts(ByteView markdown, size_t parts) { return cutsWhere(markdown, parts, true, true); }

std::optional<size_t> leadEnd(ByteView markdown, size_t from) {
    if (from == 0) return std::nullopt;
    // The first cut at or after half of twice from.
    const Cuts found = cuts(markdown.first(std::min(markdown.size(), 2 * from)), 2, true);
    // A document shorter than twice from has its share earlier.
    if (found.cuts.empty() || found.cuts.front().offset < from) return std::nullopt;
    return found.cuts.front().offset;
}

std::vector<TableRows> largeTables(ByteView markdown, size_t smallest) {
    const std::string_view text = stringView(markdown);
    std::vector<TableRows> found;
    if (text.find('\r') != std::string_view::npos) return found;
    std::vector<Open> states{Open{}};
    bool afterEmpty = true;
    const auto lineAt = [&](size_t start) {
        const size_t feed = text.find('\n', start);
        return std::pair{text.substr(start, (feed == std::string_view::npos ? text.size() : feed) - start), feed};
    };
    for (size_t start = 0, line = 0; start < text.size(); ++line) {
        auto [content, feed] = lineAt(start);
        if (afterEmpty && content.starts_with('|') && states.size() == 1 && states[0] == Open{} && feed != std::string_view::npos) {
            const auto [delimiter, delimiterFeed] = lineAt(feed + 1);
            if (delimiterFeed != std::string_view::npos && isDelimiterRow(delimiter)) {
                TableRows table{start, line, delimiterFeed + 1, delimiterFeed + 1};
                size_t rowLines = 0;
                for (auto row = lineAt(table.end); table.end < text.size() && row.first.starts_with('|') && row.second != std::string_view::npos;
                     row = lineAt(table.end)) {
                    table.end = row.second + 1;
                    ++rowLines;
                }
                // The line after the rows: an empty one or none, else it would be a row too.
                const bool ended = table.end == text.size() || isBlank(lineAt(table.end).first);
                if (ended && table.end - table.rows >= smallest) found.push_back(table);
                // Past the rows, which open nothing; the last of them is not empty.
                line += 1 + rowLines;
                start = table.end;
                afterEmpty = false;
                continue;
            }
        }
        advance(states, content, afterEmpty);
        if (states.size() > 4) break;
        afterEmpty = indentOf(content).end == content.size();
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return found;
}

} // namespace quorvex::MarkdownCuts
