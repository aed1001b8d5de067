#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Formatting/ByteOrderMarkReader.hpp"
#include "Formatting/ByteScan.hpp"
#include "Formatting/JSONLayout.hpp"
#include "Formatting/NestingStack.hpp"
#include "Formatting/StreamingFormatter.hpp"
#include "Formatting/TextPosition.hpp"

namespace quorvex {

// Validates JSON and re-lays it out as it streams in: whole tokens where a slice holds them, byte
// by byte where a slice cuts one or an error needs its exact position. Strings and numbers are
// copied unchanged; only whitespace between tokens is dropped or inserted. Several top-level
// values in a row are accepted, each on its own line.
class JSONFormatter : public StreamingFormatter {
public:
    enum class StringEscape : uint8_t { none, escaped, unicode };
    enum class NumberPart : uint8_t { sign, zero, integer, point, fraction, exponentMark, exponentSign, exponent };
    enum class Literal : uint8_t { trueValue, falseValue, nullValue };
    enum class Expectation : uint8_t { topLevelValue, value, valueOrClose, key, keyOrClose, colon, separatorOrClose };
    enum class Container : uint8_t { object, array };
    JSONFormatter(FormattingStyle style, const FormattingOptions& options);

    void feed(ByteView bytes) override;
    void finish() override;
    Bytes takeOutput() override { return layout_.takeOutput(); }
    void setOutputHandler(OutputHandler handler, int64_t threshold) override {
        layout_.output().setHandler(std::move(handler), threshold);
    }
    std::unique_ptr<StreamingFormatter> clone() const override { return std::make_unique<JSONFormatter>(*this); }
    // Past the bytes fed, those carried into the next slice among them.
    TextPosition inputPosition() const override;

    void setValidatesOnly() override { validatesOnly_ = true; }
    // Which byte scanner finds the ends of runs (the tests compare the two).
    void setScanPath(ByteScan::Path path) { scanPath_ = path; }
    // Whether validating and the pretty style take runs of whole tokens in the structural loop
    // (the default) or, like the compact style, in the general one (the tests compare the two).
    void setUsesStructuralLoop(bool uses) { usesStructuralLoop_ = uses; }

    // The part a number reaches after a byte, or nothing when the byte cannot continue it.
    static std::optional<NumberPart> numberPart(std::optional<NumberPart> after, uint8_t byte);
    // How a byte is named in messages.
    static std::string describe(uint8_t byte);

    // Scalars are passed to the layout in pieces of at most this many bytes.
    static constexpr size_t scalarPieceLimit = 4096;

private:
    enum class Scanning : uint8_t { betweenTokens, string, number, literal };

    void feedSlice(ByteView bytes);
    template <class Scan> void feedWith(ByteView bytes);
    // Handles whole tokens and the blanks between them from p for as long as they lie within the
    // slice and are well formed; returns where it stopped. What it leaves (a token cut by the
    // slice's end, an escape-laden or over-long token, any error) the byte-by-byte rules take on.
    template <class Scan> const uint8_t* scanTokens(const uint8_t* p, const uint8_t* end, bool leavesWhenFree);
    // The structural loop: whole tokens and blanks from p, written by the writer (nothing when
    // validating; the layout's direct writing in the pretty style), with the position counted only
    // where it stops. Stops where scanTokens would leave, and before a container whose layout is
    // still undecided at end. Returns where it stopped.
    template <class Scan, class Writer> const uint8_t* scanStructure(const uint8_t* p, const uint8_t* end);
    bool usesStructuralLoop() const { return usesStructuralLoop_ && (validatesOnly_ || !layout_.isCompact()); }
    // The whole-token steps answer the token's columns, or -1 when they leave it. They emit nothing
    // when emits is false: the caller copies the token itself.
    template <class Scan> int64_t scanWholeString(const uint8_t*& p, const uint8_t* end, bool emits);
    template <class Scan> int64_t scanWholeNumber(const uint8_t*& p, const uint8_t* end, bool emits);
    int64_t scanWholeLiteral(const uint8_t*& p, const uint8_t* end, bool emits);
    // Passes a whole scalar token and moves past it.
    void passWholeScalar(const uint8_t*& p, const uint8_t* end, int64_t columns, bool isKey, bool emits);
    void consumeBetweenTokens(uint8_t byte);
    void consumeEscape(uint8_t byte);
    void consumeNumberByte(uint8_t byte);
    void consumeLiteral(uint8_t byte);
    void beginString();
    void beginNumber(uint8_t byte);
    void beginLiteral(uint8_t byte);
    void requireValue(uint8_t byte);
    // Ends the value whose last byte comes just before end.
    void endValue(const uint8_t* end);
    void finishNumber();
    void separate(uint8_t byte, Expectation expected, Expectation next, bool emits = true);
    void open(uint8_t bracket, bool emits = true);
    void close(uint8_t bracket, bool emits = true);
    // The bytes of the current string, number or literal are passed to the layout as views of the
    // input: at its end, at the end of every slice, and in pieces of at most 4,096 bytes.
    void takeScalarByte();
    void takeScalarRun(const uint8_t* end);
    void passScalar(const uint8_t* end);
    void passPiece(ByteView piece);
    void beginScalar();
    void emit(const JSONLayout::Event& event);
    std::string expectedDescription() const;
    [[noreturn]] void unexpected(uint8_t byte) const;
    [[noreturn]] void fail(std::string message, const TextPosition& at) const;
    static Container kindOf(const NestingStack::Entry& entry) { return Container(entry.payload); }
    bool innermostIsObject() const { return !openContainers_.empty() && kindOf(openContainers_.back()) == Container::object; }

    ByteOrderMarkReader byteOrderMark_;
    JSONLayout layout_;
    TextPosition position_;
    TextPosition tokenStart_;  // where the current string or literal began (only their errors use it)
    Scanning scanning_ = Scanning::betweenTokens;
    bool stringIsKey_ = false;
    StringEscape escape_ = StringEscape::none;
    int unicodeRemaining_ = 0;
    NumberPart numberPart_ = NumberPart::sign;
    Literal literal_ = Literal::nullValue;
    int literalMatched_ = 0;
    Expectation expectation_ = Expectation::topLevelValue;
    // The open containers, innermost last: their kind and the position of their opening bracket.
    NestingStack openContainers_;
    const uint8_t* cursor_ = nullptr;      // the byte being handled
    const uint8_t* pieceStart_ = nullptr;  // first scalar byte not yet passed, in the current slice
    bool scalarBeginPending_ = false;      // the current scalar's begin event has not been sent
    bool hasValue_ = false;
    bool endsWithNewline_ = false;
    ByteScan::Path scanPath_ = ByteScan::Path::fast;
    bool validatesOnly_ = false;
    bool usesStructuralLoop_ = true;
    // A container still held to see whether it fits when a slice ends is carried into the next
    // slice, from its opening bracket (the bytes before it are taken), so that the structural loop
    // goes on over it rather than the general one: its bytes then, and where the loop stopped with
    // it still held (see carriedLength).
    Bytes carried_;
    Bytes spareSlice_;
    const uint8_t* heldStop_ = nullptr;
    bool carries_ = true;
    // How many bytes of a held container are carried at most, and how near the slice's end the loop
    // must have stopped for it (a token cut by the end), so that every carry ends soon.
    static constexpr size_t carriedLength = 4096;
    static constexpr ptrdiff_t carriedStop = 64;
};

} // namespace quorvex
