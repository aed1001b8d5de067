#include "Formatting/XMLLayout.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

XMLLayout::XMLLayout(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit)
    : style_(style), options_(options), lookaheadLimit_(lookaheadLimit), output_(options) {
    // Only the pretty style wraps by column, and it asks for the column only before a tag with two
    // or more attributes.
    if (style == FormattingStyle::pretty) output_.setCountsColumnsWhenAsked();
    else output_.setTracksColumns(false);
}

// MARK: - Writing

void XMLLayout::write(const XMLEvent& event) {
    switch (event.kind) {
    case XMLEvent::Kind::whitespace: writeWhitespace(event.bytes); break;
    case XMLEvent::Kind::characters: writeCharacters(event.bytes); break;
    case XMLEvent::Kind::startTag: writeStartTag(event); break;
    case XMLEvent::Kind::endTag: writeEndTag(event); break;
    case XMLEvent::Kind::markupBegin: writeMarkupBegin(event.markup); break;
    case XMLEvent::Kind::markupBytes: output_.write(event.bytes); break;
    case XMLEvent::Kind::markupEnd: break;
    }
}

void XMLLayout::writeNodePrefix() {
    bool pretty = style_ == FormattingStyle::pretty;
    if (frames_.empty()) {
        if (pretty && hasWrittenTopLevelNode_) output_.writeLineBreak(0);
        hasWrittenTopLevelNode_ = true;
        return;
    }
    if (pretty) output_.writeLineBreak(int64_t(frames_.size()));
    frames_.back().hasWrittenChild = true;
}

void XMLLayout::writeWhitespace(ByteView bytes) {
    if (innermostIsFormatted()) {
        if (int64_t(heldWhitespace_.size()) < lookaheadLimit_) {
            heldWhitespace_.insert(heldWhitespace_.end(), bytes.begin(), bytes.end());
        }
    } else {
        output_.write(bytes);
    }
}

void XMLLayout::writeCharacters(ByteView bytes) {
    if (!frames_.empty() && frames_.back().mode != Mode::verbatim) {
        // The whitespace before the first character data stays (an undecided element wrote it).
        if (frames_.back().mode == Mode::formatted) output_.write(heldWhitespace_);
        frames_.back().mode = Mode::verbatim;
        frames_.back().keepsDescendantsVerbatim = true;
    }
    heldWhitespace_.clear();
    output_.write(bytes);
}

void XMLLayout::writeMarkupBegin(XMLMarkup kind) {
    if (kind == XMLMarkup::cdata) {
        writeCharacters({});
        return;
    }
    if (!innermostIsFormatted()) return;
    heldWhitespace_.clear();
    writeNodePrefix();
}

void XMLLayout::writeStartTag(const XMLEvent& tag) {
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        writeNodePrefix();
        writeTag(tag);
    } else {
        output_.write(tag.bytes);
    }
    if (!tag.isSelfClosing) open(XMLTag::preservesSpace(tag.bytes, tag.attributes));
}

void XMLLayout::open(std::optional<bool> preservesSpace) {
    if (!preservesSpace && frames_.empty()) {
        beginLookahead();
        return;
    }
    bool rule = preservesSpace ? *preservesSpace : frames_.back().preservesSpace;
    if (!frames_.empty() && frames_.back().keepsDescendantsVerbatim) {
        frames_.push_back({Mode::verbatim, rule, true, false});
    } else if (rule) {
        frames_.push_back({Mode::verbatim, true, false, false});
    } else {
        beginLookahead();
    }
}

int64_t XMLLayout::inlineColumns(const XMLEvent& tag) const {
    int64_t columns = 1 + FormattedOutput::columns(tag.bytesIn(tag.name), options_);
    for (const XMLTag::Attribute& attribute : tag.attributes) {
        columns += 2 + FormattedOutput::columns(tag.bytesIn(attribute.name), options_) +
                   FormattedOutput::columns(tag.bytesIn(attribute.value), options_);
    }
    return columns + (tag.isSelfClosing ? 2 : 1);
}

namespace {
// Whether a start tag is written as it was read: one space before each attribute, "=" right after
// its name, and nothing more before ">" or "/>".
bool isInLayoutForm(const XMLEvent& tag) {
    int64_t at = tag.name.upperBound;
    for (const XMLTag::Attribute& attribute : tag.attributes) {
        if (attribute.name.lowerBound != at + 1 || tag.bytes[size_t(at)] != ' ' ||
            attribute.value.lowerBound != attribute.name.upperBound + 1) {
            return false;
        }
        at = attribute.value.upperBound;
    }
    return at + (tag.isSelfClosing ? 2 : 1) == int64_t(tag.bytes.size());
}
} // namespace

void XMLLayout::writeTag(const XMLEvent& tag) {
    // A tag in the form it is written in is copied whole; its columns on one line are its own.
    const bool asRead = isInLayoutForm(tag);
    bool wrap = style_ == FormattingStyle::pretty && options_.lineWidth > 0 && tag.attributes.size() >= 2 &&
                output_.column() + (asRead ? FormattedOutput::columns(tag.bytes, options_) : inlineColumns(tag)) >
                    options_.lineWidth;
    if (asRead && !wrap) {
        output_.write(tag.bytes);
        return;
    }
    output_.write(uint8_t('<'));
    ByteView name = tag.bytesIn(tag.name);
    output_.writeWithinLine(name);
    int64_t alignment = wrap ? FormattedOutput::columns(name, options_) + 2 : 0;
    for (size_t i = 0; i < tag.attributes.size(); ++i) {
        const XMLTag::Attribute& attribute = tag.attributes[i];
        if (i == 0 || !wrap) {
            output_.write(uint8_t(' '));
        } else {
            // Later attributes start under the first one.
            output_.writeLineBreak(int64_t(frames_.size()));
            for (int64_t s = 0; s < alignment; ++s) output_.write(uint8_t(' '));
        }
        output_.writeWithinLine(tag.bytesIn(attribute.name));
        output_.write(uint8_t('='));
        output_.write(tag.bytesIn(attribute.value));
    }
    output_.write(tag.isSelfClosing ? std::string_view("/>") : std::string_view(">"));
}

void XMLLayout::writeEndTag(const XMLEvent& tag) {
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        if (style_ == FormattingStyle::pretty && !frames_.empty() && frames_.back().hasWrittenChild) {
            output_.writeLineBreak(int64_t(frames_.size()) - 1);
        }
        if (int64_t(tag.bytes.size()) == tag.name.upperBound + 1) {
            output_.writeWithinLine(tag.bytes);  // "</name>" as read
        } else {
            output_.write("</");
            output_.writeWithinLine(tag.bytesIn(tag.name));
            output_.write(uint8_t('>'));
        }
        lastEndTagWasVerbatim_ = false;
    } else {
        output_.write(tag.bytes);
        lastEndTagWasVerbatim_ = true;
    }
    if (!frames_.empty()) frames_.pop_back();
}

// MARK: - Lookahead

namespace {
constexpr size_t noRecord = size_t(-1);
}

void XMLLayout::beginLookahead() {
    if (!replaying_) {
        isHolding_ = true;
        pendingStart_ = records_.size();
        lookaheads_.clear();
        lookaheads_.push_back(Lookahead{noRecord, heldSize_});
        firstUnexceeded_ = 0;
        return;
    }
    // The start tag just replayed: its lookahead was followed while it was held.
    size_t index = cursor_ - 1;
    if (std::optional<Mode> decision = records_[index].decision) {
        frames_.push_back({*decision, false, *decision == Mode::verbatim, false});
        return;
    }
    // Still open and unsettled: it holds everything after its start tag, as held already.
    auto own = std::find_if(lookaheads_.begin(), lookaheads_.end(),
                            [&](const Lookahead& lookahead) { return lookahead.startTag == index; });
    lookaheads_.dropFront(size_t(own - lookaheads_.begin()));
    lookaheads_.front().startTag = noRecord;
    firstUnexceeded_ = 0;  // none inside an unsettled lookahead has passed the limit
    isHolding_ = true;
    pendingStart_ = cursor_;
    cursor_ = records_.size();
}

void XMLLayout::release(Mode mode) {
    isHolding_ = false;
    frames_.push_back({mode, false, mode == Mode::verbatim, false});
    lookaheads_.dropFront(1);
    firstUnexceeded_ = firstUnexceeded_ > 0 ? firstUnexceeded_ - 1 : 0;
    cursor_ = pendingStart_;
    replaying_ = true;
    // A replay can write much more than it held: every held start tag gets its own indented line.
    while (cursor_ < records_.size()) {
        write(recorded(cursor_++));
        handOnIfDue();
    }
    replaying_ = false;
    discardWrittenRecords();
}

void XMLLayout::discardWrittenRecords() {
    if (!isHolding_) {
        records_.clear();
        recordBytes_.clear();
        recordAttributes_.clear();
        lookaheads_.clear();
        pendingStart_ = cursor_ = 0;
        return;
    }
    // Written records before the lookahead's are dropped once they are as many as the held ones,
    // so holding costs no more than twice what is held and each record moves a bounded number of times.
    if (pendingStart_ == 0 || pendingStart_ < records_.size() - pendingStart_) return;
    if (pendingStart_ < records_.size()) {
        const Record& first = records_[pendingStart_];
        uint32_t byteShift = first.offset, attributeShift = first.firstAttribute;
        recordBytes_.erase(recordBytes_.begin(), recordBytes_.begin() + byteShift);
        recordAttributes_.erase(recordAttributes_.begin(), recordAttributes_.begin() + attributeShift);
        records_.erase(records_.begin(), records_.begin() + std::ptrdiff_t(pendingStart_));
        for (Record& record : records_) {
            record.offset -= byteShift;
            record.firstAttribute -= attributeShift;
        }
    } else {
        records_.clear();
        recordBytes_.clear();
        recordAttributes_.clear();
    }
    for (Lookahead& lookahead : lookaheads_) {
        if (lookahead.startTag != noRecord) lookahead.startTag -= pendingStart_;
    }
    pendingStart_ = 0;
    cursor_ = records_.size();
}

void XMLLayout::writeTruncatedStartTag(ByteView raw) {
    if (validatesOnly_) return;
    // Holding a tag longer than the limit would pass the limit of every lookahead.
    while (isHolding_) release(limitDecision(lookaheads_.front()));
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        writeNodePrefix();
    }
    output_.write(raw);
}

bool XMLLayout::writeTruncatedEndTag(const XMLEvent& head) {
    if (validatesOnly_) return false;
    handle(head);
    return lastEndTagWasVerbatim_;
}

} // namespace quorvex
