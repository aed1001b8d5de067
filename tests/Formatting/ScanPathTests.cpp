#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "Formatting/ByteScan.hpp"
#include "Formatting/JSONFormatter.hpp"
#include "Formatting/XMLFormatter.hpp"
#include "FormattingTestSupport.hpp"

// The formatters find runs of ordinary bytes with a fast scanner (SSE2 on x86-64) and a portable
// one, and the JSON formatter takes whole tokens in a structural loop that counts positions only
// where it stops. All of them, fed whole or in arbitrary slices, must give exactly what the
// byte-by-byte rules give: the same output, or the same error at the same line, column and offset.

namespace quorvex {
namespace {

using testing::FormatResult;
using testing::runFormatter;

struct Variant {
    FormattingStyle style;
    TextEncoding encoding;
    int64_t lineWidth;
    FormattingOptions::Indentation indentation = FormattingOptions::Indentation::twoSpaces;
    bool spacesAfterSeparators = true;
    Bytes newline = {0x0A};
};

const Variant variants[] = {
    {FormattingStyle::pretty, TextEncoding::utf8, 80},
    {FormattingStyle::compact, TextEncoding::utf8, 80},
    {FormattingStyle::pretty, TextEncoding::windows1252, 24},
};

enum class Language { json, xml };

testing::FormatterFactory factory(Language language, const Variant& variant, ByteScan::Path path,
                                  bool validatesOnly = false, bool structural = true) {
    FormattingOptions options;
    options.encoding = variant.encoding;
    options.lineWidth = variant.lineWidth;
    options.indentation = variant.indentation;
    options.spacesAfterSeparators = variant.spacesAfterSeparators;
    options.newline = variant.newline;
    return [=]() -> std::unique_ptr<StreamingFormatter> {
        std::unique_ptr<StreamingFormatter> made;
        if (language == Language::xml) {
            // A small lookahead, so that held and released content both occur in short inputs.
            auto formatter = std::make_unique<XMLFormatter>(variant.style, options, 64, 200);
            formatter->setScanPath(path);
            made = std::move(formatter);
        } else {
            auto formatter = std::make_unique<JSONFormatter>(variant.style, options);
            formatter->setScanPath(path);
            formatter->setUsesStructuralLoop(structural);
            made = std::move(formatter);
        }
        if (validatesOnly) made->setValidatesOnly();
        return made;
    };
}

std::vector<size_t> everyByte(size_t length) {
    std::vector<size_t> cuts;
    for (size_t cut = 1; cut < length; ++cut) cuts.push_back(cut);
    return cuts;
}

// Fast and portable paths, whole and cut, against the byte-by-byte reference.
void expectSameEverywhere(std::string_view input, std::mt19937& random, Language language = Language::json,
                          std::span<const Variant> variantsToTry = variants) {
    for (const Variant& variant : variantsToTry) {
        const FormatResult reference = runFormatter(factory(language, variant, ByteScan::Path::portable, false, false),
                                                    input, everyByte(input.size()));
        std::vector<size_t> cuts;
        if (!input.empty()) {
            for (size_t n = random() % 4; n > 0; --n) cuts.push_back(random() % input.size());
            std::sort(cuts.begin(), cuts.end());
        }
        for (ByteScan::Path path : {ByteScan::Path::fast, ByteScan::Path::portable}) {
            // Cut at every byte, every container's layout is undecided where a slice ends.
            const std::vector<size_t> cutsToTry[] = {{}, cuts, path == ByteScan::Path::fast ? everyByte(input.size())
                                                                                             : std::vector<size_t>{}};
            for (const std::vector<size_t>& slices : cutsToTry) {
                FormatResult result = runFormatter(factory(language, variant, path), input, slices);
                ASSERT_EQ(result, reference)
                    << (path == ByteScan::Path::fast ? "fast" : "portable") << " path, " << slices.size()
                    << " cuts, style " << int(variant.style) << ", input: " << input << "\n  got " << result.describe()
                    << "\n  want " << reference.describe();
                // Validating alone reports exactly the error formatting reports, or none.
                FormatResult validated = runFormatter(factory(language, variant, path, true), input, slices);
                ASSERT_EQ(validated.error, reference.error) << "validating, input: " << input;
            }
        }
    }
}

TEST(ScanPathTest, ScannersFindTheSameRunEnds) {
    // Every special byte at every place of a run longer than two scanner blocks.
    const std::string specials[] = {"\"", "\\", "\x01", "\x1F", "\x7F", "\xC3", "\xA9", "<", "\n", "\t", "x", "5", "]", "}", "[", "{",
                                    "Y", ",", ":"};
    for (const std::string& special : specials) {
        for (size_t at = 0; at <= 40; ++at) {
            for (char filler : {'a', ' ', '7', char(0xA9)}) {
                std::string text(40, filler);
                text.insert(at, special);
                auto* begin = reinterpret_cast<const uint8_t*>(text.data());
                const uint8_t* end = begin + text.size();
                int64_t fastCount = 0, portableCount = 0;
                EXPECT_EQ(ByteScan::Fast::stringRun(begin, end, fastCount),
                          ByteScan::Portable::stringRun(begin, end, portableCount));
                EXPECT_EQ(fastCount, portableCount);
                // The text's first byte stands for a string's opening quote.
                int64_t fastShort = 0, portableShort = 0;
                EXPECT_EQ(ByteScan::Fast::shortString(begin, fastShort), ByteScan::Portable::shortString(begin, portableShort))
                    << special << " at " << at;
                EXPECT_EQ(fastShort, portableShort);
                int64_t fastFeeds = 0, portableFeeds = 0;
                const uint8_t *fastLast = nullptr, *portableLast = nullptr;
                EXPECT_EQ(ByteScan::Fast::blankRun(begin, end, fastFeeds, fastLast),
                          ByteScan::Portable::blankRun(begin, end, portableFeeds, portableLast));
                EXPECT_EQ(fastFeeds, portableFeeds);
                EXPECT_EQ(fastLast, portableLast);
                EXPECT_EQ(ByteScan::Fast::digitRun(begin, end), ByteScan::Portable::digitRun(begin, end));
                EXPECT_EQ(ByteScan::Fast::digitMask(begin + at / 2), ByteScan::Portable::digitMask(begin + at / 2));
                EXPECT_EQ(ByteScan::Fast::byteMask(begin + at / 2, uint8_t(special[0])),
                          ByteScan::Portable::byteMask(begin + at / 2, uint8_t(special[0])));
                EXPECT_EQ(ByteScan::Fast::find(begin, end, uint8_t(special[0])),
                          ByteScan::Portable::find(begin, end, uint8_t(special[0])));
                EXPECT_EQ(ByteScan::Fast::lineFeedCount(begin + 1, end), ByteScan::Portable::lineFeedCount(begin + 1, end));
                for (int64_t enough : {0, 7, 16, 39, 100}) {
                    EXPECT_EQ(ByteScan::Fast::printableCount(begin, end, enough),
                              ByteScan::Portable::printableCount(begin, end, enough))
                        << special << " at " << at << ", enough " << enough;
                    for (bool spaced : {false, true}) {
                        EXPECT_EQ(ByteScan::Fast::oneLineColumns(begin, end, enough, spaced),
                                  ByteScan::Portable::oneLineColumns(begin, end, enough, spaced))
                            << special << " at " << at << ", enough " << enough;
                    }
                }
                EXPECT_EQ(ByteScan::Fast::continuationCount(begin + 1, end),
                          ByteScan::Portable::continuationCount(begin + 1, end));
                bool fastCharacters = false, portableCharacters = false;
                bool fastLineFeed = false, portableLineFeed = false;
                EXPECT_EQ(ByteScan::Fast::textRun(begin, end, fastCharacters, fastLineFeed),
                          ByteScan::Portable::textRun(begin, end, portableCharacters, portableLineFeed));
                EXPECT_EQ(fastCharacters, portableCharacters);
                EXPECT_EQ(fastLineFeed, portableLineFeed) << special << " at " << at;
                // The word-at-a-time helpers against one byte at a time, over every length.
                for (int64_t length = 0; length <= int64_t(text.size()); length += 7) {
                    const uint8_t* expectedLast = nullptr;
                    int64_t expectedContinuations = 0;
                    for (const uint8_t* q = begin; q < begin + length; ++q) {
                        if (*q == 0x0A) expectedLast = q;
                        expectedContinuations += ByteScan::isContinuation(*q);
                    }
                    EXPECT_EQ(ByteScan::Portable::lastLineFeed(begin, length), expectedLast) << special << " at " << at;
                    EXPECT_EQ(ByteScan::Portable::continuationCount(begin, begin + length), expectedContinuations);
                }
            }
        }
    }
    // The searches and counts that take several blocks a step, over stretches of many steps.
    for (const std::string& special : specials) {
        for (size_t at = 0; at <= 200; at += 3) {
            for (char filler : {'a', ' ', char(0xA9)}) {
                std::string text(200, filler);
                text.insert(at, special);
                auto* begin = reinterpret_cast<const uint8_t*>(text.data());
                for (const uint8_t* end : {begin + text.size(), begin + at, begin + 129}) {
                    for (int64_t enough : {0, 15, 63, 64, 65, 100, 128, 199, 1000}) {
                        EXPECT_EQ(ByteScan::Fast::printableCount(begin, end, enough),
                                  ByteScan::Portable::printableCount(begin, end, enough))
                            << special << " at " << at << ", enough " << enough;
                        for (bool spaced : {false, true}) {
                            EXPECT_EQ(ByteScan::Fast::oneLineColumns(begin, end, enough, spaced),
                                      ByteScan::Portable::oneLineColumns(begin, end, enough, spaced))
                                << special << " at " << at << ", enough " << enough;
                        }
                    }
                    EXPECT_EQ(ByteScan::Fast::lineFeedCount(begin, end), ByteScan::Portable::lineFeedCount(begin, end));
                    EXPECT_EQ(ByteScan::Fast::continuationCount(begin, end), ByteScan::Portable::continuationCount(begin, end));
                }
            }
        }
    }
    // The count of a container's one-line form stops at the bracket that closes it, found past
    // nested ones, in every block; a flat one without strings also counts the space after each
    // comma and colon when separators are spaced.
    for (size_t pad = 0; pad <= 40; pad += 5) {
        const std::string nested = "[" + std::string(pad, ' ') + "{\"a\":[1,2]},[[]],\xC3\xA9]" + std::string(40, 'x');
        const std::string flat = "[" + std::string(pad, ' ') + "1,2,{]" + std::string(40, ',');
        const std::string withString = "[" + std::string(pad, ' ') + "1,\",\",2]";
        for (auto count : {ByteScan::Fast::oneLineColumns, ByteScan::Portable::oneLineColumns}) {
            auto columns = [&](const std::string& text, size_t length, int64_t enough, bool spaced) {
                return count(reinterpret_cast<const uint8_t*>(text.data()),
                             reinterpret_cast<const uint8_t*>(text.data()) + length, enough, spaced);
            };
            for (bool spaced : {false, true}) {
                EXPECT_EQ(columns(nested, nested.size(), 100, spaced), 19) << pad;
                EXPECT_EQ(columns(nested, nested.size(), 18, spaced), 19) << pad;
                EXPECT_EQ(columns(nested, 1 + pad + 8, 100, spaced), 9) << pad;
                EXPECT_EQ(columns(withString, withString.size(), 100, spaced), 9) << pad;
            }
            // "{" opens a level of its own: the "]" closes nothing yet, and nothing is flat.
            EXPECT_EQ(columns(flat, flat.size(), 100, true), 47) << pad;
            EXPECT_EQ(columns(flat, 1 + pad + 3, 100, true), 4) << pad;
            const std::string numbers = "[" + std::string(pad, ' ') + "1,2,3]" + std::string(40, ',');
            EXPECT_EQ(columns(numbers, numbers.size(), 100, false), 7) << pad;
            EXPECT_EQ(columns(numbers, numbers.size(), 100, true), 9) << pad;
            EXPECT_EQ(columns(numbers, numbers.size(), 8, true), 9) << pad;
            EXPECT_EQ(columns(numbers, numbers.size(), 7, true), 8) << pad;
        }
    }
    // Whether a container closes within the two blocks after its bracket: the first of two
    // brackets decides, and one past the 32 bytes does not count.
    for (const std::string first : {"[", "{", "]", "}"}) {
        for (const std::string second : {"[", "]"}) {
            for (size_t at = 0; at <= 34; ++at) {
                std::string text = "[" + std::string(34, 'a') + std::string(16, ',');
                text.insert(1 + at, first);
                text.insert(std::min<size_t>(text.size(), 1 + at + 1 + at % 5), second);
                auto* begin = reinterpret_cast<const uint8_t*>(text.data());
                const size_t firstBracket = text.find_first_of("[]{}", 1);
                const bool closes = firstBracket <= 32 && (text[firstBracket] == ']' || text[firstBracket] == '}');
                EXPECT_EQ(ByteScan::Fast::closesWithinTwoBlocks(begin), closes) << text;
                EXPECT_EQ(ByteScan::Portable::closesWithinTwoBlocks(begin), closes) << text;
            }
        }
    }
    // Counts past what one byte lane of the block counter holds.
    std::string many;
    for (int i = 0; i < 9000; ++i) many += i % 3 ? "\n\xA9" : "a";
    auto* manyBegin = reinterpret_cast<const uint8_t*>(many.data());
    EXPECT_EQ(ByteScan::Fast::lineFeedCount(manyBegin, manyBegin + many.size()), 6000);
    EXPECT_EQ(ByteScan::Portable::lineFeedCount(manyBegin, manyBegin + many.size()), 6000);
    EXPECT_EQ(ByteScan::Fast::continuationCount(manyBegin + 1, manyBegin + many.size()), 6000);
    EXPECT_EQ(ByteScan::Portable::continuationCount(manyBegin + 1, manyBegin + many.size()), 6000);
    EXPECT_EQ(ByteScan::bitCount16(0), 0);
    EXPECT_EQ(ByteScan::bitCount16(0xFFFF), 16);
    EXPECT_EQ(ByteScan::bitCount16(0x8101), 3);
    EXPECT_EQ(ByteScan::topBitCount(0x8000000000800080ull), 3);
}

TEST(ScanPathTest, JSONTokensAtEveryBlockBoundary) {
    std::mt19937 random(1);
    // A string whose escape, multi-byte character or error falls at each place of the scanner's
    // blocks, within an array so that it is laid out; and a number and blanks of every length.
    const std::string inserts[] = {"\\n", "\\u00e9", "\\\"", "\\\\", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x99\x82",
                                   "\t", "\\x", "\\u12G4", "\xE9", "\""};
    for (const std::string& insert : inserts) {
        for (size_t at = 0; at <= 34; ++at) {
            std::string text(34, 'a');
            text.insert(at, insert);
            expectSameEverywhere("[\"" + text + "\", 1]\n", random);
            expectSameEverywhere("{\"" + text + "\": [true]}", random);
        }
    }
    for (size_t length = 0; length <= 34; ++length) {
        std::string digits(length, '7');
        expectSameEverywhere("[" + digits + ", -" + digits + ".5e+" + digits + "]", random);
        expectSameEverywhere("[0" + digits + "]", random);
        std::string blanks;
        for (size_t i = 0; i < length; ++i) blanks += " \t\r\n"[i % 4];
        expectSameEverywhere("[1," + blanks + "2" + blanks + "]" + blanks, random);
        expectSameEverywhere(blanks + "{\"a\":" + blanks + "x}", random);
    }
}

TEST(ScanPathTest, JSONDeepNestingAndLongTokens) {
    std::mt19937 random(2);
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += i % 2 ? "{\"k\":" : "[";
    std::string closing;
    for (int i = 299; i >= 0; --i) closing += i % 2 ? "}" : "]";
    expectSameEverywhere(deep + "1" + closing, random);
    expectSameEverywhere(deep + "1" + closing.substr(1), random);
    expectSameEverywhere(deep + "1" + closing + "]", random);
    // Tokens longer than the piece the layout takes at once.
    expectSameEverywhere("[\"" + std::string(5000, 'x') + "\", " + std::string(4500, '9') + "]", random);
    std::string escaped;
    for (int i = 0; i < 1500; ++i) escaped += "\\t\xC3\xA9";
    expectSameEverywhere("{\"" + escaped + "\": \"" + escaped + "\"}", random);
}

TEST(ScanPathTest, JSONContainersAtTheLineWidth) {
    // Containers that fit exactly, or miss by a column, at every width around their one-line
    // length, nested and not, after a break and at the end of a slice.
    std::mt19937 random(6);
    const std::string inputs[] = {" [[1,2],3]", " {\"a\":[1,\"\xC3\xA9\"],\"b\":{\"c\":[[],{}]}}",
                                  " [1,[2,[3,[4,[5]]]],\"xy\"]\n[0]", " [[[1,2],[3,4]],[[5,6],[7,8]]]"};
    for (const std::string& input : inputs) {
        for (int64_t width = 0; width <= 34; ++width) {
            const Variant widths[] = {
                {FormattingStyle::pretty, TextEncoding::utf8, width},
                {FormattingStyle::pretty, TextEncoding::windows1252, width, FormattingOptions::Indentation::tab, false},
                {FormattingStyle::pretty, TextEncoding::utf8, width, FormattingOptions::Indentation::fourSpaces, true,
                 {0x0D, 0x0A}},
            };
            expectSameEverywhere(input, random, Language::json, widths);
        }
    }
}

TEST(ScanPathTest, JSONNumbersInARow) {
    // Numbers one after another in an array are taken in a row: a held array still breaks at the
    // width, a malformed number still stops the row where it stands, and a long row still gets
    // room in the output. Zeros, signs and integers as long as a block holds, or one digit more,
    // are decided within the row, with the row going on after them.
    std::mt19937 random(9);
    std::string numbers = "[";
    for (int i = 0; i < 60; ++i) numbers += std::to_string(i * 37 % 1000 - 99) + (i % 7 ? "," : ", ");
    std::vector<std::string> inputs = {numbers + "0]", numbers + "1.5e3,-0]", numbers + "01]", numbers + "-]"};
    for (const std::string row : {"0,-0,7,-0,0,-7", "-01", "00", "1-2", "--1", "-",
                                  "123456789012345,-12345678901234,1234567890123456,-123456789012345"}) {
        inputs.push_back("[7," + row + "," + numbers.substr(1) + "0]");
    }
    for (const std::string& input : inputs) {
        expectSameEverywhere(input, random);
        for (size_t cut = 1; cut < 80; cut += 13) {
            const Variant pretty = {FormattingStyle::pretty, TextEncoding::utf8, 80};
            EXPECT_EQ(runFormatter(factory(Language::json, pretty, ByteScan::Path::fast), input, {cut}),
                      runFormatter(factory(Language::json, pretty, ByteScan::Path::portable, false, false), input))
                << "cut at " << cut << ", input: " << input;
        }
    }
    // Rows under other layouts: held on one line without spaces after separators (away from the
    // input's start, which is taken byte by byte), and broken with four-space units and CR LF,
    // where a comma and the line start after it at deep levels take more than a block.
    const Variant layouts[] = {
        {FormattingStyle::pretty, TextEncoding::utf8, 80, FormattingOptions::Indentation::tab, false},
        {FormattingStyle::pretty, TextEncoding::utf8, 80, FormattingOptions::Indentation::fourSpaces, true, {0x0D, 0x0A}},
    };
    expectSameEverywhere("[[[[" + numbers.substr(1) + "0]]],[5,-6,70,8,9,10,11,12,13],[10,11,12,13,14,15,16,17,18,19]]",
                         random, Language::json, layouts);
    std::string many = "[", expected = "[\n";
    for (int i = 0; i < 300'000; ++i) {
        many += std::to_string(i) + ",";
        expected += "  " + std::to_string(i) + ",\n";
    }
    many += "0]";
    expected += "  0\n]";
    const Variant pretty = {FormattingStyle::pretty, TextEncoding::utf8, 80};
    for (ByteScan::Path path : {ByteScan::Path::fast, ByteScan::Path::portable}) {
        const FormatResult result = runFormatter(factory(Language::json, pretty, path), many);
        ASSERT_TRUE(result.output);
        EXPECT_TRUE(*result.output == expected);
    }
}

TEST(ScanPathTest, JSONHandsOnTheSameOutputAtEveryThreshold) {
    // Pieces handed on while a container is held to see whether it fits, at thresholds from every
    // step to one line, make up the output taken whole.
    std::mt19937 random(8);
    FormattingOptions options;
    options.lineWidth = 30;
    std::string input = "[";
    for (int i = 0; i < 40; ++i) input += "{\"k\": [1, 2], \"long key\": [\"" + std::string(size_t(i), 'v') + "\", {}]},";
    input += "\"end\"]";
    JSONFormatter whole(FormattingStyle::pretty, options);
    whole.feed(byteView(input));
    whole.finish();
    const Bytes expected = whole.takeOutput();
    for (int64_t threshold : {0, 1, 7, 40, 200}) {
        for (ByteScan::Path path : {ByteScan::Path::fast, ByteScan::Path::portable}) {
            JSONFormatter formatter(FormattingStyle::pretty, options);
            formatter.setScanPath(path);
            Bytes output;
            formatter.setOutputHandler([&](Bytes piece) { output.insert(output.end(), piece.begin(), piece.end()); },
                                       threshold);
            const size_t cut = random() % input.size();
            formatter.feed(byteView(std::string_view(input).substr(0, cut)));
            formatter.feed(byteView(std::string_view(input).substr(cut)));
            formatter.finish();
            const Bytes rest = formatter.takeOutput();
            output.insert(output.end(), rest.begin(), rest.end());
            EXPECT_EQ(output, expected) << "threshold " << threshold << ", cut at " << cut;
        }
    }
}

// Random documents of every token kind, some with a byte changed.
std::string randomJSON(std::mt19937& random, int depth) {
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    static const char* const pieces[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\\n", "\\u00E9", "\\\"", " ", "zz", "\\/"};
    static const char* const blanks[] = {"", " ", "\n", "  ", "\r\n    ", "\t", "\n                    "};
    std::string blank = blanks[pick(7)];
    switch (depth > 6 ? pick(4) : pick(7)) {
    case 0: {
        std::string text = "\"";
        for (int n = pick(30); n > 0; --n) text += pieces[pick(9)];
        return blank + text + "\"";
    }
    case 1: {
        static const char* const numbers[] = {"0", "-1", "123456789012", "3.25", "-0.5e-7", "1E+9", "42"};
        return blank + numbers[pick(7)];
    }
    case 2: return blank + (pick(3) == 0 ? "true" : pick(2) ? "false" : "null");
    case 3: return blank + "[]";
    case 4:
    case 5: {
        std::string text = blank + "[";
        for (int n = pick(6); n > 0; --n) text += randomJSON(random, depth + 1) + (n > 1 ? "," : "");
        return text + blanks[pick(7)] + "]";
    }
    default: {
        std::string text = blank + "{";
        for (int n = pick(6); n > 0; --n) {
            text += std::string(blanks[pick(7)]) + "\"key" + std::to_string(n) + pieces[pick(9)] +
                    "\"" + blanks[pick(7)] + ":" + randomJSON(random, depth + 1) + (n > 1 ? "," : "");
        }
        return text + "}";
    }
    }
}

TEST(ScanPathTest, JSONRandomAndDamagedDocuments) {
    std::mt19937 random(3);
    for (int i = 0; i < 400; ++i) {
        std::string document = randomJSON(random, 0);
        if (i % 3 == 1 && !document.empty()) {
            static const char damage[] = {'"', '\\', ',', ']', '}', '\n', '\x01', 'e', '.', '-', '0', char(0xC3)};
            document[random() % document.size()] = damage[random() % sizeof damage];
        }
        if (i % 5 == 2) {
            document += '\n';
            document += randomJSON(random, 0);
        }
        expectSameEverywhere(document, random);
    }
}

TEST(ScanPathTest, XMLTextAndTagsAtEveryBlockBoundary) {
    std::mt19937 random(4);
    const std::string inserts[] = {"\n", "\xC3\xA9", "\xE6\x97\xA5", " ", "<b/>", "&amp;", "<", "\r\n  "};
    for (const std::string& insert : inserts) {
        for (size_t at = 0; at <= 34; ++at) {
            std::string text(34, at % 2 ? ' ' : 'a');
            text.insert(at, insert);
            expectSameEverywhere("<r>\n  <a>" + text + "</a>\n  <b x=\"1\">" + text + "</b></r>\n", random, Language::xml);
            expectSameEverywhere("<r " + std::string(at, ' ') + "k='" + text + "'\n  j = \"v\"/>", random, Language::xml);
        }
    }
    expectSameEverywhere("text<r/>", random, Language::xml);
    expectSameEverywhere("<r>\n</r >  \n  x", random, Language::xml);
    expectSameEverywhere("<r><a></b></r>", random, Language::xml);
    expectSameEverywhere("<r a='1'b=\"2\"><c a=1/></r>", random, Language::xml);
    expectSameEverywhere("<r><" + std::string(300, 'n') + " a='" + std::string(300, 'v') + "'/></r>", random,
                         Language::xml);
}

std::string randomXML(std::mt19937& random, int depth) {
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    static const char* const texts[] = {"", "word", " ", "\n    ", "caf\xC3\xA9 \xE6\x97\xA5", "&lt;", "a\nb"};
    static const char* const blanks[] = {"", " ", "\n", "\n  ", "\t"};
    std::string name = std::string(1, char('a' + pick(3))) + (pick(2) ? "x" : "");
    std::string tag = "<" + name;
    for (int n = pick(3); n > 0; --n) {
        tag += std::string(pick(2) ? " " : "\n  ") + "k" + std::to_string(n) + blanks[pick(5)] + "=" +
               (pick(2) ? "\"v" + std::string(texts[pick(7)]) + "\"" : "'w'");
    }
    if (pick(8) == 0) tag += " xml:space='preserve'";
    tag += blanks[pick(5)];
    if (depth > 4 || pick(4) == 0) return tag + "/>";
    std::string content;
    for (int n = pick(5); n > 0; --n) {
        switch (pick(6)) {
        case 0: content += texts[pick(7)]; break;
        case 1: content += "<!-- note -->"; break;
        case 2: content += "<![CDATA[ x < y ]]>"; break;
        default: content += std::string(blanks[pick(5)]) + randomXML(random, depth + 1); break;
        }
    }
    return tag + ">" + content + blanks[pick(5)] + "</" + name + blanks[pick(2)] + ">";
}

TEST(ScanPathTest, XMLRandomAndDamagedDocuments) {
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        std::string document = randomXML(random, 0);
        if (i % 4 == 1 && !document.empty()) {
            static const char damage[] = {'<', '>', '/', '=', '"', '\'', ' ', '\n', 'q', char(0xC3)};
            document[random() % document.size()] = damage[random() % sizeof damage];
        }
        if (i % 5 == 2) document += "\n";
        expectSameEverywhere(document, random, Language::xml);
    }
}

} // namespace
} // namespace quorvex
