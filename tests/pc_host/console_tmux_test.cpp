// The console on a real terminal: a machine in a tmux pane draws its screen there, takes tmux's
// key sequences as PC keystrokes, hands keys to a child program, and gives the terminal back in
// its own mode however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

std::string out_dir() {
    const char* out = getenv("QUARVEL_OUT");
    return out != nullptr ? out : ".";
}

// Runs a command without a shell and returns its standard output.
std::string run(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// Polls a condition on a real terminal for up to ten seconds.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        timespec ts{0, 25'000'000};
        nanosleep(&ts, nullptr);
    }
    return done();
}

// Whether a process is still there (a zombie is not: it has ended, nobody has reaped it yet).
bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end_of_name = stat.rfind(") ");
    return end_of_name != std::string::npos && stat[end_of_name + 2] != 'Z';
}

// The first child of a process, -1 when it has none.
pid_t first_child(pid_t pid) {
    const std::string id = std::to_string(pid);
    const std::string children = read_file("/proc/" + id + "/task/" + id + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

class ConsoleTmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/quarvel-tmux-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        socket_ = "quarvel-test-" + std::to_string(getpid());
        // The pane's shell records the terminal's mode before and after the program.
        std::ofstream(dir_ + "/run.sh") << "unset QUARVEL_DRIVE_C\n"
                                        << "stty -g > " << dir_ << "/before\n"
                                        << out_dir() << "/quarvel-console-probe " << dir_ << "/keys "
                                        << out_dir() << "/quarvel-test-child " << dir_ << "/line &\n"
                                        << "echo $! > " << dir_ << "/pid\n"
                                        << "wait $!\n"
                                        << "echo $? > " << dir_ << "/code\n"
                                        << "stty -g > " << dir_ << "/after\n"
                                        << "exec sleep 600\n";
    }
    void TearDown() override {
        // a probe that a failed test left running must not outlive the test (it ignores SIGHUP,
        // which stands for carrier loss, and would hold ctest's output pipe open)
        const std::string pid = read_file(dir_ + "/pid");
        if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
        tmux({"kill-server"});
        ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }

    std::string tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
        return run(args);
    }
    void start() {
        tmux({"new-session", "-d", "-s", "probe", "-x", "80", "-y", "25", "/bin/sh " + dir_ + "/run.sh"});
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "probe"}); }
    std::string keys() { return read_file(dir_ + "/keys"); }
    bool ended() { return !read_file(dir_ + "/after").empty(); }

    std::string dir_;
    std::string socket_;
};

TEST_F(ConsoleTmuxTest, the_screen_shows_in_the_pane_keys_arrive_as_scan_codes_and_the_mode_comes_back) {
    start();
    ASSERT_TRUE(eventually([&] { return screen().find("QUARVEL CONSOLE PROBE") != std::string::npos; }))
        << screen();
    const std::string shown = screen();
    EXPECT_NE(shown.find("\u2554\u2550\u2550\u2557 box"), std::string::npos) << shown;
    EXPECT_NE(shown.find("READY"), std::string::npos) << shown;
    const std::string coloured = tmux({"capture-pane", "-p", "-e", "-t", "probe"});
    EXPECT_NE(coloured.find("93"), std::string::npos) << coloured;  // yellow comes as a bright colour

    tmux({"send-keys", "-t", "probe", "F8"});
    ASSERT_TRUE(eventually([&] { return keys() == "4200\n"; })) << keys();
    tmux({"send-keys", "-t", "probe", "M-h"});
    ASSERT_TRUE(eventually([&] { return keys() == "4200\n2300\n"; })) << keys();
    tmux({"send-keys", "-t", "probe", "F10"});
    ASSERT_TRUE(eventually([&] { return keys() == "4200\n2300\n4400\n"; })) << keys();
    EXPECT_TRUE(eventually([&] { return screen().find("KEY 4400") != std::string::npos; })) << screen();

    // F5 runs a child program; while it runs the sysop's keys are its keys.
    tmux({"send-keys", "-t", "probe", "F5"});
    ASSERT_TRUE(eventually([&] { return screen().find("line?") != std::string::npos; })) << screen();
    tmux({"send-keys", "-t", "probe", "restore me", "Enter"});
    ASSERT_TRUE(eventually([&] { return screen().find("CHILD ENDED 0") != std::string::npos; })) << screen();
    EXPECT_EQ(read_file(dir_ + "/line"), "restore me\n");
    EXPECT_NE(screen().find("restore me"), std::string::npos);  // the terminal's echo, through DOS

    tmux({"send-keys", "-t", "probe", "q"});
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(read_file(dir_ + "/code"), "0\n");
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    // the sysop's own screen is back, and on it what the program's screen said last, as on the PC:
    // its text above the status rows, without their colours
    EXPECT_EQ(tmux({"display-message", "-p", "-t", "probe", "#{alternate_on}"}), "0\n");
    const std::string after = screen();
    EXPECT_NE(after.find("          QUARVEL CONSOLE PROBE\n          \u2554\u2550\u2550\u2557 box"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("CHILD ENDED 0"), std::string::npos) << after;
    EXPECT_EQ(after.find("READY"), std::string::npos) << "the status rows stayed:\n" << after;
    EXPECT_EQ(tmux({"capture-pane", "-p", "-e", "-t", "probe"}).find("\x1b["), std::string::npos);
}

TEST_F(ConsoleTmuxTest,
       a_pane_resized_smaller_shows_the_top_of_the_screen_unscrambled_and_all_of_it_again_when_grown) {
    start();
    ASSERT_TRUE(eventually([&] { return screen().find("READY") != std::string::npos; })) << screen();
    tmux({"resize-window", "-t", "probe", "-x", "40", "-y", "20"});
    // the status row below the pane's last row must not be drawn over it
    ASSERT_TRUE(eventually([&] {
        const std::string s = screen();
        return s.find("QUARVEL CONSOLE PROBE") != std::string::npos && s.find("READY") == std::string::npos;
    })) << screen();
    tmux({"resize-window", "-t", "probe", "-x", "80", "-y", "25"});
    EXPECT_TRUE(eventually([&] { return screen().find("READY") != std::string::npos; })) << screen();
    tmux({"send-keys", "-t", "probe", "q"});
    EXPECT_TRUE(eventually([&] { return ended(); }));
}

TEST_F(ConsoleTmuxTest, a_stopped_program_gives_the_terminal_back_and_takes_it_again_when_continued) {
    start();
    ASSERT_TRUE(eventually([&] { return screen().find("READY") != std::string::npos; })) << screen();
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir_ + "/pid")));
    std::string tty = tmux({"display-message", "-p", "-t", "probe", "#{pane_tty}"});
    tty.erase(tty.find_last_not_of('\n') + 1);
    auto mode = [&] { return run({"sh", "-c", "stty -g < " + tty}); };
    auto alternate = [&] { return tmux({"display-message", "-p", "-t", "probe", "#{alternate_on}"}); };

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    EXPECT_TRUE(eventually([&] { return alternate() == "0\n" && mode() == read_file(dir_ + "/before"); }))
        << "the terminal stayed the program's while it was stopped";

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(eventually([&] {
        return alternate() == "1\n" && screen().find("READY") != std::string::npos;
    })) << screen();
    tmux({"send-keys", "-t", "probe", "F8"});
    EXPECT_TRUE(eventually([&] { return keys() == "4200\n"; })) << keys();  // raw again: the key is a key
    tmux({"send-keys", "-t", "probe", "q"});
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
}

TEST_F(ConsoleTmuxTest, sigterm_ends_the_program_and_still_gives_the_terminal_back) {
    start();
    ASSERT_TRUE(eventually([&] { return screen().find("QUARVEL CONSOLE PROBE") != std::string::npos; }))
        << screen();
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir_ + "/pid")));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return ended(); })) << screen();
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    EXPECT_EQ(tmux({"display-message", "-p", "-t", "probe", "#{alternate_on}"}), "0\n");
    EXPECT_NE(screen().find("QUARVEL CONSOLE PROBE"), std::string::npos) << "the last words are gone";
    EXPECT_EQ(keys(), "");
}

TEST_F(ConsoleTmuxTest, ctrl_c_on_the_local_keyboard_is_a_break_that_ends_the_program_in_order) {
    start();
    ASSERT_TRUE(eventually([&] { return screen().find("QUARVEL CONSOLE PROBE") != std::string::npos; }))
        << screen();
    tmux({"send-keys", "-t", "probe", "C-c"});
    ASSERT_TRUE(eventually([&] { return ended(); })) << screen();
    EXPECT_EQ(keys(), "");                        // never a key in the buffer
    EXPECT_EQ(read_file(dir_ + "/code"), "0\n");  // DOS's own break routine ended it
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
}

// The sysop's terminal goes (its tmux killed) while a child program has it, one that waits for
// the sysop's next line: the child is hung up, and the program gets a break and ends.
TEST_F(ConsoleTmuxTest, a_terminal_that_goes_hangs_up_the_child_and_the_program_ends) {
    start();
    ASSERT_TRUE(eventually([&] { return screen().find("READY") != std::string::npos; })) << screen();
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir_ + "/pid")));
    tmux({"send-keys", "-t", "probe", "F5"});
    ASSERT_TRUE(eventually([&] { return screen().find("line?") != std::string::npos; })) << screen();
    const pid_t child = first_child(pid);
    ASSERT_GT(child, 0);

    tmux({"kill-server"});
    EXPECT_TRUE(eventually([&] { return !running(child); })) << "the child still waits for the sysop";
    EXPECT_TRUE(eventually([&] { return !running(pid); })) << "the program went on without its terminal";
    EXPECT_EQ(keys(), "3F00\n") << "no key came after F5";
}

}  // namespace
