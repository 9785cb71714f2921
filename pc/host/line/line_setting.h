// What QUARVEL_COM1..4 say: the line behind a serial port and how the port is set up.
//   telnet:[ADDR:]PORT   connect:ADDR:PORT   socket:FD   stdio   tty:DEVICE   COMn   none
// followed by options after commas: baud=N, uart=16550a|16450|8250, telnet or raw,
// charset=auto|cp437|utf8 (utf8 alone is charset=utf8), del=keep|bs, keys=keep|drop, and for a
// COM port flow=none|rtscts (the system's own RTS/CTS handshake; none by default, since the door
// drives RTS and watches CTS itself). Options only add to what
// the line kind does: telnet handling stays on unless `raw` says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host/line/stream_line.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

struct LineSetting {
    enum class Kind { none, telnet, connect, socket, stdio, tty, com };
    Kind kind = Kind::none;
    std::string address;  // telnet (may be empty), connect
    uint16_t port = 0;    // telnet, connect
    int fd = -1;          // socket
    std::string device;   // tty; com: "COM7"

    uint32_t baud = 38400;
    UartModel model = UartModel::uart16550a;
    bool rts_cts = false;  // com: the system's RTS/CTS handshake
    bool telnet = false;   // telnet protocol; on by default for telnet:, connect: and socket:
    // auto: a line that speaks telnet asks for the terminal type when it answers and chooses UTF-8
    // for the VT/xterm family, CP437 otherwise; a line that cannot ask speaks CP437.
    enum class Charset { automatic, cp437, utf8 };
    Charset charset = Charset::automatic;
    bool del_keep = false;  // DEL stays DEL; otherwise it arrives as BS, on every line
    // The terminal's cursor and function key sequences reach the door as sent; otherwise they
    // are dropped whole, on every line.
    bool keys_keep = false;

    // What the line does with these: UTF-8 for certain, or learned from the terminal type.
    bool utf8() const { return charset == Charset::utf8; }
    bool learns_charset() const { return charset == Charset::automatic && telnet; }
};

// Parses one setting; false with `error` saying what is wrong.
bool parse_line_setting(std::string_view text, LineSetting& setting, std::string& error);

// What a line of this setting makes of the caller's bytes and its own: telnet, the terminal type,
// Enter, DEL, key sequences and the character set.
StreamOptions stream_options(const LineSetting& setting);

// Opens the line a setting describes (a telnet line starts listening here). For `none` returns
// nullptr with `error` empty; on failure nullptr with `error` set.
std::unique_ptr<Line> open_line(const LineSetting& setting, std::string& error);

}  // namespace pc
