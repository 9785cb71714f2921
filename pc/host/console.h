// The sysop's terminal: shows the 80 x 25 text screen (CP437 as Unicode, PC attributes as SGR,
// only changed cells redrawn) and turns the sysop's keys into PC scan codes. Each host has its
// own: a terminal in raw mode on POSIX (pc/host/posix/bridge/), the console on Windows
// (pc/host/windows/bridge/).
#pragma once

#include <cstdint>

namespace pc {

class BiosVideo;
class BiosKeyboard;
class HostChild;

class HostConsole {
  public:
    // Takes the sysop's terminal for the door's screen and keys; restore() puts it back (also
    // from signal paths). nullptr when the program has none that can show the screen.
    static HostConsole* open_tty();
    virtual ~HostConsole() = default;

    // Read pending keys without blocking; decoded keys go into the BIOS keyboard buffer, Ctrl-C
    // and Ctrl-Break become a break request. While a child program runs, its keys go to the
    // child instead (set_child_input).
    virtual void poll_keys(BiosKeyboard& keyboard, int64_t now_ns) = 0;
    virtual void set_child_input(HostChild* child) = 0;  // nullptr: back to the keyboard buffer
    // Redraw the cells that changed since the last render.
    virtual void render(const BiosVideo& video) = 0;
    virtual void bell() = 0;
    virtual void restore() = 0;
};

}  // namespace pc
