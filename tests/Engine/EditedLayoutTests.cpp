#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedLayout.hpp"
#include "Platform/Dispatch.hpp"
#include "Storage/SpanTable.hpp"
#include "Support/PausedWorker.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::PausedWorker;
using quorvex::testing::TempDir;
using VisualLine = LineIndex::VisualLine;

namespace {

// Rows, lines and line borders of a text worked out by a plain scan.
struct Reference {
    std::vector<VisualLine> rows; // with the empty row at the end when there is one
    std::vector<int64_t> lineStarts;
    std::vector<int64_t> firstRows;
    std::vector<int64_t> rowCounts;
    int64_t length = 0;
    int64_t wrap = 1024;
    bool emptyRow = false;

    Reference(const std::string& text, int64_t wrapBytes) : length(static_cast<int64_t>(text.size())), wrap(wrapBytes) {
        int64_t start = 0;
        while (start < length) {
            size_t newline = text.find('\n', static_cast<size_t>(start));
            int64_t end = newline == std::string::npos ? length : static_cast<int64_t>(newline);
            int64_t content = end - start;
            int64_t count = content < 1024 ? 1 : std::max<int64_t>(1, (content + wrap - 1) / wrap);
            lineStarts.push_back(start);
            firstRows.push_back(static_cast<int64_t>(rows.size()));
            rowCounts.push_back(count);
            for (int64_t c = 0; c < count; ++c) {
                ByteRange range = count == 1 ? ByteRange{start, end}
                                             : ByteRange{start + c * wrap, std::min(start + (c + 1) * wrap, end)};
                rows.push_back({DocumentLine(static_cast<int64_t>(lineStarts.size()) - 1), c, count, range});
            }
            start = newline == std::string::npos ? length : end + 1;
        }
        emptyRow = length == 0 || text.back() == '\n';
        if (emptyRow) rows.push_back({DocumentLine(static_cast<int64_t>(lineStarts.size())), 0, 1, {length, length}});
    }

    int64_t lines() const { return static_cast<int64_t>(lineStarts.size()); }
    size_t lineOf(int64_t offset) const {
        return static_cast<size_t>(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) - lineStarts.begin()) - 1;
    }
    int64_t rowOf(int64_t offset) const {
        if (length == 0) return 0;
        if (emptyRow && offset >= length) return static_cast<int64_t>(rows.size()) - 1;
        offset = std::clamp<int64_t>(offset, 0, length - 1);
        size_t line = lineOf(offset);
        const VisualLine& first = rows[static_cast<size_t>(firstRows[line])];
        if (first.rowsInLine == 1) return firstRows[line];
        return firstRows[line] + std::min((offset - lineStarts[line]) / wrap, first.rowsInLine - 1);
    }
    int64_t rowOfLine(int64_t line) const {
        if (lineStarts.empty()) return 0;
        return firstRows[static_cast<size_t>(std::clamp<int64_t>(line, 0, lines() - 1))];
    }
    ByteRange lineRange(int64_t offset) const {
        if (length == 0 || (emptyRow && offset >= length)) return {length, length};
        size_t line = lineOf(std::clamp<int64_t>(offset, 0, length - 1));
        return {lineStarts[line], line + 1 < lineStarts.size() ? lineStarts[line + 1] : length};
    }
};

// A document as the edited document drives it: mapped file, line index, add buffer, piece table
// and layout, beside a plain string holding what the text should be.
struct EditedText {
    TempDir dir;
    std::string original;
    std::shared_ptr<MappedFile> file;
    std::shared_ptr<LineIndex> index;
    AddBuffer buffer;
    PieceTable table;
    EditedLayout layout;
    std::string model;

    EditedText(const std::string& text, LineIndex::ScanTuning tuning = {}, int64_t spillThreshold = 1 << 20,
               bool buildIndex = true)
        : original(text), file(MappedFile::open(dir.write("file.txt", text))),
          index(std::make_shared<LineIndex>(tuning)), buffer(spillThreshold, dir.path() / "Spill"),
          table(file->size()), layout(file, index), model(text) {
        if (buildIndex) index->buildSynchronously(*file);
    }

    Bytes read(ByteRange range) const { return table.bytes(range, file->bytes(), buffer); }

    void replace(ByteRange range, const std::string& inserted) {
        table.replace(range, buffer.append(byteView(inserted)));
        model.replace(static_cast<size_t>(range.lowerBound), static_cast<size_t>(range.count()), inserted);
        layout.applyReplacement(range, static_cast<int64_t>(inserted.size()), [this](ByteRange r) { return read(r); });
    }

    // Compares every answer of the layout with a fresh scan of the model.
    void expectMatchesModel(std::mt19937_64& random) {
        Reference reference(model, layout.wrapBytes());
        ASSERT_EQ(layout.length(), reference.length);
        ASSERT_EQ(std::string(stringView(read({0, table.length()}))), model);
        ASSERT_EQ(layout.visualRowCount(), static_cast<int64_t>(reference.rows.size()));
        ASSERT_EQ(layout.gutterLineCount(), reference.lines() + (reference.emptyRow ? 1 : 0));
        ASSERT_EQ(layout.visualLines(RowRange::between(0, layout.visualRowCount())), reference.rows);
        int64_t total = layout.visualRowCount();
        int64_t lo = static_cast<int64_t>(random() % static_cast<uint64_t>(total + 2)) - 1;
        int64_t hi = lo + static_cast<int64_t>(random() % 7);
        std::vector<VisualLine> expected;
        for (int64_t r = std::max<int64_t>(lo, 0); r < std::min(hi, total); ++r) expected.push_back(reference.rows[static_cast<size_t>(r)]);
        ASSERT_EQ(layout.visualLines(RowRange::between(lo, hi)), expected) << lo << ".." << hi;

        std::vector<int64_t> offsets = {-2, 0, reference.length - 1, reference.length, reference.length + 3};
        for (int i = 0; i < 24; ++i) offsets.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(reference.length + 1)));
        for (int64_t offset : offsets) {
            const ByteOffset at(offset);
            ASSERT_EQ(layout.visualRowForLogicalByteOffset(at), VisualRow(reference.rowOf(offset))) << "offset " << offset;
            ASSERT_EQ(layout.lineRange(at), reference.lineRange(offset)) << "offset " << offset;
            ASSERT_EQ(layout.lineStart(at), ByteOffset(reference.lineRange(offset).lowerBound)) << "offset " << offset;
        }
        std::vector<int64_t> lines = {-1, 0, reference.lines() - 1, reference.lines(), reference.lines() + 4};
        for (int i = 0; i < 8; ++i) lines.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(reference.lines() + 1)));
        for (int64_t line : lines)
            ASSERT_EQ(layout.visualRowForDocumentLine(DocumentLine(line)), VisualRow(reference.rowOfLine(line))) << "line " << line;
    }
};

// Lines of assorted lengths; with shortOnly none reaches 1,024 bytes, so many fit in a small file.
std::string randomText(std::mt19937_64& random, int lines, bool finalNewline, bool shortOnly = false) {
    static const int lengths[] = {0, 1, 3, 17, 80, 1023, 1024, 1025, 2100};
    std::string text;
    for (int i = 0; i < lines; ++i) {
        size_t kinds = shortOnly ? 4 : std::size(lengths);
        text.append(static_cast<size_t>(lengths[random() % kinds]), static_cast<char>('a' + i % 26));
        if (i + 1 < lines || finalNewline) text.push_back('\n');
    }
    return text;
}

} // namespace

// Random replacements against a plain string: bytes, line and row counts, and row, offset and line
// lookups all agree with a fresh scan, with an add buffer that spills after a few bytes, an index
// built in tiny parallel chunks and narrow wraps.
TEST(EditedLayout, RandomReplacementsMatchAFreshScan) {
    const struct {
        const char* name;
        int lines;
        bool finalNewline;
        bool shortOnly;
        int steps;
    } files[] = {{"empty", 0, false, false, 400},
                 {"final LF", 12, true, false, 400},
                 {"no final LF", 9, false, false, 400},
                 {"one long line", 1, false, false, 400},
                 {"lines past several checkpoints", 13'000, true, true, 60}};
    LineIndex::ScanTuning tinyChunks{.chunkSize = 97, .parallelMinimumSize = 0, .processorCount = 3};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::mt19937_64 random(std::hash<std::string>{}(f.name));
        EditedText text(randomText(random, f.lines, f.finalNewline, f.shortOnly), tinyChunks, 64);
        auto below = [&](int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
        int64_t caret = 0;
        VisualRow reportedRow(-1);
        text.layout.rowsDidChange = [&](VisualRow row) { reportedRow = row; };
        text.expectMatchesModel(random);
        for (int step = 0; step < f.steps; ++step) {
            SCOPED_TRACE(step);
            int64_t size = static_cast<int64_t>(text.model.size());
            ByteRange range;
            std::string inserted;
            switch (below(8)) {
            case 0: case 1: case 2: // typing at the caret, now and then a newline
                caret = std::min(caret, size);
                range = {caret, caret};
                inserted = below(6) == 0 ? "\n" : std::string(1, static_cast<char>('A' + step % 26));
                break;
            case 3: // backspace at the caret
                caret = std::clamp<int64_t>(caret, 1, std::max<int64_t>(size, 1));
                range = {std::min(caret - 1, size), std::min(caret, size)};
                break;
            case 4: // a long run without newlines
                range = {below(size + 1), 0};
                range.upperBound = range.lowerBound + below(std::min<int64_t>(size - range.lowerBound, 30) + 1);
                inserted = std::string(static_cast<size_t>(900 + below(300)), 'L');
                break;
            case 5: // join or split lines
                range = {below(size + 1), 0};
                range.upperBound = std::min(size, range.lowerBound + 1);
                inserted = below(2) ? "" : "x\ny\n";
                break;
            case 6: // a wide replacement across lines
                range = {below(size + 1), 0};
                range.upperBound = range.lowerBound + below(size - range.lowerBound + 1);
                inserted = std::string(static_cast<size_t>(below(3)), '\n') + "mid";
                break;
            default: // a wrap change, or an edit at either end
                if (below(3) == 0) {
                    static const int64_t widths[] = {10, 40, 77, 1024, 2000};
                    text.layout.setWrapBytes(widths[below(5)]);
                    text.expectMatchesModel(random);
                    continue;
                }
                range = below(2) ? ByteRange{0, std::min<int64_t>(size, below(3))} : ByteRange{size, size};
                inserted = below(2) ? "\n" : "end";
                break;
            }
            VisualRow rowBefore = text.layout.visualRowForLogicalByteOffset(ByteOffset(range.lowerBound));
            text.replace(range, inserted);
            caret = range.lowerBound + static_cast<int64_t>(inserted.size());
            ASSERT_EQ(reportedRow, rowBefore);
            text.expectMatchesModel(random);
        }
        // The whole text gone, then back.
        text.replace({0, static_cast<int64_t>(text.model.size())}, "");
        text.expectMatchesModel(random);
        text.replace({0, 0}, text.original);
        text.expectMatchesModel(random);
    }
}

TEST(EditedLayout, AnswersEdgeDocumentsBeforeAnyEdit) {
    EditedText empty("");
    EXPECT_EQ(empty.layout.visualRowCount(), 1);
    EXPECT_EQ(empty.layout.gutterLineCount(), 1);
    EXPECT_EQ(empty.layout.visualLines(RowRange::between(0, 1)), (std::vector<VisualLine>{{DocumentLine(0), 0, 1, {0, 0}}}));
    EXPECT_EQ(empty.layout.visualRowForLogicalByteOffset(ByteOffset(0)), VisualRow(0));

    EditedText terminated("abc\n");
    EXPECT_EQ(terminated.layout.visualRowCount(), 2);
    EXPECT_EQ(terminated.layout.gutterLineCount(), 2);
    EXPECT_EQ(terminated.layout.visualLines(RowRange::between(1, 2)), (std::vector<VisualLine>{{DocumentLine(1), 0, 1, {4, 4}}}));
    EXPECT_EQ(terminated.layout.visualRowForLogicalByteOffset(ByteOffset(4)), VisualRow(1));

    EditedText open("abc");
    EXPECT_EQ(open.layout.visualRowCount(), 1);
    EXPECT_EQ(open.layout.gutterLineCount(), 1);
    EXPECT_EQ(open.layout.visualRowForLogicalByteOffset(ByteOffset(3)), VisualRow(0));

    // Wrap: 1,023 content bytes are one row at any width; 1,024 are 26 rows at 40.
    EditedText wrapped(std::string(1023, 'a') + "\n" + std::string(1024, 'b') + "\n");
    wrapped.layout.setWrapBytes(10);
    EXPECT_EQ(wrapped.layout.wrapBytes(), 40);
    EXPECT_EQ(wrapped.layout.visualRowCount(), 1 + 26 + 1);
    EXPECT_EQ(wrapped.layout.visualRowForLogicalByteOffset(ByteOffset(1024 + 1024)), VisualRow(26)); // the LF: last row
}

TEST(EditedLayout, SpansCoverEditedLinesAndVanishWhenUndone) {
    EditedText text("abc\n");
    text.replace({4, 4}, "x");
    ASSERT_EQ(text.layout.spans().size(), 1u);
    EXPECT_EQ(text.layout.spans()[0].originalRange, (ByteRange{4, 4}));
    EXPECT_EQ(text.layout.gaps().back().originalRange, (ByteRange{4, 4}));
    EXPECT_EQ(text.layout.visualRowCount(), 2);
    EXPECT_EQ(text.layout.gutterLineCount(), 2);
    text.replace({4, 5}, "");
    EXPECT_TRUE(text.layout.spans().empty());
    EXPECT_EQ(text.layout.visualRowCount(), 2);

    // Deleting an LF re-scans both joined lines; their original range covers both.
    EditedText lines("one\ntwo\nthree\nfour\n");
    lines.replace({7, 8}, "");
    ASSERT_EQ(lines.layout.spans().size(), 1u);
    EXPECT_EQ(lines.layout.spans()[0].originalRange, (ByteRange{4, 14}));
    EXPECT_EQ(lines.layout.spans()[0].localLineStartOffsets, std::vector<int64_t>{0});

    // An edit on the line right after a span makes a second span with an empty gap between;
    // an edit overlapping both merges them.
    lines.replace({13, 13}, "!");
    ASSERT_EQ(lines.layout.spans().size(), 2u);
    EXPECT_EQ(lines.layout.gaps()[1].originalRange, (ByteRange{14, 14}));
    lines.replace({11, 14}, "");
    ASSERT_EQ(lines.layout.spans().size(), 1u);
    EXPECT_EQ(lines.layout.spans()[0].originalRange, (ByteRange{4, 19}));
    std::mt19937_64 random(1);
    lines.expectMatchesModel(random);
}

// A span that deleted the file's last bytes stays at the end with nothing in it; an edit of the
// line before it ends its file range where that span's begins, and the gaps between stay whole.
TEST(EditedLayout, AnEditBeforeADeletedEndKeepsTheFileRangesApart) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::pair<ByteRange, std::string>> edits;
    } cases[] = {
        {"typing before a deleted last line", "ab\ncd\nz", {{{6, 7}, ""}, {{4, 4}, "x"}}},
        {"the same after lines were joined", "xy\nz\n\nABCABCay\nz", {{{15, 16}, ""}, {{2, 3}, ""}, {{6, 6}, "xy\nz"}}},
        {"a line split before it", "one\ntwo\nthree", {{{8, 13}, ""}, {{5, 5}, "\n"}, {{0, 0}, "!"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditedText text(c.text);
        std::mt19937_64 random(7);
        for (const auto& [range, inserted] : c.edits) {
            text.replace(range, inserted);
            int64_t end = 0;
            for (std::size_t k = 0; k < text.layout.spans().size(); ++k) {
                const ByteRange original = text.layout.spans()[k].originalRange;
                EXPECT_LE(end, original.lowerBound) << "span " << k;
                end = original.upperBound;
            }
            EXPECT_LE(end, text.file->size());
            for (const auto& gap : text.layout.gaps()) EXPECT_LE(gap.originalRange.lowerBound, gap.originalRange.upperBound);
            text.expectMatchesModel(random);
        }
    }
}

TEST(EditedLayout, ReportsChangedRowsOnlyForEffectiveChanges) {
    EditedText text("a\nb\nc\n");
    std::vector<int64_t> reported;
    text.layout.rowsDidChange = [&](VisualRow row) { reported.push_back(row.value); };
    text.replace({4, 5}, "see\nthis");
    text.layout.setWrapBytes(1024); // already the width
    text.layout.setWrapBytes(500);
    text.layout.setWrapBytes(500);
    EXPECT_EQ(reported, (std::vector<int64_t>{2, 0}));
    EXPECT_EQ(text.index->wrapBytes(), 500);
}

// Edits while the index is still being built: the totals keep growing with it and end exact.
TEST(EditedLayout, FollowsAnIndexStillBeingBuilt) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    // More lines than the build publishes at once, so that it reports part-way through.
    std::string text;
    for (int i = 0; i < 300'000; ++i) text += (i % 1000 == 0 ? std::string(3000, 'w') : "line " + std::to_string(i)) + "\n";
    EditedText document(text, {.chunkSize = 16'384, .parallelMinimumSize = 0, .processorCount = 1}, 1 << 20, false);
    int64_t rowsWhileBuilding = 0;
    {
        // The build waits at its first report while the edits are made, however fast it runs.
        PausedWorker paused(loop);
        document.index->build(document.file, [] {});
        ASSERT_TRUE(paused.waitForWorker(std::chrono::seconds(20)));
        ASSERT_FALSE(document.index->indexingComplete());
        // Near the end, where the index has not arrived, and near the start.
        document.replace({static_cast<int64_t>(text.size()) - 10, static_cast<int64_t>(text.size()) - 10}, "new\nlines\n");
        document.replace({3, 3}, "\n");
        rowsWhileBuilding = document.layout.visualRowCount();
    }
    ASSERT_TRUE(loop.runUntil([&] { return document.index->indexingComplete(); }, std::chrono::seconds(20)));
    loop.drain();
    std::mt19937_64 random(1);
    document.expectMatchesModel(random);
    EXPECT_LE(rowsWhileBuilding, document.layout.visualRowCount());
    Dispatch::setMainQueueDriver(nullptr);
}

// Line starts farther back than a short look back are found through the index.
TEST(EditedLayout, EditsDeepInsideAVeryLongLine) {
    EditedText text("head\n" + std::string(200'000, 'x') + "\ntail\n");
    std::mt19937_64 random(3);
    text.replace({150'000, 150'001}, "y");
    EXPECT_EQ(text.layout.spans().at(0).originalRange, (ByteRange{5, 200'006}));
    text.expectMatchesModel(random);
    text.replace({100'000, 100'000}, "\n");
    text.expectMatchesModel(random);
}
