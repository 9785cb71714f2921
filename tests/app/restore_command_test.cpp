// The restore command line in its fixed buffers, and running it.
#include "app/restore_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/app/door_fixture.h"

namespace {

// Checks the tape program's command line twice, as build_restore_command lays it out in a
// RestoreCommand and as a started program receives it through run_restore. Both tests take their
// configuration from this helper, which copies the two directories with strcpy and no length
// check, so the text passed in must fit the fields. The first test starts nothing; the second
// needs the recording program installed and its environment variables set before run_restore.
Configuration configuration_of(const char* program_dir, const char* restore_dir) {
    Configuration configuration;
    std::strcpy(configuration.tape_program_dir, program_dir);
    std::strcpy(configuration.restore_dir, restore_dir);
    return configuration;
}

TEST(RestoreCommand, is_built_from_the_configuration_and_the_answers) {
    const std::string forty(40, 'D');
    struct Case {
        std::string program_dir, restore_dir, file, volume;
        const char *path, *target, *volume_argument;
    } cases[] = {
        {"C:\\TAPE\\", "DOWNLOAD", "MYFILE.ZIP", "BACKUP01", "C:\\TAPE\\TAPE.EXE", "/T\\DOWNLOAD",
         "/LBACKUP01"},
        {"", "DOWNLOAD", "A.TXT", "V", "TAPE.EXE", "/T\\DOWNLOAD", "/LV"},
        {forty, forty, "A.TXT", "VOLUME-NAME_OF_25_CHARS!!", nullptr, nullptr, "/LVOLUME-NAME_OF_25_CHARS!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program_dir);
        Configuration configuration = configuration_of(c.program_dir.c_str(), c.restore_dir.c_str());
        RestoreCommand command;
        build_restore_command(configuration, c.file.c_str(), c.volume.c_str(), command);
        // A null expectation marks the row of 40-character directories, where the text is built
        // from `forty`; the temporary string lives until the comparison is done.
        EXPECT_STREQ(command.program_path, c.path ? c.path : (forty + "TAPE.EXE").c_str());
        EXPECT_STREQ(command.target_argument, c.target ? c.target : ("/T\\" + forty).c_str());
        EXPECT_STREQ(command.volume_argument, c.volume_argument);
        EXPECT_STREQ(command.argv[0], "TAPE.EXE");
        EXPECT_STREQ(command.argv[1], "SRS");
        EXPECT_STREQ(command.argv[2], c.file.c_str());
        // Two pointers are compared here, not their text: argv must point at the command's own
        // argument buffers.
        EXPECT_EQ(command.argv[3], command.target_argument);
        EXPECT_EQ(command.argv[4], command.volume_argument);
        EXPECT_EQ(command.argv[5], nullptr);
    }
}

class RunRestore : public door_test::DoorCall {};

TEST_F(RunRestore, an_empty_program_directory_runs_tape_exe_from_the_current_directory) {
    door_test::install_recording_tape_program(path("TAPE.EXE"));
    pc::test::set_env("QUARVEL_TEST_ARGV_FILE", path("tape-argv.txt"));
    pc::test::set_env("QUARVEL_TEST_EXIT_STATUS", "0");
    EXPECT_EQ(run_restore(configuration_of("", "DOWNLOAD"), "MYFILE.ZIP", "BACKUP01"),
              RestoreResult::restored);
    EXPECT_EQ(tape_arguments(),
              (std::vector<std::string>{"TAPE.EXE", "SRS", "MYFILE.ZIP", "/T\\DOWNLOAD", "/LBACKUP01"}));

    pc::test::set_env("QUARVEL_TEST_EXIT_STATUS", "3");
    EXPECT_EQ(run_restore(configuration_of("", "DOWNLOAD"), "MYFILE.ZIP", "BACKUP01"), RestoreResult::failed);
}

}  // namespace
