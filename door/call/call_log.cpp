// Lines of the call log. The machine appends each in one write (pc::call_log); this builds them.
#include "door/call/call_log.h"

#include <cstdio>
#include <cstring>

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "pc/dos.h"
#include "pc/pc.h"

namespace {

constexpr std::size_t line_capacity = 512;

// by DropFileKind
constexpr const char* drop_kind_names[] = {"pcboard", "callinfo", "dorinfo", "generic", "door_sys", "door32"};
// by exit_reason
constexpr const char* reason_names[] = {"normal",        "carrier-lost", "keyboard-timeout",
                                        "sysop-request", "time-expired", "logged-off"};

struct LogLine {
    char text[line_capacity] = {};
    std::size_t length = 0;

    void add(const char* piece) {
        for (; *piece && length + 1 < line_capacity; ++piece) text[length++] = *piece;
        text[length] = 0;
    }
    void add_number(const char* name, long value) {
        char piece[48];
        std::snprintf(piece, sizeof piece, " %s=%ld", name, value);
        add(piece);
    }
    // Names and answers come from the caller and the board: quoted, with quotes, backslashes and
    // control characters escaped, so no text can end a line or fake a field.
    void add_quoted(const char* name, const char* value) {
        add(" ");
        add(name);
        add("=\"");
        for (const char* c = value ? value : ""; *c; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            char piece[8];
            if (byte == '"' || byte == '\\') {
                std::snprintf(piece, sizeof piece, "\\%c", byte);
            } else if (byte < 0x20 || byte == 0x7F) {
                std::snprintf(piece, sizeof piece, "\\x%02X", byte);
            } else {
                piece[0] = static_cast<char>(byte);
                piece[1] = 0;
            }
            add(piece);
        }
        add("\"");
    }
};

// "2026-12-22T14:03:27 node 1 " in the machine's local time.
LogLine start_line(const char* event) {
    pc::dos::Date date = pc::dos::get_date();
    pc::dos::Time time = pc::dos::get_time();
    const pc::dos::Date again = pc::dos::get_date();
    if (again.day != date.day) {  // midnight passed between the two
        date = again;
        time = pc::dos::get_time();
    }
    char node[3] = {};
    std::size_t n = 0;
    for (char c : door_state.node_number)
        if (c != ' ' && c != 0 && n < 2) node[n++] = c;
    LogLine line;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u node %s %s", date.year, date.month,
                  date.day, time.hour, time.minute, time.second, n ? node : "-", event);
    line.add(stamp);
    return line;
}

}  // namespace

void door_log_call() {
    const DoorState& s = door_state;
    LogLine line = start_line("call");
    line.add_quoted("caller", s.caller_name);
    const auto kind = static_cast<std::size_t>(s.drop_file_kind);
    line.add(" drop=");
    line.add(kind < sizeof drop_kind_names / sizeof drop_kind_names[0] ? drop_kind_names[kind] : "unknown");
    line.add(" line=");
    if (s.local_mode) {
        line.add("local");
    } else {
        line.add(pc::com_line_kind(s.com_port));
        line.add_number("com", s.com_port);
    }
    pc::call_log(line.text);
}

void door_log_restore(const char* file_name, const char* volume_name, const char* outcome, int tape_status,
                      const char* start_error) {
    LogLine line = start_line("restore");
    line.add_quoted("file", file_name);
    line.add_quoted("volume", volume_name);
    line.add(" outcome=");
    line.add(outcome);
    if (start_error != nullptr) {
        line.add(" tape=");
        line.add(start_error);
    } else if (std::strcmp(outcome, "restored") == 0 || std::strcmp(outcome, "failed") == 0 ||
               std::strcmp(outcome, "stopped") == 0) {
        line.add_number("tape", tape_status);
    }
    pc::call_log(line.text);
}

void door_log_end(int exit_code, bool startup_failed) {
    const DoorState& s = door_state;
    LogLine line = start_line("end");
    line.add(" reason=");
    if (startup_failed) {
        line.add("start-up");
    } else {
        line.add(s.exit_reason < sizeof reason_names / sizeof reason_names[0] ? reason_names[s.exit_reason]
                                                                              : "normal");
    }
    line.add_number("exit", exit_code);
    line.add_number("minutes", startup_failed ? 0 : door_minutes_used());
    pc::call_log(line.text);
}
