// The call's two ends: start-up from the command line and the drop file, and shut-down, which
// hands the drop file back, says why the door ends and gives the machine back as it was.
#include "door/call/lifecycle.h"

#include <algorithm>
#include <cstring>

#include "door/base/door_state.h"
#include "door/call/call_log.h"
#include "door/call/drop_files.h"
#include "door/call/local_report.h"
#include "door/call/port_override.h"
#include "door/call/users_file.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/display.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/dos.h"
#include "pc/pc.h"

namespace {

constexpr const char* allocation_failed = "Unable to allocate memory\n";
constexpr const char* name_prompt = "Please enter first and last name (MAX 25) -> ";
constexpr uint16_t name_prompt_length = 45;

// by exit_reason
constexpr const char* exit_messages[] = {
    "Returning to system, Please wait...      \r\n", "\r\n\aCARRIER LOST!!",
    "\r\n\aAutomatic disconnect, Keyboard Timeout!", "\r\n\aSysop has requested your return to the board...",
    "\r\n\a Returning to system, time Expired!",     "Thanks for calling ...                   \r\n",
};
constexpr uint8_t exit_message_count = sizeof exit_messages / sizeof exit_messages[0];

// After "CARRIER LOST!!" when the port the drop file names has no line at all behind it: the
// host was never told what to plug in (QUARVEL_COMn unset or none), the common first mistake of
// a new installation, which would otherwise look like a caller who hung up at once.
// (the third text is one literal over two lines: the parentheses say so to the compiler)
constexpr const char* no_line_text[] = {"\r\nThe drop file names COM", ", which has no line: set QUARVEL_COM",
                                        (" to the caller's line (stdio, socket:FD, telnet:PORT, "
                                         "connect:ADDR:PORT or tty:DEVICE)\r\n")};

// Start-up failures end the program here, with the code the board expects for them.
constexpr int startup_failed = 1;

// where drop_file_path points when no first argument was given
char no_path[1] = "";

constexpr uint8_t break_vector = 0x23;
// The Ctrl-Break routine in place when the door started (DOS's own, normally).
pc::Handler board_break_routine = nullptr;

void give_back_break_vector();

// Until the door's own Ctrl-Break hook goes in with the port, a break (the sysop's SIGTERM or
// SIGINT while a telnet line waits for its caller) would end the program through DOS's routine,
// which ends it with 0, and the board would be told the door succeeded. A stop before start-up
// has finished is a start-up failure.
void break_during_startup(pc::Regs&) {
    give_back_break_vector();
    door_log_startup_stopped(startup_failed);
    pc::end_program(startup_failed);
}

void give_back_break_vector() {
    if (pc::dos::get_vector(break_vector) == &break_during_startup)
        pc::dos::set_vector(break_vector, board_break_routine);
}

[[noreturn]] void startup_failure() {
    give_back_break_vector();
    door_log_end(startup_failed, true);
    pc::end_program(startup_failed);
}

// The port the drop file names was never opened for want of a carrier, and the host has nothing
// plugged into it.
bool port_has_no_line() {
    const DoorState& s = door_state;
    if (s.local_mode || s.port_override || serial_port.open || s.com_port < 1 || s.com_port > 4) return false;
    return std::strcmp(pc::com_line_kind(s.com_port), "none") == 0;
}

void report_port_without_line() {
    const char port[2] = {static_cast<char>('0' + door_state.com_port), 0};
    door_report_local(no_line_text[0]);
    door_report_local(port);
    door_report_local(no_line_text[1]);
    door_report_local(port);
    door_report_local(no_line_text[2]);
}

void upper_case(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

// GENERIC.SYS names no caller: ask for the name, then take the prompt and the answer away again.
void ask_caller_name() {
    DoorState& s = door_state;
    door_newline();
    door_puts(name_prompt);
    door_input_erase(name_prompt_length);
    std::size_t length = std::min<std::size_t>(std::strlen(input_line), 25);
    std::memcpy(s.caller_name, input_line, length);
    s.caller_name[length] = 0;
    std::size_t n = std::min<std::size_t>(std::strcspn(s.caller_name, " "), 14);
    std::memcpy(s.caller_first_name, s.caller_name, n);
    s.caller_first_name[n] = 0;
}

}  // namespace

void door_show_exit_message(uint8_t reason) {
    // a reason the table does not know still ends the call: say the plain goodbye
    const char* message = exit_messages[reason < exit_message_count ? reason : exit_reason::normal];
    if (door_state.exit_to_caller) {
        for (const char* c = message; *c; ++c) door_putc(static_cast<uint8_t>(*c));
    } else {
        door_local_puts(message);
        // the caller gets nothing: only the board's log can tell why the call ended
        pc::sysop_notice(message);
        pc::sysop_notice("\n");
    }
}

void door_startup(char* first, char* second, char* third) {
    DoorState& s = door_state;
    board_break_routine = pc::dos::get_vector(break_vector);
    pc::dos::set_vector(break_vector, break_during_startup);
    door_log_forget_reports();
    local_set_attribute(7);

    s.drop_file_path = first ? first : no_path;
    upper_case(s.drop_file_path);
    s.drop_file_kind = drop_file_kind_for(s.drop_file_path, s.node_number);

    int failed = s.drop_file_kind == DropFileKind::pcboard
                     ? door_read_pcboard_sys(s.drop_file_path, pcboard_sys_size)
                     : door_read_text_drop_file(s.drop_file_path);
    if (failed) startup_failure();

    if (s.use_users_file && !door_lookup_user_record(second, users_record_size, &s.caller_record))
        startup_failure();

    // "Local" from any drop file
    s.local_mode = std::strchr(s.connect_speed, 'L') ? 1 : 0;

    if (!door_parse_port_override(third, second)) startup_failure();

    display_buffer = static_cast<char*>(pc::dos::allocate(display_buffer_size));
    if (!display_buffer) {
        // not the display-dependent output: a start-up failure is always shown
        door_report_local(allocation_failed);
        startup_failure();
    }

    door_start_stamp();
    door_serial_open(s.com_port);
    // The door's hook is in: it gives the board's routine back when the port closes, not ours.
    if (serial_port.saved_break_vector == &break_during_startup)
        serial_port.saved_break_vector = board_break_routine;
    give_back_break_vector();

    if (s.drop_file_kind == DropFileKind::generic) ask_caller_name();

    door_status_clear();
    input_line[0] = 0;
    s.drawing_status_line = 0;
    door_status_refresh();
    door_event_adjust();
    door_newline();
    if (s.pcboard_old_layout) door_minutes_available_from_logon();
}

void door_shutdown() {
    DoorState& s = door_state;

    // the board gets its drop file back first, before anything below can wait on the line
    door_pcboard_write_back(s.exit_reason);
    if (s.drop_file_handle >= 0) pc::dos::close(s.drop_file_handle);
    s.drop_file_handle = -1;
    if (s.use_users_file && s.users_file_handle >= 0) pc::dos::close(s.users_file_handle);
    s.users_file_handle = -1;

    // with CTS held low nothing queued could ever leave
    if (serial_port.cts_blocked) {
        pc::cli();
        serial_port.tx_count = 0;
        serial_port.tx_read = 0;
        serial_port.tx_write = 0;
        serial_port.remote_paused = 0;
        pc::sti();
    }

    if (s.carrier_lost) {
        s.exit_to_caller = 0;
        if (!serial_port.cts_blocked) {
            s.exit_reason = exit_reason::carrier_lost;
            s.local_display = 1;  // the sysop must see what happened
            if (s.offhook_on_carrier_loss) door_force_off_hook();
        }
    } else {
        door_newline();
        if (s.ansi_graphics) door_colour(13);
        s.exit_to_caller = 1;
        // the later test wins: time expired over keyboard time-out over the sysop's request
        if (s.sysop_return_requested) s.exit_reason = exit_reason::sysop_request;
        if (s.keyboard_timed_out) s.exit_reason = exit_reason::keyboard_timeout;
        if (s.time_expired) s.exit_reason = exit_reason::time_expired;
    }
    door_show_exit_message(s.exit_reason);
    if (s.carrier_lost && port_has_no_line()) report_port_without_line();

    // the drain inside the close stops at once while exit_requested is set
    uint16_t exit_requested = s.exit_requested;
    s.exit_requested = 0;
    door_serial_close();
    s.exit_requested = exit_requested;
}
