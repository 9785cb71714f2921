// The sysop's terminal on a POSIX host and the module that puts it on the machine when the
// configuration asks for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/host/console_device.h"
#include "pc/host/console_screen.h"
#include "pc/host/posix/bridge/tty_console.h"
#include "pc/host/posix/children.h"
#include "pc/host/signals.h"
#include "pc/host/terminal_keys.h"
#include "pc/host/terminal_screen.h"
#include "pc/internal.h"

namespace pc::host {
namespace {

// What a signal handler needs to put the terminal back: written before raw mode is entered.
int signal_fd = -1;
struct termios signal_saved {};
volatile sig_atomic_t signal_raw = 0;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal is gone; nothing to show it on
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

TtyConsole::~TtyConsole() {
    restore();
    ::close(fd_);
}

bool TtyConsole::enter_raw_mode() {
    if (tcgetattr(fd_, &saved_) != 0) return false;
    signal_saved = saved_;
    signal_fd = fd_;
    struct termios raw = saved_;
    // Every key reaches the program as typed: no echo, no line editing, no signals from Ctrl-C
    // (the program takes it as a break itself), no flow control, no CR translation.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_mode_ = raw;
    signal_raw = 1;
    if (tcsetattr(fd_, TCSAFLUSH, &raw) != 0) {
        signal_raw = 0;
        return false;
    }
    raw_ = true;
    install_fatal_signal_restore();
    // A program that leaves through exit() without ending the machine still gives the terminal
    // back.
    static bool at_exit_registered = false;
    if (!at_exit_registered) {
        std::atexit(restore_console_from_signal);
        at_exit_registered = true;
    }
    say_if_too_small();
    const char* enter = ScreenRenderer::enter_sequence();
    write_all(fd_, enter, std::strlen(enter));
    measure();
    return true;
}

void TtyConsole::say_if_too_small() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return;
    const std::string notice = ConsoleScreen::too_small_notice(size.ws_row, size.ws_col);
    write_all(fd_, notice.data(), notice.size());
}

void TtyConsole::measure() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0) screen_.set_size(size.ws_row, size.ws_col);
}

void TtyConsole::redraw() {
    measure();
    screen_.redraw();
}

void TtyConsole::resume() {
    if (!raw_) return;  // already given back for good
    signal_raw = 1;
    tcsetattr(fd_, TCSANOW, &raw_mode_);
    const char* enter = ScreenRenderer::enter_sequence();
    write_all(fd_, enter, std::strlen(enter));
    redraw();
}

void TtyConsole::poll_keys(BiosKeyboard& keyboard, int64_t now_ns) {
    uint8_t buffer[256];
    while (input_open_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // the terminal hung up: no more keys, and nobody to see the screen
            input_open_ = false;
            sysop_terminal_lost();
            break;
        }
        internal::activity();
        if (child_fd_ >= 0) {
            write_all(child_fd_, reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        } else {
            decoder_.feed(buffer, static_cast<std::size_t>(n), now_ns);
        }
    }
    decoder_.tick(now_ns);
    for (const KeyDecoder::Event& e : decoder_.take_events()) {
        if (e.type == KeyDecoder::Event::Type::control_break) {
            internal::request_break();
        } else {
            if (!keyboard.push(e.key.scan, e.key.ch)) bell();  // a full buffer beeps, as the BIOS does
        }
    }
}

void TtyConsole::set_child_input(HostChild* child) {
    set_child_input(child != nullptr ? posix::terminal_of(*child) : -1);
}

void TtyConsole::set_child_input(int fd) {
    child_fd_ = fd;
    // A sequence half-typed when the child starts belongs to the child.
    if (fd >= 0) {
        const std::string rest = decoder_.take_pending();
        write_all(fd, rest.data(), rest.size());
    }
}

void TtyConsole::render(const BiosVideo& video) {
    const std::string& frame = screen_.frame(video);
    write_all(fd_, frame.data(), frame.size());
}

void TtyConsole::bell() {
    write_all(fd_, "\a", 1);
}

void TtyConsole::restore() {
    if (!raw_) return;
    raw_ = false;
    const char* leave = ScreenRenderer::leave_sequence();
    write_all(fd_, leave, std::strlen(leave));
    tcsetattr(fd_, TCSADRAIN, &saved_);
    signal_raw = 0;
}

void TtyConsole::leave(const BiosVideo& video) {
    if (!raw_) return;
    raw_ = false;
    const char* leave = ScreenRenderer::leave_sequence();
    write_all(fd_, leave, std::strlen(leave));
    // The door's last words (its exit message, a start-up error that ended it) would go with the
    // alternate screen, though on the PC they stay on the screen after the program; so the text
    // of the caller window stays on the sysop's own screen.
    const std::string last_words = ConsoleScreen::last_words(video);
    write_all(fd_, last_words.data(), last_words.size());
    tcsetattr(fd_, TCSADRAIN, &saved_);
    signal_raw = 0;
}

void TtyConsole::advance(int64_t now_ns) {
    if (screen_.frame_due(internal::video(), now_ns)) render(internal::video());
}

int64_t TtyConsole::next_event_ns() const {
    return std::min(decoder_.deadline_ns(), screen_.next_frame_ns(internal::video()));
}

// The program is about to wait: whatever it drew is shown now, without waiting for the next
// frame. The machine goes idle only some time after the program last drew, so this adds no frames
// while the program is busy drawing.
void TtyConsole::before_idle() {
    if (screen_.frame_before_idle(internal::video(), internal::now_ns())) render(internal::video());
}

void TtyConsole::poll_host() {
    poll_keys(internal::keyboard(), internal::now_ns());
}

namespace {

TtyConsole* the_console = nullptr;

}  // namespace

void boot_console(bool console_tty) {
    if (!console_tty) return;
    the_console = static_cast<TtyConsole*>(HostConsole::open_tty());
    if (the_console != nullptr) internal::attach_device(the_console);
}

void shutdown_console() {
    if (the_console == nullptr) return;
    internal::detach_device(the_console);
    the_console->leave(internal::video());
    delete the_console;
    the_console = nullptr;
}

HostConsole* active_console() {
    return the_console;
}

void redraw_console() {
    if (the_console != nullptr) the_console->redraw();
}

void resume_console() {
    if (the_console != nullptr) the_console->resume();
}

void restore_console_from_signal() {
    if (!signal_raw) return;
    signal_raw = 0;
    const char* leave = ScreenRenderer::leave_sequence();
    std::size_t size = 0;
    while (leave[size] != '\0') ++size;
    (void)!::write(signal_fd, leave, size);
    tcsetattr(signal_fd, TCSANOW, &signal_saved);
}

}  // namespace pc::host

namespace pc {

HostConsole* HostConsole::open_tty() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* console = new host::TtyConsole(fd);
    if (!console->enter_raw_mode()) {
        delete console;
        return nullptr;
    }
    return console;
}

}  // namespace pc
