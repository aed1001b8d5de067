// Follow mode: a followed file that only grew is absorbed in place (the index extended over the
// new bytes in the background, the view swapped to the larger mapping); any other change reloads it.
#include <limits>

#include <QPointer>

#include "Application/AppDelegate.hpp"
#include "Engine/FileGrowth.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

namespace fs = std::filesystem;

void AppDelegate::toggleFollowing() {
    std::shared_ptr<Document> document = sharedDocument(activeDocument());
    if (!document) return;
    document->isFollowing = !document->isFollowing;
    if (document->view) document->view->setFollowing(document->isFollowing);
    keepTextFromOtherWriters(*document);
    if (document->isFollowing && document->hasDiskChanges) absorbGrowth(document);
}

void AppDelegate::absorbGrowth(const std::shared_ptr<Document>& document) {
    if (!document->file || !document->index || !document->view) return;
    // One extension at a time, and only over a complete index (an extension continues from the
    // index's last line): a change meanwhile is taken up when that ends.
    if (document->isAbsorbingGrowth || !document->index->indexingComplete()) {
        document->absorbsAgain = true;
        return;
    }
    // A rotated or deleted log is gone for a moment: keep showing what was there until a file
    // appears at the path again (the watcher reports that).
    std::error_code missing;
    if (!fs::exists(document->url, missing)) return;

    const FileGrowth growth = FileGrowth::detect(document->url, *document->file);
    if (growth.kind == FileGrowth::Kind::unchanged) return;
    std::shared_ptr<MappedFile> grown;
    if (growth.kind == FileGrowth::Kind::grown) {
        try {
            grown = MappedFile::open(document->url);
        } catch (const std::exception&) {
            grown = nullptr;
        }
    }
    if (!grown || !FileGrowth::isAppend(*document->file, *grown)) {
        reloadFollowedFile(document);
        return;
    }

    document->isAbsorbingGrowth = true;
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    std::shared_ptr<MappedFile> old = document->file;
    // Held here, the index outlives the scan even when a reload drops it meanwhile, so this
    // completion always comes.
    std::shared_ptr<LineIndex> index = document->index;
    index->extend(grown, old->size(), [self, weakDocument, old, grown, index](std::function<void()> apply) {
        auto document = weakDocument.lock();
        if (!self || !document) return;
        document->isAbsorbingGrowth = false;
        // Another change or a reload replaced the mapping this extension started from: drop it.
        if (document->file == old && document->index == index && self->positionOf(document.get())) {
            DocumentView* view = document->view;
            const bool pinToEnd = view->viewport()->model().isScrolledToEnd();
            apply();
            document->adoptGrownFile(grown);
            document->hasDiskChanges = false;
            view->adoptGrownFile(grown, index, pinToEnd);
            self->keepTextFromOtherWriters(*document);
            self->documentDidUpdate(document);
        }
        self->absorbPendingGrowth(document);
    });
}

void AppDelegate::absorbPendingGrowth(const std::shared_ptr<Document>& document) {
    if (!document->absorbsAgain || document->isAbsorbingGrowth || !document->index ||
        !document->index->indexingComplete())
        return;
    document->absorbsAgain = false;
    if (document->isFollowing && document->view && document->view->canFollow()) absorbGrowth(document);
}

void AppDelegate::reloadFollowedFile(const std::shared_ptr<Document>& document) {
    const bool pinToEnd = document->view->viewport()->model().isScrolledToEnd();
    if (!reload(document, document->url, true, false)) return;
    // A view that showed the end of the old file shows the end of the new one as it is indexed.
    if (pinToEnd) {
        document->pendingScrollRow = std::numeric_limits<double>::infinity();
        document->view->viewport()->model().setScrollRow(*document->pendingScrollRow);
    }
}

} // namespace quorvex
