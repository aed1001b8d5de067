// The one path that maps a document's file again: after a save, on Reload from Disk, after a
// rewrite in place, and when a followed file was replaced.
#include <QPointer>

#include "Application/AppDelegate.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileWatcher.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Shell/DocumentListView.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

bool AppDelegate::reload(const std::shared_ptr<Document>& document, const std::string& path, bool preserveScroll,
                         bool inheritingHistory, const WrittenFile& written) {
    std::shared_ptr<MappedFile> file;
    try {
        file = written ? MappedFile::open(path, written->descriptor()) : MappedFile::open(path);
    } catch (const std::exception&) {
        file = nullptr;
    }
    if (!file) {
        showFailure("Reload Failed", "Could not reopen " + std::filesystem::path(path).filename().string() + ".");
        return false;
    }
    DocumentView* view = document->view;
    const double noted = view->viewport()->model().scrollRow();
    auto index = std::make_shared<LineIndex>();

    if (document->watcher) document->watcher->stop();
    document->watcher.reset();
    if (document->index) document->index->stop();
    view->close();

    const FileFormat previous = document->format;
    document->url = path;
    document->file = file;
    document->index = index;
    FileFormat format = FileFormat::detect(*file);
    // A single-byte document saved as plain ASCII reads as UTF-8; it stays what it was edited as.
    const bool wasSingleByte =
        previous.textEncoding == TextEncoding::windows1252 || previous.textEncoding == TextEncoding::latin1;
    if (inheritingHistory && wasSingleByte && format.textEncoding == TextEncoding::utf8) {
        format.encoding = previous.encoding;
        format.textEncoding = previous.textEncoding;
    }
    document->format = format;
    // Another program may have replaced the file since it was written; the watcher, started
    // below, would never report that.
    document->hasDiskChanges = fileChangedSinceMapped(*document);

    view->load(file, index, inheritingHistory, true);
    if (EditedDocument* edited = view->document(); edited && edited->journal())
        edited->journal()->setBaseline(*file, &edited->addBuffer());
    // A journal stopped by a full disk or by a change it could not hold starts again from the file.
    tellProtection(*document, false);
    document->textMayHaveChanged = false;
    document->sampleAsRead.reset();
    keepTextFromOtherWriters(*document);
    view->apply(settings_);
    view->setFileFormat(format);

    // The new index knows no rows yet: the noted row is applied again as it grows.
    if (preserveScroll) {
        document->pendingScrollRow = noted;
        view->viewport()->model().setScrollRow(noted);
    } else {
        document->pendingScrollRow.reset();
    }

    startWatching(document);
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    index->build(file, [self, weakDocument] {
        auto document = weakDocument.lock();
        if (self && document) self->documentDidUpdate(document);
    });

    persistSession();
    if (auto position = positionOf(document.get())) {
        sidebar_->reloadRow(*position);
        if (position == activeIndex_) selectDocument(*position);
    }
    return true;
}

void AppDelegate::startWatching(const std::shared_ptr<Document>& document) {
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    document->watcher = FileWatcher::make(document->url, [self, weakDocument] {
        auto document = weakDocument.lock();
        if (self && document) self->fileDidChangeOnDisk(document);
    });
}

void AppDelegate::fileDidChangeOnDisk(const std::shared_ptr<Document>& document) {
    auto position = positionOf(document.get());
    if (!position) return;
    if (document->isFollowing && document->view && document->view->canFollow()) {
        absorbGrowth(document);
        return;
    }
    // Our own save replaces the file and then maps it again: nothing changed for the document.
    if (!fileChangedSinceMapped(*document)) return;
    document->hasDiskChanges = true;
    sidebar_->reloadRow(*position);
    noteChangeUnderText(document);
}

} // namespace quorvex
