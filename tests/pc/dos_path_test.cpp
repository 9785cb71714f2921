// DOS paths on the host: drives, both separators, case-insensitive components.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pc/dos.h"
#include "pc/dos_kernel.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using pc::test::host_path;
using pc::test::set_env;
using pc::test::unset_env;

namespace {

// A host path as the host tells names apart: Windows' names are one file whatever their case, so
// there the machine keeps the DOS path's own spelling of a name that exists; POSIX names differ
// by case, and the machine gives the disk's spelling.
std::string as_the_host_compares(std::string path) {
#ifdef _WIN32
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#endif
    return path;
}

class DosPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = std::make_unique<pc::test::ScratchTree>("quarvel-path");
        root_ = scratch_->path();
        make_dir("/tape");
        make_file("/tape/Tape.exe");
        make_dir("/door");
        make_file("/door/QUARVEL.CFG");
        make_dir("/other");
        make_file("/other/readme.txt");
        set_env("QUARVEL_DRIVE_C", root_);
        unset_env("QUARVEL_DRIVE_D");
        unset_env("QUARVEL_DRIVE_E");
        cwd_ = std::make_unique<pc::test::WorkingDirectory>(root_ + "/door");
    }
    void TearDown() override {
        cwd_.reset();
        unset_env("QUARVEL_DRIVE_C");
        unset_env("QUARVEL_DRIVE_D");
        scratch_.reset();
    }
    void make_dir(const std::string& p) { ASSERT_TRUE(fs::create_directory(host_path(root_ + p))); }
    void make_file(const std::string& p) { std::ofstream(host_path(root_ + p)) << "x"; }

    std::unique_ptr<pc::test::ScratchTree> scratch_;
    std::unique_ptr<pc::test::WorkingDirectory> cwd_;
    std::string root_;
};

struct PathCase {
    const char* dos;
    const char* host;  // below the test's root; nullptr when the resolution fails
    int error;
};

TEST_F(DosPathTest, resolves_drives_separators_and_any_case) {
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
            EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + c.host)) << c.dos;
        }
    }
}

TEST_F(DosPathTest, among_names_that_differ_only_in_case_the_exact_one_wins_then_the_first_in_byte_order) {
    make_file("/door/Quarvel.cfg");
    std::string host;
#ifdef _WIN32
    // Windows keeps one file for both names: the second write found the first file, and either
    // spelling resolves to it.
    std::size_t names = 0;
    for (const auto& entry : fs::directory_iterator(host_path(root_ + "/door")))
        names += entry.is_regular_file();
    EXPECT_EQ(names, 1u);
    for (const char* spelling : {"Quarvel.cfg", "quarvel.CFG"}) {
        ASSERT_EQ(pc::dos_resolve_path(spelling, host), 0);
        EXPECT_TRUE(fs::equivalent(host_path(host), host_path(root_ + "/door/QUARVEL.CFG"))) << host;
    }
#else
    ASSERT_EQ(pc::dos_resolve_path("Quarvel.cfg", host), 0);
    EXPECT_EQ(host, root_ + "/door/Quarvel.cfg");
    ASSERT_EQ(pc::dos_resolve_path("quarvel.CFG", host), 0);
    EXPECT_EQ(host, root_ + "/door/QUARVEL.CFG");
#endif
}

// Unset, C: is the host's root: "/" on POSIX, the host's own C: drive on Windows.
TEST_F(DosPathTest, drive_c_is_the_host_root_when_unset) {
    unset_env("QUARVEL_DRIVE_C");
    std::string below = root_;
#ifdef _WIN32
    if (below.size() < 2 || std::toupper(static_cast<unsigned char>(below[0])) != 'C' || below[1] != ':')
        GTEST_SKIP() << "the scratch tree " << root_ << " is not on the host's C: drive";
    below = below.substr(2);
#endif
    std::string dos = "C:";
    for (char ch : below + "/TAPE/TAPE.EXE") dos += ch == '/' ? '\\' : static_cast<char>(std::toupper(ch));
    std::string host;
    ASSERT_EQ(pc::dos_resolve_path(dos.c_str(), host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/tape/Tape.exe"));
}

TEST_F(DosPathTest, other_drives_and_the_current_drive_follow_their_variables) {
    set_env("QUARVEL_DRIVE_C", root_ + "/other");
    set_env("QUARVEL_DRIVE_D", root_);
    std::string host;
    // The working directory lies on D:, so D: is the current drive.
    ASSERT_EQ(pc::dos_resolve_path("\\TAPE\\TAPE.EXE", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/tape/Tape.exe"));
    ASSERT_EQ(pc::dos_resolve_path("C:\\README.TXT", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/other/readme.txt"));
    // "C:NAME" is relative to C:'s own current directory, its root here.
    ASSERT_EQ(pc::dos_resolve_path("C:readme.txt", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/other/readme.txt"));
    ASSERT_EQ(pc::dos_resolve_path("d:quarvel.cfg", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/door/QUARVEL.CFG"));
}

TEST_F(DosPathTest, a_relative_path_stays_in_a_working_directory_outside_every_drive) {
    set_env("QUARVEL_DRIVE_C", root_ + "/other");
    std::string host;
    ASSERT_EQ(pc::dos_resolve_path("quarvel.cfg", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/door/QUARVEL.CFG"));
    ASSERT_EQ(pc::dos_resolve_path("\\README.TXT", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/other/readme.txt"));
    // No drive holds the working directory, so ".." has nowhere to go from it.
    for (const char* outside : {"..\\TAPE\\TAPE.EXE", "..\\..\\..\\..\\..\\ETC\\PASSWD", "X\\..\\..\\TAPE"}) {
        host = "unchanged";
        EXPECT_EQ(pc::dos_resolve_path(outside, host), pc::dos::error::path_not_found) << outside;
        EXPECT_EQ(host, "unchanged") << outside;
    }
}

TEST_F(DosPathTest, a_drive_mapped_through_a_symbolic_link_holds_the_working_directory_below_it) {
    const std::string unlinked = pc::test::link_directory(root_, root_ + "/other/board");
#ifdef _WIN32
    // Windows makes one only with the right to (or in developer mode)
    if (!unlinked.empty()) GTEST_SKIP() << "this host makes no link to a directory here: " << unlinked;
#else
    ASSERT_EQ(unlinked, "");
#endif
    set_env("QUARVEL_DRIVE_C", root_ + "/other");
    set_env("QUARVEL_DRIVE_D", root_ + "/other/board/");
    std::string host;
    // getcwd names the real directory; D: is still the current drive, and ".." climbs inside it.
    ASSERT_EQ(pc::dos_resolve_path("\\TAPE\\TAPE.EXE", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/tape/Tape.exe"));
    ASSERT_EQ(pc::dos_resolve_path("..\\TAPE\\TAPE.EXE", host), 0);
    EXPECT_EQ(as_the_host_compares(host), as_the_host_compares(root_ + "/tape/Tape.exe"));
    EXPECT_EQ(pc::dos_resolve_path("..\\..\\TAPE\\TAPE.EXE", host), pc::dos::error::path_not_found);
}

}  // namespace
