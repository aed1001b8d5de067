/*
 * Translates between byte offsets, document lines and visual rows of an edited text without
 * indexing the whole file again. The text is held as alternating segments: even ones are gaps,
 * untouched file ranges answered by the line index with a shift, and odd ones are spans, whole
 * edited lines with their own line and row tables. Prefix sums over the segments give each one its
 * first offset, line and row; changes mark them stale from some segment on, and the next query
 * that needs them rebuilds that tail. An edit is widened to whole lines, re-scanned through a
 * reader that must already return the new text, and then either spliced into one span or turned
 * into a new one. Until the first span exists, row and line queries go straight to the index.
 */
#include "Engine/EditedLayout.hpp"

#include <algorithm>
#include <cstring>

namespace quorvex {

namespace {

// Reads range through reader in slices, calling onNewline with the offset (relative to the range's
// start) of every LF. Returns the last byte read, 0 when nothing was read.
template <typename OnNewline>
uint8_t scanNewlines(const EditedLayout::ContentReader& reader, ByteRange range, OnNewline onNewline) {
    uint8_t last = 0;
    for (int64_t sliceStart = range.lowerBound; sliceStart < range.upperBound;
         sliceStart += EditedLayout::scanSliceLength) {
        int64_t sliceEnd = std::min(sliceStart + EditedLayout::scanSliceLength, range.upperBound);
        Bytes slice = reader({sliceStart, sliceEnd});
        // A reader that returns nothing ends the scan early; the result is then the last byte of
        // the slice before.
        if (slice.empty()) break;
        const uint8_t* begin = slice.data();
        const uint8_t* end = begin + slice.size();
        // After an LF in the slice's last byte, p equals end, and memchr over zero bytes returns
        // null, which ends the loop.
        for (const uint8_t* p = begin; (p = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
             ++p) {
            onNewline(sliceStart - range.lowerBound + (p - begin));
        }
        last = slice.back();
    }
    return last;
}

// Replaces count elements of vector from first on by replacement, moving the tail only once.
template <typename T>
void replaceElements(std::vector<T>& vector, size_t first, size_t count, std::vector<T>&& replacement) {
    auto at = vector.begin() + static_cast<std::ptrdiff_t>(first);
    // The overlapping part is assigned in place and the difference is erased or inserted in one
    // call. Replacing 3 elements by 5 assigns 3 and inserts 2; replacing 5 by 3 assigns 3 and
    // erases 2.
    const size_t common = std::min(count, replacement.size());
    std::move(replacement.begin(), replacement.begin() + static_cast<std::ptrdiff_t>(common), at);
    if (count > common) {
        vector.erase(at + static_cast<std::ptrdiff_t>(common), at + static_cast<std::ptrdiff_t>(count));
    } else {
        vector.insert(at + static_cast<std::ptrdiff_t>(common),
                      std::make_move_iterator(replacement.begin() + static_cast<std::ptrdiff_t>(common)),
                      std::make_move_iterator(replacement.end()));
    }
}

} // namespace

int64_t EditedLayout::Span::lineIndex(int64_t localOffset) const {
    auto it = std::upper_bound(localLineStartOffsets.begin(), localLineStartOffsets.end(), localOffset);
    return it == localLineStartOffsets.begin() ? 0 : (it - localLineStartOffsets.begin()) - 1;
}

// Sets up no segments yet: ensureSegmentTable() creates the first gap when an edit or a line
// border lookup needs it.
EditedLayout::EditedLayout(std::shared_ptr<const MappedFile> file, std::shared_ptr<LineIndex> index)
    : file_(std::move(file)), index_(std::move(index)) {
    length_ = file_->size();
    endsWithNewline_ = length_ >= 1 && file_->data()[length_ - 1] == '\n';
}

// MARK: Segments

int64_t EditedLayout::segmentLength(size_t segment) const {
    // Segment k is gap k / 2 when k is even and span k / 2 when it is odd, so segment 3 is
    // spans_[1].
    return segment % 2 ? spans_[segment / 2].contentLength : gaps_[segment / 2].originalRange.count();
}

int64_t EditedLayout::segmentLines(size_t segment) const {
    return segment % 2 ? static_cast<int64_t>(spans_[segment / 2].localLineStartOffsets.size())
                       : gaps_[segment / 2].lineCount;
}

int64_t EditedLayout::segmentRows(size_t segment) const {
    return segment % 2 ? spans_[segment / 2].visualRowCount : gaps_[segment / 2].visualRowCount;
}

// The last segment starting at or before key, walked forward past segments that end at or before
// it, so a key on a border belongs to the first non-empty segment starting there.
size_t EditedLayout::findSegment(const std::vector<int64_t>& starts, int64_t key, Extent extent) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), key);
    // With starts {0, 10, 10} the key 10 gives segment 2, skipping the empty segment 1. A key past
    // the end of the text stays in the last segment.
    size_t segment = it == starts.begin() ? 0 : static_cast<size_t>(it - starts.begin()) - 1;
    while (segment + 1 < starts.size() && key >= starts[segment] + (this->*extent)(segment)) ++segment;
    return segment;
}

// Reads the prefix sums as they are, so they must be valid. At the very end of the text the result
// may be an empty last gap, which is why callers clamp to the last byte or handle the end first.
EditedLayout::Location EditedLayout::locate(int64_t offset) const {
    size_t segment = findSegment(segmentStartOffsets_, offset, &EditedLayout::segmentLength);
    return {segment, segmentStartOffsets_[segment], offset - segmentStartOffsets_[segment]};
}

// Before the first edit the whole file is one gap. Line border lookups and edits go through here
// because, unlike the row and line counts, they do not fall back on the index while there are no
// spans.
void EditedLayout::ensureSegmentTable() {
    if (gaps_.empty()) {
        gaps_.push_back(Gap{{0, file_->size()}});
        invalidateFrom(0);
    }
    ensureTableValid();
}

// Several changes may come before the next rebuild, so the earliest stale segment wins.
void EditedLayout::invalidateFrom(size_t segment) {
    staleFrom_ = std::min(staleFrom_, segment);
    tableValid_ = false;
}

// A valid table may still hold provisional counts, taken while the index was being built. Those
// are refreshed once the index reports a different line count or completion state than at the last
// rebuild.
void EditedLayout::ensureTableValid() {
    if (tableValid_) {
        if (!hasUncountedGaps_) return;
        if (index_->lineCount() == indexLinesSeen_ && index_->indexingComplete() == indexCompleteSeen_) return;
        staleFrom_ = 0; // the index has published more: count the uncounted gaps again
    }
    // Read the index's progress first: anything it publishes later triggers another refresh.
    indexCompleteSeen_ = index_->indexingComplete();
    indexLinesSeen_ = index_->lineCount();
    // Clearing the low bit starts the rebuild at the gap of a pair: stale segment 5 becomes 4.
    rebuildPrefixSums(staleFrom_ & ~size_t(1));
    knownBorders_.clear();
    // SIZE_MAX stands for nothing stale, so the next invalidateFrom() takes its own argument as
    // the minimum.
    staleFrom_ = SIZE_MAX;
    tableValid_ = true;
}

// Counts a gap's lines and rows as the difference between the index's locations of its two ends,
// so the bytes of the gap are not scanned here.
void EditedLayout::refreshGapCache(size_t index) {
    Gap& gap = gaps_[index];
    const ByteRange range = gap.originalRange;
    if (range.isEmpty()) {
        // An empty gap, as between two spans whose file ranges touch, has no lines or rows and
        // counts as final without asking the index.
        gap = Gap{range, DocumentLine(0), VisualRow(0), 0, 0, true};
        return;
    }
    const bool complete = index_->indexingComplete();
    // The last gap has no following line to locate, so its counts come from the index totals.
    // These can still grow until indexing completes, hence cacheValid follows completion.
    if (range.upperBound >= file_->size()) {
        LineIndex::LineLocation start = originalLocation(range.lowerBound);
        gap.startLine = start.documentLine;
        gap.startRow = start.visualRow;
        gap.lineCount = std::max<int64_t>(index_->lineCount() - start.documentLine.value, 0);
        gap.visualRowCount = std::max<int64_t>(index_->totalVisualRows() - start.visualRow.value, 0);
        gap.cacheValid = complete;
        return;
    }
    // The end first: once the index has published the line starting at the gap's end, everything
    // before it, the gap's start included, is final.
    LineIndex::LineLocation end = originalLocation(range.upperBound);
    LineIndex::LineLocation start = originalLocation(range.lowerBound);
    gap.startLine = start.documentLine;
    gap.startRow = start.visualRow;
    gap.lineCount = std::max<int64_t>(end.documentLine - start.documentLine, 0);
    gap.visualRowCount = std::max<int64_t>(end.visualRow - start.visualRow, 0);
    // A line start exactly at the gap's end shows that the index has got that far; otherwise the
    // counts stay provisional and are taken again later.
    gap.cacheValid = complete || end.lineStart.value == range.upperBound;
}

// Segments before `from` are unchanged since the last rebuild, so their entries stand. The walk
// goes by pairs of a gap and the span after it.
void EditedLayout::rebuildPrefixSums(size_t from) {
    const size_t count = static_cast<size_t>(segmentCount());
    segmentStartOffsets_.resize(count);
    segmentStartLines_.resize(count);
    segmentStartRows_.resize(count);
    if (count == 0) {
        totalLines_ = totalRows_ = 0;
        return;
    }
    // Removed spans can leave the stale position past the end, so it is capped first: position 7
    // with 5 segments resumes at segment 4, the last gap.
    size_t gapIndex = std::min(from, count - 1) / 2;
    from = 2 * gapIndex;
    // A partial rebuild does not look at the earlier gaps, so it must not clear the flag that one
    // of them may have set.
    if (from == 0) hasUncountedGaps_ = false;
    int64_t offset = 0, line = 0, row = 0;
    // Resumes where the unchanged span before this gap ends. For a gap of 100 bytes, a span of 30
    // and a gap of 50, resuming at segment 2 starts from 100 + 30.
    if (from > 0) {
        offset = segmentStartOffsets_[from - 1] + segmentLength(from - 1);
        line = segmentStartLines_[from - 1] + segmentLines(from - 1);
        row = segmentStartRows_[from - 1] + segmentRows(from - 1);
    }
    for (; gapIndex < gaps_.size(); ++gapIndex) {
        Gap& gap = gaps_[gapIndex];
        if (!gap.cacheValid) {
            refreshGapCache(gapIndex);
            // The provisional counts are still used in the sums; the flag makes ensureTableValid()
            // watch the index for progress.
            if (!gap.cacheValid) hasUncountedGaps_ = true;
        }
        size_t segment = 2 * gapIndex;
        segmentStartOffsets_[segment] = offset;
        segmentStartLines_[segment] = line;
        segmentStartRows_[segment] = row;
        offset += gap.originalRange.count();
        line += gap.lineCount;
        row += gap.visualRowCount;
        // There is one gap more than there are spans, so the last gap has no partner.
        if (gapIndex < spans_.size()) {
            const Span& span = spans_[gapIndex];
            segmentStartOffsets_[segment + 1] = offset;
            segmentStartLines_[segment + 1] = line;
            segmentStartRows_[segment + 1] = row;
            offset += span.contentLength;
            line += static_cast<int64_t>(span.localLineStartOffsets.size());
            row += span.visualRowCount;
        }
    }
    totalLines_ = line;
    totalRows_ = row;
}

// MARK: Queries

int64_t EditedLayout::baseVisualRowCount() {
    // Counts the rows that hold text; the empty row after them is added by visualRowCount().
    if (spans_.empty()) return index_->totalVisualRows();
    ensureTableValid();
    return totalRows_;
}

int64_t EditedLayout::visualRowCount() { return baseVisualRowCount() + (emptyRowExists() ? 1 : 0); }

int64_t EditedLayout::lineCount() {
    if (spans_.empty()) return index_->lineCount();
    ensureTableValid();
    return totalLines_;
}

int64_t EditedLayout::gutterLineCount() { return lineCount() + (emptyRowExists() ? 1 : 0); }

// Rows outside the text are dropped by clamping. The empty row has no bytes in any segment, so it
// is made up separately at the end.
std::vector<LineIndex::VisualLine> EditedLayout::visualLines(RowRange rows) {
    const int64_t total = baseVisualRowCount();
    const int64_t lo = std::clamp<int64_t>(rows.lowerBound.value, 0, total);
    const int64_t hi = std::clamp<int64_t>(rows.upperBound.value, 0, total);
    std::vector<LineIndex::VisualLine> result;
    if (lo < hi) {
        if (spans_.empty()) {
            result = index_->visualLines(RowRange::between(lo, hi), *file_);
        } else {
            ensureTableValid();
            collectRows(RowRange::between(lo, hi), result);
        }
    }
    // The empty row has number total. With 10 counted rows, a request for rows 8 to 12 returns 8,
    // 9 and, if it exists, the empty row 10.
    if (rows.lowerBound.value <= total && total < rows.upperBound.value && emptyRowExists()) {
        // totalLines_ is current here, because baseVisualRowCount() above validated the table when
        // there are spans.
        int64_t lines = spans_.empty() ? index_->lineCount() : totalLines_;
        result.push_back({DocumentLine(lines), 0, 1, {length_, length_}});
    }
    return result;
}

// Walks the segments from the one holding the first row and asks each for its share. For a segment
// with rows 20 to 30 and a request for 25 to 40, the local rows are 5 to 10 and the cursor moves
// on to 30.
void EditedLayout::collectRows(RowRange rows, std::vector<LineIndex::VisualLine>& into) {
    into.reserve(static_cast<size_t>(rows.count()));
    const int64_t upper = rows.upperBound.value;
    size_t segment = findSegment(segmentStartRows_, rows.lowerBound.value, &EditedLayout::segmentRows);
    int64_t cursor = rows.lowerBound.value;
    for (; segment < static_cast<size_t>(segmentCount()) && cursor < upper; ++segment) {
        const int64_t start = segmentStartRows_[segment];
        const int64_t end = start + segmentRows(segment);
        // Passes over segments without rows, such as empty gaps and spans that only delete lines.
        if (cursor >= end) continue;
        const RowRange local = RowRange::between(cursor - start, std::min(end, upper) - start);
        if (segment % 2) {
            appendSpanRows(segment, local, into);
        } else {
            appendGapRows(segment, local, into);
        }
        cursor = start + local.upperBound.value;
    }
}

void EditedLayout::appendGapRows(size_t segment, RowRange localRows, std::vector<LineIndex::VisualLine>& into) {
    const Gap& gap = gaps_[segment / 2];
    const int64_t total = index_->totalVisualRows();
    const int64_t lo = std::clamp<int64_t>(gap.startRow.value + localRows.lowerBound.value, 0, total);
    const int64_t hi = std::clamp<int64_t>(gap.startRow.value + localRows.upperBound.value, 0, total);
    const int64_t lineShift = segmentStartLines_[segment] - gap.startLine.value;
    const int64_t byteShift = segmentStartOffsets_[segment] - gap.originalRange.lowerBound;
    for (LineIndex::VisualLine row : index_->visualLines(RowRange::between(lo, hi), *file_)) {
        row.documentLine += lineShift;
        row.byteRange = {row.byteRange.lowerBound + byteShift, row.byteRange.upperBound + byteShift};
        into.push_back(row);
    }
}

// The bytes of a line relative to the span, without its LF; a CR before it stays in. For
// "ab\ncd\n" with starts {0, 3} this gives [0, 2) and [3, 5).
ByteRange EditedLayout::lineContent(const Span& span, size_t line) const {
    const auto& starts = span.localLineStartOffsets;
    int64_t end = line + 1 < starts.size() ? starts[line + 1] - 1
                                           : span.contentLength - (span.endsWithNewline ? 1 : 0);
    return {starts[line], end};
}

void EditedLayout::appendSpanRows(size_t segment, RowRange localRows, std::vector<LineIndex::VisualLine>& into) const {
    const Span& span = spans_[segment / 2];
    const int64_t offset = segmentStartOffsets_[segment];
    const auto& rowOffsets = span.localRowOffsets;
    for (int64_t row = localRows.lowerBound.value; row < localRows.upperBound.value; ++row) {
        size_t line = static_cast<size_t>(std::upper_bound(rowOffsets.begin(), rowOffsets.end(), row) - rowOffsets.begin()) - 1;
        int64_t rowInLine = row - rowOffsets[line];
        ByteRange content = lineContent(span, line);
        int64_t rowsInLine = LineIndex::rowsOfLine(content.count(), wrapBytes_);
        ByteRange bytes = content;
        // A line below the threshold is one row with its whole content. A long line is cut every
        // wrapBytes_ bytes: with 1000 and a long line of 2500 bytes, row 2 covers [2000, 2500).
        if (content.count() >= LineIndex::longLineThreshold) {
            bytes.lowerBound = content.lowerBound + rowInLine * wrapBytes_;
            bytes.upperBound = std::min(bytes.lowerBound + wrapBytes_, content.upperBound);
        }
        into.push_back({DocumentLine(segmentStartLines_[segment] + static_cast<int64_t>(line)), rowInLine, rowsInLine,
                        {offset + bytes.lowerBound, offset + bytes.upperBound}});
    }
}

// The cap keeps the LF of a long line on that line's last row: with 2000 content bytes and a wrap
// of 1000, the LF at 2000 would divide to row 2, but the last row is 1.
int64_t EditedLayout::rowInLine(int64_t localOffset, ByteRange content) const {
    if (content.count() < LineIndex::longLineThreshold) return 0;
    return std::min(std::max<int64_t>(localOffset - content.lowerBound, 0) / wrapBytes_,
                    LineIndex::rowsOfLine(content.count(), wrapBytes_) - 1);
}

VisualRow EditedLayout::visualRowForLogicalByteOffset(ByteOffset byteOffset) {
    const int64_t offset = byteOffset.value;
    // A caret in an empty document or behind a final LF stands on the empty row, whose number
    // equals the count of the rows before it.
    if ((length_ == 0 && offset >= 0) || (length_ > 0 && endsWithNewline_ && offset >= length_)) {
        return VisualRow(baseVisualRowCount());
    }
    if (spans_.empty()) return index_->visualRowForByteOffset(byteOffset, *file_);
    ensureTableValid();
    // The end of a text without a final LF has no byte of its own, so it takes the row of the last
    // byte.
    const auto [segment, start, local] = locate(std::clamp<int64_t>(offset, 0, length_ - 1));
    int64_t row = segmentStartRows_[segment];
    if (segment % 2) {
        const Span& span = spans_[segment / 2];
        size_t line = static_cast<size_t>(span.lineIndex(local));
        row += span.localRowOffsets[line] + rowInLine(local, lineContent(span, line));
    } else {
        const Gap& gap = gaps_[segment / 2];
        const ByteOffset original(gap.originalRange.lowerBound + local);
        // The index answers in file rows, so the gap's first row is subtracted. The limits here
        // and below keep the result inside the table while its counts are provisional.
        row += std::max<int64_t>(index_->visualRowForByteOffset(original, *file_) - gap.startRow, 0);
    }
    return VisualRow(std::min(row, std::max<int64_t>(totalRows_ - 1, 0)));
}

VisualRow EditedLayout::visualRowForDocumentLine(DocumentLine documentLine) {
    if (spans_.empty()) return index_->visualRowForDocumentLine(documentLine, *file_);
    ensureTableValid();
    // Without a line the upper clamp bound below would be -1, which std::clamp does not allow with
    // a lower bound of 0.
    if (totalLines_ < 1) return VisualRow(0);
    const int64_t line = std::clamp<int64_t>(documentLine.value, 0, totalLines_ - 1);
    const size_t segment = findSegment(segmentStartLines_, line, &EditedLayout::segmentLines);
    const int64_t local = line - segmentStartLines_[segment];
    int64_t row = segmentStartRows_[segment];
    if (segment % 2) {
        row += spans_[segment / 2].localRowOffsets[static_cast<size_t>(local)];
    } else {
        const Gap& gap = gaps_[segment / 2];
        row += std::max<int64_t>(index_->visualRowForDocumentLine(gap.startLine + local, *file_) - gap.startRow, 0);
    }
    return VisualRow(std::min(row, std::max<int64_t>(totalRows_ - 1, 0)));
}

// The range includes the line's LF, since its end is the start of the next line or the end of the
// text.
ByteRange EditedLayout::lineRange(ByteOffset offset) {
    ensureSegmentTable();
    int64_t start = logicalLineStart(offset.value);
    return {start, logicalLineEnd(start)};
}

ByteOffset EditedLayout::lineStart(ByteOffset offset) {
    ensureSegmentTable();
    return ByteOffset(logicalLineStart(offset.value));
}

// MARK: Line borders (the segment table must be valid)

int64_t EditedLayout::logicalLineStart(int64_t position) {
    if (length_ == 0) return 0;
    if (position >= length_) {
        // Behind a final LF begins an empty line at length_; without one, the end belongs to the
        // line of the last byte.
        if (endsWithNewline_) return length_;
        position = length_ - 1;
    }
    const auto [segment, start, local] = locate(std::max<int64_t>(position, 0));
    if (segment % 2) {
        const Span& span = spans_[segment / 2];
        return start + span.localLineStartOffsets[static_cast<size_t>(span.lineIndex(local))];
    }
    const ByteRange original = gaps_[segment / 2].originalRange;
    // The gap starts at a line border, so the search need not go below it. The file offset found
    // is then turned back into a text offset.
    return start + originalLineStart(original.lowerBound + local, original.lowerBound) - original.lowerBound;
}

// The start of the file line holding originalOffset, at least lowerLimit. A short look back for
// the LF before it answers for most lines; a long line is left to the index, which knows where
// long lines start, unless the index has not reached the offset yet.
int64_t EditedLayout::originalLineStart(int64_t originalOffset, int64_t lowerLimit) {
    const uint8_t* base = file_->data();
    // Searches [from, originalOffset), so an LF at originalOffset itself counts as the end of its
    // own line and not as the start of the next. Returns from when there is no LF.
    auto searchBack = [&](int64_t from) {
        const void* newline = ::memrchr(base + from, '\n', static_cast<size_t>(originalOffset - from));
        return newline ? static_cast<const uint8_t*>(newline) - base + 1 : from;
    };
    const int64_t window = std::max(lowerLimit, originalOffset - lookBackLength);
    int64_t found = searchBack(window);
    // An LF found gives at least window + 1, so a result equal to window means none. That is still
    // the answer if the window reached lowerLimit, itself a line start.
    if (found > window || window == lowerLimit) return found;
    const ByteOffset start = index_->lineLocation(ByteOffset(originalOffset), *file_).lineStart;
    // The index's line is accepted only if it holds the offset. Otherwise the bytes are searched
    // all the way back to lowerLimit, which costs time but does not depend on the index's
    // progress.
    if (start.value <= originalOffset && index_->nextLineStart(start, *file_).value > originalOffset) {
        return std::max(start.value, lowerLimit);
    }
    return searchBack(lowerLimit);
}

int64_t EditedLayout::logicalLineEnd(int64_t position) {
    if (position >= length_) return length_;
    const auto [segment, start, local] = locate(std::max<int64_t>(position, 0));
    if (segment % 2) {
        const Span& span = spans_[segment / 2];
        size_t line = static_cast<size_t>(span.lineIndex(local));
        return start + (line + 1 < span.localLineStartOffsets.size() ? span.localLineStartOffsets[line + 1]
                                                                     : span.contentLength);
    }
    const ByteRange original = gaps_[segment / 2].originalRange;
    // The gap's end is the furthest a line in it can reach; beyond it the file bytes may have been
    // replaced by a span.
    int64_t end = std::min(original.upperBound, index_->nextLineStart(ByteOffset(original.lowerBound + local), *file_).value);
    return start + end - original.lowerBound;
}

// The file offset where the segment at alignedOffset resumes. Edited bytes have no file offset of
// their own, so inside a span this is the start of the file range it replaces.
int64_t EditedLayout::originalPosition(int64_t alignedOffset) const {
    if (alignedOffset >= length_) return file_->size();
    const auto [segment, start, local] = locate(alignedOffset);
    if (segment % 2) return spans_[segment / 2].originalRange.lowerBound;
    return gaps_[segment / 2].originalRange.lowerBound + local;
}

// Differs from originalPosition() where lines were deleted. If file bytes [100, 120) are gone at
// text offset 100, this gives 100, the end of the text before, while originalPosition(100) gives
// 120.
int64_t EditedLayout::originalEndPosition(int64_t alignedOffset) const {
    alignedOffset = std::min(alignedOffset, length_);
    if (alignedOffset <= 0) return originalPosition(0);
    // The segment of the last byte before the offset: an empty span at the offset is not in it.
    const auto [segment, start, local] = locate(alignedOffset - 1);
    if (segment % 2) return spans_[segment / 2].originalRange.upperBound;
    return gaps_[segment / 2].originalRange.lowerBound + local + 1;
}

// MARK: Changes

void EditedLayout::rebuildSpanRows(Span& span, size_t fromLine) const {
    const size_t lines = span.localLineStartOffsets.size();
    span.localRowOffsets.resize(lines);
    // Rows before fromLine depend only on the lines before it, which are unchanged.
    if (fromLine >= lines) fromLine = 0;
    int64_t rows = fromLine == 0 ? 0 : span.localRowOffsets[fromLine];
    for (size_t line = fromLine; line < lines; ++line) {
        span.localRowOffsets[line] = rows;
        rows += LineIndex::rowsOfLine(lineContent(span, line).count(), wrapBytes_);
    }
    span.visualRowCount = rows;
}

EditedLayout::Span EditedLayout::makeSpan(ByteRange range, const ContentReader& reader, ByteRange originalRange) const {
    Span span;
    span.contentLength = range.count();
    span.originalRange = originalRange;
    if (!range.isEmpty()) span.localLineStartOffsets.push_back(0);
    uint8_t last = scanNewlines(reader, range, [&](int64_t position) {
        // An LF in the last byte opens no further line in the span: "a\nb\n" has the starts {0, 2}
        // and endsWithNewline set. An empty range has no lines at all.
        if (position + 1 < range.count()) span.localLineStartOffsets.push_back(position + 1);
    });
    span.endsWithNewline = !range.isEmpty() && last == '\n';
    rebuildSpanRows(span);
    return span;
}

// Re-scans only the lines in lineBytes of a span that holds them, shifting the line starts after
// them: the same result as re-scanning the whole span, at the cost of the edited lines.
bool EditedLayout::spliceSpan(size_t index, ByteRange lineBytes, int64_t delta, const ContentReader& reader) {
    Span& span = spans_[index];
    const int64_t newLength = span.contentLength + delta;
    // Nothing has been modified yet, so the caller can go on to build a new span, which may turn
    // out to be unnecessary.
    if (newLength == 0) return false;
    // Needs the offsets from before the edit, so the table must not be invalidated until the
    // splice is done.
    const int64_t start = spanStart(index);
    const int64_t localStart = lineBytes.lowerBound - start;
    const int64_t localEnd = lineBytes.upperBound - start;
    const int64_t sliceLength = localEnd + delta - localStart;

    std::vector<int64_t> fresh;
    if (sliceLength > 0) fresh.push_back(localStart);
    uint8_t last = scanNewlines(reader, {lineBytes.lowerBound, lineBytes.lowerBound + sliceLength}, [&](int64_t position) {
        if (position + 1 < sliceLength) fresh.push_back(localStart + position + 1);
    });

    auto& starts = span.localLineStartOffsets;
    auto first = std::lower_bound(starts.begin(), starts.end(), localStart);
    auto after = std::lower_bound(first, starts.end(), localEnd);
    // Line starts inside the edited lines are replaced and those after them move. With starts {0,
    // 4, 8, 12} and 3 bytes typed into the line [4, 8), the result is {0, 4, 11, 15}. This has to
    // come before replaceElements(), which may invalidate the iterators.
    for (auto it = after; it != starts.end(); ++it) *it += delta;
    const size_t firstLine = static_cast<size_t>(first - starts.begin());
    replaceElements(starts, firstLine, static_cast<size_t>(after - first), std::move(fresh));
    // Changes only if the edit took in the span's last line. If those lines are gone entirely, the
    // remaining text ends just before a line start, hence with an LF.
    if (localEnd == span.contentLength) span.endsWithNewline = sliceLength > 0 ? last == '\n' : true;
    span.contentLength = newLength;
    rebuildSpanRows(span, firstLine == 0 ? 0 : firstLine - 1);
    return true;
}

void EditedLayout::replaceSpans(size_t first, size_t count, std::vector<Span> replacement) {
    // The gaps around the replaced spans make way for new ones. A new gap over the same file bytes
    // as an old one keeps its counts; the borders of counted old gaps are remembered, so a gap that
    // shares one with them asks the index only about its other border.
    auto gapsBegin = gaps_.begin() + static_cast<std::ptrdiff_t>(first);
    // count spans are enclosed by count + 1 gaps, the first of them having the same index as the
    // first span.
    std::vector<Gap> previous(gapsBegin, gapsBegin + static_cast<std::ptrdiff_t>(count + 1));
    for (const Gap& gap : previous) {
        if (!gap.cacheValid || gap.originalRange.isEmpty()) continue;
        knownBorders_.push_back({ByteOffset(gap.originalRange.lowerBound), gap.startLine, gap.startRow});
        knownBorders_.push_back({ByteOffset(gap.originalRange.upperBound), gap.startLine + gap.lineCount,
                                 gap.startRow + gap.visualRowCount});
    }
    // Taken before the move below empties the vector.
    const size_t inserted = replacement.size();
    replaceElements(spans_, first, count, std::move(replacement));
    std::vector<Gap> fresh;
    for (size_t j = first; j <= first + inserted; ++j) {
        // A gap is whatever lies between the file ranges of its neighbouring spans, with the
        // file's ends as outer limits. Inserting a span over file bytes [40, 60) into an unedited
        // file of 100 bytes gives the gaps [0, 40) and [60, 100).
        ByteRange range{j == 0 ? 0 : spans_[j - 1].originalRange.upperBound,
                        j < spans_.size() ? spans_[j].originalRange.lowerBound : file_->size()};
        auto kept = std::find_if(previous.rbegin(), previous.rend(),
                                 [&](const Gap& gap) { return gap.originalRange == range; });
        fresh.push_back(kept != previous.rend() ? *kept : Gap{range});
    }
    // Replacing count + 1 gaps by inserted + 1 keeps one gap more than there are spans.
    replaceElements(gaps_, first, count + 1, std::move(fresh));
}

LineIndex::LineLocation EditedLayout::originalLocation(int64_t originalOffset) {
    // The list holds only borders of gaps with final counts from changes since the last rebuild,
    // so a match needs no check against the index's progress.
    for (const LineIndex::LineLocation& border : knownBorders_) {
        if (border.lineStart.value == originalOffset) return border;
    }
    return index_->lineLocation(ByteOffset(originalOffset), *file_);
}

void EditedLayout::applyReplacement(ByteRange range, int64_t insertedLength, const ContentReader& reader) {
    const bool hadCallback = static_cast<bool>(rowsDidChange);
    // The row must be looked up in the layout as it was before the edit, and is worked out only if
    // someone will be told.
    const VisualRow firstRow = hadCallback ? visualRowForLogicalByteOffset(ByteOffset(range.lowerBound)) : VisualRow(0);
    ensureSegmentTable();
    const int64_t oldLength = length_;
    const int64_t delta = insertedLength - range.count();
    // Every whole line the edit touches; when it ends at a line start, that line too, so deleting
    // an LF re-scans both joined lines.
    int64_t s = logicalLineStart(range.lowerBound);
    // Deleting the LF at [5, 6) of "hello\nworld\n" gives s = 0 and e = 12, so both lines are read
    // again as the one line they became.
    int64_t e = logicalLineEnd(range.upperBound);

    // Spans overlapping [s, e): their ends grow with their index.
    size_t first = firstSpanWhere([&](size_t k) { return spanEnd(k) > s; });
    size_t count = 0;
    while (first + count < spans_.size() && spanStart(first + count) < e) ++count;

    // Typing within lines already edited ends up here: one span holds all touched lines, so its
    // neighbours and their file ranges stay as they are.
    bool done = count == 1 && spanStart(first) <= s && e <= spanEnd(first) && spliceSpan(first, {s, e}, delta, reader);
    if (done) {
        invalidateFrom(2 * first + 1);
    } else {
        if (count > 0) {
            // Spans are replaced whole, so the new one must reach over the full text of each span
            // it touches.
            s = std::min(s, spanStart(first));
            e = std::max(e, spanEnd(first + count - 1));
        }
        // For text added at the very end, s equals e. If the file's last bytes [80, 100) were
        // deleted before, os is 100 while the end position is 80, so the maximum keeps the range
        // from running backwards.
        int64_t os = originalPosition(s);
        // A span that deleted file bytes right at e stays as it is: the new one ends before it.
        int64_t oe = std::max(os, originalEndPosition(e));
        if (count > 0) {
            // The new span takes over the file ranges of the spans it replaces; a gap over any of
            // those bytes would bring the replaced text back.
            if (s == spanStart(first)) os = spans_[first].originalRange.lowerBound;
            if (e == spanEnd(first + count - 1)) oe = spans_[first + count - 1].originalRange.upperBound;
        }
        Span span = makeSpan({s, e + delta}, reader, {os, oe});
        // A span without text that also hides no file bytes, as after removing lines that had been
        // appended, is dropped and the gaps on both sides merge. One that does hide file bytes
        // must stay as the record of the deletion.
        const bool vanishes = span.contentLength == 0 && span.originalRange.isEmpty();
        std::vector<Span> replacement;
        if (!vanishes) replacement.push_back(std::move(span));
        invalidateFrom(2 * first); // the first gap that may change; later segments all shift
        if (count > 0) {
            replaceSpans(first, count, std::move(replacement));
        } else if (!vanishes) {
            // Before the first span that orders after it by file range, then by position.
            const ByteRange o = replacement.front().originalRange;
            // Spans are kept in the order of their file ranges, since gaps are derived from
            // neighbours. Position breaks the tie between spans with equal ranges, such as empty
            // ones at the same file offset.
            auto orderedAfter = [&](size_t k) {
                const ByteRange r = spans_[k].originalRange;
                return r.lowerBound > o.lowerBound ||
                       (r.lowerBound == o.lowerBound &&
                        (r.upperBound > o.upperBound || (r.upperBound == o.upperBound && spanStart(k) >= s)));
            };
            size_t at = firstSpanWhere(orderedAfter);
            invalidateFrom(2 * at);
            // Replaces no span, so the single gap at this place is split in two.
            replaceSpans(at, 0, std::move(replacement));
        }
    }

    // The border lookups above describe the old text and compare with the old length, so it
    // changes only now.
    length_ += delta;
    // An edit that ends before the old end leaves the last byte as it was, so the flag stands.
    if (range.upperBound >= oldLength) {
        endsWithNewline_ = length_ >= 1 && reader({length_ - 1, length_}) == Bytes{'\n'};
    }
    // Called last, when length, spans and flags agree, so the callback can query the layout; its
    // first query rebuilds the stale sums.
    if (hadCallback && rowsDidChange) rowsDidChange(firstRow);
}

void EditedLayout::setWrapBytes(int64_t wrapBytes) {
    wrapBytes = std::max(wrapBytes, LineIndex::minimumWrapBytes);
    // The index is told even if the width is unchanged here, as it keeps a wrap width of its own.
    index_->setWrapBytes(wrapBytes);
    if (wrapBytes == wrapBytes_) return;
    wrapBytes_ = wrapBytes;
    for (Span& span : spans_) rebuildSpanRows(span);
    // Line counts do not depend on the width, but they share one validity flag with the row
    // counts, so both are taken again. The remembered borders carry old row numbers and have to go
    // as well.
    for (Gap& gap : gaps_) gap.cacheValid = false;
    knownBorders_.clear();
    invalidateFrom(0);
    if (rowsDidChange) rowsDidChange(VisualRow(0));
}

} // namespace quorvex
