#include "Formatting/JSONLayout.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

JSONLayout::JSONLayout(FormattingStyle style, const FormattingOptions& options)
    : style_(style), options_(options), output_(options) {
    // Only the pretty style decides anything by column.
    output_.setTracksColumns(style == FormattingStyle::pretty);
}

void JSONLayout::beginHold() {
    holding_ = true;
    pending_.events.clear();
    pending_.depth = 0;
    pending_.limit = depth_ > 0 ? options_.lineWidth - 1 : options_.lineWidth;
    pending_.start = output_.size();
    pending_.startColumn = output_.column();
}

Bytes JSONLayout::takeOutput() {
    if (!holding_) return output_.take();
    Bytes taken = output_.takeBefore(pending_.start);
    pending_.start = 0;
    return taken;
}

void JSONLayout::hold(const Event& event) {
    Pending& pending = pending_;
    HeldEvent held{event.kind, event.bracket, 0, 0, 0};
    // The one-line form: brackets and scalars as they are, separators with their space.
    switch (event.kind) {
    case EventKind::open:
        output_.write(event.bracket);
        ++pending.depth;
        break;
    case EventKind::close:
        output_.write(event.bracket);
        --pending.depth;
        break;
    case EventKind::scalar:
    case EventKind::scalarBytes:
        held.start = uint32_t(output_.size() - pending.start);
        held.length = uint32_t(event.bytes.size());
        held.columns = event.columns >= 0 ? event.columns : FormattedOutput::columns(event.bytes, options_);
        output_.writeWithinLine(event.bytes, held.columns);
        break;
    case EventKind::colon:
    case EventKind::comma:
        output_.write(uint8_t(event.kind == EventKind::colon ? ':' : ','));
        if (options_.spacesAfterSeparators) output_.write(uint8_t(' '));
        break;
    case EventKind::scalarBegin:
        break;
    }
    pending.events.push_back(held);

    if (output_.column() > pending.limit) {
        breakHeldContainer();
    } else if (pending.depth == 0) {
        // The container closed within the width: its one-line form stands.
        holding_ = false;
        place_ = Place::afterValue;
    }
}

JSONLayout::Pending JSONLayout::takeSpare() {
    if (spare_.empty()) return Pending{};
    Pending spare = std::move(spare_.back());
    spare_.pop_back();
    return spare;
}

void JSONLayout::replay(const Event& event) {
    if (holding_) hold(event);
    else write(event);
}

void JSONLayout::breakHeldContainer() {
    Pending held = takeSpare();
    std::swap(held, pending_);
    holding_ = false;
    // Take the one-line bytes back; the column returns to where the container began.
    output_.takeBack(held.start, held.startColumn, held.bytes);
    // The first held event is the opening bracket, whose value start was written before the hold.
    output_.write(held.events.front().bracket);
    ++depth_;
    place_ = Place::afterOpen;
    for (size_t i = 1; i < held.events.size(); ++i) {
        const HeldEvent& event = held.events[i];
        replay(Event{event.kind, ByteView(held.bytes.data() + event.start, event.length), event.columns, event.bracket});
    }
    spare_.push_back(std::move(held));
}

void JSONLayout::breakDirectHold() {
    std::vector<Token> held;
    if (!directSpare_.empty()) {
        held = std::move(directSpare_.back());
        directSpare_.pop_back();
    }
    held.swap(directTokens_);
    directHolding_ = false;
    output_.truncate(directHold_.start, directHold_.startColumn);
    output_.write(*held.front().bytes);
    ++depth_;
    place_ = Place::afterOpen;
    // A replayed bracket may begin a hold of its own, and break it.
    for (size_t i = 1; i < held.size(); ++i) replayDirect(held[i]);
    held.clear();
    directSpare_.push_back(std::move(held));
}

void JSONLayout::replayDirect(const Token& token) {
    const bool holding = directHolding_;
    switch (token.kind) {
    case EventKind::scalar:
        if (holding) holdScalar(token.bytes, token.length, token.columns);
        else writeScalar(token.bytes, token.length, token.columns);
        break;
    case EventKind::open:
        if (holding) holdOpen(token.bytes, token.resumeState, token.resumeDepth);
        else writeOpen(token.bytes, token.resumeState, token.resumeDepth);
        break;
    case EventKind::close:
        if (holding) holdClose(token.bracket);
        else writeClose(token.bracket);
        break;
    default:
        if (holding) holdSeparator(token.kind);
        else writeSeparator(token.kind);
        break;
    }
}

void JSONLayout::handOnDirect() {
    if (!directHolding_) return output_.handOn(output_.take());
    const int64_t ready = directHold_.before;
    output_.handOn(output_.takeBefore(ready));
    directHold_.before -= ready;
    directHold_.start -= ready;
}

bool JSONLayout::certainlyBreaks(const uint8_t* bracket, int64_t room) const {
    // Looking further than this is rarely worth it: holding the container decides as well.
    constexpr int64_t lookahead = 1024;
    const uint8_t* end = bracket + std::min<int64_t>(directEnd_ - bracket, lookahead);
    const bool countsEveryByte = options_.encoding != TextEncoding::utf8;
    if (room < 0) return true;
    const int64_t columns = scansPortably_ ? ByteScan::Portable::columnsBeforeClose(bracket, end, room, countsEveryByte)
                                           : ByteScan::Fast::columnsBeforeClose(bracket, end, room, countsEveryByte);
    return columns > room;
}

std::optional<JSONLayout::Token> JSONLayout::abandonDirectHold() {
    if (!directHolding_) return std::nullopt;
    directHolding_ = false;
    output_.truncate(directHold_.before, directHold_.beforeColumn);
    place_ = directHold_.placeBefore;
    Token opening = directTokens_.front();
    directTokens_.clear();
    return opening;
}

} // namespace quorvex
