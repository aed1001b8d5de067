/*
 * Hosts one view at a time in a margin-free layout, shows the hint when there is none, and passes
 * dropped files to onOpenFiles.
 */
#include "Views/Shell/ContentContainerView.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "Views/Shell/FileDrops.hpp"

namespace quorvex {

ContentContainerView::ContentContainerView(QWidget* parent) : QWidget(parent), hint_(new QLabel(emptyHint, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint_);
    setAcceptDrops(true);
}

void ContentContainerView::setActiveView(QWidget* view) {
    if (view == activeView_) return;
    if (activeView_) {
        // Leaving the layout does not change the parent: the old view stays a hidden child of this
        // widget and can be hosted again later.
        layout()->removeWidget(activeView_);
        activeView_->hide();
    }
    activeView_ = view;
    if (view) {
        // setParent() hides a widget, even one that was visible, so show() has to follow.
        view->setParent(this);
        layout()->addWidget(view);
        view->show();
    }
    hint_->setVisible(!view);
}

bool ContentContainerView::showsHint() const { return !activeView_; }

void ContentContainerView::dragEnterEvent(QDragEnterEvent* event) { acceptFileDrag(event); }

void ContentContainerView::dropEvent(QDropEvent* event) { deliverFileDrop(event, onOpenFiles); }

} // namespace quorvex
