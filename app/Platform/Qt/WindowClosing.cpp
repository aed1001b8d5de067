#include "Platform/Qt/WindowClosing.hpp"

#include <QAction>
#include <QKeyEvent>
#include <QWidget>

namespace quorvex {

QList<QKeySequence> windowClosingChords() {
    QList<QKeySequence> chords;
    auto add = [&](const QKeySequence& chord) {
        if (!chords.contains(chord)) chords.append(chord);
    };
    for (const QKeySequence& sequence : QKeySequence::keyBindings(QKeySequence::Close))
        if (sequence.count() == 1) add(QKeySequence(sequence[0]));
    add(QKeySequence(Qt::ControlModifier | Qt::Key_W));
    return chords;
}

namespace {

// Closes its window on an Escape that no control inside took: an open drop-down, a cell being
// edited or a field with a completion list closes itself first, as in a dialog.
class EscapeCloser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* press = static_cast<QKeyEvent*>(event);
        if (press->key() != Qt::Key_Escape || (press->modifiers() & ~Qt::KeypadModifier)) return false;
        static_cast<QWidget*>(watched)->close();
        return true;
    }
};

} // namespace

void closeOnWindowClosingChords(QWidget* window) {
    auto* closing = new QAction(window);
    closing->setShortcuts(windowClosingChords());
    closing->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(closing, &QAction::triggered, window, &QWidget::close);
    window->addAction(closing);
    window->installEventFilter(new EscapeCloser(window));
}

} // namespace quorvex
