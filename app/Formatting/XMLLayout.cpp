#include "Formatting/XMLLayout.hpp"

#include <utility>

namespace quorvex {

XMLLayout::XMLLayout(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit)
    : style_(style), options_(options), lookaheadLimit_(lookaheadLimit), output_(options) {}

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
    if (!frames_.empty() && frames_.back().mode == Mode::formatted) {
        frames_.back().mode = Mode::verbatim;
        frames_.back().keepsDescendantsVerbatim = true;
        // The whitespace before the first character data stays.
        output_.write(heldWhitespace_);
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

void XMLLayout::writeStartTag(const XMLTag& tag) {
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        writeNodePrefix();
        writeTag(tag);
    } else {
        output_.write(tag.raw);
    }
    if (!tag.isSelfClosing) open(tag.preservesSpace());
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

int64_t XMLLayout::inlineColumns(const XMLTag& tag) const {
    int64_t columns = 1 + FormattedOutput::columns(tag.bytes(tag.name), options_);
    for (const XMLTag::Attribute& attribute : tag.attributes) {
        columns += 2 + FormattedOutput::columns(tag.bytes(attribute.name), options_) +
                   FormattedOutput::columns(tag.bytes(attribute.value), options_);
    }
    return columns + (tag.isSelfClosing ? 2 : 1);
}

void XMLLayout::writeTag(const XMLTag& tag) {
    bool wrap = style_ == FormattingStyle::pretty && options_.lineWidth > 0 && tag.attributes.size() >= 2 &&
                output_.column() + inlineColumns(tag) > options_.lineWidth;
    output_.write(uint8_t('<'));
    ByteView name = tag.bytes(tag.name);
    output_.write(name);
    int64_t alignment = FormattedOutput::columns(name, options_) + 2;
    for (size_t i = 0; i < tag.attributes.size(); ++i) {
        const XMLTag::Attribute& attribute = tag.attributes[i];
        if (i == 0 || !wrap) {
            output_.write(uint8_t(' '));
        } else {
            // Later attributes start under the first one.
            output_.writeLineBreak(int64_t(frames_.size()));
            for (int64_t s = 0; s < alignment; ++s) output_.write(uint8_t(' '));
        }
        output_.write(tag.bytes(attribute.name));
        output_.write(uint8_t('='));
        output_.write(tag.bytes(attribute.value));
    }
    output_.write(tag.isSelfClosing ? std::string_view("/>") : std::string_view(">"));
}

void XMLLayout::writeEndTag(const XMLEndTag& tag) {
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        if (style_ == FormattingStyle::pretty && !frames_.empty() && frames_.back().hasWrittenChild) {
            output_.writeLineBreak(int64_t(frames_.size()) - 1);
        }
        output_.write("</");
        output_.write(tag.name);
        output_.write(uint8_t('>'));
        lastEndTagWasVerbatim_ = false;
    } else {
        output_.write(tag.raw);
        lastEndTagWasVerbatim_ = true;
    }
    if (!frames_.empty()) frames_.pop_back();
}

std::optional<XMLLayout::Mode> XMLLayout::Pending::observe(const XMLEvent& event) {
    if (std::holds_alternative<XMLEvent::Characters>(event.value)) {
        if (depth == 0) return Mode::verbatim;
    } else if (const XMLTag* tag = std::get_if<XMLTag>(&event.value)) {
        if (depth == 0) hasChild = true;
        if (!tag->isSelfClosing) ++depth;
    } else if (std::holds_alternative<XMLEndTag>(event.value)) {
        // Depth 0: the held element's own end tag.
        if (depth == 0) return hasChild ? Mode::formatted : Mode::verbatim;
        --depth;
    } else if (const auto* begin = std::get_if<XMLEvent::MarkupBegin>(&event.value)) {
        if (depth == 0) {
            hasChild = true;
            if (begin->kind == XMLMarkup::cdata) return Mode::verbatim;
        }
    }
    return std::nullopt;
}

void XMLLayout::hold(XMLEvent event) {
    Pending& pending = *pending_;
    pending.size += event.size();
    std::optional<Mode> mode = pending.observe(event);
    pending.events.push_back(std::move(event));
    if (mode) release(*mode);
    else if (pending.size > lookaheadLimit_) release(Mode::formatted);
}

void XMLLayout::release(Mode mode) {
    std::vector<XMLEvent> events = std::move(pending_->events);
    pending_.reset();
    frames_.push_back({mode, false, mode == Mode::verbatim, false});
    // Released events come before anything still queued from an outer release.
    replayQueue_.insert(replayQueue_.begin(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
    if (replaying_) return;
    replaying_ = true;
    while (!replayQueue_.empty()) {
        XMLEvent event = std::move(replayQueue_.front());
        replayQueue_.pop_front();
        dispatch(event);
    }
    replaying_ = false;
}

void XMLLayout::dispatch(XMLEvent& event) {
    if (pending_) {
        hold(std::move(event));
        return;
    }
    struct Writer {
        XMLLayout& layout;
        void operator()(const XMLEvent::Whitespace& e) { layout.writeWhitespace(e.bytes); }
        void operator()(const XMLEvent::Characters& e) { layout.writeCharacters(e.bytes); }
        void operator()(const XMLTag& e) { layout.writeStartTag(e); }
        void operator()(const XMLEndTag& e) { layout.writeEndTag(e); }
        void operator()(const XMLEvent::MarkupBegin& e) { layout.writeMarkupBegin(e.kind); }
        void operator()(const XMLEvent::MarkupBytes& e) { layout.writeMarkupBytes(e.bytes); }
        void operator()(const XMLEvent::MarkupEnd&) {}
    };
    std::visit(Writer{*this}, event.value);
}

void XMLLayout::settleLookahead() {
    while (pending_) release(Mode::formatted);
}

bool XMLLayout::writeTruncatedStartTag(ByteView raw) {
    // Holding a tag longer than the limit would settle every lookahead as formatted.
    settleLookahead();
    bool verbatim = !innermostIsFormatted();
    if (!verbatim) {
        heldWhitespace_.clear();
        writeNodePrefix();
    }
    output_.write(raw);
    return verbatim;
}

void XMLLayout::openTruncatedStartTag(std::optional<bool> preservesSpace) {
    open(preservesSpace);
}

bool XMLLayout::writeTruncatedEndTag(const XMLEndTag& head) {
    if (pending_) hold(XMLEvent{head});
    else writeEndTag(head);
    return lastEndTagWasVerbatim_;
}

} // namespace quorvex
