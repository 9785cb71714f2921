// Lines of the call log. The machine appends each in one write (pc::call_log); this builds them.
#include "door/call/call_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "door/base/door_state.h"
#include "door/call/local_report.h"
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
    // Names and answers come from the caller and the board: quoted, with quotes and backslashes
    // escaped and every byte outside printable ASCII as \xHH, so no text can end a line, fake a
    // field or bring a terminal sequence into the log.
    void add_quoted(const char* name, const char* value) {
        add(" ");
        add(name);
        add("=\"");
        for (const char* c = value ? value : ""; *c; ++c) add_escaped(static_cast<unsigned char>(*c), "\"\\");
        add("\"");
    }
    // A value the host made (an address, a character set): unquoted, so a blank, a quote or an
    // equals sign in it would end the field; escaped like the rest, in case a line says otherwise.
    void add_field(const char* name, const std::string& value) {
        add(" ");
        add(name);
        add("=");
        for (char c : value) add_escaped(static_cast<unsigned char>(c), " \"\\=");
    }
    // One byte of a value: `special` lists the printable bytes that take a backslash before them.
    void add_escaped(unsigned char byte, const char* special) {
        char piece[8];
        if (byte < 0x20 || byte > 0x7E) {
            std::snprintf(piece, sizeof piece, "\\x%02X", byte);
        } else if (std::strchr(special, byte) != nullptr) {
            std::snprintf(piece, sizeof piece, "\\%c", byte);
        } else {
            piece[0] = static_cast<char>(byte);
            piece[1] = 0;
        }
        add(piece);
    }
};

// What the sysop was told of a failed start-up, for the end's line: the reports' text with their
// bells and line ends left out.
char startup_report[320] = {};
std::size_t startup_report_length = 0;

// Said on both of the sysop's screens (the local one and, without a terminal, the board's log)
// the first time a line cannot go into the call log: a log the sysop believes is kept but is not
// would otherwise fail unseen for every call. The call itself goes on.
constexpr const char* log_failed_start = "\r\nThe call log cannot be written: ";
constexpr const char* log_failed_end = "\r\n";
bool told_log_failed = false;

void write_line(const LogLine& line) {
    if (pc::call_log(line.text) || told_log_failed) return;
    const char* why = pc::call_log_failure();
    if (why == nullptr || why[0] == 0) return;  // no log is kept
    told_log_failed = true;
    LogLine shown;  // the host's path and words, as printable as every line of the log itself
    for (const char* c = why; *c; ++c) shown.add_escaped(static_cast<unsigned char>(*c), "");
    door_report_local(log_failed_start);
    door_report_local(shown.text);
    door_report_local(log_failed_end);
}

// "2026-12-22T14:03:27+01:00 node 1 " in the machine's local time, with how far that is ahead of
// UTC: the nodes of a board, and the other programs writing beside them, may keep their clocks
// in different zones, and an hour of summer time repeats itself in the autumn.
LogLine start_line(const char* event) {
    pc::dos::Date date{};
    pc::dos::Time time{};
    int offset_minutes = 0;
    // read once more when midnight or a change of summer time fell between the readings
    for (int reading = 0; reading < 3; ++reading) {
        offset_minutes = pc::utc_offset_minutes();
        date = pc::dos::get_date();
        time = pc::dos::get_time();
        if (pc::dos::get_date().day == date.day && pc::utc_offset_minutes() == offset_minutes) break;
    }
    const char sign = offset_minutes < 0 ? '-' : '+';
    const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    LogLine line;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d node ", date.year,
                  date.month, date.day, time.hour, time.minute, time.second, sign, offset / 60, offset % 60);
    line.add(stamp);
    // The node comes from the drop file (its node line, or the character after DORINFO in its
    // name): a blank or a quote there must not split the line's fields, so only the bytes that
    // make up a node number stand as they are.
    std::size_t shown = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto c = static_cast<unsigned char>(door_state.node_number[i]);
        if (c == ' ' || c == 0) continue;
        line.add_escaped(c, "\"\\=");
        ++shown;
    }
    if (shown == 0) line.add("-");
    line.add(" ");
    line.add(event);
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
        // what the line learnt of the caller when it answered
        const pc::CallerLine caller = pc::com_caller(s.com_port);
        if (!caller.address.empty()) line.add_field("address", caller.address);
        if (!caller.terminal.empty()) line.add_quoted("terminal", caller.terminal.c_str());
        if (!caller.charset.empty()) line.add_field("charset", caller.charset);
    }
    write_line(line);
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
    write_line(line);
}

void door_log_note_report(const char* text) {
    for (const char* c = text ? text : ""; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const bool control = byte < 0x20;
        // a line end between two reports reads as one blank
        if (control && (startup_report_length == 0 || startup_report[startup_report_length - 1] == ' '))
            continue;
        if (startup_report_length + 1 >= sizeof startup_report) return;
        startup_report[startup_report_length++] = control ? ' ' : static_cast<char>(byte);
        startup_report[startup_report_length] = 0;
    }
}

void door_log_forget_reports() {
    startup_report_length = 0;
    startup_report[0] = 0;
    told_log_failed = false;
}

namespace {

void log_end(int exit_code, const char* reason, bool startup_failed) {
    LogLine line = start_line("end");
    line.add(" reason=");
    line.add(reason);
    line.add_number("exit", exit_code);
    line.add_number("minutes", startup_failed ? 0 : door_minutes_used());
    if (startup_failed && startup_report_length > 0) {
        while (startup_report_length > 0 && startup_report[startup_report_length - 1] == ' ')
            startup_report[--startup_report_length] = 0;
        line.add_quoted("why", startup_report);
    }
    write_line(line);
}

}  // namespace

void door_log_end(int exit_code, bool startup_failed) {
    const DoorState& s = door_state;
    if (startup_failed) {
        log_end(exit_code, "start-up", true);
        return;
    }
    // Ctrl-Break, and the host's stop signals that act as one, end the call with no reason flag
    // of their own: the end was asked for, by nothing the reasons name
    if (s.exit_requested && s.exit_reason == exit_reason::normal) {
        log_end(exit_code, "stop", false);
        return;
    }
    log_end(
        exit_code,
        s.exit_reason < sizeof reason_names / sizeof reason_names[0] ? reason_names[s.exit_reason] : "normal",
        false);
}

void door_log_startup_stopped(int exit_code) {
    log_end(exit_code, "stop", true);
}
