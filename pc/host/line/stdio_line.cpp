/*
 * A stream line over descriptors it does not own, with a terminal on the input side held raw.
 */
#include "pc/host/line/stdio_line.h"

#include <unistd.h>

namespace pc {

StdioLine::StdioLine(int in_fd, int out_fd, const StreamOptions& options)
    : StreamLine(in_fd, out_fd, options, false) {
    if (isatty(in_fd)) mode_.enter(in_fd);
}

StdioLine::~StdioLine() {
    // Comes before the restore, so the last output is written while the terminal is still raw.
    deliver_remaining_output();
    mode_.restore();
}

std::unique_ptr<StreamLine> make_stdio_line(const StreamOptions& options) {
    return std::make_unique<StdioLine>(STDIN_FILENO, STDOUT_FILENO, options);
}

}  // namespace pc
