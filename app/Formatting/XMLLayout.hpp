#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "Formatting/FormattedOutput.hpp"
#include "Formatting/GrowingBytes.hpp"
#include "Formatting/XMLEvent.hpp"

namespace quorvex {

// Writes the XML formatter's events. Each element's content is either formatted (whitespace
// between child nodes dropped, each child on its own line in the pretty style) or copied verbatim
// (mixed content, CDATA, no child nodes, xml:space="preserve", or inside such an element). That is
// known only after reading the content, until its end tag or the lookahead limit.
//
// Most content is elements only, so an element is first written as formatted (Mode::tentative),
// its output kept back from the output handler, and the bytes and kinds of the events after its
// start tag kept as they pass. A guess proven wrong is mended from what was kept: character data
// after a child rewrites the content as read; the limit passing with the first child still open,
// too much output kept back, or a tag too long to hold hands the element to the lookahead, which
// holds the events until the question is settled (see Mode::undecided) and so bounds what is kept.
class XMLLayout {
public:
    // undecided: the lookahead limit passed before the content showed what it is. Its content is
    // then written as read, with nothing inserted into what may yet prove to be mixed content,
    // until character data makes it verbatim; the elements inside decide for themselves.
    // tentative: written as formatted while not yet known (see above).
    enum class Mode : uint8_t { formatted, tentative, verbatim, undecided };

    // One byte an open element: nesting may be millions of levels deep.
    struct Frame {
        Mode mode : 2;
        bool preservesSpace : 1;
        bool keepsDescendantsVerbatim : 1;
        bool hasWrittenChild : 1;
        bool hasCompletedChild : 1 = false;  // a child node has ended (followed for tentative frames)
    };

    // The question an element's lookahead settles, followed for the held element and, so that a
    // replay never has to look at the same events again, for every element open inside it.
    struct Lookahead {
        size_t startTag;          // its start tag's record (none for the held element itself)
        int64_t sizeAtStart;      // held bytes before its content
        bool hasChild = false;    // a child element or construct stands directly inside
        bool hasCompletedChild = false;  // and one of them has ended: the limit then decides formatted
        bool isDecided = false;
    };

    XMLLayout(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit);

    FormattedOutput& output() { return output_; }
    // Passes the output on when enough of it is final: all of it, or what lies before the first
    // tentative element's content.
    __attribute__((always_inline)) void handOnIfDue() {
        if (output_.size() >= handOnAt_) handOnNow();
    }
    void setOutputHandler(std::function<void(Bytes)> handler, int64_t threshold) {
        output_.setHandler(std::move(handler), threshold);
        setChecks();
    }
    // The final output; what follows it stays.
    Bytes takeOutput();
    bool isHolding() const { return isHolding_; }
    const GrowingStack<Frame>& frames() const { return frames_; }

    // From now on nothing is laid out: events are dropped (validation alone).
    void setValidatesOnly() { validatesOnly_ = true; }

    // The formatter's current slice: event bytes that lie in it, one after another, are kept by
    // reference until it ends, and copied only then.
    void beginSlice(ByteView bytes) {
        sliceBegin_ = bytes.data();
        sliceEnd_ = bytes.data() + bytes.size();
    }
    void endSlice() {
        flushView();
        runStart_ = nullptr;
        sliceBegin_ = sliceEnd_ = nullptr;
    }
    // Every event handled from now until endInputRun is the input's next bytes, from at on: they
    // are kept, if at all, by copying the stretch when needed rather than event by event.
    void beginInputRun(const uint8_t* at) {
        flushView();
        runStart_ = at;
        runConsumed_ = consumed_;
    }
    void endInputRun() {
        flushView();
        runStart_ = nullptr;
    }

    // Routes an event: held while a lookahead is present, else written.
    __attribute__((always_inline)) void handle(const XMLEvent& event) {
        if (validatesOnly_) return;
        // A construct's first bytes come after its begin event: kept content that ends there
        // does not show the construct (see handToLookahead).
        if (event.kind == XMLEvent::Kind::markupBegin) {
            lastMarkupBegin_ = event.markup;
            markupBeganAt_ = consumed_;
        }
        // Counted while lookahead handles kept events again too, when nothing is tentative: only
        // the differences within a tentative element's content count.
        consumed_ += event.size();
        if (tentatives_.empty()) return route(event);
        keep(event.bytes.data(), event.bytes.size());
        route(event);
        if (consumed_ > checkAtConsumed_ || output_.size() > checkAtOutputSize_) checkTentatives();
    }
    // A comment read whole: its three events, at once when nothing would look at the layout
    // between them.
    __attribute__((always_inline)) void handleComment(ByteView comment) {
        if (!validatesOnly_) writeComment(comment);
    }
    bool validatesOnly() const { return validatesOnly_; }

    // Direct writing, for the formatter's loop over content that lies whole in the current slice,
    // while an input run is under way (beginInputRun), nothing is held and an element is open:
    // each call takes one construct read whole (a text run, a start tag, a leaf, an end tag, a
    // comment), writes it at once where that is simple, and else passes it on as its events. The
    // output is what the events would make. A call may begin a hold (isHolding), which ends it.
    bool acceptsDirect() const { return !validatesOnly_ && !isHolding_ && !frames_.empty(); }
    void directText(ByteView bytes, bool hasCharacters);
    void directStartTag(const XMLTagShape& tag);
    // An element of one text run at most, "<name>text</name>": its start tag, text (perhaps none)
    // and end tag, which lie one after another and end at end. Written at once when they would be
    // copied as read one by one; else nothing is done and false answered.
    bool directLeaf(const XMLTagShape& tag, bool hasCharacters, size_t textLength, const uint8_t* end);
    void directEndTag(ByteView raw, int64_t nameLength) {
        consumed_ += int64_t(raw.size());
        writeEndTag(raw, 2 + nameLength);
        checkAfterEvent();
    }
    void directComment(ByteView comment);
    // A text run, each kind routed on its own.
    __attribute__((always_inline)) void handleText(bool hasCharacters, ByteView bytes) {
        if (hasCharacters) handle(XMLEvent{XMLEvent::Kind::characters, bytes});
        else handle(XMLEvent{XMLEvent::Kind::whitespace, bytes});
    }
    // Holding is the rarer case: out of line, so that the formatter's calls, each of one known
    // kind, fold to the write operation of that kind.
    __attribute__((always_inline)) void route(const XMLEvent& event) {
        if (isHolding_) holdOutOfLine(event);
        else write(event);
    }
    void holdOutOfLine(const XMLEvent& event);
    __attribute__((always_inline)) void write(const XMLEvent& event) {
        switch (event.kind) {
        case XMLEvent::Kind::whitespace: writeWhitespace(event.bytes); break;
        case XMLEvent::Kind::characters: writeCharacters(event.bytes); break;
        case XMLEvent::Kind::startTag: writeStartTag(event); break;
        case XMLEvent::Kind::endTag: writeEndTag(event.bytes, event.name.upperBound); break;
        case XMLEvent::Kind::markupBegin: writeMarkupBegin(event.markup); break;
        case XMLEvent::Kind::markupBytes: output_.write(event.bytes); break;
        case XMLEvent::Kind::markupEnd:
            if (!frames_.empty()) frames_.back().hasCompletedChild = true;
            break;
        }
    }
    void writeWhitespace(ByteView bytes);
    void writeCharacters(ByteView bytes);
    void writeStartTag(const XMLEvent& tag);
    // An end tag as read, its name ending at nameEnd.
    void writeEndTag(ByteView raw, int64_t nameEnd);
    void writeMarkupBegin(XMLMarkup kind);

    // Adds an event to the lookahead and settles it when possible.
    void hold(const XMLEvent& event);
    // Settles the lookahead and replays what it held.
    void release(Mode mode);

    // Writes the start of a start tag whose stored bytes are cut short (see XMLFormatter); settles
    // any lookahead first, as holding the whole tag would.
    void writeTruncatedStartTag(ByteView raw);
    // Opens the element of such a tag once its end is known.
    void openTruncatedStartTag(std::optional<bool> preservesSpace) {
        if (!validatesOnly_) open(preservesSpace);
    }
    // Writes an end tag whose trailing whitespace is still being read. Returns whether it was
    // written verbatim (the rest must follow as read) or normalised (the rest is dropped).
    bool writeTruncatedEndTag(const XMLEvent& head);

private:
    void writeComment(ByteView comment);
    __attribute__((noinline)) void handOnNow() { output_.handOn(takeOutput()); }
    // Whether bytes lie in the current slice with at least 2 * FormattedOutput::shortLength bytes
    // of it from their start (see FormattedOutput::writeNode).
    bool isOverReadable(const uint8_t* bytes) const {
        return uintptr_t(bytes) >= uintptr_t(sliceBegin_) &&
               uintptr_t(bytes) + 2 * FormattedOutput::shortLength <= uintptr_t(sliceEnd_);
    }
    // After an event that tentative elements may have to look at (see handle).
    void checkAfterEvent() {
        if (consumed_ > checkAtConsumed_ || output_.size() > checkAtOutputSize_) checkTentatives();
    }
    // A start tag written directly, as writeStartTag writes one of this shape.
    bool wraps(const XMLTagShape& tag) const {
        return style_ == FormattingStyle::pretty && options_.lineWidth > 0 &&
               int64_t(frames_.size()) * output_.columnsPerLevel() + FormattedOutput::columns(tag.bytes, options_) >
                   options_.lineWidth;
    }
    // An element's frame, as open() gives it when the tag sets no xml:space rule.
    void openUnruled(Frame parent, bool contentBeginsWithCharacters);
    // A held event, its bytes and attributes stored in the layout's own buffers.
    struct Record {
        XMLEvent::Kind kind;
        XMLMarkup markup;
        bool isSelfClosing;
        std::optional<Mode> decision;  // start tags: how the element's lookahead was settled
        uint32_t offset;
        uint32_t length;
        uint32_t nameStart;
        uint32_t nameEnd;
        uint32_t firstAttribute;
        uint32_t attributeCount;
    };

    // The open lookaheads: an array dropped from the front by moving its start, compacted once
    // the dropped part is the larger, so indexing is plain and every operation amortised constant.
    class LookaheadQueue {
    public:
        size_t size() const { return items_.size() - head_; }
        Lookahead& operator[](size_t index) { return items_[head_ + index]; }
        Lookahead& front() { return items_[head_]; }
        Lookahead& back() { return items_.back(); }
        std::vector<Lookahead>::iterator begin() { return items_.begin() + std::ptrdiff_t(head_); }
        std::vector<Lookahead>::iterator end() { return items_.end(); }
        void push_back(const Lookahead& lookahead) { items_.push_back(lookahead); }
        void pop_back() { items_.pop_back(); }
        void clear() {
            items_.clear();
            head_ = 0;
        }
        void dropFront(size_t count) {
            head_ += count;
            if (head_ > size()) {
                items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(head_));
                head_ = 0;
            }
        }

    private:
        std::vector<Lookahead> items_;
        size_t head_ = 0;
    };

    // An element written as formatted before its content is known: where its content begins in
    // the output and in the input (counted in event bytes).
    struct Tentative {
        size_t frame;
        FormattedOutput::Mark output;  // offsets counted from the start of all output
        int64_t content;
    };

    // How a lookahead that passes the limit is settled: formatted once a child has ended without
    // character data before it, else undecided (only whitespace, or a first child still open).
    static Mode limitDecision(const Lookahead& lookahead) {
        return lookahead.hasCompletedChild ? Mode::formatted : Mode::undecided;
    }
    bool innermostIsFormatted() const { return frames_.empty() || frames_.back().mode <= Mode::tentative; }
    int64_t finalSize() const {
        return tentatives_.empty() ? output_.size() : tentatives_[firstTentative_].output.size - takenSize_;
    }
    // Keeps the bytes of events, which follow one another in the input: within an input run they
    // are kept as a stretch of it (see beginInputRun), else as a view of the current slice while
    // they lie in it one after another, else copied.
    __attribute__((always_inline)) void keep(const uint8_t* bytes, size_t count) {
        if (runStart_ || count == 0) return;
        if (bytes == viewEnd_ && count <= size_t(sliceEnd_ - bytes)) {
            viewEnd_ += count;
            return;
        }
        keepApart(bytes, count);
    }
    void keepApart(const uint8_t* bytes, size_t count);
    void flushView() {
        if (runStart_) return flushInputRun();
        if (viewBegin_ == viewEnd_) return;
        keptBytes_.insert(keptBytes_.end(), viewBegin_, viewEnd_);
        viewBegin_ = viewEnd_ = nullptr;
    }
    void flushInputRun();
    void beginTentative();
    void checkTentatives();
    // When the first tentative element is next to be looked at (see handle).
    void setChecks();
    void settleFirstTentative();
    void dropFirstTentative();
    void dropLastTentative();
    void forgetKept();
    void rewriteAsRead(int64_t end);
    void handToLookahead();
    void beginHolding();
    void rollBack(const FormattedOutput::Mark& mark);
    // Handles again the events that made kept content (read well formed, from an element's content
    // on): text in runs of xmlRunLimit, tags, and constructs, the last perhaps unfinished.
    void rehandle(ByteView content);
    __attribute__((always_inline)) void writeNodePrefix() {
        const bool pretty = style_ == FormattingStyle::pretty;
        if (frames_.empty()) return writeTopLevelPrefix(pretty);
        if (pretty) output_.writeLineBreak(int64_t(frames_.size()));
        frames_.back().hasWrittenChild = true;
    }
    void writeTopLevelPrefix(bool pretty);
    void writeTag(const XMLEvent& tag);
    void open(std::optional<bool> preservesSpace, bool contentBeginsWithCharacters = false);
    void beginLookahead();
    int64_t inlineColumns(const XMLEvent& tag) const;
    void store(const XMLEvent& event);
    XMLEvent recorded(size_t index) const;
    std::optional<Mode> observe(const XMLEvent& event, size_t index);
    void settle(size_t position, Mode mode, std::optional<Mode>& heldElement);
    void discardWrittenRecords();

    FormattingStyle style_;
    FormattingOptions options_;
    int64_t lookaheadLimit_;
    FormattedOutput output_;
    GrowingStack<Frame> frames_;
    bool isHolding_ = false;
    GrowingBytes heldWhitespace_;
    bool hasWrittenTopLevelNode_ = false;

    // Held events in order; the lookahead holds the records from pendingStart_ on. Releasing it
    // writes them, moving the cursor; a child whose lookahead was settled while it was held gets
    // its frame at once, and one still open holds the rest where it lies. So every held event is
    // looked at once and written once, however deep the nesting.
    std::vector<Record> records_;
    Bytes recordBytes_;
    std::vector<XMLTag::Attribute> recordAttributes_;
    std::vector<XMLTag::Attribute> directAttributes_;  // of a start tag written directly as its event
    LookaheadQueue lookaheads_;          // the held element, then the elements open inside it
    size_t firstUnexceeded_ = 0;         // lookaheads below this index have passed the limit
    int64_t heldSize_ = 0;               // bytes held so far, counted across releases
    size_t pendingStart_ = 0;
    size_t cursor_ = 0;
    bool replaying_ = false;
    bool lastEndTagWasVerbatim_ = false;
    bool validatesOnly_ = false;

    // Tentative elements, outermost first; those before firstTentative_ are settled. The bytes of
    // the events since the first one's content began are kept, in keptBytes_ followed by the view
    // of the current slice: they are that content as read, from which its events can be told
    // again. Tentative elements and a lookahead are never present together: an element becomes
    // tentative only while nothing is held.
    std::vector<Tentative> tentatives_;
    size_t firstTentative_ = 0;
    Bytes keptBytes_;
    int64_t firstKeptByte_ = 0;    // where the first kept byte lies, counted like consumed_
    const uint8_t* viewBegin_ = nullptr;
    const uint8_t* viewEnd_ = nullptr;
    const uint8_t* sliceBegin_ = nullptr;
    const uint8_t* sliceEnd_ = nullptr;
    const uint8_t* runStart_ = nullptr;  // see beginInputRun
    int64_t runConsumed_ = 0;      // consumed_ where the input run starts
    int64_t consumed_ = 0;         // bytes of every event received
    int64_t markupBeganAt_ = -1;   // consumed_ at the last markupBegin
    XMLMarkup lastMarkupBegin_ = XMLMarkup::comment;
    int64_t takenSize_ = 0;        // output taken so far
    int64_t rewritten_ = 0;        // bytes rewritten as read since the first tentative element changed
    int64_t tentativeBound_;       // the most output kept back, and the most rewritten
    int64_t checkAtConsumed_ = std::numeric_limits<int64_t>::max();
    int64_t checkAtOutputSize_ = std::numeric_limits<int64_t>::max();
    int64_t handOnAt_ = std::numeric_limits<int64_t>::max();  // the output size that makes the final output due
    bool rehandling_ = false;      // kept events are handed to the lookahead
};

// Direct writing is in line: the formatter's loop calls it for every construct.

__attribute__((always_inline)) inline void XMLLayout::directText(ByteView bytes, bool hasCharacters) {
    if (frames_.back().mode != Mode::verbatim) {
        return handle(XMLEvent{hasCharacters ? XMLEvent::Kind::characters : XMLEvent::Kind::whitespace, bytes});
    }
    consumed_ += int64_t(bytes.size());
    if (hasCharacters) heldWhitespace_.clear();
    output_.write(bytes);
    checkAfterEvent();
}

inline void XMLLayout::openUnruled(Frame parent, bool contentBeginsWithCharacters) {
    if (parent.keepsDescendantsVerbatim || parent.preservesSpace) {
        frames_.push_back(Frame{Mode::verbatim, !parent.keepsDescendantsVerbatim || parent.preservesSpace,
                                parent.keepsDescendantsVerbatim, false});
    } else if (contentBeginsWithCharacters) {
        // Mixed content from its first byte: verbatim at once, as its character data would make a
        // tentative element (nothing comes between).
        frames_.push_back(Frame{Mode::verbatim, false, true, false});
        output_.write(heldWhitespace_);
        heldWhitespace_.clear();
    } else {
        beginTentative();
    }
}

__attribute__((always_inline)) inline void XMLLayout::directStartTag(const XMLTagShape& tag) {
    Frame& parent = frames_.back();
    const bool formatted = parent.mode <= Mode::tentative;
    // An xml:space rule, whitespace to normalise or attributes to wrap: the event's way.
    if (tag.maySetSpace || (formatted && (!tag.isInLayoutForm || (tag.attributeCount >= 2 && wraps(tag))))) {
        XMLEvent event = XMLEvent::startTagOf(tag.bytes, directAttributes_);
        event.contentBeginsWithCharacters = tag.contentBeginsWithCharacters;
        return handle(event);
    }
    consumed_ += int64_t(tag.bytes.size());
    if (formatted) {
        heldWhitespace_.clear();
        parent.hasWrittenChild = true;
    }
    output_.writeNode(formatted && style_ == FormattingStyle::pretty ? int64_t(frames_.size()) : -1, tag.bytes,
                      isOverReadable(tag.bytes.data()));
    if (tag.isSelfClosing) parent.hasCompletedChild = true;
    else openUnruled(parent, tag.contentBeginsWithCharacters);
    checkAfterEvent();
}

__attribute__((always_inline)) inline bool XMLLayout::directLeaf(const XMLTagShape& tag, bool hasCharacters, size_t textLength, const uint8_t* end) {
    // The element is verbatim (see open): at once with character data, by its end tag without it,
    // its whitespace, which its own limit must not settle first, written as read. Inside formatted
    // content it comes after its line break, when its start tag too is written as read; inside
    // content kept verbatim, as it is.
    Frame& parent = frames_.back();
    const bool formatted = parent.mode <= Mode::tentative;
    const bool keepsAsRead = parent.keepsDescendantsVerbatim || parent.preservesSpace;
    if (formatted ? keepsAsRead || tag.attributeCount > 1 || !tag.isInLayoutForm
                  : parent.mode != Mode::verbatim || !keepsAsRead) {
        return false;
    }
    if (tag.maySetSpace || (!hasCharacters && int64_t(textLength) > lookaheadLimit_)) return false;
    const ByteView leaf(tag.bytes.data(), size_t(end - tag.bytes.data()));
    const int64_t count = int64_t(leaf.size());
    const int64_t levels = formatted && style_ == FormattingStyle::pretty ? int64_t(frames_.size()) : -1;
    // Event by event, tentative elements would be looked at after each; written at once, the leaf
    // must not reach the point where they are (sizes only grow meanwhile).
    const int64_t prefix = levels >= 0 ? output_.lineBreakLength(levels) : 0;
    if (consumed_ + count > checkAtConsumed_ || output_.size() + prefix + count > checkAtOutputSize_) return false;
    consumed_ += count;
    // Whitespace in verbatim content is written as it comes, leaving what is held.
    if (formatted || hasCharacters) heldWhitespace_.clear();
    output_.writeNode(levels, leaf, isOverReadable(leaf.data()));
    if (formatted) parent.hasWrittenChild = true;
    lastEndTagWasVerbatim_ = true;
    parent.hasCompletedChild = true;
    return true;
}

__attribute__((always_inline)) inline void XMLLayout::directComment(ByteView comment) {
    Frame& parent = frames_.back();
    const bool formatted = parent.mode <= Mode::tentative;
    const int64_t count = int64_t(comment.size());
    const int64_t levels = formatted && style_ == FormattingStyle::pretty ? int64_t(frames_.size()) : -1;
    // As for a leaf, tentative elements must not be due for a look partway (sizes only grow).
    const int64_t prefix = levels >= 0 ? output_.lineBreakLength(levels) : 0;
    if (consumed_ + count > checkAtConsumed_ || output_.size() + prefix + count > checkAtOutputSize_) {
        return writeComment(comment);
    }
    consumed_ += count;
    if (formatted) {
        heldWhitespace_.clear();
        parent.hasWrittenChild = true;
    }
    output_.writeNode(levels, comment, isOverReadable(comment.data()));
    parent.hasCompletedChild = true;
}

inline void XMLLayout::writeEndTag(ByteView raw, int64_t nameEnd) {
    if (!frames_.empty() && frames_.back().mode == Mode::tentative) {
        // Settled by its end: formatted after a child node, else its content (whitespace, if
        // anything) stays as read.
        Frame& frame = frames_.back();
        dropLastTentative();
        if (frame.hasWrittenChild) {
            frame.mode = Mode::formatted;
        } else {
            frame.mode = Mode::verbatim;
            output_.write(heldWhitespace_);
            heldWhitespace_.clear();
        }
    }
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        const int64_t levels = style_ == FormattingStyle::pretty && !frames_.empty() && frames_.back().hasWrittenChild
                                   ? int64_t(frames_.size()) - 1
                                   : -1;
        if (int64_t(raw.size()) == nameEnd + 1) {
            output_.writeNode(levels, raw, isOverReadable(raw.data()));  // "</name>" as read
        } else {
            if (levels >= 0) output_.writeLineBreak(levels);
            output_.write("</");
            output_.writeWithinLine(raw.subspan(2, size_t(nameEnd - 2)));
            output_.write(uint8_t('>'));
        }
        lastEndTagWasVerbatim_ = false;
    } else {
        output_.writeNode(-1, raw, isOverReadable(raw.data()));
        lastEndTagWasVerbatim_ = true;
    }
    if (!frames_.empty()) frames_.pop_back();
    if (!frames_.empty()) frames_.back().hasCompletedChild = true;
}

} // namespace quorvex
