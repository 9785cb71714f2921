// The sysop's keys, sent to the door's terminal as the sysop's keyboard sends them.
#include <filesystem>

#include "e2e/harness/raw_caller.h"
#include "e2e/suite/door_call.h"

namespace e2e {
namespace {

using SysopKeys = DoorCall;

// Whether a process is still there (a zombie is not: it has ended, nobody has reaped it yet).
bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end_of_name = stat.rfind(") ");
    return end_of_name != std::string::npos && stat[end_of_name + 2] != 'Z';
}

TEST_F(SysopKeys, f8_at_a_prompt_sends_the_caller_back_to_the_board) {
    // An ASSERT that fails inside a helper only returns from that helper, so each helper call is
    // wrapped to stop the test as well.
    ASSERT_NO_FATAL_FAILURE(start_and_dial());
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    sysop.keys({"F8"});
    EXPECT_TRUE(caller_sees("Sysop has requested your return to the board...")) << caller.screen_text();
    // F8 leaves with the same code as a hang-up or signal at this prompt; a caller who types Q
    // here gives caller_quit instead.
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::exit_requested));
    EXPECT_TRUE(caller.line_closed());
}

TEST_F(SysopKeys, f9_blanks_the_local_screen_and_brings_it_back_while_the_call_goes_on) {
    ASSERT_NO_FATAL_FAILURE(start_and_dial());
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    ASSERT_TRUE(local_shows("Enter name of the file you want to restore:")) << sysop.screen();
    sysop.keys({"F9"});
    // The door handles the key in its own process, so the blanking is polled for rather than
    // checked once.
    ASSERT_TRUE(eventually([&] {
        return sysop.screen().find("Enter name of the file") == std::string::npos;
    })) << sysop.screen();
    EXPECT_EQ(sysop.screen().find("QUARVEL Tape Door 1.0"), std::string::npos) << "status rows still drawn";
    // the caller goes on meanwhile, unseen
    caller.type("NOFILE\r");
    // While the local screen is blank, only the caller's side can show that the dialogue moved on.
    // Waiting here also means the second F9 arrives during the wait for a key after the invalid
    // name.
    ASSERT_TRUE(caller_sees("Sorry you entered an invalid filename!")) << caller.screen_text();
    sysop.keys({"F9"});
    ASSERT_TRUE(local_shows("<Screen Display On>")) << sysop.screen();
    EXPECT_TRUE(local_shows("QUARVEL Tape Door 1.0")) << sysop.screen();
    // Offset 0 of the screen text is row 1, column 1, so finding the notice elsewhere fails too.
    EXPECT_EQ(sysop.screen().find("<Screen Display On>"), 0u) << "not in the top-left corner:\n"
                                                              << sysop.screen();
    EXPECT_EQ(caller.screen_text().find("Screen Display"), std::string::npos) << "the caller saw the switch";
    // The invalid name still waits for a key; until that is given the file-name prompt does not
    // return and Q would not be taken as its answer.
    ASSERT_NO_FATAL_FAILURE(answer("Press any key...", " "));
    ASSERT_NO_FATAL_FAILURE(answer("Enter name of the file you want to restore: ", "Q\r"));
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::caller_quit));
}

TEST_F(SysopKeys, f10_chat_carries_both_sides_to_both_screens_until_the_sysop_presses_esc) {
    ASSERT_NO_FATAL_FAILURE(start_and_dial());
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    sysop.keys({"F10"});
    ASSERT_TRUE(caller_sees("Press (ESC) to end chat mode. Sysop chat active at ")) << caller.screen_text();
    ASSERT_TRUE(local_shows("Sysop chat active at ")) << sysop.screen();

    caller.type("hello sysop\r");
    EXPECT_TRUE(local_shows("hello sysop")) << sysop.screen();
    EXPECT_TRUE(caller_sees("hello sysop")) << caller.screen_text();
    sysop.keys({"hi caller", "Enter"});
    EXPECT_TRUE(caller_sees("hi caller")) << caller.screen_text();
    EXPECT_TRUE(local_shows("hi caller")) << sysop.screen();
    // the caller's Esc is shown, not obeyed
    caller.type("\x1b");
    // Seeing this line arrive before the sysop's Esc keeps it inside the chat; a late remainder
    // would land at the file-name prompt.
    caller.type("still here\r");
    EXPECT_TRUE(local_shows("still here")) << sysop.screen();

    sysop.keys({"Escape"});
    ASSERT_TRUE(caller_sees("Sysop chat ended at ")) << caller.screen_text();
    EXPECT_TRUE(local_shows("Sysop chat ended at ")) << sysop.screen();
    // back in the wait that F10 interrupted: the file-name prompt takes the answer
    caller.type("Q\r");
    // This code also shows that no chat text was left in the input, since anything ahead of the Q
    // would have made it a different file name.
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::caller_quit));
}

TEST_F(SysopKeys, alt_h_steps_the_status_rows_through_help_and_the_serial_port_and_back) {
    ASSERT_NO_FATAL_FAILURE(start_and_dial());
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    ASSERT_TRUE(local_shows("ALT-H=Help")) << sysop.screen();
    sysop.keys({"M-h"});
    // Each page is awaited before the next Alt-H, so every press is tied to the page it brings up.
    ASSERT_TRUE(local_shows("Alt ->  N=Next X=DOS H=Com port status")) << sysop.screen();
    EXPECT_TRUE(local_shows("F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat")) << sysop.screen();
    sysop.keys({"M-h"});
    // No line option is passed here, so this is the rate of the default set-up, not the 115200
    // that the load tests ask for.
    ASSERT_TRUE(local_shows("DTE Baud: 38400")) << sysop.screen();
    EXPECT_TRUE(local_shows("16550A FIFO enabled")) << sysop.screen();
    // CTS is 1 because this caller keeps reading; it drops to 0 when a caller stops and the
    // connection fills.
    EXPECT_TRUE(local_shows("CTS: 1 DCD: 1")) << sysop.screen();
    sysop.keys({"M-h"});
    ASSERT_TRUE(local_shows("ALT-H=Help")) << sysop.screen();
    EXPECT_EQ(caller.screen_text().find("Alt ->"), std::string::npos) << "the caller saw the status rows";
    caller.type("Q\r");
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::caller_quit));
}

TEST_F(SysopKeys, alt_n_and_f3_reach_the_board_in_the_drop_file_written_back) {
    ASSERT_NO_FATAL_FAILURE(start_and_dial());
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    sysop.keys({"M-n"});
    sysop.keys({"F3"});
    ASSERT_TRUE(local_shows("(P)")) << sysop.screen();
    // the mark stands in row 24, column 74
    ASSERT_TRUE(eventually([&] {
        std::string screen = sysop.screen();
        std::size_t row24 = 0;
        // Stepping past 23 newlines lands on the start of row 24, and index 73 from there is
        // column 74. The size is checked first because the text may end before that column.
        for (int i = 0; i < 23 && row24 != std::string::npos; ++i) row24 = screen.find('\n', row24) + 1;
        return screen.size() > row24 + 73 && screen[row24 + 73] == 'N';
    })) << sysop.screen();
    caller.type("Q\r");
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::caller_quit));
    // The drop file is read only after the door has ended, because shut-down writes it back.
    const std::string drop_after = board.read(drop_on_board);
    EXPECT_EQ(drop_after[8], 'N') << "sysop-next mark";
    EXPECT_EQ(drop_after.substr(2, 2), "-1") << "printer flag";
    // Bytes 4 to 7 lie between the printer flag at 2 and 3 and the mark at 8, so a write that
    // spills over from the flag shows here.
    EXPECT_EQ(drop_after.substr(4, 4), drop_before.substr(4, 4)) << "the other flags";
}

TEST_F(SysopKeys, f5_runs_the_comspec_program_on_the_local_screen_only_and_returns) {
    // the sysop's command interpreter: asks for a line on its terminal and notes it
    board.write("SHELL.SH",
                "#!/bin/sh\necho 'SYSOP SHELL READY'\nprintf 'command? '\nread line\n"
                "echo \"$line\" > '" +
                    board.board("shell.line") + "'\n");
    // The script is started as a program through its #! line, which needs the execute bit.
    run({"chmod", "+x", board.board("SHELL.SH")});
    ASSERT_NO_FATAL_FAILURE(start_and_dial(CallSetup().set("COMSPEC", "C:\\SHELL.SH")));
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    sysop.keys({"F5"});
    ASSERT_TRUE(caller_sees("Sysop has exited to DOS, please standby ...")) << caller.screen_text();
    // The script prints this just before it reads, so keys sent after it go to the script and not
    // to the door.
    ASSERT_TRUE(local_shows("command? ")) << sysop.screen();
    sysop.keys({"dir /w", "Enter"});
    ASSERT_TRUE(caller_sees("Sysop has returned. Thanks for waiting, DEMO.")) << caller.screen_text();
    // The script writes the file before it exits and the door announces the return afterwards, so
    // the line is complete by now; echo adds the newline.
    EXPECT_EQ(read_file(board.board("shell.line")), "dir /w\n");
    // The search covers everything received, not just the current screen, so text since scrolled
    // away or overwritten would still be found.
    EXPECT_EQ(caller.received().find("SYSOP SHELL READY"), std::string::npos) << "the caller saw the shell";
    EXPECT_TRUE(local_shows("QUARVEL Tape Door 1.0")) << "status rows not redrawn:\n" << sysop.screen();
    caller.type("Q\r");
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::caller_quit));
}

// The sysop's terminal goes while the sysop is in the shell (the window closed, its tmux killed):
// the shell is hung up and the call ends in order, the drop file handed back, exit code 5.
TEST_F(SysopKeys, the_sysop_s_terminal_lost_during_the_shell_hangs_the_shell_up_and_ends_the_call) {
    board.write("SHELL.SH", "#!/bin/sh\necho $$ > '" + board.board("shell.pid") + "'\nexec /bin/sh -i\n");
    run({"chmod", "+x", board.board("SHELL.SH")});
    const std::string log = board.board("calls.log");
    ASSERT_NO_FATAL_FAILURE(
        start_and_dial(CallSetup().set("COMSPEC", "C:\\SHELL.SH").set("QUARVEL_LOG", log)));
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    sysop.keys({"F5"});
    ASSERT_TRUE(caller_sees("Sysop has exited to DOS, please standby ...")) << caller.screen_text();
    ASSERT_TRUE(eventually([&] { return !read_file(board.board("shell.pid")).empty(); }));
    const pid_t shell = static_cast<pid_t>(std::stol(read_file(board.board("shell.pid"))));
    const pid_t door = sysop.pid();
    ASSERT_TRUE(running(shell));
    const auto drop_written = std::filesystem::last_write_time(board.board(drop_on_board));

    sysop.tmux({"kill-server"});
    const double lost_s = monotonic_s();
    EXPECT_TRUE(eventually([&] { return !running(shell); }, 20s)) << "the shell still waits for the sysop";
    const double shell_s = monotonic_s() - lost_s;
    ASSERT_TRUE(eventually([&] { return !running(door); }, 30s)) << "the door went on without its sysop";
    std::printf("[ lost ] the shell ended %.2f s and the door %.2f s after the sysop's terminal went\n",
                shell_s, monotonic_s() - lost_s);
    EXPECT_GT(std::filesystem::last_write_time(board.board(drop_on_board)), drop_written)
        << "the drop file was not handed back";
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find(" exit=5 "), std::string::npos) << logged;
    ASSERT_NO_FATAL_FAILURE(board_is_sound());
}

}  // namespace
}  // namespace e2e
