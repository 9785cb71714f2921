// The installation recipes of README.md, run as written: the shell script of each recipe is
// taken from the document, pointed at a scratch board, and started the way that kind of board
// starts its door, with a caller on the far end of the line it hands over. The programs and tools
// are the ones built.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "process.h"
#include "stream_caller.h"
#include "tests/door_call/drop_builders.h"

using namespace board_test;

namespace {

constexpr const char* tape_contents = "the file that was on tape\r\n";

// What only the sysop's screen shows: the status rows, the tape program's report, the terminal
// handling of the console.
void expect_nothing_local(const std::string& seen) {
    for (const char* local : {"ALT-H=Help", "QUARVEL Tape Door 1.0", "TAPE:", "\x1b[?"})
        EXPECT_EQ(seen.find(local), std::string::npos)
            << testing::PrintToString(local) << " reached the caller";
}

std::string directory_of(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// The build directory: where this test binary is, beside the programs.
std::string build_dir() {
    return directory_of(std::filesystem::read_symlink("/proc/self/exe").string());
}

std::string source_dir() {
    const char* set = getenv("QUARVEL_SRC");
    return set ? set : directory_of(directory_of(directory_of(__FILE__)));
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Recipes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (bin_dir_.empty()) bin_dir_ = build_dir();
        bbs_ = root_.path("bbs");
        door_dir_ = bbs_ + "/doors/quarvel";
        write_file(root_.path("archive/1993/MYFILE.ZIP"), tape_contents);
        const std::string setup = recipe("setup");
        ASSERT_FALSE(setup.empty());
        Process shell({"/bin/sh", setup}, {}, {});
        ASSERT_EQ(shell.wait_exit(), 0) << "the setup recipe failed";
        ASSERT_TRUE(std::filesystem::exists(door_dir_ + "/BACKUP01.VOL"));
    }

    // The script of the recipe, pointed at the scratch board and written next to it.
    std::string recipe(const std::string& name, const std::string& tty = "", uint16_t port = 0) {
        const std::string document = read_file(source_dir() + "/README.md");
        const std::string start = "```sh\n# recipe: " + name + "\n";
        const std::size_t at = document.find(start);
        EXPECT_NE(at, std::string::npos) << "README.md has no recipe " << name;
        if (at == std::string::npos) return "";
        const std::size_t end = document.find("\n```", at + start.size());
        std::string script = document.substr(at + 6, end - at - 6) + "\n";
        script = replace_all(script, "/srv/bbs", bbs_);
        script = replace_all(script, "/srv/tapes", root_.path("tapes"));
        script = replace_all(script, "/srv/archive", root_.path("archive"));
        script = replace_all(script, "/usr/local/bin", bin_dir_);
        if (!tty.empty()) script = replace_all(script, "/dev/ttyS0", tty);
        if (port != 0) script = replace_all(script, "127.0.0.1:5000", "127.0.0.1:" + std::to_string(port));
        const std::string path = root_.path(name + ".sh");
        write_file(path, script);
        return path;
    }

    // The caller's part of the whole dialogue: a restore of MYFILE.ZIP from BACKUP01.
    static void restore_a_file(StreamCaller& caller, const std::string& line_end = "\r") {
        caller.answer(title_key, " ");
        caller.answer(instructions_question, "N" + line_end);
        caller.answer(file_prompt, "myfile.zip" + line_end);
        caller.answer(volume_prompt_end, "BACKUP01" + line_end);
        caller.answer(another_file, "x");
        caller.stay_until(goodbye);
    }
    // The caller goes through its steps while the door runs; the door ends with 0, and the call
    // was the restore as planned.
    void call_ends_restored(Process& door, StreamCaller& caller) {
        caller.start();
        EXPECT_EQ(door.wait_exit(), 0);
        caller.door_ended();
        caller.finish();
        expect_restored(caller);
    }
    void expect_restored(const StreamCaller& caller) {
        EXPECT_FALSE(caller.timed_out());
        EXPECT_EQ(caller.steps_done(), caller.steps_planned());
        const std::string seen = caller.seen();
        EXPECT_NE(seen.find(restored), std::string::npos);
        EXPECT_NE(seen.find(goodbye), std::string::npos);
        expect_nothing_local(seen);
        EXPECT_EQ(read_file(bbs_ + "/DOWNLOAD/MYFILE.ZIP"), tape_contents);
    }

    // A board that runs its doors on standard input and output: one restore through the recipe,
    // nothing on the door's error output.
    void a_call_through_the_stdio_recipe() {
        const std::string drop_file = bbs_ + "/node2/DOOR32.SYS";
        write_file(drop_file, Door32Sys().comm(2, 0).text());
        int to_door[2], from_door[2], err[2];
        ASSERT_EQ(pipe(to_door), 0);
        ASSERT_EQ(pipe(from_door), 0);
        ASSERT_EQ(pipe(err), 0);
        Process door({"/bin/sh", recipe("stdio"), drop_file},
                     {{0, to_door[0]}, {1, from_door[1]}, {2, err[1]}}, {});
        close(to_door[0]);
        close(from_door[1]);
        close(err[1]);
        StreamCaller caller(from_door[0], to_door[1]);
        restore_a_file(caller);
        call_ends_restored(door, caller);
        EXPECT_EQ(drain(err[0]), "");
        for (int fd : {to_door[1], from_door[0], err[0]}) close(fd);
    }

    CleanEnvironment environment_;
    ScratchBoard root_;
    std::string bin_dir_;  // where the recipes find the programs: the build's, unless installed
    std::string bbs_;
    std::string door_dir_;
};

TEST_F(Recipes, a_dos_era_board_shares_its_modem_through_tty) {
    write_file(bbs_ + "/PCB/PCBOARD.SYS", door_test::pcboard_sys_image().text());
    write_file(bbs_ + "/PCB/USERS", door_test::users_record().name("SYSOP").text() +
                                        door_test::users_record().name("MARY MAJOR").text() +
                                        door_test::users_record().text());
    // the modem: a pseudo-terminal whose far side is the caller
    int modem = -1, device = -1;
    char device_name[128] = {};
    ASSERT_EQ(openpty(&modem, &device, device_name, nullptr, nullptr), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Process door({"/bin/sh", recipe("modem", device_name)}, {{1, out[1]}, {2, out[1]}}, {});
    close(out[1]);
    StreamCaller caller(modem, modem);
    restore_a_file(caller);
    call_ends_restored(door, caller);
    EXPECT_EQ(drain(out[0]), "") << "the board's own output got nothing";
    // PCBOARD.SYS went back to the board, still naming its caller
    EXPECT_EQ(read_file(bbs_ + "/PCB/PCBOARD.SYS").substr(84, 11), "JOHN PUBLIC");
    for (int fd : {modem, device, out[0]}) close(fd);
}

TEST_F(Recipes, a_board_hands_over_the_caller_s_socket_with_door32_sys) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    constexpr int board_handle = 7;  // where the board left the socket for its door
    const std::string drop_file = bbs_ + "/node1/door32.sys";
    write_file(drop_file, Door32Sys().comm(2, board_handle).text());
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    // the board itself was started from a terminal: the door must not take it for the sysop's
    int terminal = -1, terminal_slave = -1;
    ASSERT_EQ(openpty(&terminal, &terminal_slave, nullptr, nullptr, nullptr), 0);
    const std::string script = recipe("door32");
    {
        Process door({"/bin/sh", script, drop_file}, {{1, out[1]}, {2, err[1]}, {board_handle, pair[0]}}, {},
                     terminal_slave);
        close(pair[0]);
        StreamCaller caller(pair[1], pair[1]);
        // a telnet client's line ends, with commands among the keys
        using namespace telnet;
        caller.answer(title_key, std::string{iac, nop} + " ");
        caller.answer(instructions_question, std::string("N") + iac + ga + "\r\n");
        caller.answer(file_prompt, std::string("myfile.zip\r\0", 12));
        caller.answer(volume_prompt_end, "BACKUP01\r\n");
        caller.answer(another_file, "x");
        caller.stay_until(goodbye);
        call_ends_restored(door, caller);
        EXPECT_FALSE(telnet::negotiates(caller.seen()));
        EXPECT_EQ(drain(out[0]), "") << "nothing but the caller's bytes leaves the door";
        EXPECT_EQ(drain(err[0]), "");
        EXPECT_EQ(drain(terminal), "") << "the board's terminal showed something";
        close(pair[1]);
    }
    close(terminal);
    close(terminal_slave);

    // the board named a descriptor it did not hand over
    write_file(drop_file, Door32Sys().comm(2, 9).text());
    Process door({"/bin/sh", script, drop_file}, {{1, out[1]}, {2, err[1]}}, {});
    EXPECT_EQ(door.wait_exit(), 1);
    EXPECT_EQ(drain(err[0]),
              "QUARVEL: Z:" + drop_file + ": the caller's handle 9 is not an open descriptor\n");
    EXPECT_EQ(drain(out[0]), "");
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
}

TEST_F(Recipes, a_board_runs_the_door_on_standard_input_and_output) {
    a_call_through_the_stdio_recipe();
}

// The tree as `cmake --install` puts it on a board: the five programs and their manual pages,
// nothing of the tests; the stdio recipe then runs against the installed programs.
class InstalledRecipes : public Recipes {
  protected:
    void SetUp() override {
        const char* cmake = QUARVEL_CMAKE;
        prefix_ = root_.path("prefix");
        Process install({cmake, "--install", build_dir(), "--prefix", prefix_}, {}, {});
        ASSERT_EQ(install.wait_exit(), 0);
        bin_dir_ = prefix_ + "/bin";
        Recipes::SetUp();
    }
    std::string prefix_;
};

TEST_F(InstalledRecipes, the_installed_programs_serve_a_board_on_standard_input_and_output) {
    std::vector<std::string> installed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix_))
        if (!entry.is_directory()) installed.push_back(entry.path().string().substr(prefix_.size()));
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed,
              (std::vector<std::string>{"/bin/quarvel", "/bin/quarvel-catalog", "/bin/quarvel-tape",
                                        "/bin/quarvel1", "/bin/quarvel2", "/share/doc/quarvel/README.md",
                                        "/share/doc/quarvel/SYSOP.md", "/share/man/man1/quarvel-catalog.1",
                                        "/share/man/man1/quarvel-tape.1", "/share/man/man1/quarvel.1",
                                        "/share/man/man1/quarvel1.1", "/share/man/man1/quarvel2.1"}));
    // the set-up recipe ran the installed quarvel-catalog; TAPE.EXE is the installed quarvel-tape
    EXPECT_EQ(std::filesystem::read_symlink(door_dir_ + "/TAPE.EXE"), prefix_ + "/bin/quarvel-tape");

    ASSERT_NE(read_file(recipe("stdio")).find(prefix_ + "/bin/quarvel1"), std::string::npos);
    a_call_through_the_stdio_recipe();
}

TEST_F(Recipes, a_board_listens_for_its_door_to_connect) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string drop_file = bbs_ + "/node3/DOOR.SYS";
    write_file(drop_file, door_test::door_sys_file().line(1, "COM1:").text());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Process door({"/bin/sh", recipe("connect", "", ntohs(address.sin_port)), drop_file},
                 {{1, out[1]}, {2, out[1]}}, {});
    close(out[1]);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20'000), 1) << "the door did not connect";
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    StreamCaller caller(connection, connection);
    restore_a_file(caller, "\r\n");
    call_ends_restored(door, caller);
    EXPECT_EQ(drain(out[0]), "");
    for (int fd : {listener, connection, out[0]}) close(fd);
}

// The sysop's terminal: the pseudo-terminal the door runs in, read back as a screen.
class SysopTerminal {
  public:
    SysopTerminal() : vt_(vterm_new(25, 80)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~SysopTerminal() { vterm_free(vt_); }
    SysopTerminal(const SysopTerminal&) = delete;
    SysopTerminal& operator=(const SysopTerminal&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    std::string row(int n) const {
        char text[4 * 80 + 1] = {};
        const std::size_t got =
            vterm_screen_get_text(screen_, text, sizeof text - 1, VTermRect{n, n + 1, 0, 80});
        return std::string(text, got);
    }
    std::string text() const {
        std::string all;
        for (int r = 0; r < 25; ++r) all += row(r) + "\n";
        return all;
    }

  private:
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
};

TEST_F(Recipes, a_local_test_call_runs_in_the_sysop_s_terminal) {
    int terminal = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const std::string script = recipe("local");
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("QUARVEL_CONSOLE");
        execl("/bin/sh", "/bin/sh", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    SysopTerminal screen;
    const struct {
        const char* prompt;
        const char* keys;
    } steps[] = {{"Press any key..", " "},
                 {"Would you Like to see the instructions?", "N\r"},
                 {"Enter name of the file you want to restore:", "MYFILE.ZIP\r"},
                 {"is in:", "BACKUP01\r"},
                 {"to Restore another file:", "x"}};
    std::size_t step = 0;
    std::string status_row;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // the door has ended and let the terminal go
            screen.feed(std::string(buffer, static_cast<std::size_t>(n)));
        } else if (step < std::size(steps) && screen.text().find(steps[step].prompt) != std::string::npos) {
            if (step == 2) status_row = screen.row(23);
            (void)!write(terminal, steps[step].keys, std::strlen(steps[step].keys));
            ++step;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    int status = -1;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_EQ(step, std::size(steps)) << screen.text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(bbs_ + "/DOWNLOAD/MYFILE.ZIP"), tape_contents);
    EXPECT_EQ(status_row.rfind("1 (Local) SYSOP", 0), 0u) << status_row;
}

}  // namespace
