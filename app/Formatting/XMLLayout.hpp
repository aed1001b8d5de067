#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Formatting/FormattedOutput.hpp"
#include "Formatting/XMLEvent.hpp"

namespace quorvex {

// Writes the XML formatter's events. Each element's content is either formatted (whitespace
// between child nodes dropped, each child on its own line in the pretty style) or copied verbatim
// (mixed content, CDATA, no child nodes, xml:space="preserve", or inside such an element). Since
// that is known only after reading the content, the events after a start tag are held until the
// question is settled or the held bytes pass the lookahead limit.
class XMLLayout {
public:
    enum class Mode : uint8_t { formatted, verbatim };

    struct Frame {
        Mode mode;
        bool preservesSpace;
        bool keepsDescendantsVerbatim;
        bool hasWrittenChild;
    };

    struct Pending {
        std::vector<XMLEvent> events;
        int64_t size = 0;
        int64_t depth = 0;
        bool hasChild = false;

        // The mode the event settles, if any.
        std::optional<Mode> observe(const XMLEvent& event);
    };

    XMLLayout(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit);

    FormattedOutput& output() { return output_; }
    bool isHolding() const { return pending_.has_value(); }
    int64_t lookaheadLimit() const { return lookaheadLimit_; }
    const std::vector<Frame>& frames() const { return frames_; }

    void writeWhitespace(ByteView bytes);
    void writeCharacters(ByteView bytes);
    void writeStartTag(const XMLTag& tag);
    void writeEndTag(const XMLEndTag& tag);
    void writeMarkupBegin(XMLMarkup kind);
    void writeMarkupBytes(ByteView bytes) { output_.write(bytes); }

    // Every event while a lookahead is present.
    void hold(XMLEvent event);
    // Settles the lookahead and replays what it held.
    void release(Mode mode);

    // Writes the start of a start tag whose stored bytes are cut short (see XMLFormatter); settles
    // any lookahead first, as holding the whole tag would. Returns whether it was written verbatim.
    bool writeTruncatedStartTag(ByteView raw);
    // Opens the element of such a tag once its end is known.
    void openTruncatedStartTag(std::optional<bool> preservesSpace);
    // Writes an end tag whose trailing whitespace is still being read. Returns whether it was
    // written verbatim (the rest must follow as read) or normalised (the rest is dropped).
    bool writeTruncatedEndTag(const XMLEndTag& head);

private:
    bool innermostIsFormatted() const { return frames_.empty() || frames_.back().mode == Mode::formatted; }
    void writeNodePrefix();
    void writeTag(const XMLTag& tag);
    void open(std::optional<bool> preservesSpace);
    void beginLookahead() { pending_ = Pending{}; }
    int64_t inlineColumns(const XMLTag& tag) const;
    void dispatch(XMLEvent& event);
    void settleLookahead();

    FormattingStyle style_;
    FormattingOptions options_;
    int64_t lookaheadLimit_;
    FormattedOutput output_;
    std::vector<Frame> frames_;
    std::optional<Pending> pending_;
    Bytes heldWhitespace_;
    bool hasWrittenTopLevelNode_ = false;
    // Events released and not yet replayed; replay is a loop rather than recursion so that deep
    // nesting inside one lookahead cannot exhaust the stack.
    std::deque<XMLEvent> replayQueue_;
    bool replaying_ = false;
    bool lastEndTagWasVerbatim_ = false;
};

} // namespace quorvex
