#include "pc/bios_keyboard.h"

#include "pc/internal.h"

namespace pc {

void BiosKeyboard::reset() {
    *this = BiosKeyboard{};
}

bool BiosKeyboard::push(uint8_t scan, uint8_t ch) {
    const int next = (tail_ + 1) % buffer_words;
    if (next == head_) return false;
    words_[tail_] = static_cast<uint16_t>(scan << 8 | ch);
    tail_ = next;
    internal::activity();
    return true;
}

bool BiosKeyboard::peek(uint16_t& key) const {
    if (head_ == tail_) return false;
    key = words_[head_];
    return true;
}

bool BiosKeyboard::pop(uint16_t& key) {
    if (!peek(key)) return false;
    head_ = (head_ + 1) % buffer_words;
    return true;
}

std::size_t BiosKeyboard::count() const {
    return static_cast<std::size_t>((tail_ - head_ + buffer_words) % buffer_words);
}

namespace {

// The read and status functions of the first PC (00h, 01h) stayed for programs written for the
// 83-key keyboard: they give the keypad's Enter and / the main keys' codes and throw away every
// keystroke that only the 101-key keyboard makes, which such a program could not know. False
// for a key to throw away.
bool standard_form(uint16_t& key) {
    const uint8_t scan = static_cast<uint8_t>(key >> 8);
    const uint8_t ch = static_cast<uint8_t>(key);
    if (scan == 0xE0) {  // keypad Enter, Ctrl-Enter and /
        key = static_cast<uint16_t>((ch == 0x0D || ch == 0x0A ? 0x1C : 0x35) << 8 | ch);
        return true;
    }
    if (scan > 0x84) return false;  // F11, F12, Ctrl and Alt with the cursor keys, Alt-Tab, ...
    if (ch == 0xF0) return scan == 0;
    if (ch == 0xE0 && scan != 0) {  // the grey cursor keys
        key = static_cast<uint16_t>(scan << 8);
        return true;
    }
    if (ch != 0) return true;
    // Alt with Esc, Backspace, Enter, the punctuation keys and the keypad's *, -, 5 and +
    constexpr uint8_t enhanced_alt[] = {0x01, 0x0E, 0x1A, 0x1B, 0x1C, 0x27, 0x28, 0x29,
                                        0x2B, 0x33, 0x34, 0x35, 0x37, 0x4A, 0x4C, 0x4E};
    for (uint8_t s : enhanced_alt) {
        if (scan == s) return false;
    }
    return true;
}

// The extended functions (10h, 11h) hand every keystroke over, a placeholder character F0h as 0.
uint16_t extended_form(uint16_t key) {
    if ((key & 0xFF) == 0xF0 && (key >> 8) != 0) return static_cast<uint16_t>(key & 0xFF00);
    return key;
}

}  // namespace

namespace internal {

// int 16h
void bios_keyboard_routine(Regs& regs) {
    sti();  // the keyboard services wait with interrupts enabled
    BiosKeyboard& k = keyboard();
    uint16_t key = 0;
    switch (regs.ah()) {
        case 0x00:    // read a keystroke, waiting for one
        case 0x10: {  // the same for the 101-key keyboard
            const bool standard = regs.ah() == 0x00;
            for (;;) {
                while (!k.pop(key)) idle_wait(never_ns);
                if (!standard) {
                    key = extended_form(key);
                    break;
                }
                if (standard_form(key)) break;
            }
            regs.ax = key;
            activity();
            break;
        }
        case 0x01:    // keystroke status: ZF clear and the key in AX when one waits; it stays
        case 0x11: {  // the same for the 101-key keyboard
            const bool standard = regs.ah() == 0x01;
            bool waiting = false;
            while (k.peek(key)) {
                if (!standard) {
                    key = extended_form(key);
                    waiting = true;
                    break;
                }
                if (standard_form(key)) {
                    waiting = true;
                    break;
                }
                k.pop(key);  // one the caller of 01h could not read: gone, as 00h would drop it
            }
            if (waiting) {
                regs.ax = key;
                regs.zero = false;
            } else {
                regs.zero = true;
                idle_poll();
            }
            break;
        }
        case 0x02:  // shift flags
            regs.set_al(k.shift_flags());
            break;
        default:
            break;
    }
}

}  // namespace internal
}  // namespace pc
