#pragma once

#include <QKeySequence>
#include <QList>

class QWidget;

namespace quorvex {

// The chords that close a window of its own (settings, comparison results): Escape and this
// desktop's Close keys.
QList<QKeySequence> windowClosingChords();
// Makes those chords close the window.
void closeOnWindowClosingChords(QWidget* window);

} // namespace quorvex
