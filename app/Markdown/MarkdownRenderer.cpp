#include "Markdown/MarkdownRenderer.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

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

// The library keeps the table of inline trigger characters ('~', ':', 'w' …) in one global that
// attaching an extension fills and freeing a parser clears, so a parser freed on one thread makes
// another thread's parse miss strikethrough and autolinks. One parse at a time.
std::mutex libraryMutex;

} // namespace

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

// The parser of a document with its tree, released together (the tree first).
struct Parsed {
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser{nullptr, cmark_parser_free};
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root{nullptr, cmark_node_free};
    // The notes, and runs of blocks, when moved out of the document.
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> notes{nullptr, cmark_node_free};
    std::vector<std::unique_ptr<cmark_node, decltype(&cmark_node_free)>> runs;
    ~Parsed() {
        runs.clear();
        notes.reset();
        root.reset();
    }
};

// Parses with the library held (see libraryMutex).
void parse(ByteView markdown, Parsed& parsed) {
    parsed.parser.reset(cmark_parser_new(options));
    for (const char* name : extensionNames) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parsed.parser.get(), extension);
    }
    cmark_parser_feed(parsed.parser.get(), reinterpret_cast<const char*>(markdown.data()), markdown.size());
    parsed.root.reset(cmark_parser_finish(parsed.parser.get()));
}

std::string render(cmark_node* node, cmark_parser* parser) {
    std::string text;
    if (char* rendered = cmark_render_html(node, options, cmark_parser_get_syntax_extensions(parser))) {
        text = rendered;
        std::free(rendered);
    }
    return text;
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
    ensureExtensionsRegistered();
    std::lock_guard lock(libraryMutex);
    Parsed parsed;
    parse(markdown, parsed);
    return parsed.root ? render(parsed.root.get(), parsed.parser.get()) : std::string();
}

PageBlocks pageBlocks(ByteView markdown, bool loadsRemoteImages) {
    ensureExtensionsRegistered();
    PageBlocks page{pageHead(loadsRemoteImages), {}, pageTail};
    // Freeing the parser touches the library's shared tables too (after this lock is let go of).
    const std::shared_ptr<Parsed> parsed(new Parsed, [](Parsed* done) {
        std::lock_guard held(libraryMutex);
        delete done;
    });
    std::lock_guard lock(libraryMutex);
    parse(markdown, *parsed);
    if (!parsed->root) return page;
    // The library renders blocks in a document of their own as it renders them within the whole
    // one; only the notes' section is opened and closed by the document that holds them. So the
    // notes move to a document of their own, and so does each run of small blocks (a call for
    // each block would cost more than its rendering); a list or a table, which the preview may
    // cut into pieces, and a long block stay alone.
    std::vector<cmark_node*> nodes;
    std::vector<cmark_node*> notes;
    for (cmark_node* node = cmark_node_first_child(parsed->root.get()); node; node = cmark_node_next(node))
        (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION ? notes : nodes).push_back(node);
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
        for (size_t i = begin; i < end; ++i) page.blocks[i] = render(units[i], parsed->parser.get());
    });
    if (page.blocks.back().empty()) page.blocks.pop_back();
    page.parse = parsed;
    return page;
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
