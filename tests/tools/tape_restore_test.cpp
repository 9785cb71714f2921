// quarvel-tape: finding volumes, restoring members, the volume lock, and the program as the door
// runs it.
#include "tools/lib/tape_restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/tools/scratch.h"

using test::ScratchDir;
using test::VolumeFormat;
using tools::Status;

namespace {

// Checks restoring files from tape volumes at two levels: calls into the tools library, and the
// built program run as a child process. Tests on this fixture build a volume in a scratch library,
// restore one member into the board's DOWNLOAD directory, then compare the status, the message and
// the directory's exact listing, which would show a leftover temporary file. TapeProgram inherits
// the same directories and hands them to the child through environment variables. Volume lookup,
// argument parsing and 8.3 names need no fixture and are checked from tables of cases.
class TapeRestore : public ::testing::Test {
  protected:
    void SetUp() override {
        library = scratch.mkdir("tapes");
        board = scratch.mkdir("board");
        download = scratch.mkdir("board/DOWNLOAD");
    }
    // Takes the archive's file name and the volume's name separately, so a test may pair
    // BACKUP01.tar with the volume name BACKUP. The target is whatever `download` holds at the
    // time of the call, which lets a test point it elsewhere first. The message is cleared so that
    // text from an earlier call cannot satisfy a later check.
    Status restore(const std::string& volume_file, const std::string& volume, const std::string& file,
                   int64_t wait_ms = 0) {
        message.clear();
        return tools::restore_from_volume(library + "/" + volume_file, volume, file, download, wait_ms,
                                          nullptr, message);
    }
    // GoogleTest builds a new fixture object for each test, so each one starts with its own empty
    // directory, and this member's destructor removes the tree afterwards.
    ScratchDir scratch;
    std::string library, board, download, message;
};

TEST_F(TapeRestore, restores_a_member_of_a_tar_a_compressed_tar_and_a_zip_volume) {
    struct Case {
        VolumeFormat format;
        const char* name;
    } cases[] = {{VolumeFormat::tar, "BACKUP01.tar"},
                 {VolumeFormat::tar_gz, "BACKUP02.tar.gz"},
                 {VolumeFormat::zip, "BACKUP03.zip"}};
    std::string big(200'000, 'x');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::volume(c.format)
            .dir("files/")
            .file("files/other.txt", "not this one")
            .file("files/MyFile.Zip", big, 741'787'200)
            .write(library + "/" + c.name);
        ASSERT_EQ(restore(c.name, "BACKUP", "MYFILE.ZIP"), Status::ok) << message;
        EXPECT_EQ(test::read_file(download + "/MYFILE.ZIP"), big);
        const auto written = std::filesystem::last_write_time(download + "/MYFILE.ZIP");
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch());
        EXPECT_EQ(seconds.count(), 741'787'200) << "the file keeps its date from the tape";
        EXPECT_EQ(test::entries(download), std::vector<std::string>{"MYFILE.ZIP"});
        std::filesystem::remove(download + "/MYFILE.ZIP");
    }
}

TEST_F(TapeRestore, a_volume_past_2_gib_is_found_and_read) {
    // a sparse tail of zeros after the archive's end costs no disk
    const std::string path = library + "/BIG.tar";
    test::volume(VolumeFormat::tar).file("A.TXT", "from a big volume").write(path);
    std::filesystem::resize_file(path, 2'200'000'000);
    std::string found;
    ASSERT_EQ(tools::find_volume(library, "BIG", found, message), Status::ok) << message;
    ASSERT_EQ(restore("BIG.tar", "BIG", "A.TXT"), Status::ok) << message;
    EXPECT_EQ(test::read_file(download + "/A.TXT"), "from a big volume");
}

TEST_F(TapeRestore, a_date_past_2038_is_kept) {
    if (!tools::archive_dates_past_2038()) GTEST_SKIP() << "this host's libarchive has a 32-bit time_t";
    constexpr int64_t in_2040 = 2'208'988'800;
    test::volume(VolumeFormat::tar).file("A.TXT", "a", in_2040).write(library + "/V.tar");
    ASSERT_EQ(restore("V.tar", "V", "A.TXT"), Status::ok) << message;
    const auto written = std::filesystem::last_write_time(download + "/A.TXT");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    EXPECT_EQ(seconds.count(), in_2040);
}

// An xz-compressed tar of one member, A.TXT holding "a" (the Windows build's libarchive has no xz).
const char tar_xz[] =
    "\xfd\x37\x7a\x58\x5a\x00\x00\x01\x69\x22\xde\x36\x02\x00\x21\x01\x1c\x00\x00\x00\x10\xcf\x58\xcc"
    "\xe0\x27\xff\x00\x6b\x5d\x00\x20\x8b\x86\x85\xc3\x7f\x73\xab\x8c\xd2\x69\x09\x82\xe6\xb9\x59\x38"
    "\x81\xd8\xca\x96\x71\xd9\xd4\x06\xd5\x32\x96\x56\xed\x34\xbd\x98\x60\xdc\xb8\x2b\x3e\x9c\x01\xc9"
    "\x03\x5c\xa6\x91\x51\x80\xec\xe5\x33\x37\x03\xdf\x3a\xbd\xb7\x21\xd3\x3f\x8d\xae\x37\x5a\x6f\xe0"
    "\xa6\xc2\x6c\x9e\x51\x7b\x32\x2e\x4a\x86\xd3\x5d\x78\x6b\x56\x19\x76\xc6\x59\x8f\xcd\xb6\x28\x2e"
    "\x0e\x94\xfc\x6a\x3b\xe3\x4d\x16\x2f\x77\x7d\x24\xe9\xd2\x02\x12\xe8\x00\x00\x00\x1b\x7e\x29\x4d"
    "\x00\x01\x83\x01\x80\x50\x00\x00\x90\x03\xf4\xe7\x3e\x30\x0d\x8b\x02\x00\x00\x00\x00\x01\x59\x5a";

// A compression the build cannot decode is refused with the volume's own status, and never
// handed to an outside program of that name.
TEST_F(TapeRestore, a_volume_compressed_with_what_this_build_reads_is_restored_any_other_refused) {
    test::write_file(library + "/V.tar.xz", std::string(tar_xz, sizeof tar_xz - 1));
#ifdef _WIN32
    EXPECT_EQ(restore("V.tar.xz", "V", "A.TXT"), Status::volume_damaged) << message;
    EXPECT_NE(message.find("reads no xz-compressed volumes"), std::string::npos) << message;
    EXPECT_TRUE(test::entries(download).empty());
#else
    EXPECT_EQ(restore("V.tar.xz", "V", "A.TXT"), Status::ok) << message;
    EXPECT_EQ(test::read_file(download + "/A.TXT"), "a");
#endif
}

TEST_F(TapeRestore, a_missing_member_leaves_the_directory_as_it_was) {
    test::volume(VolumeFormat::tar).file("A.TXT", "a").write(library + "/V.tar");
    EXPECT_EQ(restore("V.tar", "V", "B.TXT"), Status::no_file);
    EXPECT_NE(message.find("B.TXT is not on volume V"), std::string::npos) << message;
    EXPECT_TRUE(test::entries(download).empty());
}

TEST_F(TapeRestore, a_volume_that_breaks_off_inside_the_file_leaves_no_partial_file) {
    std::string data(100'000, 'd');
    std::string bytes = test::volume(VolumeFormat::tar).file("BIG.DAT", data).write(library + "/V.tar");
    // The header still announces 100,000 bytes while 40,000 follow, so the volume looks sound at
    // first and the restore fails only once data is being copied.
    test::write_file(library + "/V.tar", bytes.substr(0, 512 + 40'000));  // header and part of the data
    EXPECT_EQ(restore("V.tar", "V", "BIG.DAT"), Status::volume_damaged);
    EXPECT_TRUE(test::entries(download).empty()) << "no temporary file or half file remains";
}

TEST_F(TapeRestore, a_missing_target_directory_is_refused) {
    test::volume(VolumeFormat::tar).file("A.TXT", "a").write(library + "/V.tar");
    // Points the next restore at a directory that was not created; the restore must report this
    // rather than make the directory itself.
    download = board + "/NOWHERE";
    EXPECT_EQ(restore("V.tar", "V", "A.TXT"), Status::cannot_write);
    EXPECT_FALSE(test::exists(download));
}

TEST_F(TapeRestore, a_file_already_in_the_directory_is_kept) {
    test::volume(VolumeFormat::tar).file("A.TXT", "from tape").write(library + "/V.tar");
    // The existing file differs from the request in case, yet it counts as the same name, as it
    // would under DOS. Its contents decide the result: equal bytes give ok although its date is
    // not the tape's, and different bytes give cannot_write. Neither call may add an A.TXT beside
    // it.
    test::write_file(download + "/a.txt", "from tape");
    EXPECT_EQ(restore("V.tar", "V", "A.TXT"), Status::ok) << "the same file is already in place";
    test::write_file(download + "/a.txt", "the board's own file");
    EXPECT_EQ(restore("V.tar", "V", "A.TXT"), Status::cannot_write);
    EXPECT_EQ(test::read_file(download + "/a.txt"), "the board's own file");
    EXPECT_EQ(test::entries(download), std::vector<std::string>{"a.txt"});
}

TEST_F(TapeRestore, a_sparse_member_that_ends_in_a_hole_keeps_its_full_size) {
    test::volume(VolumeFormat::tar).sparse("SPARSE.DAT", "hello", 100'000).write(library + "/V.tar");
    ASSERT_EQ(restore("V.tar", "V", "SPARSE.DAT"), Status::ok) << message;
    std::string restored = test::read_file(download + "/SPARSE.DAT");
    EXPECT_EQ(restored.size(), 100'000u) << "the hole at the end is part of the file";
    EXPECT_EQ(restored.substr(0, 5), "hello");
    EXPECT_EQ(restored.find_first_not_of('\0', 5), std::string::npos);
}

// Whatever bears the name in the download directory is looked at, never through: a link is not
// followed even to the very same bytes, and a FIFO (which would wait for a writer) is not opened.
#ifndef _WIN32
// (Windows has no FIFOs, and its links need a privilege)
TEST_F(TapeRestore, a_link_or_fifo_already_bearing_the_name_is_refused_and_left_alone) {
    test::volume(VolumeFormat::tar).file("A.TXT", "from tape").write(library + "/V.tar");
    test::write_file(board + "/elsewhere", "from tape");
    ASSERT_EQ(symlink((board + "/elsewhere").c_str(), (download + "/A.TXT").c_str()), 0);
    EXPECT_EQ(restore("V.tar", "V", "A.TXT"), Status::cannot_write) << message;
    struct stat info {};
    ASSERT_EQ(lstat((download + "/A.TXT").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    std::filesystem::remove(download + "/A.TXT");
    ASSERT_EQ(mkfifo((download + "/A.TXT").c_str(), 0644), 0);
    EXPECT_EQ(restore("V.tar", "V", "A.TXT"), Status::cannot_write) << message;
    EXPECT_EQ(test::entries(download), std::vector<std::string>{"A.TXT"}) << "no temporary file remains";
}
#endif

TEST_F(TapeRestore, names_that_are_no_dos_file_names_are_refused_before_the_volume_is_read) {
    // The last part of this member's path is one of the names asked for, without its directories.
    // The expected status is usage and not no_file, which shows that the form of the name is
    // judged, not its presence on the volume.
    test::volume(VolumeFormat::tar).file("../../ESCAPE.TXT", "x").write(library + "/V.tar");
    // The names break different rules: directory parts, wildcards, a second dot, and a base of
    // nine characters where eight is the limit.
    for (const char* file : {"../ESCAPE.TXT", "A/B.TXT", "DATA?.TXT", "X*.ZIP", "A.B.TXT", "LONGNAME9.TXT"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(restore("V.tar", "V", file), Status::usage);
    }
    EXPECT_TRUE(test::entries(download).empty());
}

TEST_F(TapeRestore, a_volume_held_by_another_restore_is_waited_for_then_refused) {
    test::volume(VolumeFormat::tar).file("A.TXT", "a").write(library + "/V.tar");
    test::HeldFile holder(library + "/V.tar");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(restore("V.tar", "V", "A.TXT", 300), Status::volume_busy);
    EXPECT_NE(message.find("still in use by another restore"), std::string::npos) << message;
    EXPECT_TRUE(test::entries(download).empty());

    // The other node finishes during our wait: we take our turn.
    std::thread other([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder.release();
    });
    EXPECT_EQ(restore("V.tar", "V", "A.TXT", 20'000), Status::ok) << message;
    other.join();
    EXPECT_EQ(test::read_file(download + "/A.TXT"), "a");
}

TEST(TapeLibrary, volumes_are_found_by_name_with_or_without_an_archive_suffix) {
    ScratchDir scratch;
    std::string library = scratch.mkdir("tapes");
    for (const char* name :
         {"backup01.tar", "BACKUP02.ZIP", "Backup03.tar.gz", "DRIVE0", "TWICE.tar", "twice.zip"}) {
        test::write_file(library + "/" + name, "");
    }
    struct Case {
        const char* volume;
        Status status;
        const char* entry;
    } cases[] = {
        {"BACKUP01", Status::ok, "backup01.tar"},
        {"BACKUP02", Status::ok, "BACKUP02.ZIP"},
        {"BACKUP03", Status::ok, "Backup03.tar.gz"},
        {"DRIVE0", Status::ok, "DRIVE0"},
        {"BACKUP0", Status::no_volume, ""},
        {"TWICE", Status::no_volume, ""},
        {"../tapes/DRIVE0", Status::usage, ""},
        {"A\\B", Status::usage, ""},
        {"", Status::usage, ""},
        {".", Status::usage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        std::string path, message;
        EXPECT_EQ(tools::find_volume(library, c.volume, path, message), c.status) << message;
        if (c.status == Status::ok) {
            EXPECT_EQ(test::path_of(path), test::path_of(library + "/" + c.entry)) << path;
        }
    }
    EXPECT_EQ(tools::volume_name_of_entry("backup03.tar.gz"), "BACKUP03");
    EXPECT_EQ(tools::volume_name_of_entry("DRIVE0"), "DRIVE0");
}

TEST(TapeCommandLine, reads_the_door_s_argument_list) {
    // Switches are accepted in either case, and a volume name may contain blanks because it
    // arrives as one argument. The refused lists have, in turn, no volume, an unknown command, two
    // file names, and --wait without its value.
    struct Case {
        std::vector<const char*> args;
        bool ok;
        const char *file, *dir, *volume;
    } cases[] = {
        {{"TAPE.EXE", "SRS", "MYFILE.ZIP", "/T\\DOWNLOAD", "/LBACKUP01"},
         true,
         "MYFILE.ZIP",
         "\\DOWNLOAD",
         "BACKUP01"},
        {{"TAPE.EXE", "srs", "A.TXT", "/t\\D", "/lVOLUME NAME OF 25 CHARS"},
         true,
         "A.TXT",
         "\\D",
         "VOLUME NAME OF 25 CHARS"},
        {{"TAPE.EXE", "SRS", "A.TXT", "/T\\", "/LV", "--library", "/x"}, true, "A.TXT", "\\", "V"},
        {{"TAPE.EXE", "SRS", "A.TXT", "/T\\D"}, false, "", "", ""},
        {{"TAPE.EXE", "SRX", "A.TXT", "/T\\D", "/LV"}, false, "", "", ""},
        {{"TAPE.EXE", "SRS", "A.TXT", "B.TXT", "/T\\D", "/LV"}, false, "", "", ""},
        {{"TAPE.EXE", "SRS", "A.TXT", "/T\\D", "/LV", "--wait"}, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "");
        // Unlike the list main receives, this one has no null pointer at its end, so the parser
        // must go by the count alone.
        std::vector<char*> argv;
        for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
        tools::TapeCommand command;
        std::string message;
        ASSERT_EQ(tools::parse_tape_command(static_cast<int>(argv.size()), argv.data(), command, message),
                  c.ok)
            << message;
        if (!c.ok) continue;
        EXPECT_EQ(command.file, c.file);
        EXPECT_EQ(command.target_dir, c.dir);
        EXPECT_EQ(command.volume, c.volume);
    }
}

TEST(EightThreeForm, gives_the_directory_listing_form_or_refuses) {
    // A form is 12 characters: the base padded to eight, a blank where the dot was, and the
    // extension padded to three. So a.txt becomes A, seven blanks of padding, the separating
    // blank, then TXT.
    struct Case {
        const char* name;
        const char* form;  // nullptr: no 8.3 form
    } cases[] = {
        {"MYFILE.ZIP", "MYFILE   ZIP"},
        {"a.txt", "A        TXT"},
        {"README", "README      "},
        {"12345678.ABC", "12345678 ABC"},
        {"X.C", "X        C  "},
        {"{A}_$~!.#@%", "{A}_$~!  #@%"},
        {"123456789.TXT", nullptr},
        {"A.TEXT", nullptr},
        {"A.B.TXT", nullptr},
        {".PROFILE", nullptr},
        {"NAME.", nullptr},
        {"MY FILE.TXT", nullptr},
        {"DATA?.TXT", nullptr},
        {"X*.ZIP", nullptr},
        {"caf\xc3\xa9.txt", nullptr},
        {"", nullptr},
        {"A+B.TXT", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char form[12];
        bool ok = tools::eight_three_form(c.name, form);
        ASSERT_EQ(ok, c.form != nullptr);
        if (ok) {
            // The form fills all 12 bytes and has no terminating zero, so the length must be given
            // when the string is made.
            EXPECT_EQ(std::string(form, 12), c.form);
        }
    }
}

// The built program as the door runs it: argv[0] TAPE.EXE, the DOS directory through drive C:.
class TapeProgram : public TapeRestore {
  protected:
    // The child works in the board directory, so its captured output lands there and not in
    // DOWNLOAD, whose listing the tests compare. A child ended by a signal gives status -1, which
    // matches no expected exit code.
    test::RunResult run(std::vector<std::string> args) {
        return test::run_program(
            "quarvel-tape", args,
            {"QUARVEL_TAPE_LIBRARY=" + library, "QUARVEL_DRIVE_C=" + board, "QUARVEL_TAPE_WAIT=0"}, board);
    }
};

TEST_F(TapeProgram, exits_0_exactly_when_the_file_is_in_place) {
    test::volume(VolumeFormat::zip).file("MYFILE.ZIP", "zip bytes").write(library + "/BACKUP01.zip");
    auto done = run({"SRS", "MYFILE.ZIP", "/T\\DOWNLOAD", "/LBACKUP01"});
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(test::read_file(download + "/MYFILE.ZIP"), "zip bytes");

    // The expected codes are written as numbers, so changing what the program returns fails here:
    // 4 for a missing member, 2 for a missing volume, 5 for a missing directory and 1 for an
    // incomplete command.
    struct Case {
        std::vector<std::string> args;
        int status;
    } failures[] = {
        {{"SRS", "OTHER.ZIP", "/T\\DOWNLOAD", "/LBACKUP01"}, 4},
        {{"SRS", "MYFILE.ZIP", "/T\\DOWNLOAD", "/LBACKUP02"}, 2},
        {{"SRS", "MYFILE.ZIP", "/T\\NOWHERE", "/LBACKUP01"}, 5},
        {{"SRS", "MYFILE.ZIP", "/LBACKUP01"}, 1},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        auto failed = run(c.args);
        EXPECT_EQ(failed.status, c.status) << failed.output;
        EXPECT_NE(failed.output.find("TAPE: "), std::string::npos);
    }
    // The failures ran after the successful restore, so this also shows that they left its file in
    // place and added nothing.
    EXPECT_EQ(test::entries(download), std::vector<std::string>{"MYFILE.ZIP"});
}

// Folder names are the sysop's, in any language: the library and the download directory reach
// the host as they are spelt (on Windows through its UTF-16 calls). (The drives' settings are
// read by the DOS path rules as the C runtime hands them over: in the ANSI code page on Windows.)
TEST_F(TapeProgram, folders_with_names_beyond_ascii_serve_as_any_other) {
    const std::string tapes = scratch.mkdir("B\xc3\xa4nder");
    const std::string files = scratch.mkdir(
        "board/Gr\xc3\xb6\xc3\x9f"
        "e/D\xc3\x89P\xc3\x94T");
    test::volume(VolumeFormat::zip).file("MYFILE.ZIP", "zip bytes").write(tapes + "/BACKUP01.zip");
    const std::vector<std::string> settings = {"QUARVEL_TAPE_LIBRARY=" + tapes, "QUARVEL_DRIVE_C=" + board};
    auto done = test::run_program("quarvel-tape",
                                  {"SRS", "MYFILE.ZIP",
                                   "/T\\Gr\xc3\xb6\xc3\x9f"
                                   "e\\D\xc3\x89P\xc3\x94T",
                                   "/LBACKUP01"},
                                  settings, board);
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(test::read_file(files + "/MYFILE.ZIP"), "zip bytes");
    auto missing = test::run_program("quarvel-tape",
                                     {"SRS", "MYFILE.ZIP",
                                      "/T\\Gr\xc3\xb6\xc3\x9f"
                                      "e\\NIRGENDS",
                                      "/LBACKUP01"},
                                     settings, board);
    EXPECT_EQ(missing.status, 5) << missing.output;
    EXPECT_NE(missing.output.find(test::host_path("Gr\xc3\xb6\xc3\x9f"
                                                  "e/NIRGENDS")),
              std::string::npos)
        << missing.output;
}

}  // namespace
