#pragma once

#include <QString>

#include <array>
#include <utility>

class QWidget;
class QFrame;

namespace quorvex {

// A small card that reminds the user of the expression syntax the search understands and of the
// replacement templates. Static: it reads nothing from the document.
namespace RegexReferencePopover {

struct Row {
    const char* syntax;
    const char* meaning;
};
extern const std::array<Row, 21> rows;

// Builds the card, shows it under anchor as a popup that closes when the user clicks or types
// elsewhere, and returns it; it deletes itself when closed.
QFrame* show(QWidget* anchor);
// The card's content, for show() and for tests.
QWidget* makeCard(QWidget* parent = nullptr);

} // namespace RegexReferencePopover
} // namespace quorvex
