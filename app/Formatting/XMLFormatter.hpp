#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Formatting/ByteOrderMarkReader.hpp"
#include "Formatting/ByteScan.hpp"
#include "Formatting/NestingStack.hpp"
#include "Formatting/StreamingFormatter.hpp"
#include "Formatting/TextPosition.hpp"
#include "Formatting/XMLLayout.hpp"

namespace quorvex {

// Checks that XML is well formed enough to be re-laid-out and pretty-prints or compacts it as it
// streams in, taking whole constructs where a slice holds them and single bytes where it cuts one.
// Text, markup and attribute values are copied unchanged; only whitespace between nodes and inside
// tags changes.
class XMLFormatter : public StreamingFormatter {
public:
    static constexpr int64_t defaultLookaheadLimit = 65536;
    // Longest tag kept whole; a longer one is copied as read rather than held, so a tag that never
    // closes costs bounded memory. Never below the lookahead limit + 1.
    static constexpr int64_t defaultTagLimit = 1 << 20;

    enum class Scanning : uint8_t {
        content, markupOpen, bang, commentOpening, cdataOpening, comment, cdata, processingInstruction, declaration,
        startTag, endTag
    };
    enum class TagPart : uint8_t { name, beforeAttribute, afterSlash, attributeName, afterAttributeName, afterEquals, value };

    XMLFormatter(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit = defaultLookaheadLimit,
                 int64_t tagLimit = defaultTagLimit);

    void feed(ByteView bytes) override;
    void finish() override;
    Bytes takeOutput() override { return layout_.takeOutput(); }
    void setOutputHandler(OutputHandler handler, int64_t threshold) override {
        layout_.setOutputHandler(std::move(handler), threshold);
    }
    std::unique_ptr<StreamingFormatter> clone() const override { return std::make_unique<XMLFormatter>(*this); }
    TextPosition inputPosition() const override { return position_; }

    void setValidatesOnly() override { layout_.setValidatesOnly(); }
    // Which byte scanner finds the ends of text runs (the tests compare the two).
    void setScanPath(ByteScan::Path path) { scanPath_ = path; }

    // Why text whose first bytes are these is not UTF-8 (a UTF-16 or UTF-32 byte-order mark, or the
    // UTF-16 or UTF-32 form of "<"), as a sentence; absent for any other start. Needs four bytes,
    // or fewer when they rule out those forms already (heldHeadLength tells how many to wait for).
    static std::optional<std::string> foreignStart(ByteView head);
    static size_t heldHeadLength(ByteView head);
    // Why a document whose XML declaration names this encoding is not read here: absent for UTF-8
    // and for the single-byte encodings whose first 128 codes are ASCII, whose markup reads the same.
    static std::optional<std::string> foreignDeclaredEncoding(std::string_view name);
    // The encoding the declaration (its bytes from "<?" to "?>") names; absent when it names none.
    static std::optional<std::string> declaredEncoding(ByteView declaration);

private:
    void feedSlice(ByteView bytes);
    void settleHead();
    template <class Scan> void feedWith(ByteView bytes);
    template <class Scan> void consumeContent(const uint8_t*& p, const uint8_t* end);
    template <class Scan> void consumeContentRun(const uint8_t*& p, const uint8_t* end);
    template <class Scan> void consumeTopLevelRun(const uint8_t*& p, const uint8_t* stop);
    // At "<": a start tag, end tag or comment that lies whole within the slice and is well formed
    // is taken at once, from its bytes where they lie; anything else is left to the byte-by-byte
    // rules (false, nothing consumed).
    template <class Scan> bool takeWholeMarkup(const uint8_t*& p, const uint8_t* end);
    template <class Scan> bool takeWholeStartTag(const uint8_t*& p, const uint8_t* end);
    template <class Scan> bool takeWholeEndTag(const uint8_t*& p, const uint8_t* end);
    bool takeWholeComment(const uint8_t*& p, const uint8_t* end);
    // The constructs at p that those take: where each ends, or null when it is not whole and well
    // formed within the slice (then nothing is consumed). An end tag must close the innermost open
    // element.
    template <class Scan> const uint8_t* parseStartTag(const uint8_t* p, const uint8_t* end, XMLTagShape& tag) const;
    const uint8_t* parseEndTag(const uint8_t* p, const uint8_t* end) const;
    static const uint8_t* parseComment(const uint8_t* p, const uint8_t* end);
    // After a start tag read whole: its text, if any, and end tag too (the leaf's end; close is
    // where its end tag begins), when they lie whole within the slice.
    template <class Scan>
    const uint8_t* parseLeaf(const XMLTagShape& tag, const uint8_t* end, bool& hasCharacters, const uint8_t*& close) const;
    // Inside an element, text runs and whole constructs from p, validated and (when writes) written
    // at once through the layout's direct writing, with positions counted only where it stops, as
    // in consumeContent. Stops before anything else (a cut or long run or construct, other
    // markup, an error) and once no element is open; returns where it stopped.
    template <class Scan, bool writes> const uint8_t* scanContent(const uint8_t* p, const uint8_t* end);
    // While content is taken a run or construct at a time the position is left behind, at
    // countedTo_, and the elements opened meanwhile get only their offsets; this counts them all
    // up to to.
    template <class Scan> void resolvePositions(const uint8_t* to);
    // Elements whose position is not counted are not packed: past a bound of them they are counted.
    template <class Scan> void resolvePositionsIfDue(const uint8_t* at) {
        if (!openElements_.needsResolving()) return;
        resolvePositions<Scan>(at);
        countedTo_ = at;
        openElements_.setUnresolvedFrom(openElements_.size());
    }
    // The position of a byte of the content being taken, its offset alone.
    TextPosition uncountedPosition(const uint8_t* at) const {
        TextPosition position = position_;
        position.offset += at - countedTo_;
        return position;
    }
    __attribute__((always_inline)) void startElement(const XMLEvent& tag, const TextPosition& at) {
        if (!tag.isSelfClosing) pushOpenElement(tag.bytesIn(tag.name), at);
        layout_.handle(tag);
        hasNode_ = true;
        scanning_ = Scanning::content;
    }
    void consumeMarkupOpen(uint8_t byte);
    void consumeBang(uint8_t byte);
    void consumeMarkupBody(uint8_t byte);
    void endMarkup();
    void consumeStartTag(uint8_t byte);
    void finishStartTag(bool selfClosing);
    void consumeEndTag(uint8_t byte);
    void finishEndTag();
    void beginMarkup(XMLMarkup kind, Scanning scanning);
    // Passes the text run held so far; while content is taken a run at a time, resumeAt is where
    // the input goes on after it.
    void passText(const uint8_t* resumeAt = nullptr) {
        if (!text_.empty()) passHeldText(resumeAt);
        textHasCharacters_ = false;
    }
    void passHeldText(const uint8_t* resumeAt);
    void passMarkup();
    const char* unfinishedDescription() const;
    [[noreturn]] void fail(std::string message, const TextPosition& at) const;
    [[noreturn]] void failEndTag() const;

    // Over-long tags (beyond tagLimit_).
    void appendToTag(uint8_t byte);
    void truncateStartTag();
    void noteTruncatedAttributeByte(uint8_t byte, TagPart part);
    void appendToEndTag(uint8_t byte);

    __attribute__((always_inline)) void pushOpenElement(ByteView name, const TextPosition& at) {
        openElements_.push_back({uint64_t(name.size()), at});
        openNames_.append(name);
    }
    // An element opened in content being taken, whose position gets only its offset for now.
    __attribute__((always_inline)) void pushUncountedOpenElement(ByteView name, const uint8_t* at) {
        // Stored field by field: an entry built whole and then copied would be read back before
        // its stores are done.
        NestingStack::Entry& opened = openElements_.emplace_back();
        opened.payload = uint64_t(name.size());
        opened.position.offset = position_.offset + (at - countedTo_);
        openNames_.append(name);
    }
    __attribute__((always_inline)) void popOpenElement() {
        openNames_.truncate(openNames_.size() - size_t(openElements_.back().payload));
        openElements_.pop_back();
    }
    __attribute__((always_inline)) ByteView innermostName() const {
        const size_t length = size_t(openElements_.back().payload);
        return ByteView(openNames_).subspan(openNames_.size() - length, length);
    }
    bool innermostNameIs(ByteView name) const;

    ByteOrderMarkReader byteOrderMark_;
    // The first bytes, held until they show whether the text is UTF-16 or UTF-32.
    Bytes head_;
    bool headSettled_ = false;
    // The XML declaration's bytes while the processing instruction at the start is read (at most
    // declarationLimit); collecting ends with it.
    Bytes declaration_;
    bool collectsDeclaration_ = false;
    XMLLayout layout_;
    int64_t tagLimit_;
    TextPosition position_;
    TextPosition markupStart_;
    Scanning scanning_ = Scanning::content;
    int cdataMatched_ = 0;
    int dashes_ = 0;  // also "]" in CDATA
    bool afterQuestionMark_ = false;
    XMLDeclarationScanner declarationScanner_;
    TagPart tagPart_ = TagPart::name;
    int64_t attributeStart_ = 0;
    ByteRange attributeName_;
    uint8_t valueQuote_ = 0;
    int64_t valueStart_ = 0;
    bool endTagAfterName_ = false;
    Bytes text_;
    bool textHasCharacters_ = false;
    Bytes markup_;
    bool isInMarkup_ = false;
    XMLTag tag_;
    Bytes endTag_;
    Bytes endTagName_;
    // The open elements, innermost last: their name's length (the names lie back to back in
    // openNames_) and the position of their start tag.
    NestingStack openElements_;
    const uint8_t* countedTo_ = nullptr;
    GrowingBytes openNames_;  // the open elements' names back to back
    bool hasNode_ = false;
    bool endsWithNewline_ = false;

    // State of a start tag being copied as read.
    bool tagTruncated_ = false;
    bool truncatedNameComplete_ = false;
    std::optional<bool> truncatedSpaceRule_;
    Bytes truncatedAttributeName_;  // first bytes only
    Bytes truncatedAttributeValue_;
    // State of an end tag whose trailing whitespace is being copied or dropped.
    bool endTagTruncated_ = false;
    bool endTagCopiesRest_ = false;
    bool endTagNameOverflowed_ = false;
    ByteScan::Path scanPath_ = ByteScan::Path::fast;
};

} // namespace quorvex
