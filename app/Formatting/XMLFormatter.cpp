/*
 * Checks XML as it arrives in slices and passes text, tags and other markup to the layout in input
 * order. The first bytes are held until a UTF-16 or UTF-32 start is ruled out; after that a state
 * machine carries half-read constructs from one slice to the next. Quick parsers take a construct
 * that lies whole and well formed in the slice, and otherwise change nothing and leave it to the
 * byte-by-byte rules, which report what is wrong. The stack of open elements ties end tags to
 * start tags, and lines and columns are counted late, from byte offsets.
 */
#include "Formatting/XMLFormatter.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "Formatting/FormattingText.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

using FormattingText::quoted;

namespace {

constexpr size_t runLimit = xmlRunLimit;
constexpr std::string_view cdataOpeningBytes = "<![CDATA[";
// Longer names and values are cut to this length, and since 16 bytes is more than "xml:space" (9)
// or "preserve" (8) has, a cut one cannot be mistaken for either.
constexpr size_t attributeProbeLength = 16;  // enough to recognise xml:space and its two values

constexpr bool isWhitespace(uint8_t byte) { return byte == 0x20 || byte == 0x0A || byte == 0x09 || byte == 0x0D; }
constexpr bool isNameStartByte(uint8_t byte) {
    // Bytes from 0x80 up count as name bytes without being decoded, so a multi-byte character
    // split between two slices needs no state of its own.
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == ':' || byte == '_' || byte >= 0x80;
}
constexpr bool isNameByte(uint8_t byte) {
    return isNameStartByte(byte) || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
}

// Name bytes by table: names are the commonest bytes of markup.
template <bool (*isIn)(uint8_t)> constexpr auto byteTable = [] {
    std::array<bool, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) table[byte] = isIn(uint8_t(byte));
    return table;
}();
constexpr auto nameBytes = byteTable<isNameByte>;
constexpr auto nameStartBytes = byteTable<isNameStartByte>;
constexpr bool isNameStart(uint8_t byte) { return nameStartBytes[byte]; }
constexpr bool isCharacterData(uint8_t byte) { return byte != '<' && !isWhitespace(byte); }
constexpr auto characterDataBytes = byteTable<isCharacterData>;
constexpr auto whitespaceBytes = byteTable<isWhitespace>;

const uint8_t* skipName(const uint8_t* p, const uint8_t* end) {
    while (p < end && nameBytes[*p]) ++p;
    return p;
}

// Most tags have no whitespace but the space before each attribute: the first byte is looked at
// before any loop.
__attribute__((always_inline)) inline const uint8_t* skipWhitespace(const uint8_t* p, const uint8_t* end) {
    // The four whitespace bytes are all at or below 0x20, so a greater byte settles the matter
    // with one comparison.
    if (p >= end || *p > ' ') return p;
    while (p < end && whitespaceBytes[*p]) ++p;
    return p;
}

void appendProbe(Bytes& probe, uint8_t byte) {
    if (probe.size() < attributeProbeLength) probe.push_back(byte);
}

Bytes probeOf(ByteView bytes) {
    return Bytes(bytes.begin(), bytes.begin() + std::min(bytes.size(), attributeProbeLength));
}

} // namespace

// The tag limit is raised to at least one byte above the lookahead limit, so a start tag that is
// cut short has already outgrown the lookahead: with a lookahead of 1000 and a tag limit of 500,
// cutting begins at 1001 bytes.
XMLFormatter::XMLFormatter(FormattingStyle style, const FormattingOptions& options, int64_t lookaheadLimit,
                           int64_t tagLimit)
    : byteOrderMark_(options),
      layout_(style, options, lookaheadLimit),
      tagLimit_(std::max(tagLimit, lookaheadLimit + 1)) {
    // Set before the copy into markupStart_, so that both positions count columns the same way.
    position_.countsEveryByte = options.encoding != TextEncoding::utf8;
    markupStart_ = position_;
}

void XMLFormatter::fail(std::string message, const TextPosition& at) const {
    throw FormattingError(std::move(message), at);
}

// MARK: - Byte loop

// MARK: - Encodings

namespace {

constexpr size_t declarationLimit = 256;

bool isXMLSpace(uint8_t byte) { return byte == 0x20 || byte == 0x09 || byte == 0x0D || byte == 0x0A; }

std::string lowercasedASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

} // namespace

// How many bytes foreignStart needs to decide, judged from those held so far; the answer can grow
// as bytes come in. For "<a" it is 2 and the text goes on at once, but after 0x3C 0x00 it becomes
// 4, since UTF-16 and UTF-32 differ only in the bytes after that.
size_t XMLFormatter::heldHeadLength(ByteView head) {
    if (head.empty()) return 1;
    switch (head[0]) {
    case 0x00: return 4;
    case 0x3C:
    case 0xFE:
    case 0xFF:
        if (head.size() < 2) return 2;
        if ((head[0] == 0x3C && head[1] == 0x00) || (head[0] == 0xFF && head[1] == 0xFE)) return 4;
        return 2;
    default: return 1;
    }
}

std::optional<std::string> XMLFormatter::foreignStart(ByteView head) {
    auto starts = [&](std::initializer_list<int> bytes) {
        // At the end of a very short input the head can be shorter than a pattern; that is no
        // match.
        if (head.size() < bytes.size()) return false;
        size_t i = 0;
        for (int byte : bytes) {
            // A negative entry stands for any byte.
            if (byte >= 0 && head[i] != uint8_t(byte)) return false;
            ++i;
        }
        return true;
    };
    auto byMark = [](const char* encoding) {
        return std::string("The text is in ") + encoding + ", as its byte-order mark says, not in UTF-8";
    };
    auto byForm = [](const char* encoding) {
        return std::string("The text is not in UTF-8: its first characters are in ") + encoding;
    };
    // The UTF-32 mark must be tried before the UTF-16 one, whose two bytes 0xFF 0xFE it begins
    // with. The forms without a mark follow the same order, since the UTF-16 pattern with its free
    // third byte would match 0x3C 0x00 0x00 0x00 as well.
    if (starts({0xFF, 0xFE, 0x00, 0x00})) return byMark("UTF-32 (little-endian)");
    if (starts({0x00, 0x00, 0xFE, 0xFF})) return byMark("UTF-32 (big-endian)");
    if (starts({0xFF, 0xFE})) return byMark("UTF-16 (little-endian)");
    if (starts({0xFE, 0xFF})) return byMark("UTF-16 (big-endian)");
    if (starts({0x3C, 0x00, 0x00, 0x00})) return byForm("UTF-32 (little-endian)");
    if (starts({0x00, 0x00, 0x00, 0x3C})) return byForm("UTF-32 (big-endian)");
    if (starts({0x3C, 0x00, -1, 0x00})) return byForm("UTF-16 (little-endian)");
    if (starts({0x00, 0x3C, 0x00})) return byForm("UTF-16 (big-endian)");
    return std::nullopt;
}

// Takes the quoted value after "encoding" and "=", with whitespace allowed around the "=". For
// <?xml version="1.0" encoding="UTF-16"?> the result is UTF-16. A text that is not an XML
// declaration, or names no encoding, gives no value.
std::optional<std::string> XMLFormatter::declaredEncoding(ByteView declaration) {
    const std::string_view text(reinterpret_cast<const char*>(declaration.data()), declaration.size());
    if (text.size() < 6 || !text.starts_with("<?xml") || !isXMLSpace(uint8_t(text[5]))) return std::nullopt;
    for (size_t at = text.find("encoding"); at != std::string_view::npos; at = text.find("encoding", at + 1)) {
        // The byte before the match exists, because the text is known to begin with "<?xml".
        // Requiring a space there passes over a longer name that merely ends in "encoding".
        if (!isXMLSpace(uint8_t(text[at - 1]))) continue;
        size_t i = at + 8;
        while (i < text.size() && isXMLSpace(uint8_t(text[i]))) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && isXMLSpace(uint8_t(text[i]))) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
        const size_t close = text.find(text[i], i + 1);
        // The declaration is collected up to a limit, so a missing closing quote may mean that it
        // was cut; no encoding is concluded from it.
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(text.substr(i + 1, close - i - 1));
    }
    return std::nullopt;
}

// Gives the refusal for a declared encoding that is not on these lists, and no value for one that
// is. Names are compared in lower case, but the message shows the name as it was written.
std::optional<std::string> XMLFormatter::foreignDeclaredEncoding(std::string_view name) {
    const std::string lower = lowercasedASCII(name);
    static constexpr std::string_view readable[] = {
        "utf-8", "utf8", "us-ascii", "ascii", "iso646-us", "ansi_x3.4-1968", "macintosh", "x-mac-roman", "tis-620",
        "windows-874", "cp437", "ibm437", "cp850", "ibm850", "cp866", "ibm866"};
    static constexpr std::string_view readableFamilies[] = {"iso-8859-", "iso8859-", "iso_8859-", "iso8859_", "latin",
                                                             "windows-125", "cp125", "x-cp125", "koi8"};
    for (std::string_view known : readable)
        if (lower == known) return std::nullopt;
    // A family is matched by its beginning: "ISO-8859-15" becomes "iso-8859-15", which starts with
    // "iso-8859-" and is accepted.
    for (std::string_view family : readableFamilies)
        if (lower.starts_with(family)) return std::nullopt;
    if (lower.size() >= 2 && lower[0] == 'l' && lower[1] >= '1' && lower[1] <= '9') return std::nullopt;
    return "The text is in " + std::string(name) + ", as its XML declaration says, not in UTF-8";
}

// Fills the held head first, asking again after each byte how many are needed. A first slice of
// just "<" is therefore kept back until the next slice or finish, while later slices go straight
// to feedSlice.
void XMLFormatter::feed(ByteView bytes) {
    if (!headSettled_) {
        // A UTF-16 or UTF-32 text is told as such before any of it is read as UTF-8.
        size_t taken = 0;
        while (taken < bytes.size() && head_.size() < heldHeadLength(head_)) head_.push_back(bytes[taken++]);
        if (head_.size() < heldHeadLength(head_)) return;
        settleHead();
        // The bytes moved into the head have been fed by settleHead, so they must not be fed
        // again.
        bytes = bytes.subspan(taken);
    }
    feedSlice(bytes);
}

// Called once, by the feed that completes the head or by finish when the input ended before that.
// The held bytes become a slice of their own, ahead of the rest of the caller's slice.
void XMLFormatter::settleHead() {
    headSettled_ = true;
    if (auto reason = foreignStart(head_)) fail(*reason, position_);
    // Moved to a local that outlives the call below, because the layout may refer to the slice's
    // bytes until the slice ends.
    const Bytes held = std::move(head_);
    head_ = {};
    feedSlice(held);
}

void XMLFormatter::feedSlice(ByteView bytes) {
    // The layout may keep event bytes by reference while the slice lasts.
    struct Slice {
        // The destructor ends the slice also when a rejection is thrown halfway through, so the
        // layout does not keep references to the caller's bytes.
        XMLLayout& layout;
        Slice(XMLLayout& layout, ByteView bytes) : layout(layout) { layout.beginSlice(bytes); }
        ~Slice() { layout.endSlice(); }
    } slice(layout_, bytes);
    if (scanPath_ == ByteScan::Path::portable) feedWith<ByteScan::Portable>(bytes);
    else feedWith<ByteScan::Fast>(bytes);
}

// Runs the state machine over one slice. Content moves p and counts positions itself, hence its
// continue; every other state handles one byte, and the position moves on after the handler, so
// that an error raised there points at the offending byte and not past it.
template <class Scan>
void XMLFormatter::feedWith(ByteView bytes) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    while (p < end) {
        layout_.handOnIfDue();
        uint8_t byte = *p;
        if (byteOrderMark_.consume(byte, position_, layout_.output())) {
            ++p;
            continue;
        }
        switch (scanning_) {
        case Scanning::content:
            consumeContent<Scan>(p, end);
            continue;
        case Scanning::markupOpen: consumeMarkupOpen(byte); break;
        case Scanning::bang:
        case Scanning::commentOpening:
        case Scanning::cdataOpening: consumeBang(byte); break;
        case Scanning::comment:
        case Scanning::cdata:
        case Scanning::processingInstruction:
        case Scanning::declaration: consumeMarkupBody(byte); break;
        case Scanning::startTag: consumeStartTag(byte); break;
        case Scanning::endTag: consumeEndTag(byte); break;
        }
        position_.advance(byte);
        ++p;
    }
    // A text run goes on into the next slice: where the input is cut must not decide where a run
    // ends, since the layout's decisions depend on the runs. A construct's bytes need not wait.
    passMarkup();
}

// In line: it runs once for every text run.
template <class Scan>
__attribute__((always_inline)) inline void XMLFormatter::consumeContentRun(const uint8_t*& p, const uint8_t* end) {
    // Held text counts towards the run limit, so runs are cut at the same places however the input
    // is sliced: with 4000 bytes held, at most 96 more are taken here.
    const uint8_t* start = p;
    const uint8_t* stop = p + std::min<size_t>(size_t(end - p), runLimit - text_.size());
    if (!openElements_.empty()) {
        // Within an element any text is allowed: the run is found at once. Its line feeds do not
        // matter: a "<" comes after it before the input can end well formed.
        bool hasCharacters = false, hasLineFeed = false;
        p = Scan::textRun(p, stop, hasCharacters, hasLineFeed);
        textHasCharacters_ = textHasCharacters_ || hasCharacters;
        if (text_.empty() && p < stop) {
            // The whole run lies here and ends at "<": it goes on as it lies, uncopied.
            layout_.handleText(textHasCharacters_, ByteView(start, size_t(p - start)));
            textHasCharacters_ = false;
            return;
        }
        // The run reached the end of the slice or the limit, or began in an earlier slice, so it
        // has to be copied. A full run is passed now, which keeps room for at least one byte on
        // the next call; a shorter one waits for what follows.
        text_.insert(text_.end(), start, p);
        if (text_.size() >= runLimit) passText(p);
        return;
    }
    consumeTopLevelRun<Scan>(p, stop);
}

template <class Scan>
void XMLFormatter::consumeTopLevelRun(const uint8_t*& p, const uint8_t* stop) {
    // Outside every element only whitespace is: byte by byte, with the position at hand.
    const uint8_t* start = p;
    // Positions lag behind p in content. They are brought up to date first, so that the error
    // below names the exact line and column.
    position_.advanceOverBlock<Scan>(countedTo_, p);
    countedTo_ = p;
    while (p < stop && *p != '<') {
        uint8_t byte = *p;
        if (isWhitespace(byte)) {
            // Remembered for finish, which ends the output with a line break if the input had one
            // after its last construct. The next "<" clears it.
            if (byte == 0x0A) endsWithNewline_ = true;
        } else {
            if (openElements_.empty()) fail("Text is not allowed outside an element", position_);
            textHasCharacters_ = true;
        }
        position_.advance(byte);
        ++p;
    }
    countedTo_ = p;
    text_.insert(text_.end(), start, p);
    if (text_.size() >= runLimit) passText(p);
}

template <class Scan>
void XMLFormatter::consumeContent(const uint8_t*& p, const uint8_t* end) {
    // Text runs and whole constructs in turn, until the slice ends or a construct is left to the
    // byte-by-byte rules; their positions are counted then, a block at a time.
    countedTo_ = p;
    // Elements opened from here on get only their offset until their positions are counted.
    openElements_.setUnresolvedFrom(openElements_.size());
    // Tells the layout that the bytes from p on are read in place. This must be ended before
    // anything that is not part of the slice is passed, as passHeldText does.
    layout_.beginInputRun(p);
    while (p < end) {
        // Inside an element, whole runs and constructs go the quick way.
        if (text_.empty() && !openElements_.empty()) {
            // Held text must reach the layout before anything after it, so the quick scan starts
            // with none held. Whatever the scan leaves at p is taken by the general steps below,
            // which move on by at least one byte, so the loop cannot stand still.
            if (layout_.validatesOnly()) p = scanContent<Scan, false>(p, end);
            else if (layout_.acceptsDirect()) p = scanContent<Scan, true>(p, end);
            if (p >= end) break;
        }
        layout_.handOnIfDue();
        resolvePositionsIfDue<Scan>(p);
        if (*p != '<') {
            consumeContentRun<Scan>(p, end);
            continue;
        }
        // Text held so far belongs before this construct and is passed first.
        passText(p);
        endsWithNewline_ = false;
        if (!takeWholeMarkup<Scan>(p, end)) {
            // The construct is incomplete in this slice or not well formed. The position is
            // counted up to its "<" before being saved as the place errors refer to; then that one
            // byte is consumed and feedWith carries on in the markupOpen state.
            layout_.endInputRun();
            resolvePositions<Scan>(p);
            markupStart_ = position_;
            scanning_ = Scanning::markupOpen;
            position_.advance('<');
            ++p;
            return;
        }
    }
    layout_.endInputRun();
    resolvePositions<Scan>(p);
}

// Turns the offsets of elements opened since the last count into full positions, moving forward
// through the bytes once. If position_ stands at offset 100 and an element at 130, the 30 bytes
// from countedTo_ are counted and the result is stored with the element. This relies on outer
// elements coming first in the stack, so that the offsets rise.
template <class Scan>
void XMLFormatter::resolvePositions(const uint8_t* to) {
    for (size_t i = openElements_.unresolvedFrom(); i < openElements_.size(); ++i) {
        TextPosition& at = openElements_[i].position;
        const uint8_t* start = countedTo_ + (at.offset - position_.offset);
        position_.advanceOverBlock<Scan>(countedTo_, start);
        countedTo_ = start;
        at = position_;
    }
    openElements_.resolveAll();
    position_.advanceOverBlock<Scan>(countedTo_, to);
    countedTo_ = nullptr;
}

void XMLFormatter::passHeldText(const uint8_t* resumeAt) {
    // Held text is a copy, part of it perhaps from the slice before: not a piece of the input run.
    if (resumeAt) layout_.endInputRun();
    // The layout gets a view of text_, so it is cleared after the call and not before. A null
    // resumeAt means there is no input run to interrupt.
    layout_.handleText(textHasCharacters_, text_);
    text_.clear();
    if (resumeAt) layout_.beginInputRun(resumeAt);
}

void XMLFormatter::passMarkup() {
    // While the opening bytes are still being recognised isInMarkup_ is false, and they stay in
    // the buffer: the layout must receive markupBegin before any bytes.
    if (!isInMarkup_ || markup_.empty()) return;
    layout_.handle(XMLEvent::markupBytes(markup_));
    markup_.clear();
}

// MARK: - Whole constructs

template <class Scan>
__attribute__((always_inline)) inline bool XMLFormatter::takeWholeMarkup(const uint8_t*& p, const uint8_t* end) {
    // The second byte decides the kind of construct. If false is returned, here or from the
    // functions below, p has not moved and the byte-by-byte rules can start again from the "<".
    if (end - p < 2) return false;
    if (isNameStart(p[1])) return takeWholeStartTag<Scan>(p, end);
    if (p[1] == '/') return takeWholeEndTag<Scan>(p, end);
    if (p[1] == '!') return takeWholeComment(p, end);
    return false;
}

// Reads a start tag without changing any state, and returns the byte after it, or null if it is
// unfinished, malformed or too long. It also notes whether the tag could be written as it stands:
// <a b="1"> is in layout form with nameEnd 2 and one attribute, while <a b = "1" > is accepted but
// not in that form.
template <class Scan>
__attribute__((always_inline)) inline const uint8_t* XMLFormatter::parseStartTag(const uint8_t* p, const uint8_t* end,
                                                                                XMLTagShape& tag) const {
    // The caller has already checked p[1] as the first byte of a name.
    const uint8_t* q = skipName(p + 2, end);
    const int64_t nameEnd = q - p;
    unsigned attributeCount = 0;
    bool isInLayoutForm = true, maySetSpace = false, isSelfClosing = false;
    for (;;) {
        const uint8_t* const blank = q;
        q = skipWhitespace(q, end);
        if (q >= end) return nullptr;
        if (*q == '>') {
            isInLayoutForm &= q == blank;
            break;
        }
        if (*q == '/') {
            if (end - q < 2 || q[1] != '>') return nullptr;
            isInLayoutForm &= q == blank;
            isSelfClosing = true;
            ++q;
            break;
        }
        // An attribute: after the name's blank, or right after the value before it.
        if (!isNameStart(*q)) return nullptr;
        // Exactly one space is required for the form. An attribute that directly follows the value
        // before it has q equal to blank, so it is read but clears the flag.
        isInLayoutForm &= q == blank + 1 && *blank == ' ';
        const uint8_t* const name = q;
        q = skipName(q + 1, end);
        const uint8_t* const nameStop = q;
        // Nine is the length of "xml:space". This is only a cheap hint, and other names of that
        // length set it too.
        maySetSpace |= nameStop - name == 9;
        q = skipWhitespace(q, end);
        if (q >= end || *q != '=') return nullptr;
        isInLayoutForm &= q == nameStop;
        const uint8_t* const equals = q;
        q = skipWhitespace(q + 1, end);
        if (q >= end || (*q != '"' && *q != '\'')) return nullptr;
        isInLayoutForm &= q == equals + 1;
        // Looks for the same quote that opened the value, so the other quote, "/" and ">" may
        // stand inside it.
        q = Scan::find(q + 1, end, *q);
        if (q == end) return nullptr;
        ++q;
        ++attributeCount;
    }
    ++q;  // past ">"
    // A tag the byte-by-byte rules would cut short is theirs.
    if (q - p >= tagLimit_) return nullptr;
    // When the tag ends exactly at the end of the slice the next byte is unknown, and the last
    // field is false.
    tag = XMLTagShape{ByteView(p, size_t(q - p)), nameEnd, attributeCount, isInLayoutForm, maySetSpace, isSelfClosing,
                      q < end && characterDataBytes[*q]};
    return q;
}

template <class Scan>
__attribute__((always_inline)) inline bool XMLFormatter::takeWholeStartTag(const uint8_t*& p, const uint8_t* end) {
    XMLTagShape shape;
    const uint8_t* q = parseStartTag<Scan>(p, end, shape);
    if (!q) return false;
    // Finds the attributes in a second pass, which does no bounds checks of its own and relies on
    // parseStartTag having accepted these bytes.
    XMLEvent tag = XMLEvent::startTagOf(shape.bytes, tag_.attributes);
    tag.contentBeginsWithCharacters = shape.contentBeginsWithCharacters;
    // Taken before p moves, since it is the place of the "<".
    const TextPosition at = uncountedPosition(p);
    p = q;
    startElement(tag, at);
    return true;
}

__attribute__((always_inline)) inline const uint8_t* XMLFormatter::parseEndTag(const uint8_t* p, const uint8_t* end) const {
    // The name is compared in place with the innermost open element's, which must end there. A
    // mismatch is reported by the byte-by-byte rules, and so is a tag they would cut short.
    if (openElements_.empty()) return nullptr;
    const ByteView open = innermostName();
    const size_t length = open.size();
    // Besides the name there must be room for "</" and ">", three bytes. With "ab" open, "</abc>"
    // agrees in its first two name bytes but is refused, because another name byte follows them.
    if (size_t(end - p) < length + 3 || !sameBytes(p + 2, open.data(), length) || nameBytes[p[2 + length]]) return nullptr;
    const uint8_t* q = skipWhitespace(p + 2 + length, end);
    if (q >= end || *q != '>') return nullptr;
    ++q;
    if (q - p >= tagLimit_) return nullptr;
    return q;
}

template <class Scan>
__attribute__((always_inline)) inline bool XMLFormatter::takeWholeEndTag(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* q = parseEndTag(p, end);
    if (!q) return false;
    // The name's length comes from the open element, so the event must be built before that
    // element is popped.
    const XMLEvent tag = XMLEvent::endTag(ByteView(p, size_t(q - p)), int64_t(innermostName().size()));
    p = q;
    popOpenElement();
    layout_.handle(tag);
    hasNode_ = true;
    return true;
}

// Recognises an element that holds nothing but one text run, such as <a>hi</a>, straight after its
// start tag. The end tag is compared with the start tag's own name because the element is not on
// the stack yet. Returns the byte after the end tag and sets close to its "<"; null means no such
// element lies whole in the slice.
template <class Scan>
__attribute__((always_inline)) inline const uint8_t* XMLFormatter::parseLeaf(const XMLTagShape& tag, const uint8_t* end,
                                                                            bool& hasCharacters, const uint8_t*& close) const {
    // The text is one run, as consumeContentRun would pass it: shorter than the run limit.
    const uint8_t* content = tag.bytes.data() + tag.bytes.size();
    // A child element first: no leaf.
    if (end - content < 2 || (content[0] == '<' && content[1] != '/')) return nullptr;
    const uint8_t* stop = content + std::min<size_t>(size_t(end - content), runLimit);
    hasCharacters = tag.contentBeginsWithCharacters;
    bool hasLineFeed = false;
    // If the first byte is already known to be character data, finding the next "<" is enough;
    // otherwise the run also has to be examined for characters.
    close = hasCharacters ? Scan::find(content, stop, '<') : Scan::textRun(content, stop, hasCharacters, hasLineFeed);
    const ByteView name = tag.name();
    const size_t length = name.size();
    // Reaching stop means that the text met the run limit or the end of the slice without a "<".
    // That test comes first because close[1] can be read only when enough bytes remain.
    if (close == stop || size_t(end - close) < length + 3 || close[1] != '/' ||
        !sameBytes(close + 2, name.data(), length) || nameBytes[close[2 + length]]) {
        return nullptr;
    }
    const uint8_t* q = skipWhitespace(close + 2 + length, end);
    if (q >= end || *q != '>') return nullptr;
    ++q;
    if (q - close >= tagLimit_) return nullptr;
    return q;
}

__attribute__((always_inline)) inline const uint8_t* XMLFormatter::parseComment(const uint8_t* p, const uint8_t* end) {
    // Only a comment short enough to pass to the layout in one piece, as the byte rules would.
    const uint8_t* stop = p + std::min<size_t>(size_t(end - p), runLimit);
    // The shortest comment, "<!---->", has seven bytes.
    if (stop - p < 7 || p[2] != '-' || p[3] != '-') return nullptr;
    // It ends at the first ">" after two dashes of its own.
    const uint8_t* q = p + 6;
    for (;;) {
        const void* found = std::memchr(q, '>', size_t(stop - q));
        if (!found) return nullptr;
        q = static_cast<const uint8_t*>(found);
        if (q[-1] == '-' && q[-2] == '-') return q + 1;
        ++q;
    }
}

__attribute__((always_inline)) inline bool XMLFormatter::takeWholeComment(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* q = parseComment(p, end);
    if (!q) return false;
    const ByteView comment(p, size_t(q - p));
    p = q;
    layout_.handleComment(comment);
    hasNode_ = true;
    return true;
}

// MARK: - Content read whole

template <class Scan, bool writes>
const uint8_t* XMLFormatter::scanContent(const uint8_t* p, const uint8_t* const end) {
    // Each step takes one text run or construct, or leaves it (and stops) to the general loop.
    while (p < end) {
        // The scan without writing, used for validating, keeps the same checks and the same
        // element stack but makes no calls to the layout.
        if constexpr (writes) {
            // The last step may have handed content to the lookahead, which then holds it.
            if (layout_.isHolding()) return p;
            layout_.handOnIfDue();
        }
        resolvePositionsIfDue<Scan>(p);
        if (*p != '<') {
            // A run that reaches the run limit or the slice's end is left.
            const uint8_t* const stop = p + std::min<size_t>(size_t(end - p), runLimit);
            if constexpr (writes) {
                bool hasCharacters = false, hasLineFeed = false;
                const uint8_t* const q = Scan::textRun(p, stop, hasCharacters, hasLineFeed);
                // Returns with p at the start of the run, so that the general loop can hold or cut
                // it.
                if (q == stop) return p;
                layout_.directText(ByteView(p, size_t(q - p)), hasCharacters);
                p = q;
            } else {
                // An element is open here, so any text is allowed and only its end matters.
                const uint8_t* const q = Scan::find(p, stop, '<');
                if (q == stop) return p;
                p = q;
            }
            continue;
        }
        endsWithNewline_ = false;
        if (end - p < 2) return p;
        const uint8_t second = p[1];
        if (isNameStart(second)) {
            XMLTagShape tag;
            const uint8_t* const q = parseStartTag<Scan>(p, end, tag);
            if (!q) return p;
            if (!tag.isSelfClosing) {
                bool hasCharacters;
                const uint8_t* close;
                if (const uint8_t* const leafEnd = parseLeaf<Scan>(tag, end, hasCharacters, close)) {
                    // A leaf accepted here never enters the stack of open elements. If the layout
                    // declines it, the start tag alone is taken below and its text and end tag
                    // follow in later steps.
                    if (!writes || layout_.directLeaf(tag, hasCharacters, size_t(close - q), leafEnd)) {
                        p = leafEnd;
                        hasNode_ = true;
                        continue;
                    }
                }
                // Self-closing tags skip this, since no end tag will come to pop them.
                pushUncountedOpenElement(tag.name(), p);
            }
            if constexpr (writes) layout_.directStartTag(tag);
            p = q;
        } else if (second == '/') {
            const uint8_t* const q = parseEndTag(p, end);
            if (!q) return p;
            // Read before the pop, which removes the entry that holds it.
            const int64_t nameLength = int64_t(openElements_.back().payload);
            popOpenElement();
            if constexpr (writes) layout_.directEndTag(ByteView(p, size_t(q - p)), nameLength);
            p = q;
            // Outside every element the general loop goes on.
            if (openElements_.empty()) {
                // Text is not allowed out there, and this loop does not check for it.
                hasNode_ = true;
                return p;
            }
        } else if (second == '!') {
            const uint8_t* const q = parseComment(p, end);
            if (!q) return p;
            if constexpr (writes) layout_.directComment(ByteView(p, size_t(q - p)));
            p = q;
        } else {
            return p;
        }
        hasNode_ = true;
    }
    return p;
}

// MARK: - Markup

void XMLFormatter::consumeMarkupOpen(uint8_t byte) {
    if (byte == '!') {
        // The bytes read so far are put back together, because the "<" was consumed before the
        // kind of construct was known.
        markup_.assign({'<', '!'});
        scanning_ = Scanning::bang;
    } else if (byte == '?') {
        markup_.assign({'<', '?'});
        // Only a processing instruction at the very start (a byte-order mark aside) declares the
        // encoding.
        collectsDeclaration_ = !hasNode_ && markupStart_.line == 1 && markupStart_.column == 1;
        // Begins with "<?" so that declaredEncoding later sees the declaration from its first
        // byte.
        if (collectsDeclaration_) declaration_ = markup_;
        afterQuestionMark_ = false;
        beginMarkup(XMLMarkup::processingInstruction, Scanning::processingInstruction);
    } else if (byte == '/') {
        endTag_.assign({'<', '/'});
        endTagName_.clear();
        endTagAfterName_ = false;
        endTagTruncated_ = false;
        endTagNameOverflowed_ = false;
        scanning_ = Scanning::endTag;
    } else if (isNameStart(byte)) {
        tag_.raw.assign({'<', byte});
        // Covers the one name byte read so far; consumeStartTag moves the upper bound as more
        // arrive.
        tag_.name = {1, 2};
        tag_.attributes.clear();
        tag_.isSelfClosing = false;
        tagPart_ = TagPart::name;
        tagTruncated_ = false;
        scanning_ = Scanning::startTag;
    } else {
        fail(quoted("<") + " must start a tag; write " + quoted("&lt;") + " for the character itself", markupStart_);
    }
}

// Announces the construct to the layout. The opening bytes, such as "<!--", are still in markup_
// at this point and follow as the first of its bytes.
void XMLFormatter::beginMarkup(XMLMarkup kind, Scanning scanning) {
    layout_.handle(XMLEvent::markupBegin(kind));
    isInMarkup_ = true;
    scanning_ = scanning;
}

void XMLFormatter::consumeBang(uint8_t byte) {
    markup_.push_back(byte);
    bool accepted = false;
    if (scanning_ == Scanning::bang) {
        if (byte == '[') {
            // "<![" is already matched. Each further byte must equal the next one of the opening,
            // until all nine have been seen.
            cdataMatched_ = 3;
            scanning_ = Scanning::cdataOpening;
            accepted = true;
        } else if (byte == '-') {
            scanning_ = Scanning::commentOpening;
            accepted = true;
        } else if (isNameStart(byte)) {
            // A fresh scanner, as quotes or brackets from an earlier declaration must not carry
            // over. It is fed from the byte after this first letter.
            declarationScanner_ = {};
            beginMarkup(XMLMarkup::declaration, Scanning::declaration);
            accepted = true;
        }
    } else if (scanning_ == Scanning::commentOpening) {
        if (byte == '-') {
            // The count starts after the opening dashes, which therefore cannot help to close the
            // comment.
            dashes_ = 0;
            beginMarkup(XMLMarkup::comment, Scanning::comment);
            accepted = true;
        }
    } else if (byte == uint8_t(cdataOpeningBytes[cdataMatched_])) {
        accepted = true;
        if (++cdataMatched_ == int(cdataOpeningBytes.size())) {
            dashes_ = 0;
            beginMarkup(XMLMarkup::cdata, Scanning::cdata);
        }
    }
    if (!accepted) {
        fail("Expected a comment, a CDATA section or a declaration after " + quoted("<!"), markupStart_);
    }
}

void XMLFormatter::consumeMarkupBody(uint8_t byte) {
    markup_.push_back(byte);
    switch (scanning_) {
    case Scanning::comment:
    case Scanning::cdata: {
        uint8_t counted = scanning_ == Scanning::comment ? '-' : ']';
        // Two or more will do: in "]]]>" the count is 3 at the ">" and the CDATA section ends
        // there.
        if (byte == '>' && dashes_ >= 2) {
            endMarkup();
            return;
        }
        dashes_ = byte == counted ? dashes_ + 1 : 0;
        break;
    }
    case Scanning::processingInstruction:
        // Stops collecting at the limit, while the instruction itself may be of any length.
        if (collectsDeclaration_ && declaration_.size() < declarationLimit) declaration_.push_back(byte);
        // The flag starts out false, so the "?" of the opening does not count and "<?>" is not yet
        // complete.
        if (byte == '>' && afterQuestionMark_) {
            if (collectsDeclaration_) {
                collectsDeclaration_ = false;
                if (auto name = declaredEncoding(declaration_))
                    if (auto reason = foreignDeclaredEncoding(*name)) fail(*reason, markupStart_);
            }
            endMarkup();
            return;
        }
        afterQuestionMark_ = byte == '?';
        break;
    default:
        if (declarationScanner_.advance(byte)) {
            endMarkup();
            return;
        }
        break;
    }
    // Long constructs go on in runs, which keeps the buffer from growing with the input.
    if (isInMarkup_ && markup_.size() >= runLimit) passMarkup();
}

void XMLFormatter::endMarkup() {
    // What is left in the buffer must go out before the end is announced.
    passMarkup();
    layout_.handle(XMLEvent::markupEnd());
    isInMarkup_ = false;
    hasNode_ = true;
    scanning_ = Scanning::content;
}

// MARK: - Start tags

void XMLFormatter::appendToTag(uint8_t byte) {
    // A cut tag is not kept any more: each byte goes to the output as it is read, before its
    // meaning is known.
    if (tagTruncated_) layout_.output().write(byte);
    else tag_.raw.push_back(byte);
}

// Handles one byte of a start tag according to the part it falls in. Ranges are built from indexes
// into tag_.raw: in <a b="1"> the attribute's name becomes {3, 4} and its value {5, 8}, both
// quotes included. Once the tag is cut those indexes mean nothing, and short probes of the current
// name and value take their place.
void XMLFormatter::consumeStartTag(uint8_t byte) {
    appendToTag(byte);
    const bool truncated = tagTruncated_;
    // The index of this byte in tag_.raw, as it has just been appended.
    const int64_t offset = int64_t(tag_.raw.size()) - 1;
    static const char* attributeExpected = "Expected an attribute name, \u201C>\u201D or \u201C/>\u201D";
    switch (tagPart_) {
    case TagPart::name:
        if (isNameByte(byte)) {
            if (!truncated) tag_.name.upperBound = offset + 1;
            break;
        }
        if (isWhitespace(byte)) tagPart_ = TagPart::beforeAttribute;
        else if (byte == '/') tagPart_ = TagPart::afterSlash;
        else if (byte == '>') return finishStartTag(false);
        else fail(attributeExpected, position_);
        break;
    case TagPart::beforeAttribute:
        if (isWhitespace(byte)) break;
        if (byte == '/') tagPart_ = TagPart::afterSlash;
        else if (byte == '>') return finishStartTag(false);
        else if (isNameStart(byte)) {
            tagPart_ = TagPart::attributeName;
            attributeStart_ = offset;
            if (truncated) truncatedAttributeName_.assign(1, byte);
        } else fail(attributeExpected, position_);
        break;
    case TagPart::afterSlash:
        if (byte != '>') fail("Expected " + quoted(">") + " after " + quoted("/"), position_);
        return finishStartTag(true);
    case TagPart::attributeName:
    case TagPart::afterAttributeName:
        if (tagPart_ == TagPart::attributeName && isNameByte(byte)) {
            if (truncated) appendProbe(truncatedAttributeName_, byte);
            break;
        }
        // Recorded at the first byte after the name, and not again if more whitespace comes before
        // the "=".
        if (tagPart_ == TagPart::attributeName) attributeName_ = {attributeStart_, offset};
        if (isWhitespace(byte)) tagPart_ = TagPart::afterAttributeName;
        else if (byte == '=') tagPart_ = TagPart::afterEquals;
        else fail("Expected " + quoted("=") + " after the attribute name", position_);
        break;
    case TagPart::afterEquals:
        if (isWhitespace(byte)) break;
        if (byte != '"' && byte != '\'') fail("Expected a quoted attribute value", position_);
        tagPart_ = TagPart::value;
        valueQuote_ = byte;
        valueStart_ = offset;
        truncatedAttributeValue_.clear();
        break;
    case TagPart::value:
        if (byte != valueQuote_) {
            if (truncated) appendProbe(truncatedAttributeValue_, byte);
            break;
        }
        if (truncated) {
            if (stringView(truncatedAttributeName_) == "xml:space") {
                std::string_view value = stringView(truncatedAttributeValue_);
                // Overwrites the rule of any earlier xml:space, even with no value, so the last
                // one decides just as it does for a tag kept whole.
                truncatedSpaceRule_ = value == "preserve" ? std::optional<bool>(true)
                                      : value == "default" ? std::optional<bool>(false)
                                                           : std::nullopt;
            }
        } else {
            tag_.attributes.push_back({attributeName_, {valueStart_, offset + 1}});
        }
        tagPart_ = TagPart::beforeAttribute;
        break;
    }
    // Tested after the byte has taken effect, so that truncateStartTag sees the part the tag is
    // now in. A ">" that ends the tag has returned before this and does not cut it.
    if (!tagTruncated_ && int64_t(tag_.raw.size()) >= tagLimit_) truncateStartTag();
}

void XMLFormatter::truncateStartTag() {
    // From here on the tag is copied to the output as it is read, and only what the element's
    // name, end and xml:space rule need is kept.
    truncatedNameComplete_ = tagPart_ != TagPart::name;
    // Covers the attributes completed so far; one still being read is carried on in the probes
    // below.
    truncatedSpaceRule_ = tag_.preservesSpace();
    switch (tagPart_) {
    case TagPart::attributeName:
        truncatedAttributeName_ = probeOf(ByteView(tag_.raw).subspan(attributeStart_));
        break;
    case TagPart::afterAttributeName:
    case TagPart::afterEquals:
        truncatedAttributeName_ = probeOf(XMLEvent::startTag(tag_).bytesIn(attributeName_));
        break;
    case TagPart::value:
        truncatedAttributeName_ = probeOf(XMLEvent::startTag(tag_).bytesIn(attributeName_));
        // One is added to leave out the opening quote.
        truncatedAttributeValue_ = probeOf(ByteView(tag_.raw).subspan(valueStart_ + 1));
        break;
    default:
        break;
    }
    // Hands over all the bytes held, and so must come before tag_.raw is reduced to the name.
    layout_.writeTruncatedStartTag(tag_.raw);
    // Keep only the name, which the matching end tag is checked against.
    Bytes name(tag_.raw.begin() + tag_.name.lowerBound, tag_.raw.begin() + tag_.name.upperBound);
    tag_.raw = std::move(name);
    tag_.name = {0, int64_t(tag_.raw.size())};
    tag_.attributes.clear();
    tagTruncated_ = true;
}

void XMLFormatter::finishStartTag(bool selfClosing) {
    if (tagTruncated_) {
        if (!selfClosing) {
            // Cut within its name, the element could not be matched against an end tag. A
            // self-closing tag needs no match and is let through.
            if (!truncatedNameComplete_) fail("The element name is too long", markupStart_);
            // By now tag_.raw holds just the name.
            pushOpenElement(tag_.raw, markupStart_);
            layout_.openTruncatedStartTag(truncatedSpaceRule_);
        }
        tagTruncated_ = false;
        hasNode_ = true;
        scanning_ = Scanning::content;
    } else {
        tag_.isSelfClosing = selfClosing;
        startElement(XMLEvent::startTag(tag_), markupStart_);
    }
}


// MARK: - End tags

void XMLFormatter::appendToEndTag(uint8_t byte) {
    if (endTagTruncated_) {
        // The layout's answer when the end tag was cut decides whether the rest is copied or
        // dropped.
        if (endTagCopiesRest_) layout_.output().write(byte);
    } else if (int64_t(endTag_.size()) < tagLimit_) {
        endTag_.push_back(byte);
    }
}

void XMLFormatter::consumeEndTag(uint8_t byte) {
    appendToEndTag(byte);
    // Looked up before this byte is added, so whitespace right after "</" finds no name and is
    // rejected as a missing one.
    bool hasName = !endTagName_.empty();
    static const char* closeExpected = "Expected \u201C>\u201D to end the end tag";
    if (isWhitespace(byte) && hasName) {
        endTagAfterName_ = true;
    } else if (byte == '>' && hasName) {
        return finishEndTag();
    } else if (endTagAfterName_) {
        fail(closeExpected, position_);
    } else if (!hasName) {
        if (!isNameStart(byte)) fail("Expected an element name after " + quoted("</"), position_);
        endTagName_.push_back(byte);
    } else if (isNameByte(byte)) {
        // A name beyond the limit is not stored further but marked, so that finishEndTag reports a
        // mismatch instead of comparing a shortened name.
        if (int64_t(endTagName_.size()) < tagLimit_) endTagName_.push_back(byte);
        else endTagNameOverflowed_ = true;
    } else {
        fail(closeExpected, position_);
    }
    // Whitespace before ">" can run on without end: once the name is known to match, write the
    // end tag and let the rest follow without holding it.
    if (!endTagTruncated_ && endTagAfterName_ && int64_t(endTag_.size()) >= tagLimit_ && !endTagNameOverflowed_ &&
        innermostNameIs(endTagName_)) {
        // Popped here, ahead of the ">"; finishEndTag sees the truncated flag and does not pop a
        // second time.
        popOpenElement();
        endTagTruncated_ = true;
        endTagCopiesRest_ = layout_.writeTruncatedEndTag(XMLEvent::endTag(endTag_, int64_t(endTagName_.size())));
    }
}

void XMLFormatter::failEndTag() const {
    // Name bytes were accepted without decoding, so they are repaired before they go into a
    // message.
    std::string name = UTF8::repaired(endTagName_);
    if (endTagNameOverflowed_) name += "\u2026";
    std::string found = quoted("</" + name + ">");
    if (openElements_.empty()) fail(found + " closes no element", markupStart_);
    fail("Expected " + quoted("</" + UTF8::repaired(innermostName()) + ">") +
             " but found " + found,
         markupStart_);
}

void XMLFormatter::finishEndTag() {
    if (!endTagTruncated_) {
        // If the tag was cut, its name has already been compared and its element popped, so this
        // part is skipped.
        if (endTagNameOverflowed_ || !innermostNameIs(endTagName_)) failEndTag();
        popOpenElement();
        layout_.handle(XMLEvent::endTag(endTag_, int64_t(endTagName_.size())));
    }
    endTagTruncated_ = false;
    hasNode_ = true;
    scanning_ = Scanning::content;
}

// MARK: - Open elements


bool XMLFormatter::innermostNameIs(ByteView name) const {
    if (openElements_.empty()) return false;
    ByteView open = innermostName();
    // The lengths are compared first, so sameBytes does not read past the shorter name.
    return open.size() == name.size() && sameBytes(open.data(), name.data(), name.size());
}

// MARK: - End of input

const char* XMLFormatter::unfinishedDescription() const {
    // Null means that the input did not stop inside a construct. It says nothing about elements
    // still open, which finish checks separately.
    switch (scanning_) {
    case Scanning::content: return nullptr;
    case Scanning::markupOpen:
    case Scanning::bang:
    case Scanning::startTag: return "The tag is never closed";
    case Scanning::commentOpening:
    case Scanning::comment: return "The comment is never closed";
    case Scanning::cdataOpening:
    case Scanning::cdata: return "The CDATA section is never closed";
    case Scanning::processingInstruction: return "The processing instruction is never closed";
    case Scanning::declaration: return "The declaration is never closed";
    case Scanning::endTag: return "The end tag is never closed";
    }
    return nullptr;
}

// Input too short to settle the head is processed first. An unfinished construct is then reported
// ahead of an open element: for "<a><!-- x" the message is about the comment, at its "<".
void XMLFormatter::finish() {
    if (!headSettled_) settleHead();
    byteOrderMark_.finish();
    if (const char* unfinished = unfinishedDescription()) fail(unfinished, markupStart_);
    if (!openElements_.empty()) {
        // Names the innermost open element and points to where it began, not to the end of the
        // input.
        fail(quoted(std::string("<").append(UTF8::repaired(innermostName())).append(">")) + " is never closed",
             openElements_.back().position);
    }
    passText();
    // A line break follows only if the input had at least one construct and a line feed after the
    // last; input of nothing but whitespace gets none here.
    if (hasNode_ && endsWithNewline_) layout_.output().writeLineBreak(0);
}

} // namespace quorvex
