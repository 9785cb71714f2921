// The built programs as a sysop meets them from a shell: usage texts, versions, and a start-up
// failure with nobody at a screen.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "board_fixture.h"
#include "process.h"

using namespace board_test;

namespace {

std::string program(const std::string& name) {
    const char* out = getenv("QUARVEL_OUT");
    // With QUARVEL_OUT unset the programs are looked for in the current directory; with it set to
    // /build, "quarvel1" becomes /build/quarvel1.
    return std::string(out ? out : ".") + "/" + name;
}

struct Outcome {
    // Starts outside the 0 to 255 of a normal exit, so a status never filled in cannot pass for
    // one.
    int status = -1;
    std::string out, err;
};

Outcome run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    int out[2], err[2];
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning an Outcome.
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    Outcome result;
    {
        Process p(argv, {{1, out[1]}, {2, err[1]}}, env);
        // The pipes are read only after the exit, so all that a program prints must fit in their
        // buffers, or it would block on a write and never end.
        result.status = p.wait_exit();
    }
    // This process still holds both write ends here, so the reads cannot count on an end of file.
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return result;
}

TEST(SysopTools, every_program_prints_its_usage_and_its_version_on_standard_output) {
    for (const char* name : {"quarvel", "quarvel1", "quarvel2", "quarvel-tape", "quarvel-catalog"}) {
        SCOPED_TRACE(name);
        Outcome help = run({program(name), "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with("usage: ")) << help.out;
        EXPECT_EQ(help.err, "");
        Outcome version = run({program(name), "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(name) + " " + QUARVEL_VERSION + "\n");
    }
    // each door program shows its own command line
    EXPECT_TRUE(
        run({program("quarvel"), "--help"}).out.starts_with("usage: quarvel DROPFILE USERS [PORT:03F8:4]\n"));
    EXPECT_TRUE(run({program("quarvel1"), "--help"}).out.starts_with("usage: quarvel1 DROPFILE\n"));
    EXPECT_TRUE(
        run({program("quarvel2"), "--help"}).out.starts_with("usage: quarvel2 DROPFILE [PORT:03F8:4]\n"));
}

// Started with no argument at all, each door program says how it is started, on standard error,
// and ends as a failed start-up; an argument that only looks like an option is a drop file.
TEST(SysopTools, a_door_program_with_no_argument_prints_its_usage_and_exits_1) {
    CleanEnvironment environment;
    for (const char* name : {"quarvel", "quarvel1", "quarvel2"}) {
        SCOPED_TRACE(name);
        const Outcome bare = run({program(name)});
        EXPECT_EQ(bare.status, 1);
        EXPECT_EQ(bare.out, "");
        EXPECT_TRUE(bare.err.starts_with(std::string("usage: ") + name + " DROPFILE")) << bare.err;
    }
    const Outcome option = run({program("quarvel1"), "--foo"});
    EXPECT_EQ(option.status, 1);
    EXPECT_TRUE(option.err.starts_with("QUARVEL: ERROR: Unable to open: --FOO")) << option.err;
}

TEST(SysopTools, a_failed_start_up_with_no_screen_says_why_on_standard_error_unless_the_caller_reads_it) {
    CleanEnvironment environment;
    ScratchBoard board;
    const std::string drop_file = board.path("node1") + "/PCBOARD.SYS";
    Outcome failed = run({program("quarvel1"), drop_file});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    std::string as_the_door_names_it = drop_file;
    for (char& c : as_the_door_names_it) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // the path as the door names it, then where it led on the host and why it stopped there
    EXPECT_EQ(failed.err, "QUARVEL: ERROR: Unable to open: " + as_the_door_names_it +
                              "\nQUARVEL: On the host: " + board.path("NODE1") + ": no such directory\n");

    // a board that runs its doors on standard input and output, its error output on the same line
    int line[2];
    ASSERT_EQ(pipe(line), 0);
    int status = -1;
    {
        Process p({program("quarvel1"), drop_file}, {{1, line[1]}, {2, line[1]}},
                  {{"QUARVEL_COM1", "stdio"}});
        status = p.wait_exit();
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(drain(line[0]), "") << "the caller is told nothing of the sysop's troubles";
    close(line[0]);
    close(line[1]);
}

}  // namespace
