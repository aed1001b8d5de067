#include <gtest/gtest.h>

#include <string>

#include "Platform/SHA256.hpp"

using namespace quorvex;

TEST(SHA256, KnownDigests) {
    EXPECT_EQ(SHA256::hexDigest(byteView("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::hexDigest(byteView("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SHA256, IncrementalFeedingMatchesOneShot) {
    std::string text(1000, 'q');
    SHA256 hasher;
    hasher.update(byteView(std::string_view(text).substr(0, 333)));
    hasher.update(byteView(std::string_view(text).substr(333)));
    EXPECT_EQ(hasher.finish(), SHA256::digest(byteView(text)));
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(SHA256::hex(bytes), "000fa0ff");
}
