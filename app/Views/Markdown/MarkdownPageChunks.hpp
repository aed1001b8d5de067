#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Markdown/MarkdownRenderer.hpp"

namespace quorvex {

// A rendered Markdown page cut into pieces that the preview can lay out one at a time. The engine
// takes minutes to lay out a page of many megabytes, so a large page is loaded as a shell: every
// piece stands in an empty box of estimated height, and the preview puts a piece's markup into
// its box when the box nears the view or a line or anchor in it is asked for. The document is
// still rendered once, so footnotes keep one numbering and every anchor keeps its one name. Pure
// functions; any thread.
struct MarkdownPageChunks {
    // The blocks of a piece counted by kind: what sizes its box until it is laid out, with the
    // heights the page measures for each kind. Text is counted in characters (code points).
    struct Sketch {
        int paragraphs = 0;
        int64_t paragraphCharacters = 0;
        // List items that hold their text themselves (the items of a loose list hold paragraphs).
        int items = 0;
        int64_t itemCharacters = 0;
        int lists = 0;
        std::array<int, 6> headings{};
        int tables = 0;
        int rows = 0;
        int codeBlocks = 0;
        int codeLines = 0;
        int rules = 0;
        // The paragraphs of the notes, in their smaller type.
        int notes = 0;
        int64_t noteCharacters = 0;
        int images = 0;

        static Sketch of(std::string_view html);
        // The counts, space-separated, in the order above (headings from level 1 to 6).
        std::string text() const;
    };

    struct Chunk {
        std::string html;
        // The start line of the piece's first block; 0 when it has none.
        int firstLine = 0;
        // The largest start line of the piece's blocks; 0 when it has none. Lines do not always
        // grow through the page (the notes at its end start on lines all over the document), so a
        // line's place is found where a piece first holds a block that starts after it.
        int largestLine = 0;
        // The names (element identifiers) the piece holds, as links spell them.
        std::vector<std::string> names;
        Sketch sketch;
    };

    // The page up to and with its body's opening tag.
    std::string head;
    std::vector<Chunk> chunks;
    // The body's closing tag and what follows it.
    std::string tail;

    // The page as its head (up to and with the body's opening tag and its line feed), the body's
    // top-level blocks (each with the line feed after it) and its tail; a page without a body is
    // one block.
    static MarkdownRenderer::PageBlocks blocksOf(std::string_view page);
    // Cuts the page's body between top-level blocks into pieces of about chunkBytes. A list larger
    // than that (the footnotes' list among them) is cut between its items; each piece of it is a
    // list of its own that goes on numbering where the piece before it stopped. A table larger
    // than that is cut between its rows, each piece a table of its own (data-table names the
    // table), the header in the first. A block that holds several (a run of short ones) larger
    // than that is taken apart into them first. A page without a body is one piece. With
    // namingHeadings, the headings are named as nameHeadings names them. Works on several threads.
    static MarkdownPageChunks split(MarkdownRenderer::PageBlocks page, size_t chunkBytes, bool namingHeadings = false);
    static MarkdownPageChunks split(std::string_view page, size_t chunkBytes) { return split(blocksOf(page), chunkBytes); }

    // The shell page: the head, an empty box for each piece (numbered from 0 in data-chunk, its
    // sketch in data-sketch), the tail.
    std::string shell() const;

    // Names every heading of the page as links spell it: its text in lower case without
    // punctuation, spaces as hyphens; a name already taken (by a footnote or an earlier heading)
    // gets "-1", "-2" and so on.
    static std::string nameHeadings(std::string_view page);
    // The same over the blocks of a page, in place, on several threads.
    static void nameHeadings(std::vector<std::string>& blocks);
};

} // namespace quorvex
