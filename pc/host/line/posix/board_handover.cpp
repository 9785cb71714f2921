// The board's hand-over on a POSIX host: the handle is an inherited descriptor.
#include "pc/host/board_handover.h"

#include <termios.h>
#include <unistd.h>

#include "pc/host/line/posix/fd_io.h"

namespace pc {

namespace {

// The rate a terminal device is set to, 0 when it is none the UART runs.
uint32_t device_baud(int fd) {
    struct Rate {
        speed_t speed;
        uint32_t baud;
    };
    static constexpr Rate rates[] = {{B300, 300},     {B600, 600},      {B1200, 1200},   {B2400, 2400},
                                     {B4800, 4800},   {B9600, 9600},    {B19200, 19200}, {B38400, 38400},
                                     {B57600, 57600}, {B115200, 115200}};
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) return 0;
    const speed_t speed = cfgetospeed(&modes);
    for (const Rate& rate : rates)
        if (rate.speed == speed) return rate.baud;
    return 0;
}

}  // namespace

bool board_connection_setting(const BoardHandover& board, LineSetting& setting, std::string& message) {
    if (!is_open_descriptor(board.handle)) {
        message = "the caller's handle " + std::to_string(board.handle) + " is not an open descriptor";
        return false;
    }
    if (board.connection == BoardHandover::Connection::telnet) {
        // the board has negotiated with the caller already; the codec only answers what it is asked
        setting.kind = LineSetting::Kind::socket;
        setting.fd = board.handle;
        setting.telnet = true;
    } else if (isatty(board.handle)) {
        // The device itself, opened anew through the descriptor, so that its modem lines are ours
        // and the board's own descriptor keeps its flags; it runs at the speed the board set.
        setting.kind = LineSetting::Kind::tty;
        setting.device = "/proc/self/fd/" + std::to_string(board.handle);
        if (uint32_t baud = device_baud(board.handle); baud != 0) setting.baud = baud;
    } else {
        // a serial link that is no terminal (a pipe, a socket to a modem server): its bytes as they are
        setting.kind = LineSetting::Kind::socket;
        setting.fd = board.handle;
        setting.telnet = false;
    }
    return true;
}

}  // namespace pc
