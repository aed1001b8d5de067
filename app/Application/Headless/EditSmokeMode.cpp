/*
 * Runs the edit stack through a fixed script: markers are inserted, the start is deleted,
 * everything is undone and redone, and the result is saved. After each walk the document is
 * compared with a reference, the input file or a snapshot taken before the undo, by length and
 * then by bytes. A failed comparison sets the status but stops nothing, so the save and the report
 * still follow.
 */
#include <string>

#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/CancelToken.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileWriter.hpp"
#include "Engine/LineIndex.hpp"
#include "Search/SegmentedText.hpp"

namespace quorvex::HeadlessCommands {

namespace {

// Whether two snapshots hold the same bytes. Stretches where both refer to the same bytes of the
// same source are equal without reading them, so comparing a document with the file it was
// undone back to, or with an earlier state of itself, reads only what the edits touched.
bool sameBytes(const PieceSnapshot& a, const PieceSnapshot& b) {
    // The walk below depends on equal lengths: both piece lists then run out together, and neither
    // index passes its end while position is below the length.
    if (a.length() != b.length()) return false;
    constexpr int64_t chunk = 1'048'576;
    const auto& left = a.pieces();
    const auto& right = b.pieces();
    // The current piece on each side; inLeft and inRight say how much of it has been compared.
    std::size_t i = 0, j = 0;
    int64_t inLeft = 0, inRight = 0;
    Bytes leftBytes, rightBytes;
    for (int64_t position = 0; position < a.length();) {
        const auto& x = left[i];
        const auto& y = right[j];
        // The longest stretch that stays within one piece on both sides. With pieces of 10 and 4
        // bytes it is 4; the right side then moves to its next piece, and the left stays with 6
        // bytes to go.
        const int64_t count = std::min(x.length - inLeft, y.length - inRight);
        if (!(x.source == y.source && x.start + inLeft == y.start + inRight)) {
            // Reading in chunks keeps each buffer at 1 MiB at most, however long the piece is.
            for (int64_t done = 0; done < count; done += chunk) {
                const ByteRange range{position + done, position + std::min(count, done + chunk)};
                leftBytes.clear();
                rightBytes.clear();
                a.read(range, leftBytes);
                b.read(range, rightBytes);
                if (leftBytes != rightBytes) return false;
            }
        }
        position += count;
        inLeft += count;
        inRight += count;
        if (inLeft == x.length) ++i, inLeft = 0;
        if (inRight == y.length) ++j, inRight = 0;
    }
    return true;
}

// Lines as the line index counts them: the empty position after a final LF is not one.
int64_t editedLineCount(EditedDocument& document) {
    const int64_t length = document.length();
    // The length is tested first, because an empty document has no byte at length - 1.
    const bool emptyRow = length == 0 || document.byte(length - 1) == uint8_t('\n');
    return document.layout().gutterLineCount() - (emptyRow ? 1 : 0);
}

// An insertion is the replacement of an empty range.
void insert(EditedDocument& document, int64_t offset, const std::string& text) {
    document.replace({offset, offset}, byteView(text), std::nullopt);
}

} // namespace

int32_t editSmoke(const std::string& inputPath, const std::string& outputPath) {
    auto file = HeadlessFrame::open(inputPath);
    if (!file) {
        HeadlessFrame::cannotOpen(inputPath, "Quorvex: cannot open " + inputPath);
        return 1;
    }
    auto lineIndex = std::make_shared<LineIndex>();
    lineIndex->buildSynchronously(*file);
    auto owned = EditedDocument::unedited(file, lineIndex);
    EditedDocument& document = *owned;
    const int64_t inputSize = file->size();
    const int64_t inputLines = lineIndex->lineCount();
    int32_t status = 0;

    HeadlessFrame::Stopwatch editClock;
    // Seventeen parts have sixteen inner borders: 170 bytes give a step of 10 and markers at 10 to
    // 160. Below 17 bytes the step is 0 and every marker goes in at offset 0.
    const int64_t step = inputSize / 17;
    // Works from the back, so that each k * step is still an offset of the input; going forward,
    // the markers already inserted would shift it.
    for (int64_t k = 16; k >= 1; --k) insert(document, k * step, "<<EDIT " + std::to_string(k) + ">>\n");
    if (document.length() >= 10) document.replace({0, 10}, {}, std::nullopt);
    insert(document, document.length(), "<<END>>\n");
    const int64_t editedSize = document.length();
    const int64_t editedLines = editedLineCount(document);
    // Taken before the undo walk, as the state that the redo walk must bring back.
    const PieceSnapshot edited = document.snapshot();

    UndoStack& history = document.undoStack();
    while (!history.undoEntries().empty()) history.undo(document);
    if (document.length() != inputSize) {
        HeadlessFrame::error("Quorvex: undo walk did not restore the original length");
        status = 1;
    } else if (!sameBytes(document.snapshot(), PieceSnapshot::ofFile(file))) {
        HeadlessFrame::error("Quorvex: undo walk did not restore the original bytes");
        status = 1;
    }
    while (!history.redoEntries().empty()) history.redo(document);
    if (document.length() != editedSize) {
        HeadlessFrame::error("Quorvex: redo walk did not restore the edits");
        status = 1;
    } else if (!sameBytes(document.snapshot(), edited)) {
        HeadlessFrame::error("Quorvex: redo walk did not restore the edited bytes");
        status = 1;
    }
    // Read before the save, so it covers the edits, both walks and the comparisons.
    const double editSeconds = editClock.seconds();

    HeadlessFrame::writesTo(outputPath);
    HeadlessFrame::Stopwatch saveClock;
    CancelToken token;
    FileWriter::WriteResult saved =
        FileWriter::saveDocumentSynchronously(document, FileWriter::WriteDestination::commandLineOutput(outputPath), token);
    if (!saved) {
        // Placed all the same, the file is only told of what it lost.
        HeadlessFrame::error((saved.placed() ? "Quorvex: " : "Quorvex: save failed: ") + saved.error().description());
        // A save that placed its file but still reports an error counts as a failure too.
        status = 1;
    }
    HeadlessFrame::report("file:    " + inputPath);
    HeadlessFrame::report("size:    " + std::to_string(inputSize) + " bytes \u2192 " + std::to_string(editedSize) +
                          " bytes edited");
    HeadlessFrame::report("lines:   " + std::to_string(inputLines) + " \u2192 " + std::to_string(editedLines) +
                          " edited");
    HeadlessFrame::report(HeadlessFrame::timing("edits:   %.3f s (including full undo/redo walk)", editSeconds));
    HeadlessFrame::report(HeadlessFrame::timing("saved:   %.3f s", saveClock.seconds()));
    return status;
}

} // namespace quorvex::HeadlessCommands
