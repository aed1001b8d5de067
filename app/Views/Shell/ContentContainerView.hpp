#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;

namespace quorvex {

// The right side of the main window: the active document's view, or a one-line hint.
class ContentContainerView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* emptyHint = "No document open — press Ctrl+O to open a file";

    explicit ContentContainerView(QWidget* parent = nullptr);

    // Hosts view (or nothing); hosting the view already shown changes nothing.
    void setActiveView(QWidget* view);
    QWidget* activeView() const { return activeView_; }
    bool showsHint() const;

    std::function<void(const QStringList&)> onOpenFiles;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<QWidget> activeView_;
    QLabel* hint_;
};

} // namespace quorvex
