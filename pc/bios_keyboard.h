// The BIOS keyboard buffer behind int 16h: 16 words of scan code << 8 | character, kept as the
// BIOS keeps it in its data area (head == tail is empty, so it holds at most 15 keys), and the
// shift flags byte. The host console pushes the sysop's keys in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class BiosKeyboard {
  public:
    static constexpr int buffer_words = 16;

    void reset();
    // A keystroke arrives. A full buffer drops it (the BIOS beeps), returning false.
    bool push(uint8_t scan, uint8_t ch);
    bool peek(uint16_t& key) const;
    bool pop(uint16_t& key);
    std::size_t count() const;
    void clear() { head_ = tail_ = 0; }

    // 0040:0017: Right Shift 01h, Left Shift 02h, Ctrl 04h, Alt 08h, Scroll 10h, Num 20h, Caps 40h, Ins 80h
    uint8_t shift_flags() const { return shift_flags_; }
    void set_shift_flags(uint8_t flags) { shift_flags_ = flags; }

  private:
    std::array<uint16_t, buffer_words> words_{};
    int head_ = 0;
    int tail_ = 0;
    uint8_t shift_flags_ = 0;
};

}  // namespace pc
