/*
 * Checks the wording of the offer made when there are too many matches to replace as edits, and
 * the file name it proposes. The functions are static and take plain values, so no window or
 * document is needed.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "Views/Find/StreamedReplaceOffer.hpp"

namespace quorvex::testing {
namespace {

// The texts of the offer; the whole flow runs through the application's window in
// tests/Application/StreamedRegexReplaceTests.cpp.
TEST(StreamedOffer, TheOfferNamesTheCountThePatternAndTheDocument) {
    EXPECT_EQ(StreamedReplaceOffer::title(2001, false), QLocale().toString(2001) + " matches is too many to replace as edits");
    EXPECT_EQ(StreamedReplaceOffer::title(1'000'000, true),
              QLocale().toString(1'000'000) + "+ matches is too many to replace as edits");
    EXPECT_EQ(StreamedReplaceOffer::informativeText("a\"b", "data.log"),
              "Quorvex can instead write the document with every match of “a\"b” replaced, reading it once and "
              "holding none of it. Replacing in the file rewrites data.log on disk — unsaved edits are included, but "
              "the change cannot be undone — or the result can go to a new file.");
    // The mark goes before the last extension only, so archive.tar.gz keeps .gz behind it. A name
    // without an extension gets it at the end, and the folder is dropped.
    EXPECT_EQ(StreamedReplaceOffer::proposedFileName("/tmp/data.log"), "data (replaced).log");
    EXPECT_EQ(StreamedReplaceOffer::proposedFileName("/tmp/notes"), "notes (replaced)");
    EXPECT_EQ(StreamedReplaceOffer::proposedFileName("/tmp/archive.tar.gz"), "archive.tar (replaced).gz");
}

} // namespace
} // namespace quorvex::testing
