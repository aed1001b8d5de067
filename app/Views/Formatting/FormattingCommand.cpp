// The formatters name a member emit, which Qt's headers make a macro: they come first.
#include "Formatting/JSONFormatter.hpp"
#include "Formatting/XMLFormatter.hpp"

#include "Views/Formatting/FormattingCommand.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QPointer>

#include <exception>
#include <memory>
#include <mutex>

#include "Engine/EditedDocument.hpp"
#include "Engine/UndoStack.hpp"
#include "Formatting/DocumentFormatting.hpp"
#include "Formatting/FormattedSizeLimit.hpp"
#include "Formatting/OutputBuffers.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Settings/AppSettings.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Views/Viewport/ViewportModel.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace {

// A caret counts as no selection, just like an absent one, so both lead to formatting the whole
// document and to leaving a caret instead of a selected result.
bool hasSelection(const ViewportModel& viewport) { return viewport.selection() && !viewport.selection()->isCaret(); }

// The one formatting edit: its own undo step, the caret at the start of the range, the result
// selected when a selection was formatted.
template <class Replace>
void replaceFormatted(ViewportModel& viewport, ByteRange range, int64_t insertedLength, bool selectResult,
                      Replace replace) {
    EditedDocument& document = *viewport.document();
    // Broken on both sides of the edit: the first call keeps it out of the typing before it, the
    // second keeps later typing from joining it.
    document.undoStack().breakCoalescing();
    // The selection is read before anything changes, so the edit receives the one the user had,
    // not the one set below.
    replace(viewport.selection());
    document.undoStack().breakCoalescing();
    const int64_t start = range.lowerBound;
    // With a selection of bytes 100 to 180 that formats to 240 bytes, the new selection is 100 to
    // 340; without one the caret goes to 100.
    viewport.setSelection(selectResult ? TextSelection{start, start + insertedLength} : TextSelection::caret(start));
    viewport.scrollByteIntoView(start);
    // Called last, so a listener already finds the new text and the new selection.
    if (viewport.onEdit) viewport.onEdit();
}

// Hands the worker's output to the main thread, which alone touches the add buffer and the
// journal. The worker formats on while a few pieces wait for the main thread: waiting for each
// one would leave the worker idle for every turn of the event loop. Each piece's place in the add
// buffer is known in advance, since the document is read-only for the run; a piece that lands
// elsewhere (or fails to land) ends the run, like an edit would.
class PipelinedAppend : public std::enable_shared_from_this<PipelinedAppend> {
public:
    // The semaphore starts at this count: a fifth piece waits until the main thread has dealt with
    // one of the four before it, which bounds the memory held by queued pieces.
    static constexpr int piecesInFlight = 4;

    // On the main thread, before the run starts.
    explicit PipelinedAppend(std::shared_ptr<EditedDocument> document)
        : document_(std::move(document)), next_(document_->addBuffer().count()) {}

    // On the worker.
    ByteRange operator()(Bytes piece) {
        // A piece that failed on the main thread can only stop the worker here, at its next piece;
        // the exception then unwinds through the formatting run.
        rethrowFailure();
        // Blocks until the main thread's event loop gets to a queued piece, so the main thread
        // must not wait for the worker during a run.
        slots_.wait();
        // If the add buffer held 1000 bytes at the start, a first piece of 300 is promised 1000 to
        // 1300 and the next one starts at 1300. After construction next_ is used by the worker
        // alone, so it needs no lock.
        const ByteRange expected{next_, next_ + int64_t(piece.size())};
        next_ = expected.upperBound;
        // The closure shares ownership of this object, because a posted piece may still be queued
        // when the worker has let go of it. The piece is moved in, which is why its size was taken
        // above.
        Dispatch::asyncMain([self = shared_from_this(), piece = std::move(piece), expected]() mutable {
            try {
                if (!self->hasFailed() && self->document_->appendAdded(piece) != expected)
                    self->fail(std::make_exception_ptr(StreamedFormatting::Interrupted()));
            } catch (...) {
                // Kept instead of thrown on, since an exception must not escape into the event
                // loop; the worker or the completion picks it up.
                self->fail(std::current_exception());
            }
            // Reached whether the piece was appended, skipped after an earlier failure or failed
            // itself. Without the signal on each of these ways the worker could wait for a slot
            // forever.
            OutputBuffers::giveBack(std::move(piece));
            self->slots_.signal();
        });
        // The range is a promise: the bytes may not have landed yet, so the caller may record it
        // but not read through it.
        return expected;
    }

    // On the main thread once the run's completion comes, after every piece it posted.
    std::exception_ptr failure() const {
        // The last pieces can fail after the worker's final call, when no later call is left to
        // rethrow it; that is why the completion asks here too. The lock is needed because the
        // main thread writes the failure while the worker reads it.
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    bool hasFailed() const { return failure() != nullptr; }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // The first failure wins: pieces after it are skipped, and it is the one that explains the
        // end of the run.
        if (!failure_) failure_ = std::move(error);
    }
    void rethrowFailure() const {
        if (std::exception_ptr error = failure()) std::rethrow_exception(error);
    }

    // Must stay declared before next_, whose initialiser reads the add buffer through it.
    std::shared_ptr<EditedDocument> document_;
    int64_t next_;
    Dispatch::Semaphore slots_{piecesInFlight};
    mutable std::mutex mutex_;
    std::exception_ptr failure_;
};

} // namespace

FormattingCommand::Hooks FormattingCommand::windowHooks(QWidget* window) {
    // The three progress hooks share this one slot, and copies of the hooks share it as well, so
    // the job begun by one is found by the others, even from a closure that outlives this call.
    auto job = std::make_shared<std::optional<LongJob>>();
    Hooks hooks;
    hooks.beep = [] { SystemBeep::play(); };
    hooks.beginProgress = [job, guard = QPointer<QWidget>(window)](const QString& title) -> std::shared_ptr<CancelToken> {
        *job = LongJobSlot::shared().begin(title, guard.data());
        // A null token tells formatStreamed that no job was granted.
        return *job ? (*job)->cancelToken : nullptr;
    };
    hooks.setProgress = [job](double fraction) {
        // Progress posted by the worker can arrive when there is no job or no sheet, and is then
        // ignored.
        if (*job && (*job)->sheet) (*job)->sheet->setProgress(fraction);
    };
    hooks.endProgress = [job] {
        // Only a job begun through these hooks is ended; the reset after it turns a second call
        // into nothing.
        if (*job) LongJobSlot::shared().end(**job);
        job->reset();
    };
    return hooks;
}

std::optional<FormattingLanguage> FormattingCommand::formattingLanguage(const Language& language) {
    if (language.identifier == LanguageRegistry::json().identifier) return FormattingLanguage::json;
    if (language.identifier == LanguageRegistry::xml().identifier) return FormattingLanguage::xml;
    return std::nullopt;
}

QString FormattingCommand::title(FormattingLanguage language) {
    return language == FormattingLanguage::json ? QStringLiteral("JSON") : QStringLiteral("XML");
}

bool FormattingCommand::canFormat(std::optional<FormattingLanguage> language, const ViewportModel& viewport,
                                  bool tableMode) {
    // Two tests for a table: the caller's own flag and the viewport's state. Either one refuses
    // the command.
    return language && viewport.document() && viewport.isEditingAllowed() && !tableMode &&
           !viewport.isCSVRenderingActive();
}

ByteRange FormattingCommand::range(const ViewportModel& viewport) {
    if (hasSelection(viewport)) return viewport.selection()->range();
    // Without a document the range is empty, so callers need no special case.
    return {0, viewport.document() ? viewport.document()->length() : 0};
}

std::unique_ptr<StreamingFormatter> FormattingCommand::formatter(FormattingLanguage language, FormattingStyle style,
                                                                 const AppSettings& settings,
                                                                 const EditedDocument& document, TextEncoding encoding) {
    FormattingOptions options =
        language == FormattingLanguage::json ? settings.jsonFormattingOptions() : settings.xmlFormattingOptions();
    // Line break and encoding come from the document, over whatever the settings hold, so the
    // formatted part matches the text around it.
    options.newline = document.newlineBytes();
    options.encoding = encoding;
    if (language == FormattingLanguage::json) return std::make_unique<JSONFormatter>(style, options);
    return std::make_unique<XMLFormatter>(style, options, xmlLookaheadLimit);
}

FormattingCommand::Outcome FormattingCommand::formatInPlace(ByteRange range, ViewportModel& viewport,
                                                            const StreamingFormatter& formatter, TextEncoding encoding,
                                                            const std::function<void()>& beep) {
    // Begun before the bytes are read: apply below can then tell whether the result still belongs
    // to the text it was made from.
    std::shared_ptr<DocumentJob> basis = viewport.jobs().begin();
    EditedDocument* document = viewport.document();
    if (!document) return std::nullopt;
    const Bytes input = document->bytes(range);
    Bytes output;
    try {
        output = FormattedSizeLimit::format(formatter, input);
    } catch (const std::exception& error) {
        // The formatter saw only the range and counts from its start, so the error is moved by the
        // range's lower bound to point into the whole document.
        return DocumentFormatting::locatedInDocument(error, range.lowerBound, document, encoding);
    }
    // Text that is already formatted adds no undo step and reports no edit.
    if (output == input) return std::nullopt;
    bool refused = false;
    const bool applied = basis->apply([&] {
        // A refusal is only noted here: apply still counts as done, and the beep follows once it
        // has returned.
        if (!viewport.isEditingAllowed()) {
            refused = true;
            return;
        }
        replaceFormatted(viewport, range, int64_t(output.size()), hasSelection(viewport),
                         [&](std::optional<TextSelection> before) { document->replace(range, output, before); });
    });
    if (!applied)
        return DocumentFormatting::locatedInDocument(StreamedFormatting::Interrupted(), range.lowerBound, document, encoding);
    if (refused && beep) beep();
    return std::nullopt;
}

void FormattingCommand::formatStreamed(QObject* owner, ViewportModel& viewport, ByteRange range,
                                       std::unique_ptr<StreamingFormatter> formatter, TextEncoding encoding,
                                       const QString& title, const Hooks& hooks, Completion completion) {
    std::shared_ptr<EditedDocument> document = viewport.sharedDocument();
    if (!document) {
        if (completion) completion(std::nullopt);
        return;
    }
    std::shared_ptr<CancelToken> token =
        hooks.beginProgress ? hooks.beginProgress(QStringLiteral("Formatting ") + title + QStringLiteral("…"))
                            : std::make_shared<CancelToken>();
    // Left before the document is locked or a job begun, so there is nothing to restore. The
    // completion is not called.
    if (!token) return;
    if (hooks.setProgress) hooks.setProgress(0);
    // Taken now, because the selection may be another one by the time the output is ready.
    const bool selectResult = hasSelection(viewport);
    // Ending the job from outside sets the same token as the sheet's Cancel, so the worker has one
    // flag to poll.
    std::shared_ptr<DocumentJob> basis = viewport.jobs().begin({.stop = [token] { token->cancel(); }});
    // Typing or undo meanwhile would make the output stale; the run checks the document's
    // generation as well, and the result is applied only while the job is current.
    const bool wasEditable = document->isEditable();
    // Has to come before PipelinedAppend is made below: the places it promises hold only if
    // nothing else adds to the buffer from then on.
    document->setEditable(false);

    // Everything the worker uses, kept alive together on the heap. The order of the members
    // matters: source is built from document, and formatting from source.
    struct Run {
        std::shared_ptr<EditedDocument> document;
        DocumentFormatting source;
        StreamedFormatting formatting;
        std::shared_ptr<const StreamingFormatter> formatter;
        explicit Run(std::shared_ptr<EditedDocument> shown, ByteRange range, std::unique_ptr<StreamingFormatter> used)
            : document(std::move(shown)), source(*document), formatting(source, range, windowLength),
              formatter(std::move(used)) {}
    };
    auto run = std::make_shared<Run>(document, range, std::move(formatter));
    auto append = std::make_shared<PipelinedAppend>(document);
    QPointer<QObject> guard(owner);
    ViewportModel* shownIn = &viewport;
    auto setProgress = hooks.setProgress;

    Dispatch::asyncGlobal([=, completion = std::move(completion)]() mutable {
        std::optional<StreamedFormatting::Output> output;
        std::exception_ptr failure;
        try {
            output = run->formatting.run(
                *run->formatter, [token] { return token->isCancelled(); },
                [setProgress](double fraction) {
                    // The sheet belongs to the main thread, so each fraction is posted there
                    // instead of being set from the worker.
                    if (setProgress) Dispatch::asyncMain([setProgress, fraction] { setProgress(fraction); });
                },
                [append](Bytes piece) { return (*append)(std::move(piece)); });
        } catch (...) {
            failure = std::current_exception();
        }
        Dispatch::asyncMain([=, completion = std::move(completion)] {
            // Restored ahead of every early return, and to its former value, so a document that
            // was read-only before stays so. It also precedes the isEditingAllowed test below.
            run->document->setEditable(wasEditable);
            // The slot is the application's: it is freed even when the view went away.
            if (hooks.endProgress) hooks.endProgress();
            // The job ends whichever way this goes; its result is applied only through it.
            const auto ended = qScopeGuard([&] { basis->end(); });
            // shownIn is a plain pointer that lives only as long as the owner, so nothing past
            // this point may run without it.
            if (!guard) return;
            auto finish = [&](Outcome outcome) {
                if (completion) completion(std::move(outcome));
            };
            auto located = [&](std::exception_ptr error) -> Outcome {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& caught) {
                    return DocumentFormatting::locatedInDocument(caught, range.lowerBound, shownIn->document(), encoding);
                }
            };
            // The pieces were posted before this completion, so they have all landed by now.
            if (const std::exception_ptr error = failure ? failure : append->failure()) return finish(located(error));
            // No output or an unchanged one is a success that leaves the text and the undo stack
            // alone.
            if (!output || output->isUnchanged) return finish(std::nullopt);
            bool refused = false;
            const bool applied = basis->apply([&] {
                if (!shownIn->isEditingAllowed()) {
                    refused = true;
                    return;
                }
                const ByteRange replaced = range.clamped({0, run->document->length()});
                // The output already lies in the add buffer, so the edit is given its range there
                // and its length, not the bytes.
                replaceFormatted(*shownIn, replaced, output->added.count(), selectResult,
                                 [&](std::optional<TextSelection> before) {
                                     run->document->replace(replaced, output->added, output->containsNewline, before);
                                 });
            });
            // The job was superseded while the worker ran; the result is dropped and reported as
            // an interruption.
            if (!applied) return finish(located(std::make_exception_ptr(StreamedFormatting::Interrupted())));
            if (refused && hooks.beep) hooks.beep();
            finish(std::nullopt);
        });
    });
}

void FormattingCommand::run(FormattingStyle style, const Language& language, QObject* owner, ViewportModel& viewport,
                            bool tableMode, TextEncoding encoding, const AppSettings& settings, const Hooks& hooks,
                            std::function<void(const FormattingError&, FormattingLanguage)> presentError) {
    // A paste under way lands first: the range and the text are taken after it.
    viewport.jobs().landPendingInsertion();
    const std::optional<FormattingLanguage> formatting = formattingLanguage(language);
    if (!formatting || !canFormat(formatting, viewport, tableMode)) {
        if (hooks.beep) hooks.beep();
        return;
    }
    const ByteRange formatted = range(viewport);
    // Dereferencing the document relies on canFormat above, which refuses a viewport without one.
    std::unique_ptr<StreamingFormatter> used = formatter(*formatting, style, settings, *viewport.document(), encoding);
    // Completions run only while the view (and so its viewport) exists.
    ViewportModel* shownIn = &viewport;
    // Held weakly, so a pending report does not keep a closed document alive; the comparison below
    // keeps the caret from moving in a different document.
    std::weak_ptr<EditedDocument> document = viewport.sharedDocument();
    auto report = [presentError, shownIn, document, language = *formatting](Outcome outcome) {
        if (!outcome) return;
        // The caret goes to the offending byte, where the user will want to look.
        if (shownIn->sharedDocument() == document.lock() && outcome->offset() <= shownIn->document()->length()) {
            shownIn->setSelection(TextSelection::caret(outcome->offset()));
            shownIn->scrollByteIntoView(outcome->offset());
        }
        if (presentError) presentError(*outcome, language);
    };
    // A range of exactly 4,194,304 bytes is still formatted in memory; one byte more is streamed.
    if (formatted.count() > largestInMemoryRange) {
        formatStreamed(owner, viewport, formatted, std::move(used), encoding, title(*formatting), hooks, report);
        return;
    }
    // Here the report runs before this function returns, while the streamed way calls it from a
    // later turn of the event loop.
    report(formatInPlace(formatted, viewport, *used, encoding, hooks.beep));
}

namespace {

TextEncoding encodingOf(const DocumentView& view) {
    const auto& format = view.fileFormat();
    return format && format->textEncoding ? *format->textEncoding : TextEncoding(TextEncoding::utf8);
}

} // namespace

bool FormattingCommand::canFormat(const DocumentView* view) {
    // The table flag is false because the viewport's own CSV state, tested in the other overload,
    // covers it.
    return view && canFormat(formattingLanguage(view->effectiveLanguage()), view->viewport()->model(), false);
}

void FormattingCommand::run(FormattingStyle style, DocumentView& view, const AppSettings& settings) {
    // A streamed run can fail long after this returns; if the window is gone by then, the error is
    // dropped.
    QPointer<QWidget> window = view.window();
    run(style, view.effectiveLanguage(), &view, view.viewport()->model(), false, encodingOf(view), settings,
        windowHooks(&view), [window](const FormattingError& error, FormattingLanguage language) {
            if (window) presentError(window, error, language);
        });
}

QWidget* FormattingCommand::presentError(QWidget* window, const FormattingError& error, FormattingLanguage language) {
    // The message quotes the document's own bytes.
    QMessageBox* alert = Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"), errorTitle(language),
                                     errorText(error), QMessageBox::Ok, window ? window->window() : nullptr)
                             .release();
    // open() returns at once, so the alert cannot be owned by this scope: it was released above,
    // and closing it deletes it.
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    return alert;
}

QString FormattingCommand::errorTitle(FormattingLanguage language) {
    return QStringLiteral("The ") + title(language) + QStringLiteral(" could not be formatted");
}

QString FormattingCommand::errorText(const FormattingError& error) {
    return QString::fromStdString(error.message()) + QStringLiteral(" at line ") + DisplayText::count(error.line()) +
           QStringLiteral(", column ") + DisplayText::count(error.column()) +
           QStringLiteral(". Nothing was changed.");
}

} // namespace quorvex
