/*
 * Checks the line index against a deliberately plain model: Reference walks a text line by line,
 * and the tests compare its lines, checkpoints, long lines and wrapped rows with what LineIndex
 * reports. Texts are written to a temporary directory, mapped, and indexed either synchronously or
 * in the background. Tuning values push the same small inputs through the sequential or the
 * parallel scan, with chunk edges in awkward places. Background tests install a main queue driver
 * before building and keep it until the last callback they wait for has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Engine/LineIndex.hpp"
#include "Storage/BlockReader.hpp"
#include "Engine/LineIndexNewlines.hpp"
#include "Platform/Check.hpp"
#include "Platform/Dispatch.hpp"
#include "Support/ImmediateMainQueue.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

namespace {

using Checkpoint = LineIndex::Checkpoint;
using LongLine = LineIndex::LongLine;
using VisualLine = LineIndex::VisualLine;

// The records and rows of a text worked out line by line, the plain way.
struct Reference {
    // Half-open byte offsets: end leaves out the LF and next lies just after it. For a last line
    // without LF, end and next are both the text size, so "a\nb" gives {0, 1, 2} and {2, 3, 3}.
    struct Line {
        int64_t start, end, next;
    };
    std::vector<Line> lines;
    // Starts with 0 even for an empty text, then holds the offset after each 4,096th LF.
    std::vector<int64_t> checkpointOffsets;
    std::vector<LongLine> longLines;
    // Set only when the text does not end with an LF; empty text has no trailing line.
    std::optional<ByteOffset> trailingLineStart;

    // Finds one LF at a time. An empty text never enters the loop, which leaves no lines but still
    // the checkpoint at 0.
    explicit Reference(const std::string& text) {
        const int64_t size = static_cast<int64_t>(text.size());
        checkpointOffsets.push_back(0);
        int64_t start = 0;
        while (start < size) {
            size_t newline = text.find('\n', static_cast<size_t>(start));
            int64_t end = newline == std::string::npos ? size : static_cast<int64_t>(newline);
            int64_t next = newline == std::string::npos ? size : end + 1;
            // Runs before the line is pushed, so lines.size() is still this line's zero-based
            // number. The length excludes the LF: 1,023 bytes is short, 1,024 is long.
            if (end - start >= 1024) longLines.push_back({DocumentLine(static_cast<int64_t>(lines.size())), ByteOffset(start), end - start});
            lines.push_back({start, end, next});
            // An unterminated line never adds a checkpoint, even as the 4,096th. A terminated one
            // does even at the end of the text: 4,096 bare LFs give a checkpoint at 4,096, which
            // is the text size.
            if (newline == std::string::npos) trailingLineStart = ByteOffset(start);
            else if (lines.size() % 4096 == 0) checkpointOffsets.push_back(next);
            start = next;
        }
    }

    // Wrapping applies only to lines of 1,024 bytes or more, whatever the width: at width 100 a
    // 1,000-byte line stays one row, while 1,024 bytes give (1,024 + 99) / 100 = 11 rows.
    std::vector<VisualLine> rows(int64_t wrap) const {
        std::vector<VisualLine> result;
        for (size_t l = 0; l < lines.size(); ++l) {
            int64_t length = lines[l].end - lines[l].start;
            int64_t count = length < 1024 ? 1 : std::max<int64_t>(1, (length + wrap - 1) / wrap);
            for (int64_t c = 0; c < count; ++c) {
                ByteRange range{lines[l].start, lines[l].end};
                // The last row is clipped to the line's end: 2,500 bytes at width 1,024 end with
                // the row from 2,048 to 2,500. The LF belongs to no row's range.
                if (count > 1) range = {lines[l].start + c * wrap, std::min(lines[l].start + (c + 1) * wrap, lines[l].end)};
                result.push_back({DocumentLine(static_cast<int64_t>(l)), c, count, range});
            }
        }
        return result;
    }
};

// A failed mapping is recorded as a test failure, but null is still returned. Tests that need two
// files side by side pass distinct names, because the default name is the same for each call.
std::shared_ptr<MappedFile> mapText(const TempDir& dir, const std::string& text, const std::string& name = "f.txt") {
    auto file = MappedFile::open(dir.write(name, text));
    if (!file) ADD_FAILURE() << "cannot map " << name;
    return file;
}

// A minimum size of 0 sends even tiny texts through the parallel scan, so chunk edges can be
// tested with small inputs.
LineIndex::ScanTuning parallelTuning(int64_t chunkSize, int64_t processors = 3) {
    return {.chunkSize = chunkSize, .parallelMinimumSize = 0, .processorCount = processors};
}

// No file reaches this minimum, so the scan stays sequential.
LineIndex::ScanTuning sequentialTuning() { return {.parallelMinimumSize = INT64_MAX}; }

// Of the checkpoints only byte offsets are compared: their visual rows depend on the wrap width
// and stay 0 until row figures are asked for.
void expectRecordsMatch(LineIndex& index, const Reference& reference, const std::string& context) {
    SCOPED_TRACE(context);
    EXPECT_TRUE(index.indexingComplete());
    EXPECT_EQ(index.lineCount(), static_cast<int64_t>(reference.lines.size()));
    EXPECT_EQ(index.trailingLineStart(), reference.trailingLineStart);
    std::vector<int64_t> offsets;
    for (const auto& checkpoint : index.checkpoints()) offsets.push_back(checkpoint.byteOffset.value);
    EXPECT_EQ(offsets, reference.checkpointOffsets);
    EXPECT_EQ(index.longLines(), reference.longLines);
}

// The length leaves out the LF, so lineOf(1024) takes 1,025 bytes and is just long enough to count
// as a long line.
std::string lineOf(size_t length) { return std::string(length, 'x') + "\n"; }

// Fixtures that put line ends and long lines where chunk boundaries of a few sizes fall.
std::vector<std::pair<std::string, std::string>> fixtures() {
    std::vector<std::pair<std::string, std::string>> result;
    result.push_back({"empty", ""});
    result.push_back({"single LF", "\n"});
    result.push_back({"unterminated", "abc"});
    // One line just under the long-line threshold, then one at it and one above it, and finally
    // one at the threshold that has no LF.
    result.push_back({"threshold lines", lineOf(1023) + lineOf(1024) + lineOf(1025) + std::string(1024, 'y')});
    // LFs exactly at the last byte of 64-byte chunks, then a chunk with none.
    std::string edges;
    // Each line fills 64 bytes, so with 64-byte chunks the LFs sit at 63, 127 and so on up to 319,
    // and the next line starts exactly on a chunk edge.
    for (int i = 0; i < 5; ++i) edges += std::string(63, 'e') + "\n";
    // Runs from 320 to its LF at 522, so the three 64-byte chunks between 320 and 512 hold no LF
    // and a line start must be carried across them.
    edges += std::string(3 * 64 + 10, 'n') + "\n";
    result.push_back({"LF on chunk edges and chunks without LF", edges});
    // One line spanning many chunks between short lines, ending without LF.
    result.push_back({"line across chunks", "a\nb\n" + std::string(5000, 'L') + "\nc\n" + std::string(2000, 'T')});
    // Crosses several 4,096-line checkpoints with mixed lengths, long lines included.
    std::string mixed;
    for (int i = 0; i < 13000; ++i) mixed += i % 997 == 0 ? lineOf(1024 + i % 5) : lineOf(static_cast<size_t>(i % 17));
    result.push_back({"checkpoints and long lines", mixed});
    std::string exact;
    // The final LF completes the 4,096th line, so the second checkpoint lies at the end of the
    // text with no line after it.
    for (int i = 0; i < 4096; ++i) exact += "\n";
    result.push_back({"exactly 4096 lines", exact});
    return result;
}

} // namespace

// Covers the smallest texts, then the two sides of the first checkpoint interval: 4,095 lines must
// give one checkpoint and 4,096 must give two.
TEST(LineIndex, RecordsOfSmallFiles) {
    TempDir dir;
    struct Case {
        std::string text;
        int64_t lines;
        std::optional<int64_t> trailing;
    } cases[] = {{"", 0, std::nullopt}, {"a\n", 1, std::nullopt}, {"a\nb", 2, 2}, {"\n", 1, std::nullopt}};
    for (const auto& c : cases) {
        auto file = mapText(dir, c.text);
        LineIndex index;
        index.buildSynchronously(*file);
        EXPECT_EQ(index.lineCount(), c.lines) << c.text;
        EXPECT_EQ(index.trailingLineStart(), c.trailing ? std::optional(ByteOffset(*c.trailing)) : std::nullopt) << c.text;
        EXPECT_TRUE(index.indexingComplete());
        // The first checkpoint exists even for an empty file, so front() is valid after a build.
        EXPECT_EQ(index.checkpoints().front(), (Checkpoint{ByteOffset(0), VisualRow(0)}));
    }
    std::string lines4095(4095, '\n');
    auto file = mapText(dir, lines4095);
    LineIndex short4095;
    short4095.buildSynchronously(*file);
    EXPECT_EQ(short4095.checkpoints().size(), 1u);
    file = mapText(dir, lines4095 + "\n");
    LineIndex exact;
    exact.buildSynchronously(*file);
    // The second checkpoint shows row 0 although 4,096 lines precede it: a build records only byte
    // offsets, and the rows are filled in when row totals are asked for.
    EXPECT_EQ(exact.checkpoints(), (std::vector<Checkpoint>{{ByteOffset(0), VisualRow(0)}, {ByteOffset(4096), VisualRow(0)}}));
}

// The sequential result is checked first, so a failure that shows up only in the parallel runs
// points to how chunks are split or merged.
TEST(LineIndex, ParallelScanEqualsSequentialScanForEveryChunkSize) {
    TempDir dir;
    for (const auto& [name, text] : fixtures()) {
        auto file = mapText(dir, text);
        Reference reference(text);
        LineIndex sequential(sequentialTuning());
        sequential.buildSynchronously(*file);
        expectRecordsMatch(sequential, reference, name + ", sequential");
        // Chunks of 1 and 7 bytes split nearly every line, 1,000 does not line up with the 64-byte
        // fixture, and 65,536 exceeds all the fixtures but the large mixed one.
        for (int64_t chunkSize : {1, 7, 64, 1000, 1024, 4096, 65536}) {
            if (chunkSize < 64 && text.size() > 20000) continue; // one batch per few bytes: slow, adds nothing
            for (int64_t processors : {2, 3}) {
                LineIndex parallel(parallelTuning(chunkSize, processors));
                parallel.buildSynchronously(*file);
                expectRecordsMatch(parallel, reference,
                                   name + ", chunks of " + std::to_string(chunkSize) + " on " +
                                       std::to_string(processors));
            }
        }
    }
}

// A scanned chunk keeps only a few sampled newline positions. The others are found by reading the
// chunk's bytes again, which is why newlineOffset also takes the reader.
TEST(LineIndex, NewlineOffsetFindsEveryLocalNewlineFromSamples) {
    std::string text;
    // Lengths cycle from 0 to 4, so the text also contains LFs directly next to each other.
    for (int i = 0; i < 300; ++i) text += std::string(static_cast<size_t>(i % 5), 'z') + "\n";
    TempDir dir;
    auto file = mapText(dir, text);
    // Both ways of reading the file must yield the same offsets, whether the bytes come from the
    // mapping or in blocks.
    for (WholeFileReads reads : {WholeFileReads{WholeFileReads::Path::mapping}, WholeFileReads{WholeFileReads::Path::blocks, 7}}) {
        BlockReader reader(*file, reads);
        // The chunk starts at offset 0, so positions within the chunk can be compared directly
        // with positions in the text.
        auto chunk = LineIndex::scanChunk(reader, 0, static_cast<int64_t>(text.size()), {});
        ASSERT_EQ(chunk.newlineCount, 300);
        EXPECT_EQ(chunk.sampledNewlines.size(), 5u);
        int64_t k = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n') continue;
            EXPECT_EQ(LineIndex::newlineOffset(chunk, k++, reader), static_cast<int64_t>(i));
        }
        // Ordinals count from 0: with 300 newlines the last is 299, and asking for 300 yields no
        // offset rather than a wrong one.
        EXPECT_EQ(LineIndex::newlineOffset(chunk, 300, reader), std::nullopt);
    }
}

// A stopped index still reports completion, so indexingComplete() alone does not prove that the
// whole file was indexed; the line count shows how far the scan came.
TEST(LineIndex, StopEndsTheScanAtItsNextCheck) {
    TempDir dir;
    auto file = mapText(dir, std::string(50000, '\n'));
    LineIndex sequential(sequentialTuning());
    sequential.stop();
    sequential.buildSynchronously(*file);
    EXPECT_TRUE(sequential.indexingComplete());
    // stop() was called before the build, yet the sequential scan still records 16,384 lines, four
    // checkpoint intervals, before it notices.
    EXPECT_EQ(sequential.lineCount(), 16384);

    LineIndex parallel(parallelTuning(1024));
    parallel.stop();
    parallel.buildSynchronously(*file);
    EXPECT_TRUE(parallel.indexingComplete());
    // The parallel scan notices the earlier stop before it merges any chunk, so no line is
    // recorded.
    EXPECT_EQ(parallel.lineCount(), 0);
}

// Grows a file after its index was built and expects the extended index to equal one built from
// the full text. Results arrive through the main queue, which here moves only while the test runs
// the loop.
TEST(LineIndex, BackgroundBuildAndExtensionPublishOnTheMainQueue) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    TempDir dir;
    struct Case {
        std::string before, appended;
    } cases[] = {
        {"x", "yz\nw"},                                   // trailing line re-scanned
        {std::string(1500, 'x'), std::string(600, 'y')},   // long trailing line stays long, held once
        {std::string(1500, 'x'), "\nshort"},               // long trailing line ends, a short one follows
        {"a\nb\n", std::string(4096, '\n') + "tail"},      // no trailing line; a checkpoint is crossed
        {"", "fresh\n"},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("grow.txt", c.before);
        auto first = MappedFile::open(path);
        auto index = std::make_shared<LineIndex>();
        std::atomic<int> progress{0};
        index->build(first, [&] { ++progress; });
        // Waits for both conditions, because completion may be visible before the progress
        // callback has run.
        ASSERT_TRUE(loop.runUntil([&] { return index->indexingComplete() && progress > 0; }, std::chrono::seconds(10)));
        // Runs what is still queued, so that no callback from the build mixes with the extension
        // that follows.
        loop.drain();
        expectRecordsMatch(*index, Reference(c.before), "before: " + c.before.substr(0, 8));

        dir.write("grow.txt", c.before + c.appended);
        auto grown = MappedFile::open(path);
        bool applied = false;
        // The old size tells the extension where the new bytes begin. The completion receives the
        // update as a function, and the index changes only when that function is called.
        index->extend(grown, first->size(), [&](std::function<void()> apply) {
            // Applied before the flag is set, so the records are in place once the wait below
            // ends.
            apply();
            applied = true;
        });
        ASSERT_TRUE(loop.runUntil([&] { return applied; }, std::chrono::seconds(10)));
        expectRecordsMatch(*index, Reference(c.before + c.appended), "after: " + c.appended.substr(0, 8));
    }
    // An extension whose completion does not apply it changes nothing.
    std::string path = dir.write("kept.txt", "a\n");
    auto file = MappedFile::open(path);
    auto index = std::make_shared<LineIndex>();
    index->buildSynchronously(*file);
    dir.write("kept.txt", "a\nb\n");
    bool called = false;
    index->extend(MappedFile::open(path), file->size(), [&](std::function<void()>) { called = true; });
    ASSERT_TRUE(loop.runUntil([&] { return called; }, std::chrono::seconds(10)));
    // The grown file has two lines, but the completion dropped its update, so the index still
    // describes the old content.
    EXPECT_EQ(index->lineCount(), 1);
    // The loop is a local of this test, so the driver must be removed before the loop is
    // destroyed.
    Dispatch::setMainQueueDriver(nullptr);
}

// Changing the wrap width changes row figures without a new scan, since the index records line
// lengths rather than rows.
TEST(LineIndexRows, RowFiguresFollowTheWrapWidth) {
    TempDir dir;
    auto file = mapText(dir, lineOf(2500));
    LineIndex index;
    index.buildSynchronously(*file);
    EXPECT_EQ(index.totalVisualRows(), 3);
    auto rows = index.visualLines(RowRange::between(0, 3), *file);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (VisualLine{DocumentLine(0), 0, 3, {0, 1024}}));
    EXPECT_EQ(rows[2], (VisualLine{DocumentLine(0), 2, 3, {2048, 2500}}));
    index.setWrapBytes(100);
    EXPECT_EQ(index.totalVisualRows(), 25);

    file = mapText(dir, lineOf(1000) + lineOf(1024) + lineOf(1025));
    LineIndex cut;
    cut.buildSynchronously(*file);
    // At width 1,024 the three lines take 1, 1 and 2 rows: a line of exactly 1,024 bytes is long
    // but still fits one row.
    EXPECT_EQ(cut.totalVisualRows(), 4);
    cut.setWrapBytes(100);
    EXPECT_EQ(cut.totalVisualRows(), 1 + 11 + 11); // a 1,000-byte line is never cut

    std::string text = lineOf(3000);
    for (int i = 1; i < 5000; ++i) text += "s\n";
    file = mapText(dir, text);
    LineIndex checkpointed;
    checkpointed.buildSynchronously(*file);
    // Called for its side effect: computing the total fills in the checkpoints' visual rows, which
    // the build left at 0.
    checkpointed.totalVisualRows();
    EXPECT_EQ(checkpointed.checkpoints().at(1).visualRow, VisualRow(4098));
}

// Every lookup against the plain reference, on files that cross checkpoints, hold long lines and
// end with or without LF, at two widths.
TEST(LineIndexRows, LookupsAgreeWithTheReferenceEverywhere) {
    TempDir dir;
    std::string mixed;
    // Six long lines, from 1,031 to 8,531 bytes, lie among lines of at most 8 bytes, and 9,000
    // lines cross two checkpoints.
    for (int i = 0; i < 9000; ++i) mixed += i % 1500 == 7 ? lineOf(1024 + static_cast<size_t>(i)) : lineOf(static_cast<size_t>(i % 9));
    const std::pair<std::string, std::string> texts[] = {
        {"mixed", mixed},
        {"mixed, unterminated", mixed + std::string(2100, 'q')},
        {"one long line", std::string(5000, 'o')},
        {"CR only", std::string(3000, '\r')},
        {"LF only", std::string(5000, '\n')},
    };
    for (const auto& [name, text] : texts) {
        auto file = mapText(dir, text);
        Reference reference(text);
        // Built in parallel: its workers release the pages they scanned, which lookups then read again.
        LineIndex index(parallelTuning(4096));
        index.buildSynchronously(*file);
        for (int64_t wrap : {1024, 40}) {
            SCOPED_TRACE(name + " at width " + std::to_string(wrap));
            index.setWrapBytes(wrap);
            auto rows = reference.rows(wrap);
            const auto total = static_cast<int64_t>(rows.size());
            ASSERT_EQ(index.totalVisualRows(), total);
            EXPECT_EQ(index.visualLines(RowRange::between(0, total), *file), rows);
            // Takes about a hundred short windows spread over the rows, so that lookups start
            // between checkpoints and inside long lines as well as at row 0.
            for (int64_t lo = 0; lo < total; lo += std::max<int64_t>(1, total / 97)) {
                int64_t hi = std::min(total, lo + 5);
                EXPECT_EQ(index.visualLines(RowRange::between(lo, hi), *file),
                          std::vector<VisualLine>(rows.begin() + lo, rows.begin() + hi));
            }
            // A range that reaches past the last row yields nothing at all; it is not clipped to
            // the rows that exist.
            EXPECT_TRUE(index.visualLines(RowRange::between(total - 1, total + 1), *file).empty());
            EXPECT_TRUE(index.visualLines(RowRange::between(5, 5), *file).empty());
            EXPECT_TRUE(index.visualLines(RowRange::between(-1, 2), *file).empty());

            std::vector<int64_t> firstRow(reference.lines.size());
            // Walks backwards so that the last write for a line comes from its lowest row, which
            // leaves its first row in place.
            for (int64_t r = total - 1; r >= 0; --r) firstRow[static_cast<size_t>(rows[static_cast<size_t>(r)].documentLine.value)] = r;
            const int64_t size = static_cast<int64_t>(text.size());
            // Tries each offset below 3,000 and then every 37th. Starting at -2 and running past
            // the size also covers offsets outside the file.
            for (int64_t offset = -2; offset < size + 3; offset += offset < 3000 ? 1 : 37) {
                // Row and location lookups clamp: negative offsets act like 0, and the size or
                // anything beyond acts like the last byte.
                int64_t clamped = std::clamp<int64_t>(offset, 0, size - 1);
                size_t line = 0;
                while (reference.lines[line].next <= clamped && line + 1 < reference.lines.size()) ++line;
                const auto& l = reference.lines[line];
                int64_t expectedRow = firstRow[line];
                int64_t rowCount = rows[static_cast<size_t>(expectedRow)].rowsInLine;
                // The cap matters for an LF that follows a full last row: in a 1,024-byte line at
                // width 1,024 the LF is at 1,024 / 1,024 = row 1, but the line has only row 0.
                expectedRow += std::min(std::max<int64_t>(clamped - l.start, 0) / wrap, rowCount - 1);
                ASSERT_EQ(index.visualRowForByteOffset(ByteOffset(offset), *file), VisualRow(expectedRow)) << "offset " << offset;
                ASSERT_EQ(index.lineLocation(ByteOffset(offset), *file),
                          (LineIndex::LineLocation{ByteOffset(l.start), DocumentLine(static_cast<int64_t>(line)),
                                                   VisualRow(firstRow[line])}))
                    << "offset " << offset;
                int64_t from = std::max<int64_t>(offset, 0);
                size_t newline = text.find('\n', static_cast<size_t>(std::min(from, size)));
                // The search includes the offset itself, so standing on an LF gives the byte after
                // it. With no LF left, or with an offset at or past the end, the answer is the
                // file size.
                int64_t expectedNext = offset >= size || newline == std::string::npos ? size : static_cast<int64_t>(newline) + 1;
                ASSERT_EQ(index.nextLineStart(ByteOffset(offset), *file), ByteOffset(expectedNext)) << "offset " << offset;
            }
            const auto lineCount = static_cast<int64_t>(reference.lines.size());
            for (int64_t line = -1; line <= lineCount; line += line < 10 ? 1 : 53) {
                // Line numbers outside the file clamp to the first or last line, as offsets do.
                int64_t clamped = std::clamp<int64_t>(line, 0, lineCount - 1);
                ASSERT_EQ(index.visualRowForDocumentLine(DocumentLine(line), *file), VisualRow(firstRow[static_cast<size_t>(clamped)]))
                    << "line " << line;
            }
        }
    }
}

// With no lines there is nothing to clamp to, so each lookup must answer with zero, an empty list
// or a default location instead of reaching for a last line.
TEST(LineIndexRows, EmptyFileAnswersZeroEverywhere) {
    TempDir dir;
    auto file = mapText(dir, "");
    LineIndex index;
    index.buildSynchronously(*file);
    EXPECT_EQ(index.totalVisualRows(), 0);
    EXPECT_TRUE(index.visualLines(RowRange::between(0, 1), *file).empty());
    EXPECT_EQ(index.visualRowForByteOffset(ByteOffset(5), *file), VisualRow(0));
    EXPECT_EQ(index.visualRowForDocumentLine(DocumentLine(3), *file), VisualRow(0));
    EXPECT_EQ(index.lineLocation(ByteOffset(2), *file), (LineIndex::LineLocation{}));
    EXPECT_EQ(index.nextLineStart(ByteOffset(0), *file), ByteOffset(0));
}

// An index built over a prefix of the file stands for one whose build is still running: lookups
// answer within the published lines and never read beyond them.
TEST(LineIndexRows, LookupsOnAPartlyBuiltIndex) {
    TempDir dir;
    std::string published;
    for (int i = 0; i < 5000; ++i) published += i == 4500 ? lineOf(2000) : lineOf(3);
    std::string whole = published + std::string(300000, 'u') + "\nrest\n";
    auto prefix = mapText(dir, published, "prefix.txt");
    auto file = mapText(dir, whole, "whole.txt");
    LineIndex index;
    index.buildSynchronously(*prefix);
    const int64_t total = index.totalVisualRows();
    EXPECT_EQ(total, 5001);
    // Taken from the whole text: its first 5,001 rows must equal the published ones, because the
    // published text ends with an LF.
    auto rows = Reference(whole).rows(1024);
    EXPECT_EQ(index.visualLines(RowRange::between(4498, total), *file), std::vector<VisualLine>(rows.begin() + 4498, rows.begin() + total));
    EXPECT_TRUE(index.visualLines(RowRange::between(total - 1, total + 1), *file).empty());
    // Offsets beyond the published lines land on the last published line.
    EXPECT_EQ(index.visualRowForByteOffset(ByteOffset(static_cast<int64_t>(whole.size()) - 2), *file), VisualRow(total - 1));
    EXPECT_EQ(index.lineLocation(ByteOffset(static_cast<int64_t>(published.size()) + 10), *file).documentLine, DocumentLine(4999));
    // Clamps to the last published line, not to the last line of the file.
    EXPECT_EQ(index.visualRowForDocumentLine(DocumentLine(1'000'000), *file), VisualRow(total - 1));
}

// Lookups on a shorter mapping than the index was built from would answer from lines it does not
// hold: they are refused.
TEST(LineIndexRows, LookupsWithAShorterMappingAreRefused) {
    TempDir dir;
    auto whole = mapText(dir, "one\ntwo\nthree\n", "whole.txt");
    auto prefix = mapText(dir, "one\n", "prefix.txt");
    LineIndex index;
    index.buildSynchronously(*whole);
    // The prefix does hold the first line, yet the call is refused: what counts is the mapping's
    // size against the indexed size, not the rows or offset asked for.
    EXPECT_THROW(index.visualLines(RowRange::between(0, 1), *prefix), CheckFailure);
    EXPECT_THROW(index.visualRowForByteOffset(ByteOffset(1), *prefix), CheckFailure);
    EXPECT_THROW(index.lineLocation(ByteOffset(1), *prefix), CheckFailure);
    EXPECT_THROW(index.nextLineStart(ByteOffset(1), *prefix), CheckFailure);
    EXPECT_EQ(index.lineLocation(ByteOffset(5), *whole).documentLine, DocumentLine(1));
}

// The scan picks its instructions by processor; both forms must agree, also when stopped early.
TEST(LineIndexNewlines, PortableAndWideScansAgree) {
    std::string text;
    // A fixed seed makes the text the same in each run, and the unsigned arithmetic wraps around
    // by definition.
    uint32_t seed = 7;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245 + 12345;
        text += (seed >> 16) % 23 == 0 ? '\n' : static_cast<char>('a' + (seed >> 20) % 26);
        // Happens at i = 0, 50,000, 100,000 and 150,000, which places exactly four runs of 3,000
        // bytes in the text.
        if (i % 50000 == 0) text += std::string(3000, 'L');
    }
    const auto* base = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t size = static_cast<int64_t>(text.size());
    for (int64_t stopAt : {int64_t{257}, int64_t{INT64_MAX}}) {
        // One pass stops after 257 newlines, the other is never stopped by its count, so both ways
        // of ending a scan are compared.
        LineIndexNewlines::Request request{.markInterval = 64, .markResidue = 1, .stopAtCount = stopAt};
        LineIndexNewlines::Cursor portable{0, 3}, chosen{0, 3};
        std::vector<LineIndexNewlines::Long> portableLong, chosenLong;
        std::vector<int64_t> portableMarked, chosenMarked;
        bool a = LineIndexNewlines::scanPortable(base, size - 5, request, portable, portableLong, portableMarked);
        bool b = LineIndexNewlines::scan(base, size - 5, request, chosen, chosenLong, chosenMarked);
        EXPECT_EQ(a, b);
        // The result tells whether the scan reached the end of its range: true without a stop,
        // false when the count ended it.
        EXPECT_EQ(a, stopAt == INT64_MAX);
        EXPECT_EQ(portable.count, chosen.count);
        EXPECT_EQ(portable.lineStart, chosen.lineStart);
        EXPECT_EQ(portableMarked, chosenMarked);
        ASSERT_EQ(portableLong.size(), chosenLong.size());
        // About one byte in 23 is an LF, so 257 lines end long before the second run of 3,000
        // bytes; the stopped scan sees only the first long line.
        EXPECT_EQ(portableLong.size(), stopAt == INT64_MAX ? 4u : 1u);
        for (size_t i = 0; i < portableLong.size(); ++i) EXPECT_EQ(portableLong[i].start, chosenLong[i].start);
    }
}

// While a background build publishes, each progress call sees row totals that never shrink and
// lookups at the end of the published part that agree with the finished file.
TEST(LineIndex, LookupsFollowPublicationsOfABackgroundBuild) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    TempDir dir;
    std::string text;
    // Seven of the 700,000 lines have 1,500 bytes and take two rows each, so the finished index
    // has 700,007 rows.
    for (int i = 0; i < 700000; ++i) text += i % 100000 == 5 ? lineOf(1500) : lineOf(static_cast<size_t>(i % 3));
    auto file = mapText(dir, text);
    auto rows = Reference(text).rows(1024);
    auto index = std::make_shared<LineIndex>();
    int64_t lastTotal = 0;
    int calls = 0;
    bool mismatch = false;
    index->build(file, [&] {
        ++calls;
        int64_t total = index->totalVisualRows();
        // Failures are collected in a flag, which keeps a wrong build from reporting an error on
        // each publication.
        if (total < lastTotal || total > static_cast<int64_t>(rows.size())) mismatch = true;
        lastTotal = total;
        // Before any line is published there is no last row, and tail.back() below would have
        // nothing to refer to.
        if (total == 0) return;
        auto tail = index->visualLines(RowRange::between(std::max<int64_t>(total - 3, 0), total), *file);
        if (tail != std::vector<VisualLine>(rows.begin() + std::max<int64_t>(total - 3, 0), rows.begin() + total))
            mismatch = true;
        // Goes the other way round: the first byte of the last published row must lead back to
        // that same row.
        if (index->visualRowForByteOffset(ByteOffset(tail.back().byteRange.lowerBound), *file) != VisualRow(total - 1)) mismatch = true;
    });
    // Also waits for the final total, because completion can be visible before the callback that
    // reports the last rows has run.
    ASSERT_TRUE(loop.runUntil([&] { return index->indexingComplete() && calls > 0 && lastTotal == static_cast<int64_t>(rows.size()); },
                              std::chrono::seconds(20)));
    EXPECT_FALSE(mismatch);
    Dispatch::setMainQueueDriver(nullptr);
}

// A background build publishes the head of the file first: its complete lines, and a line already
// long at the head's end as far as the head reaches; later publications never show fewer rows.
TEST(LineIndex, TheHeadIsPublishedFirst) {
    TempDir dir;
    std::string shortLines;
    for (int i = 0; i < 6000; ++i) shortLines += lineOf(static_cast<size_t>(i % 7));
    // The long line starts at 4 and its LF is at 100,004, so the line after it starts at 100,005,
    // far beyond an 8,192-byte head.
    const std::string longAcrossTheHead = "a\nb\n" + std::string(100000, 'L') + "\nend\n";
    struct Case {
        std::string name, text;
        int64_t headLines;          // lines the head shows
        int64_t unfinishedLineNext; // where the line after the head's unfinished line starts, or -1
    } cases[] = {
        {"short lines", shortLines, int64_t(std::count(shortLines.begin(), shortLines.begin() + 8192, '\n')), -1},
        {"a long line crosses the head", longAcrossTheHead, 3, 4 + 100001},
        {"one unterminated line", std::string(50000, 'u'), 1, 50000},
    };
    for (const auto& c : cases) {
        for (auto tuning : {parallelTuning(16384), sequentialTuning()}) {
            SCOPED_TRACE(c.name + (tuning.parallelMinimumSize == 0 ? ", parallel" : ", sequential"));
            // The head is smaller than one 16,384-byte chunk, so its publication cannot simply be
            // the first chunk's result.
            tuning.headSize = 8192;
            auto file = mapText(dir, c.text);
            Reference reference(c.text);
            auto index = std::make_shared<LineIndex>(tuning);
            int calls = 0;
            int64_t lastTotal = 0;
            bool shrank = false;
            std::vector<VisualLine> headRows;
            std::optional<ByteOffset> headNext;
            std::atomic<bool> done{false};
            {
                // The wait below runs no loop, so callbacks must be delivered without one. The
                // block keeps this driver in place until the build has reported completion.
                quorvex::testing::ImmediateMainQueue immediate;
                index->build(file, [&] {
                    const int64_t total = index->totalVisualRows();
                    shrank = shrank || total < lastTotal;
                    lastTotal = total;
                    // Only the first publication is the head. Its rows are kept and compared with
                    // the finished file after the build.
                    if (calls++ == 0) {
                        EXPECT_FALSE(index->indexingComplete());
                        EXPECT_EQ(index->lineCount(), c.headLines);
                        headRows = index->visualLines(RowRange::between(0, total), *file);
                        if (c.unfinishedLineNext >= 0)
                            headNext = index->nextLineStart(ByteOffset(headRows.back().byteRange.lowerBound), *file);
                    }
                    // Set last: this atomic store is what lets the test thread read the plain
                    // locals once its wait is over.
                    if (index->indexingComplete()) done = true;
                });
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                ASSERT_TRUE(done);
            }
            // The head's rows are the finished file's first rows: an unfinished line shows whole rows.
            auto rows = reference.rows(1024);
            ASSERT_FALSE(headRows.empty());
            ASSERT_LE(headRows.size(), rows.size());
            // Only line and byte range are compared. The head cannot know how many rows an
            // unfinished line will have: the 100,000-byte line ends up with 98.
            for (size_t r = 0; r < headRows.size(); ++r) {
                EXPECT_EQ(headRows[r].documentLine, rows[r].documentLine) << r;
                EXPECT_EQ(headRows[r].byteRange, rows[r].byteRange) << r;
            }
            // The unfinished line's end is not taken for an LF.
            if (c.unfinishedLineNext >= 0) {
                EXPECT_EQ(headNext, ByteOffset(c.unfinishedLineNext));
            }
            EXPECT_FALSE(shrank);
            expectRecordsMatch(*index, reference, "finished");
        }
    }
}

// A parallel build whose chunks each end exactly at a checkpoint publishes that checkpoint with
// its lines: a location past the published lines is then the checkpoint's line, never line 0.
TEST(LineIndex, LocationsPastThePublishedLinesComeFromTheLastCheckpoint) {
    TempDir dir;
    std::string text;
    // Each line takes 4 bytes, so a chunk of 4 * 4,096 bytes holds exactly 4,096 lines and each of
    // the 16 chunks ends at a checkpoint.
    for (int i = 0; i < 16 * 4096; ++i) text += lineOf(3);
    auto file = mapText(dir, text);
    Reference reference(text);
    auto index = std::make_shared<LineIndex>(parallelTuning(4 * 4096, 2));
    int reports = 0, wrong = 0;
    std::atomic<bool> done{false};
    {
        quorvex::testing::ImmediateMainQueue immediate;
        index->build(file, [&] {
            if (index->indexingComplete()) {
                done = true;
                return;
            }
            ++reports;
            // The file's last byte lies past the published lines while the build runs, so the
            // answer has to come from the last known checkpoint or line.
            LineIndex::LineLocation beyond = index->lineLocation(ByteOffset(file->size() - 1), *file);
            const int64_t line = beyond.documentLine.value;
            // The answer may not lie before the last published line, and its start must be that
            // line's true start. All lines are short, so the visual row equals the line number.
            if (line + 1 < index->lineCount() || beyond.lineStart.value != reference.lines[size_t(line)].start ||
                beyond.visualRow != VisualRow(line))
                ++wrong;
        });
        // The last report comes after completion; only then may the driver go.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(done);
    }
    // Without at least one report before completion the check above would never have run, and zero
    // wrong answers would prove nothing.
    EXPECT_GT(reports, 0);
    EXPECT_EQ(wrong, 0);
}

// The thread that merges also scans, so a parallel build finishes even when every pool thread is
// busy elsewhere (for instance with the builds of other documents).
TEST(LineIndex, ParallelBuildProgressesWhenThePoolIsBusy) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += lineOf(static_cast<size_t>(i % 40));
    auto file = mapText(dir, text);
    const size_t poolThreads = std::max<size_t>(Dispatch::activeProcessorCount(), 2);
    // Owned by the blocking tasks too: they may still be leaving wait() when the test ends.
    auto started = std::make_shared<Dispatch::Semaphore>();
    auto release = std::make_shared<Dispatch::Semaphore>();
    // Each task holds one pool thread until it is released, leaving none to help with the build.
    for (size_t i = 0; i < poolThreads; ++i) {
        Dispatch::asyncGlobal([started, release] {
            started->signal();
            release->wait();
        });
    }
    // Waits until all the tasks are running; otherwise the build could still find a free pool
    // thread and the test would show nothing.
    for (size_t i = 0; i < poolThreads; ++i) started->wait();
    LineIndex index(parallelTuning(4096, 4));
    // Would never return if merging waited for chunks that only pool threads could scan, since
    // those threads are released only afterwards.
    index.buildSynchronously(*file);
    expectRecordsMatch(index, Reference(text), "busy pool");
    // One signal for each blocked task, given only after the index has been checked.
    for (size_t i = 0; i < poolThreads; ++i) release->signal();
}
