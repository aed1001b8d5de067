#include "Formatting/JSONFormatter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "Formatting/FormattingText.hpp"
#include "Platform/UTF8.hpp"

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
constexpr bool isNumberByte(uint8_t byte) {
    return isDigit(byte) || byte == '+' || byte == '-' || byte == '.' || byte == 'e' || byte == 'E';
}
// The same by table: asked after every number.
constexpr auto numberBytes = [] {
    std::array<bool, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) table[byte] = isNumberByte(uint8_t(byte));
    return table;
}();

// Whole tokens for the fast steps: each answers the end of a well-formed token that starts at p
// and ends before end within the piece limit, or nothing, leaving the token to the byte-by-byte rules.
// A string's end comes with its UTF-8 continuation bytes.
struct StringToken {
    const uint8_t* end;
    int64_t continuations;
};

// Strings longer than a block, or with escapes: out of line, so that the loops' variables are not
// kept in memory for its sake.
template <class Scan>
__attribute__((noinline)) StringToken longString(const uint8_t* p, const uint8_t* end) {
    const uint8_t* limit = p + std::min<int64_t>(end - p, int64_t(JSONFormatter::scalarPieceLimit));
    const uint8_t* q = p + 1;
    int64_t continuations = 0;
    for (;;) {
        q = Scan::stringRun(q, limit, continuations);
        if (q >= limit) return {nullptr, 0};
        if (*q == '"') return {q + 1, continuations};
        if (*q != '\\' || limit - q < 2) return {nullptr, 0};
        switch (q[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            q += 2;
            break;
        case 'u':
            if (limit - q < 6 || !isHexDigit(q[2]) || !isHexDigit(q[3]) || !isHexDigit(q[4]) || !isHexDigit(q[5])) {
                return {nullptr, 0};
            }
            q += 6;
            break;
        default:
            return {nullptr, 0};
        }
    }
}

template <class Scan>
__attribute__((always_inline)) inline StringToken wholeString(const uint8_t* p, const uint8_t* end) {
    if (end - p >= 17) {
        int64_t continuations = 0;
        if (const uint8_t* q = Scan::shortString(p, continuations)) return {q, continuations};
    }
    return longString<Scan>(p, end);
}

template <class Scan>
__attribute__((always_inline)) inline const uint8_t* wholeNumber(const uint8_t* p, const uint8_t* end) {
    // Most numbers end within 16 bytes: their parts are found in one mask of the digits there.
    // Anything else (longer, or a part not well formed) is decided by the steps below.
    if (end - p >= 16) {
        const unsigned digits = Scan::digitMask(p);
        // The first place from `from` on that is not a digit, or 16.
        auto afterDigits = [&](unsigned from) { return from + unsigned(__builtin_ctz(~digits >> from)); };
        unsigned q = p[0] == '-';
        if (!(digits >> q & 1)) return nullptr;
        q = p[q] == '0' ? q + 1 : afterDigits(q + 1);
        // Most numbers are integers, ended by the byte after their digits.
        if (q < 16 && !numberBytes[p[q]]) return p + q;
        // A point or an exponent mark must have a digit after it; 16 leaves the number to the steps.
        if (q < 16 && p[q] == '.') q = q + 1 < 16 && (digits >> (q + 1) & 1) ? afterDigits(q + 2) : 16;
        if (q < 16 && (p[q] == 'e' || p[q] == 'E')) {
            unsigned first = q + 1;
            if (first < 16 && (p[first] == '+' || p[first] == '-')) ++first;
            q = first < 16 && (digits >> first & 1) ? afterDigits(first + 1) : 16;
        }
        if (q < 16 && !numberBytes[p[q]]) return p + q;
    }
    const uint8_t* limit = p + std::min<int64_t>(end - p, int64_t(JSONFormatter::scalarPieceLimit));
    const uint8_t* q = p;
    if (*q == '-') ++q;
    if (q >= limit) return nullptr;
    if (*q == '0') ++q;
    else if (isDigit(*q)) q = Scan::digitRun(q + 1, limit);
    else return nullptr;
    if (q < limit && *q == '.') {
        if (++q >= limit || !isDigit(*q)) return nullptr;
        q = Scan::digitRun(q + 1, limit);
    }
    if (q < limit && (*q == 'e' || *q == 'E')) {
        if (++q < limit && (*q == '+' || *q == '-')) ++q;
        if (q >= limit || !isDigit(*q)) return nullptr;
        q = Scan::digitRun(q + 1, limit);
    }
    // A number must be seen to end; a byte that could go on with it is the byte-by-byte rules' to judge.
    if (q >= limit || isNumberByte(*q)) return nullptr;
    return q;
}

// The length of the literal at p, or 0.
inline size_t wholeLiteralLength(const uint8_t* p, const uint8_t* end) {
    std::string_view text = literalText(*p == 't' ? JSONFormatter::Literal::trueValue
                                        : *p == 'f' ? JSONFormatter::Literal::falseValue
                                                    : JSONFormatter::Literal::nullValue);
    if (size_t(end - p) < text.size()) return 0;
    // Four bytes at once, then the "e" of "false".
    uint32_t head, expected;
    std::memcpy(&head, p, 4);
    std::memcpy(&expected, text.data(), 4);
    if (head != expected || (text.size() == 5 && p[4] != 'e')) return 0;
    return text.size();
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

inline void JSONFormatter::emit(const JSONLayout::Event& event) {
    if (validatesOnly_) return;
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

inline void JSONFormatter::separate(uint8_t byte, Expectation expected, Expectation next, bool emits) {
    endsWithNewline_ = false;
    if (expectation_ != expected) unexpected(byte);
    expectation_ = next;
    if (emits) emit(byte == ':' ? JSONLayout::Event::colon() : JSONLayout::Event::comma());
}

// Always in line: the token loop calls it for every bracket, and runs slower with a call there.
__attribute__((always_inline)) inline void JSONFormatter::open(uint8_t bracket, bool emits) {
    endsWithNewline_ = false;
    requireValue(bracket);
    bool isArray = bracket == '[';
    openContainers_.push_back({uint64_t(isArray ? Container::array : Container::object), position_});
    expectation_ = isArray ? Expectation::valueOrClose : Expectation::keyOrClose;
    if (emits) emit(JSONLayout::Event::open(bracket));
}

inline void JSONFormatter::close(uint8_t bracket, bool emits) {
    endsWithNewline_ = false;
    bool isArray = bracket == ']';
    Container kind = isArray ? Container::array : Container::object;
    Expectation closeExpectation = isArray ? Expectation::valueOrClose : Expectation::keyOrClose;
    if (openContainers_.empty() || kindOf(openContainers_.back()) != kind ||
        (expectation_ != Expectation::separatorOrClose && expectation_ != closeExpectation)) {
        unexpected(bracket);
    }
    openContainers_.pop_back();
    if (emits) emit(JSONLayout::Event::close(bracket));
    expectation_ = openContainers_.empty() ? Expectation::topLevelValue : Expectation::separatorOrClose;
}

__attribute__((always_inline)) inline void JSONFormatter::passWholeScalar(const uint8_t*& p, const uint8_t* end, int64_t columns, bool isKey,
                                                                           bool emits) {
    endsWithNewline_ = false;
    if (!isKey) requireValue(*p);
    if (emits) emit(JSONLayout::Event{JSONLayout::EventKind::scalar, ByteView(p, end), columns});
    expectation_ = isKey ? Expectation::colon
                         : openContainers_.empty() ? Expectation::topLevelValue : Expectation::separatorOrClose;
    p = end;
}

template <class Scan>
inline int64_t JSONFormatter::scanWholeString(const uint8_t*& p, const uint8_t* end, bool emits) {
    const StringToken string = wholeString<Scan>(p, end);
    const uint8_t* q = string.end;
    if (!q) return -1;
    const int64_t length = q - p;
    const int64_t columns = position_.countsEveryByte ? length : length - string.continuations;
    passWholeScalar(p, q, columns, expectation_ == Expectation::key || expectation_ == Expectation::keyOrClose, emits);
    return columns;
}

template <class Scan>
inline int64_t JSONFormatter::scanWholeNumber(const uint8_t*& p, const uint8_t* end, bool emits) {
    const uint8_t* q = wholeNumber<Scan>(p, end);
    if (!q) return -1;
    const int64_t columns = q - p;
    passWholeScalar(p, q, columns, false, emits);
    return columns;
}

inline int64_t JSONFormatter::scanWholeLiteral(const uint8_t*& p, const uint8_t* end, bool emits) {
    const size_t length = wholeLiteralLength(p, end);
    if (length == 0) return -1;
    passWholeScalar(p, p + length, int64_t(length), false, emits);
    return int64_t(length);
}

template <class Scan>
const uint8_t* JSONFormatter::scanTokens(const uint8_t* p, const uint8_t* end, bool leavesWhenFree) {
    // Inside a container the compact style writes every token exactly as read: such stretches of
    // the input are copied whole instead of token by token. `run` is where the stretch not yet
    // written begins, and place is where it leaves the layout.
    const bool compact = layout_.isCompact() || validatesOnly_;
    const uint8_t* run = nullptr;
    JSONLayout::Place place = layout_.place();
    auto startRun = [&](const uint8_t* at) {
        if (compact && !openContainers_.empty()) {
            run = at;
            place = layout_.place();
        }
    };
    auto endRun = [&](const uint8_t* at) {
        if (!run) return;
        if (!validatesOnly_) layout_.writeCopied(ByteView(run, at), int64_t(openContainers_.size()), place);
        run = nullptr;
    };
    // The position lives in locals here and is stored only where a step may report an error.
    int64_t column = position_.column, offset = position_.offset;
    auto store = [&] {
        position_.column = column;
        position_.offset = offset;
    };
    // A scalar token; false when it is left to the byte-by-byte rules.
    auto scalar = [&](int64_t columns, const uint8_t* q) {
        if (columns < 0) return false;
        column += columns;
        offset += p - q;
        place = JSONLayout::Place::afterValue;
        return true;
    };
    startRun(p);
    while (p < end) {
        // The structural loop goes on once the layout holds nothing.
        if (leavesWhenFree && !layout_.isHolding()) break;
        const uint8_t byte = *p;
        const uint8_t* const start = p;
        switch (byte) {
        case ' ': case '\t': case '\r': case '\n': {
            const uint8_t* q = p + 1;
            int64_t lineFeeds = byte == '\n';
            const uint8_t* lastLineFeed = p;
            // Mostly one space between tokens.
            if (q < end && ByteScan::isBlank(*q)) q = Scan::blankRun(q, end, lineFeeds, lastLineFeed);
            if (lineFeeds) {
                position_.line += lineFeeds;
                column = q - lastLineFeed;
                endsWithNewline_ = true;
            } else {
                column += q - p;
            }
            offset += q - p;
            if (run) {
                endRun(p);
                startRun(q);
            }
            p = q;
            continue;
        }
        case '"':
            store();
            if (scalar(scanWholeString<Scan>(p, end, !run), start)) continue;
            endRun(p);
            return p;
        case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            store();
            if (scalar(scanWholeNumber<Scan>(p, end, !run), start)) continue;
            endRun(p);
            return p;
        case 't': case 'f': case 'n':
            store();
            if (scalar(scanWholeLiteral(p, end, !run), start)) continue;
            endRun(p);
            return p;
        case ',':
            store();
            separate(byte, Expectation::separatorOrClose, innermostIsObject() ? Expectation::key : Expectation::value,
                     !run);
            place = JSONLayout::Place::afterComma;
            break;
        case ':':
            store();
            separate(byte, Expectation::colon, Expectation::value, !run);
            place = JSONLayout::Place::afterColon;
            break;
        case '[': case '{':
            store();
            open(byte, !run);
            if (!run) startRun(p + 1);
            place = JSONLayout::Place::afterOpen;
            break;
        case ']': case '}':
            store();
            close(byte, !run);
            place = JSONLayout::Place::afterValue;
            // Back at the top level the layout separates values itself.
            if (run && openContainers_.empty()) endRun(p + 1);
            break;
        default:
            store();
            endRun(p);
            return p;
        }
        ++column;
        ++offset;
        ++p;
        // A separator is mostly followed by one space.
        if (end - p >= 2 && *p == ' ' && !ByteScan::isBlank(p[1])) {
            ++column;
            ++offset;
            if (run) {
                endRun(p);
                startRun(p + 1);
            }
            ++p;
        }
    }
    store();
    endRun(p);
    return p;
}

namespace {

constexpr unsigned expectationBit(JSONFormatter::Expectation expectation) { return 1u << unsigned(expectation); }
constexpr unsigned valueExpectations = expectationBit(JSONFormatter::Expectation::topLevelValue) |
                                       expectationBit(JSONFormatter::Expectation::value) |
                                       expectationBit(JSONFormatter::Expectation::valueOrClose);
constexpr unsigned keyExpectations =
    expectationBit(JSONFormatter::Expectation::key) | expectationBit(JSONFormatter::Expectation::keyOrClose);


// Short integers one after another in an array, from p after a comma, each followed by a comma
// and maybe a space: those of a block are found from where its commas are, so that where the next
// one begins waits for no test of the one before. Each must be a minus or none, then digits up to
// its comma with no leading zero before more, and a block must be readable from its start, which
// the row copies whole. Anything else (a number not followed by a comma in the block, a fraction,
// the end near, the output needing attention) ends the row for the structural loop to take on.
// Answers where the row stopped.
template <class Scan, class Row>
__attribute__((always_inline)) inline const uint8_t* integerRow(Row& row, const uint8_t* p, const uint8_t* end) {
    constexpr unsigned block = 16;
    // The last place a whole block can be read from.
    const uintptr_t lastBlock = uintptr_t(end) - block;
    while (uintptr_t(p) <= lastBlock) {
        const unsigned commas = Scan::byteMask(p, ','), spaces = Scan::byteMask(p, ' ');
        const unsigned digits = Scan::digitMask(p), signs = Scan::byteMask(p, '-'), zeros = Scan::byteMask(p, '0');
        unsigned start = 0;
        for (unsigned rest = commas; rest != 0; rest &= rest - 1) {
            const unsigned comma = unsigned(__builtin_ctz(rest));
            const unsigned first = start + (signs >> start & 1);
            // The bits from the first digit up to the comma.
            const unsigned span = (1u << comma) - (1u << first);
            if (comma <= first || (digits & span) != span || (zeros >> first & 1 && comma > first + 1) ||
                uintptr_t(p) + start > lastBlock || row.needsAttention()) {
                return p + start;
            }
            row.integer(p + start, comma - start);
            start = comma + 1 + (spaces >> (comma + 1) & 1);
        }
        // No comma in the block: a longer number, or the end of the row.
        if (start == 0) break;
        p += start;
    }
    return p;
}

// The structural loop's writer when validating alone.
struct ValidatingWriter {
    explicit ValidatingWriter(JSONLayout&) {}
    void scalar(size_t, const uint8_t*, size_t, int64_t) {}
    void open(const uint8_t*, uint8_t, size_t) {}
    void close(uint8_t, size_t) {}
    void colon() {}
    void comma(size_t) {}
    // Validating, a row stops nowhere but where the input does.
    struct Row {
        static bool needsAttention() { return false; }
        static void integer(const uint8_t*, size_t) {}
    };
    bool startRow(size_t, Row&) const { return true; }
    void endRow(const Row&, size_t) {}
    bool needsAttention() const { return false; }
    std::optional<JSONLayout::Resume> attend(size_t) { return std::nullopt; }
    std::optional<JSONLayout::Resume> finish(size_t) { return std::nullopt; }
};

} // namespace

template <class Scan, class Writer>
const uint8_t* JSONFormatter::scanStructure(const uint8_t* const begin, const uint8_t* const end) {
    const uint8_t* p = begin;
    Writer writer(layout_);
    // The expectation as its bit, and whether the innermost container is an object: both are
    // asked at nearly every token.
    unsigned expected = expectationBit(expectation_);
    bool inObject = innermostIsObject();
    // Containers opened here get their line and column when the loop stops; until then their
    // position holds the offset alone. Those from this index on are such.
    openContainers_.setUnresolvedFrom(openContainers_.size());
    // The open containers' count, kept at hand.
    size_t depth = openContainers_.size();
    const int64_t beginOffset = position_.offset;
    const bool countsEveryByte = position_.countsEveryByte;
    auto afterValue = [&] {
        return expectationBit(depth == 0 ? Expectation::topLevelValue : Expectation::separatorOrClose);
    };
    // The commonest successors are taken at once, without the dispatch on the next byte: a comma
    // after a value and a colon after a key, each mostly followed by one space.
    auto separatorAfterValue = [&]() __attribute__((always_inline)) {
        if (p < end && *p == ',' && expected == expectationBit(Expectation::separatorOrClose)) {
            writer.comma(depth);
            expected = inObject ? expectationBit(Expectation::key) : expectationBit(Expectation::value);
            if (++p < end && *p == ' ') ++p;
        }
    };
    auto colonAfterKey = [&]() __attribute__((always_inline)) {
        if (p < end && *p == ':') {
            writer.colon();
            expected = expectationBit(Expectation::value);
            if (++p < end && *p == ' ') ++p;
        }
    };
    // Back to a held container's opening bracket, with the state before it.
    auto resumeAt = [&](const JSONLayout::Resume& opening) {
        p = opening.bracket;
        expected = opening.state;
        openContainers_.truncate(opening.depth);
        depth = opening.depth;
        inObject = innermostIsObject();
    };
    while (p < end) {
        // Room for two steps, the output handed on, and a held container broken past the width.
        if (writer.needsAttention()) {
            if (std::optional<JSONLayout::Resume> opening = writer.attend(depth)) {
                resumeAt(*opening);
                continue;
            }
        }
        uint8_t byte = *p;
        if (byte <= ' ') {
            if (!ByteScan::isBlank(byte)) break;
            // Mostly one space, or a line break and indentation.
            if (++p < end && ByteScan::isBlank(*p)) {
                int64_t lineFeeds = 0;
                const uint8_t* lastLineFeed = nullptr;
                p = Scan::blankRun(p, end, lineFeeds, lastLineFeed);
            }
            if (p >= end) break;
            byte = *p;
        }
    value:
        const unsigned expects = expected;
        // Strings, keys among them, are the commonest tokens: tested before the dispatch.
        if (byte == '"') {
            if (!(expects & (valueExpectations | keyExpectations))) goto stop;
            const StringToken string = wholeString<Scan>(p, end);
            const uint8_t* q = string.end;
            if (!q) goto stop;
            writer.scalar(depth, p, size_t(q - p), countsEveryByte ? q - p : (q - p) - string.continuations);
            p = q;
            if (expects & keyExpectations) {
                expected = expectationBit(Expectation::colon);
                colonAfterKey();
                // The value after a key is taken at once: the writer has room for two steps.
                if (expected == expectationBit(Expectation::value) && p < end && *p > ' ') {
                    byte = *p;
                    goto value;
                }
            } else {
                expected = afterValue();
                separatorAfterValue();
            }
            continue;
        }
        switch (byte) {
        case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            if (!(expects & valueExpectations)) goto stop;
            const uint8_t* q = wholeNumber<Scan>(p, end);
            if (!q) goto stop;
            writer.scalar(depth, p, size_t(q - p), q - p);
            expected = afterValue();
            p = q;
            separatorAfterValue();
            // Arrays of numbers are common: their next integers are taken in a row of their own.
            if (expected == expectationBit(Expectation::value)) {
                typename Writer::Row row;
                if (writer.startRow(depth, row)) {
                    p = integerRow<Scan>(row, p, end);
                    writer.endRow(row, depth);
                }
            }
            continue;
        }
        case 't': case 'f': case 'n': {
            if (!(expects & valueExpectations)) goto stop;
            const size_t length = wholeLiteralLength(p, end);
            if (length == 0) goto stop;
            writer.scalar(depth, p, length, int64_t(length));
            expected = afterValue();
            p += length;
            separatorAfterValue();
            continue;
        }
        case '[': case '{': {
            if (!(expects & valueExpectations)) goto stop;
            // "[]" and "{}" read the same broken or not: written as one scalar, never held. Each
            // closing bracket is its opening one plus two.
            if (end - p >= 2 && p[1] == byte + 2) {
                writer.scalar(depth, p, 2, 2);
                expected = afterValue();
                p += 2;
                separatorAfterValue();
                continue;
            }
            // Levels whose place is not counted yet are not packed: past a bound of them the loop
            // stops to count.
            if (openContainers_.needsResolving()) goto stop;
            writer.open(p, uint8_t(expected), depth);
            const bool isArray = byte == '[';
            // Stored field by field: an entry built whole and then copied would be read back
            // before its stores are done. Its position is set whole when the loop stops.
            NestingStack::Entry& opened = openContainers_.emplace_back();
            opened.payload = uint64_t(isArray ? Container::array : Container::object);
            opened.position.offset = beginOffset + (p - begin);
            expected = expectationBit(isArray ? Expectation::valueOrClose : Expectation::keyOrClose);
            inObject = !isArray;
            ++depth;
            ++p;
            continue;
        }
        case ']': case '}': {
            const bool isArray = byte == ']';
            if (depth == 0 || inObject == isArray ||
                (expected != expectationBit(Expectation::separatorOrClose) &&
                 expected != expectationBit(isArray ? Expectation::valueOrClose : Expectation::keyOrClose))) {
                goto stop;
            }
            openContainers_.pop_back();
            --depth;
            // The depth, kept in a register, tells whether a container is left: the stack's own
            // emptiness need not be read.
            inObject = depth > 0 && kindOf(openContainers_.back()) == Container::object;
            writer.close(byte, depth);
            expected = afterValue();
            ++p;
            separatorAfterValue();
            continue;
        }
        case ',':
            if (expected != expectationBit(Expectation::separatorOrClose)) goto stop;
            expected = inObject ? expectationBit(Expectation::key) : expectationBit(Expectation::value);
            writer.comma(depth);
            ++p;
            continue;
        case ':':
            if (expected != expectationBit(Expectation::colon)) goto stop;
            expected = expectationBit(Expectation::value);
            writer.colon();
            ++p;
            continue;
        default:
            goto stop;
        }
    }
stop:
    // A container whose layout is undecided is handed back whole, from its opening bracket.
    if (std::optional<JSONLayout::Resume> opening = writer.finish(depth)) {
        heldStop_ = p;
        resumeAt(*opening);
    }
    expectation_ = Expectation(__builtin_ctz(expected));
    // Whether the input so far ends with a line break after its last token.
    const uint8_t* blanks = p;
    bool lineFeed = false;
    while (blanks > begin && ByteScan::isBlank(blanks[-1])) lineFeed |= *--blanks == 0x0A;
    endsWithNewline_ = blanks > begin ? lineFeed : endsWithNewline_ || lineFeed;
    // Any token taken here began a value, here or before: a key, separator or closing bracket
    // stands in a container that began as one.
    if (blanks > begin) hasValue_ = true;
    TextPosition position = position_;
    const uint8_t* at = begin;
    // Closing a container lowers the first unresolved level (see NestingStack::pop_back).
    for (size_t i = openContainers_.unresolvedFrom(); i < openContainers_.size(); ++i) {
        const uint8_t* bracket = begin + (openContainers_[i].position.offset - beginOffset);
        position.advanceOverBlock<Scan>(at, bracket);
        openContainers_[i].position = position;
        at = bracket;
    }
    openContainers_.resolveAll();
    position.advanceOverBlock<Scan>(at, p);
    position_ = position;
    return p;
}

void JSONFormatter::feed(ByteView bytes) {
    if (carried_.empty()) return feedSlice(bytes);
    // The container carried from the last slice goes on with this one's bytes.
    Bytes slice = std::exchange(carried_, std::move(spareSlice_));
    carried_.clear();
    slice.insert(slice.end(), bytes.begin(), bytes.end());
    feedSlice(slice);
    spareSlice_ = std::move(slice);
}

void JSONFormatter::feedSlice(ByteView bytes) {
    if (scanPath_ == ByteScan::Path::portable) feedWith<ByteScan::Portable>(bytes);
    else feedWith<ByteScan::Fast>(bytes);
}

TextPosition JSONFormatter::inputPosition() const {
    TextPosition position = position_;
    position.advanceOverBlock<ByteScan::Fast>(carried_.data(), carried_.data() + carried_.size());
    return position;
}

template <class Scan>
void JSONFormatter::feedWith(ByteView bytes) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    // A token continued from the previous slice goes on from this slice's start.
    if (scanning_ != Scanning::betweenTokens) pieceStart_ = p;
    while (p < end) {
        if (scanning_ == Scanning::betweenTokens && byteOrderMark_.isSettled()) {
            const uint8_t* const from = p;
            if (usesStructuralLoop()) {
                if (!layout_.isHolding()) {
                    if (validatesOnly_) {
                        p = scanStructure<Scan, ValidatingWriter>(p, end);
                    } else {
                        layout_.setDirectInput(p, end, scanPath_ == ByteScan::Path::portable);
                        heldStop_ = nullptr;
                        p = scanStructure<Scan, JSONLayout::DirectWriter>(p, end);
                        // Held until the slice's end (or a token it cuts), the container goes on
                        // with the next slice's bytes.
                        if (heldStop_ && carries_ && end - heldStop_ < carriedStop && size_t(end - p) <= carriedLength) {
                            carried_.assign(p, end);
                            break;
                        }
                    }
                }
                // The general loop takes over while the layout holds a container it began.
                if (p < end && layout_.isHolding()) p = scanTokens<Scan>(p, end, true);
            } else {
                p = scanTokens<Scan>(p, end, false);
            }
            if (p >= end) break;
            if (p != from) continue;
        }
        uint8_t byte = *p;
        cursor_ = p;
        if (position_.offset < 3 && byteOrderMark_.consume(byte, position_, layout_.output())) {
            ++p;
            continue;
        }
        switch (scanning_) {
        case Scanning::betweenTokens:
            consumeBetweenTokens(byte);
            break;
        case Scanning::string:
            if (escape_ == StringEscape::none) {
                // Copy a run of ordinary string bytes at once; it holds no line feed.
                int64_t continuations = 0;
                const uint8_t* run = Scan::stringRun(p, end, continuations);
                if (run > p) {
                    position_.offset += run - p;
                    position_.column += position_.countsEveryByte ? run - p : (run - p) - continuations;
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
                const uint8_t* run = Scan::digitRun(p, end);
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

void JSONFormatter::finish() {
    if (!carried_.empty()) {
        // The input ends with the carried container: no slice follows to carry it into.
        const Bytes rest = std::exchange(carried_, Bytes());
        carries_ = false;
        feedSlice(rest);
    }
    byteOrderMark_.finish();
    switch (scanning_) {
    case Scanning::string: fail("The string is never closed", tokenStart_);
    case Scanning::literal: fail("Expected " + quoted(literalText(literal_)), tokenStart_);
    case Scanning::number: finishNumber(); break;
    case Scanning::betweenTokens: break;
    }
    if (!openContainers_.empty()) {
        const NestingStack::Entry& innermost = openContainers_.back();
        fail(quoted(kindOf(innermost) == Container::object ? "{" : "[") + " is never closed", innermost.position);
    }
    if (hasValue_ && endsWithNewline_) layout_.output().writeLineBreak(0);
}

} // namespace quorvex
