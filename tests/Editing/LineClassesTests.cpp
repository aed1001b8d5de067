/*
 * Checks that the numbers given to the lines of two lists agree with the text keys of those lines.
 * LineKeyMaker::key serves as the reference for small random lists, where each pair of lines can
 * be compared within a list and across both. Long lists then check what the callbacks see: which
 * bytes are released, and how the poll for cancelling ends the work.
 */
#include <gtest/gtest.h>

#include <random>

#include "Editing/LineClasses.hpp"

using namespace quorvex;

namespace {

// One word in two spellings, precomposed U+00E9 against e followed by U+0301: different bytes,
// equal after canonical composition.
const std::string eAcute = "caf\xC3\xA9", eCombining = "cafe\xCC\x81";

// Random lines from a small alphabet of pieces that differ only in ways the keys may ignore:
// case, surrounding space, canonical composition, a CR before the line break, invalid bytes.
std::vector<std::string> randomLines(std::mt19937& random, std::size_t count) {
    static const char* const pieces[] = {"a", "A", " a", "a\t", "a\r", "\xFF", "\xFE", "k=1", "k=2",
                                         "", "b", "B"};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = pieces[random() % std::size(pieces)];
        // A further piece may follow, so a CR or a space drawn first can also end up inside the
        // line.
        if (random() % 4 == 0) line += random() % 2 ? eAcute : eCombining;
        if (random() % 3 == 0) line += pieces[random() % std::size(pieces)];
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(LineClasses, LinesShareANumberExactlyWhenTheirKeysAreEqual) {
    // Filled by position. The pattern's group captures the digit after "k=", which the pieces
    // "k=1" and "k=2" can match.
    const LineMatchOptions optionSets[] = {
        {},
        {true, false, std::nullopt},
        {false, true, std::nullopt},
        {false, false, "k=(\\d)"},
        {true, true, std::nullopt, true},
    };
    std::mt19937 random(29);
    for (const LineMatchOptions& options : optionSets) {
        const LineKeyMaker maker(options);
        for (int round = 0; round < 20; ++round) {
            const auto first = randomLines(random, random() % 60), second = randomLines(random, random() % 60);
            std::vector<std::string> keys;
            // Keys go first list, then second, the order in which the numbers are joined below, so
            // one index means one line in both vectors.
            for (const auto* list : {&first, &second})
                for (const std::string& line : *list) keys.push_back(maker.key(line));
            auto classes = LineClasses::number(LineList(first), LineList(second), maker);
            ASSERT_TRUE(classes);
            std::vector<uint32_t> numbers = classes->first;
            numbers.insert(numbers.end(), classes->second.begin(), classes->second.end());
            ASSERT_EQ(numbers.size(), keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                EXPECT_LT(numbers[i], classes->count);
                // Fails both ways: when equal keys get different numbers and when different keys
                // share one. With at most 59 lines a list this is at most 118 * 118 comparisons.
                for (std::size_t j = 0; j < keys.size(); ++j)
                    ASSERT_EQ(numbers[i] == numbers[j], keys[i] == keys[j]) << keys[i] << " / " << keys[j];
            }
        }
    }
}

TEST(LineClasses, PagesOfEveryLineAreGivenBackAndCancellingGivesNone) {
    std::vector<std::string> first, second;
    for (int i = 0; i < 40000; ++i) first.push_back("line " + std::to_string(i % 30000));
    second.assign(first.rbegin(), first.rend());
    const LineList a(first), b(second);
    // Every byte of each list is handed back at least once, and only bytes of that list.
    auto spy = [](const LineList& lines, std::vector<bool>& covered) -> PageRelease {
        // The callback keeps references to the list and to this vector, so both must outlive the
        // numbering. Bytes are located by address within the list's span, and marking one twice
        // does no harm.
        covered.assign(lines.bytesSpanning(0, lines.size()).size(), false);
        return [&lines, &covered](std::string_view bytes) {
            const std::string_view all = lines.bytesSpanning(0, lines.size());
            ASSERT_GE(bytes.data(), all.data());
            ASSERT_LE(bytes.data() + bytes.size(), all.data() + all.size());
            for (std::size_t i = 0; i < bytes.size(); ++i) covered[static_cast<std::size_t>(bytes.data() - all.data()) + i] = true;
        };
    };
    std::vector<bool> coveredA, coveredB;
    auto classes = LineClasses::number(a, b, LineKeyMaker({}), {}, {spy(a, coveredA), spy(b, coveredB)});
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->count, 30000u);
    EXPECT_EQ(classes->first.front(), classes->second.back());
    EXPECT_TRUE(std::all_of(coveredA.begin(), coveredA.end(), [](bool c) { return c; }));
    EXPECT_TRUE(std::all_of(coveredB.begin(), coveredB.end(), [](bool c) { return c; }));

    // The query answers false three times and true on the fourth call, so the numbering must poll
    // at least four times to be cancelled here.
    int polls = 0;
    EXPECT_FALSE(LineClasses::number(a, b, LineKeyMaker({}), [&] { return ++polls > 3; }));
    // With no lines there is a result even though the query asks to stop at once.
    EXPECT_TRUE(LineClasses::number({}, {}, LineKeyMaker({}), [] { return true; }));
}
