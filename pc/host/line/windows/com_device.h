// A serial port on a Windows host: \\.\COMn opened for overlapped I/O, 8N1 at the rate asked for,
// no flow control by the system unless asked (the UART the door drives does its own), and the
// modem lines through GetCommModemStatus and EscapeCommFunction.
//
// A read of one byte is kept posted on the port, and what follows it is read as it is queued; its event is
// what the machine's waiter watches, and it stays signalled until what the read brought has been
// taken. Where the port reports modem events, a WaitCommEvent for carrier, CTS, DSR and ring
// shares that event, so a change of the modem lines wakes the machine as a byte does.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line/com_line.h"
#include "pc/host/line/connection.h"
#include "pc/waiter.h"

namespace pc::host::windows {

using pc::com_port_number;

class ComDevice final : public Connection {
  public:
    // Opens COMn (`name` as com_port_number() reads it) and sets it up; nullptr with `error`
    // naming the port and the system's words when that fails.
    static std::unique_ptr<ComDevice> open(const std::string& name, const ComLineSettings& settings,
                                           std::string& error);
    ~ComDevice() override;  // what is being written still goes out (bounded), then the port is closed
    ComDevice(const ComDevice&) = delete;
    ComDevice& operator=(const ComDevice&) = delete;

    // "COM7", as the sysop's messages name it.
    const std::string& name() const { return name_; }

    // What has come in, without waiting: `done` with `got` > 0, `nothing_now`, or `ended` when
    // the port failed (the device went away, or the far end of a cable closed).
    IoResult read_now(void* buffer, std::size_t size, std::size_t& got) override;
    // Hands the port what it takes now: one write is in flight at a time, and `sent` counts what
    // it carries; `nothing_now` while the previous one is still going out.
    IoResult write_now(const void* buffer, std::size_t size, std::size_t& sent) override;
    // Wait, at most `timeout_ms`, until there is something to read or a change of the modem
    // lines, or until the write in flight has gone out.
    void wait_readable(int timeout_ms) override;
    void wait_writable(int timeout_ms) override;
    bool write_in_flight() const { return write_pending_; }

    // The waiter's source: ready while something waits to be read or the modem lines changed.
    WaitSource wait_source() const override { return source_; }
    HostStream input_stream() const override { return reinterpret_cast<HostStream>(handle_); }
    // A port is no socket: nothing to shut down for other holders, no peer's address, nothing
    // queued that a close would turn into a reset.
    void shut_down() override {}
    void discard_queued_input() override {}
    bool is_socket() const override { return false; }
    bool owns_streams() const override { return true; }
    std::string peer_address() const override { return {}; }
    void tune_for_a_caller() override {}

    // Whether the port reports its modem lines at all (a pseudo-terminal behind wine does not).
    bool has_modem_lines() const { return has_modem_lines_; }
    // Reads the modem lines afresh: MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON.
    DWORD modem_status();
    // DTR and RTS; false when the port cannot set them (RTS while the system drives it for flow).
    bool set_dtr(bool on);
    bool set_rts(bool on);

    // The rate the port runs at now, as the system reports it.
    uint32_t baud() const;

  private:
    ComDevice(HANDLE handle, std::string name, const ComLineSettings& settings);
    bool set_up(const ComLineSettings& settings, std::string& error);
    void post_read();
    void take_queued();
    bool port_answers();  // the port is still there and reports its state
    void post_modem_wait();
    // The shared event is reset by every operation that starts on it: set it again for one
    // that has already finished, so that nothing finished is slept over.
    void keep_event_true();
    bool finish_write(bool wait, DWORD timeout_ms);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string name_;
    HANDLE event_ = nullptr;        // the read's and the modem wait's: what the waiter watches
    HANDLE write_event_ = nullptr;  // the write's
    HANDLE drain_event_ = nullptr;  // the reads of what is queued already
    WaitSource source_;
    bool rts_cts_ = false;
    bool has_modem_lines_ = false;
    bool failed_ = false;  // the port is gone: every read and write ends

    // What the system reads into and writes from while an operation is posted: apart from the
    // device, since it must outlive any operation the system never finishes (below).
    struct Transfers {
        OVERLAPPED read_ov{};
        uint8_t read_buffer[4096] = {};
        OVERLAPPED drain_ov{};
        OVERLAPPED modem_ov{};
        DWORD modem_events = 0;
        OVERLAPPED write_ov{};
        std::string write_buffer;  // what the write in flight carries
    };
    Transfers* io_ = new Transfers;

    bool read_pending_ = false;
    ULONGLONG read_posted_ms_ = 0;  // when the read was posted (GetTickCount64)
    std::size_t read_have_ = 0;     // what the last read brought, taken from read_pos_ on
    std::size_t read_pos_ = 0;

    bool modem_pending_ = false;
    bool modem_waits_ = false;  // the port takes a WaitCommEvent for its modem lines

    bool write_pending_ = false;
    std::size_t write_limit_ = 0;
};

}  // namespace pc::host::windows
