#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// A rendered Markdown page cut into pieces that the preview can lay out one at a time. The engine
// takes minutes to lay out a page of many megabytes, so a large page is loaded as a shell: every
// piece stands in an empty box of estimated height, and the preview puts a piece's markup into
// its box when the box nears the view or a line or anchor in it is asked for. The document is
// still rendered once, so footnotes keep one numbering and every anchor keeps its one name. Pure
// functions; any thread.
struct MarkdownPageChunks {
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
    };

    // The page up to and with its body's opening tag.
    std::string head;
    std::vector<Chunk> chunks;
    // The body's closing tag and what follows it.
    std::string tail;

    // Cuts the page's body between top-level blocks into pieces of about chunkBytes. A list larger
    // than that (the footnotes' list among them) is cut between its items; each piece of it is a
    // list of its own that goes on numbering where the piece before it stopped. A page without a
    // body is one piece.
    static MarkdownPageChunks split(std::string_view page, size_t chunkBytes);

    // The shell page: the head, an empty box for each piece (numbered from 0 in data-chunk), the tail.
    std::string shell() const;

    // Names every heading of the page as links spell it: its text in lower case without
    // punctuation, spaces as hyphens; a name already taken (by a footnote or an earlier heading)
    // gets "-1", "-2" and so on.
    static std::string nameHeadings(std::string_view page);
};

} // namespace quorvex
