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

namespace internal {

// int 16h
void bios_keyboard_routine(Regs& regs) {
    sti();  // the keyboard services wait with interrupts enabled
    BiosKeyboard& k = keyboard();
    uint16_t key = 0;
    switch (regs.ah()) {
        case 0x00:  // read a keystroke, waiting for one
            while (!k.pop(key)) idle_wait(never_ns);
            regs.ax = key;
            activity();
            break;
        case 0x01:  // keystroke status: ZF clear and the key in AX when one waits; it stays
            if (k.peek(key)) {
                regs.ax = key;
                regs.zero = false;
            } else {
                regs.zero = true;
                idle_poll();
            }
            break;
        case 0x02:  // shift flags
            regs.set_al(k.shift_flags());
            break;
        default:
            break;
    }
}

}  // namespace internal
}  // namespace pc
