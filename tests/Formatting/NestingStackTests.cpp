#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Formatting/JSONFormatter.hpp"
#include "Formatting/NestingStack.hpp"
#include "Formatting/XMLFormatter.hpp"
#include "FormattingTestSupport.hpp"

namespace quorvex {
namespace {

bool same(const NestingStack::Entry& a, const NestingStack::Entry& b) {
    return a.payload == b.payload && a.position == b.position;
}

// Levels deeper than the part kept whole come back exactly as they went in, whatever their
// payloads and positions: on one line right after each other, after line breaks, after
// characters of several bytes, and with payloads too large to fold into a byte.
TEST(NestingStackTest, PackedLevelsComeBackAsTheyWentIn) {
    std::mt19937_64 random(7);
    NestingStack stack;
    std::vector<NestingStack::Entry> model;
    TextPosition at;
    auto open = [&] {
        switch (random() % 6) {
        case 0: at.line += 1 + int64_t(random() % 3), at.column = 1 + int64_t(random() % 50); break;
        case 1: at.column += int64_t(random() % 4); break; // bytes that are not columns between
        default: at.column += 1; break;
        }
        at.offset += 1 + int64_t(random() % 9);
        if (model.empty() || random() % 3 == 0) at.offset += int64_t(random() % 100000);
        const uint64_t payload = random() % 4 == 0 ? random() % 100000 : random() % 2;
        stack.push_back({payload, at});
        model.push_back({payload, at});
    };
    const std::size_t deep = 5 * NestingStack::hotLimit + 17;
    for (int round = 0; round < 3; ++round) {
        while (model.size() < deep) open();
        EXPECT_GT(stack.packedCount(), 0u);
        // Down to a third, checking every level on the way, then partly back up.
        while (model.size() > deep / 3) {
            ASSERT_EQ(stack.size(), model.size());
            ASSERT_TRUE(same(stack.back(), model.back())) << "level " << model.size();
            stack.pop_back();
            model.pop_back();
            at = model.back().position;
        }
    }
    stack.truncate(10);
    model.resize(10);
    ASSERT_EQ(stack.size(), 10u);
    for (std::size_t i = 10; i-- > 0;) {
        EXPECT_TRUE(same(stack.back(), model[i]));
        stack.pop_back();
    }
    EXPECT_TRUE(stack.empty());
}

TEST(NestingStackTest, TakesAByteALevelAndLeavesUncountedLevelsWhole) {
    NestingStack stack;
    TextPosition at;
    for (int i = 0; i < 1'000'000; ++i) {
        stack.push_back({uint64_t(i % 2), at});
        at.column += 1;
        at.offset += 1;
    }
    EXPECT_LE(stack.packedBytes(), std::size_t(1'000'000));
    // Levels whose place is not counted yet are never packed; once too many wait, the caller is told.
    NestingStack waiting;
    waiting.setUnresolvedFrom(0);
    for (std::size_t i = 0; i < 2 * NestingStack::hotLimit; ++i) waiting.push_back({0, TextPosition{}});
    EXPECT_EQ(waiting.packedCount(), 0u);
    EXPECT_TRUE(waiting.needsResolving());
    waiting.resolveAll();
    waiting.push_back({0, TextPosition{}});
    EXPECT_GT(waiting.packedCount(), 0u);
}

// A nesting deeper than the levels a formatter keeps whole, left open below a packed level: the
// innermost open level is named at its own place, whether the input comes whole or in slices,
// validated (whole tokens at a time) or compacted (a token at a time), and every level closed
// before it closed the right one.
TEST(NestingStackTest, FormattersNameTheInnermostOpenLevelOfADeepNestingWhereItOpened) {
    const int depth = 3 * int(NestingStack::hotLimit) + 100, leftOpen = 2000;
    struct Text {
        std::string input;
        int64_t line = 1, column = 1;
        std::vector<TextPosition> opened;
        void add(const std::string& piece) {
            for (unsigned char byte : piece) {
                if (byte == '\n') ++line, column = 1;
                else if ((byte & 0xC0) != 0x80) ++column;
            }
            input += piece;
        }
        void open(const std::string& piece) {
            opened.push_back(TextPosition{line, column, int64_t(input.size()), false});
            add(piece);
        }
    };
    std::mt19937 random(3);
    Text json, xml;
    std::vector<bool> isObject;
    std::vector<std::string> names;
    for (int level = 0; level < depth; ++level) {
        if (random() % 50 == 0) json.add("\n  "), xml.add("\n  ");
        isObject.push_back(random() % 3 == 0);
        json.open(isObject.back() ? "{\"k\xC3\xA9\": " : "[");
        names.push_back(random() % 4 == 0 ? "\xC3\xA9l\xC3\xA9ment" : "a");
        xml.open("<" + names.back() + (random() % 5 == 0 ? " x=\"1\">" : ">"));
    }
    json.add("1");
    for (int level = depth; level-- > leftOpen;) {
        json.add(isObject[std::size_t(level)] ? "}" : "]");
        xml.add("</" + names[std::size_t(level)] + ">");
    }
    const FormattingError jsonError(std::string(isObject[leftOpen - 1] ? "\u201C{\u201D" : "\u201C[\u201D") + " is never closed",
                                    json.opened[leftOpen - 1]);
    const FormattingError xmlError("\u201C<" + names[leftOpen - 1] + ">\u201D is never closed", xml.opened[leftOpen - 1]);
    auto make = [](bool isJSON, bool validates) -> testing::FormatterFactory {
        return [=]() -> std::unique_ptr<StreamingFormatter> {
            std::unique_ptr<StreamingFormatter> formatter;
            if (isJSON) formatter = std::make_unique<JSONFormatter>(FormattingStyle::compact, FormattingOptions{});
            else formatter = std::make_unique<XMLFormatter>(FormattingStyle::compact, FormattingOptions{});
            if (validates) formatter->setValidatesOnly();
            return formatter;
        };
    };
    for (bool isJSON : {true, false}) {
        const std::string& input = isJSON ? json.input : xml.input;
        std::vector<size_t> slices;
        for (size_t cut = 4096; cut < input.size(); cut += 4096) slices.push_back(cut);
        for (bool validates : {true, false}) {
            for (const auto& cuts : {std::vector<size_t>{}, slices}) {
                SCOPED_TRACE(std::string(isJSON ? "json" : "xml") + (validates ? " validated" : " compacted") +
                             (cuts.empty() ? " whole" : " in slices"));
                const testing::FormatResult result = testing::runFormatter(make(isJSON, validates), input, cuts);
                ASSERT_TRUE(result.error) << result.describe();
                EXPECT_EQ(*result.error, isJSON ? jsonError : xmlError);
            }
        }
    }
}

} // namespace
} // namespace quorvex
