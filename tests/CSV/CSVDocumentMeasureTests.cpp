/*
 * Checks that column widths come from a document's current text, unsaved edits included, and that
 * a failed read-back yields no widths but puts a reason in the optional last argument.
 */
#include <gtest/gtest.h>

#include "CSV/CSVColumnLayout.hpp"
#include "Document/DocumentFixture.hpp"

using namespace quorvex;

class CSVDocumentMeasure : public quorvex::testing::DocumentFixture {};

TEST_F(CSVDocumentMeasure, MeasuresUnsavedEdits) {
    const CSVDialect comma{",", std::string("\""), false, false, false};
    auto document = makeDocument("ab,c\nd,e\n", "t.csv");
    EXPECT_EQ(CSVColumnLayout::measure(*document, comma, TextEncoding::utf8)->columnWidths, (std::vector<int>{2, 1}));
    type(*document, 0, "wide");
    document->replace({document->length(), document->length()}, byteView("x,y,zzz\n"), std::nullopt);
    // The first column grows to the 6 characters of "wideab", and the appended record brings a
    // third column, 3 wide for "zzz".
    EXPECT_EQ(CSVColumnLayout::measure(*document, comma, TextEncoding::utf8)->columnWidths,
              (std::vector<int>{6, 1, 3}));
}

TEST_F(CSVDocumentMeasure, UnreadableEditsGiveNoWidthsAndSayWhy) {
    const CSVDialect comma{",", std::string("\""), false, false, false};
    auto document = makeDocumentWithUnreadableInsertion("ab,c\nd,e\n", 0, "wide,");
    std::string failure;
    EXPECT_FALSE(CSVColumnLayout::measure(*document, comma, TextEncoding::utf8, &failure));
    EXPECT_EQ(failure, "The edited text could not be read back from its temporary file.");
}
