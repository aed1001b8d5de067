#pragma once

#include <QKeySequence>
#include <QList>

class QWidget;

namespace quorvex {

// The chords that close a window of its own (settings, comparison results, saved patterns): this
// desktop's Close keys and Ctrl+W.
QList<QKeySequence> windowClosingChords();
// Makes those chords close the window, and Escape when no control inside it takes the key.
void closeOnWindowClosingChords(QWidget* window);

} // namespace quorvex
