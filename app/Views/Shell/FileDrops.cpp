/*
 * Reduces a drag to its local file paths and bases both accepting the drag and delivering the drop
 * on that same list.
 */
#include "Views/Shell/FileDrops.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "Platform/Qt/FileNames.hpp"

namespace quorvex {

QStringList droppedFilePaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    // A name that is not UTF-8 keeps its bytes only through the address's own percent-encoding.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << FileNames::addressPath(url);
    return paths;
}

void acceptFileDrag(QDragEnterEvent* event) {
    if (droppedFilePaths(event->mimeData()).isEmpty()) return;
    // A drag may propose a move, after which its source could delete the files, so copy is set
    // before accepting.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void deliverFileDrop(QDropEvent* event, const std::function<void(const QStringList&)>& onOpenFiles) {
    QStringList paths = droppedFilePaths(event->mimeData());
    if (paths.isEmpty()) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Calling an empty std::function throws, hence the test.
    if (onOpenFiles) onOpenFiles(paths);
}

} // namespace quorvex
