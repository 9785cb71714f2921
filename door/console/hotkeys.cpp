#include "door/console/hotkeys.h"

#include "door/base/door_state.h"
#include "door/base/interrupt_guard.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/dos.h"

namespace {

// Hot keys as the keyboard poll keeps them: scan code × 256.
namespace key {
constexpr uint16_t f3 = 0x3D00;
constexpr uint16_t f4 = 0x3E00;
constexpr uint16_t f5 = 0x3F00;
constexpr uint16_t f7 = 0x4100;
constexpr uint16_t f8 = 0x4200;
constexpr uint16_t f9 = 0x4300;
constexpr uint16_t f10 = 0x4400;
constexpr uint16_t alt_h = 0x2300;
constexpr uint16_t alt_x = 0x2D00;
constexpr uint16_t alt_n = 0x3100;
}  // namespace key

constexpr uint16_t sysop_next_n = 0;
constexpr uint16_t sysop_next_x = 1;
constexpr uint16_t sysop_next_none = 2;

constexpr uint8_t cr = 13;
constexpr uint8_t lf = 10;
constexpr uint8_t esc = 27;

constexpr char chat_help_text[] = "Press (ESC) to end chat mode. ";
constexpr char chat_active_text[] = "Sysop chat active at ";
constexpr char chat_ended_text[] = "\r\nSysop chat ended at ";

constexpr char shell_standby_text[] = "Sysop has exited to DOS, please standby ...";
constexpr char shell_return_text[] = "Sysop has returned. Thanks for waiting, ";

// The interpreter's switch for one command, as the DOS C runtime's system() passes it.
constexpr char run_one_command_switch[] = "/C";

// A character of the chat on both screens; Enter also moves to the next line.
void chat_echo(uint16_t ch) {
    door_putc(static_cast<uint8_t>(ch));
    if (ch == cr) door_putc(lf);
}

// Run the interpreter with exactly these arguments and wait for it.
int run_interpreter(const char* const* argv) {
    int error_number = 0;
    return door_run_child(argv[0], argv, error_number);
}

}  // namespace

uint16_t door_sysop_key(uint16_t key_code) {
    switch (key_code) {
        case key::f5:
            door_shell();
            return 1;
        case key::f8:
            door_state.sysop_return_requested = 1;
            door_state.exit_requested = 1;
            return 1;
        case key::f9:
            door_toggle_display();
            return 1;
        case key::f10:
            door_chat();
            return 1;
        default:
            break;
    }

    // every other key ends a pending choice of the sysop-next letter
    sysop_next_choice = sysop_next_none;
    if (key_code == key::alt_h) {
        door_status_next_page();
        return 1;
    }
    // these drop files carry none of the board's flags
    if (door_state.drop_file_kind == DropFileKind::callinfo ||
        door_state.drop_file_kind == DropFileKind::door_sys ||
        door_state.drop_file_kind == DropFileKind::door32) {
        return 0;
    }
    switch (key_code) {
        case key::alt_x:
            door_sysop_next(sysop_next_x);
            return 1;
        case key::alt_n:
            door_sysop_next(sysop_next_n);
            return 1;
        case key::f3:
            door_toggle_printer();
            return 1;
        case key::f7:
            door_toggle_caller_alarm();
            return 1;
        case key::f4:
            door_toggle_page_bell();
            return 1;
        default:
            return 0;
    }
}

void door_chat() {
    door_clear_screen();
    door_time_string(door_state.time_now);
    door_puts_list(chat_help_text, chat_active_text, door_state.time_now, nullptr);
    door_putc('.');
    door_newline();

    // The caller's byte first, then the sysop's key; only the sysop's ESC ends the chat. No time
    // check runs here: the tick hook still watches the carrier and the keyboard.
    while (door_state.exit_requested == 0) {
        const uint16_t from_caller = door_get_remote_key();
        if (from_caller != 0) chat_echo(from_caller);
        const uint16_t from_sysop = door_get_local_key();
        if (from_sysop == 0) continue;
        if (from_sysop == esc) break;
        chat_echo(from_sysop);
    }

    door_time_string(door_state.time_now);
    door_clear_screen();
    door_puts_list(chat_ended_text, door_state.time_now, nullptr);
    door_putc('.');
}

ShellContext door_shell_prepare() {
    door_newline();
    {
        // no carrier sampling, no idle count and no redraw request while the sysop is away
        InterruptGuard guard;
        tick_state.tick_hook_suspended = 1;
    }
    // the child has the whole screen, status rows included
    local_window_full();
    ShellContext context;
    context.attribute = local_attribute();
    context.comspec = pc::dos::getenv("COMSPEC");
    return context;
}

void door_shell_resume(uint8_t attribute) {
    local_set_attribute(attribute);
    {
        InterruptGuard guard;
        tick_state.tick_hook_suspended = 0;
        // the child may have left the FIFO off
        door_serial_restore_fifo();
    }
    door_status_clear();
    door_status_refresh();
    door_newline();
}

void door_shell() {
    door_newline();
    door_puts(shell_standby_text);
    const ShellContext context = door_shell_prepare();
    // The interpreter runs with no arguments of its own; it cannot be started, or fails: the
    // sysop is back either way and the caller is told so.
    if (context.comspec != nullptr && context.comspec[0] != 0) {
        const char* const argv[] = {context.comspec, nullptr};
        run_interpreter(argv);
    }
    door_shell_resume(context.attribute);
    door_puts_list(shell_return_text, door_state.caller_first_name, nullptr);
    door_putc('.');
    door_newline();
}

int door_run_command(const char* command_line) {
    const ShellContext context = door_shell_prepare();
    // As system() does: the interpreter from COMSPEC with its one-command switch and the command
    // line as one argument; -1 when there is no interpreter to run.
    int result = -1;
    const bool have_interpreter = context.comspec != nullptr && context.comspec[0] != 0;
    if (command_line == nullptr) {
        result = have_interpreter ? 1 : 0;
    } else if (have_interpreter) {
        const char* const argv[] = {context.comspec, run_one_command_switch, command_line, nullptr};
        result = run_interpreter(argv);
    }
    door_shell_resume(context.attribute);
    return result;
}
