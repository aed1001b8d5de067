#include "Formatting/JSONLayout.hpp"

#include <utility>

namespace quorvex {

JSONLayout::JSONLayout(FormattingStyle style, const FormattingOptions& options)
    : style_(style), options_(options), output_(options) {
    // Only the pretty style decides anything by column.
    output_.setTracksColumns(style == FormattingStyle::pretty);
}

void JSONLayout::valueStart() {
    switch (place_) {
    case Place::start:
    case Place::afterColon:
        break;
    case Place::afterOpen:
    case Place::afterComma:
        if (style_ == FormattingStyle::pretty) output_.writeLineBreak(depth_);
        break;
    case Place::afterValue:
        // Only between two top-level values.
        output_.writeLineBreak(0);
        break;
    }
}

void JSONLayout::write(const Event& event) {
    switch (event.kind) {
    case EventKind::scalarBegin:
        valueStart();
        place_ = Place::afterValue;
        break;
    case EventKind::scalar:
        valueStart();
        place_ = Place::afterValue;
        [[fallthrough]];
    case EventKind::scalarBytes:
        if (event.columns >= 0 && output_.tracksColumns()) output_.writeWithinLine(event.bytes, event.columns);
        else output_.writeWithinLine(event.bytes);
        break;
    case EventKind::colon:
        output_.write(uint8_t(':'));
        if (style_ == FormattingStyle::pretty) output_.write(uint8_t(' '));
        place_ = Place::afterColon;
        break;
    case EventKind::comma:
        output_.write(uint8_t(','));
        place_ = Place::afterComma;
        break;
    case EventKind::open:
        valueStart();
        if (style_ == FormattingStyle::pretty && options_.lineWidth >= 1) {
            Pending pending = freshPending();
            pending.limit = depth_ > 0 ? options_.lineWidth - 1 : options_.lineWidth;
            pending_ = std::move(pending);
            hold(event);
        } else {
            output_.write(event.bracket);
            ++depth_;
            place_ = Place::afterOpen;
        }
        break;
    case EventKind::close:
        writeClose(event.bracket);
        break;
    }
}

void JSONLayout::writeClose(uint8_t bracket) {
    if (style_ == FormattingStyle::pretty && place_ != Place::afterOpen) output_.writeLineBreak(depth_ - 1);
    output_.write(bracket);
    --depth_;
    place_ = Place::afterValue;
}

void JSONLayout::hold(const Event& event) {
    Pending& pending = *pending_;
    int64_t width = 0;
    uint32_t start = 0, length = 0;
    switch (event.kind) {
    case EventKind::open:
        width = 1;
        ++pending.depth;
        break;
    case EventKind::close:
        width = 1;
        --pending.depth;
        break;
    case EventKind::scalar:
    case EventKind::scalarBytes:
        width = event.columns >= 0 ? event.columns : FormattedOutput::columns(event.bytes, options_);
        start = static_cast<uint32_t>(pending.scalarBytes.size());
        length = static_cast<uint32_t>(event.bytes.size());
        pending.scalarBytes.insert(pending.scalarBytes.end(), event.bytes.begin(), event.bytes.end());
        break;
    case EventKind::colon:
    case EventKind::comma:
        width = separatorWidth();
        break;
    case EventKind::scalarBegin:
        break;
    }
    pending.events.push_back({event.kind, event.bracket, start, length, width});
    pending.width += width;

    if (output_.column() + pending.width > pending.limit) {
        breakHeldContainer();
    } else if (pending.depth == 0) {
        Pending fitted = std::move(pending);
        pending_.reset();
        writeOneLine(fitted);
        recycle(std::move(fitted));
    }
}

JSONLayout::Pending JSONLayout::freshPending() {
    if (spare_.empty()) return Pending{};
    Pending pending = std::move(spare_.back());
    spare_.pop_back();
    pending.events.clear();
    pending.scalarBytes.clear();
    pending.width = 0;
    pending.depth = 0;
    return pending;
}

void JSONLayout::writeOneLine(const Pending& held) {
    for (const HeldEvent& event : held.events) {
        switch (event.kind) {
        case EventKind::open:
        case EventKind::close:
            output_.write(event.bracket);
            break;
        case EventKind::scalar:
        case EventKind::scalarBytes:
            output_.writeWithinLine(ByteView(held.scalarBytes.data() + event.start, event.length), event.columns);
            break;
        case EventKind::colon:
        case EventKind::comma:
            output_.write(uint8_t(event.kind == EventKind::colon ? ':' : ','));
            if (options_.spacesAfterSeparators) output_.write(uint8_t(' '));
            break;
        case EventKind::scalarBegin:
            break;
        }
    }
    place_ = Place::afterValue;
}

void JSONLayout::replay(const Event& event) {
    if (pending_) hold(event);
    else write(event);
}

void JSONLayout::breakHeldContainer() {
    Pending held = std::move(*pending_);
    pending_.reset();
    // The first held event is the opening bracket, whose value start was written before the hold.
    output_.write(held.events.front().bracket);
    ++depth_;
    place_ = Place::afterOpen;
    for (size_t i = 1; i < held.events.size(); ++i) {
        const HeldEvent& event = held.events[i];
        replay(Event{event.kind, event.bracket, ByteView(held.scalarBytes.data() + event.start, event.length),
                     event.columns});
    }
    recycle(std::move(held));
}

} // namespace quorvex
