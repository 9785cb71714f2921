// Code page 437, the PC's character set, and Unicode: what a caller's UTF-8 terminal shows for the
// door's bytes and which byte a typed character becomes.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The character a CP437 byte stands for in text (0x00-0x7F are ASCII and pass as themselves, so
// control characters and escape sequences stay what they are).
uint32_t cp437_to_unicode(uint8_t byte);
// The CP437 byte for a Unicode character, or -1 when the code page has none.
int unicode_to_cp437(uint32_t code_point);
// Appends the UTF-8 encoding of `code_point`.
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace pc
