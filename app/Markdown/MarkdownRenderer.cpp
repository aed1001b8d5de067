#include "Markdown/MarkdownRenderer.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Markdown/MarkdownCuts.hpp"
#include "Platform/Dispatch.hpp"

namespace quorvex::MarkdownRenderer {

namespace {

// Source positions for scroll sync, footnotes; nothing else. Without the unsafe option the
// library drops raw HTML and javascript:/vbscript:/file:/data: (non-image) links itself.
constexpr int options = CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES;
static_assert(options == 0x2002);

// The tag filter is not needed: raw HTML never reaches the output at all.
constexpr const char* extensionNames[] = {"table", "strikethrough", "autolink", "tasklist"};

void ensureExtensionsRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Before it parses a document's inlines the library marks its extensions' trigger characters in
// one table of the process, and it clears them after; so a parse that ends clears them under
// another still running, which then misses strikethrough and bare addresses. Where the library
// calls the stand-in in Linked/MarkdownLibraryTriggers.cpp instead, they stay marked and parses
// run side by side; elsewhere, one at a time.
std::mutex libraryMutex;
std::atomic<bool> triggersMarkedHere{false};

} // namespace

void noteTriggersMarkedHere() { triggersMarkedHere.store(true); }

const char* const styleSheet = R"css(:root {
    color-scheme: light dark;
    --text: #1f2328;
    --secondary: #59636e;
    --border: #d1d9e0;
    --code-background: rgba(129, 139, 152, 0.12);
    --link: #0969da;
}
@media (prefers-color-scheme: dark) {
    :root {
        --text: #e6edf3;
        --secondary: #9198a1;
        --border: #3d444d;
        --code-background: rgba(101, 108, 118, 0.2);
        --link: #4493f8;
    }
}
html { background: Canvas; }
body {
    font: 15px/1.6 -apple-system, system-ui, sans-serif;
    color: var(--text);
    max-width: 52em;
    margin: 0 auto;
    padding: 24px 32px 48px;
    overflow-wrap: break-word;
}
h1, h2, h3, h4, h5, h6 { margin: 1.5em 0 0.6em; line-height: 1.25; font-weight: 600; }
h1 { font-size: 2em; padding-bottom: 0.3em; border-bottom: 1px solid var(--border); }
h2 { font-size: 1.5em; padding-bottom: 0.3em; border-bottom: 1px solid var(--border); }
h3 { font-size: 1.25em; }
h4 { font-size: 1em; }
h5 { font-size: 0.875em; }
h6 { font-size: 0.85em; color: var(--secondary); }
body > :first-child { margin-top: 0; }
p, ul, ol, blockquote, pre, table { margin: 0 0 1em; }
a { color: var(--link); text-decoration: none; }
a:hover { text-decoration: underline; }
ul, ol { padding-left: 2em; }
li + li { margin-top: 0.25em; }
li > input[type="checkbox"] { margin: 0 0.4em 0 -1.4em; vertical-align: middle; }
ul:has(> li > input[type="checkbox"]) { list-style: none; }
blockquote { margin-left: 0; padding: 0 1em; color: var(--secondary); border-left: 0.25em solid var(--border); }
code, pre { font-family: ui-monospace, SFMono-Regular, Menlo, monospace; font-size: 0.875em; }
code { padding: 0.2em 0.4em; border-radius: 6px; background: var(--code-background); }
pre { padding: 1em; overflow: auto; line-height: 1.45; border-radius: 6px; background: var(--code-background); }
pre code { padding: 0; font-size: 1em; background: none; }
table { border-collapse: collapse; display: block; overflow: auto; }
th, td { padding: 6px 13px; border: 1px solid var(--border); }
th { font-weight: 600; }
tr:nth-child(2n) td { background: var(--code-background); }
hr { height: 0.25em; margin: 1.5em 0; border: 0; background: var(--border); }
img { max-width: 100%; }
.footnotes { font-size: 0.875em; color: var(--secondary); border-top: 1px solid var(--border); })css";

namespace {

using ParserHandle = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
using NodeHandle = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

// The parsers of a document's parts with their trees, released together (the trees first).
struct Parsed {
    std::vector<ParserHandle> parsers;
    std::vector<NodeHandle> roots;
    // The notes, and runs of blocks, when moved out of the document.
    NodeHandle notes{nullptr, cmark_node_free};
    std::vector<NodeHandle> runs;
    // What each part parsed past its end.
    std::vector<NodeHandle> dropped;
    // Whether the parts numbered their notes' references each by itself.
    bool numbersNotesAgain = false;
    // Whether the parts were parsed with the definitions of the notes they cite in place of the
    // last part.
    bool definesCitedNotesOnly = false;
    ~Parsed() {
        runs.clear();
        notes.reset();
        dropped.clear();
        roots.clear();
        parsers.clear();
    }
};

// Parts smaller than this are not worth a parser of their own; at most one part a processor
// unless told otherwise.
size_t smallestPart = size_t(256) << 10;
size_t mostParts = 0;

// Parses part as the document's lines from firstLine (from 0) on: the lines above it are fed
// empty, which costs little and keeps the source positions those of the whole document, but for
// the first, which is topLine when given. Then the lines of after, if any, after an empty line.
void parsePart(ByteView part, size_t firstLine, ParserHandle& parser, NodeHandle& root, ByteView after = {},
               std::string_view topLine = {}) {
    parser.reset(cmark_parser_new(options));
    for (const char* name : extensionNames) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    static const std::string emptyLines(size_t(64) << 10, '\n');
    size_t left = firstLine;
    if (!topLine.empty() && left) {
        cmark_parser_feed(parser.get(), topLine.data(), topLine.size());
        cmark_parser_feed(parser.get(), "\n", 1);
        --left;
    }
    while (left) {
        const size_t count = std::min(left, emptyLines.size());
        cmark_parser_feed(parser.get(), emptyLines.data(), count);
        left -= count;
    }
    cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(part.data()), part.size());
    if (!after.empty()) {
        const bool ended = !part.empty() && (part.back() == '\n' || part.back() == '\r');
        cmark_parser_feed(parser.get(), emptyLines.data(), ended ? 1 : 2);
        cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(after.data()), after.size());
    }
    root.reset(cmark_parser_finish(parser.get()));
}

std::string render(cmark_node* node, cmark_parser* parser) {
    std::string text;
    if (char* rendered = cmark_render_html(node, options, cmark_parser_get_syntax_extensions(parser))) {
        text = rendered;
        std::free(rendered);
    }
    return text;
}

// How the library writes a reference to a note: the note's name (as in an address), its number,
// and, from the second reference to it on, which reference it is.
constexpr std::string_view noteReferenceStart = "<sup class=\"footnote-ref\"><a href=\"#fn-";
constexpr std::string_view noteReferenceName = "\" id=\"fnref-";
constexpr std::string_view noteReferenceNumber = "\" data-footnote-ref>";
constexpr std::string_view noteReferenceEnd = "</a></sup>";

size_t digitsAt(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end;
}

// The note a reference written at text's start refers to, and where the reference ends; nothing
// where it is not written as expected.
std::optional<std::pair<std::string_view, size_t>> noteReferenceAt(std::string_view text) {
    if (!text.starts_with(noteReferenceStart)) return std::nullopt;
    const size_t nameEnd = text.find('"', noteReferenceStart.size());
    if (nameEnd == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(noteReferenceStart.size(), nameEnd - noteReferenceStart.size());
    size_t at = nameEnd;
    if (text.substr(at, noteReferenceName.size()) != noteReferenceName || text.substr(at + noteReferenceName.size(), name.size()) != name)
        return std::nullopt;
    at += noteReferenceName.size() + name.size();
    if (at < text.size() && text[at] == '-') at = digitsAt(text, at + 1);
    if (text.substr(at, noteReferenceNumber.size()) != noteReferenceNumber) return std::nullopt;
    at = digitsAt(text, at + noteReferenceNumber.size());
    if (text.substr(at, noteReferenceEnd.size()) != noteReferenceEnd) return std::nullopt;
    return std::pair{name, at + noteReferenceEnd.size()};
}

// The names of the notes the references under root cite, in order; nothing where a name is not
// spelled in an address as in the document (escaped), which the names are then cited by again.
std::optional<std::vector<std::string>> notesCited(cmark_node* root, cmark_parser* parser) {
    std::vector<std::string> names;
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> walk(cmark_iter_new(root), cmark_iter_free);
    for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(walk.get());
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_FOOTNOTE_REFERENCE) continue;
        const std::string written = render(node, parser);
        const auto reference = noteReferenceAt(written);
        if (!reference || reference->first.find_first_of("%&") != std::string_view::npos) return std::nullopt;
        names.emplace_back(reference->first);
    }
    return names;
}

// The notes' references in the first count blocks numbered across them all, as the library numbers
// them in one document: each note by its first reference, each reference by how many to its note
// came before. False where a reference is not written as expected.
bool numberNotesAgain(std::vector<std::string>& blocks, size_t count) {
    std::unordered_map<std::string, std::pair<int, int>> notes; // number, references so far
    int numbered = 0;
    for (size_t i = 0; i < count; ++i) {
        std::string& block = blocks[i];
        size_t at = block.find(noteReferenceStart);
        if (at == std::string::npos) continue;
        std::string text;
        text.reserve(block.size() + 64);
        size_t copied = 0;
        for (; at != std::string::npos; at = block.find(noteReferenceStart, at)) {
            const auto reference = noteReferenceAt(std::string_view(block).substr(at));
            if (!reference) return false;
            auto& [number, references] = notes[std::string(reference->first)];
            if (!number) number = ++numbered;
            ++references;
            text.append(block, copied, at - copied);
            text += noteReferenceStart;
            text += reference->first;
            text += noteReferenceName;
            text += reference->first;
            if (references > 1) text += "-" + std::to_string(references);
            text += noteReferenceNumber;
            text += std::to_string(number);
            text += noteReferenceEnd;
            at += reference->second;
            copied = at;
        }
        text.append(block, copied);
        block = std::move(text);
    }
    return true;
}

// The labels of the notes the last part defines, when it can define nothing else: every "]:" in it
// closes a label that a line starts with, "[^" and no space or bracket in between. A part then
// needs only the definitions of the notes it may cite, not the whole last part, whose notes it
// would parse again only to drop them. A line taken here that the library takes for text (in
// fenced code, say) defines a note the document does not have, which the page then finds cited
// without its note (see notesAllFound).
std::optional<std::vector<std::string_view>> noteLabels(std::string_view lastPart) {
    std::vector<std::string_view> labels;
    for (size_t at = lastPart.find("]:"); at != std::string_view::npos; at = lastPart.find("]:", at + 2)) {
        const size_t line = lastPart.rfind('\n', at) + 1; // 0 on the first line
        if (lastPart.compare(line, 2, "[^") != 0 || at <= line + 2) return std::nullopt;
        const std::string_view label = lastPart.substr(line + 2, at - line - 2);
        if (label.find_first_of("] \t\r\n") != std::string_view::npos || label.find('\0') != std::string_view::npos)
            return std::nullopt;
        labels.push_back(label);
    }
    return labels;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
    return lower;
}

// Definitions of the labels part may cite, of those defined: a reference writes its label after
// "[^", and the library matches labels ignoring case. Beyond ASCII its case folding is the
// library's own, so every label is defined then; a definition too many is dropped with the rest.
std::string definitionsCitable(std::string_view part, const std::vector<std::string_view>& labels) {
    std::unordered_set<std::string> cited;
    bool all = false;
    for (size_t at = part.find("[^"); at != std::string_view::npos && !all; at = part.find("[^", at + 2)) {
        const size_t end = part.find_first_of("]\n", at + 2);
        const std::string_view label = part.substr(at + 2, (end == std::string_view::npos ? part.size() : end) - at - 2);
        all = !isAscii(label);
        cited.insert(lowered(label));
    }
    std::string definitions;
    for (const std::string_view label : labels) {
        if (!all && isAscii(label) && !cited.contains(lowered(label))) continue;
        definitions += "[^";
        definitions += label;
        definitions += "]: x\n\n";
    }
    return definitions;
}

// Whether every note the blocks cite has its item in notes, the rendered notes' section.
bool notesAllFound(const std::vector<std::string>& blocks, size_t count, std::string_view notes) {
    std::unordered_set<std::string_view> found;
    constexpr std::string_view item = "<li id=\"fn-";
    for (size_t at = notes.find(item); at != std::string_view::npos; at = notes.find(item, at + item.size())) {
        const size_t end = notes.find('"', at + item.size());
        if (end == std::string_view::npos) break;
        found.insert(notes.substr(at + item.size(), end - at - item.size()));
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string_view block = blocks[i];
        for (size_t at = block.find(noteReferenceStart); at != std::string_view::npos; at = block.find(noteReferenceStart, at + 1)) {
            const auto reference = noteReferenceAt(block.substr(at));
            if (!reference || !found.contains(reference->first)) return false;
        }
    }
    return true;
}

// Whether parses may run side by side: the library must call the stand-in, which a first small
// parse (one at a time, as before it is known) shows.
bool parsesRunTogether() {
    static const bool together = [] {
        std::lock_guard lock(libraryMutex);
        ParserHandle parser(nullptr, cmark_parser_free);
        NodeHandle root(nullptr, cmark_node_free);
        parsePart(byteView("~~a~~\n"), 0, parser, root);
        return triggersMarkedHere.load();
    }();
    return together;
}

// The library's turn: held for a whole parse where parses cannot run side by side.
std::unique_lock<std::mutex> libraryTurn() {
    return parsesRunTogether() ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(libraryMutex);
}

// Parses the document, in parts side by side where it can be cut and parses may run together.
// Each part but the last is parsed with the line that starts the next one, which closes its
// blocks as in the whole document (a fenced code block in a list, say, ends on that line), and
// with the last part where that one defines links or notes; the blocks from that line on are
// dropped. Where notes may be cited, the last part is parsed after the others, beneath a line that
// cites what they cited, in order: its notes are then numbered and gathered as in the whole
// document, and the references in the others are numbered again once rendered.
void parse(ByteView markdown, Parsed& parsed, bool mayCut, bool mayDefineCitedNotesOnly) {
    // On fewer than four processors the parts' extra work (the definitions parsed with each, the
    // notes' part after the others) competes with the page's own start and outweighs the gain.
    const size_t processors = Dispatch::activeProcessorCount();
    const size_t most = mostParts ? mostParts : processors >= 4 ? processors : 1;
    const size_t workers = mayCut && parsesRunTogether() ? std::min(most, markdown.size() / smallestPart) : 1;
    const MarkdownCuts::Cuts found = MarkdownCuts::cuts(markdown, workers);
    const std::vector<MarkdownCuts::Cut>& cuts = found.cuts;
    const size_t parts = cuts.size() + 1;
    const ByteView lastPart = cuts.empty() ? markdown : markdown.subspan(cuts.back().offset);
    parsed.parsers.clear();
    parsed.roots.clear();
    parsed.dropped.clear();
    for (size_t i = 0; i < parts; ++i) {
        parsed.parsers.emplace_back(nullptr, cmark_parser_free);
        parsed.roots.emplace_back(nullptr, cmark_node_free);
        parsed.dropped.emplace_back(cmark_node_new(CMARK_NODE_DOCUMENT), cmark_node_free);
    }
    parsed.numbersNotesAgain = found.citesNotes;
    const std::optional<std::vector<std::string_view>> labels =
        found.lastPartDefines && found.citesNotes && mayDefineCitedNotesOnly ? noteLabels(stringView(lastPart)) : std::nullopt;
    parsed.definesCitedNotesOnly = labels.has_value();
    std::vector<std::vector<std::string>> cited(parts);
    std::atomic<bool> unexpected{false};
    const auto parseOne = [&](size_t i) {
        const size_t begin = i ? cuts[i - 1].offset : 0;
        if (i == cuts.size()) {
            if (!found.citesNotes)
                parsePart(markdown.subspan(begin), i ? cuts[i - 1].line : 0, parsed.parsers[i], parsed.roots[i]);
            return;
        }
        const auto* feed = static_cast<const uint8_t*>(std::memchr(markdown.data() + cuts[i].offset, '\n', markdown.size() - cuts[i].offset));
        const size_t end = feed ? size_t(feed - markdown.data()) + 1 : markdown.size();
        const ByteView part = markdown.subspan(begin, end - begin);
        const std::string definitions = labels ? definitionsCitable(stringView(part), *labels) : std::string();
        parsePart(part, i ? cuts[i - 1].line : 0, parsed.parsers[i], parsed.roots[i],
                  labels ? byteView(definitions) : found.lastPartDefines ? lastPart : ByteView());
        // The blocks from the next part's first line on, the first of them starting on it.
        const int nextLine = int(cuts[i].line + 1);
        cmark_node* first = nullptr;
        for (cmark_node* node = cmark_node_last_child(parsed.roots[i].get()); node && cmark_node_get_start_line(node) >= nextLine;) {
            first = node;
            node = cmark_node_previous(node);
        }
        if (!first || cmark_node_get_start_line(first) != nextLine) return unexpected.store(true);
        // Kept until the page is rendered: the part's references point to its notes among them.
        for (cmark_node* node = first; node;) {
            cmark_node* next = cmark_node_next(node);
            cmark_node_unlink(node);
            cmark_node_append_child(parsed.dropped[i].get(), node);
            node = next;
        }
        if (!found.citesNotes) return;
        if (std::optional<std::vector<std::string>> names = notesCited(parsed.roots[i].get(), parsed.parsers[i].get()))
            cited[i] = std::move(*names);
        else
            unexpected.store(true);
    };
    if (parts == 1) return parseOne(0);
    Dispatch::concurrentPerform(parts, parseOne);
    if (found.citesNotes && !unexpected.load()) {
        std::string citing;
        for (const std::vector<std::string>& names : cited)
            for (const std::string& name : names) citing += "[^" + name + "] ";
        parsePart(lastPart, cuts.back().line, parsed.parsers.back(), parsed.roots.back(), {}, citing);
        cmark_node* top = cmark_node_first_child(parsed.roots.back().get());
        if (!citing.empty()) {
            if (top && cmark_node_get_start_line(top) == 1) cmark_node_free(top);
            else unexpected.store(true);
        }
    }
    // Never seen: the cuts promise that the next part's line starts a block of its own.
    if (unexpected.load()) {
        parsed.roots.erase(parsed.roots.begin() + 1, parsed.roots.end());
        parsed.parsers.erase(parsed.parsers.begin() + 1, parsed.parsers.end());
        parsed.numbersNotesAgain = false;
        parsePart(markdown, 0, parsed.parsers[0], parsed.roots[0]);
    }
}

std::string pageHead(bool loadsRemoteImages) {
    std::string text = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    text += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentSecurityPolicy(loadsRemoteImages) + "\">\n";
    text += "<style>";
    text += styleSheet;
    text += "</style>\n</head>\n<body>\n";
    return text;
}

constexpr const char* pageTail = "\n</body>\n</html>";

} // namespace

std::string html(ByteView markdown) {
    std::string text;
    for (const std::string& block : pageBlocks(markdown, false).blocks) text += block;
    return text;
}

void setPartCutting(size_t smallest, size_t most) {
    smallestPart = std::max<size_t>(smallest, 1);
    mostParts = most;
}

namespace {

// How a document is parsed: whole, in parts each parsed with the last part, or in parts each
// parsed with the definitions of the notes it may cite.
enum class Cutting { none, parts, partsWithCitedNotes };

// The page, or nothing when it must be made again, cut as next says (after this one's lock is
// let go of).
std::optional<PageBlocks> pageBlocks(ByteView markdown, bool loadsRemoteImages, Cutting cutting, Cutting& next) {
    PageBlocks page{pageHead(loadsRemoteImages), {}, pageTail};
    // Freeing the parser touches the library's shared tables too (after this lock is let go of).
    const std::shared_ptr<Parsed> parsed(new Parsed, [](Parsed* done) {
        const std::unique_lock turn = libraryTurn();
        delete done;
    });
    const std::unique_lock turn = libraryTurn();
    parse(markdown, *parsed, cutting != Cutting::none, cutting == Cutting::partsWithCitedNotes);
    // The library renders blocks in a document of their own as it renders them within the whole
    // one; only the notes' section is opened and closed by the document that holds them. So the
    // notes move to a document of their own, and so does each run of small blocks (a call for
    // each block would cost more than its rendering); a list or a table, which the preview may
    // cut into pieces, and a long block stay alone.
    std::vector<cmark_node*> nodes;
    std::vector<cmark_node*> notes;
    for (const NodeHandle& root : parsed->roots) {
        if (!root) continue;
        for (cmark_node* node = cmark_node_first_child(root.get()); node; node = cmark_node_next(node))
            (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION ? notes : nodes).push_back(node);
    }
    constexpr int runLines = 64;
    std::vector<cmark_node*> units;
    int lines = 0;
    for (cmark_node* node : nodes) {
        // The library gives some blocks (raw HTML among them) no end line.
        const int length = std::max(1, cmark_node_get_end_line(node) - cmark_node_get_start_line(node) + 1);
        const bool alone = length > runLines || cmark_node_get_type(node) == CMARK_NODE_LIST ||
                           std::string_view(cmark_node_get_type_string(node)) == "table";
        if (units.empty() || alone || lines + length > runLines) {
            units.push_back(node);
            lines = alone ? runLines : length;
            continue;
        }
        // Into the run of the unit before: made a document when it is not one yet.
        if (cmark_node_get_type(units.back()) != CMARK_NODE_DOCUMENT) {
            cmark_node* run = parsed->runs.emplace_back(cmark_node_new(CMARK_NODE_DOCUMENT), cmark_node_free).get();
            cmark_node_append_child(run, units.back());
            units.back() = run;
        }
        cmark_node_append_child(units.back(), node);
        lines += length;
    }
    parsed->notes.reset(cmark_node_new(CMARK_NODE_DOCUMENT));
    for (cmark_node* note : notes) cmark_node_append_child(parsed->notes.get(), note);
    units.push_back(parsed->notes.get());
    page.blocks.resize(units.size());
    // Rendering only reads the tree, and each worker writes its own blocks.
    Dispatch::concurrentRanges(units.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) page.blocks[i] = render(units[i], parsed->parsers.front().get());
    });
    // A line of the last part defined a note only to the parts: each is parsed with the last part.
    if (parsed->definesCitedNotesOnly && !notesAllFound(page.blocks, units.size() - 1, page.blocks.back())) {
        next = Cutting::parts;
        return std::nullopt;
    }
    // Never seen: the references are written as the library writes them.
    if (parsed->numbersNotesAgain && !numberNotesAgain(page.blocks, units.size() - 1)) {
        next = Cutting::none;
        return std::nullopt;
    }
    if (page.blocks.back().empty()) page.blocks.pop_back();
    page.parse = parsed;
    return page;
}

} // namespace

PageBlocks pageBlocks(ByteView markdown, bool loadsRemoteImages) {
    ensureExtensionsRegistered();
    // A whole document parsed in one part is always made at once.
    for (Cutting cutting = Cutting::partsWithCitedNotes;;)
        if (std::optional<PageBlocks> page = pageBlocks(markdown, loadsRemoteImages, cutting, cutting)) return std::move(*page);
}

std::string contentSecurityPolicy(bool loadsRemoteImages) {
    return std::string("default-src 'none'; img-src ") + (loadsRemoteImages ? "file: data: https:" : "file: data:") +
           "; style-src 'unsafe-inline'";
}

std::string page(ByteView markdown, bool loadsRemoteImages) {
    PageBlocks blocks = pageBlocks(markdown, loadsRemoteImages);
    size_t size = blocks.head.size() + blocks.tail.size();
    for (const std::string& block : blocks.blocks) size += block.size();
    std::string text = std::move(blocks.head);
    text.reserve(size);
    for (const std::string& block : blocks.blocks) text += block;
    text += blocks.tail;
    return text;
}

} // namespace quorvex::MarkdownRenderer
