#pragma once

#include <unicode/utext.h>

#include "Search/SegmentedText.hpp"

namespace quorvex {

// A read-only ICU UText over a SegmentedText whose native indices are byte offsets, so the
// regular-expression engine reports byte positions and never needs a UTF-16 copy of the text.
// UTF-8 is decoded a small chunk at a time, each maximal invalid subpart read as one U+FFFD;
// with a 256-entry table the bytes are a single-byte encoding instead (one UTF-16 unit each).
// The text (and the table) must outlive the UText.
namespace SegmentedUText {

UText* open(UText* ut, const SegmentedText& text, const char16_t* singleByteTable, UErrorCode* status);

} // namespace SegmentedUText

} // namespace quorvex
