// Callers on the terminals of today: a Linux telnet client on a UTF-8 terminal and on a BBS
// terminal, and a board that runs its doors on a pipe. Backspace arrives as DEL from all of them.
#include "e2e/suite/door_call.h"

namespace e2e {
namespace {

constexpr const char* full_block_utf8 = "\xE2\x96\x88";  // U+2588, CP437 219
constexpr const char* clear_and_home = "\x1b[2J\x1b[H";

class Terminals : public DoorCall {};

// The client reports its TERM when the door asks (telnet TERMINAL-TYPE): an xterm gets UTF-8 and
// screens that start at the top; a BBS terminal gets CP437 as it always did.
TEST_F(Terminals, a_telnet_caller_gets_the_character_set_its_terminal_type_names) {
    for (const char* term : {"xterm-256color", "ansi"}) {
        SCOPED_TRACE(term);
        const bool utf8 = std::string(term) != "ansi";
        ScratchBoard scratch;
        TelnetCaller client(scratch.dir());
        client.terminal_type(term);
        const uint16_t line_port = free_port();
        DropFile drop = drop_file(DropKind::door_sys);
        const std::string path = scratch.place(drop);
        auto env = scratch.door_env("telnet:127.0.0.1:" + std::to_string(line_port));
        env["QUARVEL_CONSOLE"] = "none";
        Child door({out_dir() + "/quarvel1", path},
                   {.env = env, .cwd = scratch.board(), .pipe_stdin = false});
        ASSERT_TRUE(client.dial(line_port));
        ASSERT_TRUE(client.received_at_least(1));
        // the title is drawn in full blocks; the caller's Backspace (DEL) takes a typo back
        const auto title_seen = [&] {
            return client.received().find("Press any key..") != std::string::npos;
        };
        ASSERT_TRUE(eventually(title_seen, 20s)) << testing::PrintToString(client.received());
        const std::string title = client.received();
        EXPECT_EQ(title.find(full_block_utf8) != std::string::npos, utf8);
        EXPECT_EQ(title.find('\xDB') != std::string::npos, !utf8);
        // the clear homes the cursor on either character set: an xterm keeps it where it was
        EXPECT_NE(title.find(clear_and_home), std::string::npos);
        client.type(" ");
        ASSERT_TRUE(
            eventually([&] { return client.received().find("instructions? ") != std::string::npos; }, 20s));
        client.type("N\r");
        ASSERT_TRUE(eventually(
            [&] { return client.received().find("want to restore: ") != std::string::npos; }, 20s));
        client.type("MYFILEZ\x7f.ZIP\r");
        EXPECT_TRUE(
            eventually([&] { return client.received().find("MYFILE.ZIP") != std::string::npos; }, 20s))
            << testing::PrintToString(client.received());
        door.signal(SIGTERM);
        ASSERT_TRUE(door.wait_exit(20s));
    }
}

// A board that runs its doors on standard input and output (an SSH session behind it): the
// caller's Backspace is DEL, and the name typed with a slip is the one restored.
TEST_F(Terminals, a_caller_on_a_stdio_pipe_takes_a_typo_back_with_del) {
    DropFile drop = drop_file(DropKind::door_sys);
    const std::string path = board.place(drop);
    auto env = board.door_env("stdio");
    env["QUARVEL_CONSOLE"] = "none";
    Child door({out_dir() + "/quarvel1", path}, {.env = env, .cwd = board.board()});
    const auto shows = [&](const std::string& text) {
        return eventually(
            [&] {
                door.read_output(100ms);
                return door.output().find(text) != std::string::npos;
            },
            20s);
    };
    ASSERT_TRUE(shows("Press any key..")) << testing::PrintToString(door.output());
    door.write(" ");
    ASSERT_TRUE(shows("instructions? "));
    door.write("N\r");
    ASSERT_TRUE(shows("want to restore: "));
    door.write("MYFILEZ\x7f.ZIP\r");
    ASSERT_TRUE(shows("MYFILE.ZIP")) << testing::PrintToString(door.output());
    ASSERT_TRUE(shows(" is in: "));
    door.write("BACKUP01\r");
    ASSERT_TRUE(shows("Press any key to quit or <R> to Restore another file: "))
        << testing::PrintToString(door.output());
    EXPECT_EQ(door.output().find("was not listed"), std::string::npos);
    door.write("x");
    ASSERT_TRUE(door.wait_exit(20s));
    EXPECT_EQ(door.status(), 0);
    EXPECT_NE(board.read("DOWNLOAD/MYFILE.ZIP").find("MYFILE.TXT"), std::string::npos);
}

}  // namespace
}  // namespace e2e
