#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/ByteRange.hpp"
#include "Views/Markdown/MarkdownPageChunks.hpp"

namespace quorvex::testing {
namespace {

std::string page(const std::string& markdown) { return MarkdownRenderer::page(byteView(markdown), false); }

std::string bodyOf(const std::string& html) {
    const size_t begin = html.find("<body>\n") + 7;
    return html.substr(begin, html.rfind("</body>") - begin);
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it)
        found.push_back(it->size() > 1 ? (*it)[1].str() : it->str());
    return found;
}

TEST(MarkdownPageChunks, PiecesCutBetweenTopLevelBlocksAndJoinToTheBody) {
    std::string markdown;
    for (int i = 0; i < 40; ++i)
        markdown += "## Part " + std::to_string(i) + "\n\nA paragraph with *emphasis*, `code` and a line<br>break.\n\n> a quote\n> - with a list\n\n---\n\n";
    const std::string html = page(markdown);
    const MarkdownPageChunks chunks = MarkdownPageChunks::split(html, 300);
    ASSERT_GT(chunks.chunks.size(), 10u);
    std::string joined;
    for (const auto& chunk : chunks.chunks) {
        // Each piece begins with a top-level block, whose line it carries.
        EXPECT_EQ(chunk.html.rfind("<h2", 0) == 0 || chunk.html.rfind("<p", 0) == 0 || chunk.html.rfind("<blockquote", 0) == 0 ||
                      chunk.html.rfind("<hr", 0) == 0,
                  true)
            << chunk.html.substr(0, 40);
        const auto lines = matches(chunk.html, "data-sourcepos=\"([0-9]+):");
        EXPECT_EQ(chunk.firstLine, std::stoi(lines.front()));
        EXPECT_EQ(chunk.largestLine, std::stoi(lines.back())) << "lines grow through the body";
        EXPECT_LE(chunk.html.size(), 300u);
        joined += chunk.html;
    }
    EXPECT_EQ(joined, bodyOf(html));
    EXPECT_EQ(chunks.head + joined + chunks.tail, html);

    // A page without a body stays whole.
    const MarkdownPageChunks bare = MarkdownPageChunks::split("<p>text</p>", 4);
    ASSERT_EQ(bare.chunks.size(), 1u);
    EXPECT_EQ(bare.chunks[0].html, "<p>text</p>");
}

// A list larger than a piece, and the footnotes' list, are cut between their items: each piece a
// list that numbers on, its source position given once.
TEST(MarkdownPageChunks, LargeListsAreCutBetweenItemsAndNumberOn) {
    std::string markdown = "Cites[^a] and[^b].\n\n";
    for (int i = 0; i < 30; ++i) markdown += std::to_string(i + 5) + ". item " + std::to_string(i) + "\n";
    markdown += "\n";
    for (int i = 0; i < 30; ++i) markdown += "- point " + std::to_string(i) + "\n";
    markdown += "\n";
    for (int i = 0; i < 30; ++i) markdown += "Note[^n" + std::to_string(i) + "].\n\n";
    markdown += "[^a]: First.\n\n[^b]: Second.\n\n";
    for (int i = 0; i < 30; ++i) markdown += "[^n" + std::to_string(i) + "]: Note " + std::to_string(i) + ".\n\n";
    const std::string html = page(markdown);
    const MarkdownPageChunks chunks = MarkdownPageChunks::split(html, 400);
    std::string joined;
    for (const auto& chunk : chunks.chunks) joined += chunk.html;

    // The same items in the same order, in as many lists as pieces.
    EXPECT_EQ(matches(joined, "<li[^>]*>"), matches(html, "<li[^>]*>"));
    const auto ordered = matches(joined, "<ol( start=\"[0-9]+\")?[^>]*>");
    ASSERT_GT(ordered.size(), 4u);
    // The numbered list starts at 5 and goes on from piece to piece; so do the notes.
    int expected = 5, notes = 1;
    for (size_t ol = joined.find("<ol"); ol != std::string::npos; ol = joined.find("<ol", ol + 1)) {
        const size_t end = joined.find("</ol>", ol);
        const std::string list = joined.substr(ol, end - ol);
        // The notes' lists stand right inside their section.
        const bool isNotes = joined.compare(joined.rfind('<', ol - 1), 8, "<section") == 0;
        const std::vector<std::string> start = matches(list.substr(0, list.find('>')), "start=\"([0-9]+)\"");
        const int first = start.empty() ? 1 : std::stoi(start.front());
        const int items = int(matches(list, "<li").size());
        if (isNotes) {
            EXPECT_EQ(first, notes);
            notes += items;
        } else {
            EXPECT_EQ(first, expected);
            expected += items;
        }
    }
    EXPECT_EQ(expected, 35);
    EXPECT_EQ(notes, 33);
    // Only the first piece of each list keeps the list's source position, and the notes' border
    // is drawn once.
    EXPECT_EQ(matches(joined, "<ol[^>]* data-sourcepos=").size(), 1u);
    EXPECT_EQ(matches(joined, "<ol data-continues start=\"5\" data-sourcepos=\"3:").size(), 1u);
    EXPECT_EQ(matches(joined, "<ul[^>]* data-sourcepos=").size(), 1u);
    EXPECT_EQ(matches(joined, "<section data-continues class=\"footnotes\"").size(), 1u);
    EXPECT_GT(matches(joined, "<section data-continued[^>]*class=\"footnotes\"").size(), 1u);
}

// A table larger than a piece is cut between its rows into smaller pieces, each a piece by itself:
// the rows in order, the header and the source position once, in the first piece, every piece
// naming its table and holding an even number of rows (the stripes go on).
TEST(MarkdownPageChunks, LargeTablesAreCutBetweenRows) {
    std::string markdown = "Before.\n\n| Code | Name |\n|---|:-:|\n";
    for (int row = 0; row < 301; ++row) markdown += "| " + std::to_string(row) + " | item " + std::to_string(row % 7) + " |\n";
    markdown += "\nAfter.\n";
    const std::string html = page(markdown);
    const MarkdownPageChunks chunks = MarkdownPageChunks::split(html, 2000);
    std::string joined;
    int tables = 0;
    for (const auto& chunk : chunks.chunks) {
        joined += chunk.html;
        if (chunk.html.find("<table") != std::string::npos) {
            EXPECT_EQ(chunk.html.rfind("<table", 0), 0u) << chunk.html.substr(0, 80);
            EXPECT_EQ(chunk.html.find("</table>\n"), chunk.html.size() - 9);
            EXPECT_LE(chunk.html.size(), 2000u / 8 + 400) << "an eighth of a piece, or two rows and the header";
        }
        for (size_t at = chunk.html.find("<table"); at != std::string::npos; at = chunk.html.find("<table", at + 1)) {
            const std::string table = chunk.html.substr(at, chunk.html.find("</table>", at) - at);
            const size_t rows = matches(table, "<tr").size() - (tables == 0 ? 1 : 0);
            EXPECT_NE(table.find("data-table=\"3\""), std::string::npos) << table.substr(0, 80);
            EXPECT_EQ(table.find("<thead>") != std::string::npos, tables == 0);
            EXPECT_EQ(table.rfind("<table data-continues data-table=\"3\" data-sourcepos=\"3:1-", 0) == 0, tables == 0) << table.substr(0, 80);
            if (table.find("data-continues") != std::string::npos) { EXPECT_EQ(rows % 2, 0u) << "piece " << tables; }
            ++tables;
        }
    }
    EXPECT_GT(tables, 100);
    EXPECT_EQ(matches(joined, "<tr[^>]*>"), matches(html, "<tr[^>]*>"));
    EXPECT_EQ(matches(joined, "<td[^>]*>([^<]*)</td>"), matches(html, "<td[^>]*>([^<]*)</td>"));
    EXPECT_EQ(matches(joined, "<table[^>]* data-sourcepos=").size(), 1u);
    EXPECT_EQ(matches(joined, "<table data-continued data-table=\"3\">").size(), 1u) << "only the last piece ends the table";
}

// A table the renderer gives in several blocks, a stretch of rows each, is cut as it is whole; blocks
// said to be a table that are none are joined.
TEST(MarkdownPageChunks, ATableGivenInBlocksIsCutAsWhole) {
    std::string markdown = "Before.\n\n";
    for (int part = 0; part < 3; ++part) {
        markdown += "| Code | Name |\n|---|:-:|\n";
        for (int row = 0; row < 301; ++row) markdown += "| " + std::to_string(row) + " | item " + std::to_string(row % 7) + " |\n";
        markdown += "\nAfter " + std::to_string(part) + ".\n\n";
    }
    MarkdownRenderer::setPartCutting(1024, 0);
    MarkdownRenderer::PageBlocks blocks = MarkdownRenderer::pageBlocks(byteView(markdown), false);
    MarkdownRenderer::setPartCutting(size_t(256) << 10, 0);
    ASSERT_EQ(blocks.tables.size(), 3u);
    ASSERT_GT(blocks.tables[0].second, 4u);
    const auto same = [](const MarkdownPageChunks& made, const MarkdownPageChunks& expected) {
        EXPECT_TRUE(made.shell() == expected.shell());
        ASSERT_EQ(made.chunks.size(), expected.chunks.size());
        for (size_t i = 0; i < made.chunks.size(); ++i) {
            ASSERT_EQ(made.chunks[i].html, expected.chunks[i].html) << i;
            EXPECT_EQ(made.chunks[i].firstLine, expected.chunks[i].firstLine) << i;
        }
    };
    // The same blocks with each table joined into one.
    MarkdownRenderer::PageBlocks whole{blocks.head, {}, blocks.tail, {}, {}};
    for (size_t b = 0, t = 0; b < blocks.blocks.size(); ++b) {
        const bool continues = t < blocks.tables.size() && b > blocks.tables[t].first && b < blocks.tables[t].first + blocks.tables[t].second;
        if (continues) whole.blocks.back() += blocks.blocks[b];
        else whole.blocks.push_back(blocks.blocks[b]);
        if (t < blocks.tables.size() && b + 1 == blocks.tables[t].first + blocks.tables[t].second) ++t;
    }
    ASSERT_EQ(whole.blocks.size(), blocks.blocks.size() - blocks.tables[0].second - blocks.tables[1].second - blocks.tables[2].second + 3);
    same(MarkdownPageChunks::split(std::move(blocks), 2000), MarkdownPageChunks::split(std::move(whole), 2000));

    MarkdownRenderer::PageBlocks none{"<body>\n", {"<p>a</p>\n", "<p>b</p>\n"}, "</body>", {{0, 2}}, {}};
    same(MarkdownPageChunks::split(std::move(none), 10), MarkdownPageChunks::split(MarkdownRenderer::PageBlocks{"<body>\n", {"<p>a</p>\n<p>b</p>\n"}, "</body>", {}, {}}, 10));
}

// The renderer joins short blocks into runs, lists and tables among them: a run larger than a
// piece is taken apart into its blocks, and its list and table are cut as if they stood alone.
TEST(MarkdownPageChunks, ARunOfShortBlocksLargerThanAPieceIsTakenApart) {
    std::string markdown = "Before.\n\n";
    for (int i = 0; i < 20; ++i) markdown += std::to_string(i + 5) + ". item " + std::to_string(i) + "\n";
    markdown += "\n| Code | Name |\n|---|---|\n";
    for (int row = 0; row < 20; ++row) markdown += "| " + std::to_string(row) + " | item |\n";
    markdown += "\nAfter.\n";
    MarkdownRenderer::PageBlocks blocks = MarkdownRenderer::pageBlocks(byteView(markdown), false);
    ASSERT_EQ(blocks.blocks.size(), 1u) << "the blocks are one run";
    const std::string html = page(markdown);
    const MarkdownPageChunks chunks = MarkdownPageChunks::split(std::move(blocks), 300);
    std::string joined;
    for (const auto& chunk : chunks.chunks) joined += chunk.html;
    EXPECT_EQ(matches(joined, "<(?:p|li|tr|td)[^>]*>([^<]*)<"), matches(html, "<(?:p|li|tr|td)[^>]*>([^<]*)<"));
    EXPECT_GT(matches(joined, "<ol").size(), 2u);
    EXPECT_EQ(matches(joined, "<ol[^>]*start=\"([0-9]+)\"").front(), "5");
    EXPECT_GT(matches(joined, "<table[^>]*data-table=").size(), 4u);
    EXPECT_NE(chunks.chunks.front().html.find("Before."), std::string::npos);
    EXPECT_NE(chunks.chunks.back().html.find("After."), std::string::npos);
}

// The shell holds an empty numbered box per piece, sized by its markup; each piece knows the
// names it holds, so that a link into a piece not yet shown finds it.
TEST(MarkdownPageChunks, TheShellHoldsABoxPerPieceAndEachPieceKnowsItsNames) {
    const std::string html = MarkdownPageChunks::nameHeadings(page("# Top\n\nCites[^a].\n\n## Fish & Chips\n\n[^a]: The note.\n"));
    const MarkdownPageChunks chunks = MarkdownPageChunks::split(html, 10);
    ASSERT_EQ(chunks.chunks.size(), 4u);
    EXPECT_EQ(chunks.chunks[0].names, std::vector<std::string>{"top"});
    EXPECT_EQ(chunks.chunks[1].names, std::vector<std::string>{"fnref-a"});
    EXPECT_EQ(chunks.chunks[2].names, std::vector<std::string>{"fish--chips"});
    EXPECT_EQ(chunks.chunks[3].names, std::vector<std::string>{"fn-a"});
    const std::string shell = chunks.shell();
    EXPECT_EQ(shell.find("<p"), std::string::npos) << "no markup of a piece is in the shell";
    const std::string box = "<div data-chunk=\"1\" data-pending data-line=\"3\" data-sketch=\"1 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\" style=\"height: " +
                            std::to_string(chunks.chunks[1].html.size() / 10 + 1) + "px\"></div>\n";
    EXPECT_NE(shell.find(box), std::string::npos) << shell;
    EXPECT_LT(shell.find("<style>"), shell.find("</head>"));
    EXPECT_EQ(shell.rfind("</body>\n</html>"), shell.size() - 15);
}

// What sizes a box until its piece is laid out: its blocks counted by kind, text by the characters
// shown, the notes apart in their smaller type.
TEST(MarkdownPageChunks, ASketchCountsTheBlocksOfEachKind) {
    // Paragraphs and their characters, items and theirs, lists, headings of each level, tables,
    // rows, code blocks, code lines, rules, notes and their characters, images.
    const struct {
        const char* markdown;
        const char* sketch;
    } cases[] = {
        {"# One\n\n## Two\n\n###### Six\n\nA  *short*\nparagraph &amp; more.\n\n---\n\n![image](a.png)\n",
         "2 25 0 0 0 1 1 0 0 0 1 0 0 0 0 1 0 0 1"},
        {"- one\n- [x] two\n  - three\n\n1. loose\n\n2. items\n", "2 10 3 11 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n```\none\ntwo\nthree\n```\n\n    x\n\nCites[^a]\n\n[^a]: The note.\n",
         "1 6 0 0 1 0 0 0 0 0 0 1 3 2 4 0 1 11 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownPageChunks::Sketch::of(bodyOf(page(c.markdown))).text(), c.sketch) << c.markdown;
}

TEST(MarkdownPageChunks, HeadingsAreNamedAsLinksSpellThem) {
    const std::string named = MarkdownPageChunks::nameHeadings(page(
        "# Hello, World!\n\n## Notes\n\n## Notes\n\n### Fish & Chips\n\n## The `main` *loop*\n\n# Café Über\n\n## !!!\n\n"
        "## fn 1\n\nText[^1].\n\n[^1]: A note.\n"));
    EXPECT_EQ(matches(named, "<h[1-6] id=\"([^\"]*)\""),
              (std::vector<std::string>{"hello-world", "notes", "notes-1", "fish--chips", "the-main-loop", "café-über", "fn-1-1"}));
    // A heading without letters or digits gets no name.
    EXPECT_NE(named.find("<h2 data-sourcepos=\"13:1-13:6\">!!!</h2>"), std::string::npos);
}

// Headings whose names all differ keep them as they are, unless a note already has one.
TEST(MarkdownPageChunks, HeadingsWithNamesOfTheirOwnKeepThemButForANotesName) {
    const struct {
        const char* markdown;
        std::vector<std::string> names;
    } cases[] = {
        {"# One\n\n## Two\n\n### Three\n", {"one", "two", "three"}},
        {"# One\n\n## fn 1\n\nText[^1].\n\n[^1]: A note.\n", {"one", "fn-1-1"}},
        {"# One\n\n## One 1\n\n## One\n", {"one", "one-1", "one-2"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.markdown);
        EXPECT_EQ(matches(MarkdownPageChunks::nameHeadings(page(test.markdown)), "<h[1-6] id=\"([^\"]*)\""), test.names);
    }
}

} // namespace
} // namespace quorvex::testing
