#include "Views/Document/DocumentView.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvex {

namespace {
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // names come from files and must show as written
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

DocumentView::DocumentView(QWidget* parent) : QWidget(parent), name_(plainLabel(this)), format_(plainLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(name_);
    layout->addWidget(format_);
    layout->addStretch();
    setFocusPolicy(Qt::StrongFocus);
}

void DocumentView::load(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, const QString& name) {
    file_ = std::move(file);
    index_ = std::move(index);
    name_->setText(name);
}

void DocumentView::setFileFormat(const FileFormat& format) {
    format_->setText(QString::fromStdString(format.encoding + " · " + format.lineEnding));
}

QString DocumentView::shownName() const { return name_->text(); }

} // namespace quorvex
