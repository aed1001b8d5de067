#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// A 128-bit identifier, written in the canonical 8-4-4-4-12 hexadecimal form.
class UUID {
public:
    UUID() = default;
    explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static UUID random();
    // Reads the 36-character form, hexadecimal digits in either case; anything else is none.
    static std::optional<UUID> parse(std::string_view text);

    // The 36-character form in upper case.
    std::string text() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

} // namespace quorvex
