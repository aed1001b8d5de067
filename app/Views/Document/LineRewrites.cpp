#include "Views/Document/LineRewrites.hpp"

#include <QPointer>

#include "Editing/LineSetOperation.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/Dispatch.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

ProcessLinesRefusal ProcessLinesRefusal::tooLarge(int64_t size, int64_t limit) {
    ProcessLinesRefusal refusal(Kind::tooLarge, "The document has " + std::to_string(size) +
                                                    " bytes; whole-document rewrites are limited to " +
                                                    std::to_string(limit) + " bytes.");
    refusal.size_ = size;
    refusal.limit_ = limit;
    return refusal;
}

ProcessLinesRefusal ProcessLinesRefusal::cannotReadOtherList(std::string name) {
    ProcessLinesRefusal refusal(Kind::cannotReadOtherList, "The list “" + name + "” could not be read.");
    refusal.name_ = std::move(name);
    return refusal;
}

ProcessLinesRefusal ProcessLinesRefusal::notEditable() {
    return ProcessLinesRefusal(Kind::notEditable, "The document cannot be rewritten as a whole.");
}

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
        return failure.what();
    } catch (...) {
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

void DocumentView::rewriteLines(const QString& title, LineRewriteCompletion completion, LineTransform transform) {
    auto report = [&completion](LineRewriteResult result) {
        if (completion) completion(result);
    };
    std::shared_ptr<EditedDocument> shown = viewport_->model().sharedDocument();
    if (!shown || !viewport_->editor().isWholeDocumentReplacementAllowed())
        return report(failure(std::make_exception_ptr(ProcessLinesRefusal::notEditable())));
    if (shown->length() > wholeDocumentRewriteLimit)
        return report(failure(
            std::make_exception_ptr(ProcessLinesRefusal::tooLarge(shown->length(), wholeDocumentRewriteLimit))));

    Bytes bytes;
    try {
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

    const uint64_t generation = shown->generation();
    auto token = job->cancelToken;
    auto work = [bytes = std::move(bytes), newline = shown->newlineBytes(), transform = std::move(transform),
                 token]() mutable {
        WorkerOutcome outcome;
        try {
            auto storage = std::make_shared<const Bytes>(std::move(bytes));
            LineDocument lines = LineDocument::viewing(*storage, storage, newline);
            std::optional<LineList> rewritten = transform(lines.lines, [token] { return token->isCancelled(); });
            if (!rewritten) {
                outcome.lineCount = int64_t(lines.lines.size());
                return outcome;
            }
            outcome.bytes = lines.bytes(*rewritten);
            // Lines of the joined result, split again as the document would be.
            outcome.lineCount = int64_t(LineDocument(*outcome.bytes, newline).lines.size());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QPointer<DocumentView> self(this);
    std::function<void(WorkerOutcome)> finish = [self, running = *job, shown, generation,
                                                  completion = std::move(completion)](WorkerOutcome outcome) {
        // The slot is the application's: it is freed even when the view went away.
        LongJobSlot::shared().end(running);
        if (!self) return;
        LineRewriteResult result;
        if (outcome.error) {
            result.error = outcome.error;
        } else if (self->viewport_->model().sharedDocument() != shown || shown->generation() != generation) {
            // Something else changed the document meanwhile (a reload, a growing file): the result
            // describes text that is no longer there.
            result.error = std::make_exception_ptr(
                std::runtime_error("The document changed while its lines were being rewritten. Nothing was changed."));
        } else if (!outcome.bytes) {
            result.cancelled = true;
            result.lineCount = outcome.lineCount;
        } else {
            self->viewport_->editor().replaceEntireDocument(*outcome.bytes);
            result.lineCount = outcome.lineCount;
        }
        if (completion) completion(result);
    };
    Dispatch::asyncGlobalThenMain(std::move(work), std::move(finish));
}

void DocumentView::processLines(const LineOperation& operation, LineRewriteCompletion completion) {
    rewriteLines(QStringLiteral("Processing lines…"), std::move(completion),
                 [operation](const LineList& lines, const CancellationQuery& isCancelled) {
                     return LineProcessor::apply(operation, lines, isCancelled);
                 });
}

void DocumentView::processSetOperation(SetOperationKind kind, OtherLineList other, LineMatchOptions options,
                                       LineRewriteCompletion completion) {
    rewriteLines(QStringLiteral("Processing lines…"), std::move(completion),
                 [kind, other = std::move(other), options](const LineList& lines,
                                                           const CancellationQuery& isCancelled) {
                     LoadedLines loaded = other.loadLines ? other.loadLines() : LoadedLines{};
                     if (!loaded) throw ProcessLinesRefusal::cannotReadOtherList(other.name);
                     return LineSetOperation::apply(kind, lines, *loaded, options, isCancelled);
                 });
}

bool DocumentView::canStreamSetOperation(SetOperationKind kind) const {
    return (kind == SetOperationKind::subtract || kind == SetOperationKind::intersect) && document() != nullptr;
}

} // namespace quorvex
