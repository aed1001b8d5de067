#include "Formatting/JSONLayout.hpp"

#include <algorithm>
#include <utility>

#include "Formatting/JSONFormatter.hpp"

namespace quorvex {

JSONLayout::JSONLayout(FormattingStyle style, const FormattingOptions& options)
    : style_(style), options_(options), output_(options) {
    // Only the pretty style decides anything by column.
    output_.setTracksColumns(style == FormattingStyle::pretty);
    directRoom_ = 2 * (output_.lineBreakRoom() + JSONFormatter::scalarPieceLimit + 4 * FormattedOutput::shortLength);
    // A comma, then the deepest line break written at once.
    const auto breakLength = std::size_t(output_.lineBreakLength(FormattedOutput::maxLevelsAtOnce));
    commaBreak_.resize(1 + breakLength);
    commaBreak_[0] = ',';
    std::copy_n(output_.lineStart(), breakLength, commaBreak_.begin() + 1);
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

std::optional<JSONLayout::Resume> JSONLayout::attendDirect() {
    if (directHolding_ && output_.column() > directLimit_) {
        // Past the width: the container is written broken, from its opening bracket on.
        endDirectHold();
        output_.truncate(directHold_.start, directHold_.startColumn);
        directBreaks_ = directHold_.opening.bracket;
        return directHold_.opening;
    }
    // The output is handed on before each step that finds it due, so a hold never begins with
    // a due output before it: all of it is handed on once nothing is held.
    if (!directHolding_ && output_.isDue(output_.size())) output_.handOn(output_.take());
    output_.makeRoom(directRoom_);
    directFreeCeiling_ = std::min(output_.size() + output_.room() - int64_t(directRoom_), output_.threshold() - 1);
    // A hold past its room in bytes but not in columns (characters of several bytes) has its
    // column looked at after every step.
    directCeiling_ = directHolding_ ? std::min(directFreeCeiling_, output_.size()) : directFreeCeiling_;
    return std::nullopt;
}

bool JSONLayout::certainlyBreaks(const uint8_t* bracket, int64_t room) {
    if (room < 0) return true;
    // A container that closes within two blocks after its bracket takes at most its 33 bytes and
    // a space after each separator among them: where that fits, it cannot break.
    if (room >= 2 * 32 && uintptr_t(bracket) < directBlocksEnd_ &&
        (scansPortably_ ? ByteScan::Portable::closesWithinTwoBlocks(bracket) : ByteScan::Fast::closesWithinTwoBlocks(bracket))) {
        return false;
    }
    // Looking further than this is rarely worth it: holding the container decides as well.
    constexpr int64_t lookahead = 1024;
    const uint8_t* end = bracket + std::min<int64_t>(directEnd_ - bracket, lookahead);
    // Printable ASCII bytes are a column each, inside strings or not; the rest may be blanks.
    const bool spaced = options_.spacesAfterSeparators;
    const int64_t columns = scansPortably_ ? ByteScan::Portable::oneLineColumns(bracket, end, room, spaced)
                                           : ByteScan::Fast::oneLineColumns(bracket, end, room, spaced);
    return columns > room;
}

std::optional<JSONLayout::Resume> JSONLayout::abandonDirectHold() {
    directBreaks_ = nullptr;
    if (!directHolding_) return std::nullopt;
    endDirectHold();
    output_.truncate(directHold_.before, directHold_.beforeColumn);
    place_ = directHold_.placeBefore;
    return directHold_.opening;
}

} // namespace quorvex
