#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/SHA256.hpp"

using namespace quorvex;

namespace {

struct FragmentCase {
    const char* name;
    const char* markdown;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

std::string fragment(std::string_view markdown) { return MarkdownRenderer::html(byteView(markdown)); }

} // namespace

TEST(MarkdownRendererTest, RendersTheGitHubExtensionsAndLeavesUnsafeMarkupOut) {
    const FragmentCase cases[] = {
        {"table", "| a | b |\n|---|---|\n| 1 | 2 |\n",
         {"<table data-sourcepos=\"1:1-3:9\">", "<th data-sourcepos=\"1:2-1:4\">a</th>", "<td data-sourcepos=\"3:6-3:8\">2</td>"},
         {"|"}},
        {"strikethrough", "~~gone~~ text\n", {"<del>gone</del> text"}, {"~~"}},
        {"bare address", "see https://example.com now\n", {"<a href=\"https://example.com\">https://example.com</a>"}, {}},
        {"task list", "- [ ] todo\n- [x] done\n",
         {"<input type=\"checkbox\" disabled=\"\" /> todo", "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done"},
         {"[ ]", "[x]"}},
        {"footnote", "text[^1]\n\n[^1]: note\n",
         {"<a href=\"#fn-1\" id=\"fnref-1\"", "<section class=\"footnotes\"", "<li id=\"fn-1\">"},
         {"[^1]"}},
        {"source positions on every block", "# Title\n\npara\n\n> quote\n",
         {"<h1 data-sourcepos=\"1:1-1:7\">", "<p data-sourcepos=\"3:1-3:4\">", "<blockquote data-sourcepos=\"5:1-5:7\">"}, {}},
        {"raw HTML", "<script>document.title = 'x'</script>\n\npara <b onclick=\"x()\">bold</b>\n\n<iframe src=\"https://e\"></iframe>\n",
         {"<!-- raw HTML omitted -->", "para <!-- raw HTML omitted -->bold"},
         {"<script", "document.title", "onclick", "<iframe", "<b"}},
        {"unsafe link schemes", "[a](javascript:alert(1)) [b](vbscript:x) [c](data:text/html,x) [d](https://ok)\n",
         {"<a href=\"\">a</a>", "<a href=\"\">b</a>", "<a href=\"\">c</a>", "<a href=\"https://ok\">d</a>"},
         {"javascript:", "vbscript:", "data:text/html"}},
        {"smart punctuation off", "\"quoted\" -- dash\n", {"&quot;quoted&quot; -- dash"}, {"\u201C", "\u2013"}},
    };
    for (const FragmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string html = fragment(c.markdown);
        for (const std::string& text : c.present) EXPECT_NE(html.find(text), std::string::npos) << text << "\n" << html;
        for (const std::string& text : c.absent) EXPECT_EQ(html.find(text), std::string::npos) << text << "\n" << html;
    }
}

TEST(MarkdownRendererTest, ReadsOnlyTheBytesItIsGivenWhateverTheyAre) {
    // No terminating NUL: the view ends in the middle of a buffer, which must not be read past.
    std::string buffer = "# kept\n\n# cut";
    EXPECT_EQ(MarkdownRenderer::html(byteView(std::string_view(buffer).substr(0, 7))),
              "<h1 data-sourcepos=\"1:1-1:6\">kept</h1>\n");
    // Bytes that are not UTF-8, and a NUL, go to the library unchanged and still give a page.
    std::string odd("caf\xE9 \xFF\xFE\x00 end\n", 13);
    EXPECT_EQ(fragment(odd).rfind("<p data-sourcepos=\"1:1-", 0), 0u) << fragment(odd);
    EXPECT_NE(fragment(odd).find(" end</p>"), std::string::npos) << fragment(odd);
    EXPECT_EQ(fragment(""), "");
}

TEST(MarkdownRendererTest, PageIsTheFixedFrameAroundTheFragment) {
    const std::string sheet = MarkdownRenderer::styleSheet;
    EXPECT_EQ(sheet.size(), 2277u);
    EXPECT_EQ(SHA256::hexDigest(byteView(sheet)), "f0fe7e856a2a4b7f706c3700397a9eddc1b1af002d41bbef6449287a6122efd0");
    EXPECT_EQ(sheet.substr(0, 7), ":root {");
    EXPECT_NE(sheet.find("@media (prefers-color-scheme: dark) {\n    :root {\n        --text: #e6edf3;"), std::string::npos);
    EXPECT_NE(sheet.find("\nhtml { background: Canvas; }\n"), std::string::npos);
    EXPECT_EQ(sheet.back(), '}');

    const std::string head = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                             "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    const std::string style = "\">\n<style>" + sheet + "</style>\n</head>\n<body>\n";
    // An empty document: an empty line between the body tags, no line feed after the last tag.
    EXPECT_EQ(MarkdownRenderer::page({}, false),
              head + "default-src 'none'; img-src file: data:; style-src 'unsafe-inline'" + style + "\n</body>\n</html>");
    EXPECT_EQ(MarkdownRenderer::page(byteView("para\n"), true),
              head + "default-src 'none'; img-src file: data: https:; style-src 'unsafe-inline'" + style +
                  "<p data-sourcepos=\"1:1-1:4\">para</p>\n\n</body>\n</html>");
}

// The blocks rendered apart (in runs, lists and tables alone) are the page rendered whole: every
// kind of block, nested ones, notes cited in any order (and one never cited), references defined
// after their use.
TEST(MarkdownRendererTest, ThePageInBlocksIsThePageAroundTheWholeFragment) {
    // Raw HTML first: the library gives such a block no end line.
    std::string markdown = "<script>x</script>\n\n";
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        markdown += "# Title " + n + " [^a" + n + "]\n\nText with [a reference][r" + n + "], <b>raw</b> HTML, a note[^a" + n + "] and[^b" + n +
                    "].\n\n<div>\nan HTML block\n</div>\n\n> quote\n> - a list in it\n>   1. nested\n\n1. one\n2. two\n\n   a paragraph in it\n\n"
                    "- [ ] a task\n- [x] done\n\n| a | b |\n|:-|-:|\n| 1 | 2 |\n| x |\n\n***\n\n    indented code\n\nSetext\n======\n\n"
                    "[r" + n + "]: https://example.com/" + n + " \"title\"\n\n[^b" + n + "]: Note b.\n\n[^a" + n + "]: Note a with `code`.\n\n"
                    "    and more of it\n\n[^never" + n + "]: never cited\n\n";
    }
    for (const bool remote : {false, true}) {
        const MarkdownRenderer::PageBlocks page = MarkdownRenderer::pageBlocks(byteView(markdown), remote);
        // Short blocks come in runs of a few dozen lines: still many blocks.
        ASSERT_GT(page.blocks.size(), 20u);
        std::string joined = page.head;
        for (const std::string& block : page.blocks) {
            EXPECT_EQ(block.front(), '<') << block;
            joined += block;
        }
        joined += page.tail;
        const std::string whole = MarkdownRenderer::page({}, remote);
        const size_t body = whole.find("<body>\n") + 7;
        EXPECT_EQ(joined, whole.substr(0, body) + fragment(markdown) + whole.substr(body));
        EXPECT_EQ(page.blocks.back().rfind("<section class=\"footnotes\"", 0), 0u);
    }
}

// Every parse must see the inline extensions, however parsers on other threads come and go.
TEST(MarkdownRendererTest, RendersOnManyThreadsAtOnce) {
    std::string markdown;
    for (int i = 0; i < 200; ++i) markdown += "| a | ~~b~~ |\n|---|---|\n| https://x.org | [ ] |\n\n- [x] item[^" + std::to_string(i) + "]\n\n";
    const std::string expected = fragment(markdown);
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::string& result : results) threads.emplace_back([&] { result = fragment(markdown); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
}

// A render told to stop gives an empty page, a large document's with links and notes or without;
// not told, the same document's whole page.
TEST(MarkdownRendererTest, ARenderToldToStopGivesAnEmptyPage) {
    std::string plain, defining;
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        plain += "## Section " + n + "\n\nA paragraph of prose, long enough to read as one.\n\n";
        defining += "## Section " + n + "\n\nA paragraph with [a link][l" + n + "] and a note[^" + n + "].\n\n";
    }
    for (int i = 0; i < 20000; ++i) defining += "[l" + std::to_string(i) + "]: https://example.com/" + std::to_string(i) + "\n\n[^" + std::to_string(i) + "]: A note.\n\n";
    for (const std::string* markdown : {&plain, &defining}) {
        ASSERT_GT(markdown->size(), size_t(1) << 20);
        std::atomic<bool> stop{true};
        const MarkdownRenderer::PageBlocks stopped = MarkdownRenderer::pageBlocks(byteView(*markdown), false, &stop);
        EXPECT_TRUE(stopped.blocks.empty());
        stop = false;
        EXPECT_GT(MarkdownRenderer::pageBlocks(byteView(*markdown), false, &stop).blocks.size(), 100u);
    }
}
