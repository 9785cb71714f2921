// The call from start-up to shut-down: choosing and reading the drop file, the start-up failures,
// the exit messages, and the drop file handed back to the board on every way out.
#include <iostream>

#include "door/call/drop_files.h"
#include "door_call_fixture.h"
#include "support/host_signals.h"
#include "support/notice_sink.h"

using namespace door_test;
namespace mode = pc::dos::open_mode;

namespace {

// The ANSI colour sequence for bold magenta on black. It is expected in front of the exit message
// for callers with graphics and left out for the others.
constexpr const char* bright_magenta = "\x1b[1;35;40m";

// A snapshot of the timer, video, DOS and Ctrl-Break interrupt vectors. Taken before start-up and
// compared afterwards, it shows whether hooks were installed and whether they were removed; the
// defaulted comparison covers the four handlers together.
struct Vectors {
    pc::Handler v08, v10, v21, v23;
    static Vectors now() {
        return {pc::dos::get_vector(0x08), pc::dos::get_vector(0x10), pc::dos::get_vector(0x21),
                pc::dos::get_vector(0x23)};
    }
    bool operator==(const Vectors&) const = default;
};

// Drives the door through start() and door_shutdown() on the simulated machine. start() gives
// nullopt when the call may go on and an exit code when it may not. Tests then alter door_state or
// the line, shut down, and check what the caller received, what the screen shows and which vectors
// are in place.
class LifecycleTest : public DoorCallTest {
  protected:
    // A caller on COM1 with carrier, from a new-layout PCBOARD.SYS.
    void start_pcboard_call(PcboardSysImage image = pcboard_sys_image().connect("14400").port('1')) {
        write_file("PCBOARD.SYS", image);
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // checks would still run.
        ASSERT_EQ(start("pcboard.sys"), std::nullopt);
        ASSERT_EQ(serial_port.open, 1);
        (void)received();  // what start-up sent, out of the way
        // Later tests compare the caller's received text as a whole, so output from start-up must
        // not be mixed with it.
        caller().clear_sent();
    }
    bool contains(const std::string& haystack, const std::string& needle) {
        return haystack.find(needle) != std::string::npos;
    }
};

TEST_F(LifecycleTest, each_drop_file_kind_is_chosen_by_its_path_and_read) {
    // The argument is the DOS path given to the door, and file is the same place as the test
    // writes it. NODE2.DAT contains none of the known drop file names and is read as DOOR.SYS,
    // which makes that layout the fallback.
    struct Case {
        const char* argument;
        const char* file;
        std::string contents;
        DropFileKind kind;
        const char* name;
        const char* node;
    } cases[] = {
        {"C:\\BBS\\PCBOARD.SYS", "BBS/PCBOARD.SYS", pcboard_sys_image().connect("Local").node(7).text(),
         DropFileKind::pcboard, "JOHN PUBLIC", "7"},
        {"C:\\BBS\\CALLINFO.BBS", "BBS/CALLINFO.BBS", callinfo_file().line(2, "5").text(),
         DropFileKind::callinfo, "JOHN Q PUBLIC", "7"},
        {"C:\\BBS\\DORINFO1.DEF", "BBS/DORINFO1.DEF", dorinfo_file().line(4, "COM0").text(),
         DropFileKind::dorinfo, "JOHN PUBLIC", "1 "},
        {"C:\\BBS\\DOOR.SYS", "BBS/DOOR.SYS", door_sys_file().line(1, "COM0:").text(), DropFileKind::door_sys,
         "JOHN Q PUBLIC", "1"},
        {"c:\\bbs\\node2.dat", "BBS/NODE2.DAT", door_sys_file().line(1, "COM0:").line(4, "2").text(),
         DropFileKind::door_sys, "JOHN Q PUBLIC", "2"},
        // the first name found decides, wherever it stands in the path
        {"c:\\dorinfo1\\pcboard.sys", "DORINFO1/PCBOARD.SYS", pcboard_sys_image().connect("Local").text(),
         DropFileKind::pcboard, "JOHN PUBLIC", "1"},
    };
    for (const auto& c : cases) {
        boot();
        write_file(c.file, c.contents);
        // Taken after boot, so that it describes the machine this round runs on.
        Vectors before = Vectors::now();
        ASSERT_EQ(start(c.argument), std::nullopt) << c.argument << "\n" << screen();
        EXPECT_EQ(door_state.drop_file_kind, c.kind) << c.argument;
        EXPECT_STREQ(door_state.caller_name, c.name) << c.argument;
        EXPECT_STREQ(door_state.node_number, c.node) << c.argument;
        EXPECT_EQ(door_state.local_mode, 1) << c.argument;
        EXPECT_FALSE(caller().touched()) << c.argument << ": a local call touches no UART";
        EXPECT_NE(Vectors::now(), before) << c.argument << ": the hooks are installed in local mode too";
        door_shutdown();
        // Shut-down must put back the four vectors even though no port was opened.
        EXPECT_EQ(Vectors::now(), before) << c.argument;
    }
    // Holds for the last case in the table: its path was given in lower case and is kept in upper
    // case.
    EXPECT_STREQ(door_state.drop_file_path, "C:\\DORINFO1\\PCBOARD.SYS");
}

TEST_F(LifecycleTest, start_up_failures_end_with_exit_code_1_before_any_hook) {
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        const char* third;
        bool use_users_file;
        std::size_t memory;
        const char* message;
    } cases[] = {
        {"no first argument", nullptr, nullptr, nullptr, false, 0, "ERROR: Unable to open:"},
        {"drop file missing", "DORINFO2.DEF", nullptr, nullptr, false, 0,
         "ERROR: Unable to open: DORINFO2.DEF"},
        {"caller past the end of USERS", "DOOR.SYS", "USERS", nullptr, true, 0, "Error reading USERS"},
        {"no USERS argument", "DOOR.SYS", nullptr, nullptr, true, 0, "Unable to open USERS file!"},
        {"port argument with one colon", "DOOR.SYS", nullptr, "PORT:03F8", false, 0,
         "Error in \"PORT\" usage: PORT:03F8:4"},
        {"port argument with three colons", "DOOR.SYS", nullptr, "PORT:03F8:4:1", false, 0,
         "Error in \"PORT\" usage: PORT:03F8:4"},
        {"port argument in second place", "DOOR.SYS", "port:3f8", nullptr, false, 0,
         "Error in \"PORT\" usage: PORT:03F8:4"},
        {"interrupt line the driver cannot serve", "DOOR.SYS", nullptr, "PORT:03F8:9", false, 0,
         "Error in \"PORT\" usage: PORT:03F8:4"},
        {"no memory for the display buffer", "PCBOARD.SYS", nullptr, nullptr, false, 1024,
         "Unable to allocate memory"},
        // a local call would leave the caller waiting on the line, unanswered
        {"port line naming no port", "NOPORT.SYS", nullptr, nullptr, false, 0,
         "ERROR: No port (COMn, COM0 or LOCAL) in: NOPORT.SYS"},
    };
    for (const auto& c : cases) {
        pc::MachineConfig config;
        // A memory size of 0 in the table means the machine's default.
        if (c.memory) config.dos_memory_bytes = c.memory;
        boot(std::move(config));
        write_file("DOOR.SYS", door_sys_file().line(26, "4"));
        write_file("NOPORT.SYS", door_sys_file().line(1, "MODEM"));
        // with the local display off, which must not hide a start-up failure
        write_file("PCBOARD.SYS", pcboard_sys_image().display(false));
        write_file("USERS", users_record().text() + users_record().text() + users_record().text());
        // With this off, a missing second argument is no error. That is how the port cases reach
        // the port message without naming a USERS file.
        door_state.use_users_file = c.use_users_file;
        Vectors before = Vectors::now();
        EXPECT_EQ(start(c.first, c.second, c.third), 1) << c.what;
        // the message fills a row of its own
        EXPECT_TRUE(contains("\n" + screen(), std::string("\n") + c.message + "\n")) << c.what << "\n"
                                                                                     << screen();
        // Unchanged vectors and an untouched UART show that the failure came before anything was
        // installed that would need undoing.
        EXPECT_EQ(Vectors::now(), before) << c.what;
        EXPECT_FALSE(caller().touched()) << c.what;
    }
}

// SIGTERM or SIGINT while a telnet line waits for its caller: the break is left for DOS to act on
// when the wait, inside the first access of the port, gives up.
class BreakWhileAnswering : public pc::TestLine {
  public:
    // The base class goes first so that touched() reports the access; the break is then requested
    // while that access is still in progress.
    void touch() override {
        pc::TestLine::touch();
        pc::Machine::current().request_break();
    }
};

TEST_F(LifecycleTest, a_break_before_start_up_has_finished_ends_with_1_not_as_a_success) {
    pc::MachineConfig config;
    // The line is part of the machine's configuration, so it has to be in place before boot. Index
    // 0 is COM1, the port named in the drop file.
    config.com[0].line = std::make_unique<BreakWhileAnswering>();
    boot(std::move(config));
    write_file("DOOR.SYS", door_sys_file().line(1, " COM1: "));
    Vectors before = Vectors::now();
    // The break must give a failure code here, not nullopt, and the check of the vectors below
    // shows that start-up left no hook behind.
    EXPECT_EQ(start("DOOR.SYS"), 1);
    EXPECT_TRUE(caller().touched()) << "the port was answered: its line names COM1 with blanks around it";
    EXPECT_EQ(Vectors::now(), before);
}

TEST_F(LifecycleTest, once_start_up_has_finished_a_break_is_the_doors_orderly_end) {
    write_file("DOOR.SYS", door_sys_file().line(1, "COM1:"));
    // Saved before start-up replaces the handler, for the comparison after shut-down.
    const pc::Handler board_break = pc::dos::get_vector(0x23);
    ASSERT_EQ(start("DOOR.SYS"), std::nullopt);
    machine().request_break();
    (void)received();
    // The door's own break handler turns the break into a request to exit, so the program goes on
    // to the regular shut-down.
    EXPECT_EQ(door_state.exit_requested, 1);
    door_shutdown();
    EXPECT_EQ(pc::dos::get_vector(0x23), board_break) << "the board's routine comes back with the port";
}

TEST_F(LifecycleTest, the_port_argument_in_third_place_wins_over_the_second) {
    write_file("DOOR.SYS", door_sys_file().line(1, "COM0:"));
    ASSERT_EQ(start("DOOR.SYS", "PORT:02F8:3", "PORT:03E8:5"), std::nullopt);
    EXPECT_EQ(serial_port.base, 0x3E8);
    EXPECT_EQ(serial_port.vector, 13);
    EXPECT_EQ(serial_port.irq_mask, 0x20);
    EXPECT_EQ(door_state.port_override, 1);
    door_shutdown();
}

TEST_F(LifecycleTest, a_caller_on_a_port_override_is_served_there) {
    // COM1's UART at its usual place, named by the argument rather than by the drop file's COM4
    write_file("DOOR.SYS", door_sys_file().line(1, "COM4:"));
    ASSERT_EQ(start("DOOR.SYS", nullptr, "PORT:3F8:4"), std::nullopt);
    EXPECT_EQ(serial_port.open, 1);
    caller().clear_sent();
    door_shutdown();
    // The goodbye reaches the caller attached to COM1, which proves that the override decided the
    // port and not the COM4 of the drop file.
    EXPECT_TRUE(contains(received(), "Returning to system"));
}

TEST_F(LifecycleTest, a_port_argument_serves_a_callinfo_caller_whose_port_line_says_com0) {
    write_file("CALLINFO.BBS", callinfo_file().line(2, "3").line(30, "COM0"));
    ASSERT_EQ(start("CALLINFO.BBS", "PORT:03F8:4"), std::nullopt);
    EXPECT_EQ(door_state.local_mode, 0);
    EXPECT_EQ(door_state.port_override, 1);
    EXPECT_EQ(serial_port.base, 0x3F8);
    EXPECT_EQ(serial_port.open, 1);
    EXPECT_TRUE(caller().touched());
    door_shutdown();
}

TEST_F(LifecycleTest, users_lookup_replaces_the_callers_record_from_door_sys) {
    // Record number 2 selects the second USERS record, whose name and city differ from the first,
    // so a lookup off by one would show.
    write_file("DOOR.SYS", door_sys_file().line(1, "COM0:").line(26, "2"));
    write_file("USERS", users_record().text() + users_record().name("MARY MAJOR").city("DECATUR").text());
    door_state.use_users_file = 1;
    ASSERT_EQ(start("DOOR.SYS", "USERS"), std::nullopt);
    EXPECT_STREQ(door_state.caller_record.name, "MARY MAJOR");
    EXPECT_STREQ(door_state.caller_record.city, "DECATUR");
    // The file stays open during the call; shut-down closes it and resets the handle to -1, and
    // the exclusive open at the end confirms the close.
    EXPECT_GE(door_state.users_file_handle, 0);
    door_shutdown();
    EXPECT_EQ(door_state.users_file_handle, -1);
    int handle = -1;
    EXPECT_EQ(pc::dos::open("USERS", mode::read_write | mode::deny_all, handle), 0) << "USERS left open";
}

TEST_F(LifecycleTest, the_other_text_layouts_never_look_at_users) {
    write_file("DORINFO1.DEF", dorinfo_file().line(4, "COM0"));
    door_state.use_users_file = 1;
    // The USERS path does not exist, yet start-up succeeds: for this layout the option is switched
    // off before the file would be opened.
    ASSERT_EQ(start("DORINFO1.DEF", "NO-SUCH-USERS"), std::nullopt);
    EXPECT_EQ(door_state.use_users_file, 0);
    door_shutdown();
}

TEST_F(LifecycleTest, generic_sys_asks_the_caller_for_a_name_and_erases_the_question) {
    write_file("GENERIC.SYS", generic_file());
    // typed once the door listens
    caller().send_at(machine().now_ns() + 2 * seconds, "john smith\r");
    ASSERT_EQ(start("GENERIC.SYS"), std::nullopt);
    EXPECT_STREQ(door_state.caller_name, "JOHN SMITH");
    EXPECT_STREQ(door_state.caller_first_name, "JOHN");
    std::string sent = received();
    const std::string prompt = "Please enter first and last name (MAX 25) -> ";
    EXPECT_TRUE(contains(sent, "\r\n" + prompt)) << testing::PrintToString(sent);
    std::string erase;
    // Each character is wiped by backspace, blank, backspace: 10 for the typed name and 45 for the
    // prompt, 55 in one unbroken run.
    for (int i = 0; i < 10 + 45; ++i) erase += "\b \b";
    EXPECT_TRUE(contains(sent, erase)) << testing::PrintToString(sent);
    EXPECT_FALSE(contains(screen(), "Please enter")) << screen();
    // The name must not stay in the input line, where the door could take it for the caller's
    // first answer.
    EXPECT_EQ(input_line[0], 0);
    door_shutdown();
}

TEST_F(LifecycleTest, the_old_layout_counts_the_minutes_left_from_the_logon) {
    // an hour allowed, logged on at 09:30, the door starts at 10:00
    write_file("PCBOARD.SYS", old_pcboard_sys_image().connect("Loca").logon("09:30"));
    ASSERT_EQ(start("PCBOARD.SYS"), std::nullopt);
    EXPECT_EQ(door_state.minutes_allowed, 60);
    // 60 minutes allowed less the 30 that passed between 09:30 and 10:00.
    EXPECT_EQ(door_state.minutes_available, 30);
    door_shutdown();
}

TEST_F(LifecycleTest, each_reason_chooses_its_exit_message_and_the_later_test_wins) {
    // The tests run in the order sysop, keyboard, time, and each one that holds overwrites the
    // reason before it. With the three set, time wins; a preset reason of 5 survives only when
    // none of them is set.
    struct Case {
        const char* what;
        bool sysop, keyboard, time;
        uint8_t preset_reason;
        const char* message;
    } cases[] = {
        {"normal end", false, false, false, 0, "Returning to system, Please wait...      \r\n"},
        {"sysop", true, false, false, 0, "\r\n\aSysop has requested your return to the board..."},
        {"keyboard", false, true, false, 0, "\r\n\aAutomatic disconnect, Keyboard Timeout!"},
        {"time", false, false, true, 0, "\r\n\a Returning to system, time Expired!"},
        {"keyboard and time", false, true, true, 0, "\r\n\a Returning to system, time Expired!"},
        {"sysop and keyboard", true, true, false, 0, "\r\n\aAutomatic disconnect, Keyboard Timeout!"},
        {"all three", true, true, true, 0, "\r\n\a Returning to system, time Expired!"},
        {"logged off", false, false, false, 5, "Thanks for calling ...                   \r\n"},
        {"logged off, then the sysop", true, false, false, 5,
         "\r\n\aSysop has requested your return to the board..."},
    };
    for (bool ansi : {true, false}) {
        for (const auto& c : cases) {
            boot();
            start_pcboard_call(pcboard_sys_image().connect("14400").port('1').graphics(ansi ? 'Y' : 'N'));
            door_state.sysop_return_requested = c.sysop;
            door_state.keyboard_timed_out = c.keyboard;
            door_state.time_expired = c.time;
            // Set after start-up, to stand for what happened during the call.
            door_state.exit_reason = c.preset_reason;
            door_state.exit_requested = 1;
            door_shutdown();
            // What the caller gets is a new line, the colour when graphics are on, then the
            // message with its control characters. The comparison is exact, so any extra output
            // fails the test.
            std::string expected = std::string("\r\n") + (ansi ? bright_magenta : "") + c.message;
            EXPECT_EQ(received(), expected) << c.what << (ansi ? " (ANSI)" : " (plain)");
            EXPECT_EQ(door_state.exit_to_caller, 1);
            EXPECT_EQ(door_state.exit_requested, 1) << "given back after the close";
            // the local copy, without its control characters
            std::string visible = c.message;
            std::erase_if(visible, [](char ch) { return ch == '\r' || ch == '\n' || ch == '\a'; });
            // The two goodbyes are padded with blanks, which are cut here before the search:
            // "Returning to system, Please wait..." remains of the first. A leading blank, as in
            // the time message, is kept.
            visible.erase(visible.find_last_not_of(' ') + 1);
            EXPECT_TRUE(contains(screen(), visible)) << c.what << "\n" << screen();
        }
    }
}

TEST_F(LifecycleTest, an_exit_reason_past_the_table_says_the_plain_goodbye) {
    door_state.local_display = 1;
    door_state.exit_to_caller = 0;
    // Called without start-up, so the two switches above are set by hand: show it locally, send
    // nothing. Reason 9 has no message of its own and falls back to that of a normal end.
    door_show_exit_message(9);
    EXPECT_TRUE(contains(screen(), "Returning to system, Please wait...")) << screen();
    EXPECT_EQ(caller().received(), "");
}

TEST_F(LifecycleTest, a_lost_carrier_is_shown_locally_only_and_takes_the_modem_off_hook) {
    for (bool off_hook : {true, false}) {
        boot();
        door_state.offhook_on_carrier_loss = off_hook;
        start_pcboard_call(pcboard_sys_image().connect("14400").port('1').display(false));
        caller().set_dcd(false);
        // The flag is not set at the moment carrier drops; simulated time has to pass until the
        // door notices, here at most 20 seconds.
        ASSERT_TRUE(machine().advance_until([] { return door_state.carrier_lost == 1; }, 20 * seconds));
        EXPECT_EQ(door_state.exit_requested, 1);
        // Counted just before shut-down, so that changes of DTR made during start-up do not enter
        // the comparison.
        std::size_t dtr_changes = caller().dtr_changes().size();
        door_shutdown();
        EXPECT_FALSE(contains(received(), "CARRIER")) << "the caller is gone";
        EXPECT_EQ(door_state.exit_reason, 1);
        EXPECT_EQ(door_state.exit_to_caller, 0);
        // The drop file had switched the local display off. Shut-down turns it on again, or the
        // carrier message would be seen by nobody.
        EXPECT_EQ(door_state.local_display, 1);
        EXPECT_TRUE(contains(screen(), "CARRIER LOST!!")) << screen();
        // off-hook: DTR dropped and raised again before the command to the modem
        EXPECT_EQ(caller().dtr_changes().size() > dtr_changes, off_hook);
    }
}

TEST_F(LifecycleTest, a_lost_carrier_with_cts_held_low_empties_the_queue_and_keeps_the_reason) {
    door_state.offhook_on_carrier_loss = 1;
    start_pcboard_call(pcboard_sys_image().connect("14400").port('1').display(false));
    caller().set_cts(false);
    (void)door_modem_status();
    // Reading the modem status is what makes the door notice the low CTS. From then on, output
    // stays in the queue instead of going out.
    ASSERT_EQ(serial_port.cts_blocked, 1);
    door_puts("queued behind CTS");
    ASSERT_GT(serial_port.tx_count, 0);
    // The flags are set directly, so no time passes between filling the queue and shutting down.
    door_state.carrier_lost = 1;
    door_state.exit_requested = 1;
    std::size_t dtr_changes = caller().dtr_changes().size();
    door_shutdown();
    // Waiting for the queue to drain would not end while CTS is low, so its contents are thrown
    // away.
    EXPECT_EQ(serial_port.tx_count, 0);
    EXPECT_EQ(serial_port.remote_paused, 0);
    // The carrier-loss steps are skipped here: the reason stays 0, the display stays off, and the
    // modem is not taken off hook although the option is set.
    EXPECT_EQ(door_state.exit_reason, 0);
    EXPECT_EQ(door_state.local_display, 0);
    EXPECT_EQ(caller().dtr_changes().size(), dtr_changes) << "no off-hook";
    EXPECT_FALSE(contains(received(), "queued behind CTS"));
    EXPECT_FALSE(contains(screen(), "CARRIER LOST")) << screen();
}

// ---- the goodbye to a caller who takes nothing ----

// From the timer tick: a hang-up at a chosen machine time, and a watchdog that ends a drain still
// running long past its bound (it would otherwise run for some 19 minutes of machine time).
int64_t sighup_at_ns = pc::never_ns;
int64_t watchdog_at_ns = pc::never_ns;
bool watchdog_fired = false;
pc::Handler timer_below_script = nullptr;
void timer_script(pc::Regs& regs) {
    const int64_t now = pc::Machine::current().now_ns();
    if (now >= sighup_at_ns) {
        sighup_at_ns = pc::never_ns;
        pc::test::host_says_the_caller_hung_up();
    }
    if (now >= watchdog_at_ns) {
        watchdog_at_ns = pc::never_ns;
        watchdog_fired = true;
        door_state.exit_requested = 1;
    }
    pc::chain(timer_below_script, regs);
}

// Output stalled over a full queue: the caller holds XOFF, or the line pushes back (CTS low: a
// handed-over socket that nobody reads). An ordinary end drains by the rule, five stalled attempts
// of one 55 ms pause for every byte queued; after a stop or a hang-up the door waits no longer
// than the goodbye alone would take (68 bytes at most with its newline and colour: 18.7 s).
TEST_F(LifecycleTest, a_stop_or_a_hang_up_over_stalled_output_ends_within_the_goodbye_s_bound) {
    enum class Stall { xoff, cts };
    enum class End { sysop, sigterm, sighup, sighup_while_draining };
    constexpr double pause_s = 0.055;
    constexpr double goodbye_bound_s = 5 * 68 * pause_s;
    struct Case {
        const char* what;
        Stall stall;
        End end;
        uint16_t queued;
        double at_least_s;
        double below_s;
    } cases[] = {
        // the sysop request's goodbye is 62 bytes after those queued
        {"F8, XOFF held", Stall::xoff, End::sysop, 300, 5 * 362 * pause_s, 5 * 363 * pause_s},
        {"F8, CTS low", Stall::cts, End::sysop, 300, 5 * 362 * pause_s, 5 * 363 * pause_s},
        {"SIGTERM, XOFF held", Stall::xoff, End::sigterm, 4095, 0, goodbye_bound_s + 0.5},
        {"SIGTERM, CTS low", Stall::cts, End::sigterm, 4095, 0, goodbye_bound_s + 0.5},
        // the caller is gone: nothing is drained
        {"SIGHUP, XOFF held", Stall::xoff, End::sighup, 4095, 0, 0.1},
        {"SIGHUP, CTS low", Stall::cts, End::sighup, 4095, 0, 0.1},
        // the caller hangs up 2 s into the drain of an ordinary end: the carrier is found gone
        // within ten samples of it, some 5 s
        {"SIGHUP during the drain, XOFF held", Stall::xoff, End::sighup_while_draining, 4095, 2.0, 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!pc::test::host_has_hang_up_signal() &&
            (c.end == End::sighup || c.end == End::sighup_while_draining)) {
            std::cout << "not on this host, which sends no hang-up signal: " << c.what << "\n";
            continue;
        }
        boot();
        // below the door's tick hook, which chains to it
        sighup_at_ns = watchdog_at_ns = pc::never_ns;
        watchdog_fired = false;
        timer_below_script = pc::dos::get_vector(0x08);
        pc::dos::set_vector(0x08, timer_script);
        start_pcboard_call();
        if (c.stall == Stall::xoff) {
            caller().send("\x13");
            ASSERT_TRUE(machine().advance_until([] { return serial_port.remote_paused == 1; }, seconds));
        } else {
            caller().set_cts(false);
        }
        door_serial_flush_tx();  // start-up's output has gone: the queue starts at its first slot
        while (serial_port.tx_count < c.queued) door_serial_put_byte('x');
        machine().advance(100 * ms);
        ASSERT_EQ(serial_port.tx_count, c.queued);

        switch (c.end) {
            case End::sysop:
            case End::sighup_while_draining:
                door_state.sysop_return_requested = door_state.exit_requested = 1;
                break;
            case End::sigterm:
                pc::test::host_asks_to_end();
                ASSERT_TRUE(machine().advance_until([] { return door_state.exit_requested == 1; }, seconds));
                break;
            case End::sighup:
                pc::test::host_says_the_caller_hung_up();
                ASSERT_TRUE(
                    machine().advance_until([] { return door_state.carrier_lost == 1; }, 6 * seconds));
                break;
        }
        if (c.end == End::sighup_while_draining) sighup_at_ns = machine().now_ns() + 2 * seconds;
        const int64_t start = machine().now_ns();
        watchdog_at_ns = start + static_cast<int64_t>((c.below_s + 30) * seconds);
        door_shutdown();
        const double took_s = (machine().now_ns() - start) / 1e9;
        EXPECT_FALSE(watchdog_fired) << "still draining after " << took_s << " s";
        EXPECT_GE(took_s, c.at_least_s);
        EXPECT_LT(took_s, c.below_s);
        EXPECT_EQ(serial_port.open, 0);
    }
}

// ---- the drop file handed back ----

class WriteBackTest : public LifecycleTest {
  protected:
    // What the call leaves for the board: the printer switched on and the sysop-next mark.
    void sysop_changes_during_the_call() {
        door_toggle_printer();
        door_sysop_next(0);
    }
};

TEST_F(WriteBackTest, every_way_out_hands_the_calls_changes_back_whole) {
    enum class Way { normal, sysop, keyboard, time, carrier, carrier_cts, sigterm, sighup };
    struct Case {
        const char* what;
        Way way;
    } cases[] = {{"normal end", Way::normal},
                 {"sysop request", Way::sysop},
                 {"keyboard time-out", Way::keyboard},
                 {"time expired", Way::time},
                 {"carrier lost", Way::carrier},
                 {"carrier lost with CTS low", Way::carrier_cts},
                 {"SIGTERM", Way::sigterm},
                 {"SIGHUP", Way::sighup}};
    for (const auto& c : cases) {
        if (!pc::test::host_has_hang_up_signal() && c.way == Way::sighup) {
            std::cout << "not on this host, which sends no hang-up signal: " << c.what << "\n";
            continue;
        }
        boot();
        auto image = pcboard_sys_image().connect("14400").port('1').credit(5).minutes_left(60).printer(false);
        start_pcboard_call(image);
        sysop_changes_during_the_call();
        machine().advance(3 * 60 * seconds);  // three minutes of the call pass without any wait
        switch (c.way) {
            case Way::normal:
                break;
            case Way::sysop:
                door_state.sysop_return_requested = door_state.exit_requested = 1;
                break;
            case Way::keyboard:
                door_state.keyboard_timed_out = door_state.exit_requested = 1;
                break;
            case Way::time:
                door_state.time_expired = door_state.exit_requested = 1;
                break;
            case Way::carrier:
                caller().set_dcd(false);
                break;
            case Way::carrier_cts:
                caller().set_cts(false);
                (void)door_modem_status();
                caller().set_dcd(false);
                break;
            case Way::sigterm:
                pc::test::host_asks_to_end();
                break;
            case Way::sighup:
                pc::test::host_says_the_caller_hung_up();
                break;
        }
        if (c.way == Way::carrier || c.way == Way::carrier_cts || c.way == Way::sighup) {
            ASSERT_TRUE(machine().advance_until([] { return door_state.carrier_lost == 1; }, 20 * seconds))
                << c.what;
        }
        if (c.way == Way::sigterm) {
            ASSERT_TRUE(machine().advance_until([] { return door_state.exit_requested == 1; }, 5 * seconds))
                << c.what;
        }
        door_shutdown();

        auto expected = image.printer(true).sysop_mark('N').credit(5);
        std::string file = file_bytes("PCBOARD.SYS");
        ASSERT_EQ(file.size(), 144u) << c.what;
        int16_t minutes_left =
            static_cast<int16_t>(static_cast<uint8_t>(file[109]) | static_cast<uint8_t>(file[110]) << 8);
        EXPECT_GE(minutes_left, 56) << c.what;
        EXPECT_LE(minutes_left, 57) << c.what;
        expected.put(109, file.substr(109, 2));
        EXPECT_EQ(file, expected.text()) << c.what;
        int handle = -1;
        EXPECT_EQ(pc::dos::open("PCBOARD.SYS", mode::read_write | mode::deny_all, handle), 0)
            << c.what << ": left open";
    }
}

TEST_F(WriteBackTest, the_old_layout_gets_its_credit_at_119_and_keeps_its_length) {
    auto image = old_pcboard_sys_image().connect("Loca").credit(-4);
    write_file("PCBOARD.SYS", image);
    ASSERT_EQ(start("PCBOARD.SYS"), std::nullopt);
    door_toggle_printer();
    door_shutdown();
    // The old layout gets the printer flag at offset 2 and its credit back, negative values
    // included. As the whole text is compared, a file lengthened to 144 bytes would fail.
    EXPECT_EQ(file_bytes("PCBOARD.SYS"), image.put(2, "-1").credit(-4).text());
}

TEST_F(WriteBackTest, the_time_credit_is_stored_with_what_the_call_added) {
    start_pcboard_call(pcboard_sys_image().connect("14400").port('1').credit(5));
    EXPECT_EQ(door_state.time_credit_saved, 5);
    // This counter holds just what the call adds; the 5 from the file is kept apart in
    // time_credit_saved. The sum, 5 + 3 = 8, is stored low byte first at offset 78.
    door_state.time_credit = 3;  // credit earned during the call
    door_shutdown();
    std::string file = file_bytes("PCBOARD.SYS");
    EXPECT_EQ(static_cast<uint8_t>(file[78]) | static_cast<uint8_t>(file[79]) << 8, 8);
}

TEST_F(WriteBackTest, a_caller_who_logged_off_leaves_no_caller_in_the_file) {
    auto image = pcboard_sys_image().connect("14400").port('1');
    start_pcboard_call(image);
    // Reason 5 means the caller logged off, so the caller's fields are blanked instead of updated.
    // The bytes before offset 9 stay as the board wrote them.
    door_state.exit_reason = 5;
    door_shutdown();
    std::string file = file_bytes("PCBOARD.SYS");
    EXPECT_EQ(file, image.fill(9, 119, ' ').text());
    // and the next door the board starts refuses the file
    boot();
    EXPECT_EQ(start("PCBOARD.SYS"), 1);
    EXPECT_TRUE(contains(screen(), "Error reading: PCBOARD.SYS")) << screen();
}

TEST_F(WriteBackTest, a_text_drop_file_is_never_written) {
    const std::string text = door_sys_file().line(1, "COM0:").text();
    write_file("DOOR.SYS", text);
    ASSERT_EQ(start("DOOR.SYS"), std::nullopt);
    // Toggling the printer gives the door a change it would save in a PCBOARD.SYS; here the text
    // must come back byte for byte.
    door_toggle_printer();
    door_shutdown();
    EXPECT_EQ(file_bytes("DOOR.SYS"), text);
    int handle = -1;
    EXPECT_EQ(pc::dos::open("DOOR.SYS", mode::read_write | mode::deny_all, handle), 0) << "left open";
}

TEST_F(WriteBackTest, a_write_back_that_fails_is_reported_and_shut_down_goes_on) {
    auto notices = std::make_shared<pc::test::NoticeSink>();
    pc::MachineConfig config;
    config.notices = notices;
    boot(std::move(config));
    auto image = pcboard_sys_image().connect("14400").port('1');
    start_pcboard_call(image);
    // the drop file's handle now refuses writes, as a full disk or a lost mount would
    const int handle = door_state.drop_file_handle;
    pc::dos::close(handle);
    write_file("READONLY", "x");
    int reopened = -1;
    ASSERT_EQ(pc::dos::open("READONLY", pc::dos::open_mode::read, reopened), 0);
    ASSERT_EQ(reopened, handle);
    door_shutdown();
    EXPECT_TRUE(contains(screen(), "Error writing: PCBOARD.SYS\n")) << screen();
    EXPECT_TRUE(contains(received(), "Returning to system, Please wait...")) << "shut-down went on";
    EXPECT_EQ(notices->text, "QUARVEL: Error writing: PCBOARD.SYS\n");
}

}  // namespace
