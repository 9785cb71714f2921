// quarvel-catalog --check: a board set up the way the README does it passes; each fault a sysop
// can make is reported once, naming the file it lies in.
#include "tools/lib/check.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "tests/tools/scratch.h"
#include "tools/lib/catalog.h"

namespace {

class DoorCheck : public ::testing::Test {
  public:
    void SetUp() override {
        saved_drive_ = std::getenv("QUARVEL_DRIVE_C") ? std::getenv("QUARVEL_DRIVE_C") : "";
        build_board();
    }
    void TearDown() override {
        if (saved_drive_.empty())
            test::unset_env("QUARVEL_DRIVE_C");
        else
            test::set_env("QUARVEL_DRIVE_C", saved_drive_);
    }

    // A fresh board: the door's directory as the setup example makes it, one volume.
    void build_board() {
        scratch_ = std::make_unique<test::ScratchDir>();
        bbs_ = scratch_->mkdir("bbs");
        door_ = scratch_->mkdir("bbs/doors/quarvel");
        library_ = scratch_->mkdir("tapes");
        scratch_->mkdir("bbs/DOWNLOAD");
        test::set_env("QUARVEL_DRIVE_C", bbs_);
        test::write_file(door_ + "/QUARVEL.CFG", "\r\nDOWNLOAD\r\n");
        test::write_file(door_ + "/QUARVEL.INS", "Name the file, then its volume.\r\n");
        test::write_file(door_ + "/TAPE.EXE", "#!/bin/sh\nexit 0\n");
#ifndef _WIN32
        chmod((door_ + "/TAPE.EXE").c_str(), 0755);
#endif
        test::volume(test::VolumeFormat::tar)
            .file("MYFILE.ZIP", "zip")
            .file("DATA.TXT", "text")
            .write(library_ + "/BACKUP01.tar");
        tools::CatalogReport report;
        std::string message;
        ASSERT_EQ(tools::catalog_volume(library_, "BACKUP01", door_, 0, nullptr, report, message),
                  tools::Status::ok)
            << message;
    }

    // Puts the current directory back afterwards, so that a change made by check_door() cannot
    // carry over into the next case.
    tools::CheckReport check() {
        const auto previous = std::filesystem::current_path();
        tools::CheckReport report = tools::check_door(door_, library_, 0);
        std::filesystem::current_path(previous);
        return report;
    }

    std::unique_ptr<test::ScratchDir> scratch_;
    std::string bbs_, door_, library_, saved_drive_;
};

TEST_F(DoorCheck, a_board_set_up_as_the_readme_says_has_no_problems) {
    const tools::CheckReport report = check();
    // Each problem becomes a failure of its own, so a broken recipe shows what is wrong and not
    // merely how many problems there are.
    for (const tools::CheckProblem& p : report.problems) ADD_FAILURE() << p.file << ": " << p.what;
    EXPECT_EQ(report.volumes_checked, 1);
    EXPECT_TRUE(report.notes.empty());
}

TEST_F(DoorCheck, each_fault_is_one_problem_naming_its_file) {
    struct Case {
        const char* fault;
        std::function<void(DoorCheck&)> make;
        const char* file;  // relative to the scratch directory
        const char* says;
    };
    const std::string record_of_missing = "NOTHERE  ZIP                           \r\n";
    const Case cases[] = {
        {"no QUARVEL.CFG", [](DoorCheck& t) { std::filesystem::remove(t.door_ + "/QUARVEL.CFG"); },
         "bbs/doors/quarvel/QUARVEL.CFG", "missing"},
        {"a line over 40 characters",
         [](DoorCheck& t) {
             test::write_file(t.door_ + "/QUARVEL.CFG", "\r\n" + std::string(41, 'D') + "\r\n");
         },
         "bbs/doors/quarvel/QUARVEL.CFG", "longer than 40"},
        {"no line 2", [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.CFG", "\r\n"); },
         "bbs/doors/quarvel/QUARVEL.CFG", "no line 2"},
        {"TAPE.EXE in another directory",
         [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.CFG", "C:\\TAPE\\\r\nDOWNLOAD\r\n"); },
         "bbs/doors/quarvel/QUARVEL.CFG", "C:\\TAPE\\TAPE.EXE"},
#ifndef _WIN32
        // (Windows runs any file named .EXE)
        {"TAPE.EXE not executable", [](DoorCheck& t) { chmod((t.door_ + "/TAPE.EXE").c_str(), 0644); },
         "bbs/doors/quarvel/TAPE.EXE", "not an executable"},
#endif
        {"a directory named TAPE.EXE",
         [](DoorCheck& t) {
             std::filesystem::remove(t.door_ + "/TAPE.EXE");
             std::filesystem::create_directory(t.door_ + "/TAPE.EXE");
         },
         "bbs/doors/quarvel/TAPE.EXE", "not an executable"},
        {"no download directory", [](DoorCheck& t) { std::filesystem::remove(t.bbs_ + "/DOWNLOAD"); },
         "bbs/DOWNLOAD", "\\DOWNLOAD"},
        {"a file where the download directory should be",
         [](DoorCheck& t) {
             std::filesystem::remove(t.bbs_ + "/DOWNLOAD");
             test::write_file(t.bbs_ + "/DOWNLOAD", "");
         },
         "bbs/DOWNLOAD", "does not exist"},
        {"no QUARVEL.INS", [](DoorCheck& t) { std::filesystem::remove(t.door_ + "/QUARVEL.INS"); },
         "bbs/doors/quarvel/QUARVEL.INS", "missing"},
#ifndef _WIN32
        {"QUARVEL.INS a FIFO, which would hold the caller who asks for it",
         [](DoorCheck& t) {
             std::filesystem::remove(t.door_ + "/QUARVEL.INS");
             ASSERT_EQ(mkfifo((t.door_ + "/QUARVEL.INS").c_str(), 0644), 0);
         },
         "bbs/doors/quarvel/QUARVEL.INS", "not a plain file"},
#endif
        {"a directory named QUARVEL.INS",
         [](DoorCheck& t) {
             std::filesystem::remove(t.door_ + "/QUARVEL.INS");
             std::filesystem::create_directory(t.door_ + "/QUARVEL.INS");
         },
         "bbs/doors/quarvel/QUARVEL.INS", "not a plain file"},
        {"no QUARVEL.VOL", [](DoorCheck& t) { std::filesystem::remove(t.door_ + "/QUARVEL.VOL"); },
         "bbs/doors/quarvel/QUARVEL.VOL", "missing"},
        {"a blank line in the list",
         [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.VOL", "BACKUP01\r\n\r\n"); },
         "bbs/doors/quarvel/QUARVEL.VOL", "line 2 is blank"},
        {"a list line in lower case",
         [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.VOL", "BACKUP01\r\nbackup01\r\n"); },
         "bbs/doors/quarvel/QUARVEL.VOL", "lower-case"},
        {"a list line over 40 characters",
         [](DoorCheck& t) {
             test::write_file(t.door_ + "/QUARVEL.VOL", "BACKUP01\r\n" + std::string(41, 'B'));
         },
         "bbs/doors/quarvel/QUARVEL.VOL", "longer than 40"},
        {"Q in the list",
         [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.VOL", "BACKUP01\r\nQ\r\n"); },
         "bbs/doors/quarvel/QUARVEL.VOL", "Q cannot be a volume name"},
        {"two volumes sharing an index file",
         [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.VOL", "BACKUP01\r\nBACKUP01X\r\n"); },
         "bbs/doors/quarvel/QUARVEL.VOL", "shares the index file BACKUP01.VOL"},
        {"a listed volume without an index file",
         [](DoorCheck& t) { std::filesystem::remove(t.door_ + "/BACKUP01.VOL"); },
         "bbs/doors/quarvel/BACKUP01.VOL", "missing"},
        {"an index record a byte short",
         [](DoorCheck& t) {
             std::string index = test::read_file(t.door_ + "/BACKUP01.VOL");
             test::write_file(t.door_ + "/BACKUP01.VOL", index.erase(20, 1));
         },
         "bbs/doors/quarvel/BACKUP01.VOL", "whole 41-byte records"},
        {"an empty index of a volume that holds files",
         [](DoorCheck& t) { test::write_file(t.door_ + "/BACKUP01.VOL", ""); },
         "bbs/doors/quarvel/BACKUP01.VOL", "is empty, but volume BACKUP01 holds 2 files"},
        {"a list line with a terminal sequence in it",
         [](DoorCheck& t) { test::write_file(t.door_ + "/QUARVEL.VOL", "BACKUP01\r\n\x1b[2Jx\r\n"); },
         "bbs/doors/quarvel/QUARVEL.VOL", "line 2 (\\x1B[2Jx) has lower-case letters"},
        {"a listed volume not in the library",
         [](DoorCheck& t) { std::filesystem::remove(t.library_ + "/BACKUP01.tar"); }, "tapes",
         "BACKUP01 is not in the tape library"},
        {"an index entry whose file is not on the volume",
         [&](DoorCheck& t) {
             test::write_file(t.door_ + "/BACKUP01.VOL",
                              test::read_file(t.door_ + "/BACKUP01.VOL") + record_of_missing);
         },
         "bbs/doors/quarvel/BACKUP01.VOL", "NOTHERE.ZIP is listed but is not on volume BACKUP01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        build_board();
        c.make(*this);
        const tools::CheckReport report = check();
        ASSERT_EQ(report.problems.size(), 1u) << [&] {
            std::string all;
            for (const tools::CheckProblem& p : report.problems) all += p.file + ": " + p.what + "\n";
            return all;
        }();
        EXPECT_EQ(report.problems[0].file,
                  test::host_path(test::utf8(std::filesystem::canonical(scratch_->path())) + "/" + c.file));
        EXPECT_NE(report.problems[0].what.find(c.says), std::string::npos) << report.problems[0].what;
    }
}

// What a terminal would act on is shown as text; a name in another script stands as it is.
TEST(Printable, control_bytes_and_broken_utf8_are_shown_as_hex) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"MYFILE.ZIP", "MYFILE.ZIP"},
        {"\x1b[2J\r\n\x7f", "\\x1B[2J\\x0D\\x0A\\x7F"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // U+00E9, whole
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},  // C1 CSI in UTF-8
        {"\x9b"
         "31m\xe9",
         "\\x9B31m\\xE9"},           // bytes of no UTF-8 character
        {"\xe2\x82", "\\xE2\\x82"},  // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(tools::printable(c.text), c.shown) << c.shown;
}

TEST_F(DoorCheck, the_command_exits_1_with_a_line_per_problem_and_0_when_all_is_well) {
    const std::vector<std::string> env = {"QUARVEL_DRIVE_C=" + bbs_, "QUARVEL_TAPE_LIBRARY=" + library_};
    test::RunResult run = test::run_program("quarvel-catalog", {"--check"}, env, door_);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("no problems found (1 volume checked)"), std::string::npos) << run.output;

    std::filesystem::remove(door_ + "/BACKUP01.VOL");
    test::write_file(door_ + "/QUARVEL.VOL", "BACKUP01\r\n\r\n");
    run = test::run_program("quarvel-catalog", {"--check", "--door", door_}, env, scratch_->path());
    EXPECT_EQ(run.status, 1);
    const std::string door = test::utf8(std::filesystem::canonical(door_));
    EXPECT_EQ(run.output, test::host_path(door + "/BACKUP01.VOL") + ": is missing\n" +
                              test::host_path(door + "/QUARVEL.VOL") +
                              ": line 2 is blank: an empty answer matches it, and the door then "
                              "looks for .VOL\n");
}

// A member's name on the volume is the tape's, not the sysop's: its control bytes are shown as
// text in the catalogue's report, never sent to the sysop's terminal.
TEST_F(DoorCheck, the_catalogue_shows_a_skipped_name_s_control_bytes_as_text) {
    test::volume(test::VolumeFormat::tar)
        .file("MYFILE.ZIP", "zip")
        .file("\x1b]0;owned\x07.TXT", "text")
        .write(library_ + "/BACKUP02.tar");
    const test::RunResult run =
        test::run_program("quarvel-catalog", {"--library", library_, "BACKUP02"}, {}, door_);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("skipped \\x1B]0;owned\\x07.TXT"), std::string::npos) << run.output;
    for (unsigned char byte : run.output) EXPECT_TRUE(byte >= 0x20 || byte == '\n') << run.output;
}

}  // namespace
