// The board's hand-over: what DOOR32.SYS wires behind COM1 before the machine starts, the
// failures that stop the door before it runs, and the headless decision.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "board_fixture.h"
#include "build/drop_file_handover.h"
#include "pc/host/board_handover.h"
#include "pc/host/line/stream_line.h"
#include "pc/machine.h"

using namespace board_test;
using Connection = pc::BoardHandover::Connection;

namespace {

class Handover : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(board_.dir());
        setenv("QUARVEL_DRIVE_C", board_.dir().c_str(), 1);
        setenv("QUARVEL_CONSOLE", "none", 1);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    }
    void TearDown() override {
        pc::Machine::destroy();
        for (int fd : pair_) close(fd);
        std::filesystem::current_path(previous_dir_);
    }
    int door_end() const { return pair_[0]; }
    int caller_end() const { return pair_[1]; }

    // The hand-over read from a DOOR32.SYS the board wrote into C:\NODE1.
    pc::BoardHandover handover(const Door32Sys& drop) {
        board_.file("NODE1/DOOR32.SYS", drop.text());
        return board_handover_from_drop_file("C:\\NODE1\\door32.sys");
    }
    // The configuration of a real run with that hand-over; the message when it is refused.
    std::string configure(const pc::BoardHandover& board, pc::MachineConfig& config) {
        std::string message;
        return pc::config_from_environment(config, message, board) ? std::string() : message;
    }

    CleanEnvironment environment_;
    ScratchBoard board_;
    std::filesystem::path previous_dir_;
    int pair_[2] = {-1, -1};
};

TEST_F(Handover, door32_sys_is_read_by_its_dos_path_before_the_machine_starts) {
    const pc::BoardHandover board = handover(Door32Sys().comm(2, door_end()).baud("57600").ending("\r\n"));
    EXPECT_EQ(board.connection, Connection::telnet);
    EXPECT_TRUE(board.has_handle);
    EXPECT_EQ(board.handle, door_end());
    EXPECT_EQ(board.baud, 57600u);
    EXPECT_EQ(board.source, "C:\\NODE1\\door32.sys");

    EXPECT_EQ(handover(Door32Sys().comm(1, 5)).connection, Connection::serial);
    EXPECT_EQ(handover(Door32Sys().comm(0, 0)).connection, Connection::local);
    const pc::BoardHandover other = handover(Door32Sys().comm(7, 5));
    EXPECT_EQ(other.connection, Connection::unknown);
    EXPECT_EQ(other.type_number, 7);

    // any other drop file, and a DOOR32.SYS that is not there, hand nothing over: the door
    // reports the drop file itself once it runs
    board_.file("NODE1/DOOR.SYS", Door32Sys().comm(2, door_end()).text());
    EXPECT_EQ(board_handover_from_drop_file("C:\\NODE1\\DOOR.SYS").connection, Connection::none);
    EXPECT_EQ(board_handover_from_drop_file("C:\\NODE2\\DOOR32.SYS").connection, Connection::none);
    EXPECT_EQ(board_handover_from_drop_file("Q:\\DOOR32.SYS").connection, Connection::none);
    EXPECT_EQ(board_handover_from_drop_file(nullptr).connection, Connection::none);
}

// A DOOR32.SYS that is a FIFO nobody writes, or no file at all, is not waited on: nothing is
// handed over, at once. The read runs in a child with an alarm, so a read that waits fails the
// test instead of hanging it.
TEST_F(Handover, a_drop_file_that_is_no_plain_file_is_never_waited_on) {
    std::filesystem::create_directories(board_.path("NODE1"));
    ASSERT_EQ(mkfifo(board_.path("NODE1/DOOR32.SYS").c_str(), 0600), 0);
    std::filesystem::create_directories(board_.path("NODE2/DOOR32.SYS"));
    for (const char* drop : {"C:\\NODE1\\DOOR32.SYS", "C:\\NODE2\\DOOR32.SYS"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(5);
            _exit(board_handover_from_drop_file(drop).connection == Connection::none ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << drop << (WIFSIGNALED(status) ? ": the read waited" : ": something was handed over");
    }
}

TEST_F(Handover, each_connection_asks_for_its_own_line) {
    pc::LineSetting setting;
    bool wired = true;
    std::string message;

    pc::BoardHandover board = handover(Door32Sys().comm(2, door_end()).baud("19200"));
    ASSERT_TRUE(pc::board_line_setting(board, setting, wired, message)) << message;
    EXPECT_TRUE(wired);
    EXPECT_EQ(setting.kind, pc::LineSetting::Kind::socket);
    EXPECT_EQ(setting.fd, door_end());
    EXPECT_TRUE(setting.telnet) << "the board's socket is a telnet connection";
    EXPECT_EQ(setting.baud, 19200u);

    // a rate the UART cannot run leaves the port at its usual rate
    board = handover(Door32Sys().comm(2, door_end()).baud("0"));
    ASSERT_TRUE(pc::board_line_setting(board, setting, wired, message));
    EXPECT_EQ(setting.baud, pc::LineSetting{}.baud);

    // serial: a terminal device runs at the speed the board set it to, whatever line 3 says
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    cfsetspeed(&modes, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    board = handover(Door32Sys().comm(1, slave).baud("38400"));
    ASSERT_TRUE(pc::board_line_setting(board, setting, wired, message)) << message;
    EXPECT_TRUE(wired);
    EXPECT_EQ(setting.kind, pc::LineSetting::Kind::tty);
    EXPECT_EQ(setting.device, "/proc/self/fd/" + std::to_string(slave));
    EXPECT_EQ(setting.baud, 9600u);
    close(master);
    close(slave);

    // serial on a descriptor that is no terminal: its bytes as they are, no telnet
    board = handover(Door32Sys().comm(1, door_end()));
    ASSERT_TRUE(pc::board_line_setting(board, setting, wired, message));
    EXPECT_EQ(setting.kind, pc::LineSetting::Kind::socket);
    EXPECT_FALSE(setting.telnet);

    // local: nothing behind COM1
    board = handover(Door32Sys().comm(0, door_end()));
    ASSERT_TRUE(pc::board_line_setting(board, setting, wired, message));
    EXPECT_FALSE(wired);
}

TEST_F(Handover, a_hand_over_the_door_cannot_use_is_refused_with_the_reason) {
    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    close(closed[0]);
    close(closed[1]);
    struct Case {
        Door32Sys drop;
        const char* message;
    } cases[] = {
        {Door32Sys().comm(2, closed[0]), "the caller's handle"},
        {Door32Sys().comm(1, closed[1]), "is not an open descriptor"},
        {Door32Sys().comm(2, 0).line(2, ""), "comm type 2 needs the caller's handle on line 2"},
        {Door32Sys().comm(2, 0).line(2, "7x"), "comm type 2 needs the caller's handle on line 2"},
        {Door32Sys().comm(3, door_end()), "comm type 3 is none of 0 (local), 1 (serial) and 2 (telnet)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop.text());
        pc::MachineConfig config;
        const std::string message = configure(handover(c.drop), config);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.rfind("C:\\NODE1\\door32.sys: ", 0), 0u)
            << "the message names the drop file: " << message;
    }
    pc::MachineConfig config;
    EXPECT_EQ(configure(handover(Door32Sys().comm(2, closed[0])), config),
              "C:\\NODE1\\door32.sys: the caller's handle " + std::to_string(closed[0]) +
                  " is not an open descriptor");
}

TEST_F(Handover, quarvel_com1_names_the_line_whatever_the_board_hands_over) {
    // the board's socket goes behind COM1 when QUARVEL_COM1 says nothing
    pc::MachineConfig config;
    ASSERT_EQ(configure(handover(Door32Sys().comm(2, door_end())), config), "");
    auto* line = dynamic_cast<pc::StreamLine*>(config.com[0].line.get());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->host_fd(), door_end());

    // a setting of the sysop's wins, and the handle is then not even looked at
    setenv("QUARVEL_COM1", "none", 1);
    pc::MachineConfig overridden;
    EXPECT_EQ(configure(handover(Door32Sys().comm(2, 999)), overridden), "");
    EXPECT_EQ(overridden.com[0].line, nullptr);
    setenv("QUARVEL_COM1", "", 1);  // empty is unset
    pc::MachineConfig empty_setting;
    EXPECT_NE(configure(handover(Door32Sys().comm(2, 999)), empty_setting), "");

    // the handed-over socket cannot be behind a second port as well
    unsetenv("QUARVEL_COM1");
    setenv("QUARVEL_COM2", ("socket:" + std::to_string(door_end())).c_str(), 1);
    pc::MachineConfig twice;
    EXPECT_EQ(
        configure(handover(Door32Sys().comm(2, door_end())), twice),
        "QUARVEL_COM2=socket:" + std::to_string(door_end()) + ": that line is already behind QUARVEL_COM1");
}

// Runs config_from_environment in a child whose standard output is `stdout_fd`, and says
// whether the console would show the local screen ('y', 'n') or why it was refused ('!').
char console_with_stdout(int stdout_fd, const pc::BoardHandover& board) {
    int report[2];
    if (pipe(report) != 0) return '?';
    const pid_t child = fork();
    if (child == 0) {
        dup2(stdout_fd, STDOUT_FILENO);
        pc::MachineConfig config;
        std::string message;
        const char answer = !pc::config_from_environment(config, message, board) ? '!'
                            : pc::shows_console(config)                          ? 'y'
                                                                                 : 'n';
        (void)!write(report[1], &answer, 1);
        _exit(0);
    }
    close(report[1]);
    char answer = '?';
    if (read(report[0], &answer, 1) != 1) answer = '?';
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return answer;
}

TEST_F(Handover, the_local_screen_stays_in_memory_where_the_board_gives_no_terminal) {
    unsetenv("QUARVEL_CONSOLE");
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pc::BoardHandover socket = handover(Door32Sys().comm(2, door_end()));
    const pc::BoardHandover local = handover(Door32Sys().comm(0, 0));

    EXPECT_EQ(console_with_stdout(terminal, local), 'y') << "a terminal shows the local screen";
    EXPECT_EQ(console_with_stdout(terminal, socket), 'y') << "the caller is on the socket, not the terminal";
    EXPECT_EQ(console_with_stdout(pipe_fds[1], local), 'n') << "standard output is no terminal";
    EXPECT_EQ(console_with_stdout(pipe_fds[1], socket), 'n');
    EXPECT_EQ(console_with_stdout(door_end(), socket), 'n') << "standard output is the caller's socket";
    // a serial caller on the very terminal that is standard output
    EXPECT_EQ(console_with_stdout(terminal, handover(Door32Sys().comm(1, terminal))), 'n');

    setenv("QUARVEL_COM1", "stdio", 1);
    EXPECT_EQ(console_with_stdout(terminal, local), 'n') << "standard output is the caller";
    setenv("QUARVEL_CONSOLE", "tty", 1);
    EXPECT_EQ(console_with_stdout(terminal, local), '!') << "the caller's line cannot be the sysop's screen";
    unsetenv("QUARVEL_COM1");
    EXPECT_EQ(console_with_stdout(pipe_fds[1], local), '!') << "no terminal to show it on";

    for (int fd : {master, terminal, pipe_fds[0], pipe_fds[1]}) close(fd);
}

}  // namespace
