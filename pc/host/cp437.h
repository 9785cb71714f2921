// The PC character set on a Unicode terminal: what the sysop's terminal shows for each cell byte,
// and which PC character a key typed as UTF-8 stands for.
#pragma once

#include <cstdint>
#include <string>

namespace pc::host {

// The glyph of a character cell (control codes as their PC glyphs, NUL as a blank).
char32_t cp437_glyph(uint8_t ch);
// The PC character for a code point typed on the terminal; -1 when the PC has none.
int cp437_from_unicode(char32_t code_point);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace pc::host
