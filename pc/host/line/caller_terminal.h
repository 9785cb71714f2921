// What stands between the door's bytes and a caller's terminal of today: line ends as telnet
// clients send them, DEL for Backspace, and UTF-8 terminals that speak VT rather than CP437 and
// ANSI-BBS. Everything not named here passes unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct CallerTerminalOptions {
    bool telnet_line_ends = false;  // CR NUL, CR LF and a lone LF arrive as one CR
    bool del_as_backspace = false;  // the caller's DEL (0x7F) arrives as BS (0x08)
    bool utf8 = false;              // CP437 goes out as UTF-8, UTF-8 comes in as CP437
};

// Whether a terminal that names itself so (telnet TERMINAL-TYPE, in any case) speaks UTF-8 and VT:
// the xterm and VT family and today's terminals that take their names. ANSI, ANSI-BBS, a BBS
// terminal's own type, and anything unknown take CP437 and ANSI-BBS, as a BBS caller always did.
bool utf8_terminal_type(std::string_view name);

// From the caller to the serial port.
class CallerInput {
  public:
    explicit CallerInput(CallerTerminalOptions options = {}) : options_(options) {}
    // Appends what `byte` becomes (nothing, while a line end or a UTF-8 sequence is incomplete).
    void feed(uint8_t byte, std::string& out);

  private:
    void deliver(uint8_t byte, std::string& out);
    void decode_utf8(uint8_t byte, std::string& out);

    CallerTerminalOptions options_;
    bool after_cr_ = false;
    int utf8_pending_ = 0;    // continuation bytes still expected
    uint32_t utf8_code_ = 0;  // the character assembled so far
    uint32_t utf8_min_ = 0;   // the least character this length may carry (overlong forms are invalid)
};

// From the serial port to the caller.
class CallerOutput {
  public:
    explicit CallerOutput(CallerTerminalOptions options = {}) : options_(options) {}
    void feed(uint8_t byte, std::string& out);

  private:
    CallerTerminalOptions options_;
    int clear_screen_matched_ = 0;  // bytes of "\e[2J" seen in a row
};

}  // namespace pc
