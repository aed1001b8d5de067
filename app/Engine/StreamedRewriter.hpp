#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/CancelToken.hpp"
#include "Engine/FileWriter.hpp"
#include "Platform/ByteRange.hpp"
#include "Search/RegexReplacementRule.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

class EditedDocument;
class PieceSnapshot;

// Writers that rewrite a whole document into a file while holding only a window of it: Replace
// All with a regular expression, conversion of a single-byte document to UTF-8, and keeping the
// lines a predicate accepts. All read a snapshot of the document's pieces taken when they start
// (unsaved edits included) and write through FileWriter's one write frame, so a failure or a
// cancellation leaves the destination as it was and no temporary file behind.
namespace StreamedRewriter {

inline constexpr int64_t windowLength = 4'194'304;

// How a rewrite that counts ended: the count, or why it failed.
struct CountResult {
    int64_t count = 0;
    // Why the rewrite failed. An engine that gave up fails it too (Kind::engineFailed): a file
    // with some matches silently left unreplaced would be a wrong result.
    std::optional<FileWriter::WriteError> error;
    // The file a successful rewrite put in place.
    std::shared_ptr<const FileWriter::WrittenFile> writtenFile;

    bool succeeded() const { return !error; }
    // Whether the rewritten file is at the destination (see FileWriter::WriteResult::placed).
    bool placed() const { return !error || error->placesWrittenFile(); }
    // The sentence shown to the user on failure.
    std::string errorDescription() const;
};

using CountCompletion = std::function<void(CountResult)>;

// Regular-expression writer. The result equals one replace over the whole document: the pattern
// runs over one text of the whole document, a window at a time, with bounds that let anchors,
// lookbehind and lookahead see the real neighbouring text; a match is never cut by a window end;
// bytes that are not valid UTF-8 are matched as U+FFFD and copied through unchanged. Memory
// stays bounded by a window even for a file without line breaks. The token is polled and
// progress reported once per window.
CountResult saveRegexReplacementSynchronously(const PieceSnapshot& document, const RegexReplacementRule& rule,
                                              const FileWriter::WriteDestination& destination, const CancelToken& token,
                                              const FileWriter::Progress& progress = nullptr,
                                              int64_t window = windowLength);
// The same on a global queue; progress and the completion are posted to the main queue. The
// document's pieces are taken on the calling thread.
void saveRegexReplacement(const EditedDocument& document, RegexReplacementRule rule,
                          const FileWriter::WriteDestination& destination,
                          std::shared_ptr<CancelToken> token, FileWriter::Progress onProgress,
                          CountCompletion completion);
// One window's bytes rewritten on their own (the window is the whole text); adds the number of
// replacements to replaced. Engine failures leave the rest of the window unchanged.
Bytes rewrite(ByteView window, const RegexReplacementRule& rule, int64_t& replaced);

// Transcoding writer: every byte through the encoding's 256-entry UTF-8 table (UTF-8 is copied
// as it is), in plain windows; no byte-order mark is written.
FileWriter::WriteResult streamTranscoding(int descriptor, const PieceSnapshot& document, TextEncoding encoding,
                                          const CancelToken& token, int64_t window,
                                          const FileWriter::Progress& progress);
FileWriter::WriteResult saveTranscodedSynchronously(const EditedDocument& document, TextEncoding convertingFrom,
                                                    const std::string& destination, const CancelToken& token);
void saveTranscoded(const EditedDocument& document, TextEncoding convertingFrom,
                    const FileWriter::WriteDestination& destination,
                    std::shared_ptr<CancelToken> token, FileWriter::Progress onProgress,
                    FileWriter::Completion completion);

// Line filter: keeps the lines whose text the predicate accepts, byte for byte with their line
// endings, in document order. The text is the line without its LF and one CR before it, as
// UTF-8 with each invalid sequence replaced by U+FFFD. Runs on the calling thread; count is the
// number of lines kept.
using LinePredicate = std::function<bool(std::string_view text)>;
CountResult saveFilteredLinesSynchronously(const EditedDocument& document, const LinePredicate& keep,
                                           const std::string& destination, const CancelToken& token, int64_t window);
CountResult filterLines(const PieceSnapshot& document, const LinePredicate& keep, const std::string& destination,
                        const CancelToken& token, int64_t window, const FileWriter::Progress& progress);

// The next line-aligned window of [position, length): at most `window` bytes cut after their
// last LF, grown geometrically while it holds none; the rest of the document when it reaches the
// end. Returns the window's end.
int64_t lineAlignedWindowEnd(const PieceSnapshot& document, int64_t position, int64_t window);

} // namespace StreamedRewriter
} // namespace quorvex
