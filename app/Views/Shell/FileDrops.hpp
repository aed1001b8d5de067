#pragma once

#include <QStringList>
#include <functional>

class QDragEnterEvent;
class QDropEvent;
class QMimeData;

namespace quorvex {

// The local file paths a drag carries, in the drag's order; empty when it carries none.
QStringList droppedFilePaths(const QMimeData* data);

// Accepts a drag as a copy exactly when it carries files.
void acceptFileDrag(QDragEnterEvent* event);
// Hands the dropped files to onOpenFiles; a drop without files is refused.
void deliverFileDrop(QDropEvent* event, const std::function<void(const QStringList&)>& onOpenFiles);

} // namespace quorvex
