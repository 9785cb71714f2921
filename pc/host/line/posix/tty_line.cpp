#include "pc/host/line/posix/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "pc/host/line/terminal_line.h"

namespace pc {

namespace {

speed_t speed_for(uint32_t baud) {
    switch (baud) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

struct DeviceModes {
    speed_t speed;
};

void adjust_for_modem(void* mode, void* context) {
    auto* t = static_cast<termios*>(mode);
    auto* modes = static_cast<DeviceModes*>(context);
    // Carrier is watched through the modem lines, not by the kernel: reads never block on it and
    // losing it does not hang the device up under us. Closing must not drop DTR either, or the
    // board would find its caller gone after the door. Flow control is the door's own.
    t->c_cflag |= CLOCAL | CREAD;
    t->c_cflag &= ~(HUPCL | CRTSCTS);
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    if (modes->speed != B0) cfsetspeed(t, modes->speed);
}

}  // namespace

std::unique_ptr<TtyLine> TtyLine::open_device(const std::string& path, uint32_t baud,
                                              const StreamOptions& options, std::string& error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!isatty(fd)) {
        error = path + " is not a terminal device";
        close(fd);
        return nullptr;
    }
    auto line = std::unique_ptr<TtyLine>(new TtyLine(fd, options));
    DeviceModes modes{speed_for(baud)};
    if (!line->mode_.enter(fd, adjust_for_modem, &modes)) {
        error = "cannot set up " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    line->read_modem_lines();
    return line;
}

TtyLine::TtyLine(int fd, const StreamOptions& options) : StreamLine(options), fd_(fd) {
    attach(adopt_streams(fd, fd, true));
}

TtyLine::~TtyLine() {
    deliver_remaining_output();
    mode_.restore();
}

void TtyLine::read_modem_lines() {
    int bits = 0;
    has_modem_lines_ = connected() && ioctl(fd_, TIOCMGET, &bits) == 0;
    modem_bits_ = has_modem_lines_ ? bits : 0;
}

void TtyLine::write_modem_lines() {
    if (!has_modem_lines_) return;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return;
    bits = dtr_ ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    bits = rts_ ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    ioctl(fd_, TIOCMSET, &bits);
}

bool TtyLine::dcd() const {
    return StreamLine::dcd() && (!has_modem_lines_ || (modem_bits_ & TIOCM_CAR));
}
bool TtyLine::dsr() const {
    return connected() && (!has_modem_lines_ || (modem_bits_ & TIOCM_DSR));
}
bool TtyLine::cts() const {
    return StreamLine::cts() && (!has_modem_lines_ || (modem_bits_ & TIOCM_CTS));
}
bool TtyLine::ri() const {
    return has_modem_lines_ && (modem_bits_ & TIOCM_RNG);
}

void TtyLine::set_dtr(bool on) {
    dtr_ = on;
    write_modem_lines();
}

void TtyLine::set_rts(bool on) {
    rts_ = on;
    write_modem_lines();
}

void TtyLine::poll_host() {
    StreamLine::poll_host();
    if (has_modem_lines_) read_modem_lines();
}

std::unique_ptr<Line> open_terminal_line(const std::string& device, uint32_t baud,
                                         const StreamOptions& options, std::string& error) {
    return TtyLine::open_device(device, baud, options, error);
}

}  // namespace pc
