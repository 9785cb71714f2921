// A real serial port or modem: the device in raw mode, DCD, CTS, DSR and RI from its modem lines,
// DTR and RTS to them. A device that has no modem lines (a pseudo-terminal, a three-wire cable)
// shows carrier for as long as it is open.
#pragma once

#include <memory>
#include <string>

#include "pc/host/line/posix/fd_io.h"
#include "pc/host/line/stream_line.h"

namespace pc {

class TtyLine : public StreamLine {
  public:
    // Opens the device; `baud` sets its speed when it is one the host knows (else it stays).
    static std::unique_ptr<TtyLine> open_device(const std::string& path, uint32_t baud,
                                                const StreamOptions& options, std::string& error);
    ~TtyLine() override;

    bool has_modem_lines() const { return has_modem_lines_; }

    // Line
    bool dcd() const override;
    bool cts() const override;
    bool dsr() const override;
    bool ri() const override;
    void set_dtr(bool on) override;
    void set_rts(bool on) override;
    void poll_host() override;

  private:
    TtyLine(int fd, const StreamOptions& options);
    void read_modem_lines();
    void write_modem_lines();
    void dtr_dropped() override {}  // the modem hangs up when it sees DTR fall; the device stays ours
    void closing() override { mode_.restore(); }

    int fd_ = -1;
    RawTerminalMode mode_;
    bool has_modem_lines_ = false;
    int modem_bits_ = 0;  // TIOCM_* as last read
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace pc
