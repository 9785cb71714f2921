// What the sysop's console draws, whatever the host's console is: the text screen as VT sequences
// at most 60 times a second (and when the program is about to wait), the bells rung since the
// last frame, the notice for a console too small for 80 x 25, and the door's last words.
#pragma once

#include <cstdint>
#include <string>

#include "pc/host/terminal_screen.h"

namespace pc {
class BiosVideo;
}

namespace pc::host {

class ConsoleScreen {
  public:
    static constexpr int64_t frame_ns = 1'000'000'000 / 60;

    // The console's rows and columns (0 when unknown).
    void set_size(int rows, int cols) { renderer_.set_terminal_size(rows, cols); }
    // The console's contents are unknown: the next frame draws every cell.
    void redraw() {
        renderer_.invalidate();
        drawn_ = false;
    }

    // Whether the screen or its bells changed since the last frame (or none was drawn yet).
    bool frame_pending(const BiosVideo& video) const;
    // Whether a frame is to be drawn at `now_ns`: something changed and a frame has passed since
    // the last one (or none was drawn).
    bool frame_due(const BiosVideo& video, int64_t now_ns);
    // The program is about to wait: whether to draw what changed now, without waiting for the
    // next frame.
    bool frame_before_idle(const BiosVideo& video, int64_t now_ns);
    // When the next frame falls due on its own; never_ns when nothing is to be drawn.
    int64_t next_frame_ns(const BiosVideo& video) const;

    // What brings the console to the screen as it is now, the bells rung since the last frame
    // among it (a few at most).
    const std::string& frame(const BiosVideo& video);

    // The text of the caller window (the door's last words) as plain lines, for the console's own
    // screen after the program.
    static std::string last_words(const BiosVideo& video);
    // What the sysop is told when the console has fewer than 80 columns or 25 rows: which part of
    // the door's screen will not show. Empty when it has room (or its size is unknown).
    static std::string too_small_notice(int rows, int cols);

  private:
    ScreenRenderer renderer_;
    std::string out_;
    bool drawn_ = false;  // a first frame has been drawn
    uint32_t bells_seen_ = 0;
    uint64_t generation_seen_ = 0;
    int64_t last_frame_ns_ = 0;
};

}  // namespace pc::host
