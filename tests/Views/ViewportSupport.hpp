#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Document/DocumentFixture.hpp"
#include "Engine/EditedDocument.hpp"
#include "Views/Viewport/RowMeasurer.hpp"
#include "Views/Viewport/ViewportModel.hpp"

namespace quorvex::testing {

// A viewport model over small documents, measured with round figures: every character 10 points
// wide, rows 20 points high.
class ViewportFixture : public DocumentFixture {
protected:
    static constexpr FontMetrics roundMetrics{.fontSize = 12, .lineHeight = 20, .characterWidth = 10, .ascent = 15, .xHeight = 8};

    FixedAdvanceMeasurer measurer{roundMetrics};
    ViewportModel model{measurer};

    // Shows contents in a view of the given size; the document is editable.
    std::shared_ptr<EditedDocument> show(std::string_view contents, double width = 800, double height = 400) {
        std::shared_ptr<EditedDocument> document = makeDocument(contents, "shown" + std::to_string(++shown_) + ".txt");
        document->setEditable(true);
        model.setViewSize(width, height);
        model.load(document);
        return document;
    }

    int64_t caret() const { return model.selection() ? model.selection()->activeOffset : -1; }

private:
    int shown_ = 0;
};

} // namespace quorvex::testing
