#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Markdown to HTML for the preview, through cmark-gfm with the GitHub extensions. Stateless apart
// from the library's once-only extension registration, so it runs on any thread.
namespace MarkdownRenderer {

// The document's HTML fragment. Every block element carries data-sourcepos ("L:C-L:C", lines from
// 1), which the preview's scroll sync reads. Raw HTML and links with unsafe schemes are left out.
std::string html(ByteView markdown);

// A large document is parsed in parts side by side (see MarkdownCuts): none smaller than smallest
// bytes, at most most of them (0: one a processor); one of at least twice smallest is parsed and
// rendered in stretches of about a sixteenth of smallest, a few at a time, the rows of a larger
// table too, where its definitions of links and notes can be given to every stretch. For tests,
// which cut small documents.
void setPartCutting(size_t smallest, size_t most);

// The complete page around html(markdown): charset, a content-security policy that allows no
// script, frame or remote fetch (images over https only when loadsRemoteImages), and a style
// sheet that follows the light or dark appearance.
std::string page(ByteView markdown, bool loadsRemoteImages);

// The page of page(), its body's top-level blocks rendered apart, on several threads: a block of
// many lines by itself, shorter ones in runs, the notes gathered at the end as one block. Head,
// the blocks and tail joined are page().
struct PageBlocks {
    std::string head;
    std::vector<std::string> blocks;
    std::string tail;
    // Tables given in several blocks, each a stretch of its rows (the first with the table's opening,
    // the last with its closing): the first block and how many.
    std::vector<std::pair<size_t, size_t>> tables;
    // The parse's tree, freed by its last holder: freeing it takes a good part of the parse's time,
    // which a caller in a hurry spends later, elsewhere.
    std::shared_ptr<void> parse;
};
// Once stop is set, an empty page comes as soon as the stretch under way on each thread is done
// (a large document's; a smaller one is made whole).
PageBlocks pageBlocks(ByteView markdown, bool loadsRemoteImages, const std::atomic<bool>* stop = nullptr);

// The page of the document's lead, [0, end) (see MarkdownCuts::leadEnd), rendered as within the
// whole: its links find their definitions anywhere, its notes' references are numbered as in the
// whole; the notes' section is left out. Nothing when the document's definitions cannot be given
// to a lead.
std::optional<PageBlocks> leadBlocks(ByteView markdown, size_t end, bool loadsRemoteImages);

// Said by the stand-in for the library's function that marks and clears the inline trigger
// characters, when the library calls it (Linked/MarkdownLibraryTriggers.cpp).
void noteTriggersMarkedHere();

// The fixed parts of the page, for whoever needs to check or reuse them.
std::string contentSecurityPolicy(bool loadsRemoteImages);
extern const char* const styleSheet;

} // namespace MarkdownRenderer

} // namespace quorvex
