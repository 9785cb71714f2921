// The sysop's console on a Windows host and the module that puts it on the machine when the
// configuration asks for it.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/host/console_device.h"
#include "pc/host/console_keys.h"
#include "pc/host/signals.h"
#include "pc/host/terminal_screen.h"
#include "pc/host/windows/bridge/windows_console.h"
#include "pc/host/windows/errors.h"
#include "pc/host/windows/waiter.h"
#include "pc/host_children.h"

namespace pc::host::windows {
namespace {

// What a fatal end needs to put the console back: written when the door's modes are set.
HANDLE saved_for_end_output = nullptr;
HANDLE saved_for_end_input = nullptr;
DWORD saved_for_end_output_mode = 0;
DWORD saved_for_end_input_mode = 0;
volatile LONG raw_for_end = 0;

// Every key reaches the program as typed: no line editing or echo, Ctrl-C as a key (the program
// takes it as a break itself), no selection with the mouse (its quick edit would hold the
// program's output), and a change of the console's size reported.
constexpr DWORD door_input_mode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

void write_wide(HANDLE output, const wchar_t* text, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 16'384));
        if (!WriteConsoleW(output, text, chunk, &written, nullptr) || written == 0)
            return;  // the console is gone; nothing to show it on
        text += written;
        size -= written;
    }
}

void write_utf8(HANDLE output, const std::string& utf8, std::wstring& wide) {
    if (utf8.empty()) return;
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) return;
    wide.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    write_wide(output, wide.data(), wide.size());
}

}  // namespace

bool console_window_size(HANDLE output, int& rows, int& cols) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output, &info) || info.dwSize.X <= 0 || info.dwSize.Y <= 0) return false;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    cols = info.srWindow.Right - info.srWindow.Left + 1;
    return rows > 0 && cols > 0;
}

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output) : input_(input), output_(output) {
    source_ = waiter().add_handle(input_);
}

WindowsConsole::~WindowsConsole() {
    restore();
    waiter().remove(source_);
    CloseHandle(input_);
    CloseHandle(output_);
}

bool WindowsConsole::open(std::string& why) {
    if (!GetConsoleMode(input_, &saved_input_mode_) || !GetConsoleMode(output_, &saved_output_mode_)) {
        why = "the sysop's console cannot be read (" + error_text(GetLastError()) + ")";
        return false;
    }
    door_output_mode_ = saved_output_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                        DISABLE_NEWLINE_AUTO_RETURN;
    if (!SetConsoleMode(output_, door_output_mode_)) {
        // Consoles before Windows 10 take no VT sequences: the door's screen cannot show there.
        why = "this console cannot show the door's screen: it takes no VT sequences (" +
              error_text(GetLastError()) +
              "). Windows 10 or later shows it, in the console or in Windows Terminal; the call goes on "
              "without the local screen";
        SetConsoleMode(output_, saved_output_mode_);
        return false;
    }
    door_input_mode_ = door_input_mode;
    saved_for_end_output = output_;
    saved_for_end_input = input_;
    saved_for_end_output_mode = saved_output_mode_;
    saved_for_end_input_mode = saved_input_mode_;
    if (!SetConsoleMode(input_, door_input_mode_)) {
        why = "the sysop's console's keys cannot be set up (" + error_text(GetLastError()) + ")";
        SetConsoleMode(output_, saved_output_mode_);
        return false;
    }
    // Keys typed before the door's screen came are the shell's, not the door's.
    FlushConsoleInputBuffer(input_);
    InterlockedExchange(&raw_for_end, 1);
    raw_ = true;
    install_fatal_signal_restore();
    // A program that leaves through exit() without ending the machine still gives the console
    // back.
    static bool at_exit_registered = false;
    if (!at_exit_registered) {
        std::atexit(restore_console_from_signal);
        at_exit_registered = true;
    }
    say_if_too_small();
    write(ScreenRenderer::enter_sequence());
    measure();
    return true;
}

void WindowsConsole::write(const std::string& utf8) {
    write_utf8(output_, utf8, wide_);
}

void WindowsConsole::say_if_too_small() {
    int rows = 0, cols = 0;
    if (!console_window_size(output_, rows, cols)) return;
    write(ConsoleScreen::too_small_notice(rows, cols));
}

void WindowsConsole::measure() {
    int rows = 0, cols = 0;
    if (console_window_size(output_, rows, cols)) {
        screen_.set_size(rows, cols);
    } else {
        screen_.set_size(0, 0);  // unknown: the whole screen
    }
}

void WindowsConsole::redraw() {
    measure();
    screen_.redraw();
}

void WindowsConsole::resume() {
    if (!raw_) return;  // given back for good
    SetConsoleMode(output_, door_output_mode_);
    SetConsoleMode(input_, door_input_mode_);
    InterlockedExchange(&raw_for_end, 1);
    write(ScreenRenderer::enter_sequence());
    redraw();
}

void WindowsConsole::poll_keys(BiosKeyboard& keyboard, int64_t) {
    INPUT_RECORD records[64];
    while (input_open_) {
        DWORD pending = 0;
        if (!GetNumberOfConsoleInputEvents(input_, &pending)) {
            // the console is gone: no more keys, and nobody to see the screen
            input_open_ = false;
            sysop_terminal_lost();
            return;
        }
        if (pending == 0) return;
        DWORD got = 0;
        if (!ReadConsoleInputW(input_, records, static_cast<DWORD>(std::size(records)), &got)) {
            input_open_ = false;
            sysop_terminal_lost();
            return;
        }
        for (DWORD i = 0; i < got; ++i) {
            switch (records[i].EventType) {
                case KEY_EVENT:
                    key_event(records[i].Event.KeyEvent, keyboard);
                    break;
                case WINDOW_BUFFER_SIZE_EVENT:
                    redraw();
                    break;
                default:
                    break;  // the mouse, the focus, the menu: nothing for the PC
            }
        }
    }
}

void WindowsConsole::key_event(const KEY_EVENT_RECORD& record, BiosKeyboard& keyboard) {
    internal::activity();
    keyboard.set_shift_flags(bios_shift_flags(record.dwControlKeyState, keyboard.shift_flags()));
    if (child_ != nullptr) return key_for_child(record);
    const ConsoleKey key{record.bKeyDown != FALSE, record.wVirtualKeyCode,
                         static_cast<char16_t>(record.uChar.UnicodeChar), record.dwControlKeyState};
    const ConsoleKeystroke stroke = keystroke_of(key);
    const int times = record.bKeyDown ? std::max<int>(1, record.wRepeatCount) : 1;
    for (int i = 0; i < times; ++i) {
        if (stroke.kind == ConsoleKeystroke::Kind::control_break) {
            internal::request_break();
        } else if (stroke.kind == ConsoleKeystroke::Kind::key) {
            if (!keyboard.push(stroke.key.scan, stroke.key.ch))
                bell();  // a full buffer beeps, as the BIOS does
        }
    }
}

// A child program reads its keys from a pipe: the characters typed, in the console's code page,
// Enter as a line's end; Ctrl-C interrupts it, as the terminal's Ctrl-C does a child on POSIX.
void WindowsConsole::key_for_child(const KEY_EVENT_RECORD& record) {
    const ConsoleKey key{record.bKeyDown != FALSE, record.wVirtualKeyCode,
                         static_cast<char16_t>(record.uChar.UnicodeChar), record.dwControlKeyState};
    const ConsoleKeystroke stroke = keystroke_of(key);
    if (stroke.kind == ConsoleKeystroke::Kind::control_break) {
        child_->interrupt();
        return;
    }
    if (!record.bKeyDown || record.uChar.UnicodeChar == 0) return;
    std::string bytes;
    const wchar_t ch = record.uChar.UnicodeChar;
    if (ch == L'\r') {
        bytes = "\r\n";
    } else {
        char encoded[8];
        const int n =
            WideCharToMultiByte(GetConsoleCP(), 0, &ch, 1, encoded, sizeof encoded, nullptr, nullptr);
        if (n <= 0) return;
        bytes.assign(encoded, static_cast<std::size_t>(n));
    }
    for (int i = 0; i < std::max<int>(1, record.wRepeatCount); ++i)
        child_->write_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void WindowsConsole::set_child_input(HostChild* child) {
    child_ = child;
}

void WindowsConsole::render(const BiosVideo& video) {
    write(screen_.frame(video));
}

void WindowsConsole::bell() {
    write("\a");
}

void WindowsConsole::restore() {
    if (!raw_) return;
    raw_ = false;
    InterlockedExchange(&raw_for_end, 0);
    write(ScreenRenderer::leave_sequence());
    SetConsoleMode(input_, saved_input_mode_);
    SetConsoleMode(output_, saved_output_mode_);
}

void WindowsConsole::leave(const BiosVideo& video) {
    if (!raw_) return;
    raw_ = false;
    InterlockedExchange(&raw_for_end, 0);
    write(ScreenRenderer::leave_sequence());
    // The door's last words would go with the alternate screen, though on the PC they stay on the
    // screen after the program; so the text of the caller window stays on the console's own.
    write(ConsoleScreen::last_words(video));
    SetConsoleMode(input_, saved_input_mode_);
    SetConsoleMode(output_, saved_output_mode_);
}

void WindowsConsole::advance(int64_t now_ns) {
    if (screen_.frame_due(internal::video(), now_ns)) render(internal::video());
}

int64_t WindowsConsole::next_event_ns() const {
    return screen_.next_frame_ns(internal::video());
}

void WindowsConsole::before_idle() {
    if (screen_.frame_before_idle(internal::video(), internal::now_ns())) render(internal::video());
}

void WindowsConsole::poll_host() {
    poll_keys(internal::keyboard(), internal::now_ns());
}

}  // namespace pc::host::windows

namespace pc::host {
namespace {

windows::WindowsConsole* the_console = nullptr;

}  // namespace

void boot_console(bool console_tty) {
    if (!console_tty) return;
    the_console = static_cast<windows::WindowsConsole*>(HostConsole::open_tty());
    if (the_console != nullptr) internal::attach_device(the_console);
}

void shutdown_console() {
    if (the_console == nullptr) return;
    internal::detach_device(the_console);
    the_console->leave(internal::video());
    delete the_console;
    the_console = nullptr;
}

HostConsole* active_console() {
    return the_console;
}

void redraw_console() {
    if (the_console != nullptr) the_console->redraw();
}

void resume_console() {
    if (the_console != nullptr) the_console->resume();
}

// From an unhandled exception, or exit() with the machine running: the console's own modes and
// screen again. Nothing here allocates.
void restore_console_from_signal() {
    if (InterlockedExchange(&windows::raw_for_end, 0) == 0) return;
    const char* leave = ScreenRenderer::leave_sequence();
    wchar_t wide[64];
    std::size_t n = 0;
    for (; leave[n] != '\0' && n < std::size(wide); ++n) wide[n] = static_cast<wchar_t>(leave[n]);
    DWORD written = 0;
    WriteConsoleW(windows::saved_for_end_output, wide, static_cast<DWORD>(n), &written, nullptr);
    SetConsoleMode(windows::saved_for_end_input, windows::saved_for_end_input_mode);
    SetConsoleMode(windows::saved_for_end_output, windows::saved_for_end_output_mode);
}

}  // namespace pc::host

namespace pc {

HostConsole* HostConsole::open_tty() {
    // The console the program is attached to, whatever its standard handles are.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        return nullptr;
    }
    auto* console = new host::windows::WindowsConsole(input, output);
    std::string why;
    if (!console->open(why)) {
        // Said on the console itself, in plain text: that is where the sysop looks for the screen.
        std::wstring wide;
        host::windows::write_utf8(output, "QUARVEL: " + why + ".\r\n", wide);
        delete console;
        return nullptr;
    }
    return console;
}

}  // namespace pc
