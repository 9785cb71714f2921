// The sysop's terminal: shows the 80 x 25 text screen (CP437 as Unicode, PC attributes as SGR,
// only changed cells redrawn) and turns the terminal's key sequences into PC scan codes.
#pragma once

#include <cstdint>

namespace pc {

class BiosVideo;
class BiosKeyboard;

class HostConsole {
  public:
    // Puts the terminal into raw mode; restore() puts it back (also from signal paths).
    static HostConsole* open_tty();
    virtual ~HostConsole() = default;

    virtual int input_fd() const = 0;
    // Read pending key bytes without blocking; decoded keys go into the BIOS keyboard buffer,
    // Ctrl-C and Ctrl-Break become a break request. While a child program runs, raw bytes go to
    // the child instead (set_child_input).
    virtual void poll_keys(BiosKeyboard& keyboard, int64_t now_ns) = 0;
    virtual void set_child_input(int fd) = 0;  // -1: back to the keyboard buffer
    // Redraw the cells that changed since the last render.
    virtual void render(const BiosVideo& video) = 0;
    virtual void bell() = 0;
    virtual void restore() = 0;
};

}  // namespace pc
