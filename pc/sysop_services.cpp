// What the machine offers the sysop beside the screen: notices on standard error when no
// terminal shows the screen, and the call log.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/internal.h"
#include "pc/machine_impl.h"

namespace pc {
namespace {

struct Services {
    int notice_fd = -1;
    std::string pending;  // a notice line not ended yet
    std::string log_path;
};

Services& services() {
    static Services s;
    return s;
}

bool write_whole(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void send_notice_line() {
    Services& s = services();
    if (!s.pending.empty()) {
        const std::string line = "QUARVEL: " + s.pending + "\n";
        write_whole(s.notice_fd, line.data(), line.size());
    }
    s.pending.clear();
}

void boot_services(const MachineConfig& config) {
    Services& s = services();
    s = Services{};
    s.notice_fd = config.notice_fd;
    s.log_path = config.call_log_path;
}

void shutdown_services() {
    internal::flush_sysop_notices();
}

}  // namespace

const internal::Module internal::sysop_services_module{"sysop services", boot_services, shutdown_services};

void sysop_notice(const char* text) {
    Services& s = services();
    if (s.notice_fd < 0 || text == nullptr) return;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            send_notice_line();
        } else if (static_cast<unsigned char>(*c) >= 0x20) {
            s.pending += *c;
        }
    }
}

bool call_log(const char* line) {
    const Services& s = services();
    if (s.log_path.empty() || line == nullptr) return false;
    const int fd = ::open(s.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // O_APPEND places each write at the end as one piece: lines of several nodes never mix
    const std::string whole = std::string(line) + "\n";
    const ssize_t n = ::write(fd, whole.data(), whole.size());
    ::close(fd);
    return n == static_cast<ssize_t>(whole.size());
}

const char* com_line_kind(int com) {
    if (com < 1 || com > 4) return "none";
    const SerialConfig& port = internal::core().config.com[com - 1];
    if (!port.kind.empty()) return port.kind.c_str();
    return Machine::current().line(com) != nullptr ? "line" : "none";
}

namespace internal {

void flush_sysop_notices() {
    if (services().notice_fd >= 0) send_notice_line();
}

}  // namespace internal
}  // namespace pc
