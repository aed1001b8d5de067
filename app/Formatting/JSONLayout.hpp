#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
        uint8_t bracket = 0;
        ByteView bytes = {};
        int64_t columns = -1;  // of the scalar bytes, when already counted

        static Event open(uint8_t bracket) { return {EventKind::open, bracket}; }
        static Event close(uint8_t bracket) { return {EventKind::close, bracket}; }
        static Event scalarBytes(ByteView bytes) { return {EventKind::scalarBytes, 0, bytes}; }
        static Event colon() { return {EventKind::colon}; }
        static Event comma() { return {EventKind::comma}; }
        static Event scalarBegin() { return {EventKind::scalarBegin}; }
        static Event scalar(ByteView bytes) { return {EventKind::scalar, 0, bytes}; }
    };

    JSONLayout(FormattingStyle style, const FormattingOptions& options);

    FormattedOutput& output() { return output_; }
    bool isHolding() const { return pending_.has_value(); }
    int64_t depth() const { return depth_; }
    Place place() const { return place_; }

    // Writes an event now (nothing is held).
    void write(const Event& event);
    void writeClose(uint8_t bracket);
    // Adds an event to the held container and resolves the hold when possible.
    void hold(const Event& event);
    // Writes the held container in broken form.
    void breakHeldContainer();

private:
    struct HeldEvent {
        EventKind kind;
        uint8_t bracket;
        uint32_t start;
        uint32_t length;
        int64_t columns;
    };
    struct Pending {
        std::vector<HeldEvent> events;
        Bytes scalarBytes;  // payloads of held scalarBytes events, back to back
        int64_t width = 0;
        int64_t depth = 0;
        int64_t limit = 0;
    };

    void valueStart();
    int64_t separatorWidth() const { return options_.spacesAfterSeparators ? 2 : 1; }
    void writeOneLine(const Pending& held);
    void replay(const Event& event);
    // Held containers come and go once per container; their buffers are reused.
    Pending freshPending();
    void recycle(Pending&& pending) { spare_.push_back(std::move(pending)); }

    FormattingStyle style_;
    FormattingOptions options_;
    FormattedOutput output_;
    int64_t depth_ = 0;
    Place place_ = Place::start;
    std::optional<Pending> pending_;
    std::vector<Pending> spare_;
};

} // namespace quorvex
