#pragma once

#include <QWidget>
#include <memory>

#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "Storage/MappedFile.hpp"

class QLabel;

namespace quorvex {

// The view of one open document in the content area. Until the text viewport is hosted here it
// shows the document's name and its format, so the window already switches between documents.
class DocumentView : public QWidget {
    Q_OBJECT
public:
    explicit DocumentView(QWidget* parent = nullptr);

    void load(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, const QString& name);
    void setFileFormat(const FileFormat& format);

    const std::shared_ptr<MappedFile>& file() const { return file_; }
    QString shownName() const;

private:
    std::shared_ptr<MappedFile> file_;
    std::shared_ptr<LineIndex> index_;
    QLabel* name_;
    QLabel* format_;
};

} // namespace quorvex
