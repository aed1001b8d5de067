#include "Platform/Qt/WindowClosing.hpp"

#include <QAction>
#include <QWidget>

namespace quorvex {

QList<QKeySequence> windowClosingChords() {
    QList<QKeySequence> chords;
    auto add = [&](const QKeySequence& chord) {
        if (!chords.contains(chord)) chords.append(chord);
    };
    for (QKeySequence::StandardKey key : {QKeySequence::Cancel, QKeySequence::Close})
        for (const QKeySequence& sequence : QKeySequence::keyBindings(key))
            if (sequence.count() == 1) add(QKeySequence(sequence[0]));
    add(QKeySequence(Qt::Key_Escape));
    add(QKeySequence(Qt::ControlModifier | Qt::Key_W));
    return chords;
}

void closeOnWindowClosingChords(QWidget* window) {
    auto* closing = new QAction(window);
    closing->setShortcuts(windowClosingChords());
    closing->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(closing, &QAction::triggered, window, &QWidget::close);
    window->addAction(closing);
}

} // namespace quorvex
