// Child programs: started from an argument vector, their output through int 21h function 02h
// while the machine goes on, their exit code through 4Dh, start failures as the C runtime's errno.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/host/posix/files.h"
#include "pc/machine.h"
#include "support/drain.h"

namespace {

// Names the directory that holds the built child program. Unset means the working directory; an
// empty value is taken as it is, so test_child() would then look in the host's root.
std::string out_dir() {
    const char* out = getenv("QUARVEL_OUT");
    return out != nullptr ? out : ".";
}
std::string test_child() {
    return out_dir() + "/quarvel-test-child";
}

// The handlers receive nothing but the registers, so what they record has to live outside the
// fixture. SetUp resets both records before it hooks the vectors.
std::string console_bytes;
int ticks = 0;
pc::Handler previous_21h = nullptr;
pc::Handler previous_08h = nullptr;

// Takes DL before chaining, as the older handler may change the registers. Chaining is still
// needed: the machine's own function 02h is what puts the text on the screen that row_text()
// reads.
void record_console(pc::Regs& r) {
    if (r.ah() == 0x02) console_bytes += static_cast<char>(r.dl());
    pc::chain(previous_21h, r);
}
void count_tick(pc::Regs& r) {
    ++ticks;
    pc::chain(previous_08h, r);
}

class ExecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/quarvel-exec-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        unsetenv("QUARVEL_DRIVE_C");
        pc::MachineConfig config;
        pc::Machine::boot(std::move(config)).set_under_test(true);
        console_bytes.clear();
        ticks = 0;
        // Each old vector is read before the new one goes in. The other way round, the saved
        // handler would be the hook itself and chaining would never end.
        previous_21h = pc::dos::get_vector(0x21);
        pc::dos::set_vector(0x21, record_console);
        previous_08h = pc::dos::get_vector(0x08);
        pc::dos::set_vector(0x08, count_tick);
    }
    // Puts the vectors back and drops any drive mapping a test made, so the next test starts
    // without it.
    void TearDown() override {
        pc::dos::set_vector(0x21, previous_21h);
        pc::dos::set_vector(0x08, previous_08h);
        unsetenv("QUARVEL_DRIVE_C");
        ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
        // The unnamed stream is flushed and closed at the end of this statement, so the bytes are
        // on disk before the mode changes.
        std::ofstream(path, std::ios::binary) << bytes;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string dir_;
};

TEST_F(ExecTest, a_childs_output_reaches_function_02h_and_its_exit_code_comes_back_while_ticks_go_on) {
    const std::string program = test_child();
    // The word to print is followed by the exit code, 3, and the wait in milliseconds, 300. At 55
    // ms a tick, 300 / 55 leaves room for five whole ticks.
    const char* argv[] = {"quarvel-test-child", "hello", "3", "300", nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(program.c_str(), argv, error_number), 3);
    // The terminal turns the child's LF into CR LF, as a DOS program would have written it.
    EXPECT_EQ(console_bytes, "hello\r\n");
    EXPECT_EQ(pc::Machine::current().row_text(0).substr(0, 6), "hello ");
    // 300 ms of waiting are about five ticks of the timer.
    EXPECT_GE(ticks, 2);
}

TEST_F(ExecTest, the_argument_vector_arrives_byte_for_byte_with_no_shell_in_between) {
    const std::string program = test_child();
    const std::string record = dir_ + "/argv";
    // Nearly every entry after the record's path is one a shell or a careless joining would alter:
    // the blank would split, the empty argument vanish, the star and $HOME expand, the backquotes
    // run a command.
    const std::vector<std::string> args = {"TAPE.EXE",   "argv", record, "MY FILE.ZIP", "/T\\DOWN LOAD\\",
                                           "C:\\A\\\\B", "",     "*",    "$HOME",       "`id`;|&>x"};
    // Holds pointers into the strings of args, which therefore must stay unchanged until spawn
    // returns. The closing null marks the end.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int error_number = -1;
    ASSERT_EQ(pc::dos::spawn(program.c_str(), argv.data(), error_number), 0);
    std::string expected;
    // Adds one NUL after each argument, argv[0] included; the character literal matters, since
    // appending the string "\0" would add nothing.
    for (const std::string& a : args) expected += a + '\0';
    EXPECT_EQ(read_file(record), expected);
}

TEST_F(ExecTest, a_child_that_asks_for_input_with_no_sysop_keyboard_reads_its_end_at_once) {
    const std::string program = test_child();
    const char* argv[] = {"quarvel-test-child", "line", "/dev/null", nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(program.c_str(), argv, error_number), 102);  // fgets saw the end
    // The prompt has no line end, so output must be passed on without waiting for one.
    EXPECT_EQ(console_bytes, "line? ");
}

TEST_F(ExecTest, a_child_inherits_no_descriptor_of_the_door_beyond_its_terminal) {
    int leaked[2];
    ASSERT_EQ(pipe(leaked), 0);  // as a connection opened without close-on-exec would be
    const std::string record = dir_ + "/fds";
    const char* argv[] = {"quarvel-test-child", "fds", record.c_str(), nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(test_child().c_str(), argv, error_number), 0);
    EXPECT_EQ(read_file(record), "");
    close(leaked[0]);
    close(leaked[1]);
}

TEST_F(ExecTest, a_program_path_is_a_dos_path_on_the_drives) {
    ASSERT_EQ(mkdir((dir_ + "/tape").c_str(), 0755), 0);
    // The link's name is in lower case and the DOS path below in upper case, so finding it also
    // takes a lookup that ignores case.
    ASSERT_EQ(symlink(test_child().c_str(), (dir_ + "/tape/tape.exe").c_str()), 0);
    setenv("QUARVEL_DRIVE_C", dir_.c_str(), 1);
    const char* argv[] = {"TAPE.EXE", "hello", "0", "0", nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn("C:\\TAPE\\TAPE.EXE", argv, error_number), 0);
    EXPECT_EQ(console_bytes, "hello\r\n");
}

TEST_F(ExecTest, start_failures_give_the_c_runtime_error_numbers) {
    // Executable by its mode, so that only its contents can make the start fail.
    write_file(dir_ + "/NOTEXEC.EXE", "MZ this is no program for this machine\n", 0755);
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the escape. Mode 0644 withholds the right to run it.
    write_file(dir_ + "/NOPERM.EXE",
               "\x7f"
               "ELF",
               0644);
    // A DOS command tail has room for 127 bytes, so 130 are too many even without the separating
    // blank. The case uses a program that exists, leaving the length as the only reason to fail.
    const std::string long_argument(130, 'A');
    struct Case {
        const char* what;
        std::string path;
        std::vector<const char*> argv;
        int error_number;
    };
    const std::vector<Case> cases = {
        {"missing program", dir_ + "/TAPE.EXE", {"TAPE.EXE", nullptr}, 2},
        {"missing directory", dir_ + "/NOWHERE/TAPE.EXE", {"TAPE.EXE", nullptr}, 2},
        {"unmapped drive", "Q:\\TAPE.EXE", {"TAPE.EXE", nullptr}, 2},
        {"command tail too long", test_child(), {"T", long_argument.c_str(), nullptr}, 7},
        {"not an executable", dir_ + "/NOTEXEC.EXE", {"NOTEXEC.EXE", nullptr}, 8},
        {"no permission to run it", dir_ + "/NOPERM.EXE", {"NOPERM.EXE", nullptr}, 13},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a spawn that fails without setting it is noticed.
        int error_number = -1;
        EXPECT_EQ(pc::dos::spawn(c.path.c_str(), c.argv.data(), error_number), -1) << c.what;
        EXPECT_EQ(error_number, c.error_number) << c.what;
    }
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(test_child().c_str(), nullptr, error_number), -1);
    EXPECT_EQ(error_number, 22);
    EXPECT_EQ(console_bytes, "");
}

TEST_F(ExecTest, a_child_ended_by_a_signal_never_reads_as_success) {
    const char* argv[] = {"quarvel-test-child", "die", nullptr};
    int error_number = -1;
    // Zero would read as success and -1 as a failure to start; which other value comes back is
    // left open.
    const int code = pc::dos::spawn(test_child().c_str(), argv, error_number);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
}

}  // namespace

namespace {

TEST_F(ExecTest, with_no_comspec_on_the_host_dos_names_the_sysop_s_shell_by_its_host_path) {
    const char* saved = getenv("COMSPEC");
    // A copy, since the pointer from getenv may no longer hold the old value once the variable
    // changes. Afterwards saved only tells whether there was one.
    const std::string kept = saved ? saved : "";
    unsetenv("COMSPEC");
    pc::MachineConfig config;
    config.default_comspec = test_child();
    pc::Machine::boot(std::move(config)).set_under_test(true);
    // drive C: elsewhere: the shell's host path still runs it
    setenv("QUARVEL_DRIVE_C", dir_.c_str(), 1);
    ASSERT_NE(pc::dos::getenv("COMSPEC"), nullptr);
    EXPECT_EQ(std::string(pc::dos::getenv("COMSPEC")), test_child());
    const char* argv[] = {"quarvel-test-child", "hello", "7", "0", nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(pc::dos::getenv("COMSPEC"), argv, error_number), 7);

    // the sysop's own COMSPEC, even an empty one, is the one DOS has, and a DOS path
    setenv("COMSPEC", "", 1);
    EXPECT_STREQ(pc::dos::getenv("COMSPEC"), "");
    // The very string that ran above as the default shell is now the sysop's own setting, so spawn
    // takes it for a DOS path, looks under dir_ and finds nothing.
    setenv("COMSPEC", test_child().c_str(), 1);
    EXPECT_EQ(pc::dos::spawn(test_child().c_str(), argv, error_number), -1);
    EXPECT_EQ(error_number, 2) << "looked for on drive C:";
    if (saved)
        setenv("COMSPEC", kept.c_str(), 1);
    else
        unsetenv("COMSPEC");
}

// Where the host's COMSPEC is its own (Windows sets it for every program), it is the sysop's
// shell by its host path whatever drives are mapped, not a DOS path looked for on drive C:.
TEST_F(ExecTest, a_host_s_own_comspec_runs_by_its_host_path_whatever_the_drives) {
    const char* saved = getenv("COMSPEC");
    const std::string kept = saved ? saved : "";
    setenv("COMSPEC", test_child().c_str(), 1);
    pc::MachineConfig config;
    config.default_comspec = test_child();  // as the host glue takes it from the host's COMSPEC
    config.host_comspec_is_a_host_path = true;
    pc::Machine::boot(std::move(config)).set_under_test(true);
    setenv("QUARVEL_DRIVE_C", dir_.c_str(), 1);
    ASSERT_NE(pc::dos::getenv("COMSPEC"), nullptr);
    EXPECT_EQ(std::string(pc::dos::getenv("COMSPEC")), test_child());
    const char* argv[] = {"quarvel-test-child", "hello", "7", "0", nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(pc::dos::getenv("COMSPEC"), argv, error_number), 7) << error_number;
    if (saved)
        setenv("COMSPEC", kept.c_str(), 1);
    else
        unsetenv("COMSPEC");
}

TEST_F(ExecTest, with_no_screen_a_child_that_failed_leaves_its_words_in_the_sysop_s_notices) {
    int notices[2];
    ASSERT_EQ(pipe(notices), 0);
    pc::MachineConfig config;
    config.notices = std::make_shared<pc::host::posix::DescriptorOutput>(notices[1]);
    pc::Machine::boot(std::move(config)).set_under_test(true);
    const char* succeeded[] = {"quarvel-test-child", "hello", "0", "0", nullptr};
    const char* failed[] = {"quarvel-test-child", "hello", "4", "0", nullptr};
    int error_number = -1;
    EXPECT_EQ(pc::dos::spawn(test_child().c_str(), succeeded, error_number), 0);
    EXPECT_EQ(drain(notices[0]), "") << "a child that succeeded needs no word in the log";
    EXPECT_EQ(pc::dos::spawn(test_child().c_str(), failed, error_number), 4);
    EXPECT_EQ(drain(notices[0]), "QUARVEL: hello\n") << "its line end (CR LF on its terminal) ends the line";
    close(notices[0]);
    close(notices[1]);
}

}  // namespace
