// The sysop's terminal behind HostConsole on a POSIX host: raw mode while the machine runs, the
// text screen drawn on it at most 60 times a second (and when the program is about to wait), the
// bell passed on, and its key sequences turned into PC keystrokes in the BIOS keyboard buffer, or
// handed raw to a child program while one runs. It is a device of the machine, which keeps it up
// to date.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "pc/host/console.h"
#include "pc/host/console_screen.h"
#include "pc/host/posix/waiter.h"
#include "pc/host/terminal_keys.h"
#include "pc/internal.h"

namespace pc::host {

class TtyConsole final : public HostConsole, public internal::Device {
  public:
    static constexpr int64_t frame_ns = ConsoleScreen::frame_ns;

    // Takes over `fd`, a terminal; enter_raw_mode() must succeed before it is used.
    explicit TtyConsole(int fd) : fd_(fd) {}
    ~TtyConsole() override;
    TtyConsole(const TtyConsole&) = delete;
    TtyConsole& operator=(const TtyConsole&) = delete;

    bool enter_raw_mode();
    // The program has ended: the terminal as restore() leaves it, and below the sysop's own
    // screen the text of the door's caller window as it was last.
    void leave(const BiosVideo& video);
    // The terminal's contents are unknown (a resize): the next frame draws every cell.
    void redraw();
    // After a stop: the terminal as enter_raw_mode() left it, and every cell drawn again.
    void resume();

    // The terminal's descriptor while it is open for keys; -1 once it has hung up.
    int input_fd() const { return input_open_ ? fd_ : -1; }
    // While a child program runs, the keys go raw to `fd` (its terminal); -1: back to the BIOS
    // keyboard buffer.
    void set_child_input(int fd);

    // HostConsole
    void poll_keys(BiosKeyboard& keyboard, int64_t now_ns) override;
    void set_child_input(HostChild* child) override;
    void render(const BiosVideo& video) override;
    void bell() override;
    void restore() override;

    // internal::Device
    void advance(int64_t now_ns) override;
    int64_t next_event_ns() const override;
    // a frame falls due at most one frame after the screen changed; a change is seen at the next
    // host poll, a tenth of a millisecond later at the most
    int64_t due_ns() const override { return next_event_ns(); }
    void before_idle() override;
    void poll_host() override;
    WaitSource wait_source() const override { return source_.follow(input_fd()); }

  private:
    void measure();  // tells the renderer how much of the screen the terminal has room for
    void say_if_too_small();

    int fd_ = -1;
    struct termios saved_ {};
    struct termios raw_mode_ {};
    bool raw_ = false;
    bool input_open_ = true;
    int child_fd_ = -1;
    mutable posix::DescriptorSource source_;
    KeyDecoder decoder_;
    ConsoleScreen screen_;
};

}  // namespace pc::host
