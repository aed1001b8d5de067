#include "Views/Markdown/MarkdownMode.hpp"

#include <QStackedWidget>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "Engine/EditedDocument.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Markdown/MarkdownCuts.hpp"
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

// Documents larger than this show a lead first, when they have one.
constexpr size_t leadingDocument = 1 << 20;
// About how far the lead reaches past the reading place: many views of text, rendered, loaded and
// laid out by the page in a moment.
constexpr size_t leadPastPlace = 64 << 10;
// The longest the whole page waits for its lead to be shown: a page that never says so (no engine,
// a page cleared meanwhile) does not hold it back for long.
constexpr auto longestLeadWait = std::chrono::seconds(10);

// Where the lead to show first ends, for a document read from a 1-based line: nothing when the
// document is small, or its lead would be half of it or more.
std::optional<size_t> leadOf(const Bytes& markdown, int sourceLine) {
    if (markdown.size() <= leadingDocument) return std::nullopt;
    size_t place = 0;
    for (int line = 1; line < sourceLine && place < markdown.size(); ++line) {
        const void* feed = std::memchr(markdown.data() + place, '\n', markdown.size() - place);
        if (!feed) break;
        place = size_t(static_cast<const uint8_t*>(feed) - markdown.data()) + 1;
    }
    const std::optional<size_t> end = MarkdownCuts::leadEnd(markdown, place + leadPastPlace);
    if (!end || *end >= markdown.size() / 2) return std::nullopt;
    return end;
}

} // namespace

// Rendering the whole of a large document takes every processor for seconds: beside the page
// loading and laying out its lead, it would delay the lead's first frame by as much. The whole
// page's render waits until the lead is shown; a turn that ends meanwhile, or while the whole page
// renders, renders nothing more.
struct MarkdownMode::LeadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    std::atomic<bool> dropped{false};

    void open(bool drop) {
        {
            const std::lock_guard lock(mutex);
            if (drop) dropped = true;
            else shown = true;
        }
        changed.notify_all();
    }
    // Whether the whole page is still wanted, once the lead is shown, the turn ended, or the
    // longest wait is over.
    bool waitForLead() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, longestLeadWait, [this] { return shown || dropped; });
        return !dropped;
    }
};

MarkdownMode::MarkdownMode(DocumentView& view) : QObject(&view), view_(view) {}

MarkdownMode::~MarkdownMode() {
    if (gate_) gate_->open(true);
}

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
        preview_->topSourceLine([this, view, preview, job, read = readInLead_](std::optional<int> answer) {
            const std::optional<int> line = answer ? answer : read;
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
    readInLead_.reset();
    if (preview_) preview_->showProgress();
    Bytes bytes = document->bytes({0, document->length()});
    const auto& format = view_.fileFormat();
    const TextEncoding encoding = format && format->textEncoding ? *format->textEncoding : TextEncoding(TextEncoding::utf8);
    const bool remote = loadsRemoteImages_;
    const QUrl base = FileNames::fileAddress(std::filesystem::path(document->file().path()).parent_path().string() + '/');
    QPointer<DocumentView> view = &view_;
    QPointer<MarkdownMode> mode = this;
    // Shows a page of this render on the preview, which may still be in the making.
    const auto showPage = [mode, base](const MarkdownPreview::PreparedPage& page, int line) {
        if (!mode) return;
        if (!mode->preview_) mode->pageBeforePreview_ = [mode, page, base, line] {
            if (mode && mode->preview_) mode->preview_->show(page, base, line);
        };
        else mode->preview_->show(page, base, line);
    };
    // Whether the lead of the document was shown first: the whole page then comes at the place
    // the reader went to meanwhile.
    auto leadShown = std::make_shared<bool>(false);
    std::shared_ptr<LeadGate> gate = gate_ = std::make_shared<LeadGate>();
    // On a thread of its own: a render takes many times the document's size, and showings that
    // rendered on changing pool threads would each leave that much in another thread's arena.
    Dispatch::asyncThenMain(
        &Dispatch::asyncOnOwnThread,
        [bytes = std::move(bytes), encoding, remote, sourceLine, job, mode, showPage, leadShown, gate]() mutable {
            Bytes markdown = utf8Bytes(std::move(bytes), encoding);
            // A large document shows its lead around the reading place first: the whole of it,
            // a table of many rows above all, takes seconds.
            const std::optional<size_t> lead = leadOf(markdown, sourceLine);
            if (std::optional<MarkdownRenderer::PageBlocks> leadBlocks = lead ? MarkdownRenderer::leadBlocks(markdown, *lead, remote) : std::nullopt) {
                MarkdownPreview::PreparedPage page = MarkdownPreview::prepareLead(std::move(*leadBlocks));
                Dispatch::asyncMain([job, mode, showPage, leadShown, gate, sourceLine, page = std::move(page)] {
                    // A save of this same text holds the turn for a moment: its whole page still shows.
                    if (!mode || !job->isCurrent()) return gate->open(!mode || !job->waitsForFileWrite());
                    *leadShown = true;
                    showPage(page, sourceLine);
                    if (!mode->preview_) return gate->open(false);
                    QObject::connect(mode->preview_, &MarkdownPreview::pageShown, mode, [gate] { gate->open(false); }, Qt::SingleShotConnection);
                });
                // Never applied: its turn is over.
                if (!gate->waitForLead()) return MarkdownPreview::PreparedPage();
            }
            MarkdownRenderer::PageBlocks blocks = MarkdownRenderer::pageBlocks(markdown, remote, &gate->dropped);
            if (gate->dropped) {
                // What was rendered of it goes back to the system.
                blocks = {};
                LargeBuffers::releaseFreedMemory();
                return MarkdownPreview::PreparedPage();
            }
            // The page holds what it needs of the document now.
            Bytes().swap(markdown);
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
        std::function<void(MarkdownPreview::PreparedPage)>([view, mode, job, showPage, leadShown, sourceLine](MarkdownPreview::PreparedPage page) {
            // Copied into the result: the page's bytes are shared, not duplicated.
            // Until the lead stands in its place (the sign of progress gone), the page has no place of its own.
            if (!*leadShown || !mode || !mode->preview_ || mode->preview_->showsProgress() || !job->isCurrent())
                return applyInTurn(view, job, [showPage, page, sourceLine] { showPage(page, sourceLine); });
            mode->preview_->topSourceLine([view, mode, job, showPage, page, sourceLine](std::optional<int> line) {
                applyInTurn(view, job, [mode, showPage, page, line, sourceLine] {
                    if (mode) mode->readInLead_ = line;
                    showPage(page, line.value_or(sourceLine));
                });
            });
        }));
}

std::shared_ptr<DocumentJob> MarkdownMode::takeTurn() {
    if (gate_) std::exchange(gate_, nullptr)->open(true);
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
