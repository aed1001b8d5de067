#include "Markdown/MarkdownRenderer.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
// The parser's line count, which the package's headers give in the library's own layout: the
// library's name carries its whole version, so a build runs with that version alone.
#include <cmark-gfm/parser.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <functional>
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
#include "Platform/LargeBuffers.hpp"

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
    // Where the notes were parsed in shares: how far each one's lines are from the document's, in
    // the notes' order.
    std::vector<int> noteLineOffsets;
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
// About what the library's tree of a part takes for each byte of the part, and at most what a
// parse makes room for at once.
constexpr size_t treeBytesPerByte = 40;
constexpr size_t mostTreeRoom = size_t(256) << 20;

// A parser that takes its memory from mem, the library's own allocator when none is given.
void startParser(ParserHandle& parser, cmark_mem* mem = nullptr) {
    parser.reset(mem ? cmark_parser_new_with_mem(options, mem) : cmark_parser_new(options));
    for (const char* name : extensionNames) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
}

// Given a parser once its text is fed, before its inlines are read.
using BeforeInlines = std::function<void(cmark_parser*)>;

// Parses part as the document's lines from firstLine (from 0) on: the lines above it stand empty,
// which keeps the source positions those of the whole document, but for the first, which is
// topLine when given. Then the lines of after, if any, after an empty line.
void parsePart(ByteView part, size_t firstLine, ParserHandle& parser, NodeHandle& root, ByteView after = {},
               std::string_view topLine = {}, cmark_mem* mem = nullptr, const BeforeInlines& beforeInlines = {}) {
    // Parts are parsed side by side, each growing its thread's arena by many megabytes.
    const LargeBuffers::ArenaRoom room(mem ? 0 : std::min((part.size() + after.size()) * treeBytesPerByte, mostTreeRoom));
    startParser(parser, mem);
    size_t left = firstLine;
    if (!topLine.empty() && left) {
        cmark_parser_feed(parser.get(), topLine.data(), topLine.size());
        cmark_parser_feed(parser.get(), "\n", 1);
        --left;
    }
    // One empty line is fed; those after it would change nothing but the line count, which is
    // moved on at once: the library takes a line at a time, and a million took a tenth of a second.
    if (left) {
        cmark_parser_feed(parser.get(), "\n", 1);
        parser->line_number += int(left - 1);
    }
    cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(part.data()), part.size());
    if (!after.empty()) {
        const bool ended = !part.empty() && (part.back() == '\n' || part.back() == '\r');
        cmark_parser_feed(parser.get(), "\n\n", ended ? 1 : 2);
        cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(after.data()), after.size());
    }
    if (beforeInlines) beforeInlines(parser.get());
    root.reset(cmark_parser_finish(parser.get()));
}

// The markup of node, made with the parser's allocator, which it is handed back to with free.
std::unique_ptr<char, std::function<void(char*)>> rendered(cmark_node* node, cmark_parser* parser) {
    cmark_mem* mem = parser->mem;
    return {cmark_render_html_with_mem(node, options, cmark_parser_get_syntax_extensions(parser), mem), [mem](char* text) {
                if (text) mem->free(text);
            }};
}

// How the library writes a reference to a note: the note's name (as in an address), its number,
// and, from the second reference to it on, which reference it is.
constexpr std::string_view noteReferenceStart = "<sup class=\"footnote-ref\"><a href=\"#fn-";
constexpr std::string_view noteReferenceName = "\" id=\"fnref-";
constexpr std::string_view noteReferenceNumber = "\" data-footnote-ref>";
constexpr std::string_view noteReferenceEnd = "</a></sup>";
// And how it starts a note's item in the notes' section, before the note's name.
constexpr std::string_view noteItemStart = "<li id=\"fn-";
// What numbering a reference again across the page mostly adds to it: a longer number, which
// reference to its note it is.
constexpr size_t renumberingRoom = 16;

// The end of the line at at: past its LF, or the text's end.
size_t lineEndFrom(ByteView text, size_t at) {
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    return feed ? size_t(static_cast<const uint8_t*>(feed) - text.data()) + 1 : text.size();
}

size_t digitsAt(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end;
}

// Where pattern next occurs in text from `from` on, or npos. The C library's search: the tags
// sought here start with "<", the commonest byte of markup, where the standard search stops each time.
size_t findFrom(std::string_view text, std::string_view pattern, size_t from) {
    if (from > text.size()) return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
    return at ? size_t(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The markup of node; with room for its notes' references to be numbered again in place when
// they will be (see numberNotesAgain).
std::string render(cmark_node* node, cmark_parser* parser, bool renumbered = false) {
    const auto text = rendered(node, parser);
    if (!text) return {};
    const std::string_view html(text.get());
    size_t references = 0;
    if (renumbered)
        for (size_t at = findFrom(html, noteReferenceStart, 0); at != std::string_view::npos; at = findFrom(html, noteReferenceStart, at + 1)) ++references;
    std::string block;
    block.reserve(html.size() + renumberingRoom * references);
    block.assign(html);
    return block;
}

// Where pattern starts in text, in order, found in stretches side by side: the notes' section of a
// large page is many megabytes. A match belongs to the stretch its first byte is in.
std::vector<size_t> findAll(std::string_view text, std::string_view pattern) {
    constexpr size_t stretch = size_t(1) << 20;
    const size_t stretches = (text.size() + stretch - 1) / stretch;
    std::vector<std::vector<size_t>> found(stretches);
    Dispatch::concurrentPerform(stretches, [&](size_t i) {
        const size_t from = i * stretch, to = std::min(text.size(), from + stretch);
        const std::string_view within = text.substr(0, std::min(text.size(), to + pattern.size() - 1));
        for (size_t at = findFrom(within, pattern, from); at < to; at = findFrom(within, pattern, at + pattern.size())) found[i].push_back(at);
    });
    std::vector<size_t> all;
    for (const std::vector<size_t>& some : found) all.insert(all.end(), some.begin(), some.end());
    return all;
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
// came before. Where notes, the rendered notes' section, is given, every note cited must have its
// item there. The references are found and written again block by block on the processors.
// Where cited is given, it gets the notes cited in the order of their numbers: each one's name and
// how many references it has.
enum class Numbering { done, unexpected, noteMissing };
Numbering numberNotesAgain(std::vector<std::string>& blocks, size_t count, const std::string* notes,
                           std::vector<std::pair<std::string, int>>* cited = nullptr) {
    struct Reference {
        size_t at = 0;
        size_t end = 0;
        std::string_view name;
        size_t note = 0; // the note cited, counted in the notes' items or as first cited here
        int number = 0;
        int ordinal = 0; // which reference to its note, from 1
    };
    // The notes' items by name, counted: the references look their notes up on the processors, so
    // that the numbering in order reads no names, which lie all over the page.
    std::unordered_map<std::string_view, size_t> items;
    if (notes) {
        constexpr std::string_view item = noteItemStart;
        const std::vector<size_t> starts = findAll(*notes, item);
        items.reserve(starts.size());
        for (const size_t at : starts) {
            const size_t end = notes->find('"', at + item.size());
            if (end == std::string::npos) break;
            items.emplace(std::string_view(*notes).substr(at + item.size(), end - at - item.size()), items.size());
        }
    }
    std::vector<std::vector<Reference>> found(count);
    std::atomic<bool> unexpected{false}, missing{false};
    Dispatch::concurrentRanges(count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const std::string_view block = blocks[i];
            for (size_t at = findFrom(block, noteReferenceStart, 0); at != std::string_view::npos; at = findFrom(block, noteReferenceStart, at)) {
                const auto reference = noteReferenceAt(block.substr(at));
                if (!reference) return unexpected.store(true);
                size_t note = 0;
                if (notes) {
                    const auto item = items.find(reference->first);
                    if (item == items.end()) missing.store(true);
                    else note = item->second;
                }
                found[i].push_back({at, at + reference->second, reference->first, note});
                at += reference->second;
            }
        }
    });
    if (unexpected.load()) return Numbering::unexpected;
    if (missing.load()) return Numbering::noteMissing;
    size_t noteCount = items.size();
    if (!notes) {
        std::unordered_map<std::string_view, size_t> cited;
        for (std::vector<Reference>& references : found)
            for (Reference& reference : references) reference.note = cited.emplace(reference.name, cited.size()).first->second;
        noteCount = cited.size();
    }
    std::vector<std::pair<int, int>> numbers(noteCount); // number, references so far
    int numbered = 0;
    if (cited) cited->clear();
    for (std::vector<Reference>& references : found)
        for (Reference& reference : references) {
            auto& [number, so] = numbers[reference.note];
            if (!number) {
                number = ++numbered;
                if (cited) cited->emplace_back(std::string(reference.name), int(reference.note));
            }
            reference.number = number;
            reference.ordinal = ++so;
        }
    if (cited)
        for (auto& [name, note] : *cited) note = numbers[size_t(note)].second;
    Dispatch::concurrentRanges(count, [&](size_t begin, size_t end) {
        // Each block is written here, then over itself where its room allows: made anew, the
        // blocks would leave their old memory free in the arenas of the threads that made them,
        // tens of megabytes for a large page.
        std::string text;
        for (size_t i = begin; i < end; ++i) {
            if (found[i].empty()) continue;
            const std::string& block = blocks[i];
            text.clear();
            text.reserve(block.size() + renumberingRoom * found[i].size());
            size_t copied = 0;
            for (const Reference& reference : found[i]) {
                text.append(block, copied, reference.at - copied);
                text += noteReferenceStart;
                text += reference.name;
                text += noteReferenceName;
                text += reference.name;
                if (reference.ordinal > 1) {
                    text += '-';
                    text += std::to_string(reference.ordinal);
                }
                text += noteReferenceNumber;
                text += std::to_string(reference.number);
                text += noteReferenceEnd;
                copied = reference.end;
            }
            text.append(block, copied);
            if (text.size() <= blocks[i].capacity()) blocks[i].assign(text);
            // The block's old room is written next.
            else blocks[i].swap(text);
        }
    });
    return Numbering::done;
}

// The labels of the notes the last part defines, when it can define nothing else: every "]:" in it
// closes a label that a line starts with, "[^" and no space or bracket in between. A part then
// needs only the definitions of the notes it may cite, not the whole last part, whose notes it
// would parse again only to drop them. A line taken here that the library takes for text (in
// fenced code, say) defines a note the document does not have, which the page then finds cited
// without its note (see numberNotesAgain).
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

void lowerInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    lowerInPlace(lower);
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

// The notes' definitions at the end of the last part, cut into shares that parse side by side,
// each beneath a line citing (in the document's order) what was cited of its own notes. They are
// cut only where nothing can join a definition to the one before it and nothing else lies between
// them: the definitions follow an empty line; a line that follows an empty one either starts a
// definition or is indented into one; a line less indented than that continues the line above with
// a letter; none opens fenced code or raw HTML; and no note cites another (each "[^" starts a
// definition). Their labels, in ASCII and each defined once, say which share holds a cited note.
struct NoteShares {
    size_t begin = 0;            // where the first definition's line starts in the last part
    std::vector<size_t> starts;  // where each share starts, from begin
    std::vector<size_t> lines;   // the line each share starts on, in the document (from 0)
    // The notes numbered in the order of their definitions: a label, lowered, its note; a note,
    // its share; a definition's share and line in it, as parsed (see shareLineOffset), its note.
    std::unordered_map<std::string, size_t> noteOf;
    std::vector<size_t> shareOf;
    std::unordered_map<uint64_t, size_t> noteOn;
    static uint64_t place(size_t share, int line) { return uint64_t(share) << 32 | uint32_t(line); }
};

// A share is parsed on the third line, beneath its citing line and an empty one; its source
// lines are then this far from the document's.
constexpr int shareFirstLine = 3;
int shareLineOffset(const NoteShares& shares, size_t share) { return int(shares.lines[share]) + 1 - shareFirstLine; }

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::optional<NoteShares> noteShares(std::string_view lastPart, size_t lastPartLine, const std::vector<std::string_view>& labels,
                                     size_t shares) {
    if (labels.empty() || shares < 2) return std::nullopt;
    NoteShares found;
    found.begin = size_t(labels.front().data() - lastPart.data()) - 2;
    const std::string_view definitions = lastPart.substr(found.begin);
    size_t citations = 0;
    for (size_t at = definitions.find("[^"); at != std::string_view::npos; at = definitions.find("[^", at + 2)) ++citations;
    if (citations != labels.size()) return std::nullopt;
    size_t line = lastPartLine + size_t(std::count(lastPart.begin(), lastPart.begin() + std::ptrdiff_t(found.begin), '\n'));
    size_t next = 0; // the next label's definition
    bool afterEmpty = true; // the notes' cut sees to the line above the first
    found.noteOf.reserve(labels.size());
    found.noteOn.reserve(labels.size());
    found.shareOf.reserve(labels.size());
    for (size_t start = 0; start < definitions.size(); ++line) {
        const size_t feed = definitions.find('\n', start);
        const size_t end = feed == std::string_view::npos ? definitions.size() : feed;
        const std::string_view text = definitions.substr(start, end - start);
        const std::string_view content = text.substr(std::min(text.find_first_not_of(' '), std::min<size_t>(text.size(), 3)));
        if (content.starts_with("```") || content.starts_with("~~~") || content.starts_with("<")) return std::nullopt;
        if (next < labels.size() && labels[next].data() == text.data() + 2) {
            const std::string_view label = labels[next++];
            if (!isAscii(label)) return std::nullopt;
            std::string lower = lowered(label);
            // A share starts at a definition after an empty line, once the one before has its share.
            if (afterEmpty && (found.starts.empty() || (start >= found.starts.size() * definitions.size() / shares &&
                                                        found.starts.size() < shares))) {
                found.starts.push_back(start);
                found.lines.push_back(line);
            }
            const size_t share = found.starts.size() - 1, note = found.shareOf.size();
            if (!afterEmpty || !found.noteOf.emplace(std::move(lower), note).second) return std::nullopt;
            found.shareOf.push_back(share);
            found.noteOn.emplace(NoteShares::place(share, int(line - found.lines[share]) + shareFirstLine), note);
        } else if (!isBlank(text) && MarkdownCuts::indentColumns(text) < 4 && (afterEmpty || !MarkdownCuts::isAsciiLetter(text[text.find_first_not_of(" \t")]))) {
            return std::nullopt;
        }
        afterEmpty = isBlank(text);
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    if (next != labels.size() || found.starts.size() < 2) return std::nullopt;
    return found;
}

// Adds to the source lines in each item of the rendered notes the offset of its share, given in
// the items' order; false where the items are not as many.
bool shiftNoteLines(std::string& notes, const std::vector<int>& offsets) {
    constexpr std::string_view item = noteItemStart;
    constexpr std::string_view position = "data-sourcepos=\"";
    const std::vector<size_t> starts = findAll(notes, item);
    if (starts.size() != offsets.size()) return false;
    if (starts.empty()) return true;
    // The items in runs side by side, each run's text written apart and all joined in order; what
    // comes before the first item goes with the first run.
    const size_t runs = std::min(starts.size(), 4 * std::max<size_t>(Dispatch::activeProcessorCount(), 1));
    std::vector<std::string> shifted(runs);
    std::atomic<bool> failed{false};
    Dispatch::concurrentPerform(runs, [&](size_t run) {
        const size_t first = run * starts.size() / runs, last = (run + 1) * starts.size() / runs;
        const size_t from = run == 0 ? 0 : starts[first], to = last == starts.size() ? notes.size() : starts[last];
        std::string& text = shifted[run];
        text.reserve(to - from + (to - from) / 16);
        size_t copied = from;
        for (size_t i = first; i < last; ++i) {
            const size_t end = i + 1 == starts.size() ? notes.size() : starts[i + 1];
            for (size_t pos = findFrom(notes, position, starts[i]); pos < end; pos = findFrom(notes, position, pos + position.size())) {
                // "line:column-line:column", each line moved by the offset.
                size_t cursor = pos + position.size();
                text.append(notes, copied, cursor - copied);
                for (int field = 0; field < 2; ++field) {
                    const size_t digits = digitsAt(notes, cursor);
                    long line = 0;
                    if (digits == cursor || std::from_chars(notes.data() + cursor, notes.data() + digits, line).ec != std::errc())
                        return failed.store(true);
                    char written[24];
                    text.append(written, std::to_chars(written, written + sizeof written, line + offsets[i]).ptr);
                    const size_t next = notes.find(field == 0 ? '-' : '"', digits);
                    if (next == std::string::npos || next >= to) return failed.store(true);
                    text.append(notes, digits, next + 1 - digits);
                    cursor = next + 1;
                }
                copied = cursor;
            }
        }
        text.append(notes, copied, to - copied);
    });
    if (failed.load()) return false;
    size_t size = 0;
    for (const std::string& text : shifted) size += text.size();
    std::string joined;
    joined.reserve(size);
    for (const std::string& text : shifted) joined += text;
    notes = std::move(joined);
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

// Parses the notes' shares side by side, each beneath the line that cites its notes as cited names
// them, and gathers the notes in the order of their first citation into the last share's tree,
// where the whole document's parse would have them, with the offset of each one's lines.
void parseNoteShares(ByteView definitions, const NoteShares& shares, const std::vector<std::vector<std::string>>& cited, Parsed& parsed,
                     std::atomic<bool>& unexpected) {
    const size_t count = shares.starts.size();
    std::vector<std::string> citing(count);
    constexpr size_t unranked = SIZE_MAX;
    std::vector<size_t> rank(shares.shareOf.size(), unranked); // a note: its first citation
    size_t ranked = 0;
    std::string lower;
    for (const std::vector<std::string>& names : cited)
        for (const std::string& name : names) {
            lower.assign(name);
            lowerInPlace(lower);
            const auto note = shares.noteOf.find(lower);
            // Cited and defined nowhere: the page's check finds the citation without its note.
            if (note == shares.noteOf.end()) continue;
            std::string& line = citing[shares.shareOf[note->second]];
            line += "[^";
            line += name;
            line += "] ";
            if (rank[note->second] == unranked) rank[note->second] = ranked++;
        }
    const size_t first = parsed.parsers.size() - 1;
    for (size_t i = 1; i < count; ++i) {
        parsed.parsers.emplace_back(nullptr, cmark_parser_free);
        parsed.roots.emplace_back(nullptr, cmark_node_free);
    }
    Dispatch::concurrentPerform(count, [&](size_t i) {
        const size_t end = i + 1 < count ? shares.starts[i + 1] : definitions.size();
        parsePart(definitions.subspan(shares.starts[i], end - shares.starts[i]), shareFirstLine - 1, parsed.parsers[first + i],
                  parsed.roots[first + i], {}, citing[i]);
        if (citing[i].empty()) return;
        cmark_node* top = cmark_node_first_child(parsed.roots[first + i].get());
        if (top && cmark_node_get_start_line(top) == 1) cmark_node_free(top);
        else unexpected.store(true);
    });
    if (unexpected.load()) return;
    struct Note {
        size_t rank;
        int offset;
        cmark_node* node;
    };
    std::vector<Note> notes;
    notes.reserve(shares.shareOf.size());
    for (size_t i = 0; i < count; ++i)
        for (cmark_node* node = cmark_node_first_child(parsed.roots[first + i].get()); node; node = cmark_node_next(node)) {
            // Nothing but notes: their lines are moved in the page, no other block's.
            if (cmark_node_get_type(node) != CMARK_NODE_FOOTNOTE_DEFINITION) return unexpected.store(true);
            const auto note = shares.noteOn.find(NoteShares::place(i, cmark_node_get_start_line(node)));
            if (note == shares.noteOn.end() || rank[note->second] == unranked) return unexpected.store(true);
            notes.push_back({rank[note->second], shareLineOffset(shares, i), node});
        }
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.rank < b.rank; });
    parsed.noteLineOffsets.clear();
    for (const Note& note : notes) {
        cmark_node_unlink(note.node);
        cmark_node_append_child(parsed.roots.back().get(), note.node);
        parsed.noteLineOffsets.push_back(note.offset);
    }
}

// Parses the document, in parts side by side where it can be cut and parses may run together.
// Each part but the last is parsed with the line that starts the next one, which closes its
// blocks as in the whole document (a fenced code block in a list, say, ends on that line), and
// with the last part where that one defines links or notes (or, where it defines only notes, with
// the definitions of those it may cite); the blocks from that line on are dropped. Where notes may
// be cited, the last part is parsed after the others, beneath a line that cites what they cited,
// in order (in shares side by side, where its notes allow): its notes are then numbered and
// gathered as in the whole document, and the references in the others are numbered again once
// rendered.
void parse(ByteView markdown, Parsed& parsed, bool mayCut, bool mayDefineCitedNotesOnly) {
    // On fewer than four processors the parts' extra work (the definitions parsed with each, the
    // notes' part after the others) competes with the page's own start and outweighs the gain.
    const size_t processors = Dispatch::activeProcessorCount();
    const size_t most = mostParts ? mostParts : processors >= 4 ? processors : 1;
    const size_t workers = mayCut && parsesRunTogether() ? std::min(most, markdown.size() / smallestPart) : 1;
    MarkdownCuts::Cuts found = MarkdownCuts::cuts(markdown, workers);
    ByteView lastPart = found.cuts.empty() ? markdown : markdown.subspan(found.cuts.back().offset);
    const std::optional<std::vector<std::string_view>> labels =
        found.lastPartDefines && found.citesNotes && mayDefineCitedNotesOnly ? noteLabels(stringView(lastPart)) : std::nullopt;
    // The notes' definitions in shares: the text above them becomes a part like the others.
    std::optional<NoteShares> shares = labels ? noteShares(stringView(lastPart), found.cuts.back().line, *labels, workers) : std::nullopt;
    if (shares && (!found.notesStart || found.notesStart->offset != found.cuts.back().offset + shares->begin)) shares.reset();
    if (shares) {
        found.cuts.push_back({found.cuts.back().offset + shares->begin, shares->lines.front()});
        lastPart = markdown.subspan(found.cuts.back().offset);
    }
    const std::vector<MarkdownCuts::Cut>& cuts = found.cuts;
    const size_t parts = cuts.size() + 1;
    parsed.parsers.clear();
    parsed.roots.clear();
    parsed.dropped.clear();
    for (size_t i = 0; i < parts; ++i) {
        parsed.parsers.emplace_back(nullptr, cmark_parser_free);
        parsed.roots.emplace_back(nullptr, cmark_node_free);
        parsed.dropped.emplace_back(cmark_node_new(CMARK_NODE_DOCUMENT), cmark_node_free);
    }
    parsed.numbersNotesAgain = found.citesNotes;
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
        // The part above the notes' shares ends where they start: the definition on the next line
        // would go with the notes, and the definitions cited after it close its blocks as that line
        // does.
        const bool aboveNotes = shares && i + 1 == cuts.size();
        const size_t end = aboveNotes ? cuts[i].offset : lineEndFrom(markdown, cuts[i].offset);
        const ByteView part = markdown.subspan(begin, end - begin);
        const std::string definitions = labels ? definitionsCitable(stringView(part), *labels) : std::string();
        parsePart(part, i ? cuts[i - 1].line : 0, parsed.parsers[i], parsed.roots[i],
                  labels ? byteView(definitions) : found.lastPartDefines ? lastPart : ByteView());
        // The blocks from the next part's first line on, the first of them starting on it; above
        // the notes' shares, only the definitions cited, if any.
        const int nextLine = int(cuts[i].line + 1);
        cmark_node* first = nullptr;
        for (cmark_node* node = cmark_node_last_child(parsed.roots[i].get()); node && cmark_node_get_start_line(node) >= nextLine;) {
            first = node;
            node = cmark_node_previous(node);
        }
        if (!aboveNotes && (!first || cmark_node_get_start_line(first) != nextLine)) return unexpected.store(true);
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
    Dispatch::concurrentPerform(parts - (shares ? 1 : 0), parseOne);
    if (shares && !unexpected.load()) parseNoteShares(lastPart, *shares, cited, parsed, unexpected);
    else if (found.citesNotes && !unexpected.load()) {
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
    // The cuts promise that the next part's line starts a block of its own; where an odd document
    // fools them, it is parsed whole.
    if (unexpected.load()) {
        parsed.roots.erase(parsed.roots.begin() + 1, parsed.roots.end());
        parsed.parsers.erase(parsed.parsers.begin() + 1, parsed.parsers.end());
        parsed.numbersNotesAgain = false;
        parsed.noteLineOffsets.clear();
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

// The units a root's blocks are rendered in: a block of many lines by itself, shorter ones in runs
// (each made a document of its own, kept in runs), the notes apart. The runs take their memory from
// the tree's allocator, which frees a run's blocks with it.
void gatherUnits(cmark_node* root, cmark_mem* mem, std::vector<cmark_node*>& units, std::vector<cmark_node*>& notes,
                 std::vector<NodeHandle>& runs) {
    constexpr int runLines = 64;
    int lines = 0;
    for (cmark_node* node = cmark_node_first_child(root); node;) {
        cmark_node* next = cmark_node_next(node);
        if (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION) {
            notes.push_back(node);
            node = next;
            continue;
        }
        // The library gives some blocks (raw HTML among them) no end line.
        const int length = std::max(1, cmark_node_get_end_line(node) - cmark_node_get_start_line(node) + 1);
        const bool alone = length > runLines;
        if (units.empty() || alone || lines + length > runLines) {
            units.push_back(node);
            lines = alone ? runLines : length;
        } else {
            // Into the run of the unit before: made a document when it is not one yet.
            if (cmark_node_get_type(units.back()) != CMARK_NODE_DOCUMENT) {
                cmark_node* run = runs.emplace_back(cmark_node_new_with_mem(CMARK_NODE_DOCUMENT, mem), cmark_node_free).get();
                cmark_node_append_child(run, units.back());
                units.back() = run;
            }
            cmark_node_append_child(units.back(), node);
            lines += length;
        }
        node = next;
    }
}

// Blocks of memory that stretches take their memory from, handed back when each stretch ends for
// the next one to take, and to the system when the page is made: mapping and unmapping them for
// each stretch made every thread wait on the others' page faults.
class StretchBlocks {
public:
    static constexpr size_t bytes = size_t(1) << 20;
    ~StretchBlocks() { release(); }
    void* take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* block = free_.back();
                free_.pop_back();
                return block;
            }
        }
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // As the library's own allocator does when memory runs out.
        if (block == MAP_FAILED) std::abort();
        return block;
    }
    void giveBack(void* block) {
        const std::lock_guard lock(mutex_);
        free_.push_back(block);
    }
    void release() {
        const std::lock_guard lock(mutex_);
        for (void* block : free_) ::munmap(block, bytes);
        free_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<void*> free_;
};

// The memory of one stretch's parse and render on this thread, taken from blocks of its own that
// are handed back whole when it ends: freed node by node, the trees of stretches left holes among
// the markup made after them, tens of megabytes over a large document. Nothing is freed before the
// end; a piece of memory grows in place where it was the last one taken. Taken again, a block
// holds what the stretch before left there: the library clears what it asks to be cleared.
class StretchMemory {
public:
    explicit StretchMemory(StretchBlocks& blocks) : pool_(blocks) { current = this; }
    ~StretchMemory() {
        current = nullptr;
        for (const auto& [memory, bytes] : blocks_) {
            if (bytes == StretchBlocks::bytes) pool_.giveBack(memory);
            else ::munmap(memory, bytes);
        }
    }
    StretchMemory(const StretchMemory&) = delete;
    StretchMemory& operator=(const StretchMemory&) = delete;

    // For the library: works on the stretch of the calling thread.
    static cmark_mem* allocator() {
        static cmark_mem mem{[](size_t count, size_t size) { return current->take(count * size, true); },
                             [](void* memory, size_t bytes) { return current->grow(memory, bytes); }, [](void*) {}};
        return &mem;
    }

private:
    static constexpr size_t header = 16;
    static size_t& sizeOf(void* memory) { return *reinterpret_cast<size_t*>(static_cast<char*>(memory) - header); }

    void* take(size_t bytes, bool cleared = false) {
        bytes = (bytes + header - 1) / header * header;
        if (free_ < bytes + header) {
            const size_t size = std::max(StretchBlocks::bytes, bytes + header);
            void* block = size == StretchBlocks::bytes ? pool_.take() : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) std::abort();
            blocks_.emplace_back(block, size);
            next_ = static_cast<char*>(block);
            free_ = size;
        }
        void* memory = next_ + header;
        sizeOf(memory) = bytes;
        last_ = memory;
        next_ += bytes + header;
        free_ -= bytes + header;
        if (cleared) std::memset(memory, 0, bytes);
        return memory;
    }

    void* grow(void* memory, size_t bytes) {
        if (!memory) return take(bytes);
        const size_t had = sizeOf(memory);
        if (bytes <= had) return memory;
        const size_t more = (bytes + header - 1) / header * header - had;
        if (memory == last_ && more <= free_) {
            sizeOf(memory) += more;
            next_ += more;
            free_ -= more;
            return memory;
        }
        void* moved = take(bytes);
        std::memcpy(moved, memory, had);
        return moved;
    }

    static thread_local StretchMemory* current;
    StretchBlocks& pool_;
    std::vector<std::pair<void*, size_t>> blocks_;
    char* next_ = nullptr;
    size_t free_ = 0;
    void* last_ = nullptr;
};
thread_local StretchMemory* StretchMemory::current = nullptr;

// One stretch of a document rendered by itself: lines [begin, end) from line on (from 0), parsed
// through the line that starts at end (up to closing), whose blocks are dropped; or the rows
// [begin, end) of a table beneath its header and delimiter rows [header, rows).
struct Stretch {
    size_t begin = 0;
    size_t end = 0;
    size_t closing = 0;
    size_t line = 0;
    // For the rows of a table: which table, and whether they are its first.
    std::optional<size_t> table;
    bool firstRows = false;
    // Whether the line at end starts with a bracket, and may define: it is not read (closing is
    // end), and a paragraph's line of the same length stands in for it. That closes the same
    // blocks at the same places: fenced code left open ends at the closing line's last column.
    bool closedByStandIn = false;
};

// The definitions of links and notes a large document makes, gathered before its stretches are
// rendered, for each stretch to use as the whole document's parse would: a link finds the first
// definition of its label anywhere, a note's reference a note defined anywhere.
class Definitions {
public:
    // What one stretch defines, read from its blocks alone: its links as the library keeps them
    // (labels normalised, destinations and titles unescaped), in order, and its notes' labels.
    struct Found {
        struct Link {
            std::string label, url, title;
        };
        std::vector<Link> links;
        std::vector<std::string> notes;
        // A note defined where it is not a block of the document's own, or with a label of other
        // than letters, digits and a few marks: beyond ASCII the library folds case its own way,
        // and some marks would read otherwise where the label is cited again (see DefinitionsGiven).
        bool unsure = false;
    };

    // The first definition of each label, in the stretches' order; nothing when a note is defined
    // twice or a stretch was unsure.
    static std::optional<Definitions> gathered(std::vector<Found>& found) {
        Definitions definitions;
        std::unordered_set<std::string_view> labels;
        for (Found& stretch : found) {
            if (stretch.unsure) return std::nullopt;
            for (Found::Link& link : stretch.links)
                if (!labels.contains(link.label)) {
                    definitions.links_.push_back(std::make_unique<Found::Link>(std::move(link)));
                    labels.insert(definitions.links_.back()->label);
                }
            for (std::string& note : stretch.notes) {
                std::string key = lowered(note);
                if (!definitions.notes_.emplace(std::move(key), std::move(note)).second) return std::nullopt;
            }
        }
        definitions.references_.resize(definitions.links_.size());
        for (size_t i = 0; i < definitions.links_.size(); ++i) {
            Found::Link& link = *definitions.links_[i];
            cmark_reference& reference = definitions.references_[i];
            reference.entry.label = reinterpret_cast<unsigned char*>(link.label.data());
            reference.entry.age = unsigned(i);
            reference.url = chunkOf(link.url);
            reference.title = chunkOf(link.title);
            definitions.sorted_.push_back(&reference.entry);
        }
        // As the library orders its map, for its search; each label is here once.
        std::sort(definitions.sorted_.begin(), definitions.sorted_.end(), [](const cmark_map_entry* a, const cmark_map_entry* b) {
            return std::strcmp(reinterpret_cast<const char*>(a->label), reinterpret_cast<const char*>(b->label)) < 0;
        });
        return definitions;
    }

    bool definesNotes() const { return !notes_.empty(); }

    // Before the inlines of a stretch's text are read: its parser finds the document's links, and a
    // note defined elsewhere for each label text cites, which the library then numbers as though
    // it were the stretch's own (numbered again across the page later, and left out of its
    // blocks). mayDefine: whether the text's last blocks are still open and may define links when
    // closed. Nothing when text cites a note by a label beyond ASCII.
    // Only for a parser that takes its memory from a stretch's blocks, which frees nothing by itself.
    bool use(cmark_parser* parser, std::string_view text, bool mayDefine) const {
        cmark_map* map = parser->refmap;
        if (!sorted_.empty() && !mayDefine) {
            // Every block that defines is read: the library's search runs on the document's map.
            map->sorted = const_cast<cmark_map_entry**>(sorted_.data());
            map->size = unsigned(sorted_.size());
        } else if (!sorted_.empty()) {
            // The stretch's own links go after the document's, which win where a label is the same.
            for (cmark_map_entry* own = map->refs; own; own = own->next) own->age += unsigned(sorted_.size());
            for (const cmark_reference& reference : references_) {
                auto* copy = static_cast<cmark_reference*>(map->mem->calloc(1, sizeof(cmark_reference)));
                *copy = reference;
                copy->entry.next = map->refs;
                map->refs = &copy->entry;
            }
            map->size += unsigned(sorted_.size());
        }
        if (notes_.empty()) return true;
        std::unordered_set<std::string_view> added;
        for (size_t at = text.find("[^"); at != std::string_view::npos; at = text.find("[^", at + 2)) {
            const size_t end = text.find_first_of("] \t\n", at + 2);
            const std::string_view label = text.substr(at + 2, (end == std::string_view::npos ? text.size() : end) - at - 2);
            if (!isAscii(label)) return false;
            const auto note = notes_.find(lowered(label));
            if (note == notes_.end() || !added.insert(note->second).second) continue;
            cmark_node* definition = cmark_node_new_with_mem(CMARK_NODE_FOOTNOTE_DEFINITION, parser->mem);
            definition->as.literal = chunkOf(note->second);
            cmark_node_append_child(parser->root, definition);
        }
        return true;
    }

private:
    static cmark_chunk chunkOf(const std::string& text) {
        // Not the library's to free.
        return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), bufsize_t(text.size()), 0};
    }

    std::vector<std::unique_ptr<Found::Link>> links_;
    std::vector<cmark_reference> references_;
    std::vector<cmark_map_entry*> sorted_;
    // The notes' labels as defined, by their lower case.
    std::unordered_map<std::string, std::string> notes_;
};

// What a stretch of text defines, read from its blocks through the line that starts the next one,
// or to the document's end and an empty line, which closes its last blocks: no inline is read.
Definitions::Found definitionsIn(ByteView markdown, const Stretch& stretch, StretchBlocks& pool) {
    const StretchMemory memory(pool);
    ParserHandle parser(nullptr, cmark_parser_free);
    startParser(parser, StretchMemory::allocator());
    cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(markdown.data() + stretch.begin), stretch.closing - stretch.begin);
    if (stretch.closing == stretch.end) cmark_parser_feed(parser.get(), "\n\n", 2);
    Definitions::Found found;
    for (const cmark_map_entry* entry = parser->refmap->refs; entry; entry = entry->next) {
        const auto* reference = reinterpret_cast<const cmark_reference*>(entry);
        found.links.push_back({reinterpret_cast<const char*>(entry->label), std::string(reinterpret_cast<const char*>(reference->url.data), size_t(reference->url.len)),
                               std::string(reinterpret_cast<const char*>(reference->title.data), size_t(reference->title.len))});
    }
    // Kept newest first.
    std::reverse(found.links.begin(), found.links.end());
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> walk(cmark_iter_new(parser->root), cmark_iter_free);
    for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(walk.get());
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_FOOTNOTE_DEFINITION) continue;
        const std::string_view label(reinterpret_cast<const char*>(node->as.literal.data), size_t(node->as.literal.len));
        found.unsure = found.unsure || cmark_node_parent(node) != parser->root ||
                       !std::all_of(label.begin(), label.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.:+", c); });
        found.notes.emplace_back(label);
    }
    return found;
}

// How the library opens and closes the notes' section, around the notes' items.
constexpr std::string_view notesOpening = "<section class=\"footnotes\" data-footnotes>\n<ol>\n";
constexpr std::string_view notesClosing = "</ol>\n</section>\n";

// A note's item in the notes' section, by the note's name in it.
struct NoteItem {
    std::string name;
    std::string item;
};

// The item of a note a stretch defines, with one way back to a reference (the others are added
// once the page's references are counted); nothing when it cites a note itself, which the whole
// document's parse numbers where the note stands.
std::optional<NoteItem> noteItem(cmark_node* note, cmark_parser* parser) {
    cmark_node_unlink(note);
    note->footnote.def_count = 1;
    // Freed with the stretch's memory.
    cmark_node* document = cmark_node_new_with_mem(CMARK_NODE_DOCUMENT, parser->mem);
    cmark_node_append_child(document, note);
    const auto made = rendered(document, parser);
    std::string_view html = made ? std::string_view(made.get()) : std::string_view();
    if (!html.starts_with(notesOpening) || !html.ends_with(notesClosing)) return std::nullopt;
    html = html.substr(notesOpening.size(), html.size() - notesOpening.size() - notesClosing.size());
    const size_t nameEnd = html.find('"', noteItemStart.size());
    if (!html.starts_with(noteItemStart) || nameEnd == std::string_view::npos || findFrom(html, noteReferenceStart, 0) != std::string_view::npos)
        return std::nullopt;
    return NoteItem{std::string(html.substr(noteItemStart.size(), nameEnd - noteItemStart.size())), std::string(html)};
}

// How the library writes the way back to each reference to a note after the first: the note's
// name, which reference it is, and that again.
constexpr std::string_view moreWayBackStart = " <a href=\"#fnref-";
constexpr std::string_view moreWayBackMiddle = "\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩<sup class=\"footnote-ref\">";
constexpr std::string_view moreWayBackEnd = "</sup></a>";

size_t moreWaysBackBytes(std::string_view name, int references) {
    size_t bytes = 0;
    for (int i = 2; i <= references; ++i)
        bytes += moreWayBackStart.size() + name.size() + 1 + 2 * std::to_string(i).size() + moreWayBackMiddle.size() + moreWayBackEnd.size();
    return bytes;
}

// Appends the item of the note of this name with its ways back to each of references; false where
// the item has no way back to the first where the library writes it.
bool appendWithWaysBack(std::string& notes, std::string_view item, std::string_view name, int references) {
    const std::string wayBack = "<a href=\"#fnref-" + std::string(name) + "\" class=\"footnote-backref\"";
    const size_t at = item.find(wayBack);
    const size_t end = item.find("</a>", at);
    if (at == std::string_view::npos || end == std::string_view::npos) return false;
    notes.append(item.substr(0, end + 4));
    for (int i = 2; i <= references; ++i) {
        const std::string number = std::to_string(i);
        notes.append(moreWayBackStart).append(name).append("-").append(number).append(moreWayBackMiddle).append(number).append(moreWayBackEnd);
    }
    notes.append(item.substr(end + 4));
    return true;
}

// The notes the library put last in a stretch's tree: those it was given for its references.
void dropNotesAtEnd(cmark_node* root) {
    for (cmark_node* last = cmark_node_last_child(root); last && cmark_node_get_type(last) == CMARK_NODE_FOOTNOTE_DEFINITION;
         last = cmark_node_last_child(root))
        cmark_node_unlink(last);
}

// What a stretch's parser is given of the document's definitions, and the notes it defines read;
// whether they could be given. The library drops (and frees) a note that nothing in its tree cites,
// so each note defined is cited once more in a paragraph of its own after the stretch's blocks.
struct DefinitionsGiven {
    BeforeInlines beforeInlines;
    std::vector<cmark_node*> defined;
    std::vector<cmark_node*> citing;
    bool given = true;

    DefinitionsGiven(const Definitions* definitions, std::string_view text, bool mayDefine) {
        if (!definitions) return;
        beforeInlines = [this, definitions, text, mayDefine](cmark_parser* parser) {
            if (definitions->definesNotes())
                for (cmark_node* node = cmark_node_first_child(parser->root); node; node = cmark_node_next(node))
                    if (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION) defined.push_back(node);
            for (cmark_node* note : defined) {
                cmark_node* paragraph = citing.emplace_back(cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, parser->mem));
                const std::string cite = "[^" + std::string(reinterpret_cast<const char*>(note->as.literal.data), size_t(note->as.literal.len)) + "]";
                cmark_node_set_string_content(paragraph, cite.c_str());
                cmark_node_append_child(parser->root, paragraph);
            }
            given = definitions->use(parser, text, mayDefine);
        };
    }
    DefinitionsGiven(const DefinitionsGiven&) = delete;
    DefinitionsGiven& operator=(const DefinitionsGiven&) = delete;

    // The tree as the stretch's text alone makes it: the notes it was given and the citing
    // paragraphs out; nothing when a note it defines was dropped all the same.
    bool settle(cmark_node* root) {
        for (cmark_node* note : defined)
            if (cmark_node_parent(note) != root) return false;
        for (cmark_node* paragraph : citing) cmark_node_unlink(paragraph);
        return true;
    }
};

// The blocks of a stretch that is no table's rows, and the items of the notes it defines; nothing
// when its next line did not start a block of its own, as the cuts promise.
std::optional<std::vector<std::string>> stretchBlocks(ByteView markdown, const Stretch& stretch, StretchBlocks& pool, const Definitions* definitions,
                                                      std::vector<NoteItem>& noteItems) {
    const StretchMemory memory(pool);
    ParserHandle parser(nullptr, cmark_parser_free);
    NodeHandle root(nullptr, cmark_node_free);
    const ByteView text = markdown.subspan(stretch.begin, stretch.closing - stretch.begin);
    DefinitionsGiven given(definitions, stringView(text), stretch.closing == stretch.end && !stretch.closedByStandIn);
    const BeforeInlines closedThenGiven = [&](cmark_parser* fed) {
        if (stretch.closedByStandIn) {
            const size_t lineEnd = lineEndFrom(markdown, stretch.end);
            cmark_parser_feed(fed, "x", 1);
            cmark_parser_feed(fed, reinterpret_cast<const char*>(markdown.data() + stretch.end + 1), lineEnd - stretch.end - 1);
        }
        if (given.beforeInlines) given.beforeInlines(fed);
    };
    parsePart(text, stretch.line, parser, root, {}, {}, StretchMemory::allocator(), closedThenGiven);
    if (!given.given || !given.settle(root.get())) return std::nullopt;
    for (cmark_node* note : given.defined) {
        std::optional<NoteItem> item = noteItem(note, parser.get());
        if (!item) return std::nullopt;
        noteItems.push_back(std::move(*item));
    }
    if (definitions) dropNotesAtEnd(root.get());
    if (stretch.closing > stretch.end || stretch.closedByStandIn) {
        const int nextLine = int(stretch.line + size_t(std::count(markdown.begin() + stretch.begin, markdown.begin() + stretch.end, '\n')) + 1);
        cmark_node* last = cmark_node_last_child(root.get());
        if (!last || cmark_node_get_start_line(last) != nextLine) return std::nullopt;
        if (cmark_node_previous(last) && cmark_node_get_start_line(cmark_node_previous(last)) >= nextLine) return std::nullopt;
        cmark_node_free(last);
    }
    std::vector<cmark_node*> units, notes;
    std::vector<NodeHandle> runs;
    gatherUnits(root.get(), parser->mem, units, notes, runs);
    if (!notes.empty()) return std::nullopt;
    std::vector<std::string> blocks(units.size());
    for (size_t i = 0; i < units.size(); ++i) blocks[i] = render(units[i], parser.get(), definitions && definitions->definesNotes());
    return blocks;
}

constexpr std::string_view bodyOpening = "<tbody>\n";
constexpr std::string_view sourcePosition = "data-sourcepos=\"";
constexpr std::string_view bodyClosing = "</tbody>\n</table>\n";

// A table's rows rendered beneath its header: the table up to its body's rows for the first rows,
// else nothing, and the rows; nothing when the library did not read them as rows, one a line.
std::optional<std::pair<std::string, std::string>> tableRows(ByteView markdown, const MarkdownCuts::TableRows& table, const Stretch& stretch,
                                                             StretchBlocks& pool, const Definitions* definitions) {
    const StretchMemory memory(pool);
    ParserHandle parser(nullptr, cmark_parser_free);
    NodeHandle root(nullptr, cmark_node_free);
    // The first rows' stretch shows the header's cells too.
    const size_t shown = stretch.firstRows ? table.header : stretch.begin;
    DefinitionsGiven given(definitions, stringView(markdown.subspan(shown, stretch.end - shown)), false);
    if (stretch.firstRows) {
        parsePart(markdown.subspan(table.header, stretch.end - table.header), table.headerLine, parser, root, {}, {}, StretchMemory::allocator(),
                  given.beforeInlines);
    } else {
        // The header and delimiter rows, then the line count moved on to the rows' own.
        startParser(parser, StretchMemory::allocator());
        cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(markdown.data() + table.header), table.rows - table.header);
        parser->line_number = int(stretch.line);
        cmark_parser_feed(parser.get(), reinterpret_cast<const char*>(markdown.data() + stretch.begin), stretch.end - stretch.begin);
        if (given.beforeInlines) given.beforeInlines(parser.get());
        root.reset(cmark_parser_finish(parser.get()));
    }
    if (!given.given || !given.settle(root.get())) return std::nullopt;
    if (definitions) dropNotesAtEnd(root.get());
    cmark_node* node = cmark_node_first_child(root.get());
    if (!node || cmark_node_next(node)) return std::nullopt;
    // Read where the library made it: copied whole, it would leave the table's markup freed among
    // the rows kept.
    const auto made = rendered(node, parser.get());
    const std::string_view html = made ? std::string_view(made.get()) : std::string_view();
    const size_t body = html.find(bodyOpening);
    if (!html.starts_with("<table") || body == std::string::npos || !html.ends_with(bodyClosing)) return std::nullopt;
    const size_t rowsBegin = body + bodyOpening.size();
    std::string rows(html.substr(rowsBegin, html.size() - bodyClosing.size() - rowsBegin));
    const auto lines = size_t(std::count(markdown.begin() + stretch.begin, markdown.begin() + stretch.end, '\n'));
    size_t count = 0;
    for (size_t at = rows.find("<tr"); at != std::string::npos; at = rows.find("<tr", at + 3)) ++count;
    if (count != lines) return std::nullopt;
    return std::pair{std::string(html.substr(0, stretch.firstRows ? rowsBegin : 0)), std::move(rows)};
}

// The definitions the stretches of text make, read side by side from those that may make any;
// nothing where they cannot be given to every stretch as the whole document's parse has them. A
// stretch of more than a few times stretchBytes is read in parts cut where a line may start a
// definition too: notes defined one after another at a document's end make one stretch of
// megabytes, which one processor read while the others waited.
std::optional<Definitions> definitionsOf(ByteView markdown, const std::vector<Stretch>& stretches, size_t stretchBytes) {
    const std::string_view text = stringView(markdown);
    const auto defines = [&](size_t begin, size_t closing) { return findFrom(text.substr(0, closing), "]:", begin) != std::string_view::npos; };
    std::vector<Stretch> defining;
    for (const Stretch& stretch : stretches) {
        if (stretch.table || !defines(stretch.begin, stretch.closing)) continue;
        const size_t length = stretch.end - stretch.begin;
        size_t from = stretch.begin;
        if (length >= 4 * stretchBytes)
            for (const MarkdownCuts::Cut& cut : MarkdownCuts::definitionCuts(markdown.subspan(stretch.begin, length), length / stretchBytes).cuts) {
                // Read to its end and an empty line more, which close its blocks as the line after
                // them does.
                const size_t at = stretch.begin + cut.offset;
                if (defines(from, at)) defining.push_back({from, at, at, 0});
                from = at;
            }
        if (defines(from, stretch.closing)) defining.push_back({from, stretch.end, stretch.closing, 0});
    }
    std::vector<Definitions::Found> found(defining.size());
    {
        StretchBlocks pool;
        const std::unique_lock turn = libraryTurn();
        if (parsesRunTogether()) Dispatch::concurrentPerform(defining.size(), [&](size_t i) { found[i] = definitionsIn(markdown, defining[i], pool); });
        else
            for (size_t i = 0; i < defining.size(); ++i) found[i] = definitionsIn(markdown, defining[i], pool);
    }
    return Definitions::gathered(found);
}

// The notes' section of a page whose stretches defined the notes' items: the notes cited, in the
// order of their numbers, each with its ways back to its references; nothing when one is missing.
std::optional<std::string> notesSection(std::vector<std::vector<NoteItem>>& items, const std::vector<std::pair<std::string, int>>& cited) {
    if (cited.empty()) return std::string();
    std::unordered_map<std::string_view, std::string*> byName;
    for (std::vector<NoteItem>& some : items)
        for (NoteItem& item : some) byName.emplace(item.name, &item.item);
    // The section's room is taken at once: grown as it is written, it would leave each smaller copy
    // of itself free behind it, megabytes for many notes.
    std::vector<std::string*> inOrder;
    inOrder.reserve(cited.size());
    size_t size = notesOpening.size() + notesClosing.size();
    for (const auto& [name, references] : cited) {
        const auto item = byName.find(name);
        if (item == byName.end()) return std::nullopt;
        inOrder.push_back(item->second);
        size += item->second->size() + moreWaysBackBytes(name, references);
    }
    std::string notes;
    notes.reserve(size);
    notes += notesOpening;
    for (size_t i = 0; i < cited.size(); ++i) {
        if (!appendWithWaysBack(notes, *inOrder[i], cited[i].first, cited[i].second)) return std::nullopt;
        std::string().swap(*inOrder[i]);
    }
    notes += notesClosing;
    return notes;
}

// The page of a large document, made a stretch at a time, several side by side, each stretch's
// tree freed before the next: the whole document's tree would take tens of times its size. A table
// far larger than a stretch is parsed a stretch of rows at a time. The definitions of links and
// notes are read from the stretches that make them first, and given to every stretch; the notes'
// references are numbered across the page, and the notes gathered at its end. Only the stretches
// that start before upTo, when given, for a lead: its notes are numbered as in the whole, and
// their section left out. Nothing when the document is not such a one, or a stretch came out
// other than the cuts promise.
std::optional<PageBlocks> streamedPage(ByteView markdown, bool loadsRemoteImages, size_t upTo = SIZE_MAX, const std::atomic<bool>* stop = nullptr) {
    const std::string_view text = stringView(markdown);
    const size_t stretchBytes = std::max<size_t>(smallestPart / 16, 1);
    if (markdown.size() / 2 < smallestPart || text.find('\r') != std::string_view::npos) return std::nullopt;
    const std::vector<MarkdownCuts::TableRows> tables = MarkdownCuts::largeTables(markdown, 2 * stretchBytes);
    std::vector<Stretch> stretches;
    // The lines of [begin, end), from line on, in stretches cut where the cuts allow: before a line
    // that starts with a bracket too, or the notes defined one after another at a document's end
    // would make one stretch of megabytes, its whole tree held at once.
    const auto addText = [&](size_t begin, size_t end, size_t line) {
        if (begin >= end) return;
        const MarkdownCuts::Cuts found = MarkdownCuts::definitionCuts(markdown.subspan(begin, end - begin), (end - begin) / stretchBytes);
        size_t from = begin, fromLine = line;
        for (const MarkdownCuts::Cut& cut : found.cuts) {
            stretches.push_back({from, begin + cut.offset, 0, fromLine});
            from = begin + cut.offset;
            fromLine = line + cut.line;
        }
        stretches.push_back({from, end, 0, fromLine});
    };
    size_t at = 0, line = 0;
    for (size_t t = 0; t < tables.size(); ++t) {
        const MarkdownCuts::TableRows& table = tables[t];
        addText(at, table.header, line);
        line = table.headerLine + 2;
        bool first = true;
        for (size_t begin = table.rows; begin < table.end; first = false) {
            const void* feed = std::memchr(markdown.data() + std::min(begin + stretchBytes, table.end - 1), '\n',
                                           table.end - std::min(begin + stretchBytes, table.end - 1));
            const size_t end = size_t(static_cast<const uint8_t*>(feed) - markdown.data()) + 1;
            stretches.push_back({begin, end, end, line, t, first});
            line += size_t(std::count(markdown.begin() + begin, markdown.begin() + end, '\n'));
            begin = end;
        }
        at = table.end;
    }
    addText(at, markdown.size(), line);
    // Each stretch of text but the last is parsed through the line that starts the next one, which
    // closes its blocks as in the whole document.
    for (size_t i = 0; i + 1 < stretches.size(); ++i) {
        if (stretches[i].table) continue;
        const size_t next = stretches[i + 1].table ? tables[*stretches[i + 1].table].header : stretches[i + 1].begin;
        // Read through, a line that defines would be defined twice, and be a block the stretch
        // leaves open when its inlines are read.
        if (markdown[next] == '[') {
            stretches[i].closing = stretches[i].end;
            stretches[i].closedByStandIn = true;
            continue;
        }
        stretches[i].closing = lineEndFrom(markdown, next);
    }
    if (!stretches.empty() && !stretches.back().table) stretches.back().closing = stretches.back().end;
    const auto stopped = [stop] { return stop && stop->load(); };
    std::optional<Definitions> definitions;
    if (stopped() || (text.find("]:") != std::string_view::npos && !(definitions = definitionsOf(markdown, stretches, stretchBytes)))) return std::nullopt;
    // A lead ends with the stretch it ends in, or with the table.
    size_t shown = 0;
    while (shown < stretches.size() && (stretches[shown].begin < upTo || (shown && stretches[shown].table && stretches[shown].table == stretches[shown - 1].table)))
        ++shown;
    stretches.resize(shown);

    std::vector<std::vector<std::string>> blocks(stretches.size());
    std::vector<std::vector<NoteItem>> noteItems(stretches.size());
    std::atomic<bool> unexpected{false};
    {
        StretchBlocks pool;
        const std::unique_lock turn = libraryTurn();
        const auto renderOne = [&](size_t i) {
            if (unexpected.load() || stopped()) return;
            const Stretch& stretch = stretches[i];
            if (stretch.table) {
                auto rows = tableRows(markdown, tables[*stretch.table], stretch, pool, definitions ? &*definitions : nullptr);
                if (!rows) return unexpected.store(true);
                blocks[i] = {std::move(rows->first), std::move(rows->second)};
            } else if (auto made = stretchBlocks(markdown, stretch, pool, definitions ? &*definitions : nullptr, noteItems[i])) {
                blocks[i] = std::move(*made);
            } else {
                unexpected.store(true);
            }
        };
        // Stretches one after the other on each processor: a few trees at a time.
        if (parsesRunTogether()) Dispatch::concurrentRanges(stretches.size(), [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) renderOne(i);
            }, Dispatch::activeProcessorCount());
        else
            for (size_t i = 0; i < stretches.size(); ++i) renderOne(i);
    }
    if (unexpected.load() || stopped()) return std::nullopt;
    PageBlocks page{pageHead(loadsRemoteImages), {}, pageTail};
    for (size_t i = 0; i < stretches.size();) {
        if (!stretches[i].table) {
            for (std::string& block : blocks[i]) page.blocks.push_back(std::move(block));
            std::vector<std::string>().swap(blocks[i++]);
            continue;
        }
        // A table's rows stay in their stretches' blocks, the first after the table's opening, the
        // last before its closing: joined they would be twice the table's markup at once.
        const MarkdownCuts::TableRows& table = tables[*stretches[i].table];
        const size_t first = page.blocks.size();
        size_t last = i;
        for (; last < stretches.size() && stretches[last].table == stretches[i].table; ++last) {
            std::string& start = blocks[last][0];
            page.blocks.push_back(start.empty() ? std::move(blocks[last][1]) : std::move(start += blocks[last][1]));
            std::vector<std::string>().swap(blocks[last]);
        }
        page.blocks.back() += bodyClosing;
        page.tables.emplace_back(first, last - i);
        // The table ends where its last row does.
        std::string& opening = page.blocks[first];
        const size_t lastRow = size_t(static_cast<const uint8_t*>(::memrchr(markdown.data() + table.header, '\n', table.end - 1 - table.header)) - markdown.data()) + 1;
        const std::string end = std::to_string(stretches[last - 1].line + size_t(std::count(markdown.begin() + stretches[last - 1].begin, markdown.begin() + table.end, '\n'))) +
                                ':' + std::to_string(table.end - 1 - lastRow);
        const size_t value = opening.find(sourcePosition) + sourcePosition.size();
        const size_t dash = opening.find('-', value);
        opening.replace(dash + 1, opening.find('"', value) - dash - 1, end);
        i = last;
    }
    if (definitions && definitions->definesNotes()) {
        std::vector<std::pair<std::string, int>> cited;
        if (numberNotesAgain(page.blocks, page.blocks.size(), nullptr, &cited) != Numbering::done) return std::nullopt;
        if (upTo >= markdown.size()) {
            std::optional<std::string> notes = notesSection(noteItems, cited);
            if (!notes) return std::nullopt;
            if (!notes->empty()) page.blocks.push_back(std::move(*notes));
        }
    }
    // What the copies of the stretches' markup left free in the arenas of many threads goes back to
    // the system, with the notes' items and the definitions: many small pieces for many notes,
    // tens of megabytes.
    std::vector<std::vector<NoteItem>>().swap(noteItems);
    definitions.reset();
    LargeBuffers::releaseFreedMemory();
    return page;
}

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
    // notes move to a document of their own, and so does each run of short blocks, lists and
    // tables among them (a call for each block would cost more than its rendering); a long block
    // stays alone.
    // Each root's blocks are gathered on a processor of their own: a run ends with its root.
    const size_t roots = parsed->roots.size();
    std::vector<std::vector<cmark_node*>> rootUnits(roots), rootNotes(roots);
    std::vector<std::vector<NodeHandle>> rootRuns(roots);
    Dispatch::concurrentPerform(roots, [&](size_t r) {
        if (parsed->roots[r]) gatherUnits(parsed->roots[r].get(), cmark_get_default_mem_allocator(), rootUnits[r], rootNotes[r], rootRuns[r]);
    });
    std::vector<cmark_node*> units;
    std::vector<cmark_node*> notes;
    for (size_t r = 0; r < roots; ++r) {
        units.insert(units.end(), rootUnits[r].begin(), rootUnits[r].end());
        notes.insert(notes.end(), rootNotes[r].begin(), rootNotes[r].end());
        for (NodeHandle& run : rootRuns[r]) parsed->runs.push_back(std::move(run));
    }
    parsed->notes.reset(cmark_node_new(CMARK_NODE_DOCUMENT));
    for (cmark_node* note : notes) cmark_node_append_child(parsed->notes.get(), note);
    units.push_back(parsed->notes.get());
    page.blocks.resize(units.size());
    // Rendering only reads the tree, and each worker writes its own blocks.
    Dispatch::concurrentRanges(units.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) page.blocks[i] = render(units[i], parsed->parsers.front().get());
    });
    // Never seen: a note is rendered as one item.
    if (!parsed->noteLineOffsets.empty() && !shiftNoteLines(page.blocks.back(), parsed->noteLineOffsets)) {
        next = Cutting::parts;
        return std::nullopt;
    }
    if (parsed->numbersNotesAgain) {
        // A line of the last part that defined a note only to the parts has each parsed with the
        // last part; a reference not written as the library writes them (never seen), the whole.
        const Numbering numbering = numberNotesAgain(page.blocks, units.size() - 1, parsed->definesCitedNotesOnly ? &page.blocks.back() : nullptr);
        if (numbering != Numbering::done) {
            next = numbering == Numbering::noteMissing ? Cutting::parts : Cutting::none;
            return std::nullopt;
        }
    }
    if (page.blocks.back().empty()) page.blocks.pop_back();
    page.parse = parsed;
    return page;
}

} // namespace

std::optional<PageBlocks> leadBlocks(ByteView markdown, size_t end, bool loadsRemoteImages) {
    if (stringView(markdown).find("]:") == std::string_view::npos) return pageBlocks(markdown.first(end), loadsRemoteImages);
    ensureExtensionsRegistered();
    return streamedPage(markdown, loadsRemoteImages, end);
}

PageBlocks pageBlocks(ByteView markdown, bool loadsRemoteImages, const std::atomic<bool>* stop) {
    ensureExtensionsRegistered();
    if (std::optional<PageBlocks> page = streamedPage(markdown, loadsRemoteImages, SIZE_MAX, stop)) return std::move(*page);
    if (stop && stop->load()) return {};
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
