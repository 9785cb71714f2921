// The virtual PC of a real run, from the environment: the lines behind the serial ports and
// whether the sysop's terminal shows the local screen.
#include "pc/host/config.h"

#include <cstdlib>
#include <string>

#include "pc/host/board_handover.h"
#include "pc/host/clock.h"
#include "pc/host/host_parts.h"
#include "pc/host/line/line_setting.h"
#include "pc/host/standard_streams.h"
#include "pc/machine.h"

namespace pc {

namespace {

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
        case LineSetting::Kind::com:
            return "com";
        case LineSetting::Kind::none:
            break;
    }
    return "none";
}

std::string assignment(const std::string& name, const char* value) {
    return name + "=" + value;
}

std::string port_variable(int index) {
    return "QUARVEL_COM" + std::to_string(index + 1);
}

// What the environment (and the board) say of the four lines, before any of them is opened.
struct LineSettings {
    LineSetting setting[4];
    std::string source[4];  // where each line's setting came from, for messages
    bool caller_on_stdout = false;
    bool caller_on_stderr = false;
};

bool read_line_settings(const BoardHandover* board, LineSettings& lines, std::string& message) {
    for (int i = 0; i < 4; ++i) {
        const std::string name = port_variable(i);
        const char* value = std::getenv(name.c_str());
        std::string error;
        if (!value || !*value) {
            // COM1 is the caller the board handed over, unless the sysop has named another line
            bool wired = false;
            if (i != 0 || !board) continue;
            if (!board_line_setting(*board, lines.setting[0], wired, error)) {
                message = board->source + ": " + error;
                return false;
            }
            if (!wired) continue;
            lines.source[0] = board->source;
        } else {
            lines.source[i] = assignment(name, value);
            if (!parse_line_setting(value, lines.setting[i], error)) {
                message = lines.source[i] + ": " + error;
                return false;
            }
        }
        // two ports cannot share one caller's streams
        const LineSetting& setting = lines.setting[i];
        for (int j = 0; j < i; ++j) {
            const LineSetting& other = lines.setting[j];
            bool both_stdio =
                setting.kind == LineSetting::Kind::stdio && other.kind == LineSetting::Kind::stdio;
            bool same_socket = setting.kind == LineSetting::Kind::socket &&
                               other.kind == LineSetting::Kind::socket && setting.fd == other.fd;
            if (both_stdio || same_socket) {
                message = lines.source[i] + ": that line is already behind " + port_variable(j);
                return false;
            }
        }
        if (host::line_writes_to(setting, host::StandardStream::output)) lines.caller_on_stdout = true;
        if (host::line_writes_to(setting, host::StandardStream::error)) lines.caller_on_stderr = true;
    }
    return true;
}

// Whether the sysop's terminal shows the local screen: QUARVEL_CONSOLE, or by default standard
// output when it is a terminal and not the caller's line.
bool choose_console(bool caller_on_stdout, bool& console_tty, std::string& message) {
    const char* console = std::getenv("QUARVEL_CONSOLE");
    const bool stdout_is_terminal = host::stream_is_terminal(host::StandardStream::output);
    if (!console || !*console) {
        console_tty = stdout_is_terminal && !caller_on_stdout;
        return true;
    }
    if (std::string(console) == "none") {
        console_tty = false;
        return true;
    }
    if (std::string(console) == "tty") {
        if (!stdout_is_terminal) {
            message = assignment("QUARVEL_CONSOLE", console) + ": standard output is not a " +
                      host::terminal_noun();
            return false;
        }
        if (caller_on_stdout) {
            message = assignment("QUARVEL_CONSOLE", console) + ": standard output is the caller's line";
            return false;
        }
        console_tty = true;
        return true;
    }
    message = assignment("QUARVEL_CONSOLE", console) + ": the console is tty or none";
    return false;
}

// Only now are lines opened (a telnet line starts listening here), once every setting is known
// to be good.
bool open_lines(const LineSettings& lines, MachineConfig& config, std::string& message) {
    for (int i = 0; i < 4; ++i) {
        std::string error;
        config.com[i].model = lines.setting[i].model;
        config.com[i].baud = lines.setting[i].baud;
        config.com[i].kind = kind_name(lines.setting[i].kind);
        config.com[i].line = open_line(lines.setting[i], error);
        if (!error.empty()) {
            message = lines.source[i] + ": " + error;
            return false;
        }
    }
    return true;
}

bool configure(MachineConfig& config, std::string& message, const BoardHandover* board) {
    config.clock = std::make_unique<RealClock>();
    config.simulated_time = false;

    LineSettings lines;
    if (!read_line_settings(board, lines, message)) return false;
    bool console_tty = false;
    if (!choose_console(lines.caller_on_stdout, console_tty, message)) return false;

    // With nobody at a screen, what only the screen would show goes to the board's log, unless
    // the caller would read it there.
    if (!console_tty && !lines.caller_on_stderr && host::stream_is_open(host::StandardStream::error))
        config.notices = host::standard_error_output();
    config.host = std::make_unique<host::HostParts>(console_tty);
    if (const char* log = std::getenv("QUARVEL_LOG"); log && *log) config.call_log_path = log;
    config.default_comspec = host::default_shell();
    config.host_comspec_is_a_host_path = host::comspec_is_a_host_path();

    return open_lines(lines, config, message);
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
