// The door kit's single state record for the call, and the caller's user record.
//
// Interrupt routines (the serial ISR, the tick hook, the Ctrl-Break hook) and the main line share
// the flags below through single 8-bit or 16-bit stores; the comment at a field says who writes it.
// Every machine access is an opaque call into the virtual PC, so the compiler reloads these fields
// after each one, as it would around an interrupt on the real machine.
#pragma once

#include <cstdint>

// The values of DoorState::exit_reason, which pick the exit message shut-down shows.
namespace exit_reason {
constexpr uint8_t normal = 0;
constexpr uint8_t carrier_lost = 1;
constexpr uint8_t keyboard_timeout = 2;
constexpr uint8_t sysop_request = 3;
constexpr uint8_t time_expired = 4;
constexpr uint8_t logged_off = 5;  // set by the application; blanks the PCBOARD.SYS caller area
}  // namespace exit_reason

enum class DropFileKind : uint8_t { pcboard, callinfo, dorinfo, generic, door_sys, door32 };

struct CallerRecord {
    char name[26] = {};
    char city[25] = {};
    char business_phone[14] = {};
    char home_phone[14] = {};
    char last_date_on[7] = {};  // YYMMDD
    char last_time_on[6] = {};  // HH:MM
    char expert_mode[2] = {};
    char protocol[2] = {};
    uint8_t security_level = 0;
    uint16_t times_on = 0;
    uint8_t page_length = 0;
    char comment[31] = {};
    char expiration_date[7] = {};  // YYMMDD
    uint8_t last_conference = 0;
};

struct DoorState {
    // options the application sets before start-up
    uint16_t use_users_file = 0;           // the quarvel build; cleared by the text drop readers
    uint16_t offhook_on_carrier_loss = 0;  // every build sets it

    // drop file
    char* drop_file_path = nullptr;  // first argument, upper-cased in place
    DropFileKind drop_file_kind = DropFileKind::pcboard;
    uint16_t pcboard_old_layout = 0;
    int drop_file_handle = -1;  // open from start-up to shut-down; -1 when none is open
    // the drop file as read: for PCBOARD.SYS the 144-byte image that shut-down writes back (the
    // sysop toggles and the time check change bytes in it); for a text drop file its text, never
    // written back
    uint8_t* drop_image = nullptr;
    uint16_t drop_image_size = 0;           // bytes read, and for PCBOARD.SYS the bytes written back
    int users_file_handle = -1;             // open from a successful lookup to shut-down
    uint8_t* users_record_image = nullptr;  // the caller's record as read, 400 or 256 bytes

    // caller
    char caller_name[26] = {};
    char caller_first_name[16] = {};
    CallerRecord caller_record{};
    uint16_t user_record_number = 0;
    char security_text[6] = {};
    char node_number[3] = {' ', ' ', 0};
    uint8_t page_length = 23;

    // connection
    char connect_speed[6] = {};  // or "Local"
    char dte_speed[6] = {};
    uint16_t com_port = 0;  // 1..4, 0 for none
    uint16_t local_mode = 0;
    uint16_t port_override = 0;
    uint16_t error_corrected = 0;
    uint16_t ansi_graphics = 0;
    uint16_t local_display = 0;

    // the board's sysop flags
    uint16_t printer_on = 0;
    uint16_t page_bell = 0;
    uint16_t caller_alarm = 0;

    // time accounting
    int16_t minutes_allowed = 0;
    int16_t minutes_available = 0;
    char logon_time[6] = {};  // HH:MM
    char event_time[6] = {};  // HH:MM
    uint16_t event_active = 0;
    uint16_t event_slide = 0;
    int16_t time_credit = 0;
    int16_t time_credit_saved = 0;
    char start_date[9] = {};  // MM/DD/YY
    char start_time[9] = {};  // HH:MM:SS
    char time_now[9] = {};    // HH:MM:SS

    // end of the call: written by the serial ISR, the tick hook, the Ctrl-Break hook, the hot keys
    // and the time check; read by every wait
    uint16_t exit_requested = 0;
    uint16_t carrier_lost = 0;
    uint16_t keyboard_timed_out = 0;
    uint16_t time_expired = 0;
    uint16_t sysop_return_requested = 0;
    // the Ctrl-Break hook: the sysop or the board asked the door to stop (Ctrl-C, Ctrl-Break,
    // SIGTERM, SIGINT)
    uint16_t stop_requested = 0;
    uint8_t exit_reason = 0;  // an exit_reason value above
    uint16_t exit_to_caller = 0;

    // status-line drawing: drawing_status_line by the status rows, status_redraw by local output,
    // the tick hook and the status rows
    uint16_t drawing_status_line = 0;
    uint16_t status_redraw = 0;
};

// The one instance, and its program-start values for tests.
extern DoorState door_state;
void door_state_reset();
