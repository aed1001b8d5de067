#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

// Text helpers shared by the table model: user-perceived characters of UTF-8 text.
namespace quorvex::CSVText {

// The grapheme clusters of valid UTF-8 text, as views into it.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);

// Columns the text takes in the table's fixed-pitch grid (wide characters two, marks none).
std::size_t displayWidth(std::string_view text);

// Whether two characters are the same character (canonically equivalent).
bool sameCharacter(std::string_view a, std::string_view b);

// A tab or a single space-separator scalar: what field trimming removes.
bool isTrimmable(std::string_view character);

// Decodes a head of a file or document as the table model reads it: UTF-8 with repair, the
// single-byte encodings with their code page (falling back to Latin-1).
std::string decode(ByteView bytes, TextEncoding encoding);

// Strict conversion of UTF-8 text into the encoding; absent when a character has no bytes there.
std::optional<Bytes> encode(std::string_view text, TextEncoding encoding);

// Splits text at LF and CR LF line ends; empty pieces between consecutive line ends are dropped
// and one trailing CR is removed from each line. Views point into text.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace quorvex::CSVText
