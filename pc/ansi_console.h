// The ANSI console driver behind DOS function 02h: parses the escape sequences of the local copy
// and carries out every effect through int 10h, so a hook on the video vector sees it all.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class AnsiConsole {
  public:
    void reset() { *this = AnsiConsole{}; }
    void output(uint8_t ch);

    // The attribute printable characters are written with (SGR).
    uint8_t attribute() const;

  private:
    enum class State : uint8_t { text, escape, csi };
    static constexpr int max_params = 16;

    void begin_csi();
    void csi_final(uint8_t final);
    void select_graphic_rendition();
    void put_printable(uint8_t ch);
    int param(int index, int fallback) const;

    State state_ = State::text;
    std::array<int, max_params> params_{};
    int param_count_ = 0;
    bool param_started_ = false;
    bool private_marker_ = false;
    bool in_string_ = false;  // inside a quoted string of a key reassignment

    // SGR state
    uint8_t foreground_ = 7;  // PC colour numbers 0-7
    uint8_t background_ = 0;
    bool bold_ = false;
    bool blink_ = false;
    bool reverse_ = false;

    // save / restore cursor
    uint8_t saved_row_ = 0;
    uint8_t saved_col_ = 0;
};

}  // namespace pc
