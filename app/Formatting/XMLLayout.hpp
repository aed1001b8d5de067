#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Formatting/FormattedOutput.hpp"
#include "Formatting/XMLEvent.hpp"

namespace quorvex {

// Writes the XML formatter's events. Each element's content is either formatted (whitespace
// between child nodes dropped, each child on its own line in the pretty style) or copied verbatim
// (mixed content, CDATA, no child nodes, xml:space="preserve", or inside such an element). Since
// that is known only after reading the content, the events after a start tag are held until the
// question is settled or the held bytes pass the lookahead limit (see Mode::undecided).
class XMLLayout {
public:
    // undecided: the lookahead limit passed before the content showed what it is. Its content is
    // then written as read, with nothing inserted into what may yet prove to be mixed content,
    // until character data makes it verbatim; the elements inside decide for themselves.
    enum class Mode : uint8_t { formatted, verbatim, undecided };

    struct Frame {
        Mode mode;
        bool preservesSpace;
        bool keepsDescendantsVerbatim;
        bool hasWrittenChild;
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
    // Passes the output on when enough of it is ready; all of it is final.
    void handOnIfDue() {
        if (output_.isDue(output_.size())) output_.handOn(output_.take());
    }
    bool isHolding() const { return isHolding_; }
    const std::vector<Frame>& frames() const { return frames_; }

    // From now on nothing is laid out: events are dropped (validation alone).
    void setValidatesOnly() { validatesOnly_ = true; }

    // Routes an event: held while a lookahead is present, else written.
    void handle(const XMLEvent& event) {
        if (validatesOnly_) return;
        if (isHolding_) hold(event);
        else write(event);
    }
    void write(const XMLEvent& event);
    void writeWhitespace(ByteView bytes);
    void writeCharacters(ByteView bytes);
    void writeStartTag(const XMLEvent& tag);
    void writeEndTag(const XMLEvent& tag);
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

    // How a lookahead that passes the limit is settled: formatted once a child has ended without
    // character data before it, else undecided (only whitespace, or a first child still open).
    static Mode limitDecision(const Lookahead& lookahead) {
        return lookahead.hasCompletedChild ? Mode::formatted : Mode::undecided;
    }
    bool innermostIsFormatted() const { return frames_.empty() || frames_.back().mode == Mode::formatted; }
    void writeNodePrefix();
    void writeTag(const XMLEvent& tag);
    void open(std::optional<bool> preservesSpace);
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
    std::vector<Frame> frames_;
    bool isHolding_ = false;
    Bytes heldWhitespace_;
    bool hasWrittenTopLevelNode_ = false;

    // Held events in order; the lookahead holds the records from pendingStart_ on. Releasing it
    // writes them, moving the cursor; a child whose lookahead was settled while it was held gets
    // its frame at once, and one still open holds the rest where it lies. So every held event is
    // looked at once and written once, however deep the nesting.
    std::vector<Record> records_;
    Bytes recordBytes_;
    std::vector<XMLTag::Attribute> recordAttributes_;
    LookaheadQueue lookaheads_;          // the held element, then the elements open inside it
    size_t firstUnexceeded_ = 0;         // lookaheads below this index have passed the limit
    int64_t heldSize_ = 0;               // bytes held so far, counted across releases
    size_t pendingStart_ = 0;
    size_t cursor_ = 0;
    bool replaying_ = false;
    bool lastEndTagWasVerbatim_ = false;
    bool validatesOnly_ = false;
};

// Held events are the commonest work of the layout: defined here so that the formatter's calls,
// each of one known kind, fold.

inline void XMLLayout::store(const XMLEvent& event) {
    // Filled in place: a record assembled aside and then copied is read back before its parts
    // have been stored, which stalls on every event.
    Record& record = records_.emplace_back();
    record.kind = event.kind;
    record.markup = event.markup;
    record.isSelfClosing = event.isSelfClosing;
    record.offset = uint32_t(recordBytes_.size());
    record.length = uint32_t(event.bytes.size());
    record.nameStart = uint32_t(event.name.lowerBound);
    record.nameEnd = uint32_t(event.name.upperBound);
    record.firstAttribute = uint32_t(recordAttributes_.size());
    record.attributeCount = uint32_t(event.attributes.size());
    recordBytes_.insert(recordBytes_.end(), event.bytes.begin(), event.bytes.end());
    if (!event.attributes.empty())
        recordAttributes_.insert(recordAttributes_.end(), event.attributes.begin(), event.attributes.end());
}

inline XMLEvent XMLLayout::recorded(size_t index) const {
    const Record& r = records_[index];
    XMLEvent event{r.kind, ByteView(recordBytes_.data() + r.offset, r.length), {r.nameStart, r.nameEnd},
                   std::span<const XMLTag::Attribute>(recordAttributes_.data() + r.firstAttribute, r.attributeCount),
                   r.isSelfClosing, r.markup};
    return event;
}

inline void XMLLayout::hold(const XMLEvent& event) {
    store(event);
    heldSize_ += event.size();
    if (std::optional<Mode> mode = observe(event, records_.size() - 1)) release(*mode);
}

inline void XMLLayout::settle(size_t position, Mode mode, std::optional<Mode>& heldElement) {
    Lookahead& lookahead = lookaheads_[position];
    if (lookahead.isDecided) return;
    lookahead.isDecided = true;
    if (position == 0) heldElement = mode;
    else records_[lookahead.startTag].decision = mode;
}

inline std::optional<XMLLayout::Mode> XMLLayout::observe(const XMLEvent& event, size_t index) {
    // The innermost open element is the one the event stands directly inside.
    std::optional<Mode> heldElement;
    size_t innermost = lookaheads_.size() - 1;
    switch (event.kind) {
    case XMLEvent::Kind::characters:
        settle(innermost, Mode::verbatim, heldElement);
        break;
    case XMLEvent::Kind::startTag:
        lookaheads_[innermost].hasChild = true;
        if (event.isSelfClosing) lookaheads_[innermost].hasCompletedChild = true;
        else lookaheads_.push_back(Lookahead{index, heldSize_});
        break;
    case XMLEvent::Kind::endTag:
        settle(innermost, lookaheads_[innermost].hasChild ? Mode::formatted : Mode::verbatim, heldElement);
        if (innermost > 0) {
            lookaheads_.pop_back();
            lookaheads_.back().hasCompletedChild = true;
        }
        firstUnexceeded_ = std::min(firstUnexceeded_, lookaheads_.size());
        break;
    case XMLEvent::Kind::markupBegin:
        lookaheads_[innermost].hasChild = true;
        if (event.markup == XMLMarkup::cdata) settle(innermost, Mode::verbatim, heldElement);
        break;
    case XMLEvent::Kind::markupEnd:
        lookaheads_[innermost].hasCompletedChild = true;
        break;
    default:
        break;
    }
    // Outer lookaheads hold more than inner ones, so those past the limit are a bottom run.
    while (firstUnexceeded_ < lookaheads_.size() &&
           heldSize_ - lookaheads_[firstUnexceeded_].sizeAtStart > lookaheadLimit_) {
        settle(firstUnexceeded_, limitDecision(lookaheads_[firstUnexceeded_]), heldElement);
        ++firstUnexceeded_;
    }
    return heldElement;
}

} // namespace quorvex
