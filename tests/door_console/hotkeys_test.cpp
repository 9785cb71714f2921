#include "console_fixture.h"

namespace door_console_test {
namespace {

// Both lines are compared byte for byte with what the caller receives. JOHN is the
// caller_first_name that boot() sets, not the full caller_name.
constexpr char standby_line[] = "Sysop has exited to DOS, please standby ...";
constexpr char return_line[] = "Sysop has returned. Thanks for waiting, JOHN.";

// ---- the dispatcher ----

struct KindCase {
    const char* name;
    DropFileKind kind;
    bool flag_keys;  // Alt-N, Alt-X, F3, F4, F7
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class DispatcherByKind : public ConsoleTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DispatcherByKind, carries_out_the_hot_keys_of_its_drop_file_kind) {
    door_state.drop_file_kind = GetParam().kind;
    start_call(Connection::local_caller);

    // F5 starts no child here, because boot() removes COMSPEC from the environment.
    for (uint8_t key : {scan::f5, scan::f8, scan::alt_h}) {
        EXPECT_EQ(door_sysop_key(code_of(key)), 1) << "scan " << int(key);
    }
    EXPECT_EQ(door_state.sysop_return_requested, 1);
    // The Esc must be in the buffer before F10 is dispatched, since door_sysop_key does not return
    // until the chat is over.
    sysop_presses(scan::esc, 27);  // ends the chat at once
    EXPECT_EQ(door_state.exit_requested, 1);
    // F8 left this request set; it is cleared so that the keys after it start without a pending
    // exit.
    door_state.exit_requested = 0;
    EXPECT_EQ(door_sysop_key(code_of(scan::f10)), 1);
    EXPECT_EQ(door_sysop_key(code_of(scan::f9)), 1);
    EXPECT_EQ(door_state.local_display, 0);
    // The second F9 turns the display on again before the flag keys are tried.
    EXPECT_EQ(door_sysop_key(code_of(scan::f9)), 1);

    // One number serves as return value and as flag value: a single press takes a flag from 0 to
    // 1, and a refused key returns 0 and leaves the flag at 0.
    const uint16_t expected = GetParam().flag_keys ? 1 : 0;
    for (uint8_t key : {scan::alt_x, scan::alt_n, scan::f3, scan::f7, scan::f4}) {
        EXPECT_EQ(door_sysop_key(code_of(key)), expected) << "scan " << int(key);
    }
    EXPECT_EQ(door_state.printer_on, expected);
    EXPECT_EQ(door_state.caller_alarm, expected);
    EXPECT_EQ(door_state.page_bell, expected);
    // Bytes 2-7 hold the pairs of F3, F4 and F7 in that order. Bytes 0-1 are left out because F9
    // has written its own pair there.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()) + 2, 6), expected ? "-1-1-1" : "      ");

    EXPECT_EQ(door_sysop_key(code_of(scan::f1)), 0);
    EXPECT_EQ(door_sysop_key(0x4800), 0);  // cursor up
}

INSTANTIATE_TEST_SUITE_P(Kinds, DispatcherByKind,
                         ::testing::Values(KindCase{"pcboard", DropFileKind::pcboard, true},
                                           KindCase{"dorinfo", DropFileKind::dorinfo, true},
                                           KindCase{"generic", DropFileKind::generic, true},
                                           KindCase{"callinfo", DropFileKind::callinfo, false},
                                           KindCase{"door_sys", DropFileKind::door_sys, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// sysop_next_choice is 0 after Alt-N, 1 after Alt-X and 2 once another key has made the console
// forget the letter.
TEST_F(ConsoleTest, only_alt_n_and_alt_x_choose_a_letter_and_most_other_keys_forget_it) {
    start_call(Connection::local_caller);
    door_sysop_key(code_of(scan::alt_n));
    EXPECT_EQ(sysop_next_choice, 0);
    // these four leave the choice alone
    door_sysop_key(code_of(scan::f9));
    door_sysop_key(code_of(scan::f9));
    door_sysop_key(code_of(scan::f5));
    sysop_presses(scan::esc, 27);
    door_sysop_key(code_of(scan::f10));
    door_sysop_key(code_of(scan::f8));
    EXPECT_EQ(sysop_next_choice, 0);

    // F1 is no hot key and the dispatcher returns 0 for it, yet it still resets the choice to 2.
    door_sysop_key(code_of(scan::f1));
    EXPECT_EQ(sysop_next_choice, 2);
    door_sysop_key(code_of(scan::alt_x));
    EXPECT_EQ(sysop_next_choice, 1);
    door_sysop_key(code_of(scan::alt_h));
    EXPECT_EQ(sysop_next_choice, 2);
}

struct EditorCase {
    const char* name;
    DropFileKind kind;
    const char* line;
    uint16_t printer_on;
};
void PrintTo(const EditorCase& c, std::ostream* os) {
    *os << c.name;
}

class F3InTheLineEditor : public ConsoleTest, public ::testing::WithParamInterface<EditorCase> {};

// All five keys wait in the buffer before the editor starts. Under callinfo F3 finishes the line,
// so the result is "ab" and the c is not part of it; under pcboard F3 toggles the printer and
// editing goes on to "abc".
TEST_P(F3InTheLineEditor, is_a_hot_key_only_where_the_drop_file_has_the_flag) {
    door_state.drop_file_kind = GetParam().kind;
    start_call(Connection::local_caller);
    sysop_presses(scan::a, 'a');
    sysop_presses(scan::b, 'b');
    sysop_presses(scan::f3);
    sysop_presses(scan::c, 'c');
    sysop_presses(scan::enter, 13);
    // Room for the 20 characters asked for and the terminating NUL.
    char line[21];
    door_input_line(line, 20);
    EXPECT_STREQ(line, GetParam().line);
    EXPECT_EQ(door_state.printer_on, GetParam().printer_on);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, F3InTheLineEditor,
    ::testing::Values(EditorCase{"callinfo_completes_the_line", DropFileKind::callinfo, "ab", 0},
                      EditorCase{"pcboard_toggles_the_printer", DropFileKind::pcboard, "abc", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, f8_makes_the_wait_return_with_the_sysop_request) {
    start_call(Connection::carrier);
    // The key has to arrive while door_wait_key is already running, so the timer tick pushes it
    // two machine seconds later. The time check at the end shows that the wait did not return
    // early.
    sysop_presses_at(machine().now_ns() + 2 * seconds, scan::f8);
    EXPECT_EQ(door_wait_key(), 1);
    EXPECT_EQ(door_state.sysop_return_requested, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
    EXPECT_GE(machine().now_ns(), 2 * seconds);
}

TEST_F(ConsoleTest, the_callers_nul_and_f10_never_start_chat) {
    start_call(Connection::carrier);
    const std::size_t before = received().size();
    // NUL and 0x44 are the character and scan code of F10, here sent as two serial bytes. The
    // explicit length 2 keeps the NUL in the string.
    caller().send(std::string("\0\x44", 2));
    EXPECT_EQ(door_wait_key(), 13);
    EXPECT_EQ(received().substr(before).find("chat"), std::string::npos);
}

// ---- chat ----

TEST_F(ConsoleTest, chat_shows_both_sides_on_both_screens_until_the_sysops_esc) {
    start_call(Connection::carrier);
    received();
    caller().clear_sent();
    const int64_t t0 = machine().now_ns();
    caller().send_at(t0 + 100 * ms, "hello\r");
    caller().send_at(t0 + 200 * ms, "\x1b");  // the caller's ESC is only shown
    sysop_presses_at(t0 + 300 * ms, 0x18, 'o');
    sysop_presses_at(t0 + 300 * ms, 0x25, 'k');
    sysop_presses_at(t0 + 300 * ms, scan::enter, 13);
    sysop_presses_at(t0 + 400 * ms, scan::f9);  // no hot key in chat: a new line
    sysop_presses_at(t0 + 1 * seconds, scan::esc, 27, true);

    EXPECT_EQ(door_sysop_key(code_of(scan::f10)), 1);

    EXPECT_EQ(received(),
              "\x1b[2J\x1b[H"
              "Press (ESC) to end chat mode. Sysop chat active at 10:00:00.\r\n"
              "hello\r\n"
              "\x1b"
              "ok\r\n"
              "\r\n"
              "\x1b[2J\x1b[H"
              "\r\nSysop chat ended at 10:00:01.");
    EXPECT_EQ(door_state.local_display, 1);

    // what the sysop saw when pressing ESC
    ASSERT_EQ(photographed_rows.size(), 25u);
    int opening = -1;
    for (int row = 0; row < 23; ++row) {
        if (photographed_rows[row].rfind("Press (ESC) to end chat mode. Sysop chat active at 10:00:00.", 0) ==
            0) {
            opening = row;
        }
    }
    ASSERT_GE(opening, 0);
    EXPECT_EQ(fit("hello", 80), photographed_rows[opening + 1]);
    EXPECT_EQ(photographed_rows[opening + 2].substr(1, 2), "ok");

    // afterwards: the screen cleared, the closing line on it, the status rows untouched
    bool closing_shown = false;
    for (int row = 1; row <= 23; ++row) closing_shown |= trimmed_row(row) == "Sysop chat ended at 10:00:01.";
    EXPECT_TRUE(closing_shown);
    EXPECT_EQ(machine().row_text(24).substr(45, 10), "ALT-H=Help");
}

TEST_F(ConsoleTest, carrier_loss_ends_chat) {
    start_call(Connection::carrier);
    caller().set_dcd(false);
    // With no Esc queued, the tick hook has to end this chat. Ten samples 9 ticks apart are 90
    // ticks, about 4.9 seconds at 18.2 ticks per second, which fits under the 6 second limit
    // below.
    EXPECT_EQ(door_sysop_key(code_of(scan::f10)), 1);
    EXPECT_EQ(door_state.carrier_lost, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
    // the tick hook samples every 9 ticks and gives up at the tenth miss
    EXPECT_LT(machine().now_ns(), 6 * seconds);
}

// ---- the shell ----

TEST_F(ConsoleTest, shell_without_comspec_shows_the_standby_and_return_lines) {
    start_call(Connection::carrier);
    received();
    caller().clear_sent();
    EXPECT_EQ(door_sysop_key(code_of(scan::f5)), 1);
    EXPECT_EQ(received(), std::string("\r\n") + standby_line + "\r\n\r\n" + return_line + "\r\n");
    EXPECT_EQ(tick_state.tick_hook_suspended, 0);
    // Counted from zero, 22 is row 23, so the caller's text again stops above the two status rows.
    EXPECT_EQ(caller_window.bottom, 22);
}

// Watches DOS console output from above the door's own hook: is the tick hook suspended while a
// child program writes?
struct OutputProbe {
    int while_suspended = 0;
    int while_running = 0;
};
OutputProbe probe;
pc::Handler dos_below_probe = nullptr;

// Function 02h of INT 21h writes one character. The handler counts the call by the state of the
// tick hook and must then chain, or the character would never reach the handlers below.
void probe_dos(pc::Regs& regs) {
    if (regs.ah() == 0x02) ++(tick_state.tick_hook_suspended ? probe.while_suspended : probe.while_running);
    pc::chain(dos_below_probe, regs);
}

TEST_F(ConsoleTest, shell_runs_comspec_with_the_hook_suspended_and_redraws_the_status_rows) {
    const std::string shell = scratch.shell("shell", {30, "child line $i args=$#", 9});
    pc::test::set_env("COMSPEC", shell);
    std::strcpy(door_state.node_number, "1");
    start_call(Connection::carrier);
    const std::string row24 = machine().row_text(23);
    const std::string row25 = machine().row_text(24);
    probe = {};
    dos_below_probe = pc::dos::get_vector(0x21);
    pc::dos::set_vector(0x21, probe_dos);
    received();
    caller().clear_sent();

    EXPECT_EQ(door_sysop_key(code_of(scan::f5)), 1);

    // the child wrote its 30 lines (with no arguments) while the hook was suspended
    EXPECT_GE(probe.while_suspended, 30 * 15);
    EXPECT_EQ(probe.while_running, 0);
    int child_rows = 0;
    for (int row = 1; row <= 23; ++row) {
        const std::string text = trimmed_row(row);
        child_rows += text.rfind("child line", 0) == 0 && text.ends_with(" args=0");
    }
    EXPECT_GE(child_rows, 15);
    // the child scrolled the whole screen; the status rows are drawn again
    EXPECT_EQ(machine().row_text(23).substr(0, 68), row24.substr(0, 68));
    EXPECT_EQ(machine().row_text(24), row25);
    EXPECT_EQ(machine().cell_attr(23, 10), 0x70);
    EXPECT_EQ(tick_state.tick_hook_suspended, 0);
    EXPECT_EQ(caller_window.bottom, 22);
    // none of the child's output went to the caller
    EXPECT_EQ(received(), std::string("\r\n") + standby_line + "\r\n\r\n" + return_line + "\r\n");
}

TEST_F(ConsoleTest, shell_gives_the_fifo_back_after_the_child) {
    start_call(Connection::carrier);
    ASSERT_EQ(serial_port.fifo_burst, 15);
    // a child that turned the FIFO off, as some terminal programs do
    const ShellContext context = door_shell_prepare();
    // Writing base + 2 reaches the FIFO control register, while reading it gives the interrupt
    // identification, whose top two bits are both set when a 16550A has its FIFO enabled.
    pc::outb(static_cast<uint16_t>(serial_port.base + 2), 0x00);
    EXPECT_EQ(pc::inb(static_cast<uint16_t>(serial_port.base + 2)) & 0xC0, 0x00);
    door_shell_resume(context.attribute);
    EXPECT_EQ(pc::inb(static_cast<uint16_t>(serial_port.base + 2)) & 0xC0, 0xC0);
}

TEST_F(ConsoleTest, run_command_hands_the_line_to_the_interpreter_and_returns_its_result) {
    const std::string shell = scratch.shell("shell", {1, "args:$1|$2|$#", 3});
    start_call(Connection::local_caller);
    local_set_attribute(0x0E);

    EXPECT_EQ(door_run_command("dir c:\\*.* ; echo x"), -1);  // no interpreter
    EXPECT_EQ(door_run_command(nullptr), 0);

    pc::test::set_env("COMSPEC", shell);
    EXPECT_EQ(door_run_command(nullptr), 1);
    EXPECT_EQ(door_run_command("dir c:\\*.* ; echo x"), 3);
    bool shown = false;
    for (int row = 1; row <= 23; ++row) shown |= trimmed_row(row) == "args:/C|dir c:\\*.* ; echo x|2";
    EXPECT_TRUE(shown);
    EXPECT_EQ(local_attribute(), 0x0E);
    EXPECT_EQ(tick_state.tick_hook_suspended, 0);
}

}  // namespace
}  // namespace door_console_test
