#pragma once

#include <QIcon>

namespace quorvex {

// The application's icon, drawn at the sizes window managers and task bars ask for. It is the
// picture of the installed io.dellivark.Quorvex.svg (a page with four lines of text), drawn here
// because this toolkit build reads no SVG.
QIcon applicationIcon();

} // namespace quorvex
