/*
 * Checks the hash against fixed digests and then against itself. The first test pins the one-shot
 * result for inputs around the block and padding limits; the second feeds the same text to a
 * hasher in pieces and compares it with the one-shot digest, so it relies on the first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "Platform/SHA256.hpp"

using namespace quorvex;

TEST(SHA256, KnownDigests) {
    EXPECT_EQ(SHA256::hexDigest(byteView("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::hexDigest(byteView("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the block, and the padding takes a second one.
    EXPECT_EQ(SHA256::hexDigest(byteView("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(SHA256::hexDigest(byteView("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                                         "klmnopqrlmnopqrsmnopqrstnopqrstu")),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    // 1,000,000 / 64 = 15,625 exactly, so after a long run of full blocks the padding forms a
    // block of its own.
    EXPECT_EQ(SHA256::hexDigest(byteView(std::string(1'000'000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Lengths on either side of a block and of the padding's limit.
    const std::pair<std::size_t, const char*> lengths[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    // Padding needs 9 bytes, a marker and an 8-byte length. 55 + 9 = 64 just fits one block, 63
    // leaves room for the marker alone, 64 pushes all padding into a second block, and 65 carries
    // a data byte over.
    for (const auto& [length, digest] : lengths)
        EXPECT_EQ(SHA256::hexDigest(byteView(std::string(length, 'a'))), digest) << length << " bytes";
}

TEST(SHA256, IncrementalFeedingMatchesOneShot) {
    std::string text(1000, 'q');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char(i * 131 % 251);
    // Pieces of every size up to past two blocks, from empty ones on.
    for (std::size_t piece = 0; piece <= 130; ++piece) {
        SHA256 hasher;
        // The step is at least 1 because a piece of 0 would never advance. That round makes 1000
        // empty updates, which must leave the state unchanged before the whole text is fed below.
        for (std::size_t at = 0; at < text.size(); at += std::max<std::size_t>(piece, 1))
            hasher.update(byteView(std::string_view(text).substr(at, piece)));
        if (piece == 0) hasher.update(byteView(text));
        EXPECT_EQ(hasher.finish(), SHA256::digest(byteView(text))) << "pieces of " << piece;
    }
    // 0x00 and 0x0F show that leading zeros are kept, two digits to a byte.
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(SHA256::hex(bytes), "000fa0ff");
}
