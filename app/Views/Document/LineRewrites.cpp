/*
 * Runs line operations on a whole document away from the main thread, in two ways. rewriteLines
 * copies the document's bytes, lets a transform produce new lines on a worker, and replaces the
 * text back on the main thread if the document is still the one that was read. streamSetOperation
 * leaves the document alone and writes its result to a destination file, reading from a snapshot.
 * Both hold the application's single long-job slot while they run and must free it at the end.
 * Failures travel as exception pointers inside the results, so callers get them through the
 * completion instead of a throw.
 */
#include "Views/Document/LineRewrites.hpp"

#include <QPointer>

#include <cstring>
#include <filesystem>

#include "Editing/LineSetOperation.hpp"
#include "Editing/StreamedLines.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileWriter.hpp"
#include "Storage/SpanSnapshot.hpp"
#include "Platform/Dispatch.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/ErrorText.hpp"

namespace quorvex {

ProcessLinesRefusal ProcessLinesRefusal::tooLarge(int64_t size, int64_t limit) {
    // The numbers go into the message and are also kept as fields, so a caller can word its own
    // alert from them.
    ProcessLinesRefusal refusal(Kind::tooLarge, "The document has " + std::to_string(size) +
                                                    " bytes; whole-document rewrites are limited to " +
                                                    std::to_string(limit) + " bytes.");
    refusal.size_ = size;
    refusal.limit_ = limit;
    return refusal;
}

ProcessLinesRefusal ProcessLinesRefusal::cannotReadOtherList(std::string name) {
    // The message is built from the name before the name is moved into the refusal; the other
    // order would leave the sentence without it.
    ProcessLinesRefusal refusal(Kind::cannotReadOtherList, "The list “" + name + "” could not be read.");
    refusal.name_ = std::move(name);
    return refusal;
}

ProcessLinesRefusal ProcessLinesRefusal::notEditable() {
    return ProcessLinesRefusal(Kind::notEditable, "The document cannot be rewritten as a whole.");
}

// An exception_ptr cannot be inspected directly, so the error is rethrown and caught by type. A
// failure of another kind yields nothing here, and errorMessage still describes it.
std::optional<ProcessLinesRefusal> LineRewriteResult::refusal() const {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ProcessLinesRefusal& refusal) {
        return refusal;
    } catch (...) {
        return std::nullopt;
    }
}

std::string LineRewriteResult::errorMessage() const {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return ErrorText::forUser(failure);
    } catch (...) {
        // Reached for something thrown that does not derive from std::exception and so has no text
        // of its own.
        return "The lines could not be rewritten.";
    }
}

namespace {

LineRewriteResult failure(std::exception_ptr error) {
    LineRewriteResult result;
    result.error = std::move(error);
    return result;
}

// What the worker hands back: new bytes with their line count, or the unchanged count when
// cancelled, or the transform's failure.
struct WorkerOutcome {
    std::optional<Bytes> bytes;
    int64_t lineCount = 0;
    std::exception_ptr error;
};

} // namespace

// Refusals found before the worker starts reach the completion before this call returns; later
// outcomes reach it from the main thread. The report helper refers to the completion parameter, so
// it may be used only until that parameter is moved into finish.
void DocumentView::rewriteLines(const QString& title, LineRewriteCompletion completion, LineTransform transform) {
    auto report = [&completion](LineRewriteResult result) {
        if (completion) completion(result);
    };
    // A paste under way lands before the lines are read.
    viewport_->model().jobs().landPendingInsertion();
    std::shared_ptr<EditedDocument> shown = viewport_->model().sharedDocument();
    if (!shown || !viewport_->editor().isWholeDocumentReplacementAllowed())
        return report(failure(std::make_exception_ptr(ProcessLinesRefusal::notEditable())));
    // A document of exactly 33554432 bytes is still accepted; one byte more is refused.
    if (shown->length() > wholeDocumentRewriteLimit)
        return report(failure(
            std::make_exception_ptr(ProcessLinesRefusal::tooLarge(shown->length(), wholeDocumentRewriteLimit))));

    Bytes bytes;
    try {
        // The worker gets its own copy, so edits to the shown document cannot alter the bytes it
        // is reading.
        bytes = shown->bytes({0, shown->length()});
    } catch (...) {
        return report(failure(std::current_exception()));
    }
    std::optional<LongJob> job = LongJobSlot::shared().begin(title, isVisible() ? this : nullptr);
    if (!job) {
        // Another long job holds the slot (the slot beeped): nothing runs, nothing changes.
        LineRewriteResult result;
        result.cancelled = true;
        return report(result);
    }

    auto token = job->cancelToken;
    // Ties the run to the document's jobs: their stop function cancels the same token the long job
    // uses, so either side can end the transform.
    std::shared_ptr<DocumentJob> basis = viewport_->model().jobs().begin({.stop = [token] { token->cancel(); }});
    // The lambda is mutable so the bytes can be moved into the shared storage instead of copied a
    // second time.
    auto work = [bytes = std::move(bytes), newline = shown->newlineBytes(), transform = std::move(transform),
                 token]() mutable {
        WorkerOutcome outcome;
        try {
            auto storage = std::make_shared<const Bytes>(std::move(bytes));
            LineDocument lines = LineDocument::viewing(*storage, storage, newline);
            std::optional<LineList> rewritten = transform(lines.lines, [token] { return token->isCancelled(); });
            // No result means the transform saw the cancellation; bytes stays absent, which finish
            // reads as cancelled.
            if (!rewritten) {
                outcome.lineCount = int64_t(lines.lines.size());
                return outcome;
            }
            outcome.bytes = lines.bytes(*rewritten);
            // Lines of the joined result, split again as the document would be.
            outcome.lineCount = int64_t(LineDocument(*outcome.bytes, newline).lines.size());
        } catch (...) {
            // Caught here to be carried back to the main thread in the outcome, whatever its type.
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QPointer<DocumentView> self(this);
    std::function<void(WorkerOutcome)> finish = [self, running = *job, basis,
                                                  completion = std::move(completion)](WorkerOutcome outcome) {
        // The slot is the application's: it is freed even when the view went away.
        LongJobSlot::shared().end(running);
        // With the view gone there is nothing to replace and the completion is not called, but the
        // document's job is still ended.
        if (!self) return basis->end();
        LineRewriteResult result;
        if (outcome.error) {
            result.error = outcome.error;
        } else if (!basis->apply([&] {
                       // This runs only if apply finds the document unchanged. A cancelled run
                       // passes through it as well, so one whose document changed meanwhile ends
                       // with the error below rather than as cancelled.
                       if (!outcome.bytes) {
                           result.cancelled = true;
                           result.lineCount = outcome.lineCount;
                       } else if (!self->viewport_->editor().isWholeDocumentReplacementAllowed()) {
                           // The text is the same but may no longer be replaced (a Replace All rule
                           // came up over it meanwhile): refused as at the start, not dropped with a
                           // beep that reads as success.
                           result.error = std::make_exception_ptr(ProcessLinesRefusal::notEditable());
                       } else {
                           self->viewport_->editor().replaceEntireDocument(*outcome.bytes);
                           result.lineCount = outcome.lineCount;
                       }
                   })) {
            // Something else changed the document meanwhile (a reload, a growing file): the result
            // describes text that is no longer there.
            result.error = std::make_exception_ptr(
                std::runtime_error("The document changed while its lines were being rewritten. Nothing was changed."));
        }
        // Ended after apply, which needs the job, and before the completion, so a completion that
        // starts another rewrite finds this one finished.
        basis->end();
        if (completion) completion(result);
    };
    Dispatch::asyncGlobalThenMain(std::move(work), std::move(finish));
}

void DocumentView::processLines(const LineOperation& operation, LineRewriteCompletion completion) {
    rewriteLines(QStringLiteral("Processing lines…"), std::move(completion),
                 [operation](const LineList& lines, const CancellationQuery& isCancelled) {
                     // The operation was captured by copy, since this runs on the worker after
                     // processLines has returned.
                     return LineProcessor::apply(operation, lines, isCancelled);
                 });
}

void DocumentView::processSetOperation(SetOperationKind kind, OtherLineList other, LineMatchOptions options,
                                       LineRewriteCompletion completion) {
    rewriteLines(QStringLiteral("Processing lines…"), std::move(completion),
                 [kind, other = std::move(other), options](const LineList& lines,
                                                           const CancellationQuery& isCancelled) {
                     // The other list is loaded here, on the worker, so a slow read does not hold
                     // up the main thread. A list without a loader counts as unreadable. The
                     // refusal thrown for it becomes the run's error and can be recovered through
                     // refusal().
                     LoadedLines loaded = other.loadLines ? other.loadLines() : LoadedLines{};
                     if (!loaded) throw ProcessLinesRefusal::cannotReadOtherList(other.name);
                     return LineSetOperation::apply(kind, lines, *loaded, options, isCancelled);
                 });
}

bool DocumentView::canStreamSetOperation(SetOperationKind kind) const {
    // For the other kinds, or without a document, streamSetOperation reports a notEditable
    // refusal.
    return (kind == SetOperationKind::subtract || kind == SetOperationKind::intersect) && document() != nullptr;
}

namespace {

// The other list as a text to be read a window at a time: its source, or else its lines, loaded
// and joined (a list made of lines alone); absent when it cannot be read.
std::optional<LineSource> otherSource(const OtherLineList& other, std::shared_ptr<const Bytes>& joined) {
    // A source is preferred because it avoids holding the whole list in memory.
    if (other.source) return other.source();
    LoadedLines loaded = other.loadLines ? other.loadLines() : LoadedLines{};
    if (!loaded) return std::nullopt;
    auto bytes = std::make_shared<Bytes>();
    // Every line gets a line break, the last one too: "a" and "bc" become "a\nbc\n", 5 bytes. A
    // list that loads but has no lines gives a source of length 0, which differs from one that
    // cannot be read.
    for (std::string_view line : *loaded) {
        bytes->insert(bytes->end(), line.begin(), line.end());
        bytes->push_back('\n');
    }
    joined = bytes;
    LineSource source;
    source.length = int64_t(bytes->size());
    // The lambda shares ownership of the bytes, so the source stays usable after this function
    // returns. The range is copied without a bounds check and must lie within length.
    source.read = [bytes](ByteRange range, uint8_t* out) {
        std::memcpy(out, bytes->data() + range.lowerBound, size_t(range.count()));
        return true;
    };
    return source;
}

} // namespace

void DocumentView::streamSetOperation(SetOperationKind kind, OtherLineList other, LineMatchOptions options,
                                      const FileWriter::WriteDestination& destination,
                                      StreamedLinesCompletion completion) {
    auto report = [&completion](StreamedLinesResult result) {
        if (completion) completion(result);
    };
    if (!document() || !canStreamSetOperation(kind))
        return report({std::nullopt, std::make_exception_ptr(ProcessLinesRefusal::notEditable())});
    const QString name = QString::fromStdString(std::filesystem::path(destination.path).filename().string());
    std::optional<LongJob> job =
        LongJobSlot::shared().begin(QStringLiteral("Writing ") + name + QStringLiteral("…"), isVisible() ? this : nullptr);
    // A busy slot gives an empty result, the same as a cancelled run: no lines written and no
    // error.
    if (!job) return report({});
    // The run of the headless mode: the other list's keys held, or spilled beside the destination
    // when they outgrow the memory budget, and the document read a window at a time.
    auto work = [snapshot = std::make_shared<const PieceSnapshot>(document()->snapshot()),
                 newline = document()->newlineBytes(), kind, other = std::move(other), options, destination,
                 token = job->cancelToken] {
        StreamedLinesResult result;
        try {
            std::shared_ptr<const Bytes> joined;
            std::optional<LineSource> otherLines = otherSource(other, joined);
            if (!otherLines) throw ProcessLinesRefusal::cannotReadOtherList(other.name);
            // Lines keep their CRs while they are read: a key leaves out a CR before a line break.
            LineMatchOptions keyed = options;
            // With this set, "a\r" before a line break matches "a", so lists with different line
            // endings still compare equal.
            keyed.dropsFinalCarriageReturn = true;
            const LineSource document = LineSource::snapshot(snapshot);
            StreamedLines::Settings settings;
            settings.spillBeside = destination.path;
            settings.documentNewline = newline;
            settings.isCancelled = [token] { return token->isCancelled(); };
            // Filled by the write callback and absent until then; a placed file without counts is
            // reported as 0 lines.
            std::optional<StreamedLines::Counts> counts;
            FileWriter::WriteResult outcome = FileWriter::performWrite(
                destination,
                [&](int descriptor) {
                    return StreamedLines::write(descriptor, LineOperations::SetOperation{kind, {}, keyed}, document,
                                                &*otherLines, settings, counts);
                },
                FileWriter::newDocumentMode, token.get());
            // Placement and success are separate. A placed file with an error still has its line
            // count, and the error becomes the notice. An unplaced file with an error throws to
            // the catch below, except when cancelled, which leaves both the count and the error
            // unset.
            if (outcome.placed()) result.linesWritten = counts ? counts->linesOut : 0;
            if (outcome.placed() && !outcome) result.notice = outcome.error();
            else if (!outcome && outcome.error().kind != FileWriter::WriteError::Kind::cancelled)
                throw StreamedLinesWriteError(outcome.error().description());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    };
    QPointer<DocumentView> self(this);
    std::function<void(StreamedLinesResult)> finish = [self, running = *job,
                                                       completion = std::move(completion)](StreamedLinesResult result) {
        LongJobSlot::shared().end(running);
        // Called even when the view is gone, unlike in rewriteLines, because the result is a file
        // and does not depend on the view.
        if (completion) completion(result);
    };
    Dispatch::asyncGlobalThenMain(std::move(work), std::move(finish));
}

} // namespace quorvex
