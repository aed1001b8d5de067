/*
 * Checks how a list of lines, taken from a file or from an open document, is described and loaded.
 * Making a list fixes its name and byte count, while the lines are read only by `loadLines`, so a
 * list can outlive a change to its source or the source itself. The tests therefore make a list,
 * alter or remove what it reads, and then load.
 */
#include <gtest/gtest.h>

#include "Document/DocumentFixture.hpp"
#include "Editing/OtherLineList.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using Strings = std::vector<std::string>;

TEST(OtherLineList, LoadsTheFileAsItIsAtEachCall) {
    quorvex::testing::TempDir folder;
    struct Case {
        std::string contents;
        Strings lines;
    };
    // A LF ends a line rather than starting one, so "a\n" is one line and "a\n\n" two. A CR is
    // dropped only before a LF, which is why "a\r" keeps its own.
    const Case cases[] = {
        {"", {}},
        {"a\r\nb", {"a", "b"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r", {"a\r"}},
        {"\xFF\n", {"\xFF"}}, // bytes are kept; only keys decode them
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so lines kept from an earlier load would show up in
        // the next.
        const std::string path = folder.write("list.txt", c.contents);
        auto list = OtherLineList::file(path);
        EXPECT_EQ(list.name, "list.txt");
        EXPECT_EQ(list.byteCount, static_cast<int64_t>(c.contents.size()));
        auto lines = list.loadLines();
        ASSERT_TRUE(lines) << c.contents;
        EXPECT_EQ(lines->strings(), c.lines) << c.contents;
    }

    const std::string path = folder.write("changing.txt", "old\n");
    auto list = OtherLineList::file(path);
    auto copy = list;
    folder.write("changing.txt", "new\r\nlines\r\n");
    // Still the 4 bytes of "old\n", though the file now holds 12: the count dates from when the
    // list was made.
    EXPECT_EQ(list.byteCount, 4);
    EXPECT_EQ(copy.loadLines()->strings(), (Strings{"new", "lines"}));
    EXPECT_EQ(OtherLineList::file(path, CarriageReturns::keep).loadLines()->strings(), (Strings{"new\r", "lines\r"}));
}

TEST(OtherLineList, LinesOfAFileStayTheSameAfterTheirPagesAreGivenBack) {
    quorvex::testing::TempDir folder;
    std::string contents;
    Strings expected;
    for (int i = 0; i < 3000; ++i) { // several pages, the last one partly used
        expected.push_back("line " + std::to_string(i) + (i % 7 ? "" : " \xFF"));
        contents += expected.back() + (i % 2 ? "\r\n" : "\n");
    }
    contents += "no final newline";
    expected.push_back("no final newline");
    // The text is about 31 KB; the bytes \xFF and the mixed line ends make a wrongly restored page
    // show up in the comparison.
    auto lines = OtherLineList::file(folder.write("paged.txt", contents)).loadLines();
    ASSERT_TRUE(lines);
    ASSERT_TRUE(lines.releasePages);
    lines.releasePages(lines->bytesSpanning(0, lines->size()));
    EXPECT_EQ(lines->strings(), expected);
    lines.releasePages(lines->bytesSpanning(100, 200)); // a stretch that starts and ends inside pages
    EXPECT_EQ(lines->strings(), expected);
}

TEST(OtherLineList, UnreadableSourcesLoadAsAbsent) {
    quorvex::testing::TempDir folder;
    auto missing = OtherLineList::file(folder.file("gone.txt"));
    EXPECT_EQ(missing.name, "gone.txt");
    EXPECT_EQ(missing.byteCount, 0);
    EXPECT_FALSE(missing.loadLines());
    EXPECT_FALSE(OtherLineList::file(folder.path().string()).loadLines()); // a folder

    const std::string path = folder.write("later.txt", "x");
    // The file still exists here; only the load finds it gone.
    auto list = OtherLineList::file(path);
    std::filesystem::remove(path);
    EXPECT_FALSE(list.loadLines());
}

class OtherLineListOfDocument : public quorvex::testing::DocumentFixture {};

TEST_F(OtherLineListOfDocument, KeepsItsSizeButLoadsLaterEdits) {
    std::shared_ptr<EditedDocument> document = makeDocument("a\r\nb\n\xFF\n");
    auto list = OtherLineList::document("Untitled 2", document);
    EXPECT_EQ(list.name, "Untitled 2");
    // CRs and LFs count: 3 bytes for "a\r\n", 2 for "b\n" and 2 for "\xFF\n".
    EXPECT_EQ(list.byteCount, 7);
    // Unedited, the lines view the document's file, whose pages may be given back; edited, they
    // are a copy of the document's own, which must never be.
    LoadedLines unedited = list.loadLines();
    EXPECT_EQ(unedited->strings(), (std::vector<std::string>{"a", "b", "\xFF"}));
    EXPECT_TRUE(unedited.releasePages);
    type(*document, 0, "x");
    EXPECT_EQ(list.byteCount, 7);
    LoadedLines edited = list.loadLines();
    EXPECT_EQ(edited->strings(), (std::vector<std::string>{"xa", "b", "\xFF"}));  // lines keep their bytes
    EXPECT_FALSE(edited.releasePages);
    // Lines loaded before the edit keep the text they were loaded with.
    EXPECT_EQ(unedited->strings(), (std::vector<std::string>{"a", "b", "\xFF"}));
}

TEST_F(OtherLineListOfDocument, UnreadableEditsLoadAsAbsentWithTheReason) {
    std::shared_ptr<EditedDocument> document = makeDocumentWithUnreadableInsertion("a\nb\n", 2, "x\n");
    LoadedLines loaded = OtherLineList::document("Untitled 3", document).loadLines();
    EXPECT_FALSE(loaded);
    // An absent result carries its reason, so a caller can tell this failure from others.
    EXPECT_EQ(loaded.failure, "The edited text could not be read back from its temporary file.");
}
