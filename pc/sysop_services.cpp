// What the machine offers the sysop beside the screen: notices on standard error when no
// terminal shows the screen, and the call log.
#include <cstring>
#include <memory>
#include <string>

#include "pc/host_files.h"
#include "pc/internal.h"
#include "pc/machine_impl.h"

namespace pc {
namespace {

struct Services {
    std::shared_ptr<HostOutput> notices;
    std::string pending;  // a notice line not ended yet
    std::string log_path;
    std::string log_failure;  // why the last line did not go in; empty when it did
};

Services& services() {
    static Services s;
    return s;
}

void send_notice_line() {
    Services& s = services();
    if (!s.pending.empty()) {
        const std::string line = "QUARVEL: " + s.pending + "\n";
        s.notices->write(line.data(), line.size());
    }
    s.pending.clear();
}

void boot_services(const MachineConfig& config) {
    Services& s = services();
    s = Services{};
    s.notices = config.notices;
    s.log_path = config.call_log_path;
}

void shutdown_services() {
    internal::flush_sysop_notices();
}

}  // namespace

const internal::Module internal::sysop_services_module{"sysop services", boot_services, shutdown_services};

void sysop_notice(const char* text) {
    Services& s = services();
    if (!s.notices || text == nullptr) return;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            send_notice_line();
        } else if (static_cast<unsigned char>(*c) >= 0x20) {
            s.pending += *c;
        }
    }
}

bool call_log(const char* line) {
    Services& s = services();
    if (s.log_path.empty() || line == nullptr) return false;
    // appended in one piece, so that lines of several nodes never mix; only ever a regular file,
    // opened without waiting (a FIFO named as the log would hold the door at every line)
    HostFailure failure;
    if (host_files().append(s.log_path, std::string(line) + "\n", failure)) {
        s.log_failure.clear();
        return true;
    }
    // a write the host cut short without a word: the disk took part of the line and no more
    s.log_failure =
        s.log_path + ": " + (failure.reason.empty() ? "only part of the line was written" : failure.reason);
    return false;
}

const char* call_log_failure() {
    return services().log_failure.c_str();
}

const char* com_line_kind(int com) {
    if (com < 1 || com > 4) return "none";
    const SerialConfig& port = internal::core().config.com[com - 1];
    if (!port.kind.empty()) return port.kind.c_str();
    return Machine::current().line(com) != nullptr ? "line" : "none";
}

namespace internal {

void flush_sysop_notices() {
    if (services().notices) send_notice_line();
}

}  // namespace internal
}  // namespace pc
