#pragma once

#include <QString>

#include <vector>

class QLabel;

namespace quorvex {

// Lines of a label's text that keep each path in them whole: a line ends before a path rather than
// inside it, and a path wider than a line is cut only right after one of its own separators, never
// after its leading slash. The toolkit's rule, which keeps a slash on the line of the space before
// it, would end a line after it ("beside /", then "tmp/…" on the next line). The label's text, and so what is selected and copied, stays as given.
namespace WholePaths {

// Lays out label's text so from now on. The label must show plain, selectable text (which the
// toolkit draws through a document of its own); a label that does not is left as it is.
void keepIn(QLabel& label);

// The text of each line as the label lays it out now, for each paragraph in turn.
std::vector<QString> lines(const QLabel& label);

} // namespace WholePaths

} // namespace quorvex
