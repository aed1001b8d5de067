#include "Formatting/XMLLayout.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <functional>
#include <utility>

namespace quorvex {

XMLLayout::XMLLayout(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit)
    : style_(style),
      options_(options),
      lookaheadLimit_(lookaheadLimit),
      output_(options),
      tentativeBound_(std::max<int64_t>(4 * lookaheadLimit, 1 << 16)) {
    // Only the pretty style wraps by column, and it asks for the column only before a tag with two
    // or more attributes.
    if (style == FormattingStyle::pretty) output_.setCountsColumnsWhenAsked();
    else output_.setTracksColumns(false);
}

// MARK: - Writing

void XMLLayout::writeTopLevelPrefix(bool pretty) {
    if (pretty && hasWrittenTopLevelNode_) output_.writeLineBreak(0);
    hasWrittenTopLevelNode_ = true;
}

void XMLLayout::writeWhitespace(ByteView bytes) {
    if (innermostIsFormatted()) {
        // Before its first child a tentative element's whitespace is all its content, which the
        // limit bounds; it is kept whole in case it is to be written as read.
        if (int64_t(heldWhitespace_.size()) < lookaheadLimit_ || frames_.back().mode == Mode::tentative) {
            heldWhitespace_.append(bytes);
        }
    } else {
        output_.write(bytes);
    }
}

void XMLLayout::writeCharacters(ByteView bytes) {
    if (!frames_.empty() && frames_.back().mode != Mode::verbatim) {
        Frame& frame = frames_.back();
        if (frame.mode == Mode::tentative) {
            // Mixed content: what was written as formatted after the first child is replaced by the
            // content as read (the bytes before these).
            if (frame.hasWrittenChild) rewriteAsRead(consumed_ - int64_t(bytes.size()));
            else output_.write(heldWhitespace_);
            frame.hasWrittenChild = false;
            dropLastTentative();
        } else if (frame.mode == Mode::formatted) {
            // The whitespace before the first character data stays (an undecided element wrote it).
            output_.write(heldWhitespace_);
        }
        frame.mode = Mode::verbatim;
        frame.keepsDescendantsVerbatim = true;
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

void XMLLayout::writeStartTag(const XMLEvent& tag) {
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        writeNodePrefix();
        // A tag without attributes, as read, is copied whole (no line feed in it).
        if (tag.attributes.empty() && tag.name.upperBound + (tag.isSelfClosing ? 2 : 1) == int64_t(tag.bytes.size())) {
            output_.writeWithinLine(tag.bytes);
        } else {
            writeTag(tag);
        }
    } else {
        output_.write(tag.bytes);
    }
    if (tag.isSelfClosing) {
        if (!frames_.empty()) frames_.back().hasCompletedChild = true;
        return;
    }
    open(XMLTag::preservesSpace(tag.bytes, tag.attributes), tag.contentBeginsWithCharacters);
}

void XMLLayout::open(std::optional<bool> preservesSpace, bool contentBeginsWithCharacters) {
    if (!preservesSpace && frames_.empty()) {
        beginLookahead();
        return;
    }
    // The common case first, without the lookahead's call: formatted content, tentatively.
    if (!preservesSpace && !replaying_ && !rehandling_) return openUnruled(frames_.back(), contentBeginsWithCharacters);
    bool rule = preservesSpace ? *preservesSpace : frames_.back().preservesSpace;
    if (!frames_.empty() && frames_.back().keepsDescendantsVerbatim) {
        frames_.push_back(Frame{Mode::verbatim, rule, true, false});
    } else if (rule) {
        frames_.push_back(Frame{Mode::verbatim, true, false, false});
    } else {
        beginLookahead();
    }
}

int64_t XMLLayout::inlineColumns(const XMLEvent& tag) const {
    int64_t columns = 1 + FormattedOutput::columns(tag.bytesIn(tag.name), options_);
    for (const XMLTag::Attribute& attribute : tag.attributes) {
        columns += 2 + FormattedOutput::columns(tag.bytesIn(attribute.name), options_) +
                   FormattedOutput::columns(tag.bytesIn(attribute.value), options_);
    }
    return columns + (tag.isSelfClosing ? 2 : 1);
}

namespace {
// Whether a start tag is written as it was read: one space before each attribute, "=" right after
// its name, and nothing more before ">" or "/>".
bool isInLayoutForm(const XMLEvent& tag) {
    int64_t at = tag.name.upperBound;
    for (const XMLTag::Attribute& attribute : tag.attributes) {
        if (attribute.name.lowerBound != at + 1 || tag.bytes[size_t(at)] != ' ' ||
            attribute.value.lowerBound != attribute.name.upperBound + 1) {
            return false;
        }
        at = attribute.value.upperBound;
    }
    return at + (tag.isSelfClosing ? 2 : 1) == int64_t(tag.bytes.size());
}
} // namespace

void XMLLayout::writeComment(ByteView comment) {
    if (!isHolding_ && !frames_.empty()) {
        const bool formatted = innermostIsFormatted();
        const int64_t count = int64_t(comment.size());
        const int64_t prefix =
            formatted && style_ == FormattingStyle::pretty ? output_.lineBreakLength(int64_t(frames_.size())) : 0;
        // As for a leaf, tentative elements must not be due for a look partway (sizes only grow).
        if (tentatives_.empty() ||
            (consumed_ + count <= checkAtConsumed_ && output_.size() + prefix + count <= checkAtOutputSize_)) {
            if (!tentatives_.empty()) keep(comment.data(), comment.size());
            consumed_ += count;
            if (formatted) {
                heldWhitespace_.clear();
                writeNodePrefix();
            }
            output_.write(comment);
            frames_.back().hasCompletedChild = true;
            return;
        }
    }
    handle(XMLEvent::markupBegin(XMLMarkup::comment));
    handle(XMLEvent::markupBytes(comment));
    handle(XMLEvent::markupEnd());
}

void XMLLayout::writeTag(const XMLEvent& tag) {
    // A tag in the form it is written in is copied whole; its columns on one line are its own.
    const bool asRead = isInLayoutForm(tag);
    bool wrap = style_ == FormattingStyle::pretty && options_.lineWidth > 0 && tag.attributes.size() >= 2 &&
                output_.column() + (asRead ? FormattedOutput::columns(tag.bytes, options_) : inlineColumns(tag)) >
                    options_.lineWidth;
    if (asRead && !wrap) {
        output_.write(tag.bytes);
        return;
    }
    output_.write(uint8_t('<'));
    ByteView name = tag.bytesIn(tag.name);
    output_.writeWithinLine(name);
    int64_t alignment = wrap ? FormattedOutput::columns(name, options_) + 2 : 0;
    for (size_t i = 0; i < tag.attributes.size(); ++i) {
        const XMLTag::Attribute& attribute = tag.attributes[i];
        if (i == 0 || !wrap) {
            output_.write(uint8_t(' '));
        } else {
            // Later attributes start under the first one.
            output_.writeLineBreak(int64_t(frames_.size()));
            for (int64_t s = 0; s < alignment; ++s) output_.write(uint8_t(' '));
        }
        output_.writeWithinLine(tag.bytesIn(attribute.name));
        output_.write(uint8_t('='));
        output_.write(tag.bytesIn(attribute.value));
    }
    output_.write(tag.isSelfClosing ? std::string_view("/>") : std::string_view(">"));
}

// MARK: - Lookahead

namespace {
constexpr size_t noRecord = size_t(-1);
}

void XMLLayout::store(const XMLEvent& event) {
    // Filled in place: a record assembled aside and then copied is read back before its parts
    // have been stored, which stalls on every event.
    Record& record = records_.emplace_back();
    record.kind = event.kind;
    record.markup = event.markup;
    record.isSelfClosing = event.isSelfClosing;
    record.offset = uint32_t(recordBytes_.size());
    record.length = uint32_t(event.bytes.size());
    record.nameStart = uint32_t(event.name.lowerBound);
    record.nameEnd = uint32_t(event.name.upperBound);
    record.firstAttribute = uint32_t(recordAttributes_.size());
    record.attributeCount = uint32_t(event.attributes.size());
    recordBytes_.insert(recordBytes_.end(), event.bytes.begin(), event.bytes.end());
    if (!event.attributes.empty())
        recordAttributes_.insert(recordAttributes_.end(), event.attributes.begin(), event.attributes.end());
}

XMLEvent XMLLayout::recorded(size_t index) const {
    const Record& r = records_[index];
    XMLEvent event{r.kind, ByteView(recordBytes_.data() + r.offset, r.length), {r.nameStart, r.nameEnd},
                   std::span<const XMLTag::Attribute>(recordAttributes_.data() + r.firstAttribute, r.attributeCount),
                   r.isSelfClosing, r.markup};
    return event;
}

void XMLLayout::hold(const XMLEvent& event) {
    store(event);
    heldSize_ += event.size();
    if (std::optional<Mode> mode = observe(event, records_.size() - 1)) release(*mode);
}

void XMLLayout::settle(size_t position, Mode mode, std::optional<Mode>& heldElement) {
    Lookahead& lookahead = lookaheads_[position];
    if (lookahead.isDecided) return;
    lookahead.isDecided = true;
    if (position == 0) heldElement = mode;
    else records_[lookahead.startTag].decision = mode;
}

std::optional<XMLLayout::Mode> XMLLayout::observe(const XMLEvent& event, size_t index) {
    // The innermost open element is the one the event stands directly inside.
    std::optional<Mode> heldElement;
    size_t innermost = lookaheads_.size() - 1;
    switch (event.kind) {
    case XMLEvent::Kind::characters:
        settle(innermost, Mode::verbatim, heldElement);
        break;
    case XMLEvent::Kind::startTag:
        lookaheads_[innermost].hasChild = true;
        if (event.isSelfClosing) lookaheads_[innermost].hasCompletedChild = true;
        else lookaheads_.push_back(Lookahead{index, heldSize_});
        break;
    case XMLEvent::Kind::endTag:
        settle(innermost, lookaheads_[innermost].hasChild ? Mode::formatted : Mode::verbatim, heldElement);
        if (innermost > 0) {
            lookaheads_.pop_back();
            lookaheads_.back().hasCompletedChild = true;
        }
        firstUnexceeded_ = std::min(firstUnexceeded_, lookaheads_.size());
        break;
    case XMLEvent::Kind::markupBegin:
        lookaheads_[innermost].hasChild = true;
        if (event.markup == XMLMarkup::cdata) settle(innermost, Mode::verbatim, heldElement);
        break;
    case XMLEvent::Kind::markupEnd:
        lookaheads_[innermost].hasCompletedChild = true;
        break;
    default:
        break;
    }
    // Outer lookaheads hold more than inner ones, so those past the limit are a bottom run.
    while (firstUnexceeded_ < lookaheads_.size() &&
           heldSize_ - lookaheads_[firstUnexceeded_].sizeAtStart > lookaheadLimit_) {
        settle(firstUnexceeded_, limitDecision(lookaheads_[firstUnexceeded_]), heldElement);
        ++firstUnexceeded_;
    }
    return heldElement;
}

void XMLLayout::holdOutOfLine(const XMLEvent& event) { hold(event); }

void XMLLayout::beginHolding() {
    isHolding_ = true;
    pendingStart_ = records_.size();
    lookaheads_.clear();
    lookaheads_.push_back(Lookahead{noRecord, heldSize_});
    firstUnexceeded_ = 0;
}

void XMLLayout::beginLookahead() {
    if (!replaying_) {
        if (rehandling_) return beginHolding();
        return beginTentative();
    }
    // The start tag just replayed: its lookahead was followed while it was held.
    size_t index = cursor_ - 1;
    if (std::optional<Mode> decision = records_[index].decision) {
        frames_.push_back(Frame{*decision, false, *decision == Mode::verbatim, false});
        return;
    }
    // Still open and unsettled: it holds everything after its start tag, as held already.
    auto own = std::find_if(lookaheads_.begin(), lookaheads_.end(),
                            [&](const Lookahead& lookahead) { return lookahead.startTag == index; });
    lookaheads_.dropFront(size_t(own - lookaheads_.begin()));
    lookaheads_.front().startTag = noRecord;
    firstUnexceeded_ = 0;  // none inside an unsettled lookahead has passed the limit
    isHolding_ = true;
    pendingStart_ = cursor_;
    cursor_ = records_.size();
}

void XMLLayout::release(Mode mode) {
    isHolding_ = false;
    frames_.push_back(Frame{mode, false, mode == Mode::verbatim, false});
    lookaheads_.dropFront(1);
    firstUnexceeded_ = firstUnexceeded_ > 0 ? firstUnexceeded_ - 1 : 0;
    cursor_ = pendingStart_;
    replaying_ = true;
    // A replay can write much more than it held: every held start tag gets its own indented line.
    while (cursor_ < records_.size()) {
        write(recorded(cursor_++));
        handOnIfDue();
    }
    replaying_ = false;
    discardWrittenRecords();
}

void XMLLayout::discardWrittenRecords() {
    if (!isHolding_) {
        records_.clear();
        recordBytes_.clear();
        recordAttributes_.clear();
        lookaheads_.clear();
        pendingStart_ = cursor_ = 0;
        return;
    }
    // Written records before the lookahead's are dropped once they are as many as the held ones,
    // so holding costs no more than twice what is held and each record moves a bounded number of times.
    if (pendingStart_ == 0 || pendingStart_ < records_.size() - pendingStart_) return;
    if (pendingStart_ < records_.size()) {
        const Record& first = records_[pendingStart_];
        uint32_t byteShift = first.offset, attributeShift = first.firstAttribute;
        recordBytes_.erase(recordBytes_.begin(), recordBytes_.begin() + byteShift);
        recordAttributes_.erase(recordAttributes_.begin(), recordAttributes_.begin() + attributeShift);
        records_.erase(records_.begin(), records_.begin() + std::ptrdiff_t(pendingStart_));
        for (Record& record : records_) {
            record.offset -= byteShift;
            record.firstAttribute -= attributeShift;
        }
    } else {
        records_.clear();
        recordBytes_.clear();
        recordAttributes_.clear();
    }
    for (Lookahead& lookahead : lookaheads_) {
        if (lookahead.startTag != noRecord) lookahead.startTag -= pendingStart_;
    }
    pendingStart_ = 0;
    cursor_ = records_.size();
}

void XMLLayout::writeTruncatedStartTag(ByteView raw) {
    if (validatesOnly_) return;
    // Holding a tag longer than the limit would pass the limit of every lookahead.
    if (!tentatives_.empty()) handToLookahead();
    while (isHolding_) release(limitDecision(lookaheads_.front()));
    if (innermostIsFormatted()) {
        heldWhitespace_.clear();
        writeNodePrefix();
    }
    output_.write(raw);
}

bool XMLLayout::writeTruncatedEndTag(const XMLEvent& head) {
    if (validatesOnly_) return false;
    handle(head);
    return lastEndTagWasVerbatim_;
}

// MARK: - Tentative elements

void XMLLayout::beginTentative() {
    frames_.push_back(Frame{Mode::tentative, false, false, false});
    if (tentatives_.empty()) {
        firstKeptByte_ = consumed_;
        rewritten_ = 0;
    }
    FormattedOutput::Mark mark = output_.mark();
    mark.size += takenSize_;
    mark.countedTo += takenSize_;
    tentatives_.push_back({frames_.size() - 1, mark, consumed_});
    if (tentatives_.size() == 1) setChecks();
}

void XMLLayout::setChecks() {
    constexpr int64_t never = std::numeric_limits<int64_t>::max();
    if (tentatives_.empty()) {
        checkAtConsumed_ = checkAtOutputSize_ = never;
        handOnAt_ = output_.threshold();
        return;
    }
    // The final output ends where the first tentative element's content begins, fixed while it is.
    const Tentative& first = tentatives_[firstTentative_];
    checkAtConsumed_ = rewritten_ > tentativeBound_ ? std::numeric_limits<int64_t>::min() : first.content + lookaheadLimit_;
    checkAtOutputSize_ = first.output.size - takenSize_ + tentativeBound_;
    handOnAt_ = output_.isDue(first.output.size - takenSize_) ? 0 : never;
}

void XMLLayout::keepApart(const uint8_t* bytes, size_t count) {
    flushView();
    if (sliceBegin_ && !std::less<const uint8_t*>()(bytes, sliceBegin_) && !std::less<const uint8_t*>()(sliceEnd_, bytes) &&
        count <= size_t(sliceEnd_ - bytes)) {
        viewBegin_ = bytes;
        viewEnd_ = bytes + count;
    } else {
        keptBytes_.insert(keptBytes_.end(), bytes, bytes + count);
    }
}

void XMLLayout::flushInputRun() {
    // Kept bytes end where the first uncopied event of the run begins, never before the run.
    const int64_t from = firstKeptByte_ + int64_t(keptBytes_.size());
    if (tentatives_.empty() || from >= consumed_) return;
    keptBytes_.insert(keptBytes_.end(), runStart_ + (from - runConsumed_), runStart_ + (consumed_ - runConsumed_));
}

void XMLLayout::checkTentatives() {
    while (!tentatives_.empty()) {
        const Tentative& first = tentatives_[firstTentative_];
        if (consumed_ - first.content > lookaheadLimit_) {
            settleFirstTentative();
            continue;
        }
        // What is kept back from the output, and rewritten, stays within a few times the limit:
        // beyond, the lookahead takes over, which holds the input alone.
        if (takenSize_ + output_.size() - first.output.size > tentativeBound_ || rewritten_ > tentativeBound_) {
            handToLookahead();
        }
        return;
    }
}

void XMLLayout::settleFirstTentative() {
    Frame& frame = frames_[tentatives_[firstTentative_].frame];
    if (frame.hasCompletedChild) {
        frame.mode = Mode::formatted;
    } else if (!frame.hasWrittenChild) {
        // Only whitespace so far (it is the innermost element): written as read from here on.
        frame.mode = Mode::undecided;
        output_.write(heldWhitespace_);
        heldWhitespace_.clear();
    } else {
        // Its first child is still open, and its start tag is to be written as read.
        return handToLookahead();
    }
    dropFirstTentative();
}

void XMLLayout::dropFirstTentative() {
    ++firstTentative_;
    rewritten_ = 0;
    if (firstTentative_ == tentatives_.size()) return forgetKept();
    setChecks();
    // What only settled elements needed is dropped once it is the larger part.
    const Tentative& first = tentatives_[firstTentative_];
    const size_t deadBytes = size_t(first.content - firstKeptByte_);
    if (deadBytes >= 65536 && deadBytes * 2 > keptBytes_.size()) {
        flushView();
        keptBytes_.erase(keptBytes_.begin(), keptBytes_.begin() + std::ptrdiff_t(deadBytes));
        firstKeptByte_ = first.content;
    }
    if (firstTentative_ >= 64 && firstTentative_ * 2 > tentatives_.size()) {
        tentatives_.erase(tentatives_.begin(), tentatives_.begin() + std::ptrdiff_t(firstTentative_));
        firstTentative_ = 0;
    }
}

void XMLLayout::dropLastTentative() {
    tentatives_.pop_back();
    if (tentatives_.size() == firstTentative_) forgetKept();
}

void XMLLayout::forgetKept() {
    tentatives_.clear();
    firstTentative_ = 0;
    keptBytes_.clear();
    viewBegin_ = viewEnd_ = nullptr;
    rewritten_ = 0;
    setChecks();
}

void XMLLayout::rollBack(const FormattedOutput::Mark& mark) {
    output_.rollBack({mark.size - takenSize_, mark.countedTo - takenSize_, mark.column});
}

void XMLLayout::rewriteAsRead(int64_t end) {
    const Tentative& tentative = tentatives_.back();
    flushView();
    rollBack(tentative.output);
    const int64_t count = end - tentative.content;
    output_.write(ByteView(keptBytes_).subspan(size_t(tentative.content - firstKeptByte_), size_t(count)));
    rewritten_ += count;
    if (rewritten_ > tentativeBound_) setChecks();
}

namespace {

constexpr bool isBlank(uint8_t byte) { return byte == 0x20 || byte == 0x0A || byte == 0x09 || byte == 0x0D; }

} // namespace

void XMLLayout::rehandle(ByteView content) {
    const uint8_t* p = content.data();
    const uint8_t* const end = p + content.size();
    auto find = [&](const uint8_t* from, uint8_t byte) {
        const void* found = std::memchr(from, byte, size_t(end - from));
        return found ? static_cast<const uint8_t*>(found) : end;
    };
    // The end of a construct: past the first ">" from `from` whose byteCount bytes before it are
    // `before` (at the earliest at `from`), or null when it is unfinished.
    auto after = [&](const uint8_t* from, size_t byteCount, uint8_t before) -> const uint8_t* {
        // Content may end fewer than byteCount bytes after the opening (an unfinished "<!--").
        if (end - from < ptrdiff_t(byteCount)) return nullptr;
        for (const uint8_t* q = find(from + byteCount, '>'); q < end; q = find(q + 1, '>')) {
            if (std::all_of(q - byteCount, q, [&](uint8_t byte) { return byte == before; })) return q + 1;
        }
        return nullptr;
    };
    std::vector<XMLTag::Attribute> attributes;
    while (p < end) {
        if (*p != '<') {
            const uint8_t* const stop = find(p, '<');
            for (; p < stop; p += std::min<size_t>(size_t(stop - p), xmlRunLimit)) {
                const ByteView run(p, std::min<size_t>(size_t(stop - p), xmlRunLimit));
                const bool characters = std::any_of(run.begin(), run.end(), [](uint8_t byte) { return !isBlank(byte); });
                handle(XMLEvent{characters ? XMLEvent::Kind::characters : XMLEvent::Kind::whitespace, run});
            }
            continue;
        }
        const uint8_t* q = nullptr;
        XMLMarkup markup;
        const auto startsWith = [&](std::string_view text) {
            return size_t(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
        };
        if (startsWith("</")) {
            // A truncated end tag was passed without its ">" (its rest was written as read).
            q = std::min(find(p, '>') + 1, end);
            ByteView raw(p, size_t(q - p));
            size_t at = 2;
            while (at < raw.size() && !isBlank(raw[at]) && raw[at] != '>') ++at;
            handle(XMLEvent::endTag(raw, int64_t(at) - 2));
            p = q;
            continue;
        }
        if (startsWith("<!--")) {
            markup = XMLMarkup::comment;
            q = after(p + 4, 2, '-');
        } else if (startsWith("<![CDATA[")) {
            markup = XMLMarkup::cdata;
            q = after(p + 9, 2, ']');
        } else if (startsWith("<?")) {
            markup = XMLMarkup::processingInstruction;
            q = after(p + 2, 1, '?');
        } else if (startsWith("<!")) {
            markup = XMLMarkup::declaration;
            XMLDeclarationScanner scanner;
            for (const uint8_t* at = p + 3; at < end && !q;) {
                if (scanner.advance(*at++)) q = at;
            }
        } else {
            // A start tag ends at the first ">" outside its quoted values.
            q = p + 1;
            while (q < end && *q != '>') {
                if (*q == '"' || *q == '\'') q = find(q + 1, *q);
                if (q < end) ++q;
            }
            q = std::min(q + 1, end);
            handle(XMLEvent::startTagOf(ByteView(p, size_t(q - p)), attributes));
            p = q;
            continue;
        }
        // An unfinished construct goes on after the kept content.
        const bool isFinished = q != nullptr;
        if (!q) q = end;
        handle(XMLEvent::markupBegin(markup));
        handle(XMLEvent::markupBytes(ByteView(p, size_t(q - p))));
        if (isFinished) handle(XMLEvent::markupEnd());
        p = q;
    }
}

void XMLLayout::handToLookahead() {
    // The first tentative element is laid out again from its start tag on, its kept content now
    // held by the lookahead it would otherwise have had; the elements inside it go with it.
    const Tentative first = tentatives_[firstTentative_];
    // A construct that has begun without any of its bytes yet is told again after the content.
    const bool endsInConstruct = markupBeganAt_ == consumed_ && markupBeganAt_ >= first.content;
    flushView();
    Bytes bytes = std::move(keptBytes_);
    const size_t at = size_t(first.content - firstKeptByte_);
    forgetKept();
    frames_.truncate(first.frame);
    heldWhitespace_.clear();
    rollBack(first.output);
    beginHolding();
    rehandling_ = true;
    // Handled again, the kept events count once more, though no input is read.
    const int64_t consumedBefore = consumed_;
    rehandle(ByteView(bytes).subspan(at));
    if (endsInConstruct) handle(XMLEvent::markupBegin(lastMarkupBegin_));
    runConsumed_ += consumed_ - consumedBefore;
    rehandling_ = false;
    // Their room serves the next tentative elements.
    bytes.clear();
    keptBytes_ = std::move(bytes);
}

Bytes XMLLayout::takeOutput() {
    if (tentatives_.empty()) {
        takenSize_ += output_.size();
        return output_.take();
    }
    const Tentative& first = tentatives_[firstTentative_];
    const int64_t at = first.output.size - takenSize_;
    if (at == 0) return {};
    // Columns still to be counted from before the cut are counted up to it.
    const int64_t column = output_.columnAt(at, first.output.countedTo - takenSize_, first.output.column);
    const int64_t cut = first.output.size;
    for (size_t i = firstTentative_; i < tentatives_.size(); ++i) {
        FormattedOutput::Mark& mark = tentatives_[i].output;
        if (mark.countedTo < cut) {
            mark.countedTo = cut;
            mark.column = column;
        }
    }
    takenSize_ += at;
    Bytes taken = output_.takeBefore(at);
    setChecks();
    return taken;
}

} // namespace quorvex
