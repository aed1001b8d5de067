/*
 * Checks how UTF-16 text is encoded into a document's add buffer slice by slice, before any of it
 * shows in the document. append() returns the byte range it added and whether that holds a
 * newline, or nullopt when the encoding lacks a character. The caller then hands the range to
 * replace(), which makes it one undoable edit.
 */
#include <gmock/gmock.h>

#include "Document/DocumentFixture.hpp"
#include "Engine/StreamedInsertion.hpp"

namespace quorvex::testing {
namespace {

const Bytes LF{0x0A}, CRLF{0x0D, 0x0A};

class StreamedInsertionTest : public DocumentFixture {
protected:
    void SetUp() override { document = makeDocument("[]"); }
    std::string added(ByteRange range) { return text(document->addBuffer().bytes(range)); }
    std::unique_ptr<EditedDocument> document;
};

TEST_F(StreamedInsertionTest, LineBreaksBecomeTheDocumentsNewline) {
    struct Case {
        std::u16string text;
        TextEncoding encoding;
        Bytes newline;
        std::string expected;
        bool containsNewline;
    } cases[] = {
        {u"a\nb", TextEncoding::utf8, CRLF, "a\r\nb", true},
        {u"a\rb", TextEncoding::utf8, CRLF, "a\r\nb", true},
        {u"a\r\nb", TextEncoding::utf8, CRLF, "a\r\nb", true},
        {u"a\r\r\nb", TextEncoding::utf8, LF, "a\n\nb", true},
        {u"ends in CR\r", TextEncoding::utf8, LF, "ends in CR\n", true},
        {u"caf\u00e9 \U0001F600", TextEncoding::utf8, LF, "caf\xC3\xA9 \xF0\x9F\x98\x80", false},
        {u"caf\u00e9\n\u20ac", TextEncoding::windows1252, LF, "caf\xE9\n\x80", true},
        {u"", TextEncoding::utf8, LF, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        StreamedInsertion insertion{c.encoding, c.newline};
        // The cases share one document and its add buffer keeps growing, so a range has to start
        // where the buffer ended before the call, not at zero.
        const int64_t before = document->addBuffer().count();
        auto result = insertion.append(c.text, *document);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->range.lowerBound, before);
        EXPECT_EQ(added(result->range), c.expected);
        EXPECT_EQ(result->containsNewline, c.containsNewline);
    }
}

TEST_F(StreamedInsertionTest, SlicesSplitNeitherCRLFNorSurrogatePairs) {
    StreamedInsertion insertion{TextEncoding::utf8, LF};
    const std::size_t slice = StreamedInsertion::sliceUnits;

    std::u16string exact(slice, u'a');
    EXPECT_EQ(insertion.append(exact, *document)->range.count(), int64_t(slice));

    std::u16string split(slice - 1, u'a');
    // The CR is the last unit of the first slice and the LF would open the next. Converted apart,
    // they would give two newlines instead of one.
    split += u"\r\nb";
    auto result = insertion.append(split, *document);
    EXPECT_EQ(added(result->range), std::string(slice - 1, 'a') + "\nb");

    std::u16string pair(slice - 1, u'a');
    // The high surrogate lands on the last unit of the first slice, and half a pair cannot be
    // encoded. The whole character takes four bytes in UTF-8, hence slice - 1 + 4 in total.
    pair += u"\U0001F600";
    result = insertion.append(pair, *document);
    EXPECT_EQ(added({result->range.upperBound - 4, result->range.upperBound}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(result->range.count(), int64_t(slice - 1 + 4));
}

TEST_F(StreamedInsertionTest, AnUnrepresentableCharacterLeavesTheDocumentUnchanged) {
    StreamedInsertion insertion{TextEncoding::latin1, LF};
    std::u16string text(StreamedInsertion::sliceUnits, u'x');
    text += u"\u20ac";
    EXPECT_EQ(insertion.append(text, *document), std::nullopt);
    // The first slice was encoded before the euro sign was reached. Its bytes stay in the add
    // buffer, but the document's text does not refer to them.
    EXPECT_EQ(document->addBuffer().count(), int64_t(StreamedInsertion::sliceUnits));
    EXPECT_EQ(contents(*document), "[]");
}

TEST_F(StreamedInsertionTest, TheCallerSplicesTheRangeAsOneUndoableEdit) {
    StreamedInsertion insertion{TextEncoding::utf8, CRLF};
    auto result = insertion.append(u"one\ntwo", *document);
    // Offset 1 lies between the brackets. The caret passed here is the selection that undo gives
    // back below.
    document->replace({1, 1}, result->range, result->containsNewline, TextSelection::caret(1));
    EXPECT_EQ(contents(*document), "[one\r\ntwo]");
    EXPECT_EQ(document->undoStack().undo(*document), TextSelection::caret(1));
    EXPECT_EQ(contents(*document), "[]");
}

} // namespace
} // namespace quorvex::testing
