#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Markdown to HTML for the preview, through cmark-gfm with the GitHub extensions. Stateless apart
// from the library's once-only extension registration, so it runs on any thread.
namespace MarkdownRenderer {

// The document's HTML fragment. Every block element carries data-sourcepos ("L:C-L:C", lines from
// 1), which the preview's scroll sync reads. Raw HTML and links with unsafe schemes are left out.
std::string html(ByteView markdown);

// The complete page around html(markdown): charset, a content-security policy that allows no
// script, frame or remote fetch (images over https only when loadsRemoteImages), and a style
// sheet that follows the light or dark appearance.
std::string page(ByteView markdown, bool loadsRemoteImages);

// The page of page(), its body's top-level blocks each rendered by itself, on several threads
// (the notes gathered at the end are one block): head, the blocks and tail joined are page().
struct PageBlocks {
    std::string head;
    std::vector<std::string> blocks;
    std::string tail;
};
PageBlocks pageBlocks(ByteView markdown, bool loadsRemoteImages);

// The fixed parts of the page, for whoever needs to check or reuse them.
std::string contentSecurityPolicy(bool loadsRemoteImages);
extern const char* const styleSheet;

} // namespace MarkdownRenderer

} // namespace quorvex
