/*
 * Computes checksums over a register that is inverted on the way in and out: extend undoes the
 * last inversion, feeds the bytes through the SSE4.2 instruction or the tables, and inverts again.
 * Both paths take eight bytes at a time, then the rest singly, and must agree bit for bit, since
 * the processor decides which one runs. combine joins two finished checksums by polynomial
 * arithmetic, without the data.
 */
#include "Platform/CRC32C.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace quorvex::CRC32C {

namespace {

constexpr uint32_t polynomial = 0x82F63B78;

// Slicing by 8: table k gives the contribution of a byte followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
        tables[0][i] = crc;
    }
    // Each table pushes the entry of the table before it through one more zero byte.
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr Tables tables = makeTables();

uint32_t byTable(uint32_t crc, const uint8_t* data, std::size_t size) {
    while (size >= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        // The lookups expect the first byte in memory at the low end of word, so a big-endian load
        // is swapped.
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        // The register affects the first four bytes only. The first byte has seven after it in the
        // word, hence tables[7]; the last has none, hence tables[0].
        word ^= crc;
        crc = tables[7][word & 0xFF] ^ tables[6][(word >> 8) & 0xFF] ^ tables[5][(word >> 16) & 0xFF] ^
              tables[4][(word >> 24) & 0xFF] ^ tables[3][(word >> 32) & 0xFF] ^ tables[2][(word >> 40) & 0xFF] ^
              tables[1][(word >> 48) & 0xFF] ^ tables[0][word >> 56];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) crc = (crc >> 8) ^ tables[0][(crc ^ *data++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
// Compiled for SSE4.2 whatever the rest of the file targets, so call it only when hasInstruction
// is true.
__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t crc, const uint8_t* data, std::size_t size) {
    uint64_t wide = crc;
    while (size >= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        wide = __builtin_ia32_crc32di(wide, word);
        data += 8;
        size -= 8;
    }
    crc = uint32_t(wide);
    while (size-- > 0) crc = __builtin_ia32_crc32qi(crc, *data++);
    return crc;
}

const bool hasInstruction = __builtin_cpu_supports("sse4.2");
#endif

// Polynomials over GF(2) modulo the CRC's, in reflected bit order (x^0 is the top bit).
uint32_t multiplyModulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    // Goes through a from x^0 upwards while b is multiplied by x at each step. A set low bit of b
    // is x^31, which the shift would turn into x^32, so the polynomial is folded in.
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1) ? (b >> 1) ^ polynomial : b >> 1;
    }
    return product;
}

// x^(2^k) for k = 0…63.
const std::array<uint32_t, 64> powersOfX = [] {
    std::array<uint32_t, 64> powers{};
    powers[0] = 1u << 30; // x^1
    for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = multiplyModulo(powers[k - 1], powers[k - 1]);
    return powers;
}();

} // namespace

uint32_t combine(uint32_t first, uint32_t second, int64_t secondLength) {
    // first shifted past secondLength zero bytes: multiplied by x^(8 * secondLength).
    uint32_t shift = 1u << 31; // x^0
    uint64_t bits = uint64_t(secondLength);
    // Starting at k = 3 supplies the factor 8: a length of 5, binary 101, multiplies x^8 by x^32
    // to give x^40.
    for (std::size_t k = 3; bits != 0 && k < powersOfX.size(); ++k, bits >>= 1)
        if (bits & 1) shift = multiplyModulo(powersOfX[k], shift);
    // The inversions made by extend cancel out here, so finished checksums go in as they are.
    return multiplyModulo(shift, first) ^ second;
}

uint32_t extend(uint32_t previous, ByteView bytes) {
    uint32_t crc = ~previous;
#if defined(__x86_64__)
    if (hasInstruction) return ~byInstruction(crc, bytes.data(), bytes.size());
#endif
    return ~byTable(crc, bytes.data(), bytes.size());
}

uint32_t extendByTable(uint32_t previous, ByteView bytes) { return ~byTable(~previous, bytes.data(), bytes.size()); }

} // namespace quorvex::CRC32C
