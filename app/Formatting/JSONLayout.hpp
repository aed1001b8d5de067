#pragma once

#include <cstdint>
#include <limits>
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
    // input. A container that may fit within the width is written in its one-line form at once
    // and held. When it grows past the width its bytes leave the output and the caller scans it
    // again from its opening bracket, which is then written broken; so the input must stay valid
    // until the hold resolves or is abandoned. The output is the same as the events would give.
    // The steps write without checking for room: the caller asks directNeedsAttention before a
    // step (a token, with a separator after it), calls attendDirect when it answers true, and may
    // take one more step (a key's value) before asking again.
    struct Resume {
        const uint8_t* bracket = nullptr;  // the held container's opening bracket
        uint8_t state = 0;                 // the caller's state before it
        size_t depth = 0;                  // the caller's nesting before it
    };
    __attribute__((always_inline)) void directScalar(const uint8_t* bytes, size_t length, int64_t columns) {
        if (!directHolding_) valueStartDirect();
        place_ = Place::afterValue;
        output_.putWithinLine(bytes, length, columns, directEnd_ - bytes >= int64_t(2 * FormattedOutput::shortLength));
    }
    __attribute__((always_inline)) void directOpen(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth) {
        if (directHolding_) {
            output_.putByte(*bracket);
            ++directHold_.depth;
        } else if (bracket == directBreaks_) {
            // Scanned again after its hold broke: its line break is written already.
            directBreaks_ = nullptr;
            openBroken(*bracket);
        } else {
            openDirect(bracket, resumeState, resumeDepth);
        }
    }
    __attribute__((always_inline)) void directClose(uint8_t bracket) {
        if (!directHolding_) {
            if (place_ != Place::afterOpen) output_.putLineBreak(depth_ - 1, directRoom_);
            output_.putByte(bracket);
            --depth_;
        } else {
            output_.putByte(bracket);
            // Closed within the width, the one-line form stands; past it, attendDirect breaks it.
            if (--directHold_.depth == 0 && output_.trackedColumn() <= directLimit_) endDirectHold();
        }
        place_ = Place::afterValue;
    }
    __attribute__((always_inline)) void directColon() {
        output_.putSeparator(':', directColonSpaced_);
        place_ = Place::afterColon;
    }
    __attribute__((always_inline)) void directComma() {
        output_.putSeparator(',', directCommaSpaced_);
        place_ = Place::afterComma;
    }
    // Whether the output needs room, is due to be handed on, or holds a container past the width.
    __attribute__((always_inline)) bool directNeedsAttention() const { return output_.size() > directCeiling_; }
    // Sees to that; answers the opening bracket to scan again from when a held container broke.
    std::optional<Resume> attendDirect();
    // Where the input of the direct writing ends, and which byte scanner looks ahead in it.
    void setDirectInput(const uint8_t* end, bool scansPortably) {
        directEnd_ = end;
        scansPortably_ = scansPortably;
        directBreaks_ = nullptr;
        directCeiling_ = directFreeCeiling_ = -1;
        closeSearchFrom_ = closeSearchStop_ = nullptr;
    }
    // Gives back a container still held: its bytes and the line break before it leave the output,
    // and its opening bracket is answered, to be written again from there.
    std::optional<Resume> abandonDirectHold();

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
    // The indentation of the line break before a value, or -1 for none.
    __attribute__((always_inline)) int64_t lineBreakBeforeValue() const {
        switch (place_) {
        case Place::start:
        case Place::afterColon:
            return -1;
        case Place::afterOpen:
        case Place::afterComma:
            return style_ == FormattingStyle::pretty ? depth_ : -1;
        case Place::afterValue:
            // Only between two top-level values.
            return 0;
        }
        return -1;
    }
    // The same for the direct writing, which is the pretty style's alone.
    __attribute__((always_inline)) void valueStartDirect() {
        if (place_ == Place::afterOpen || place_ == Place::afterComma) output_.putLineBreak(depth_, directRoom_);
        else if (place_ == Place::afterValue) output_.putLineBreak(0, directRoom_);
    }
    __attribute__((always_inline)) void openBroken(uint8_t bracket) {
        output_.putByte(bracket);
        ++depth_;
        place_ = Place::afterOpen;
    }
    void openDirect(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth);
    void endDirectHold() {
        directHolding_ = false;
        directColonSpaced_ = true;
        directCommaSpaced_ = false;
        directLimit_ = std::numeric_limits<int64_t>::max();
        directCeiling_ = directFreeCeiling_;
    }
    // Whether a container opening at bracket certainly does not fit in its one-line form: the
    // bytes before the first closing bracket in the input already take more than the room left.
    bool certainlyBreaks(const uint8_t* bracket, int64_t room);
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
        int64_t depth = 0;
        Resume opening;
    };
    bool directHolding_ = false;
    // The space after a separator: a broken container's key has one, a held container follows
    // the options.
    bool directColonSpaced_ = true;
    bool directCommaSpaced_ = false;
    bool scansPortably_ = false;
    const uint8_t* directEnd_ = nullptr;
    // The column past which the held container breaks; none while nothing is held.
    int64_t directLimit_ = std::numeric_limits<int64_t>::max();
    // The output's size past which the next step may not have room or the output is due, and
    // below that, while a container is held, past which it may be wider than the width.
    int64_t directCeiling_ = -1;
    int64_t directFreeCeiling_ = -1;
    // Room for two steps (a key and its value), each a line break, the longest whole token and a
    // separator.
    size_t directRoom_;
    // The last search for a closing bracket: from where, and where it stopped.
    const uint8_t* closeSearchFrom_ = nullptr;
    const uint8_t* closeSearchStop_ = nullptr;
    // A bracket scanned again after its hold broke.
    const uint8_t* directBreaks_ = nullptr;
    DirectHold directHold_;
};

// The writing of events is inline: the formatter calls it for every token.

inline void JSONLayout::valueStart() {
    if (const int64_t levels = lineBreakBeforeValue(); levels >= 0) output_.writeLineBreak(levels);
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

} // namespace quorvex
