// A serial port or modem on a Windows host: COMn through ComDevice, DCD, CTS, DSR and RI from its
// modem lines, DTR and RTS to them. A port that reports no modem lines (a pseudo-terminal behind
// wine) shows carrier for as long as it is open, as a tty line of a POSIX host does.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "pc/host/line/com_line.h"
#include "pc/host/line/stream_line.h"
#include "pc/host/line/windows/com_device.h"

namespace pc::host::windows {

class ComLine final : public StreamLine {
  public:
    static std::unique_ptr<ComLine> open_port(const std::string& port, const ComLineSettings& settings,
                                              const StreamOptions& options, std::string& error);
    ~ComLine() override;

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
    ComLine(std::unique_ptr<ComDevice> device, const StreamOptions& options);
    void read_modem_lines();
    void dtr_dropped() override {}  // the modem hangs up when it sees DTR fall; the port stays ours

    ComDevice* device_ = nullptr;  // the line's connection, while connected()
    bool has_modem_lines_ = false;
    DWORD modem_status_ = 0;  // MS_*_ON as last read
    // DTR stays as the board left it until the program has raised it once: the port's first
    // DTR low is the UART's state at power-on, not the door hanging up its caller.
    bool dtr_raised_ = false;
};

}  // namespace pc::host::windows
