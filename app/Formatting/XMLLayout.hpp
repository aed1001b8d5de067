#pragma once

#include <cstdint>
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

    // The lookahead of the element whose start tag was written last.
    struct Pending {
        int64_t size = 0;      // bytes held
        int64_t depth = 0;     // start tags minus end tags held, self-closing tags not counted
        bool hasChild = false; // a child element or construct stands directly inside

        // The mode the event settles, if any.
        std::optional<Mode> observe(const XMLEvent& event);
    };

    XMLLayout(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit);

    FormattedOutput& output() { return output_; }
    bool isHolding() const { return pending_.has_value(); }
    const std::vector<Frame>& frames() const { return frames_; }

    // Routes an event: held while a lookahead is present, else written.
    void handle(const XMLEvent& event) {
        if (pending_) hold(event);
        else write(event);
    }
    void write(const XMLEvent& event);
    void writeWhitespace(ByteView bytes);
    void writeCharacters(ByteView bytes);
    void writeStartTag(const XMLEvent& tag);
    void writeEndTag(const XMLEvent& tag);
    void writeMarkupBegin(XMLMarkup kind);

    // Adds an event to the lookahead and settles it when possible.
    void hold(const XMLEvent& event);
    // Settles the lookahead and replays what it held.
    void release(Mode mode);

    // Writes the start of a start tag whose stored bytes are cut short (see XMLFormatter); settles
    // any lookahead first, as holding the whole tag would.
    void writeTruncatedStartTag(ByteView raw);
    // Opens the element of such a tag once its end is known.
    void openTruncatedStartTag(std::optional<bool> preservesSpace) { open(preservesSpace); }
    // Writes an end tag whose trailing whitespace is still being read. Returns whether it was
    // written verbatim (the rest must follow as read) or normalised (the rest is dropped).
    bool writeTruncatedEndTag(const XMLEvent& head);

private:
    // A held event, its bytes and attributes stored in the layout's own buffers.
    struct Record {
        XMLEvent::Kind kind;
        XMLMarkup markup;
        bool isSelfClosing;
        uint32_t offset;
        uint32_t length;
        uint32_t nameStart;
        uint32_t nameEnd;
        uint32_t firstAttribute;
        uint32_t attributeCount;
    };

    bool innermostIsFormatted() const { return frames_.empty() || frames_.back().mode == Mode::formatted; }
    void writeNodePrefix();
    void writeTag(const XMLEvent& tag);
    void open(std::optional<bool> preservesSpace);
    void beginLookahead();
    int64_t inlineColumns(const XMLEvent& tag) const;
    void store(const XMLEvent& event);
    XMLEvent recorded(size_t index) const;
    void observeRecord(size_t index);
    void discardWrittenRecords();

    FormattingStyle style_;
    FormattingOptions options_;
    int64_t lookaheadLimit_;
    FormattedOutput output_;
    std::vector<Frame> frames_;
    std::optional<Pending> pending_;
    Bytes heldWhitespace_;
    bool hasWrittenTopLevelNode_ = false;

    // Held events in order. A lookahead holds the records from pendingStart_ on. Releasing it
    // replays them by moving the cursor back: a lookahead begun during the replay holds the
    // records after its start tag where they lie, so nothing is copied twice and nesting costs
    // no recursion.
    std::vector<Record> records_;
    Bytes recordBytes_;
    std::vector<XMLTag::Attribute> recordAttributes_;
    size_t pendingStart_ = 0;
    size_t cursor_ = 0;
    bool replaying_ = false;
    bool lastEndTagWasVerbatim_ = false;
};

} // namespace quorvex
