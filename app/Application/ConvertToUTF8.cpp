// Conversion of a single-byte document to UTF-8: the file is rewritten in one streamed pass with
// the document's edits, behind the progress sheet, then opened again from the rewritten file.
#include <QMessageBox>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include "Application/AppDelegate.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

// Acts on the active document only, and does nothing without a view that can convert.
void AppDelegate::convertToUTF8() {
    std::shared_ptr<Document> document = sharedDocument(activeDocument());
    if (document && document->view && document->view->canConvertToUTF8()) offerConversionToUTF8(document);
}

// Finds the open document that owns the view, because the sheet and the later steps work on the
// document; a view that belongs to none is ignored.
void AppDelegate::offerConversionToUTF8(DocumentView* view) {
    for (const auto& document : documents_)
        if (document->view == view) {
            if (view->canConvertToUTF8()) offerConversionToUTF8(document);
            return;
        }
}

// Only asks: open() returns at once and the conversion starts from the button handler, so the
// handler must check again whatever can change while the sheet is up.
void AppDelegate::offerConversionToUTF8(const std::shared_ptr<Document>& document) {
    const std::optional<FileFormat>& format = document->view->fileFormat();
    const TextEncoding encoding = format && format->textEncoding ? *format->textEncoding : TextEncoding(TextEncoding::utf8);
    QMessageBox* alert = Alert::sheet(
        QString::fromStdString("Convert \u201C" + document->displayName() + "\u201D to UTF-8?"),
        QStringLiteral("Quorvex rewrites the file on disk from ") + QString::fromUtf8(encoding.displayName()) +
            QStringLiteral(" to UTF-8, which can hold any character. Unsaved changes are included, and the "
                           "conversion cannot be undone."),
        {"Convert", "Cancel"}, window_.get());
    QPointer<AppDelegate> self(this);
    // Held weakly so that a waiting sheet doesn't keep a closed document alive.
    std::weak_ptr<Document> weakDocument = document;
    connect(alert, &QMessageBox::buttonClicked, this, [self, weakDocument](QAbstractButton* button) {
        auto document = weakDocument.lock();
        // Cancel ends here, and so does a document that was closed or removed from the list while
        // the sheet was open.
        if (!self || !document || Alert::title(button) != "Convert" || !self->positionOf(document.get())) return;
        if (self->presentConflictBeforeWriting(document->url)) return;
        // The shared pointer is taken at the click, so edits made before it are included.
        if (std::shared_ptr<EditedDocument> edited = document->view->viewport()->model().sharedDocument())
            self->convert(document, edited);
    });
    alert->open();
}

void AppDelegate::convert(const std::shared_ptr<Document>& document, const std::shared_ptr<EditedDocument>& edited) {
    std::optional<LongJob> job =
        jobs().begin(QString::fromStdString("Saving " + document->displayName() + "…"), window_.get());
    // Without a job nothing has been touched yet, so returning leaves file and edits as they were.
    if (!job) return;
    // Must come before the rewrite starts; the completion asks this basis whether the written file
    // may be mapped, then ends it.
    std::shared_ptr<DocumentJob> basis = beginFileWrite(*document, job->cancelToken);
    const std::optional<FileFormat>& format = document->view->fileFormat();
    const TextEncoding source = format && format->textEncoding ? *format->textEncoding : TextEncoding(TextEncoding::utf8);
    QPointer<AppDelegate> self(this);
    QPointer<SaveProgressSheet> sheet(job->sheet);
    std::weak_ptr<Document> weakDocument = document;
    StreamedRewriter::saveTranscoded(
        *edited, source, checkedDestination(document->url), job->cancelToken,
        [sheet](double fraction) {
            if (sheet) sheet->setWrittenFraction(fraction);
        },
        [self, weakDocument, basis, job = *job](FileWriter::WriteResult result) {
            if (!self) return;
            self->jobs().end(job);
            // Asked before basis ends. A result that was not placed also gives true, which sends
            // it to finishConversion to be reported; a placed file that may not be mapped is not
            // reloaded, and only its error, if there is one, is shown.
            const bool mapping = !result.placed() || self->mayMapWrittenFile(*basis);
            basis->end();
            auto document = weakDocument.lock();
            if (!document || !self->positionOf(document.get())) return;
            if (mapping) self->finishConversion(document, result);
            else if (!result) self->presentWriteFailure(document, document->url, result.error());
        });
}

// A result can be placed and still carry an error. Not placed: the failure is shown and the
// journal and view stay. Placed with an error: the document is reloaded first, then the failure is
// shown.
void AppDelegate::finishConversion(const std::shared_ptr<Document>& document, const FileWriter::WriteResult& result) {
    if (!result.placed()) {
        presentWriteFailure(document, document->url, result.error());
        return;
    }
    if (EditedDocument* edited = document->view->document(); edited && edited->journal()) {
        // The rewritten file already contains these edits, so the journal is dropped before the
        // reload; on the failure path above it is kept, since the edits exist nowhere else on
        // disk.
        edited->journal()->discard();
        edited->attachJournal(nullptr);
    }
    reload(document, document->url, true, false, result.writtenFile());
    if (!result) presentWriteFailure(document, document->url, result.error());
}

} // namespace quorvex
