#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Engine/LineIndex.hpp"
#include "Platform/ByteRange.hpp"
#include "Platform/TextCoordinates.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

// Visual rows and lines of an edited document, without ever reading the whole document. Until
// the first edit the line index of the mapped file answers everything. After edits the document
// is an alternating sequence of unedited stretches (gaps, answered by the line index in file
// coordinates and shifted) and edited stretches (spans: whole edited lines re-scanned and kept
// as tables of line starts), so an edit costs the lines it touches. Main thread only; the line
// index may still be growing on a background queue, and totals follow it as it publishes.
//
// A line is the bytes up to and including an LF. A line of fewer than 1,024 content bytes is one
// row; a longer one is cut into rows of the wrap width. A document that is empty or ends with LF
// has one more row and gutter line: the empty position at its end.
class EditedLayout {
public:
    // Reads bytes of the document after the edit being applied.
    using ContentReader = std::function<Bytes(ByteRange)>;

    struct Span {
        int64_t contentLength = 0;               // bytes in the edited document (may be 0)
        ByteRange originalRange;                 // the file bytes the span replaces
        std::vector<int64_t> localLineStartOffsets; // 0, then after every LF but a final one
        std::vector<int64_t> localRowOffsets;       // rows of the span before each line
        bool endsWithNewline = false;
        int64_t visualRowCount = 0;

        // The line holding a local offset: the last line start at or before it, 0 when none.
        int64_t lineIndex(int64_t localOffset) const;
    };

    struct Gap {
        ByteRange originalRange;
        DocumentLine startLine; // file line holding the range's start
        VisualRow startRow;     // file row of that line's first row
        int64_t lineCount = 0;
        int64_t visualRowCount = 0;
        bool cacheValid = false;
    };

    static constexpr int64_t scanSliceLength = 4'194'304;
    static constexpr int64_t lookBackLength = 65'536;

    EditedLayout(std::shared_ptr<const MappedFile> file, std::shared_ptr<LineIndex> index);

    int64_t length() const { return length_; }
    int64_t wrapBytes() const { return wrapBytes_; }
    // Called with the first visual row that changed, after every edit and effective wrap change.
    std::function<void(VisualRow)> rowsDidChange;

    int64_t visualRowCount();
    int64_t gutterLineCount();
    // The lines the line index has still to find while it is being built (its estimate), else 0.
    int64_t linesToCome() const { return index_->estimatedLinesToCome(); }
    // The document's lines as the engine counts them, without the empty position at the end: the
    // index's count (so far, while it is built) until an edit, then the layout's own.
    int64_t lineCount();
    // The rows of a row range, in order.
    std::vector<LineIndex::VisualLine> visualLines(RowRange rows);
    VisualRow visualRowForLogicalByteOffset(ByteOffset offset);
    VisualRow visualRowForDocumentLine(DocumentLine line);
    // The line holding offset, including its LF.
    ByteRange lineRange(ByteOffset offset);
    ByteOffset lineStart(ByteOffset offset);

    void setWrapBytes(int64_t wrapBytes);
    // Records that range (in the document before the edit) was replaced by insertedLength bytes;
    // reader returns bytes of the document after the edit.
    void applyReplacement(ByteRange range, int64_t insertedLength, const ContentReader& reader);

    // Read access for tests.
    const std::vector<Span>& spans() const { return spans_; }
    const std::vector<Gap>& gaps() const { return gaps_; }

private:
    using Extent = int64_t (EditedLayout::*)(size_t) const;

    int64_t segmentCount() const { return static_cast<int64_t>(spans_.size() + gaps_.size()); }
    int64_t segmentLength(size_t segment) const;
    int64_t segmentLines(size_t segment) const;
    int64_t segmentRows(size_t segment) const;
    size_t findSegment(const std::vector<int64_t>& starts, int64_t key, Extent extent) const;
    struct Location {
        size_t segment;
        int64_t segmentStart; // offset of the segment's first byte
        int64_t local;        // offset within the segment
    };
    Location locate(int64_t offset) const;
    // The first span for which a predicate that holds for every span after it holds.
    template <typename Predicate>
    size_t firstSpanWhere(Predicate holds) const {
        size_t first = 0;
        for (size_t count = spans_.size(); count > 0;) {
            size_t half = count / 2;
            if (holds(first + half)) {
                count = half;
            } else {
                first += half + 1;
                count -= half + 1;
            }
        }
        return first;
    }
    int64_t spanStart(size_t span) const { return segmentStartOffsets_[2 * span + 1]; }
    int64_t spanEnd(size_t span) const { return spanStart(span) + spans_[span].contentLength; }

    int64_t baseVisualRowCount();
    bool emptyRowExists() const { return length_ == 0 || endsWithNewline_; }
    void ensureTableValid();
    void ensureSegmentTable();
    void refreshGapCache(size_t gap);
    // Where a file line starts, from a remembered gap border or else the index.
    LineIndex::LineLocation originalLocation(int64_t originalOffset);
    void invalidateFrom(size_t segment);
    void rebuildPrefixSums(size_t from);
    void collectRows(RowRange rows, std::vector<LineIndex::VisualLine>& into);
    // localRows count from the segment's first row.
    void appendGapRows(size_t segment, RowRange localRows, std::vector<LineIndex::VisualLine>& into);
    void appendSpanRows(size_t segment, RowRange localRows, std::vector<LineIndex::VisualLine>& into) const;
    int64_t logicalLineStart(int64_t position);
    int64_t logicalLineEnd(int64_t position);
    int64_t originalLineStart(int64_t originalOffset, int64_t lowerLimit);
    int64_t originalPosition(int64_t alignedOffset) const;
    // Where the file bytes shown before alignedOffset end. At a border with a span that replaced
    // file bytes by nothing this is before those bytes, which originalPosition() passes over.
    int64_t originalEndPosition(int64_t alignedOffset) const;
    int64_t rowInLine(int64_t localOffset, ByteRange lineContent) const;
    ByteRange lineContent(const Span& span, size_t line) const;
    Span makeSpan(ByteRange range, const ContentReader& reader, ByteRange originalRange) const;
    // lineBytes: the bytes of the whole lines an edit touched, before the edit.
    bool spliceSpan(size_t span, ByteRange lineBytes, int64_t delta, const ContentReader& reader);
    void rebuildSpanRows(Span& span, size_t fromLine = 0) const;
    // Replaces spans [first, first + count) by replacement and renews the gaps around them.
    void replaceSpans(size_t first, size_t count, std::vector<Span> replacement);

    std::shared_ptr<const MappedFile> file_;
    std::shared_ptr<LineIndex> index_;
    int64_t length_ = 0;
    bool endsWithNewline_ = false;
    std::vector<Span> spans_;
    std::vector<Gap> gaps_;
    int64_t wrapBytes_ = 1024;
    std::vector<int64_t> segmentStartOffsets_;
    std::vector<int64_t> segmentStartLines_;
    std::vector<int64_t> segmentStartRows_;
    int64_t totalLines_ = 0;
    int64_t totalRows_ = 0;
    bool tableValid_ = false;
    size_t staleFrom_ = 0; // the first segment whose table entries may be stale
    // Gaps counted from a partly built index are counted again once it has published more.
    bool hasUncountedGaps_ = false;
    int64_t indexLinesSeen_ = -1;
    bool indexCompleteSeen_ = false;
    // Borders of counted gaps that edits since the last table rebuild have replaced.
    std::vector<LineIndex::LineLocation> knownBorders_;
};

} // namespace quorvex
