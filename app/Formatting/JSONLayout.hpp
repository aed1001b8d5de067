#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Formatting/ByteScan.hpp"
#include "Formatting/FormattedOutput.hpp"
#include "Formatting/FormattingOptions.hpp"

namespace quorvex {

// Writes the JSON formatter's events: compact without breaks or spaces; pretty with one value per
// line, except that a container whose one-line form fits within the line width stays on one line.
// To decide that without reading ahead, a container's events are held from its opening bracket
// until it closes within the width or the width is exceeded; what is held is bounded by the width.
class JSONLayout {
public:
    enum class Place { start, afterOpen, afterComma, afterColon, afterValue };
    // `scalar` is a scalarBegin with the first bytes of its scalar: one event for the common case.
    enum class EventKind : uint8_t { open, close, scalarBytes, colon, comma, scalarBegin, scalar };

    // An event; scalar bytes are borrowed for the duration of the call that receives them.
    struct Event {
        EventKind kind;
        ByteView bytes = {};
        int64_t columns = -1;  // of the scalar bytes, when already counted
        // Kept apart from kind: read together they would be one load from two separate stores.
        uint8_t bracket = 0;

        static Event open(uint8_t bracket) { return {EventKind::open, {}, -1, bracket}; }
        static Event close(uint8_t bracket) { return {EventKind::close, {}, -1, bracket}; }
        static Event scalarBytes(ByteView bytes) { return {EventKind::scalarBytes, bytes}; }
        static Event colon() { return {EventKind::colon}; }
        static Event comma() { return {EventKind::comma}; }
        static Event scalarBegin() { return {EventKind::scalarBegin}; }
        static Event scalar(ByteView bytes) { return {EventKind::scalar, bytes}; }
    };

    JSONLayout(FormattingStyle style, const FormattingOptions& options);

    FormattedOutput& output() { return output_; }
    bool isHolding() const { return holding_; }
    int64_t depth() const { return depth_; }
    Place place() const { return place_; }
    bool isCompact() const { return style_ == FormattingStyle::compact; }

    // Compact style: input copied as it is (tokens within one container level or more, no
    // blanks), after which the layout stands at depth and place.
    void writeCopied(ByteView bytes, int64_t depth, Place place) {
        output_.writeWithinLine(bytes, 0);
        depth_ = depth;
        place_ = place;
        handOnIfDue();
    }

    // The output written so far, except a held container's bytes, which stay until it resolves.
    Bytes takeOutput();
    // Passes the output on when enough of it is final (held bytes are not).
    void handOnIfDue() {
        if (output_.isDue(holding_ ? pending_.start : output_.size())) output_.handOn(takeOutput());
    }

    // Writes an event now (nothing is held).
    void write(const Event& event);
    void writeClose(uint8_t bracket);
    // Adds an event to the held container and resolves the hold when possible.
    void hold(const Event& event);
    // Writes the held container in broken form.
    void breakHeldContainer();

    // Direct writing, for the pretty style while no event is held: tokens come straight from the
    // input, and a container held to see whether it fits keeps only where its tokens lie there, so
    // the input must stay valid until the hold resolves or is abandoned. The output is the same as
    // the events would give.
    struct Token {
        const uint8_t* bytes = nullptr;  // a scalar's, or an opening bracket
        uint32_t length = 0;
        EventKind kind = EventKind::scalar;
        uint8_t bracket = 0;      // a closing bracket
        uint8_t resumeState = 0;  // an opening bracket's: the caller's state before it
        int64_t columns = 0;
        size_t resumeDepth = 0;   // an opening bracket's: the caller's nesting before it
    };
    // Each takes its fields apart (a token built by the caller and copied whole would be read
    // back before its stores complete).
    void directScalar(const uint8_t* bytes, size_t length, int64_t columns) {
        if (directHolding_) holdScalar(bytes, length, columns);
        else writeScalar(bytes, length, columns);
        handOnDirectIfDue();
    }
    void directOpen(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth) {
        if (directHolding_) holdOpen(bracket, resumeState, resumeDepth);
        else writeOpen(bracket, resumeState, resumeDepth);
        handOnDirectIfDue();
    }
    void directClose(uint8_t bracket) {
        if (directHolding_) holdClose(bracket);
        else writeClose(bracket);
        handOnDirectIfDue();
    }
    // A separator adds a byte or two: the next token hands the output on when due.
    void directSeparator(EventKind kind) {
        if (directHolding_) holdSeparator(kind);
        else writeSeparator(kind);
    }
    // Where the input of the direct writing ends, and which byte scanner looks ahead in it.
    void setDirectInput(const uint8_t* end, bool scansPortably) {
        directEnd_ = end;
        scansPortably_ = scansPortably;
    }
    // Gives back a container still held: its bytes and the line break before it leave the output,
    // and its opening bracket's token is answered, to be written again from there.
    std::optional<Token> abandonDirectHold();

private:
    // A held event. The held container is written in its one-line form at once, past the end
    // of the committed output; when it fits nothing more is needed, and when it does not the
    // one-line bytes are taken back and its events replayed from them.
    struct HeldEvent {
        EventKind kind;
        uint8_t bracket;
        uint32_t start;   // scalar bytes: offset from the start of the held bytes
        uint32_t length;
        int64_t columns;
    };
    struct Pending {
        std::vector<HeldEvent> events;
        Bytes bytes;  // the one-line bytes, once taken back
        int64_t depth = 0;
        int64_t limit = 0;
        int64_t start = 0;        // where the held bytes begin in the output
        int64_t startColumn = 0;  // the output's column there
    };

    void valueStart();
    void beginHold();
    void writeScalar(const uint8_t* bytes, size_t length, int64_t columns) {
        valueStart();
        place_ = Place::afterValue;
        writeScalarBytes(bytes, length, columns);
    }
    void writeScalarBytes(const uint8_t* bytes, size_t length, int64_t columns) {
        if (length <= FormattedOutput::shortLength && directEnd_ - bytes >= int64_t(FormattedOutput::shortLength)) {
            output_.writeShortWithinLine(bytes, length, columns);
        } else {
            output_.writeWithinLine(ByteView(bytes, length), columns);
        }
    }
    void writeSeparator(EventKind kind) {
        if (kind == EventKind::colon) {
            output_.writeWithinLine(uint8_t(':'), uint8_t(' '));
            place_ = Place::afterColon;
        } else {
            output_.writeWithinLine(uint8_t(','));
            place_ = Place::afterComma;
        }
    }
    void writeOpen(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth);
    void holdScalar(const uint8_t* bytes, size_t length, int64_t columns) {
        writeScalarBytes(bytes, length, columns);
        Token& token = directTokens_.emplace_back();
        token.bytes = bytes;
        token.length = uint32_t(length);
        token.kind = EventKind::scalar;
        token.columns = columns;
        settleDirectHold();
    }
    void holdSeparator(EventKind kind) {
        output_.write(uint8_t(kind == EventKind::colon ? ':' : ','));
        if (options_.spacesAfterSeparators) output_.write(uint8_t(' '));
        directTokens_.emplace_back().kind = kind;
        settleDirectHold();
    }
    void holdOpen(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth) {
        output_.write(*bracket);
        ++directHold_.depth;
        Token& token = directTokens_.emplace_back();
        token.bytes = bracket;
        token.kind = EventKind::open;
        token.resumeState = resumeState;
        token.resumeDepth = resumeDepth;
        settleDirectHold();
    }
    void holdClose(uint8_t bracket) {
        output_.write(bracket);
        --directHold_.depth;
        Token& token = directTokens_.emplace_back();
        token.kind = EventKind::close;
        token.bracket = bracket;
        settleDirectHold();
    }
    // After a held token: breaks the hold when past the width, ends it when its container closed.
    void settleDirectHold() {
        if (output_.column() > directHold_.limit) {
            breakDirectHold();
        } else if (directHold_.depth == 0) {
            directHolding_ = false;
            place_ = Place::afterValue;
        }
    }
    // Passes the output on when enough of it is final: all of it, or what lies before a held
    // container and the line break ahead of it.
    void handOnDirectIfDue() {
        if (output_.isDue(directHolding_ ? directHold_.before : output_.size())) handOnDirect();
    }
    void handOnDirect();
    // Whether a container opening at bracket certainly does not fit in its one-line form: the
    // bytes before the first closing bracket in the input already take more than the room left.
    bool certainlyBreaks(const uint8_t* bracket, int64_t room) const;
    void replayDirect(const Token& token);
    void breakDirectHold();
    void replay(const Event& event);
    Pending takeSpare();

    FormattingStyle style_;
    FormattingOptions options_;
    FormattedOutput output_;
    int64_t depth_ = 0;
    Place place_ = Place::start;
    bool holding_ = false;
    Pending pending_;
    // Buffers of broken holds being replayed (a replay can begin and break holds of its own).
    std::vector<Pending> spare_;

    struct DirectHold {
        int64_t before = 0;        // the output's size and column before the line break ahead of it
        int64_t beforeColumn = 0;
        Place placeBefore = Place::start;
        int64_t start = 0;         // where its one-line form begins
        int64_t startColumn = 0;
        int64_t limit = 0;
        int64_t depth = 0;
    };
    bool directHolding_ = false;
    bool scansPortably_ = false;
    const uint8_t* directEnd_ = nullptr;
    DirectHold directHold_;
    std::vector<Token> directTokens_;
    std::vector<std::vector<Token>> directSpare_;
};

// The writing of events is inline: the formatter calls it for every token.

inline void JSONLayout::valueStart() {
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

inline void JSONLayout::write(const Event& event) {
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
            beginHold();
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

inline void JSONLayout::writeClose(uint8_t bracket) {
    if (style_ == FormattingStyle::pretty && place_ != Place::afterOpen) output_.writeLineBreak(depth_ - 1);
    output_.write(bracket);
    --depth_;
    place_ = Place::afterValue;
}

inline void JSONLayout::writeOpen(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth) {
    const DirectHold before{output_.size(), output_.column(), place_};
    valueStart();
    const int64_t limit = depth_ > 0 ? options_.lineWidth - 1 : options_.lineWidth;
    const int64_t room = limit - output_.column();
    // An empty container ("[]" or "{}") needs no look further ahead.
    const bool isEmpty = directEnd_ - bracket >= 2 && (bracket[1] == ']' || bracket[1] == '}');
    if (options_.lineWidth < 1 || (isEmpty ? room < 1 : certainlyBreaks(bracket, room))) {
        output_.write(*bracket);
        ++depth_;
        place_ = Place::afterOpen;
        return;
    }
    directHolding_ = true;
    directHold_ = before;
    directHold_.start = output_.size();
    directHold_.startColumn = output_.column();
    directHold_.limit = limit;
    directTokens_.clear();
    holdOpen(bracket, resumeState, resumeDepth);
}

} // namespace quorvex
