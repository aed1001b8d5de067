#include "Platform/SHA256.hpp"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace quorvex {

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 is not available.");
    }
}

SHA256::~SHA256() { EVP_MD_CTX_free(context_); }

void SHA256::update(ByteView bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

SHA256::Digest SHA256::finish() {
    Digest result{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, result.data(), &length);
    return result;
}

SHA256::Digest SHA256::digest(ByteView bytes) {
    SHA256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string SHA256::hexDigest(ByteView bytes) {
    Digest value = digest(bytes);
    return hex(value);
}

std::string SHA256::hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace quorvex
