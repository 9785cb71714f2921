// DOS paths on the host: drives, both separators, case-insensitive components.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>

#include "pc/dos.h"
#include "pc/dos_kernel.h"

namespace {

// Builds a small tree with names in mixed case in a temporary directory, maps drive C: to it
// through an environment variable and works from its door directory. The tests hand DOS paths to
// dos_resolve_path and compare the error number and the host path it fills in. Those that need
// other drives change the variables first, and the next resolution has to follow them. No machine
// is booted for this.
class DosPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/quarvel-path-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        ASSERT_EQ(getcwd(saved_cwd_, sizeof saved_cwd_), saved_cwd_);
        make_dir("/tape");
        make_file("/tape/Tape.exe");
        make_dir("/door");
        make_file("/door/QUARVEL.CFG");
        make_dir("/other");
        make_file("/other/readme.txt");
        setenv("QUARVEL_DRIVE_C", root_.c_str(), 1);
        // Cleared so that a mapping from outside cannot turn the unmapped drive of the first test
        // into a real one.
        unsetenv("QUARVEL_DRIVE_D");
        unsetenv("QUARVEL_DRIVE_E");
        ASSERT_EQ(chdir((root_ + "/door").c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved_cwd_), 0);
        // The environment belongs to the whole process and would otherwise carry this test's
        // directories into the next.
        unsetenv("QUARVEL_DRIVE_C");
        unsetenv("QUARVEL_DRIVE_D");
        std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void make_dir(const std::string& p) { ASSERT_EQ(mkdir((root_ + p).c_str(), 0755), 0); }
    void make_file(const std::string& p) { std::ofstream(root_ + p) << "x"; }

    std::string root_;
    char saved_cwd_[4096] = {};
};

struct PathCase {
    const char* dos;
    const char* host;  // below the test's root; nullptr when the resolution fails
    int error;
};

TEST_F(DosPathTest, resolves_drives_separators_and_any_case) {
    // Existing names come back in the host's spelling. "..\OTHER\README.TXT" goes from door up to
    // the drive's root, then finds other and readme.txt. The last name may be missing, as for a
    // file about to be created, but a directory on the way may not.
    const PathCase cases[] = {
        {"quarvel.cfg", "/door/QUARVEL.CFG", 0},
        {"QUARVEL.CFG", "/door/QUARVEL.CFG", 0},
        {"C:\\TAPE\\TAPE.EXE", "/tape/Tape.exe", 0},
        {"c:/tape/tape.EXE", "/tape/Tape.exe", 0},
        {"\\TAPE\\TAPE.EXE", "/tape/Tape.exe", 0},  // the current drive's root
        {"..\\OTHER\\README.TXT", "/other/readme.txt", 0},
        {"C:\\TAPE\\\\.\\TAPE.EXE", "/tape/Tape.exe", 0},
        {"C:\\TAPE\\RESTORED.ZIP", "/tape/RESTORED.ZIP", 0},  // a new file keeps its spelling
        {"C:\\", "", 0},
        {"E:\\TAPE.EXE", nullptr, pc::dos::error::path_not_found},  // not mapped
        {"C:\\NOWHERE\\TAPE.EXE", nullptr, pc::dos::error::path_not_found},
        {"C:\\TAPE\\TAPE.EXE\\X", nullptr, pc::dos::error::path_not_found},  // a file is no directory
        {"C:\\..\\ETC", nullptr, pc::dos::error::path_not_found},            // nothing above a drive's root
        {"", nullptr, pc::dos::error::file_not_found},
    };
    for (const PathCase& c : cases) {
        std::string host = "unchanged";
        EXPECT_EQ(pc::dos_resolve_path(c.dos, host), c.error) << c.dos;
        if (c.host != nullptr) {
            EXPECT_EQ(host, root_ + c.host) << c.dos;
        }
    }
}

TEST_F(DosPathTest, among_names_that_differ_only_in_case_the_exact_one_wins_then_the_first_in_byte_order) {
    // Two files now match the name in any case. "Quarvel.cfg" is there exactly; "quarvel.CFG" is
    // not, so byte order decides, and "U" (55h) comes before "u" (75h).
    make_file("/door/Quarvel.cfg");
    std::string host;
    ASSERT_EQ(pc::dos_resolve_path("Quarvel.cfg", host), 0);
    EXPECT_EQ(host, root_ + "/door/Quarvel.cfg");
    ASSERT_EQ(pc::dos_resolve_path("quarvel.CFG", host), 0);
    EXPECT_EQ(host, root_ + "/door/QUARVEL.CFG");
}

TEST_F(DosPathTest, drive_c_is_the_host_root_when_unset) {
    unsetenv("QUARVEL_DRIVE_C");
    std::string dos = "C:";
    // The whole path is put in capitals, the temporary directory's name included, so each
    // component from the host's root down has to be matched without regard to case.
    for (char ch : root_ + "/TAPE/TAPE.EXE") dos += ch == '/' ? '\\' : static_cast<char>(std::toupper(ch));
    std::string host;
    ASSERT_EQ(pc::dos_resolve_path(dos.c_str(), host), 0);
    EXPECT_EQ(host, root_ + "/tape/Tape.exe");
}

TEST_F(DosPathTest, other_drives_and_the_current_drive_follow_their_variables) {
    // C: is now a directory beside the working one, and D: is their common parent.
    setenv("QUARVEL_DRIVE_C", (root_ + "/other").c_str(), 1);
    setenv("QUARVEL_DRIVE_D", root_.c_str(), 1);
    std::string host;
    // The working directory lies on D:, so D: is the current drive.
    ASSERT_EQ(pc::dos_resolve_path("\\TAPE\\TAPE.EXE", host), 0);
    EXPECT_EQ(host, root_ + "/tape/Tape.exe");
    ASSERT_EQ(pc::dos_resolve_path("C:\\README.TXT", host), 0);
    EXPECT_EQ(host, root_ + "/other/readme.txt");
    // "C:NAME" is relative to C:'s own current directory, its root here.
    ASSERT_EQ(pc::dos_resolve_path("C:readme.txt", host), 0);
    EXPECT_EQ(host, root_ + "/other/readme.txt");
    // D:'s current directory is the working directory, so the name is looked up in door and not in
    // the drive's root.
    ASSERT_EQ(pc::dos_resolve_path("d:quarvel.cfg", host), 0);
    EXPECT_EQ(host, root_ + "/door/QUARVEL.CFG");
}

TEST_F(DosPathTest, a_relative_path_stays_in_a_working_directory_outside_every_drive) {
    // D: is unset by SetUp and C: is a sibling directory, so no drive contains the working
    // directory. A plain name is still found there, while a leading backslash means the root of
    // C:.
    setenv("QUARVEL_DRIVE_C", (root_ + "/other").c_str(), 1);
    std::string host;
    ASSERT_EQ(pc::dos_resolve_path("quarvel.cfg", host), 0);
    EXPECT_EQ(host, root_ + "/door/QUARVEL.CFG");
    ASSERT_EQ(pc::dos_resolve_path("\\README.TXT", host), 0);
    EXPECT_EQ(host, root_ + "/other/readme.txt");
    // No drive holds the working directory, so ".." has nowhere to go from it.
    for (const char* outside : {"..\\TAPE\\TAPE.EXE", "..\\..\\..\\..\\..\\ETC\\PASSWD", "X\\..\\..\\TAPE"}) {
        // Set again for each path, to show that a failed resolution leaves the caller's string
        // alone. In the last path the first ".." only cancels X; it is the second that would climb
        // out.
        host = "unchanged";
        EXPECT_EQ(pc::dos_resolve_path(outside, host), pc::dos::error::path_not_found) << outside;
        EXPECT_EQ(host, "unchanged") << outside;
    }
}

TEST_F(DosPathTest, a_drive_mapped_through_a_symbolic_link_holds_the_working_directory_below_it) {
    // The link leads back to the test's root, so D:'s path, compared as text, is no prefix of the
    // working directory. The drive is recognised only if links are followed; its trailing slash
    // must not matter either.
    ASSERT_EQ(symlink(root_.c_str(), (root_ + "/other/board").c_str()), 0);
    setenv("QUARVEL_DRIVE_C", (root_ + "/other").c_str(), 1);
    setenv("QUARVEL_DRIVE_D", (root_ + "/other/board/").c_str(), 1);
    std::string host;
    // getcwd names the real directory; D: is still the current drive, and ".." climbs inside it.
    ASSERT_EQ(pc::dos_resolve_path("\\TAPE\\TAPE.EXE", host), 0);
    EXPECT_EQ(host, root_ + "/tape/Tape.exe");
    ASSERT_EQ(pc::dos_resolve_path("..\\TAPE\\TAPE.EXE", host), 0);
    EXPECT_EQ(host, root_ + "/tape/Tape.exe");
    // One ".." goes from door to the root of D:; the second would leave the drive.
    EXPECT_EQ(pc::dos_resolve_path("..\\..\\TAPE\\TAPE.EXE", host), pc::dos::error::path_not_found);
}

}  // namespace
