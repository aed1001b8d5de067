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
    // afterCommaBreak: a comma and the line break before the next value (the direct writing's).
    enum class Place { start, afterOpen, afterComma, afterColon, afterValue, afterCommaBreak };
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
    // The steps are a DirectWriter's (below). They write without checking for room: the caller
    // asks needsAttention before a step (a token, with a separator after it), calls attend when it
    // answers true, and may take one more step (a key's value) before asking again.
    struct Resume {
        const uint8_t* bracket = nullptr;  // the held container's opening bracket
        uint8_t state = 0;                 // the caller's state before it
        size_t depth = 0;                  // the caller's nesting before it
    };
    class DirectWriter;
    // Sees to the output's room and hand-on, and to a held container that may be past the width;
    // answers the opening bracket to scan again from when a held container broke.
    std::optional<Resume> attendDirect();
    // Where the input of the direct writing ends, and which byte scanner looks ahead in it.
    void setDirectInput(const uint8_t* begin, const uint8_t* end, bool scansPortably) {
        directEnd_ = end;
        directBlocksEnd_ = end - begin >= ptrdiff_t(2 * FormattedOutput::shortLength)
                               ? uintptr_t(end) - 2 * FormattedOutput::shortLength
                               : 0;
        scansPortably_ = scansPortably;
        directBreaks_ = nullptr;
        directCeiling_ = directFreeCeiling_ = -1;
    }
    // Gives back a container still held: its bytes and the line break before it leave the output,
    // and its opening bracket is answered, to be written again from there.
    std::optional<Resume> abandonDirectHold();

private:
    friend class DirectWriter;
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
        case Place::afterCommaBreak:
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
    // A comma followed by the line start of every depth up to FormattedOutput::maxLevelsAtOnce.
    Bytes commaBreak_;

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
    // Short tokens up to this address are copied as two whole blocks (none for 0).
    uintptr_t directBlocksEnd_ = 0;
    // The column past which the held container breaks; none while nothing is held.
    int64_t directLimit_ = std::numeric_limits<int64_t>::max();
    // The output's size past which the next step may not have room or the output is due, and
    // below that, while a container is held, past which it may be wider than the width.
    int64_t directCeiling_ = -1;
    int64_t directFreeCeiling_ = -1;
    // Room for two steps (a key and its value), each a line break, the longest whole token and a
    // separator.
    size_t directRoom_;
    // A bracket scanned again after its hold broke.
    const uint8_t* directBreaks_ = nullptr;
    DirectHold directHold_;
};

// The steps of the direct writing. The writer keeps the output's end and column, and the layout's
// place, depth and hold, in variables of its own, which the caller's loop keeps in registers: kept
// in the layout they would be stored and read back at every token, since written bytes may alias
// them. They are put back (store) before the layout acts on its own and when the loop stops, and
// taken up again after (load). Every step is inline, so that the writer never leaves the loop.
class JSONLayout::DirectWriter {
public:
    explicit DirectWriter(JSONLayout& layout) : layout_(layout) { load(); }

    // Every step is given the depth: the open containers, all of them written when nothing is held.
    __attribute__((always_inline)) void scalar(size_t depth, const uint8_t* bytes, size_t length, int64_t columns) {
        if (!holding_) valueStart(depth);
        place_ = Place::afterValue;
        constexpr size_t block = FormattedOutput::shortLength;
        // Short tokens are copied as whole blocks where as much input is readable after them.
        if (length <= 2 * block && uintptr_t(bytes) <= blocksEnd()) {
            std::memcpy(out_, bytes, block);
            if (length > block) std::memcpy(out_ + block, bytes + block, block);
        } else {
            copyBytes(out_, bytes, length);
        }
        out_ += length;
        column_ += columns;
    }
    // An opening bracket; resumeState and resumeDepth are the caller's state and nesting before it,
    // which it takes up again when a hold that begins here breaks.
    __attribute__((always_inline)) void open(const uint8_t* bracket, uint8_t resumeState, size_t resumeDepth) {
        if (holding_) {
            putByte(*bracket);
            ++layout_.directHold_.depth;
        } else if (bracket == layout_.directBreaks_) {
            // Scanned again after its hold broke: its line break is written already.
            layout_.directBreaks_ = nullptr;
            openBroken(*bracket);
        } else {
            openFresh(bracket, resumeState, resumeDepth);
        }
    }
    // A closing bracket; depth counts its container no more.
    __attribute__((always_inline)) void close(uint8_t bracket, size_t depth) {
        if (!holding_) {
            if (place_ != Place::afterOpen) lineBreak(int64_t(depth));
            putByte(bracket);
        } else {
            putByte(bracket);
            // Closed within the width, the one-line form stands; past it, attend breaks it.
            if (--layout_.directHold_.depth == 0 && column_ <= layout_.directLimit_) endHold();
        }
        place_ = Place::afterValue;
    }
    __attribute__((always_inline)) void colon() {
        putSeparator(':', layout_.directColonSpaced_);
        place_ = Place::afterColon;
    }
    // In a broken container the comma is written with the line break before the next value.
    __attribute__((always_inline)) void comma(size_t depth) {
        if (holding_ || depth > size_t(FormattedOutput::maxLevelsAtOnce)) {
            putSeparator(',', layout_.directCommaSpaced_);
            place_ = Place::afterComma;
            return;
        }
        const size_t count = 1 + newlineLength() + depth * unitLength();
        if (count <= FormattedOutput::shortLength) std::memcpy(out_, commaBreak(), FormattedOutput::shortLength);
        else std::memcpy(out_, commaBreak(), count);
        out_ += count;
        column_ = int64_t(depth) * columnsPerLevel();
        place_ = Place::afterCommaBreak;
    }
    // A row of short integers in an array, each written with the comma after it: from a copy of the
    // writer's end that the row's loop keeps at hand, with the comma's bytes worked out once.
    class Row {
    public:
        __attribute__((always_inline)) bool needsAttention() const { return uintptr_t(out_) >= ceiling_; }
        // An integer of fewer than a block's bytes, with a whole block readable from its start, then
        // its comma; all of it ASCII, a column a byte.
        __attribute__((always_inline)) void integer(const uint8_t* bytes, size_t length) {
            std::memcpy(out_, bytes, FormattedOutput::shortLength);
            out_ += length;
            if (commaLength_ <= FormattedOutput::shortLength) std::memcpy(out_, comma_, FormattedOutput::shortLength);
            else std::memcpy(out_, comma_, commaLength_);
            out_ += commaLength_;
        }

    private:
        friend class DirectWriter;
        uint8_t* out_;
        uint8_t* start_;
        uintptr_t ceiling_;
        const uint8_t* comma_;  // a block readable
        size_t commaLength_;
    };
    // The row of an array at depth, after a comma; false where its commas are not written at once.
    __attribute__((always_inline)) bool startRow(size_t depth, Row& row) const {
        static constexpr uint8_t commaSpace[FormattedOutput::shortLength] = {',', ' '};
        if (!holding_ && depth > size_t(FormattedOutput::maxLevelsAtOnce)) return false;
        row.out_ = row.start_ = out_;
        row.ceiling_ = ceiling_;
        row.comma_ = holding_ ? commaSpace : commaBreak();
        row.commaLength_ = holding_ ? 1 + size_t(layout_.directCommaSpaced_) : 1 + newlineLength() + depth * unitLength();
        return true;
    }
    // Takes up the row's end: it stands after a comma, if any was written.
    __attribute__((always_inline)) void endRow(const Row& row, size_t depth) {
        if (row.out_ == row.start_) return;
        if (holding_) {
            column_ += row.out_ - row.start_;
            place_ = Place::afterComma;
        } else {
            column_ = int64_t(depth) * columnsPerLevel();
            place_ = Place::afterCommaBreak;
        }
        out_ = row.out_;
    }
    // Whether the output needs room, is due to be handed on, or holds a container past the width.
    __attribute__((always_inline)) bool needsAttention() const { return uintptr_t(out_) >= ceiling_; }
    __attribute__((always_inline)) std::optional<Resume> attend(size_t depth) {
        store(depth);
        std::optional<Resume> resume = layout_.attendDirect();
        load();
        return resume;
    }
    // Gives back a container still held, and leaves the state in the layout: the loop stops.
    __attribute__((always_inline)) std::optional<Resume> finish(size_t depth) {
        store(depth);
        std::optional<Resume> resume = layout_.abandonDirectHold();
        load();
        return resume;
    }

private:
    // The state kept at hand: the rest stays in the layout, read where it is needed.
    __attribute__((always_inline)) void load() {
        out_ = layout_.output_.end();
        column_ = layout_.output_.trackedColumn();
        place_ = layout_.place_;
        holding_ = layout_.directHolding_;
        setCeiling(layout_.directCeiling_);
    }
    // The layout's depth is that of the written containers: a held one is not.
    __attribute__((always_inline)) void store(size_t depth) {
        layout_.output_.setEnd(out_, column_);
        layout_.depth_ = int64_t(holding_ ? layout_.directHold_.opening.depth : depth);
        layout_.place_ = place_;
        layout_.directHolding_ = holding_;
        layout_.directCeiling_ = ceiling();
    }
    // The ceiling is kept as the address of the first byte past it (0 for at once).
    __attribute__((always_inline)) void setCeiling(int64_t ceiling) {
        ceiling_ = ceiling < 0 ? 0 : uintptr_t(layout_.output_.begin()) + uintptr_t(ceiling) + 1;
    }
    __attribute__((always_inline)) int64_t ceiling() const {
        return ceiling_ == 0 ? -1 : int64_t(ceiling_ - uintptr_t(layout_.output_.begin())) - 1;
    }
    __attribute__((always_inline)) void putByte(uint8_t byte) {
        *out_++ = byte;
        ++column_;
    }
    // A separator, and a space after it when spaced: one store of both, whose space stays past
    // the end when not.
    __attribute__((always_inline)) void putSeparator(uint8_t separator, bool spaced) {
        const uint8_t both[2] = {separator, ' '};
        std::memcpy(out_, both, 2);
        out_ += 1 + size_t(spaced);
        column_ += 1 + int64_t(spaced);
    }
    __attribute__((always_inline)) void lineBreak(int64_t levels) {
        if (levels > FormattedOutput::maxLevelsAtOnce) {
            // A deep one is written by the output's checked path, which then makes room again
            // for the rest of the step.
            layout_.output_.setEnd(out_, column_);
            layout_.output_.putLineBreak(levels, layout_.directRoom_);
            const int64_t ceiling = this->ceiling();
            load();
            setCeiling(ceiling);
            return;
        }
        const size_t count = newlineLength() + size_t(levels) * unitLength();
        if (count <= FormattedOutput::shortLength) std::memcpy(out_, lineStart(), FormattedOutput::shortLength);
        else std::memcpy(out_, lineStart(), count);
        out_ += count;
        column_ = levels * columnsPerLevel();
    }
    // The line break before a value: after an opening bracket or a comma, or between top-level values.
    __attribute__((always_inline)) void valueStart(size_t depth) {
        if (place_ == Place::afterOpen || place_ == Place::afterComma) lineBreak(int64_t(depth));
        else if (place_ == Place::afterValue) lineBreak(0);
    }
    __attribute__((always_inline)) void openBroken(uint8_t bracket) {
        putByte(bracket);
        place_ = Place::afterOpen;
    }
    // A container opening while nothing is held: held in its one-line form unless it cannot fit.
    __attribute__((always_inline)) void openFresh(const uint8_t* bracket, uint8_t resumeState, size_t depth) {
        uint8_t* const base = layout_.output_.begin();
        const int64_t before = out_ - base, beforeColumn = column_;
        const Place placeBefore = place_;
        valueStart(depth);
        const int64_t lineWidth = layout_.options_.lineWidth;
        const int64_t limit = depth > 0 ? lineWidth - 1 : lineWidth;
        const int64_t room = limit - column_;
        // An empty container ("[]" or "{}") reads the same broken or not: it is never held.
        const bool isEmpty = layout_.directEnd_ - bracket >= 2 && (bracket[1] == ']' || bracket[1] == '}');
        if (lineWidth < 1 || isEmpty || layout_.certainlyBreaks(bracket, room)) return openBroken(*bracket);
        holding_ = true;
        layout_.directColonSpaced_ = layout_.directCommaSpaced_ = layout_.options_.spacesAfterSeparators;
        DirectHold& hold = layout_.directHold_;
        hold.before = before;
        hold.beforeColumn = beforeColumn;
        hold.placeBefore = placeBefore;
        hold.start = out_ - base;
        hold.startColumn = column_;
        hold.opening = Resume{bracket, resumeState, depth};
        hold.depth = 1;
        layout_.directLimit_ = limit;
        // A byte takes at most a column, so the hold cannot pass the width before its bytes pass
        // the room there was: only from then on is the column looked at.
        setCeiling(std::min(layout_.directFreeCeiling_, hold.start + room));
        putByte(*bracket);
    }
    __attribute__((always_inline)) void endHold() {
        holding_ = false;
        layout_.directColonSpaced_ = true;
        layout_.directCommaSpaced_ = false;
        layout_.directLimit_ = std::numeric_limits<int64_t>::max();
        setCeiling(layout_.directFreeCeiling_);
    }

    // Fixed while the loop runs, and read from the layout where needed: kept in variables of
    // the writer, they would take registers that the loop's state needs more.
    const uint8_t* lineStart() const { return layout_.output_.lineStart(); }
    const uint8_t* commaBreak() const { return layout_.commaBreak_.data(); }
    size_t newlineLength() const { return layout_.output_.newlineLength(); }
    size_t unitLength() const { return layout_.output_.unitLength(); }
    int64_t columnsPerLevel() const { return layout_.output_.columnsPerLevel(); }
    // Short tokens up to this address are copied as two whole blocks.
    uintptr_t blocksEnd() const { return layout_.directBlocksEnd_; }

    JSONLayout& layout_;
    // The layout's state while the loop runs.
    uint8_t* out_;
    int64_t column_;
    Place place_;
    bool holding_;
    // The address of the first byte of output past the size at which a step needs attention.
    uintptr_t ceiling_;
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
