#include "pc/host/line/stdio_line.h"

namespace pc {

StdioLine::StdioLine(HostStream input, HostStream output, const StreamOptions& options)
    : StreamLine(input, output, options, false) {
    if (is_terminal(input)) mode_.enter(input);
}

StdioLine::~StdioLine() {
    // Comes before the restore, so the last output is written while the terminal is still raw.
    deliver_remaining_output();
    mode_.restore();
}

std::unique_ptr<StreamLine> make_stdio_line(const StreamOptions& options) {
    return std::make_unique<StdioLine>(standard_input(), standard_output(), options);
}

}  // namespace pc
