#include "pc/host/line/windows/com_device.h"

#include <algorithm>
#include <cstring>

#include "pc/host/windows/errors.h"
#include "pc/host/windows/waiter.h"

namespace pc::host::windows {

namespace {

// The posted read asks for one byte, and a read that asks for no more than is there ends at once
// on every host (Windows ends one as soon as a byte is there only with timeouts that wine does not
// keep); what has come in behind it is then read at once, as much as the port reports queued.
// With nothing at all the read ends after this long, empty (Windows) or failed (wine), and is
// posted again once the port still answers: so a device that has gone without failing the read
// (wine's on a terminal that was hung up) is found out within that time. A read that ends empty
// or failed well before its time is the device's end.
constexpr DWORD read_wait_ms = 1'000;
// What one write carries at most: about a quarter of a second of the line's time, so that what
// is in flight when the line goes is soon out, and no less than a few characters.
constexpr std::size_t min_write_bytes = 64;
constexpr std::size_t write_bytes_unknown_rate = 1024;
// How long a closing port waits for the system to cancel what is posted.
constexpr DWORD cancel_wait_ms = 1'000;
// When the port is closed, the write in flight is given its time on the line and this much more.
constexpr DWORD final_write_grace_ms = 1'000;
constexpr DWORD modem_events = EV_RLSD | EV_CTS | EV_DSR | EV_RING;

std::size_t write_limit_for(uint32_t baud) {
    if (baud == 0) return write_bytes_unknown_rate;
    return std::max<std::size_t>(min_write_bytes, baud / 40);  // ten bits a character, 250 ms
}

std::string port_path(int number) {
    return "\\\\.\\COM" + std::to_string(number);
}

}  // namespace

std::unique_ptr<ComDevice> ComDevice::open(const std::string& name, const ComLineSettings& settings,
                                           std::string& error) {
    const int number = com_port_number(name);
    if (number == 0) {
        error = "\"" + name + "\" is not a serial port (COM1 to COM255)";
        return nullptr;
    }
    const std::string path = port_path(number);
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = "cannot open " + path + ": " + error_text(code);
        if (code == ERROR_ACCESS_DENIED)
            error += " (another program has the port open: a board that keeps it hands it over instead)";
        return nullptr;
    }
    auto device = std::unique_ptr<ComDevice>(new ComDevice(handle, "COM" + std::to_string(number), settings));
    if (!device->set_up(settings, error)) return nullptr;
    return device;
}

ComDevice::ComDevice(HANDLE handle, std::string name, const ComLineSettings& settings)
    : handle_(handle), name_(std::move(name)), rts_cts_(settings.rts_cts) {
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write_event_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    drain_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    io_->read_ov.hEvent = event_;
    io_->drain_ov.hEvent = drain_event_;
    io_->modem_ov.hEvent = event_;
    io_->write_ov.hEvent = write_event_;
    source_ = waiter().add_handle(event_);
}

bool ComDevice::set_up(const ComLineSettings& settings, std::string& error) {
    const std::string path = port_path(com_port_number(name_));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) {
        error = path + " is not a serial port: " + error_text(GetLastError());
        return false;
    }
    if (settings.baud != 0) dcb.BaudRate = settings.baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // Flow control is the door's own, through the UART's RTS and CTS, unless the sysop asks the
    // system for it. DTR and RTS stay up as the board left them until the door changes them.
    dcb.fOutxCtsFlow = settings.rts_cts ? TRUE : FALSE;
    dcb.fRtsControl = settings.rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;  // a framing error or an overrun costs the byte, not the line
    if (!SetCommState(handle_, &dcb)) {
        error = "cannot set up " + path + " at " + std::to_string(dcb.BaudRate) +
                " baud, 8N1: " + error_text(GetLastError());
        return false;
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = read_wait_ms;
    timeouts.WriteTotalTimeoutMultiplier = 0;  // a write takes its time on the line
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(handle_, &timeouts)) {
        error = "cannot set up " + path + ": " + error_text(GetLastError());
        return false;
    }
    write_limit_ = write_limit_for(baud());
    DWORD status = 0;
    has_modem_lines_ = GetCommModemStatus(handle_, &status) != FALSE;
    modem_waits_ = has_modem_lines_ && SetCommMask(handle_, modem_events);
    if (modem_waits_) post_modem_wait();
    post_read();
    return true;
}

ComDevice::~ComDevice() {
    if (write_pending_) {
        // the write's time on the line, at ten bits a character, and some grace
        const uint32_t rate = std::max<uint32_t>(baud(), 50);
        const DWORD line_ms = static_cast<DWORD>(io_->write_buffer.size() * 10'000 / rate);
        finish_write(true, line_ms + final_write_grace_ms);
    }
    // Nothing of ours may still be written to once we are gone: cancel what is posted and wait,
    // bounded, for the cancellations. Wine leaves a read on a hung-up terminal posted whatever
    // is done: then the transfers' memory is left to it rather than freed under it.
    CancelIo(handle_);
    const ULONGLONG give_up_ms = GetTickCount64() + cancel_wait_ms;
    auto outstanding = [&] {
        return (read_pending_ && !HasOverlappedIoCompleted(&io_->read_ov)) ||
               (modem_pending_ && !HasOverlappedIoCompleted(&io_->modem_ov)) ||
               (write_pending_ && !HasOverlappedIoCompleted(&io_->write_ov));
    };
    while (outstanding() && GetTickCount64() < give_up_ms) Sleep(1);
    const bool finished = !outstanding();
    CloseHandle(handle_);
    waiter().remove(source_);
    if (!finished) return;  // the events stay with the transfers
    delete io_;
    CloseHandle(event_);
    CloseHandle(write_event_);
    CloseHandle(drain_event_);
}

void ComDevice::post_read() {
    read_have_ = read_pos_ = 0;
    read_pending_ = false;
    if (failed_) return;
    DWORD got = 0;
    read_posted_ms_ = GetTickCount64();
    if (ReadFile(handle_, io_->read_buffer, 1, &got, &io_->read_ov)) {
        read_have_ = got;
        // With the timeouts set, a read finishes empty only once its time is up: one that does
        // so at once is a device at its end (wine's on a terminal that was hung up).
        if (got == 0) failed_ = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        read_pending_ = true;
    } else {
        failed_ = true;
    }
    if (read_have_ > 0) take_queued();
    keep_event_true();
}

bool ComDevice::port_answers() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle_, &dcb) != FALSE;
}

void ComDevice::take_queued() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status) || status.cbInQue == 0) return;
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, sizeof io_->read_buffer - read_have_));
    DWORD got = 0;
    // what the port holds already: the read finishes at once, on every host
    if (!ReadFile(handle_, io_->read_buffer + read_have_, want, &got, &io_->drain_ov)) {
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &io_->drain_ov, &got, TRUE)) {
            failed_ = true;
            return;
        }
    }
    read_have_ += got;
}

void ComDevice::post_modem_wait() {
    modem_pending_ = false;
    io_->modem_events = 0;
    if (WaitCommEvent(handle_, &io_->modem_events, &io_->modem_ov)) {
        // a change already: it is read with the lines, and the wait posted again then
        modem_pending_ = false;
        SetEvent(event_);
        return;
    }
    if (GetLastError() == ERROR_IO_PENDING)
        modem_pending_ = true;
    else
        modem_waits_ = false;  // the port takes none: its lines are read at each poll, as on any host
    keep_event_true();
}

void ComDevice::keep_event_true() {
    const bool something = failed_ || read_pos_ < read_have_ ||
                           (read_pending_ && HasOverlappedIoCompleted(&io_->read_ov)) ||
                           (modem_pending_ && HasOverlappedIoCompleted(&io_->modem_ov));
    if (something) SetEvent(event_);
}

IoResult ComDevice::read_now(void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (read_pos_ == read_have_ && read_pending_) {
        DWORD n = 0;
        const bool finished = GetOverlappedResult(handle_, &io_->read_ov, &n, FALSE) != FALSE;
        if (!finished && GetLastError() == ERROR_IO_INCOMPLETE) return IoResult::nothing_now;
        read_pending_ = false;
        read_pos_ = 0;
        read_have_ = finished ? n : 0;
        if (read_have_ > 0) {
            take_queued();
        } else if (GetTickCount64() - read_posted_ms_ >= read_wait_ms / 2 && port_answers()) {
            post_read();  // its time ran out with nothing: the next one waits
        } else {
            failed_ = true;
        }
    }
    if (read_pos_ == read_have_) {
        if (failed_) return IoResult::ended;
        if (!read_pending_) post_read();
        if (read_pos_ == read_have_) {
            keep_event_true();
            return failed_ ? IoResult::ended : IoResult::nothing_now;
        }
    }
    got = std::min(size, read_have_ - read_pos_);
    std::memcpy(buffer, io_->read_buffer + read_pos_, got);
    read_pos_ += got;
    if (read_pos_ == read_have_) post_read();  // taken: the next read waits for what comes
    return IoResult::done;
}

bool ComDevice::finish_write(bool wait, DWORD timeout_ms) {
    if (!write_pending_) return true;
    if (wait && WaitForSingleObject(write_event_, timeout_ms) != WAIT_OBJECT_0) return false;
    DWORD n = 0;
    if (!GetOverlappedResult(handle_, &io_->write_ov, &n, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
        failed_ = true;
    }
    write_pending_ = false;
    io_->write_buffer.clear();
    return true;
}

IoResult ComDevice::write_now(const void* buffer, std::size_t size, std::size_t& sent) {
    sent = 0;
    if (!finish_write(false, 0)) return failed_ ? IoResult::ended : IoResult::nothing_now;
    if (failed_) return IoResult::ended;
    if (size == 0) return IoResult::done;
    const std::size_t count = std::min(size, write_limit_);
    io_->write_buffer.assign(static_cast<const char*>(buffer), count);
    DWORD written = 0;
    if (WriteFile(handle_, io_->write_buffer.data(), static_cast<DWORD>(count), &written, &io_->write_ov)) {
        io_->write_buffer.clear();  // gone at once
    } else if (GetLastError() == ERROR_IO_PENDING) {
        write_pending_ = true;
    } else {
        failed_ = true;
        SetEvent(event_);  // the line looks, and finds the port gone
        return IoResult::ended;
    }
    sent = count;
    return IoResult::done;
}

void ComDevice::wait_readable(int timeout_ms) {
    if (failed_ || read_pos_ < read_have_) return;
    WaitForSingleObject(event_, static_cast<DWORD>(std::max(timeout_ms, 0)));
}

void ComDevice::wait_writable(int timeout_ms) {
    if (write_pending_) WaitForSingleObject(write_event_, static_cast<DWORD>(std::max(timeout_ms, 0)));
}

DWORD ComDevice::modem_status() {
    if (modem_pending_ && HasOverlappedIoCompleted(&io_->modem_ov)) {
        DWORD n = 0;
        GetOverlappedResult(handle_, &io_->modem_ov, &n, FALSE);
        modem_pending_ = false;
    }
    DWORD status = 0;
    if (!has_modem_lines_ || !GetCommModemStatus(handle_, &status)) status = 0;
    // the next change wakes the machine again; the event is the read's too, so reset it only
    // through the wait's own start
    if (has_modem_lines_ && modem_waits_ && !modem_pending_ && !failed_) post_modem_wait();
    return status;
}

bool ComDevice::set_dtr(bool on) {
    return EscapeCommFunction(handle_, on ? SETDTR : CLRDTR) != FALSE;
}

bool ComDevice::set_rts(bool on) {
    if (rts_cts_) return false;  // the system drives RTS for its flow control
    return EscapeCommFunction(handle_, on ? SETRTS : CLRRTS) != FALSE;
}

uint32_t ComDevice::baud() const {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle_, &dcb) ? dcb.BaudRate : 0;
}

}  // namespace pc::host::windows
