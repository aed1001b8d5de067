#include "Formatting/JSONFormatter.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Formatting/FormattingText.hpp"

namespace quorvex {

using FormattingText::quoted;

namespace {

constexpr std::string_view literalText(JSONFormatter::Literal literal) {
    switch (literal) {
    case JSONFormatter::Literal::trueValue: return "true";
    case JSONFormatter::Literal::falseValue: return "false";
    case JSONFormatter::Literal::nullValue: return "null";
    }
    return "null";
}

constexpr bool isDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }
constexpr bool isHexDigit(uint8_t byte) {
    return isDigit(byte) || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}
// Bytes a string copies without looking further.
constexpr bool isPlainStringByte(uint8_t byte) { return byte >= 0x20 && byte != '"' && byte != '\\'; }

// The end of the run of plain string bytes from p, eight bytes at a time where possible, and the
// number of its bytes that start a character in UTF-8.
inline const uint8_t* scanPlainString(const uint8_t* p, const uint8_t* end, int64_t& characters) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasZeroByte = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    int64_t count = 0;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        bool special = ((word - ones * 0x20) & ~word & highs) != 0 ||  // a byte below 0x20
                       hasZeroByte(word ^ (ones * '"')) || hasZeroByte(word ^ (ones * '\\'));
        if (special) break;
        // Continuation bytes have their top bits 10.
        count += 8 - __builtin_popcountll(word & ~(word << 1) & highs);
        p += 8;
    }
    for (; p < end && isPlainStringByte(*p); ++p) count += !TextPosition::isContinuation(*p);
    characters = count;
    return p;
}

} // namespace

JSONFormatter::JSONFormatter(FormattingStyle style, const FormattingOptions& options)
    : byteOrderMark_(options), layout_(style, options) {
    position_.countsEveryByte = options.encoding != TextEncoding::utf8;
    tokenStart_ = position_;
}

std::string JSONFormatter::describe(uint8_t byte) {
    if (byte >= 0x20 && byte <= 0x7E) return quoted(std::string(1, char(byte)));
    if (byte < 0x20 || byte == 0x7F) {
        char text[40];
        std::snprintf(text, sizeof text, "the control character 0x%02X", byte);
        return text;
    }
    return "a non-ASCII character";
}

std::optional<JSONFormatter::NumberPart> JSONFormatter::numberPart(std::optional<NumberPart> after, uint8_t byte) {
    bool digit = isDigit(byte);
    bool exponentMark = byte == 'e' || byte == 'E';
    if (!after) {
        if (byte == '-') return NumberPart::sign;
        if (byte == '0') return NumberPart::zero;
        if (digit) return NumberPart::integer;
        return std::nullopt;
    }
    switch (*after) {
    case NumberPart::sign:
        if (byte == '0') return NumberPart::zero;
        if (digit) return NumberPart::integer;
        break;
    case NumberPart::zero:
        if (byte == '.') return NumberPart::point;
        if (exponentMark) return NumberPart::exponentMark;
        break;
    case NumberPart::integer:
        if (digit) return NumberPart::integer;
        if (byte == '.') return NumberPart::point;
        if (exponentMark) return NumberPart::exponentMark;
        break;
    case NumberPart::point:
        if (digit) return NumberPart::fraction;
        break;
    case NumberPart::fraction:
        if (digit) return NumberPart::fraction;
        if (exponentMark) return NumberPart::exponentMark;
        break;
    case NumberPart::exponentMark:
        if (byte == '-' || byte == '+') return NumberPart::exponentSign;
        if (digit) return NumberPart::exponent;
        break;
    case NumberPart::exponentSign:
    case NumberPart::exponent:
        if (digit) return NumberPart::exponent;
        break;
    }
    return std::nullopt;
}

void JSONFormatter::fail(std::string message, const TextPosition& at) const {
    throw FormattingError(std::move(message), at);
}

std::string JSONFormatter::expectedDescription() const {
    switch (expectation_) {
    case Expectation::topLevelValue:
    case Expectation::value: return "a value";
    case Expectation::valueOrClose: return "a value or " + quoted("]");
    case Expectation::key: return "a string key";
    case Expectation::keyOrClose: return "a string key or " + quoted("}");
    case Expectation::colon: return quoted(":");
    case Expectation::separatorOrClose: return quoted(",") + " or " + quoted(innermostIsObject() ? "}" : "]");
    }
    return "a value";
}

void JSONFormatter::unexpected(uint8_t byte) const {
    fail("Expected " + expectedDescription() + " but found " + describe(byte), position_);
}

void JSONFormatter::emit(const JSONLayout::Event& event) {
    if (layout_.isHolding()) {
        layout_.hold(event);
        return;
    }
    switch (event.kind) {
    case JSONLayout::EventKind::close: layout_.writeClose(event.bracket); break;
    case JSONLayout::EventKind::scalarBytes: layout_.output().writeWithinLine(event.bytes); break;
    default: layout_.write(event); break;
    }
    // One event writes at most a line break and a token, so checking here keeps the output small.
    layout_.handOnIfDue();
}

void JSONFormatter::passPiece(ByteView piece) {
    if (scalarBeginPending_) {
        scalarBeginPending_ = false;
        emit(JSONLayout::Event::scalar(piece));
    } else {
        emit(JSONLayout::Event::scalarBytes(piece));
    }
}

void JSONFormatter::passScalar(const uint8_t* end) {
    if (pieceStart_ && end > pieceStart_) passPiece(ByteView(pieceStart_, end));
    pieceStart_ = nullptr;
}

void JSONFormatter::takeScalarByte() {
    if (cursor_ + 1 - pieceStart_ >= int64_t(scalarPieceLimit)) {
        passPiece(ByteView(pieceStart_, cursor_ + 1));
        pieceStart_ = cursor_ + 1;
    }
}

void JSONFormatter::takeScalarRun(const uint8_t* end) {
    while (end - pieceStart_ >= int64_t(scalarPieceLimit)) {
        passPiece(ByteView(pieceStart_, scalarPieceLimit));
        pieceStart_ += scalarPieceLimit;
    }
}

void JSONFormatter::beginScalar() {
    // The begin event travels with the scalar's first bytes.
    scalarBeginPending_ = true;
    pieceStart_ = cursor_;
    takeScalarByte();
}

inline void JSONFormatter::consumeBetweenTokens(uint8_t byte) {
    switch (byte) {
    case 0x09: case 0x0D: case 0x20:
        return;
    case 0x0A:
        endsWithNewline_ = true;
        return;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        beginNumber(byte);
        return;
    case 'f': case 'n': case 't':
        beginLiteral(byte);
        return;
    case '"':
        beginString();
        return;
    case ',':
        separate(byte, Expectation::separatorOrClose, innermostIsObject() ? Expectation::key : Expectation::value);
        return;
    case ':':
        separate(byte, Expectation::colon, Expectation::value);
        return;
    case '[': case '{':
        open(byte);
        return;
    case ']': case '}':
        close(byte);
        return;
    case '/':
        fail("Comments are not allowed in JSON", position_);
    default:
        unexpected(byte);
    }
}

bool JSONFormatter::scanWholeToken(const uint8_t*& p, const uint8_t* end) {
    // Most strings, numbers and literals lie whole within the slice: check and pass them at once.
    // Anything unusual (an escape, an error, the slice's end) is left to the byte-by-byte rules.
    const uint8_t byte = *p;
    const uint8_t* q = p + 1;
    int64_t columns;
    bool isKey = false;
    if (byte == '"') {
        int64_t characters;
        q = scanPlainString(q, end, characters);
        if (q >= end || *q != '"') return false;
        columns = 2 + (position_.countsEveryByte ? q - p - 1 : characters);
        ++q;
        isKey = expectation_ == Expectation::key || expectation_ == Expectation::keyOrClose;
    } else if (isDigit(byte) || byte == '-') {
        NumberPart part = *numberPart(std::nullopt, byte);
        for (; q < end; ++q) {
            uint8_t next = *q;
            if (!isDigit(next) && next != '+' && next != '-' && next != '.' && next != 'e' && next != 'E') break;
            std::optional<NumberPart> after = numberPart(part, next);
            if (!after) return false;
            part = *after;
        }
        if (q >= end || !(part == NumberPart::zero || part == NumberPart::integer || part == NumberPart::fraction ||
                          part == NumberPart::exponent)) {
            return false;
        }
        columns = q - p;
    } else if (byte == 't' || byte == 'f' || byte == 'n') {
        std::string_view text = literalText(byte == 't' ? Literal::trueValue : byte == 'f' ? Literal::falseValue
                                                                                            : Literal::nullValue);
        if (size_t(end - p) < text.size() || std::memcmp(p, text.data(), text.size()) != 0) return false;
        q = p + text.size();
        columns = int64_t(text.size());
    } else {
        return false;
    }
    if (q - p > int64_t(scalarPieceLimit)) return false;

    endsWithNewline_ = false;
    if (!isKey) requireValue(byte);
    emit(JSONLayout::Event{JSONLayout::EventKind::scalar, ByteView(p, q), columns});
    position_.column += columns;
    position_.offset += q - p;
    expectation_ = isKey ? Expectation::colon
                         : openContainers_.empty() ? Expectation::topLevelValue : Expectation::separatorOrClose;
    p = q;
    return true;
}

void JSONFormatter::feed(ByteView bytes) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    // A token continued from the previous slice goes on from this slice's start.
    if (scanning_ != Scanning::betweenTokens) pieceStart_ = p;
    while (p < end) {
        uint8_t byte = *p;
        cursor_ = p;
        if (position_.offset < 3 && byteOrderMark_.consume(byte, position_, layout_.output())) {
            ++p;
            continue;
        }
        switch (scanning_) {
        case Scanning::betweenTokens:
            // Blanks between tokens are the commonest bytes of indented input.
            if (byte == ' ' || byte == '\t' || byte == '\r') {
                ++position_.column;
                ++position_.offset;
                ++p;
                continue;
            }
            if (scanWholeToken(p, end)) continue;
            consumeBetweenTokens(byte);
            break;
        case Scanning::string:
            if (escape_ == StringEscape::none) {
                // Copy a run of ordinary string bytes at once; it holds no line feed.
                int64_t characters;
                const uint8_t* run = scanPlainString(p, end, characters);
                if (run > p) {
                    position_.offset += run - p;
                    position_.column += position_.countsEveryByte ? run - p : characters;
                    takeScalarRun(run);
                    p = run;
                    continue;
                }
                if (byte < 0x20) fail("A string cannot contain " + describe(byte) + "; escape it", position_);
                if (byte == '\\') {
                    takeScalarByte();
                    escape_ = StringEscape::escaped;
                } else if (stringIsKey_) {
                    passScalar(p + 1);
                    scanning_ = Scanning::betweenTokens;
                    expectation_ = Expectation::colon;
                } else {
                    endValue(p + 1);
                }
            } else {
                consumeEscape(byte);
            }
            break;
        case Scanning::number:
            if (isDigit(byte) && (numberPart_ == NumberPart::integer || numberPart_ == NumberPart::fraction ||
                                  numberPart_ == NumberPart::exponent)) {
                // A run of digits keeps the number in the same part.
                const uint8_t* run = p;
                while (run < end && isDigit(*run)) ++run;
                position_.column += run - p;
                position_.offset += run - p;
                takeScalarRun(run);
                p = run;
                continue;
            }
            consumeNumberByte(byte);
            break;
        case Scanning::literal: consumeLiteral(byte); break;
        }
        position_.advance(byte);
        ++p;
    }
    passScalar(end);
}

void JSONFormatter::consumeEscape(uint8_t byte) {
    if (escape_ == StringEscape::escaped) {
        switch (byte) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            escape_ = StringEscape::none;
            break;
        case 'u':
            escape_ = StringEscape::unicode;
            unicodeRemaining_ = 4;
            break;
        default:
            fail(quoted("\\" + FormattingText::latin1Character(byte)) + " is not a valid escape", position_);
        }
    } else {
        if (!isHexDigit(byte)) fail("Expected a hexadecimal digit in a \\u escape", position_);
        if (--unicodeRemaining_ == 0) escape_ = StringEscape::none;
    }
    takeScalarByte();
}

void JSONFormatter::consumeNumberByte(uint8_t byte) {
    if (isDigit(byte) || byte == '+' || byte == '-' || byte == '.' || byte == 'e' || byte == 'E') {
        std::optional<NumberPart> next = numberPart(numberPart_, byte);
        if (!next) fail("Invalid number", position_);
        numberPart_ = *next;
        takeScalarByte();
        return;
    }
    finishNumber();
    consumeBetweenTokens(byte);
}

void JSONFormatter::finishNumber() {
    switch (numberPart_) {
    case NumberPart::zero:
    case NumberPart::integer:
    case NumberPart::fraction:
    case NumberPart::exponent:
        endValue(cursor_);
        return;
    default:
        fail("Invalid number", position_);
    }
}

void JSONFormatter::consumeLiteral(uint8_t byte) {
    std::string_view text = literalText(literal_);
    if (byte != uint8_t(text[literalMatched_])) fail("Expected " + quoted(text), tokenStart_);
    if (++literalMatched_ == int(text.size())) endValue(cursor_ + 1);
    else takeScalarByte();
}

void JSONFormatter::requireValue(uint8_t byte) {
    if (expectation_ == Expectation::topLevelValue || expectation_ == Expectation::value ||
        expectation_ == Expectation::valueOrClose) {
        hasValue_ = true;
        return;
    }
    unexpected(byte);
}

void JSONFormatter::beginString() {
    endsWithNewline_ = false;
    tokenStart_ = position_;
    stringIsKey_ = expectation_ == Expectation::key || expectation_ == Expectation::keyOrClose;
    if (!stringIsKey_) requireValue('"');
    scanning_ = Scanning::string;
    escape_ = StringEscape::none;
    beginScalar();
}

void JSONFormatter::beginNumber(uint8_t byte) {
    endsWithNewline_ = false;
    requireValue(byte);
    scanning_ = Scanning::number;
    numberPart_ = *numberPart(std::nullopt, byte);
    beginScalar();
}

void JSONFormatter::beginLiteral(uint8_t byte) {
    endsWithNewline_ = false;
    tokenStart_ = position_;
    requireValue(byte);
    scanning_ = Scanning::literal;
    literal_ = byte == 't' ? Literal::trueValue : byte == 'f' ? Literal::falseValue : Literal::nullValue;
    literalMatched_ = 1;
    beginScalar();
}

void JSONFormatter::endValue(const uint8_t* end) {
    passScalar(end);
    scanning_ = Scanning::betweenTokens;
    expectation_ = openContainers_.empty() ? Expectation::topLevelValue : Expectation::separatorOrClose;
}

void JSONFormatter::separate(uint8_t byte, Expectation expected, Expectation next) {
    endsWithNewline_ = false;
    if (expectation_ != expected) unexpected(byte);
    expectation_ = next;
    emit(byte == ':' ? JSONLayout::Event::colon() : JSONLayout::Event::comma());
}

void JSONFormatter::open(uint8_t bracket) {
    endsWithNewline_ = false;
    requireValue(bracket);
    bool isArray = bracket == '[';
    openContainers_.push_back({isArray ? Container::array : Container::object, position_});
    expectation_ = isArray ? Expectation::valueOrClose : Expectation::keyOrClose;
    emit(JSONLayout::Event::open(bracket));
}

void JSONFormatter::close(uint8_t bracket) {
    endsWithNewline_ = false;
    bool isArray = bracket == ']';
    Container kind = isArray ? Container::array : Container::object;
    Expectation closeExpectation = isArray ? Expectation::valueOrClose : Expectation::keyOrClose;
    if (openContainers_.empty() || openContainers_.back().kind != kind ||
        (expectation_ != Expectation::separatorOrClose && expectation_ != closeExpectation)) {
        unexpected(bracket);
    }
    openContainers_.pop_back();
    emit(JSONLayout::Event::close(bracket));
    expectation_ = openContainers_.empty() ? Expectation::topLevelValue : Expectation::separatorOrClose;
}

void JSONFormatter::finish() {
    byteOrderMark_.finish();
    switch (scanning_) {
    case Scanning::string: fail("The string is never closed", tokenStart_);
    case Scanning::literal: fail("Expected " + quoted(literalText(literal_)), tokenStart_);
    case Scanning::number: finishNumber(); break;
    case Scanning::betweenTokens: break;
    }
    if (!openContainers_.empty()) {
        const OpenContainer& innermost = openContainers_.back();
        fail(quoted(innermost.kind == Container::object ? "{" : "[") + " is never closed", innermost.position);
    }
    if (hasValue_ && endsWithNewline_) layout_.output().writeLineBreak(0);
}

} // namespace quorvex
