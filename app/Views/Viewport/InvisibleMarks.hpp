#pragma once

#include <string>
#include <vector>

#include "Highlighting/InvisibleCharacters.hpp"
#include "Views/Viewport/RowMeasurer.hpp"

namespace quorvex {

// Where a mark's character lies in the row's laid-out text, relative to the text's start; a
// terminator mark at the end of the text has minX = maxX.
struct InvisibleMarkPlacement {
    InvisibleCharacters::Mark mark;
    double minX = 0;
    double maxX = 0;
    bool isAtTextEnd = false; // a line terminator's mark, after the row's text
};

// The marks of one row as shapes in view coordinates, painted together: faint filled dots,
// prominent markers (a triangle stroked and filled, with a stem), prominent return feet and text
// marks one by one.
struct InvisibleMarks {
    struct Dot { double centerX, centerY, diameter; };
    // A triangle (x - size, top + 1), (x + size, top + 1), (x, top + 1 + size) and a stem from its
    // tip down to stemBottom.
    struct Marker { double x, top, size, stemBottom; };
    // A line from (x, y) left to (x - length, y) and an arrow head of size head at its left end.
    struct ReturnFoot { double x, y, length, head; };
    struct Text { double left, top; std::u16string text; bool prominent; };

    std::vector<Dot> dots;
    std::vector<Marker> markers;
    std::vector<ReturnFoot> feet;
    std::vector<Text> texts;
    double returnLineWidth = 1;

    bool empty() const { return dots.empty() && markers.empty() && feet.empty() && texts.empty(); }

    // The placements of a row's marks in its drawn text (no layout when there are none).
    static std::vector<InvisibleMarkPlacement> placements(std::u16string_view drawn,
                                                          const std::vector<InvisibleCharacters::Mark>& marks,
                                                          RowMeasurer& measurer);
    // The shapes of placed marks for a row whose top is rowY and whose text starts at rowX.
    static InvisibleMarks shapes(const std::vector<InvisibleMarkPlacement>& placements, double rowY, double rowX,
                                 RowMeasurer& measurer);
};

} // namespace quorvex
