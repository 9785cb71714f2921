// The sysop's console behind HostConsole on a Windows host: the text screen written as VT
// sequences (ENABLE_VIRTUAL_TERMINAL_PROCESSING) at most 60 times a second and when the program is
// about to wait, in the alternate screen; the keys read as the console's key events
// (ReadConsoleInputW) and turned straight into PC keystrokes and shift states, or handed to a
// child program while one runs; a change of the console's size draws every cell again. It is a
// device of the machine, which keeps it up to date, and its input is a source of the waiter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "pc/host/console.h"
#include "pc/host/console_screen.h"
#include "pc/internal.h"

namespace pc::host::windows {

class WindowsConsole final : public HostConsole, public internal::Device {
  public:
    static constexpr int64_t frame_ns = ConsoleScreen::frame_ns;

    // Takes over the console's input and output (CONIN$ and CONOUT$); open() must succeed
    // before it is used.
    WindowsConsole(HANDLE input, HANDLE output);
    ~WindowsConsole() override;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    // The console's modes for the door: VT sequences out, every key as an event in (Ctrl-C
    // among them), no line editing, echo or selection with the mouse. False, with `why` for
    // the sysop, when the console cannot take VT sequences or its modes cannot be set.
    bool open(std::string& why);
    // The program has ended: the console as restore() leaves it, and on its own screen the text
    // of the door's caller window as it was last.
    void leave(const BiosVideo& video);
    // The console's size or contents changed: the next frame draws every cell.
    void redraw();
    // The console's modes for the door again, and every cell drawn.
    void resume();
    // Whether the console's input is still there (false once reading it failed).
    bool input_open() const { return input_open_; }

    // HostConsole
    void poll_keys(BiosKeyboard& keyboard, int64_t now_ns) override;
    void set_child_input(HostChild* child) override;
    void render(const BiosVideo& video) override;
    void bell() override;
    void restore() override;

    // internal::Device
    void advance(int64_t now_ns) override;
    int64_t next_event_ns() const override;
    int64_t due_ns() const override { return next_event_ns(); }
    void before_idle() override;
    void poll_host() override;
    WaitSource wait_source() const override { return input_open_ ? source_ : WaitSource{}; }

  private:
    void write(const std::string& utf8);
    void measure();
    void say_if_too_small();
    void key_event(const KEY_EVENT_RECORD& key, BiosKeyboard& keyboard);
    void key_for_child(const KEY_EVENT_RECORD& key);

    HANDLE input_;
    HANDLE output_;
    DWORD saved_input_mode_ = 0;
    DWORD saved_output_mode_ = 0;
    DWORD door_input_mode_ = 0;
    DWORD door_output_mode_ = 0;
    bool raw_ = false;
    bool input_open_ = true;
    HostChild* child_ = nullptr;
    WaitSource source_;
    ConsoleScreen screen_;
    std::wstring wide_;
};

// The console's size as its window shows it; false when the console does not say (a console on a
// terminal that wine's tty backend drives tells no size).
bool console_window_size(HANDLE output, int& rows, int& cols);

}  // namespace pc::host::windows
