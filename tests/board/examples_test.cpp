// The example scripts a sysop gives the board, as the package installs them: installed into a
// scratch prefix, pointed at a scratch board, and executed the way that kind of board starts its
// door (exec, no shell in between), with a caller on the far end of the line it hands over.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "process.h"
#include "stream_caller.h"
#include "tests/door_call/drop_builders.h"

using namespace board_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* tape_contents = "the file that was on tape\r\n";
const std::vector<std::string> example_names = {"setup", "door32", "stdio", "connect",
                                                "modem", "local",  "nodes"};

// What only the sysop's screen shows: the status rows, the tape program's report, the terminal
// handling of the console.
void expect_nothing_local(const std::string& seen) {
    for (const char* local : {"ALT-H=Help", "QUARVEL Tape Door 1.0", "TAPE:", "\x1b[?"})
        EXPECT_EQ(seen.find(local), std::string::npos)
            << testing::PrintToString(local) << " reached the caller";
}

std::string directory_of(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// The build directory: where this test binary is, beside the programs.
std::string build_dir() {
    return directory_of(fs::read_symlink("/proc/self/exe").string());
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

// `cmake --install` of this build tree, with DESTDIR when `destdir` is given.
int install(const std::string& prefix, const std::string& destdir = "") {
    std::map<std::string, std::string> env;
    if (!destdir.empty()) env["DESTDIR"] = destdir;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Process cmake({QUARVEL_CMAKE, "--install", build_dir(), "--prefix", prefix}, {{1, quiet}}, env);
    close(quiet);
    return cmake.wait_exit();
}

// Every file below `root`, by its path from there.
std::vector<std::string> files_below(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) found.push_back(entry.path().string().substr(root.size()));
    std::sort(found.begin(), found.end());
    return found;
}

std::string gunzip(const std::string& path) {
    int out[2];
    if (pipe(out) != 0) return "";
    Process gzip({"/bin/gzip", "-dc", path}, {{1, out[1]}}, {});
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    EXPECT_EQ(gzip.wait_exit(), 0) << path;
    return text;
}

// The package's files as cpack stages them: DESTDIR a scratch root, the prefix /usr. Every
// example is a script a board can execute and names programs the package holds; what the
// manual pages and the README point at is there too.
TEST(Package, installs_its_programs_pages_and_examples_under_the_prefix_it_names) {
    ScratchBoard root;
    const std::string stage = root.path("stage");
    ASSERT_EQ(install("/usr", stage), 0);
    std::vector<std::string> expected = {"/usr/bin/quarvel",
                                         "/usr/bin/quarvel-catalog",
                                         "/usr/bin/quarvel-tape",
                                         "/usr/bin/quarvel1",
                                         "/usr/bin/quarvel2",
                                         "/usr/share/doc/quarvel/README.md",
                                         "/usr/share/doc/quarvel/SYSOP.md",
                                         "/usr/share/doc/quarvel/changelog.gz",
                                         "/usr/share/doc/quarvel/copyright",
                                         "/usr/share/man/man1/quarvel-catalog.1.gz",
                                         "/usr/share/man/man1/quarvel-tape.1.gz",
                                         "/usr/share/man/man1/quarvel.1.gz",
                                         "/usr/share/man/man1/quarvel1.1.gz",
                                         "/usr/share/man/man1/quarvel2.1.gz"};
    for (const std::string& name : example_names)
        expected.push_back("/usr/share/doc/quarvel/examples/" + name + ".sh");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below(stage), expected);

    const std::regex program_path(R"(/[A-Za-z0-9_./-]*/(quarvel[A-Za-z0-9-]*))");
    for (const std::string& name : example_names) {
        const std::string path = stage + "/usr/share/doc/quarvel/examples/" + name + ".sh";
        const std::string text = read_file(path);
        EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << name << " has no #!/bin/sh line";
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::others_exec) << name;
        EXPECT_EQ(text.find(stage), std::string::npos) << name << " names the staging directory";
        EXPECT_EQ(text.find('@'), std::string::npos) << name << " has a placeholder left";
        int programs = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), program_path), end; it != end; ++it) {
            const std::string named = (*it)[0];
            if (named.rfind("/srv/", 0) == 0) continue;  // the board's own paths
            ++programs;
            EXPECT_TRUE(fs::exists(stage + named))
                << name << " names " << named << ", which is not installed";
        }
        EXPECT_EQ(programs, name == "setup" ? 3 : 1) << name;
    }
    for (const char* page : {"quarvel", "quarvel-tape", "quarvel-catalog"}) {
        const std::string text = gunzip(stage + "/usr/share/man/man1/" + page + ".1.gz");
        EXPECT_EQ(text.rfind(".TH ", 0), 0u) << page;
        EXPECT_NE(text.find(".SH EXAMPLES"), std::string::npos) << page;
    }
    EXPECT_NE(gunzip(stage + "/usr/share/man/man1/quarvel.1.gz").find("/usr/share/doc/quarvel."),
              std::string::npos);
    EXPECT_EQ(gunzip(stage + "/usr/share/doc/quarvel/changelog.gz").rfind("quarvel (1.0.0) ", 0), 0u);
    const std::string readme = read_file(stage + "/usr/share/doc/quarvel/README.md");
    EXPECT_EQ(readme.find("(docs/SYSOP.md"), std::string::npos) << "the installed README links docs/";
    EXPECT_NE(readme.find("](SYSOP.md#"), std::string::npos);
}

// Another prefix: the manual page points at the documentation where this prefix put it.
TEST(Package, a_prefix_of_the_sysop_s_own_is_what_the_installed_texts_name) {
    ScratchBoard root;
    const std::string prefix = root.path("opt/quarvel");
    ASSERT_EQ(install(prefix), 0);
    EXPECT_NE(gunzip(prefix + "/share/man/man1/quarvel.1.gz").find(prefix + "/share/doc/quarvel."),
              std::string::npos);
    EXPECT_NE(
        read_file(prefix + "/share/doc/quarvel/examples/stdio.sh").find("exec " + prefix + "/bin/quarvel1 "),
        std::string::npos);
}

// The README shows each example as the package installs it under /usr.
TEST(Package, the_readme_shows_every_example_as_installed) {
    const std::string readme = read_file(source_dir() + "/README.md");
    for (const std::string& name : example_names) {
        const std::string text = replace_all(read_file(source_dir() + "/examples/" + name + ".sh.in"),
                                             "@QUARVEL_BINDIR@", "/usr/bin");
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_NE(readme.find("```sh\n" + text + "```\n"), std::string::npos)
            << "README.md does not show examples/" << name << ".sh as it is";
    }
}

class Examples : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = root_.path("usr");
        ASSERT_EQ(install(prefix_), 0);
        bbs_ = root_.path("bbs");
        door_dir_ = bbs_ + "/doors/quarvel";
        write_file(root_.path("archive/1993/MYFILE.ZIP"), tape_contents);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        Process setup({example("setup")}, {{1, out[1]}, {2, out[1]}}, {});
        close(out[1]);
        ASSERT_EQ(setup.wait_exit(), 0) << "the setup example failed:\n" << drain(out[0]);
        const std::string said = drain(out[0]);
        close(out[0]);
        EXPECT_NE(said.find("no problems"), std::string::npos) << said;
        ASSERT_TRUE(fs::exists(door_dir_ + "/BACKUP01.VOL"));
        // TAPE.EXE is the installed quarvel-tape, not a link to where it might have been
        EXPECT_EQ(fs::read_symlink(door_dir_ + "/TAPE.EXE"), prefix_ + "/bin/quarvel-tape");
    }

    // The installed example, its board's paths pointed at the scratch board (and the modem's
    // device at `tty`), kept executable as installed.
    std::string example(const std::string& name, const std::string& tty = "") {
        const std::string installed = prefix_ + "/share/doc/quarvel/examples/" + name + ".sh";
        std::string script = read_file(installed);
        EXPECT_FALSE(script.empty()) << installed;
        script = replace_all(script, "/srv/bbs", bbs_);
        script = replace_all(script, "/srv/tapes", root_.path("tapes"));
        script = replace_all(script, "/srv/archive", root_.path("archive"));
        if (!tty.empty()) script = replace_all(script, "/dev/ttyS0", tty);
        const std::string path = root_.path(name + ".sh");
        write_file(path, script);
        fs::permissions(path, fs::status(installed).permissions());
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

    CleanEnvironment environment_;
    ScratchBoard root_;
    std::string prefix_;
    std::string bbs_;
    std::string door_dir_;
};

TEST_F(Examples, a_dos_era_board_shares_its_modem_through_tty) {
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
    Process door({example("modem", device_name)}, {{1, out[1]}, {2, out[1]}}, {});
    close(out[1]);
    StreamCaller caller(modem, modem);
    restore_a_file(caller);
    call_ends_restored(door, caller);
    EXPECT_EQ(drain(out[0]), "") << "the board's own output got nothing";
    // PCBOARD.SYS went back to the board, still naming its caller
    EXPECT_EQ(read_file(bbs_ + "/PCB/PCBOARD.SYS").substr(84, 11), "JOHN PUBLIC");
    for (int fd : {modem, device, out[0]}) close(fd);
}

TEST_F(Examples, a_board_hands_over_the_caller_s_socket_with_door32_sys) {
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
    const std::string script = example("door32");
    {
        Process door({script, drop_file}, {{1, out[1]}, {2, err[1]}, {board_handle, pair[0]}}, {},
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
    Process door({script, drop_file}, {{1, out[1]}, {2, err[1]}}, {});
    EXPECT_EQ(door.wait_exit(), 1);
    EXPECT_EQ(drain(err[0]),
              "QUARVEL: Z:" + drop_file + ": the caller's handle 9 is not an open descriptor\n");
    EXPECT_EQ(drain(out[0]), "");
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
}

// A board that runs its doors on standard input and output, here one that writes DOOR32.SYS
// with no socket to hand over (handle -1), started from the node's directory with a path
// relative to it.
TEST_F(Examples, a_board_runs_the_door_on_standard_input_and_output) {
    write_file(bbs_ + "/node2/DOOR32.SYS", Door32Sys().comm(2, -1).text());
    int to_door[2], from_door[2], err[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    ASSERT_EQ(pipe(err), 0);
    const std::string script = example("stdio");
    ASSERT_EQ(chdir(bbs_.c_str()), 0);
    Process door({script, "node2/DOOR32.SYS"}, {{0, to_door[0]}, {1, from_door[1]}, {2, err[1]}}, {});
    close(to_door[0]);
    close(from_door[1]);
    close(err[1]);
    StreamCaller caller(from_door[0], to_door[1]);
    restore_a_file(caller);
    call_ends_restored(door, caller);
    EXPECT_EQ(drain(err[0]), "");
    for (int fd : {to_door[1], from_door[0], err[0]}) close(fd);
}

TEST_F(Examples, a_board_gives_the_door_a_port_to_connect_to) {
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
    Process door({example("connect"), drop_file, std::to_string(ntohs(address.sin_port))},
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

// Two nodes in the door at once, each on its own standard input and output, sharing the door's
// directory and the call log; each line of the log names its node.
TEST_F(Examples, two_nodes_run_the_door_at_once_and_share_one_log) {
    struct Node {
        int to_door[2];
        int from_door[2];
        std::unique_ptr<Process> door;
        std::unique_ptr<StreamCaller> caller;
    };
    Node nodes[2];
    const std::string script = example("nodes");
    for (int n = 0; n < 2; ++n) {
        write_file(bbs_ + "/NODE" + std::to_string(n + 1) + "/DOOR32.SYS",
                   Door32Sys().comm(2, -1).line(11, std::to_string(n + 1)).text());
        Node& node = nodes[n];
        ASSERT_EQ(pipe(node.to_door), 0);
        ASSERT_EQ(pipe(node.from_door), 0);
        node.door =
            std::make_unique<Process>(std::vector<std::string>{script, std::to_string(n + 1)},
                                      std::vector<Placed>{{0, node.to_door[0]}, {1, node.from_door[1]}},
                                      std::map<std::string, std::string>{});
        close(node.to_door[0]);
        close(node.from_door[1]);
        node.caller = std::make_unique<StreamCaller>(node.from_door[0], node.to_door[1]);
        restore_a_file(*node.caller);
        node.caller->start();
    }
    for (Node& node : nodes) {
        EXPECT_EQ(node.door->wait_exit(), 0);
        node.caller->door_ended();
        node.caller->finish();
        expect_restored(*node.caller);
        close(node.to_door[1]);
        close(node.from_door[0]);
    }
    const std::string log = read_file(bbs_ + "/logs/quarvel.log");
    for (const char* node : {" node 1 ", " node 2 "})
        for (const char* event : {"call", "restore", "end"})
            EXPECT_NE(log.find(std::string(node) + event + " "), std::string::npos) << node << event << "\n"
                                                                                    << log;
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

TEST_F(Examples, a_local_test_call_runs_in_the_sysop_s_terminal) {
    int terminal = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const std::string script = example("local");
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("QUARVEL_CONSOLE");
        execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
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
