// The sysop's keys as a console that reports keys (the Windows console's key events) gives them,
// turned into the PC's keystrokes: the same codes the terminal's sequences give (terminal_keys.h).
// Plain numbers, so that every host's build and tests share the table.
#pragma once

#include <cstdint>

#include "pc/host/terminal_keys.h"

namespace pc::host {

// One key event: the key's virtual-key code, the character it types (UTF-16, 0 for none) and the
// keys held with it, in the console's own numbers.
struct ConsoleKey {
    bool down = true;
    uint16_t virtual_key = 0;
    char16_t ch = 0;
    uint32_t held = 0;
};

// The console's bits of ConsoleKey::held.
namespace console_held {
constexpr uint32_t right_alt = 0x0001;
constexpr uint32_t left_alt = 0x0002;
constexpr uint32_t right_ctrl = 0x0004;
constexpr uint32_t left_ctrl = 0x0008;
constexpr uint32_t shift = 0x0010;
constexpr uint32_t num_lock = 0x0020;
constexpr uint32_t scroll_lock = 0x0040;
constexpr uint32_t caps_lock = 0x0080;
}  // namespace console_held

// The console's virtual-key codes the PC has keys for, beside the letters and digits ('A'..'Z',
// '0'..'9').
namespace virtual_key {
constexpr uint16_t cancel = 0x03;  // Ctrl-Break
constexpr uint16_t back = 0x08;
constexpr uint16_t tab = 0x09;
constexpr uint16_t clear = 0x0C;  // the keypad's 5 without Num Lock
constexpr uint16_t enter = 0x0D;
constexpr uint16_t shift = 0x10;
constexpr uint16_t control = 0x11;
constexpr uint16_t menu = 0x12;  // Alt
constexpr uint16_t escape = 0x1B;
constexpr uint16_t space = 0x20;
constexpr uint16_t page_up = 0x21;
constexpr uint16_t page_down = 0x22;
constexpr uint16_t end = 0x23;
constexpr uint16_t home = 0x24;
constexpr uint16_t left = 0x25;
constexpr uint16_t up = 0x26;
constexpr uint16_t right = 0x27;
constexpr uint16_t down = 0x28;
constexpr uint16_t insert = 0x2D;
constexpr uint16_t del = 0x2E;
constexpr uint16_t numpad0 = 0x60;  // ..numpad9 0x69
constexpr uint16_t multiply = 0x6A;
constexpr uint16_t add = 0x6B;
constexpr uint16_t subtract = 0x6D;
constexpr uint16_t decimal = 0x6E;
constexpr uint16_t divide = 0x6F;
constexpr uint16_t f1 = 0x70;  // ..f12 0x7B
}  // namespace virtual_key

struct ConsoleKeystroke {
    enum class Kind { none, key, control_break } kind = Kind::none;
    PcKey key{};
    bool operator==(const ConsoleKeystroke&) const = default;
};

// What one key event is to the PC: a keystroke, the break (Ctrl-C, Ctrl-Break), or nothing (a key
// released, Shift or Ctrl alone, a key the PC has not got, a character CP437 has not got).
ConsoleKeystroke keystroke_of(const ConsoleKey& key);

// The BIOS's shift flags (0040:0017) for the keys the console says are held and the locks it says
// are on; `insert`, the BIOS's own Insert toggle, is kept. The console tells no left Shift from a
// right one: Shift is the left one.
uint8_t bios_shift_flags(uint32_t held, uint8_t previous);

}  // namespace pc::host
