#include "pc/host/console_screen.h"

#include <algorithm>

#include "pc/bios_video.h"
#include "pc/internal.h"

namespace pc::host {
namespace {

constexpr int max_bells_per_frame = 8;

ScreenRenderer::Cells cells_of(const BiosVideo& video) {
    ScreenRenderer::Cells cells{};
    for (int row = 0; row < BiosVideo::rows; ++row) {
        for (int col = 0; col < BiosVideo::cols; ++col)
            cells[row * BiosVideo::cols + col] = video.cell(row, col);
    }
    return cells;
}

}  // namespace

bool ConsoleScreen::frame_pending(const BiosVideo& video) const {
    return !drawn_ || video.generation() != generation_seen_ || video.bell_count() != bells_seen_;
}

bool ConsoleScreen::frame_due(const BiosVideo& video, int64_t now_ns) {
    if (!frame_pending(video)) return false;
    if (drawn_ && now_ns - last_frame_ns_ < frame_ns) return false;
    last_frame_ns_ = now_ns;
    return true;
}

bool ConsoleScreen::frame_before_idle(const BiosVideo& video, int64_t now_ns) {
    if (!frame_pending(video)) return false;
    last_frame_ns_ = now_ns;
    return true;
}

int64_t ConsoleScreen::next_frame_ns(const BiosVideo& video) const {
    // A changed screen is drawn one frame after the last one at the latest, idle or not.
    return frame_pending(video) ? last_frame_ns_ + frame_ns : never_ns;
}

const std::string& ConsoleScreen::frame(const BiosVideo& video) {
    out_.clear();
    renderer_.render(cells_of(video), video.cursor_row(), video.cursor_col(), out_);
    const uint32_t bells = video.bell_count();
    for (uint32_t i = bells_seen_; i != bells && i - bells_seen_ < max_bells_per_frame; ++i) out_ += '\a';
    bells_seen_ = bells;
    generation_seen_ = video.generation();
    drawn_ = true;
    return out_;
}

std::string ConsoleScreen::last_words(const BiosVideo& video) {
    // The status rows are the door's, not its words.
    return ScreenRenderer::text_of_rows(cells_of(video), 0, BiosVideo::rows - 3);
}

// A console under 80 x 25 shows the top left of the screen: the second status row (or more) and
// the right columns are lost. The sysop is told once, on the console's own screen, which stays
// in view when the door's screen goes at the end; the call goes on.
std::string ConsoleScreen::too_small_notice(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return {};
    if (rows >= ScreenRenderer::rows && cols >= ScreenRenderer::cols) return {};
    std::string lost;
    if (rows < ScreenRenderer::rows)
        lost = rows == ScreenRenderer::rows - 1
                   ? "the second status row"
                   : std::string("the bottom ") + std::to_string(ScreenRenderer::rows - rows) +
                         " rows (the status rows among them)";
    if (cols < ScreenRenderer::cols)
        lost += std::string(lost.empty() ? "" : " and ") + "the right " +
                std::to_string(ScreenRenderer::cols - cols) + " columns";
    return "QUARVEL: this terminal is " + std::to_string(cols) + " x " + std::to_string(rows) +
           "; the door's screen is 80 x 25, so " + lost +
           " will not show. Make the terminal larger to see them.\r\n";
}

}  // namespace pc::host
