#include "Views/Markdown/MarkdownMode.hpp"

#include <QStackedWidget>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "Engine/EditedDocument.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Viewport/DocumentJobs.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

namespace {

// The bytes as UTF-8: single-byte documents are decoded first.
Bytes utf8Bytes(Bytes bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::utf8) return bytes;
    const std::u16string text = encoding.decode(bytes);
    const std::optional<Bytes> encoded = TextEncoding(TextEncoding::utf8).encode(text);
    return encoded.value_or(Bytes());
}

// Applies a turn's result through its job: at once while the job is current; once the file is
// written when a save of this same text holds it (the page must not stay blank for a save); never
// once a newer turn, another document or the closed view has taken its place. Touches the view
// only while the job shows its document, so it may run after the view is gone.
void applyInTurn(const QPointer<DocumentView>& view, const std::shared_ptr<DocumentJob>& job, std::function<void()> result) {
    if (job->apply(result)) return job->end();
    if (view && job->waitsForFileWrite()) {
        view->viewport()->model().jobs().afterFileWrites(
            [view, job, result = std::move(result)] { applyInTurn(view, job, result); });
        return;
    }
    job->end();
}

} // namespace

MarkdownMode::MarkdownMode(DocumentView& view) : QObject(&view), view_(view) {}

std::optional<QString> MarkdownMode::unavailableReason(const MappedFile& file, const std::optional<Language>& chosen) {
    const Language language = chosen ? *chosen : LanguageRegistry::language(file);
    if (language.identifier != LanguageRegistry::markdown().identifier) return QStringLiteral("This file is not Markdown");
    if (file.size() > largestRenderedFile)
        return QStringLiteral("Markdown files larger than ") +
               QString::fromStdString(ByteCountFormatter::string(largestRenderedFile)) +
               QStringLiteral(" are shown as text only");
    return std::nullopt;
}

MarkdownPreview* MarkdownMode::preview() const { return preview_.data(); }

bool MarkdownMode::isShown() const { return preview_ && view_.textArea()->currentWidget() == preview_; }

void MarkdownMode::apply(bool enabled) {
    if (enabled && !isShown()) show();
    else if (!enabled && isShown()) hide(true);
}

void MarkdownMode::show() {
    if (!view_.document()) return;
    // The page hides the text, so nothing may go on searching it.
    if (view_.find().isFindBarVisible() || view_.find().isResultsVisible()) view_.hideFindBar();
    const int line = topDocumentLine() + 1;
    const bool making = !preview_;
    if (making) {
        // Making the first preview starts its page (and the first in the process the browser
        // engine), which holds the window for a moment: the sign of progress is drawn first, and
        // the render, which needs no page, runs meanwhile.
        MarkdownPreview::ProgressSign starting;
        view_.textArea()->addWidget(&starting);
        view_.textArea()->setCurrentWidget(&starting);
        starting.setGeometry(view_.textArea()->contentsRect());
        starting.repaint();
        render(line);
        preview_ = new MarkdownPreview;
        MarkdownPreview::LinkHandlers handlers = preview_->linkHandlers();
        QPointer<DocumentView> view = &view_;
        handlers.openDocument = [view](const QString& path) {
            if (view && view->onOpenDocument) view->onOpenDocument(path);
        };
        preview_->setLinkHandlers(std::move(handlers));
        preview_->setLoadsRemoteImages(loadsRemoteImages_);
        view_.textArea()->addWidget(preview_);
    }
    preview_->setEditorFontSize(editorFontSize_);
    view_.textArea()->setCurrentWidget(preview_);
    preview_->webView()->setFocus();
    if (!making) return render(line);
    preview_->showProgress();
    if (pageBeforePreview_) std::exchange(pageBeforePreview_, nullptr)();
}

void MarkdownMode::hide(bool keepingPlace) {
    // Whatever the page was still waiting for applies nothing now.
    std::shared_ptr<DocumentJob> job = takeTurn();
    if (!isShown() || !keepingPlace) job->end();
    if (!isShown()) return;
    if (keepingPlace) {
        QPointer<MarkdownPreview> preview = preview_;
        QPointer<DocumentView> view = &view_;
        preview_->topSourceLine([this, view, preview, job](std::optional<int> line) {
            applyInTurn(view, job, [this, preview, line] {
                ViewportModel& model = view_.viewport()->model();
                if (line && model.document())
                    model.setScrollRow(double(model.document()->layout().visualRowForDocumentLine(DocumentLine(*line - 1)).value));
                if (preview) preview->clear();
            });
        });
    } else {
        preview_->clear();
    }
    view_.textArea()->setCurrentIndex(0);
    view_.viewport()->setFocus();
}

void MarkdownMode::rerender() {
    if (!isShown()) return;
    const int fallback = topDocumentLine() + 1;
    std::shared_ptr<DocumentJob> job = takeTurn();
    QPointer<DocumentView> view = &view_;
    preview_->topSourceLine([this, view, job, fallback](std::optional<int> line) {
        applyInTurn(view, job, [this, line, fallback] { render(line.value_or(fallback)); });
    });
}

void MarkdownMode::setLoadsRemoteImages(bool loads) {
    if (loads == loadsRemoteImages_) return;
    loadsRemoteImages_ = loads;
    if (preview_) preview_->setLoadsRemoteImages(loads);
    rerender();
}

void MarkdownMode::setEditorFontSize(double points) {
    editorFontSize_ = points;
    if (preview_) preview_->setEditorFontSize(points);
}

void MarkdownMode::render(int sourceLine) {
    // Taken before the bytes are read: it lands a paste still going in first.
    std::shared_ptr<DocumentJob> job = takeTurn();
    EditedDocument* document = view_.document();
    if (!document) return job->end();
    if (preview_) preview_->showProgress();
    Bytes bytes = document->bytes({0, document->length()});
    const auto& format = view_.fileFormat();
    const TextEncoding encoding = format && format->textEncoding ? *format->textEncoding : TextEncoding(TextEncoding::utf8);
    const bool remote = loadsRemoteImages_;
    const QUrl base = FileNames::fileAddress(std::filesystem::path(document->file().path()).parent_path().string() + '/');
    QPointer<DocumentView> view = &view_;
    QPointer<MarkdownMode> mode = this;
    // On a thread of its own: a render takes many times the document's size, and showings that
    // rendered on changing pool threads would each leave that much in another thread's arena.
    Dispatch::asyncThenMain(
        &Dispatch::asyncOnOwnThread,
        [bytes = std::move(bytes), encoding, remote]() mutable {
            MarkdownRenderer::PageBlocks blocks = MarkdownRenderer::pageBlocks(utf8Bytes(std::move(bytes), encoding), remote);
            std::shared_ptr<void> parse = std::move(blocks.parse);
            MarkdownPreview::PreparedPage page = MarkdownPreview::prepare(std::move(blocks));
            // The parse's tree is let go of while the page is on its way; what it and the render
            // freed goes back to the system, not only to the next render.
            Dispatch::asyncGlobal([parse = std::move(parse)]() mutable {
                parse.reset();
                LargeBuffers::releaseFreedMemory();
            });
            return page;
        },
        std::function<void(MarkdownPreview::PreparedPage)>([view, mode, job, base, sourceLine](MarkdownPreview::PreparedPage page) {
            // Copied into the result: the page's bytes are shared, not duplicated.
            applyInTurn(view, job, [mode, page, base, sourceLine] {
                if (!mode) return;
                // The first preview may still be in the making: the page waits for it.
                if (!mode->preview_) mode->pageBeforePreview_ = [mode, page, base, sourceLine] {
                    if (mode && mode->preview_) mode->preview_->show(page, base, sourceLine);
                };
                else mode->preview_->show(page, base, sourceLine);
            });
        }));
}

std::shared_ptr<DocumentJob> MarkdownMode::takeTurn() {
    if (turn_) turn_->end();
    turn_ = view_.viewport()->model().jobs().begin();
    return turn_;
}

int MarkdownMode::topDocumentLine() const {
    const ViewportModel& model = view_.viewport()->model();
    EditedDocument* document = model.document();
    if (!document) return 0;
    const VisualRow row(int64_t(model.scrollRow()));
    const auto lines = document->layout().visualLines(RowRange{row, row + 1});
    return lines.empty() ? 0 : int(lines.front().documentLine.value);
}

} // namespace quorvex
