#include "Views/Shell/FileDrops.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace quorvex {

QStringList droppedFilePaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

void acceptFileDrag(QDragEnterEvent* event) {
    if (droppedFilePaths(event->mimeData()).isEmpty()) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void deliverFileDrop(QDropEvent* event, const std::function<void(const QStringList&)>& onOpenFiles) {
    QStringList paths = droppedFilePaths(event->mimeData());
    if (paths.isEmpty()) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (onOpenFiles) onOpenFiles(paths);
}

} // namespace quorvex
