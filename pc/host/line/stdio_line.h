// Standard input and output are the caller (a board that runs its doors on a pipe or socket
// pair, or a sysop trying the door in a terminal). A terminal on standard input is put in raw mode
// for the call (a console on Windows), so keys arrive as typed and are not echoed twice.
#pragma once

#include <memory>

#include "pc/host/line/connection.h"
#include "pc/host/line/stream_line.h"

namespace pc {

class StdioLine : public StreamLine {
  public:
    StdioLine(HostStream input, HostStream output, const StreamOptions& options);
    ~StdioLine() override;

  private:
    RawTerminalMode mode_;
};

std::unique_ptr<StreamLine> make_stdio_line(const StreamOptions& options);

}  // namespace pc
