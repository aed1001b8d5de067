/*
 * Watches a launch from outside and writes a timed line at its turning points. An application-wide
 * event filter catches the first paint of the main window and of a viewport that has a document, a
 * timer asks every 20 ms whether indexing is done, and notices and preview pages arrive as
 * signals. These paths end in record. The two seen flags and the stopping of the timer keep the
 * window, frame and indexed lines to one each.
 */
#include "Application/LaunchProbe.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <fstream>

#include "Application/AppDelegate.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

LaunchProbe::LaunchProbe(AppDelegate& delegate, std::string file)
    : QObject(&delegate), delegate_(delegate), file_(std::move(file)) {
    QApplication::instance()->installEventFilter(this);
    indexingPoll_.setInterval(20);
    connect(&indexingPoll_, &QTimer::timeout, this, &LaunchProbe::checkIndexing);
    indexingPoll_.start();
    connect(&delegate, &AppDelegate::noticeShown, this,
            [this](const QString& sentence) { record(("notice " + sentence.toStdString()).c_str()); });
}

// The stream is a temporary that closes at the end of the statement, so a reader can follow the
// file while the application runs.
void LaunchProbe::record(const char* milestone) {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(file_, std::ios::app) << milestone << ' ' << now.count() << '\n';
}

void LaunchProbe::recordPage(MarkdownPreview& preview) {
    static const QString outline = QStringLiteral(R"((() => {
        const lines = [];
        for (const block of document.querySelectorAll('h1, h2, h3, h4, h5, h6, p, li, blockquote, strong, em, pre'))
            lines.push(block.tagName.toLowerCase() + ' ' + Math.round(block.getBoundingClientRect().height) + ' ' +
                       block.textContent.trim().replace(/\s+/g, ' '));
        return lines;
    })())");
    // The script answers later, perhaps after the probe is gone, so the callback holds a guarded
    // pointer to it.
    QPointer<LaunchProbe> self(this);
    preview.evaluate(outline, [self](const QVariant& lines) {
        if (!self) return;
        for (const QVariant& line : lines.toList()) self->record(("preview " + line.toString().toStdString()).c_str());
        self->record("preview end");
    });
}

bool LaunchProbe::eventFilter(QObject* watched, QEvent* event) {
    // A preview made now reports each page it shows.
    if (event->type() == QEvent::Polish)
        if (auto* preview = qobject_cast<MarkdownPreview*>(watched); preview && !preview->property("probed").toBool()) {
            // A widget can be polished more than once; the property keeps pageShown from being
            // connected twice.
            preview->setProperty("probed", true);
            connect(preview, &MarkdownPreview::pageShown, this, [this, preview] { recordPage(*preview); });
        }
    if (event->type() != QEvent::Paint) return false;
    if (!windowSeen_ && watched == delegate_.window()) {
        windowSeen_ = true;
        // Recorded once this paint is done.
        QMetaObject::invokeMethod(this, [this] { record("window"); }, Qt::QueuedConnection);
    }
    auto* viewport = qobject_cast<ViewportView*>(watched);
    if (!frameSeen_ && viewport && viewport->model().document()) {
        frameSeen_ = true;
        QMetaObject::invokeMethod(this, [this] { record("frame"); }, Qt::QueuedConnection);
    }
    return false;
}

void LaunchProbe::checkIndexing() {
    const auto& documents = delegate_.documents();
    // With no documents the loop below would find nothing unfinished and report too early.
    if (documents.empty()) return;
    for (const auto& document : documents)
        if (!document->index->indexingComplete()) return;
    indexingPoll_.stop();
    record("indexed");
}

} // namespace quorvex
