#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Markdown/MarkdownCuts.hpp"
#include "Markdown/MarkdownRenderer.hpp"

using namespace quorvex;

namespace {

// Parses in parts as small as the cuts allow while alive; in one piece again after.
struct CutSmall {
    explicit CutSmall(size_t most = 1000) { MarkdownRenderer::setPartCutting(1, most); }
    ~CutSmall() { MarkdownRenderer::setPartCutting(size_t(256) << 10, 0); }
};

std::string inOnePiece(const std::string& markdown) {
    MarkdownRenderer::setPartCutting(SIZE_MAX, 1);
    std::string html = MarkdownRenderer::page(byteView(markdown), false);
    MarkdownRenderer::setPartCutting(size_t(256) << 10, 0);
    return html;
}

std::string inParts(const std::string& markdown, size_t most = 1000) {
    CutSmall cutting(most);
    return MarkdownRenderer::page(byteView(markdown), false);
}

// The text with each line ended by a carriage return and a line feed.
std::string withReturns(const std::string& text) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

// The page made a stretch at a time with the document's definitions given to every stretch, or
// nothing where they cannot be.
std::optional<std::string> inStretches(const std::string& markdown) {
    CutSmall cutting;
    std::optional<MarkdownRenderer::PageBlocks> page = MarkdownRenderer::leadBlocks(byteView(markdown), markdown.size(), false);
    if (!page) return std::nullopt;
    std::string html = page->head;
    for (const std::string& block : page->blocks) html += block;
    return html + page->tail;
}

std::vector<size_t> cutLines(const std::string& markdown) {
    std::vector<size_t> lines;
    for (const MarkdownCuts::Cut& cut : MarkdownCuts::cuts(byteView(markdown), 1000).cuts) lines.push_back(cut.line);
    return lines;
}

} // namespace

// Each document cut wherever the cuts allow (lines from 0) gives the page it gives whole.
TEST(MarkdownCutsTest, CutsOnlyWhereThePartsParseAsTheWhole) {
    struct Case {
        const char* name;
        std::string markdown;
        std::vector<size_t> lines;
    };
    const Case cases[] = {
        {"paragraphs and headings", "a\n\nb\n\n# c\n\n#d\n", {2, 4, 6}},
        {"no empty line before", "a\nb\n# c\nd\n", {}},
        {"an indented line or one that is not a letter", "a\n\n b\n\n1. c\n\n- d\n\n> e\n\n| f |\n\n* g\n\n[h]\n\n_i_\n", {}},
        {"fenced code holds empty lines", "```\ncode\n\nfoo\n```\n\nbar\n", {6}},
        {"a longer fence closes, a shorter does not", "~~~~\n~~~\n\nx\n~~~~~\n\ny\n", {6}},
        {"an unclosed fence runs to the end", "a\n\n```\n\nb\n\nc\n", {}},
        {"backticks in the info string open no fence", "``` a`b\n\nc\n", {2}},
        {"a fence in a list item, then one at the top", "- a\n\n  ```\n  code\n\nfoo\n```\nbar\n\nbaz\n```\n\nqux\n", {}},
        {"a fence after a paragraph line", "p\n```\n\nq\n```\n\nr\n", {}},
        {"a fence indented by a tab is code, not a fence", "x\n\n\t```\n\ny\n", {4}},
        {"script and comment blocks hold empty lines", "<script>\nx\n\ny\n</script>\n\nz\n\n<!--\n\na\n-->\n\nb\n", {6, 13}},
        {"their end on the opening line", "<pre>a</pre>\n\nb\n\n<!-- c -->\n\nd\n", {2, 6}},
        {"an end in capitals", "<SCRIPT>\n\na\n</Script>\n\nb\n", {5}},
        {"other raw HTML ends at an empty line", "<div>\nx\n\ny\n", {3}},
        {"processing instructions, declarations, character data",
         "<?php\n\nx ?>\n\na\n\n<!DOCTYPE\n\n>\n\nb\n\n<![CDATA[\n\nc ]]>\n\nd\n", {4, 10, 16}},
        {"lists: numbers, looseness, items across empty lines", "1. a\n\n2. b\n\nc\n\n3. d\n4. e\n\nf\n\n- g\n- h\n\n  more\n\ni\n", {4, 9, 16}},
        {"a table ends at an empty line", "| a | b |\n|---|---|\n| 1 | 2 |\nrow\n\nx\n", {5}},
        {"quotes, lazy lines, setext headings, indented code", "> a\nlazy\n\nb\n===\n\n    c\n\n    d\n\ne\n", {3, 10}},
        {"carriage returns and line feeds", "a\r\n\r\nb ~~c~~\r\n\r\nd\r\n", {2, 4}},
        {"a lone carriage return", "a\r\rb\n\nc\n", {}},
        {"definitions of links in the last part", "a [x]\n\nb [y][x] [X]\n\nc\n\n[x]: /u\n[y]: /v \"t\"\n\n[x]: /second\n", {2, 4}},
        {"a definition ends the cuts", "a [x]\n\nb\n\n[x]: /u\n\nc [x]\n\nd [x]\n", {2}},
        {"a label across lines", "a [x y]\n\nb\n\n[x\ny]: /u\n\nc\n", {2}},
        {"a definition in a list", "a [x]\n\nb\n\n- [x]: /u\n", {2}},
        {"a definition too early to be worth it", "[x]: /u\n\na [x]\n\nb [x]\n\nc\n", {}},
        {"notes need a line above the last part", "a[^1]\n\n[^1]: note\n", {}},
        {"no line feed at the end", "a\n\nb", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutLines(c.markdown), c.lines);
        EXPECT_EQ(inParts(c.markdown), inOnePiece(c.markdown));
    }
}

// Notes are numbered by their first reference across the whole document and gathered at its end,
// each with a way back to every reference: as in the whole when the parts are parsed apart.
TEST(MarkdownCutsTest, NotesDefinedAtTheEndAreNumberedAsInTheWhole) {
    const std::string bodies[] = {
        "a[^2] [^1] [link][x]\n\nb[^1][^3]\n\nc [^2] [^9]\n\n",
        "a[^A]\n\nb[^a] and [^a]\n\nc[^B]\n\n",
        "a[^b c]\n\nb[^b c]\n\n",
        "a `[^1]` \\[^1] [^1]\n\n",
        "a[^f] and [^g]\n\n",
        "a[^A] [^\u00c4] [^\u00df] [^c]\n\nb[^a]\n\n",
        "a[^3] [^1]\n\nb[^1][^B] [^3] [^9]\n\nc [^3]\n\n",
        "a[^2] [^1]\n\nb[^1]\n\n",
    };
    const std::string definitions[] = {
        "[^1]: one[^3]\n\n[^2]: two\n\n    more\n\n[^3]: three\n[^4]: unused\n[x]: /x\n",
        "[^a]: a\n[^b]: b[^a]\n[^a]: a again\n",
        "[^b c]: spaced\n",
        "[^1]: one\n",
        // A line in fenced code that looks like a definition defines no note.
        "```\n[^f]: in code\n```\n\n[^g]: real\n",
        // Labels match ignoring case, beyond ASCII as the library folds it.
        "[^a]: lower\n[^\u00e4]: umlaut\n[^SS]: sharp\n[^C]: upper\n",
        // Many notes, each after an empty line, which may be parsed in shares side by side.
        "[^1]: one\n\n[^2]: two\n\n    more\n\n[^3]: three\nlazy\n\n[^x]: unused\n\n[^b]: *bee*\n\n[^4]: four\n\n[^5]: five\n",
        "[^1]: one\n\nA paragraph between.\n\n[^2]: two\n\n[^3]: three\n\n[^4]: four\n\n> quoted\n\n[^5]: five\n",
    };
    for (size_t i = 0; i < std::size(bodies); ++i) {
        SCOPED_TRACE(i);
        std::string markdown;
        for (int n = 0; n < 40; ++n) markdown += (n % 10 == 5 ? bodies[i] : "filler " + std::to_string(n) + "\n\n");
        markdown += definitions[i];
        const MarkdownCuts::Cuts cuts = MarkdownCuts::cuts(byteView(markdown), 8);
        EXPECT_GE(cuts.cuts.size(), 5u);
        EXPECT_TRUE(cuts.lastPartDefines && cuts.citesNotes);
        EXPECT_EQ(inParts(markdown, 8), inOnePiece(markdown));
    }
}

namespace {

// A document of random blocks, each kind with the turns that may keep a block open past an empty
// line or let a line continue the block before it.
std::string generatedDocument(std::mt19937& random) {
    const auto pick = [&](auto&& choices) { return choices[random() % std::size(choices)]; };
    const char* words[] = {"alpha", "*em*", "~~del~~", "`code`", "www.example.com", "[link](https://x.y)", "**b**", "a|b",
                           "<b>x</b>", "\\*", "_u_", "1.", "-", "beta", "`` ` ``", "~x~", "https://e.org/p", "[x]", "[y][x]",
                           "[Foo]", "[x][]", "[z]", "[^1]", "[^a]", "[^A]", "[^b c]", "[^zz]", "[^1][^a]"};
    const auto line = [&](bool letterFirst) {
        std::string text = letterFirst ? "word" : pick(words);
        for (int n = int(random() % 5); n > 0; --n) text += std::string(" ") + pick(words);
        return text + "\n";
    };
    const char* fenceBodies[] = {"code\n", "\n", "letters\n", "``\n", "```\n", "````\n", "~~~\n", "  ```\n", "<script>\n", "    x\n"};
    const char* htmlBlocks[] = {"<script>\nx\n\ny\n</script>\n", "<!--\n\nz\n-->\n", "<div>\nq\n", "<pre>a</pre>\n", "<?php\n\nx ?>\n",
                                "<!DOC\n\n>\n", "<![CDATA[\n\n]]>\n", "<textarea>\n\nw\n</textarea>\n", "<SCRIPT>\n\nv\n", "<style\n\ns\n</style>\n"};
    const char* markers[] = {"- ", "* ", "+ ", "1. ", "2) ", "7. ", "- [ ] ", "- [x] "};
    std::string text;
    for (int blocks = 5 + int(random() % 40); blocks > 0; --blocks) {
        switch (random() % 11) {
        case 0:
        case 1:
            for (int n = 1 + int(random() % 3); n > 0; --n) text += line(n == 1 || random() % 2);
            break;
        case 2:
            text += random() % 3 ? std::string(1 + random() % 3, '#') + " " + line(true) : line(true) + (random() % 2 ? "===\n" : "---\n");
            break;
        case 3: {
            const std::string marker = pick(markers);
            const std::string indent(marker.size() > 4 ? 2 : marker.size(), ' ');
            for (int n = 1 + int(random() % 4); n > 0; --n) {
                text += marker + line(true);
                if (random() % 3 == 0) text += "\n";
                if (random() % 3 == 0) text += indent + line(true);
                if (random() % 4 == 0) text += indent + "- nested " + line(true);
                if (random() % 5 == 0) text += indent + "```\n" + indent + "code\n\n" + (random() % 2 ? indent + "```\n" : "");
            }
            break;
        }
        case 4:
            text += "> " + line(true) + (random() % 2 ? "lazy " + line(true) : "> - item\n");
            break;
        case 5: {
            const std::string fence = random() % 2 ? std::string(3 + random() % 2, '`') : "~~~~";
            text += std::string(random() % 4 == 0 ? random() % 4 : 0, ' ') + fence + (random() % 2 ? "lang\n" : "\n");
            for (int n = int(random() % 5); n > 0; --n) text += pick(fenceBodies);
            if (random() % 6) text += fence + "\n";
            break;
        }
        case 6:
            text += "    code\n\n    more\n";
            break;
        case 7:
            text += "| a | b |\n|---|:-:|\n| 1 | ~~2~~ |\n";
            if (random() % 2) text += "row\n";
            break;
        case 8:
            text += pick(htmlBlocks);
            break;
        case 9:
            text += random() % 2 ? "***\n" : "\t```\n";
            break;
        default:
            text += line(false);
            break;
        }
        const char* gaps[] = {"", "\n", "\n", "\n\n", "  \n"};
        text += pick(gaps);
    }
    // Definitions, most often at the end; now and then a note.
    const char* definitions[] = {"[x]: /u\n", "[y]: https://e.org \"title\"\n", "[foo]: <https://a b> 'c'\n", "- [x]: /in-a-list\n",
                                 "[x]: /second\n", "[z]:\n/next-line\n", "> [y]: /quoted\n"};
    const int defining = int(random() % 8);
    if (defining < 4) {
        for (int n = 1 + int(random() % 3); n > 0; --n) text += std::string(random() % 2 ? "\n" : "") + pick(definitions);
    } else if (defining == 4) {
        text.insert(text.size() / 2, "\n[x]: /middle\n\n");
    } else if (defining == 5) {
        text.insert(text.size() / 2, "\n[^1]: in the middle\n\n");
    } else {
        const char* notes[] = {"[^1]: one\n", "[^a]: a, citing[^1]\n", "[^b c]: spaced\n", "[^1]: again\n", "[^a]:\n    indented\n\n    more[^b c]\n",
                               "[^unused]: unused\n", "[x]: /u\n"};
        for (int n = 1 + int(random() % 4); n > 0; --n) text += std::string(random() % 2 ? "\n" : "") + pick(notes);
    }
    if (random() % 10 == 0) text = withReturns(text);
    return text;
}

} // namespace

// Many generated documents, each parsed in parts and whole, give the same page byte for byte.
TEST(MarkdownCutsTest, GeneratedDocumentsParseInPartsAsWhole) {
    std::mt19937 random(20261216);
    size_t cuts = 0;
    size_t definingCut = 0;
    size_t definingStretched = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string markdown = generatedDocument(random);
        const MarkdownCuts::Cuts found = MarkdownCuts::cuts(byteView(markdown), 1000);
        cuts += found.cuts.size();
        definingCut += found.lastPartDefines;
        const size_t most = size_t(2) << (i % 4);
        const std::string whole = inOnePiece(markdown);
        ASSERT_TRUE(inParts(markdown, most) == whole) << "document " << i << " in at most " << most << " parts:\n" << markdown;
        if (markdown.find("]:") == std::string::npos) continue;
        const std::optional<std::string> stretched = inStretches(markdown);
        definingStretched += stretched.has_value();
        ASSERT_TRUE(!stretched || *stretched == whole) << "document " << i << " a stretch at a time:\n" << markdown;
    }
    // The comparison means something only where documents were cut, which many are, some with the
    // links or notes defined in their last part, and many made a stretch at a time with their
    // definitions given to every stretch.
    EXPECT_GT(cuts, 1000u) << definingCut;
    EXPECT_GT(definingCut, 200u) << cuts;
    EXPECT_GT(definingStretched, 500u);
}

// Documents that cite many notes defined at their end, in every turn a note's definition may take,
// give the same page in parts as whole: their notes' references numbered, their items in order,
// each with its source lines and its way back to every reference; also made a stretch at a time,
// the notes cut into stretches before every line that starts with a bracket.
TEST(MarkdownCutsTest, ManyNotesAtTheEndParseInPartsAsWhole) {
    std::mt19937 random(20261217);
    const auto pick = [&](auto&& choices) { return choices[random() % std::size(choices)]; };
    const char* bodies[] = {"Some text", "*em* and `code`", "a [link](https://x.y)", "~~struck~~ www.example.com"};
    const char* contents[] = {"one line\n", "two\nlazy line\n", "text\n\n    indented more\n", "*em* `code`\n",
                              "list:\n\n    - a\n    - b\n", "code:\n\n        indented code\n", "\n    starts below\n",
                              "quote\n\n    > inside\n"};
    const char* turns[] = {"", "", "", "A paragraph between.\n\n", "```\n[^9]: fenced\n```\n\n", "[x]: /link\n\n",
                           "[^dup]: twice\n\n", "  [^in]: indented\n\n"};
    int stretchedDocuments = 0;
    for (int document = 0; document < 300; ++document) {
        const int notes = 2 + int(random() % 40);
        std::string markdown;
        for (int n = 0; n < 30 + int(random() % 30); ++n) {
            markdown += std::string("Paragraph ") + pick(bodies);
            for (int c = int(random() % 3); c > 0; --c) {
                const int label = int(random() % (notes + 2));
                markdown += " cites[^" + std::string(random() % 5 == 0 ? "N" : "n") + std::to_string(label) + "]";
            }
            markdown += random() % 7 == 0 ? " and [^dup] [^9]\n\n" : "\n\n";
        }
        for (int n = 0; n < notes; ++n) {
            markdown += "[^n" + std::to_string(n) + "]: " + pick(contents) + "\n";
            if (random() % 12 == 0) markdown += pick(turns);
        }
        if (document % 10 == 9) markdown = withReturns(markdown);
        const size_t most = size_t(2) << (document % 4);
        ASSERT_TRUE(inParts(markdown, most) == inOnePiece(markdown)) << "document " << document << " in at most " << most << " parts:\n"
                                                                    << markdown;
        stretchedDocuments += inStretches(markdown).has_value();
    }
    // The pages in parts were made a stretch at a time where they could be, as most are: not those
    // with carriage returns, nor those with a note defined twice or indented.
    EXPECT_GT(stretchedDocuments, 200);
}

// Parses in parts on many threads at once still see every inline extension.
TEST(MarkdownCutsTest, PartsParsedOnManyThreadsAtOnceSeeTheExtensions) {
    std::string markdown;
    for (int i = 0; i < 200; ++i) markdown += "| a | ~~b~~ |\n|---|---|\n| https://x.org | [ ] |\n\nSome ~~struck~~ www.example.com\n\n";
    const std::string expected = inOnePiece(markdown);
    ASSERT_NE(expected.find("<del>b</del>"), std::string::npos);
    CutSmall cutting(16);
    ASSERT_GT(MarkdownCuts::cuts(byteView(markdown), 16).cuts.size(), 10u);
    std::vector<int> differing(6);
    std::vector<std::thread> threads;
    for (int& count : differing)
        threads.emplace_back([&] {
            for (int turn = 0; turn < 5; ++turn) count += MarkdownRenderer::page(byteView(markdown), false) != expected;
        });
    for (std::thread& thread : threads) thread.join();
    for (const int count : differing) EXPECT_EQ(count, 0);
}

// A table whose rows can be parsed a stretch at a time is found only where each stretch parses
// beneath its header as within the whole; either way the page is the same.
TEST(MarkdownCutsTest, LargeTablesParseAStretchOfRowsAtATimeAsWhole) {
    std::string rows;
    for (int row = 0; row < 40; ++row)
        rows += "| " + std::to_string(row) + " | **b** [x](https://x.y) ~~s~~ www.example.com | \\| `c|d` |" + (row % 3 ? "" : " extra |") + "\n";
    const std::string table = "| A | :B: | C |\n|:--|:-:|--:|\n" + rows;
    struct Case {
        const char* name;
        std::string markdown;
        std::vector<size_t> headers; // the lines of the tables found
    };
    const Case cases[] = {
        {"between paragraphs", "# T\n\nText\nmore.\n\n" + table + "\nAfter.\n\n- list\n", {5}},
        {"first and last", table + "\n" + table, {0, 43}},
        {"ending the document without an empty line", "Text\n\n" + table, {2}},
        {"in a list, then two more", "- item\n\n" + table + "\n\n" + table + "   \nx\n", {2, 46}},
        {"a last row without a line feed", "Text\n\n" + table + "| z |", {}},
        {"a row that does not start with a bar", "Text\n\n" + table + "lazy row\n\nText\n", {}},
        {"after a paragraph line", "Text\n" + table, {}},
        {"indented", "Text\n\n " + table, {}},
        {"in fenced code", "```\n\n" + table + "```\n", {}},
        {"header and delimiter cells that differ", "Text\n\n| a |\n|--|--|\n" + rows + "\nText\n", {2}},
        {"carriage returns", withReturns("Text\n\n" + table), {}},
    };
    for (const Case& test : cases) {
        std::vector<size_t> headers;
        for (const MarkdownCuts::TableRows& found : MarkdownCuts::largeTables(byteView(test.markdown), 64)) {
            headers.push_back(found.headerLine);
            EXPECT_EQ(test.markdown.substr(found.header, 2), "| ") << test.name;
            EXPECT_TRUE(found.end == test.markdown.size() || test.markdown[found.end] == '\n' || test.markdown[found.end] == ' ') << test.name;
        }
        EXPECT_EQ(headers, test.headers) << test.name;
        EXPECT_TRUE(inParts(test.markdown) == inOnePiece(test.markdown)) << test.name;
        EXPECT_TRUE(inParts(test.markdown, 2) == inOnePiece(test.markdown)) << test.name;
    }
}

// Generated documents that define nothing, with tables of many rows among their blocks, give the
// same page parsed a stretch at a time as whole.
TEST(MarkdownCutsTest, GeneratedDocumentsWithLargeTablesParseAStretchAtATimeAsWhole) {
    std::mt19937 random(20261218);
    const char* cells[] = {"1", "~~2~~", "**b**", "`a|b`", "\\|", "www.example.com", "[x]", "<b>h</b>", "", "[^1]"};
    size_t tables = 0;
    for (int i = 0; i < 600; ++i) {
        std::string markdown;
        for (int n = 1 + int(random() % 3); n > 0; --n) {
            std::string text = generatedDocument(random);
            for (size_t at = text.find("]:"); at != std::string::npos; at = text.find("]:", at)) text.replace(at, 2, "] ");
            markdown += text + (random() % 2 ? "\n" : "\n\n");
            markdown += random() % 2 ? "| a | b | c |\n|---|:-:|--:|\n" : "| a |\n|---|\n";
            for (int row = 2 + int(random() % 12); row > 0; --row) {
                markdown += "|";
                for (int cell = int(random() % 4); cell >= 0; --cell) markdown += std::string(" ") + cells[random() % std::size(cells)] + " |";
                markdown += "\n";
            }
            const char* after[] = {"\n", "\n\n", "lazy row\n\n", "", "> quote\n"};
            markdown += after[random() % std::size(after)];
        }
        tables += MarkdownCuts::largeTables(byteView(markdown), 2).size();
        ASSERT_TRUE(inParts(markdown) == inOnePiece(markdown)) << "document " << i << ":\n" << markdown;
    }
    EXPECT_GT(tables, 150u);
}

// Documents that define links and notes anywhere give the same page made a stretch at a time, each
// stretch given the definitions of the whole, as whole: links found wherever they are defined,
// the first definition of a label winning, notes numbered by their first reference and gathered
// at the end with a way back to every reference. Where a note is defined or cited where the
// stretches cannot follow the whole, the page is made otherwise, and is the same.
TEST(MarkdownCutsTest, DocumentsThatDefineAnywhereRenderAStretchAtATimeAsWhole) {
    // Each piece in a stretch of its own, between paragraphs of filler.
    const auto spread = [](std::initializer_list<std::string> pieces) {
        std::string markdown;
        int n = 0;
        for (const std::string& piece : pieces) markdown += "Filler " + std::to_string(n++) + ".\n\n" + piece + "\n\n";
        return markdown + "The end.\n";
    };
    const std::string table = "| A[^n3] | [B] |\n|---|---|\n| [a] x[^n1] | [c][] |\n| [^n2] [^nope] | ![i][d] |\n";
    struct Case {
        const char* name;
        std::string markdown;
        bool stretched;
    };
    const Case cases[] = {
        {"links used before and after their definitions, in a list, a quote and a table",
         spread({"Uses [a], [B], [c][], [text][d] and ![i][d].", "- [a]: /in-a-list", "> [b]: /quoted 'T'", table,
                 "[C]: <https://x y> \"t\"\n[d]: /img.png", "Again [a] [b] [c] [d]."}),
         true},
        {"a label defined twice: the first definition wins, in an earlier or a later stretch",
         spread({"[x] [y]", "[X]: /first\n[y]: /y-first", "[x] [y]", "[x]: /second", "[Y]: /y-second", "[x] [y]"}), true},
        {"labels matched ignoring case and runs of spaces", spread({"[foo bar] [FOO   BAR] [Foo\nBar]", "[Foo  Bar]: /fb", "[ÄÖ] [äö]", "[äÖ]: /umlauts"}),
         true},
        {"lines in code that look like definitions define nothing",
         spread({"[z] [w] [v]", "```\n[z]: /fenced\n```", "    [w]: /indented", "<!--\n\n[v]: /comment\n-->", "[z] [w] [v]"}), true},
        {"notes cited before and after their definitions, by labels in other cases, and unused notes",
         spread({"a[^n1] b[^N2] c[^nope]", "[^n1]: One.", "d[^n1] e[^n3] f[^n2]", "[^n2]: Two, [back](#fnref-n2),\n\n    in two paragraphs.", "[^unused]: Never cited.",
                 table, "[^n3]: Three, with a [link][a].\n[a]: /a"}),
         true},
        {"notes and links in one stretch with their references", "Only [a] and[^1].\n\n[^1]: Note.\n[a]: /a\n", true},
        {"definitions read in parts cut before lines that start with a bracket: after a list, a quote, a lazy line and a note of two "
         "paragraphs, indented, in a list item and in a quote; none in fenced code, nor on a lazy line",
         spread({"Uses [b] [c] [d] [e] [f] [g] [h] [i] [j] [k] and[^a].",
                 "[^a]: A note.\n\n    Its second paragraph.\n\n[b]: /b\n\n- a list\n\n[c]: /after-list\n\n> a quote\n\n[d]: /after-quote\n\n"
                 "> quoted\nlazy\n\n[e]: /after-lazy\n\n```\n\n[f]: /fenced\n```\n\n[g]: /after-fence\n\n   [h]: /indented\n\n"
                 "- [i]: /in-a-list\n\n> [j]: /quoted\n\n> quote\n[k]: /lazy",
                 "Again [b] [f] [k]."}),
         true},
        {"fenced code left open in a list item, closed by a definition's line, which its end's column is taken from",
         spread({"a[^n1] [b]", "- item\n\n\t```\n\tcode\n\n[^n1]: One, on a longer line.\n\n- item\n\n\t~~~\n\n[b]: /b"}), true},
        {"a note defined in a list", spread({"a[^1]", "- [^1]: in a list"}), false},
        {"a note that cites another", spread({"a[^1]", "[^1]: cites[^2]", "[^2]: two"}), false},
        {"a note defined twice", spread({"a[^1]", "[^1]: first", "[^1]: second"}), false},
        {"a note cited by a label beyond ASCII", spread({"a[^\u212a]", "[^k]: kelvin"}), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string whole = inOnePiece(test.markdown);
        const std::optional<std::string> stretched = inStretches(test.markdown);
        EXPECT_EQ(stretched.has_value(), test.stretched);
        if (stretched) {
            EXPECT_EQ(*stretched, whole);
        }
        EXPECT_EQ(inParts(test.markdown), whole);
    }
}

namespace {

// A lead ends at the first line at or after the place asked for that starts a block of its own, and
// renders as it does within the whole, also where the document defines links and notes after it.
TEST(MarkdownLead, EndsAtTheFirstCutFromThePlaceAndRendersAsWithinTheWhole) {
    const std::string markdown = "# Title\n\nFirst paragraph\nstill it.\n\n```\ncode\n\nmore code\n```\n\n"
                                 "| a | b |\n|---|---|\n| 1 | 2 |\n\nLast paragraph.\n";
    const size_t fence = markdown.find("```");
    const size_t last = markdown.find("Last");
    struct Case {
        size_t from;
        std::optional<size_t> end;
    };
    // Inside the fence and the table no line starts a block alone, and none lies between the fence
    // and twice its place; none lies after the last paragraph.
    for (const Case& c : {Case{5, markdown.find("First")}, Case{fence, std::nullopt}, Case{markdown.find("| 1"), last},
                          Case{last + 1, std::nullopt}}) {
        SCOPED_TRACE(c.from);
        const std::optional<size_t> end = MarkdownCuts::leadEnd(byteView(markdown), c.from);
        EXPECT_EQ(end, c.end);
        if (!end) continue;
        const std::string lead = MarkdownRenderer::html(byteView(markdown.substr(0, *end)));
        EXPECT_EQ(MarkdownRenderer::html(byteView(markdown)).substr(0, lead.size()), lead);
    }
    const std::string defining = "# Title\n\nSee [a] and a note[^1].\n\nSecond[^1] paragraph.\n\n[a]: /far\n\n[^1]: A note.\n";
    const size_t second = defining.find("Second");
    const std::optional<size_t> end = MarkdownCuts::leadEnd(byteView(defining), second);
    ASSERT_EQ(end, second);
    const std::string whole = MarkdownRenderer::html(byteView(defining));
    CutSmall cutting;
    const std::optional<MarkdownRenderer::PageBlocks> lead = MarkdownRenderer::leadBlocks(byteView(defining), *end, false);
    ASSERT_TRUE(lead);
    std::string html;
    for (const std::string& block : lead->blocks) html += block;
    EXPECT_EQ(html, whole.substr(0, whole.find("<p data-sourcepos=\"5:")));
    EXPECT_NE(html.find("<a href=\"/far\">a</a>"), std::string::npos) << html;
}

} // namespace
