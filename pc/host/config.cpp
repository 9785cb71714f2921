// The virtual PC of a real run, from the environment: the lines behind the serial ports and
// whether the sysop's terminal shows the local screen.
#include "pc/host/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/host/board_handover.h"
#include "pc/host/clock.h"
#include "pc/host/host_parts.h"
#include "pc/host/line/line_setting.h"
#include "pc/machine.h"

namespace pc {

namespace {

struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    dev_t special = 0;  // the device number of a terminal
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_rdev};
}

FileIdentity identity_of_fd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? identity(st) : FileIdentity{};
}

FileIdentity identity_of_path(const std::string& path) {
    // /dev/tty is whatever terminal controls us, which is standard output's when that is one
    if (path == "/dev/tty" && isatty(STDOUT_FILENO)) return identity_of_fd(STDOUT_FILENO);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? identity(st) : FileIdentity{};
}

// Does the caller's line write where descriptor `fd` (standard output or error) goes?
bool line_writes_to(const LineSetting& setting, int fd) {
    const FileIdentity out = identity_of_fd(fd);
    switch (setting.kind) {
        case LineSetting::Kind::stdio:
            return fd == STDOUT_FILENO || (out.known && identity_of_fd(STDOUT_FILENO) == out);
        case LineSetting::Kind::socket:
            return out.known && identity_of_fd(setting.fd) == out;
        case LineSetting::Kind::tty: {
            const FileIdentity device = identity_of_path(setting.device);
            return out.known && device.known && device.special != 0 && device.special == out.special;
        }
        default:
            return false;
    }
}

const char* kind_name(LineSetting::Kind kind) {
    switch (kind) {
        case LineSetting::Kind::telnet:
            return "telnet";
        case LineSetting::Kind::connect:
            return "connect";
        case LineSetting::Kind::socket:
            return "socket";
        case LineSetting::Kind::stdio:
            return "stdio";
        case LineSetting::Kind::tty:
            return "tty";
        case LineSetting::Kind::none:
            break;
    }
    return "none";
}

std::string assignment(const std::string& name, const char* value) {
    return name + "=" + value;
}

bool configure(MachineConfig& config, std::string& message, const BoardHandover* board) {
    config.clock = std::make_unique<RealClock>();
    config.simulated_time = false;

    LineSetting settings[4];
    std::string names[4];
    std::string sources[4];  // where each line's setting came from, for messages
    bool caller_on_stdout = false;
    bool caller_on_stderr = false;
    for (int i = 0; i < 4; ++i) {
        names[i] = "QUARVEL_COM" + std::to_string(i + 1);
        const char* value = std::getenv(names[i].c_str());
        std::string error;
        if (!value || !*value) {
            // COM1 is the caller the board handed over, unless the sysop has named another line
            bool wired = false;
            if (i != 0 || !board) continue;
            if (!board_line_setting(*board, settings[0], wired, error)) {
                message = board->source + ": " + error;
                return false;
            }
            if (!wired) continue;
            sources[0] = board->source;
        } else {
            sources[i] = assignment(names[i], value);
            if (!parse_line_setting(value, settings[i], error)) {
                message = sources[i] + ": " + error;
                return false;
            }
        }
        // two ports cannot share one caller's streams
        for (int j = 0; j < i; ++j) {
            bool both_stdio =
                settings[i].kind == LineSetting::Kind::stdio && settings[j].kind == LineSetting::Kind::stdio;
            bool same_socket = settings[i].kind == LineSetting::Kind::socket &&
                               settings[j].kind == LineSetting::Kind::socket &&
                               settings[i].fd == settings[j].fd;
            if (both_stdio || same_socket) {
                message = sources[i] + ": that line is already behind " + names[j];
                return false;
            }
        }
        if (line_writes_to(settings[i], STDOUT_FILENO)) caller_on_stdout = true;
        if (line_writes_to(settings[i], STDERR_FILENO)) caller_on_stderr = true;
    }

    const char* console = std::getenv("QUARVEL_CONSOLE");
    const bool stdout_is_terminal = isatty(STDOUT_FILENO);
    bool console_tty = false;
    if (!console || !*console) {
        console_tty = stdout_is_terminal && !caller_on_stdout;
    } else if (std::string(console) == "none") {
        console_tty = false;
    } else if (std::string(console) == "tty") {
        if (!stdout_is_terminal) {
            message = assignment("QUARVEL_CONSOLE", console) + ": standard output is not a terminal";
            return false;
        }
        if (caller_on_stdout) {
            message = assignment("QUARVEL_CONSOLE", console) + ": standard output is the caller's line";
            return false;
        }
        console_tty = true;
    } else {
        message = assignment("QUARVEL_CONSOLE", console) + ": the console is tty or none";
        return false;
    }

    // With nobody at a screen, what only the screen would show goes to the board's log, unless
    // the caller would read it there.
    const FileIdentity err = identity_of_fd(STDERR_FILENO);
    if (!console_tty && !caller_on_stderr && err.known) config.notice_fd = STDERR_FILENO;
    config.host = std::make_unique<host::HostParts>(console_tty);
    if (const char* log = std::getenv("QUARVEL_LOG"); log && *log) config.call_log_path = log;
    const char* shell = std::getenv("SHELL");
    config.default_comspec = shell && *shell ? shell : "/bin/sh";

    // Only now are lines opened (a telnet line starts listening here), once every setting is known
    // to be good.
    for (int i = 0; i < 4; ++i) {
        std::string error;
        config.com[i].model = settings[i].model;
        config.com[i].baud = settings[i].baud;
        config.com[i].kind = kind_name(settings[i].kind);
        config.com[i].line = open_line(settings[i], error);
        if (!error.empty()) {
            message = sources[i] + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool shows_console(const MachineConfig& config) {
    const auto* parts = dynamic_cast<const host::HostParts*>(config.host.get());
    return parts != nullptr && parts->console_tty();
}

bool config_from_environment(MachineConfig& config, std::string& message) {
    return configure(config, message, nullptr);
}

bool config_from_environment(MachineConfig& config, std::string& message, const BoardHandover& board) {
    return configure(config, message, &board);
}

}  // namespace pc
