/*
 * Checks the segmented text provider against ICU's own UTF-8 provider. Each text is opened both
 * ways, the segmented one over pieces of several sizes, then walked in both directions with the
 * same helpers, and the lists of scalars and native indexes must be equal. A last test replaces
 * UTF-8 decoding with a lookup table for single-byte text.
 */
#include <gtest/gtest.h>

#include <unicode/utext.h>

#include <algorithm>

#include "Search/SegmentedUText.hpp"
#include "SearchTestSupport.hpp"

namespace quorvex {
namespace {

using testing::SearchFixture;

struct Step {
    UChar32 scalar;
    int64_t nativeIndex; // before the scalar
    bool operator==(const Step&) const = default;
};

std::vector<Step> forward(UText* ut) {
    std::vector<Step> steps;
    utext_setNativeIndex(ut, 0);
    for (;;) {
        // Taken before the read, since utext_next32 moves the index past the scalar. For "é!" the
        // steps are at 0 and 2.
        int64_t at = utext_getNativeIndex(ut);
        UChar32 c = utext_next32(ut);
        if (c == U_SENTINEL) break;
        steps.push_back({c, at});
    }
    return steps;
}

std::vector<Step> backward(UText* ut) {
    std::vector<Step> steps;
    utext_setNativeIndex(ut, utext_nativeLength(ut));
    for (;;) {
        UChar32 c = utext_previous32(ut);
        if (c == U_SENTINEL) break;
        // utext_previous32 has already moved back, so this is the start of the scalar, the same
        // index that forward() records for it.
        steps.push_back({c, utext_getNativeIndex(ut)});
    }
    return steps;
}

// The provider must read UTF-8 exactly as ICU's own UTF-8 text does, one U+FFFD per maximal
// invalid subpart, whichever way it is walked and however the bytes are split into pieces.
TEST(SegmentedUText, ReadsUtf8AsIcuDoes) {
    const std::vector<std::string> texts = {
        "plain ascii",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!",
        "cut \xE2\x82 end \xF0\x9F\x98",        // truncated sequences
        "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", // overlong, surrogate, beyond U+10FFFF
        "\x80\x80\xFF\xFEx\xC3",
        std::string(5000, 'a') + "\xC3\xA9" + std::string(3000, 'b') + "\xE2\x82\xAC", // several chunks
    };
    for (const std::string& text : texts) {
        UErrorCode status = U_ZERO_ERROR;
        UText reference = UTEXT_INITIALIZER;
        utext_openUTF8(&reference, text.data(), int64_t(text.size()), &status);
        SearchFixture fixture(text);
        // Step 1 gives each byte its own piece and so splits every multi-byte sequence. Step 4096
        // leaves the short texts in one piece and cuts the long one, of 8005 bytes, once.
        for (int64_t step : {int64_t(1), int64_t(3), int64_t(4096)}) {
            PieceSnapshot pieces = fixture.everyBytes(step);
            SegmentedText segmented(pieces, {0, pieces.length()});
            UText ours = UTEXT_INITIALIZER;
            SegmentedUText::open(&ours, segmented, nullptr, &status);
            ASSERT_TRUE(U_SUCCESS(status));
            EXPECT_EQ(utext_nativeLength(&ours), int64_t(text.size()));
            EXPECT_EQ(forward(&ours), forward(&reference)) << text.substr(0, 40) << " step " << step;
            EXPECT_EQ(backward(&ours), backward(&reference)) << text.substr(0, 40) << " step " << step;
            // Extraction of valid text (around invalid bytes ICU's own extraction pins its bounds
            // differently from its own iteration).
            std::vector<Step> steps = forward(&reference);
            // A U+FFFD in the reference walk marks invalid input, as none of the texts holds a
            // real one.
            bool valid = std::none_of(steps.begin(), steps.end(), [](Step s) { return s.scalar == 0xFFFD; });
            if (valid && steps.size() > 3) {
                // Drops the first scalar and the last two: the second text is extracted from 1 to
                // 10, ending before the emoji.
                int64_t from = steps[1].nativeIndex;
                int64_t to = steps[steps.size() - 2].nativeIndex;
                UChar ourUnits[16000], theirUnits[16000];
                int32_t ourCount = utext_extract(&ours, from, to, ourUnits, 16000, &status);
                int32_t theirCount = utext_extract(&reference, from, to, theirUnits, 16000, &status);
                EXPECT_EQ(std::u16string(ourUnits, std::size_t(ourCount)),
                          std::u16string(theirUnits, std::size_t(theirCount)));
            }
            utext_close(&ours);
        }
        utext_close(&reference);
    }
}

// With a table, each byte becomes one UTF-16 unit: a lone 0xE9 is invalid as UTF-8, but here it
// gives U+00E9 at index 3.
TEST(SegmentedUText, SingleByteTableGivesOneUnitPerByte) {
    std::u16string table(256, u'?');
    for (int b = 0; b < 128; ++b) table[std::size_t(b)] = char16_t(b);
    table[0xE9] = u'\u00E9';
    const std::string text = "caf\xE9";
    SegmentedText segmented(byteView(text));
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    SegmentedUText::open(&ut, segmented, table.data(), &status);
    EXPECT_EQ(forward(&ut), (std::vector<Step>{{'c', 0}, {'a', 1}, {'f', 2}, {0xE9, 3}}));
    utext_close(&ut);
}

} // namespace
} // namespace quorvex
