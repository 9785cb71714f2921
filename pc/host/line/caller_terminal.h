// What stands between the door's bytes and a caller's terminal of today: Enter as terminals and
// clients send it, DEL for Backspace, the cursor and function keys of VT and ANSI terminals, and
// UTF-8 terminals that speak VT rather than CP437 and ANSI-BBS. Everything not named here passes
// unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/line.h"

namespace pc {

struct CallerTerminalOptions {
    bool del_as_backspace = false;  // the caller's DEL (0x7F) arrives as BS (0x08)
    bool utf8 = false;              // CP437 goes out as UTF-8, UTF-8 comes in as CP437
    // A terminal's cursor and function keys (ESC [ parameters final, ESC O letter) are dropped
    // whole; a lone ESC is passed on once the rest of a sequence has not come for a moment.
    bool drop_key_sequences = false;
};

// How long a lone ESC is held for the rest of a key sequence, on the machine's clock. A terminal
// sends a key's sequence in one piece; a person does not type ESC and the next key that fast.
constexpr int64_t key_sequence_wait_ns = 50'000'000;

// Whether a terminal that names itself so (telnet TERMINAL-TYPE, in any case) speaks UTF-8 and VT:
// the xterm and VT family and today's terminals that take their names. ANSI, ANSI-BBS, a BBS
// terminal's own type, and anything unknown take CP437 and ANSI-BBS, as a BBS caller always did.
bool utf8_terminal_type(std::string_view name);

// From the caller to the serial port. Every Enter arrives as one CR, whichever way the terminal
// ends its line: CR, CR NUL, CR LF, LF CR or a lone LF (a NUL anywhere else is the start of an
// extended key, and is passed on).
class CallerInput {
  public:
    explicit CallerInput(CallerTerminalOptions options = {}) : options_(options) {}
    // Appends what `byte`, read at machine time `now_ns`, becomes: nothing while an Enter, a key
    // sequence or a UTF-8 sequence is incomplete.
    void feed(uint8_t byte, int64_t now_ns, std::string& out);
    // When what is held for the rest of a key sequence is to be passed on; never_ns when nothing
    // is held.
    int64_t held_until_ns() const;
    // Appends what has been held for its whole wait by `now_ns`.
    void release_due(int64_t now_ns, std::string& out);

  private:
    enum class Sequence { none, esc, csi, linux_function_key, ss3 };
    void filter_key_sequence(uint8_t byte, int64_t now_ns, std::string& out);
    void pass_held(std::string& out);
    void decode(uint8_t byte, std::string& out);
    void decode_utf8(uint8_t byte, std::string& out);

    CallerTerminalOptions options_;
    enum class Enter { none, after_cr, after_lf };
    Enter enter_ = Enter::none;  // the first byte of a two-byte Enter has been seen
    Sequence sequence_ = Sequence::none;
    std::string held_;  // the key sequence so far, from its ESC
    int64_t held_since_ns_ = 0;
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
    int clear_screen_matched_ = 0;    // bytes of "\e[2J" seen in a row
    bool homed_after_clear_ = false;  // a clear went out with a home added to it
    int home_matched_ = 0;            // bytes of the door's own "\e[H" held back after that clear
};

}  // namespace pc
