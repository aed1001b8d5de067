#include "Views/Markdown/MarkdownPageChunks.hpp"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Platform/Dispatch.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

namespace {

constexpr std::string_view bodyOpening = "<body>";

constexpr std::string_view bodyClosing = "</body>";

// One tag of the renderer's markup. The renderer escapes "<" and ">" in text and attribute values,
// so a tag ends at the first ">" after its "<"; a comment ends at "-->".
struct Tag {
    size_t begin = 0;
    size_t end = 0;
    bool closing = false;
    // A comment or an element without content (written "<br />" and the like).
    bool empty = false;
    std::string_view name;
};

bool isVoidElement(std::string_view name) {
    static const std::set<std::string_view> names{"area", "br", "col", "embed", "hr", "img", "input", "meta", "source", "wbr"};
    return names.count(name) != 0;
}

Tag readTag(std::string_view text, size_t at) {
    Tag tag;
    tag.begin = at;
    if (text.substr(at, 4) == "<!--") {
        const size_t close = text.find("-->", at + 4);
        tag.end = close == std::string_view::npos ? text.size() : close + 3;
        tag.empty = true;
        return tag;
    }
    const size_t close = text.find('>', at);
    tag.end = close == std::string_view::npos ? text.size() : close + 1;
    tag.closing = at + 1 < text.size() && text[at + 1] == '/';
    size_t nameEnd = at + 1 + (tag.closing ? 1 : 0);
    const size_t nameBegin = nameEnd;
    while (nameEnd < tag.end && std::isalnum(static_cast<unsigned char>(text[nameEnd]))) ++nameEnd;
    tag.name = text.substr(nameBegin, nameEnd - nameBegin);
    tag.empty = !tag.closing && (isVoidElement(tag.name) || (tag.end >= 2 && text[tag.end - 2] == '/'));
    return tag;
}

// The elements of the markup at one level, each with the line feed after it: [begin, end) pairs.
// The scan starts at from and stops at a closing tag of the level above (returned in stop).
std::vector<std::pair<size_t, size_t>> elementsOf(std::string_view text, size_t from, size_t& stop) {
    std::vector<std::pair<size_t, size_t>> elements;
    int depth = 0;
    size_t begin = from;
    size_t at = from;
    stop = text.size();
    while (true) {
        const size_t open = text.find('<', at);
        if (open == std::string_view::npos) break;
        const Tag tag = readTag(text, open);
        at = tag.end;
        if (tag.closing) {
            if (depth == 0) {
                stop = tag.begin;
                break;
            }
            --depth;
        } else if (!tag.empty) {
            ++depth;
        }
        if (depth == 0) {
            size_t end = tag.end;
            if (end < text.size() && text[end] == '\n') ++end;
            elements.emplace_back(begin, end);
            begin = at = end;
        }
    }
    if (stop == text.size() && begin < text.size()) elements.emplace_back(begin, text.size());
    return elements;
}

constexpr std::string_view sourcePosition = "data-sourcepos=\"";

// The start line written in the source position found at or after from; 0 when there is none.
int sourceLineAt(std::string_view html, size_t& from) {
    const size_t at = html.find(sourcePosition, from);
    if (at == std::string_view::npos) {
        from = html.size();
        return 0;
    }
    int line = 0;
    size_t i = at + sourcePosition.size();
    for (; i < html.size() && std::isdigit(static_cast<unsigned char>(html[i])); ++i) line = line * 10 + (html[i] - '0');
    from = i;
    return line;
}

int firstSourceLine(std::string_view html) {
    size_t from = 0;
    return sourceLineAt(html, from);
}

int largestSourceLine(std::string_view html) {
    int largest = 0;
    for (size_t from = 0; from < html.size();) largest = std::max(largest, sourceLineAt(html, from));
    return largest;
}

// The value of a tag's attribute, or nothing.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
    std::string key(1, ' ');
    key.append(name).append("=\"");
    const size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t begin = at + key.size();
    const size_t end = tag.find('"', begin);
    return tag.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// The opening tag with an attribute removed and another one put after its name.
std::string retagged(std::string_view tag, std::string_view removed, std::string_view added) {
    std::string text(tag);
    if (const auto value = attribute(tag, removed)) {
        std::string key(1, ' ');
        key.append(removed).append("=\"");
        const size_t at = text.find(key);
        text.erase(at, removed.size() + 3 + value->size() + 1);
    }
    size_t nameEnd = 1;
    while (nameEnd < text.size() && std::isalnum(static_cast<unsigned char>(text[nameEnd]))) ++nameEnd;
    if (!added.empty()) text.insert(nameEnd, std::string(1, ' ').append(added));
    return text;
}

// Whether text from at on holds closing tags alone, each maybe followed by a line feed: the end of
// one element, where a run of blocks would go on with the next one.
bool onlyClosingTags(std::string_view text, size_t at) {
    while (at < text.size()) {
        if (text[at] == '\n') {
            ++at;
            continue;
        }
        if (text[at] != '<') return false;
        const Tag tag = readTag(text, at);
        if (!tag.closing) return false;
        at = tag.end;
    }
    return true;
}

// A list (or the footnotes' section around one) larger than a piece, cut between its items. Each
// piece repeats the tags around the items; an ordered list's piece starts its numbering where the
// piece before it stopped, and only the first piece keeps the list's source position, so the
// scripts that look for lines see each line once. Nothing when the element is no such list.
std::vector<std::string> listPieces(std::string_view element, size_t pieceBytes) {
    const Tag outer = readTag(element, 0);
    if (outer.name != "ul" && outer.name != "ol" && outer.name != "section") return {};
    Tag list = outer;
    if (outer.name == "section") {
        const size_t open = element.find('<', outer.end);
        if (open == std::string_view::npos) return {};
        list = readTag(element, open);
        if (list.closing || (list.name != "ol" && list.name != "ul")) return {};
    }
    size_t itemsBegin = list.end;
    if (itemsBegin < element.size() && element[itemsBegin] == '\n') ++itemsBegin;
    size_t stop = 0;
    const auto items = elementsOf(element, itemsBegin, stop);
    if (items.size() < 2 || stop == element.size() || !onlyClosingTags(element, stop)) return {};
    const std::string_view suffix = element.substr(stop);
    const std::string_view listTag = element.substr(list.begin, list.end - list.begin);
    const std::string_view between = element.substr(outer.end, list.begin - outer.end);
    long number = 1;
    if (const auto start = attribute(listTag, "start")) number = std::strtol(std::string(*start).c_str(), nullptr, 10);

    std::vector<std::string> pieces;
    size_t first = 0;
    while (first < items.size()) {
        size_t last = first;
        size_t bytes = 0;
        while (last < items.size() && (last == first || bytes + (items[last].second - items[last].first) <= pieceBytes)) {
            bytes += items[last].second - items[last].first;
            ++last;
        }
        const bool continued = first > 0;
        const bool continues = last < items.size();
        std::string marks = std::string(continued ? "data-continued" : "") + (continued && continues ? " " : "") + (continues ? "data-continues" : "");
        const std::string_view outerTag = element.substr(0, outer.end);
        std::string piece = continued ? retagged(outerTag, "data-sourcepos", marks) : retagged(outerTag, "", marks);
        if (outer.name == "section") {
            piece += between;
            piece += list.name == "ol" ? retagged(listTag, "start", number == 1 ? "" : "start=\"" + std::to_string(number) + "\"")
                                       : std::string(listTag);
        } else if (list.name == "ol" && continued) {
            piece = retagged(piece, "start", "start=\"" + std::to_string(number) + "\"");
        }
        piece.reserve(piece.size() + 1 + (items[last - 1].second - items[first].first) + suffix.size());
        piece += '\n';
        piece += element.substr(items[first].first, items[last - 1].second - items[first].first);
        piece += suffix;
        pieces.push_back(std::move(piece));
        number += long(last - first);
        first = last;
    }
    return pieces;
}

// A table larger than a piece, cut between its rows: each piece a table of its own, the first with
// the header and the table's source position. Every piece names its table in data-table (by its
// first line), so that the page can give all of them the columns of the first it lays out; each
// piece but the last holds an even number of rows, so that the stripes go on as in one table.
// Nothing when the element is no such table.
// A table's opening tag, header and rows, and after them what is left of the markup it was read
// from: "</tbody>" and closing tags for a whole table.
struct TableParts {
    std::string_view tableTag;
    std::string_view header;
    std::vector<std::string_view> rows;
    std::string_view rest;
};

// The rows of a table's body from at on, to its end or the body's closing tag; nothing when they
// are not whole rows alone.
std::optional<std::vector<std::string_view>> rowsOf(std::string_view markup, size_t at, std::string_view& rest) {
    size_t stop = 0;
    std::vector<std::string_view> rows;
    for (const auto& [begin, end] : elementsOf(markup, at, stop)) {
        const std::string_view row = markup.substr(begin, end - begin);
        if (!row.starts_with("<tr")) return std::nullopt;
        rows.push_back(row);
    }
    rest = markup.substr(stop);
    return rows;
}

// The opening, header and rows of a table's markup, which may stop after any row.
std::optional<TableParts> tablePartsOf(std::string_view element) {
    const Tag table = readTag(element, 0);
    if (table.name != "table") return std::nullopt;
    size_t begin = table.end;
    if (begin < element.size() && element[begin] == '\n') ++begin;
    TableParts parts{element.substr(0, table.end), {}, {}, {}};
    if (element.substr(begin, 6) == "<thead") {
        const Tag head = readTag(element, begin);
        const size_t close = element.find("</thead>", head.end);
        if (close == std::string_view::npos) return std::nullopt;
        size_t end = close + 8;
        if (end < element.size() && element[end] == '\n') ++end;
        parts.header = element.substr(begin, end - begin);
        begin = end;
    }
    if (element.substr(begin, 7) != "<tbody>") return std::nullopt;
    begin += 7;
    if (begin < element.size() && element[begin] == '\n') ++begin;
    std::optional<std::vector<std::string_view>> rows = rowsOf(element, begin, parts.rest);
    if (!rows) return std::nullopt;
    parts.rows = std::move(*rows);
    return parts;
}

// A table's pieces from its parts; released(row) is told after each piece the first row of the
// next.
std::vector<std::string> tablePiecesOf(const TableParts& parts, size_t pieceBytes, const std::function<void(size_t)>& released = {}) {
    const std::vector<std::string_view>& rows = parts.rows;
    // Kept: the markup it is in may be released before the last piece.
    const std::string tableTag(parts.tableTag);
    std::string_view header = parts.header;
    size_t at = 0;
    const std::string key = "data-table=\"" + std::to_string(sourceLineAt(tableTag, at)) + "\"";

    std::vector<std::string> pieces;
    size_t first = 0;
    while (first < rows.size()) {
        size_t last = first;
        size_t bytes = header.size();
        while (last < rows.size() && (last - first < 2 || bytes + rows[last].size() <= pieceBytes)) {
            bytes += rows[last].size();
            ++last;
        }
        if (last < rows.size() && (last - first) % 2 == 1) --last;
        const bool continued = first > 0;
        const bool continues = last < rows.size();
        std::string marks = std::string(continued ? "data-continued " : "") + (continues ? "data-continues " : "") + key;
        std::string piece = continued ? retagged(tableTag, "data-sourcepos", marks) : retagged(tableTag, "", marks);
        // Made to its size: a piece is kept as it is made, for as long as the page is shown.
        piece.reserve(piece.size() + bytes + 32);
        piece += '\n';
        if (!continued) piece += header;
        piece += "<tbody>\n";
        for (size_t row = first; row < last; ++row) piece += rows[row];
        piece += "</tbody>\n</table>\n";
        pieces.push_back(std::move(piece));
        first = last;
        header = {};
        if (released) released(first);
    }
    return pieces;
}

// A table larger than a piece, cut between its rows: each piece a table of its own, the first with
// the header and the table's source position. Every piece names its table in data-table (by its
// first line), so that the page can give all of them the columns of the first it lays out; each
// piece but the last holds an even number of rows, so that the stripes go on as in one table.
// Nothing when the element is no such table.
std::vector<std::string> tablePieces(std::string_view element, size_t pieceBytes) {
    const std::optional<TableParts> parts = tablePartsOf(element);
    if (!parts || parts->rows.size() < 4 || !parts->rest.starts_with("</tbody>") || !onlyClosingTags(parts->rest, 0)) return {};
    return tablePiecesOf(*parts, pieceBytes);
}

// The same for a table given in blocks [first, first + count), each freed once its rows are in
// pieces; nothing, and every block kept, when they are no such table.
std::vector<std::string> tablePieces(std::vector<std::string>& blocks, size_t first, size_t count, size_t pieceBytes) {
    std::optional<TableParts> parts = tablePartsOf(blocks[first]);
    if (!parts) return {};
    // The block that holds each row.
    std::vector<size_t> blockOf(parts->rows.size(), first);
    for (size_t b = first + 1; b < first + count; ++b) {
        if (!parts->rest.empty()) return {};
        const std::optional<std::vector<std::string_view>> rows = rowsOf(blocks[b], 0, parts->rest);
        if (!rows) return {};
        parts->rows.insert(parts->rows.end(), rows->begin(), rows->end());
        blockOf.resize(parts->rows.size(), b);
    }
    if (parts->rows.size() < 4 || !parts->rest.starts_with("</tbody>") || !onlyClosingTags(parts->rest, 0)) return {};
    size_t freed = first;
    size_t untrimmed = 0;
    return tablePiecesOf(*parts, pieceBytes, [&](size_t next) {
        const size_t until = next < blockOf.size() ? blockOf[next] : first + count;
        for (; freed < until; ++freed) {
            untrimmed += blocks[freed].size();
            std::string().swap(blocks[freed]);
        }
        // The blocks were made on other threads, whose arenas keep what is freed here.
        if (untrimmed >= LargeBuffers::freedBetweenReleases) {
            LargeBuffers::releaseFreedMemory();
            untrimmed = 0;
        }
    });
}

// The pieces of a block larger than a piece: a list cut between its items, a table between its
// rows (a table's pieces are smaller: laying out a row of cells costs far more than a line of text
// of the same markup, and its rows take the same height each), a run of short blocks (as the
// renderer joins them) into its blocks, those larger than a piece cut so too. Nothing where the
// block cannot be cut.
std::vector<std::string> piecesOf(std::string_view block, size_t pieceBytes) {
    const auto cutAlone = [pieceBytes](std::string_view element) {
        std::vector<std::string> pieces = listPieces(element, pieceBytes);
        if (pieces.empty()) pieces = tablePieces(element, std::max<size_t>(pieceBytes / 8, 1));
        return pieces;
    };
    std::vector<std::string> pieces = cutAlone(block);
    if (!pieces.empty()) return pieces;
    size_t stop = 0;
    const auto elements = elementsOf(block, 0, stop);
    if (elements.size() < 2 || stop != block.size()) return {};
    for (const auto& [begin, end] : elements) {
        const std::string_view element = block.substr(begin, end - begin);
        std::vector<std::string> cut = element.size() > pieceBytes ? cutAlone(element) : std::vector<std::string>();
        if (cut.empty()) pieces.emplace_back(element);
        else std::move(cut.begin(), cut.end(), std::back_inserter(pieces));
    }
    return pieces;
}

// Whether markup is white space alone.
bool isBlank(std::string_view html) { return html.find_first_not_of(" \n") == std::string_view::npos; }

// Whether a piece is one of a table cut into pieces, which stands in a piece of the page by itself.
bool isTablePiece(std::string_view piece) {
    if (piece.rfind("<table", 0) != 0) return false;
    const Tag tag = readTag(piece, 0);
    return attribute(piece.substr(0, tag.end), "data-table").has_value();
}

// The text of markup: tags left out, the renderer's character references decoded.
QString textOf(std::string_view html) {
    std::string text;
    for (size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            i = readTag(html, i).end;
        } else if (html[i] == '&') {
            const size_t end = html.find(';', i);
            const std::string_view name = html.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
            static const std::map<std::string_view, std::string_view> named{{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}};
            if (const auto it = named.find(name); it != named.end()) {
                text += it->second;
            } else if (!name.empty() && name[0] == '#') {
                const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
                const char32_t code = char32_t(std::strtoul(std::string(name.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10));
                text += QString::fromUcs4(&code, 1).toStdString();
            } else {
                text += html.substr(i, name.size() + 2);
            }
            i = end == std::string_view::npos ? html.size() : end + 1;
        } else {
            text += html[i++];
        }
    }
    return QString::fromStdString(text);
}

// A heading's name as links spell it, in UTF-8: its text trimmed and in lower case, without
// punctuation or symbols, spaces as hyphens.
std::string headingName(std::string_view inner) {
    // Plain ASCII text, as most headings are, without the way through UTF-16.
    if (std::all_of(inner.begin(), inner.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '<' && c != '&'; })) {
        constexpr std::string_view space = " \t\n\r\v\f";
        const size_t begin = inner.find_first_not_of(space);
        if (begin == std::string_view::npos) return {};
        std::string name;
        for (const char c : inner.substr(begin, inner.find_last_not_of(space) + 1 - begin)) {
            if (c >= 'A' && c <= 'Z') name += char(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') name += c;
            else if (c == ' ') name += '-';
        }
        return name;
    }
    const QString text = textOf(inner).trimmed().toLower();
    QString name;
    for (const char32_t code : text.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        const bool kept = (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other) ||
                          (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other) ||
                          category == QChar::Punctuation_Connector || code == U'-' || code == U' ';
        if (kept) name += code == U' ' ? QStringLiteral("-") : QString::fromUcs4(&code, 1);
    }
    return name.toStdString();
}

// Every element identifier in markup, decoded.
std::vector<std::string> namesIn(std::string_view html) {
    std::vector<std::string> names;
    for (size_t at = html.find(" id=\""); at != std::string_view::npos; at = html.find(" id=\"", at + 1)) {
        const size_t begin = at + 5;
        const size_t end = html.find('"', begin);
        if (end == std::string_view::npos) break;
        const std::string_view name = html.substr(begin, end - begin);
        names.push_back(name.find('&') == std::string_view::npos ? std::string(name) : textOf(name).toStdString());
    }
    return names;
}

// Adds the characters of text as the page shows them to count: runs of white space count once,
// and only between other characters (space carries a run at the end of one text over to the next);
// a character reference counts once.
void countShown(std::string_view text, int64_t& count, bool& space) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == ' ' || byte == '\n' || byte == '\t') {
            space = true;
            continue;
        }
        if (UTF8::isContinuation(byte)) continue;
        count += space && count > 0 ? 2 : 1;
        space = false;
        if (byte == '&') {
            const size_t end = text.find(';', i);
            if (end != std::string_view::npos && end - i <= 32) i = end;
        }
    }
}

// A heading's name and where it goes in its block: after the tag's name.
struct HeadingName {
    size_t at = 0;
    std::string name;
};

// The names of every heading of the page's blocks, as nameHeadings gives them, block by block.
std::vector<std::vector<HeadingName>> headingNames(const std::vector<std::string>& blocks) {
    // What each block holds: the names already given in it (the footnotes' and their references'),
    // and each heading with text, where its name goes and the name its text makes.
    struct Heading {
        size_t at = 0;
        std::string base;
    };
    struct Found {
        std::vector<std::string> names;
        std::vector<Heading> headings;
    };
    std::vector<Found> found(blocks.size());
    Dispatch::concurrentRanges(blocks.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const std::string_view block = blocks[i];
            found[i].names = namesIn(block);
            for (size_t at = block.find("<h"); at != std::string_view::npos; at = block.find("<h", at + 2)) {
                if (at + 3 >= block.size() || block[at + 2] < '1' || block[at + 2] > '6') continue;
                const Tag tag = readTag(block, at);
                if (tag.name.size() != 2 || tag.empty) continue;
                const std::string closing = "</" + std::string(tag.name) + ">";
                const size_t close = block.find(closing, tag.end);
                if (close == std::string_view::npos) break;
                std::string base = headingName(block.substr(tag.end, close - tag.end));
                if (!base.empty()) found[i].headings.push_back({tag.begin + 3, std::move(base)});
            }
        }
    });
    // Names in the page's order: a name already taken gets the next free number. The renderer
    // names only notes and their references, "fn-…" and "fnref-…": their names are looked at only
    // when a heading's name could be one of them (a page may hold hundreds of thousands).
    std::unordered_set<std::string> taken;
    const bool likeNotes = std::any_of(found.begin(), found.end(), [](const Found& block) {
        return std::any_of(block.headings.begin(), block.headings.end(), [](const Heading& heading) { return heading.base.rfind("fn", 0) == 0; });
    });
    const bool otherNames = std::any_of(found.begin(), found.end(), [](const Found& block) {
        return std::any_of(block.names.begin(), block.names.end(), [](const std::string& name) { return name.rfind("fn", 0) != 0; });
    });
    if (likeNotes || otherNames)
        for (const Found& block : found) taken.insert(block.names.begin(), block.names.end());
    // Where every heading's text makes a name no other heading's makes and nothing has taken, the
    // names are those texts: the usual page, whose many headings then need no count each.
    const bool distinct = [&] {
        size_t headings = 0;
        for (const Found& block : found) headings += block.headings.size();
        std::unordered_set<std::string_view> bases;
        bases.reserve(headings);
        for (const Found& block : found)
            for (const Heading& heading : block.headings)
                if (!bases.insert(heading.base).second || taken.count(heading.base)) return false;
        return true;
    }();
    std::vector<std::vector<HeadingName>> names(blocks.size());
    std::unordered_map<std::string, int> next;
    for (size_t i = 0; i < found.size(); ++i)
        for (Heading& heading : found[i].headings) {
            if (distinct) {
                names[i].push_back({heading.at, std::move(heading.base)});
                continue;
            }
            int& n = next[heading.base];
            std::string name = n ? heading.base + '-' + std::to_string(n) : heading.base;
            while (taken.count(name)) name = heading.base + '-' + std::to_string(++n);
            ++n;
            taken.insert(name);
            names[i].push_back({heading.at, std::move(name)});
        }
    return names;
}

// Appends block to text with the names of its headings put in.
void appendNamed(std::string& text, std::string_view block, const std::vector<HeadingName>& names) {
    size_t copied = 0;
    for (const HeadingName& heading : names) {
        // Names hold letters, digits, hyphens and underscores only: nothing to escape.
        text.append(block, copied, heading.at - copied);
        text.append(" id=\"").append(heading.name).append("\"");
        copied = heading.at;
    }
    text.append(block, copied);
}

// Puts the names into the block, which they then leave.
void nameIn(std::string& block, std::vector<HeadingName>& names) {
    if (names.empty()) return;
    std::string named;
    named.reserve(block.size() + 64 * names.size());
    appendNamed(named, block, names);
    block = std::move(named);
    names.clear();
}

} // namespace

MarkdownPageChunks::Sketch MarkdownPageChunks::Sketch::of(std::string_view html) {
    Sketch sketch;
    struct Open {
        std::string_view name;
        int64_t characters = 0;
        bool space = false;
        int newlines = 0;
        bool inNotes = false;
    };
    std::vector<Open> open;
    const auto holdsText = [](std::string_view name) {
        return name == "p" || name == "li" || name == "td" || name == "th" || name == "pre" ||
               (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
    };
    const auto close = [&](const Open& element) {
        const std::string_view name = element.name;
        if (name == "p" && element.inNotes) {
            ++sketch.notes;
            sketch.noteCharacters += element.characters;
        } else if (name == "p") {
            ++sketch.paragraphs;
            sketch.paragraphCharacters += element.characters;
        } else if (name == "li" && element.characters > 0) {
            ++sketch.items;
            sketch.itemCharacters += element.characters;
        } else if (name == "pre") {
            sketch.codeLines += std::max(element.newlines, 1);
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            ++sketch.headings[size_t(name[1] - '1')];
        }
    };
    for (size_t at = 0; at < html.size();) {
        if (html[at] != '<') {
            const size_t end = std::min(html.find('<', at), html.size());
            const std::string_view text = html.substr(at, end - at);
            at = end;
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (!holdsText(it->name)) continue;
                if (it->name == "pre") it->newlines += int(std::count(text.begin(), text.end(), '\n'));
                else countShown(text, it->characters, it->space);
                break;
            }
            continue;
        }
        const Tag tag = readTag(html, at);
        at = tag.end;
        if (tag.closing) {
            // Closes the innermost element of that name and whatever was left open inside it.
            for (size_t i = open.size(); i-- > 0;) {
                if (open[i].name != tag.name) continue;
                while (open.size() > i) {
                    close(open.back());
                    open.pop_back();
                }
                break;
            }
            continue;
        }
        const std::string_view name = tag.name;
        if (name == "table") ++sketch.tables;
        else if (name == "tr") ++sketch.rows;
        else if (name == "pre") ++sketch.codeBlocks;
        else if (name == "hr") ++sketch.rules;
        else if (name == "img") ++sketch.images;
        else if (name == "ul" || name == "ol") ++sketch.lists;
        if (tag.empty) continue;
        const bool notes = (!open.empty() && open.back().inNotes) ||
                           (name == "section" && html.substr(tag.begin, tag.end - tag.begin).find("class=\"footnotes\"") != std::string_view::npos);
        open.push_back({name, 0, false, 0, notes});
    }
    while (!open.empty()) {
        close(open.back());
        open.pop_back();
    }
    return sketch;
}

std::string MarkdownPageChunks::Sketch::text() const {
    std::string text = std::to_string(paragraphs) + ' ' + std::to_string(paragraphCharacters) + ' ' + std::to_string(items) + ' ' +
                       std::to_string(itemCharacters) + ' ' + std::to_string(lists);
    for (const int count : headings) text += ' ' + std::to_string(count);
    for (const int64_t count : {int64_t(tables), int64_t(rows), int64_t(codeBlocks), int64_t(codeLines), int64_t(rules), int64_t(notes),
                                noteCharacters, int64_t(images)})
        text += ' ' + std::to_string(count);
    return text;
}

MarkdownRenderer::PageBlocks MarkdownPageChunks::blocksOf(std::string_view page) {
    const size_t open = page.find(bodyOpening);
    const size_t close = page.rfind(bodyClosing);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {{}, {std::string(page)}, {}};
    size_t bodyBegin = open + bodyOpening.size();
    if (bodyBegin < page.size() && page[bodyBegin] == '\n') ++bodyBegin;
    MarkdownRenderer::PageBlocks blocks{std::string(page.substr(0, bodyBegin)), {}, std::string(page.substr(close))};
    const std::string_view body = page.substr(bodyBegin, close - bodyBegin);
    size_t stop = 0;
    for (const auto& [begin, end] : elementsOf(body, 0, stop)) blocks.blocks.emplace_back(body.substr(begin, end - begin));
    if (stop < body.size()) blocks.blocks.emplace_back(body.substr(stop));
    return blocks;
}

MarkdownPageChunks MarkdownPageChunks::split(MarkdownRenderer::PageBlocks page, size_t chunkBytes, bool namingHeadings) {
    MarkdownPageChunks result;
    result.head = std::move(page.head);
    result.tail = std::move(page.tail);
    std::vector<std::string>& blocks = page.blocks;
    // The names of the headings go in as the blocks are joined into pieces: in copies of their own
    // beforehand, every block of the page would be held twice for a moment. A block that is cut or
    // joined to others first takes its names before.
    std::vector<std::vector<HeadingName>> names = namingHeadings ? headingNames(blocks) : std::vector<std::vector<HeadingName>>(blocks.size());
    // Blocks larger than a piece, cut where they can be.
    std::vector<std::vector<std::string>> cut(blocks.size());
    // A table given in several blocks is cut from them, each freed as it goes; one that cannot be
    // is joined into its first block.
    std::vector<uint8_t> joined(blocks.size());
    for (const auto& [first, count] : page.tables) {
        if (count < 2 || first + count > blocks.size()) continue;
        for (size_t b = first; b < first + count; ++b) nameIn(blocks[b], names[b]);
        cut[first] = tablePieces(blocks, first, count, std::max<size_t>(chunkBytes / 8, 1));
        if (cut[first].empty())
            for (size_t b = first + 1; b < first + count; ++b) blocks[first] += std::exchange(blocks[b], {});
        std::fill(joined.begin() + std::ptrdiff_t(first) + 1, joined.begin() + std::ptrdiff_t(first + count), 1);
        if (!cut[first].empty()) joined[first] = 1;
    }
    // Which blocks are white space alone, found here too: below, the blocks are gone through in
    // order, and reading each one's text there would wait for memory at every block.
    std::vector<uint8_t> blankBlocks(blocks.size());
    std::atomic<bool> largeCut{false};
    Dispatch::concurrentRanges(blocks.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            if (joined[i]) {
                blankBlocks[i] = true;
            } else if (blocks[i].size() <= chunkBytes) {
                blankBlocks[i] = isBlank(blocks[i]);
            } else {
                nameIn(blocks[i], names[i]);
                cut[i] = piecesOf(blocks[i], chunkBytes);
                // Its pieces hold it all now: a table of many rows is tens of megabytes.
                if (!cut[i].empty()) {
                    std::string().swap(blocks[i]);
                    largeCut.store(true);
                }
            }
    });
    // The blocks of tables that came in stretches are freed, in the arenas of the threads that
    // made them; so is any block cut into pieces (a large page's notes), which the allocator may
    // keep too.
    if (!page.tables.empty() || largeCut.load()) LargeBuffers::releaseFreedMemory();
    std::vector<std::string> elements;
    // The pieces of tables, each a piece by itself; which elements are blank; the names each one
    // takes as it is joined.
    std::vector<bool> alone;
    std::vector<uint8_t> blank;
    std::vector<std::vector<HeadingName>> elementNames;
    elements.reserve(blocks.size());
    blank.reserve(blocks.size());
    elementNames.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        // The blocks a table was cut from, but its first, which holds its pieces now.
        if (joined[i] && cut[i].empty()) continue;
        if (cut[i].empty()) {
            blank.push_back(blankBlocks[i]);
            alone.push_back(false);
            elements.push_back(std::move(blocks[i]));
            elementNames.push_back(std::move(names[i]));
        }
        for (std::string& piece : cut[i]) {
            blank.push_back(isBlank(piece));
            alone.push_back(isTablePiece(piece));
            elements.push_back(std::move(piece));
            elementNames.emplace_back();
        }
    }
    // Where each piece begins: a block that would take its piece past the size begins the next,
    // and white space between blocks stays with the block before it.
    // Their sizes as joined, with the names of their headings.
    const auto namedSize = [&](size_t i) {
        size_t size = elements[i].size();
        for (const HeadingName& heading : elementNames[i]) size += heading.name.size() + 6;
        return size;
    };
    std::vector<size_t> starts{0};
    size_t bytes = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        const bool apart = alone[i] || (i > 0 && alone[i - 1]);
        if (!blank[i] && bytes > 0 && (apart || bytes + namedSize(i) > chunkBytes)) {
            starts.push_back(i);
            bytes = 0;
        }
        bytes += namedSize(i);
    }
    starts.push_back(elements.size());
    result.chunks.resize(starts.size() - 1);
    Dispatch::concurrentRanges(result.chunks.size(), [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            Chunk& piece = result.chunks[c];
            if (starts[c + 1] - starts[c] == 1 && elementNames[starts[c]].empty()) {
                piece.html = std::move(elements[starts[c]]);
            } else {
                size_t size = 0;
                for (size_t i = starts[c]; i < starts[c + 1]; ++i) size += namedSize(i);
                piece.html.reserve(size);
                for (size_t i = starts[c]; i < starts[c + 1]; ++i) {
                    appendNamed(piece.html, elements[i], elementNames[i]);
                    std::string().swap(elements[i]);
                }
            }
            piece.firstLine = firstSourceLine(piece.html);
            piece.names = namesIn(piece.html);
            piece.largestLine = largestSourceLine(piece.html);
            piece.sketch = Sketch::of(piece.html);
        }
    });
    // A piece without a block of its own follows the line of the one before it.
    for (size_t i = 1; i < result.chunks.size(); ++i)
        if (result.chunks[i].firstLine == 0) result.chunks[i].firstLine = result.chunks[i - 1].firstLine;
    return result;
}

std::string MarkdownPageChunks::shell() const {
    // Pieces of a list stand one after the other as one list; the first piece's first block
    // keeps the page's top margin rule.
    static const std::string style =
        "<style>body > [data-chunk]:first-child > :first-child { margin-top: 0; }\n"
        "[data-continues], [data-continues] > ol, [data-continues] > ul { margin-bottom: 0; }\n"
        "[data-continued] { border-top: 0; }\n"
        "table[data-continued] tr:first-child > * { border-top: 0; }</style>\n";
    std::string page = head;
    if (const size_t at = page.rfind("</head>"); at != std::string::npos) page.insert(at, style);
    for (size_t i = 0; i < chunks.size(); ++i) {
        // About a pixel for every ten bytes of markup, until the page sizes it from its sketch.
        page += "<div data-chunk=\"" + std::to_string(i) + "\" data-pending data-line=\"" + std::to_string(chunks[i].firstLine) +
                "\" data-sketch=\"" + chunks[i].sketch.text() + "\" style=\"height: " + std::to_string(chunks[i].html.size() / 10 + 1) +
                "px\"></div>\n";
    }
    page += tail;
    return page;
}

std::string MarkdownPageChunks::nameHeadings(std::string_view page) {
    std::vector<std::string> blocks{std::string(page)};
    nameHeadings(blocks);
    return std::move(blocks.front());
}

void MarkdownPageChunks::nameHeadings(std::vector<std::string>& blocks) {
    std::vector<std::vector<HeadingName>> names = headingNames(blocks);
    Dispatch::concurrentRanges(blocks.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) nameIn(blocks[i], names[i]);
    });
}

} // namespace quorvex
