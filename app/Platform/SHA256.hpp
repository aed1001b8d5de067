#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Platform/ByteRange.hpp"

struct evp_md_ctx_st;

namespace quorvex {

// SHA-256 over OpenSSL. Feed bytes with update(), then take the digest once with finish().
class SHA256 {
public:
    using Digest = std::array<uint8_t, 32>;

    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void update(ByteView bytes);
    Digest finish();

    static Digest digest(ByteView bytes);
    // The 64 lower-case hexadecimal digits of the digest of bytes.
    static std::string hexDigest(ByteView bytes);
    // Lower-case hexadecimal digits of any bytes (two per byte).
    static std::string hex(ByteView bytes);

private:
    evp_md_ctx_st* context_;
};

} // namespace quorvex
