// The restore dialogue driven end to end on the simulated machine: a caller on COM1 answering the
// prompts as they arrive, the sysop's keyboard, real files and a real child program as TAPE.EXE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/restore.h"
#include "app/title.h"
#include "tests/app/door_fixture.h"

namespace {

using door_test::ScriptedCaller;

// These texts must match the door's output byte for byte. The scripted caller looks for each one
// as a substring of what has arrived since its last match, and acts the moment the final character
// comes in. This one is also a prefix of "Press any key...", so it matches there too, one dot
// early.
constexpr const char* title_key = "Press any key..";
constexpr const char* instructions_question = "Would you Like to see the instructions? ";
constexpr const char* file_prompt = " Enter name of the file you want to restore: ";
// Only the fixed tail of the prompt: the file name and a colour sequence come before it and change
// from test to test.
constexpr const char* volume_prompt_end = " is in: ";
constexpr const char* invalid_file = "Sorry you entered an invalid filename!";
constexpr const char* invalid_volume = "You entered an invalid volume..Press any key!";
constexpr const char* not_listed_choice = "Choose <V> or <F> or press any other key to return to the BBS: ";
constexpr const char* another_file = "Press any key to quit or <R> to Restore another file: ";
// Sent between "REPORT->" and " ERROR" on the caller's line. The local screen shows no cell for
// them, so checks there expect the two parts side by side.
constexpr const char* eight_bells = "\a\a\a\a\a\a\a\a";

// Counts occurrences that don't overlap, because each search resumes behind the last match. The
// part must not be empty: an empty one would match at the same place forever.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Every test starts on a complete board and changes only the files it cares about before it calls
// run_door. Answers are queued first and sent while the door runs, so a script has to be finished
// before that call.
class Dialogue : public door_test::DoorCall {
  protected:
    void SetUp() override {
        // The base has to go first: it creates the scratch directory that standard_board writes
        // into.
        DoorCall::SetUp();
        standard_board();
    }
    // The caller gets past the title and declines the instructions.
    void to_file_prompt() {
        // This only queues two steps. Steps are used strictly in order, so a prompt that comes up
        // twice needs two entries.
        caller().answer(title_key, " ");
        caller().answer(instructions_question, "N\r");
    }
    // Everything the local screen shows now, its rows joined so that a wrapped line reads on.
    std::string local_screen() const {
        // Reads the machine of the latest new_call, and only the rows still on the screen when it
        // is called.
        std::string text;
        for (int row = 0; row < 25; ++row) text += pc::Machine::current().row_text(row);
        return text;
    }
};

TEST_F(Dialogue, restores_a_listed_file_with_the_configured_command_and_ends_normally) {
    to_file_prompt();
    // Typed in small letters on purpose: the index, the prompt and the tape program's arguments
    // below all have capitals.
    caller().answer(file_prompt, "myfile.zip\r");
    caller().answer(volume_prompt_end, "backup01\r");
    caller().answer(another_file, "x");
    EXPECT_EQ(run_door(), exit_code::normal_end);
    // The exit code alone would not show that each prompt came up; a step left over means the door
    // skipped a question or worded it differently.
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
    // The target is a backslash plus DOWNLOAD, the second line of quarvel.cfg, and the volume is
    // joined to /L without a blank.
    EXPECT_EQ(tape_arguments(),
              (std::vector<std::string>{"TAPE.EXE", "SRS", "MYFILE.ZIP", "/T\\DOWNLOAD", "/LBACKUP01"}));
    const std::string seen = received();
    EXPECT_NE(seen.find("Scanning Tape Volume "), std::string::npos);
    EXPECT_NE(seen.find("\x1b[0;32;40mMYFILE.ZIP\x1b[1;32;40m is in: "), std::string::npos)
        << "the file name is shown in green in the volume prompt";
    EXPECT_NE(seen.find("Please Wait...restore in progress!"), std::string::npos);
    EXPECT_NE(seen.find("MYFILE.ZIP successfully restored!"), std::string::npos);
    EXPECT_NE(seen.find(" may now be downloaded from the main board"), std::string::npos);
    EXPECT_EQ(seen.find("TAPE: restoring"), std::string::npos) << "the tape program's output stays local";
    EXPECT_NE(local_screen().find("TAPE: restoring"), std::string::npos);
}

TEST_F(Dialogue, file_names_are_checked_for_a_three_letter_extension_and_no_star) {
    struct Case {
        const char* name;
        // Valid means only that the dialogue goes on to the volume prompt. A.B.TXT is in no index,
        // yet it counts as valid because the call ends before a lookup.
        bool valid;
    } cases[] = {
        {"MYFILE.ZIP", true},
        {"DATA?.TXT", true},
        {"A.B.TXT", true},
        {"MYFILE.C", false},
        {"README", false},
        {"A.ZI", false},
        {"X*.ZIP", false},
        {"QUIT", false},
        {"ABCDEFGHI.TXT", true},    // 13 characters: the most the dialogue holds
        {"ABCDEFGHI.TXTX", false},  // 14: refused, never cut to the 13 of ABCDEFGHI.TXT
        // blanks would build the key of MYFILE.ZIP and reach the tape program
        {"MYFILE   .ZIP", false},
        {"MYFILE .ZIP", false},
        {" MYFILE.ZIP", false},
        {"MY FILE.ZIP", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives a new machine, an empty script and an empty record of received text; the board's
        // files stay as they are.
        new_call();
        to_file_prompt();
        caller().answer(file_prompt, std::string(c.name) + "\r");
        // An accepted name leads straight to the volume prompt, while a refused one waits for a
        // key and then asks for the file again. Both paths leave with Q, so the exit code is the
        // same and the checks on the text have to tell them apart.
        if (c.valid) {
            caller().answer(volume_prompt_end, "Q\r");
        } else {
            caller().answer(invalid_file, " ");
            caller().answer(file_prompt, "Q\r");
        }
        EXPECT_EQ(run_door(), exit_code::caller_quit);
        EXPECT_EQ(caller().steps_done(), caller().steps_planned());
        const std::string seen = received();
        EXPECT_EQ(seen.find(invalid_file) != std::string::npos, !c.valid);
        if (c.valid) {
            // The whole name must stand directly before the colour change, which shows that the 13
            // characters of ABCDEFGHI.TXT come through uncut.
            EXPECT_NE(seen.find(std::string(c.name) + "\x1b[1;32;40m is in: "), std::string::npos);
        }
    }
}

TEST_F(Dialogue, q_alone_ends_the_door_with_1_at_either_prompt) {
    to_file_prompt();
    caller().answer(file_prompt, "q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);

    new_call();
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    // Q is taken as quit before it can be looked up as a volume name.
    EXPECT_EQ(received().find("Scanning"), std::string::npos);
}

TEST_F(Dialogue, the_instructions_question_takes_the_first_letter_and_repeats_otherwise) {
    // Replaces the standard instructions with a sentence that can be searched for in both halves
    // of the test.
    file("QUARVEL.INS", "Name the file, then its volume.\r\n");
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "\r");  // empty: asked again
    caller().answer(instructions_question, "maybe\r");
    caller().answer(instructions_question, "yes\r");
    caller().answer("Press any key...", " ");
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
    // Asked once at the start, once more after the empty answer and once more after "maybe"; "yes"
    // ends the loop.
    EXPECT_EQ(count(received(), instructions_question), 3u);
    EXPECT_NE(received().find("Name the file, then its volume."), std::string::npos);

    new_call();
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "no thanks\r");
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    EXPECT_EQ(received().find("Name the file, then its volume."), std::string::npos);
    EXPECT_EQ(count(received(), instructions_question), 1u);
}

TEST_F(Dialogue, a_volume_not_in_the_list_or_too_long_is_refused_and_asked_again) {
    // The list holds one name at the limit of 25 characters and one just above it, so that length
    // and membership are tested apart.
    file("QUARVEL.VOL", "BACKUP01\r\nVOLUME-NAME_OF_25_CHARS!!\r\nVOLUME-NAME_OF_26_CHARS!!!\r\n");
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP03\r");
    // A refusal waits for a key and returns to the volume prompt, with the file name kept.
    caller().answer(invalid_volume, " ");
    caller().answer(volume_prompt_end, "VOLUME-NAME_OF_26_CHARS!!!\r");  // listed, but longer than 25
    caller().answer(invalid_volume, " ");
    // 26 characters of which the first 25 are a listed name: cutting the input before the
    // comparison would accept it.
    caller().answer(volume_prompt_end, "VOLUME-NAME_OF_25_CHARS!!X\r");  // not cut to the listed 25
    caller().answer(invalid_volume, " ");
    caller().answer(volume_prompt_end, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
    EXPECT_EQ(received().find("Scanning"), std::string::npos);
}

TEST_F(Dialogue, a_25_character_volume_is_handed_to_the_tape_program_whole) {
    file("QUARVEL.VOL", "VOLUME-NAME_OF_25_CHARS!!\r\n");
    // The index file is named after the first eight characters of the volume, VOLUME-N, while the
    // tape program must still get all 25.
    file("VOLUME-N.VOL", index_record("MYFILE   ZIP"));
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "VOLUME-NAME_OF_25_CHARS!!\r");
    caller().answer(another_file, "x");
    EXPECT_EQ(run_door(), exit_code::normal_end);
    // Stops the test here if arguments are missing, since the next line indexes the fifth.
    ASSERT_EQ(tape_arguments().size(), 5u);
    EXPECT_EQ(tape_arguments()[4], "/LVOLUME-NAME_OF_25_CHARS!!");
}

TEST_F(Dialogue, the_not_listed_choice_goes_back_by_v_or_f_and_ends_with_4_otherwise) {
    to_file_prompt();
    caller().answer(file_prompt, "NOPE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().answer(not_listed_choice, "v");
    caller().answer(volume_prompt_end, "BACKUP02\r");
    caller().answer(not_listed_choice, "V");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    // Enter stands for any key other than V or F, and ends the door.
    caller().answer(not_listed_choice, "\r");
    EXPECT_EQ(run_door(), exit_code::not_listed);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
    // The message has to name BACKUP02, which shows that the volume typed after V replaced
    // BACKUP01.
    EXPECT_NE(received().find("NOPE.ZIP\x1b[1;31;40m was not listed in volume \x1b[1;33;40m"
                              "BACKUP02"),
              std::string::npos);
    // The child program writes this file when it runs, and the scratch directory is new for each
    // test, so its absence means that no restore was started.
    EXPECT_FALSE(std::filesystem::exists(path("tape-argv.txt"))) << "nothing was restored";

    // F from the sysop's keyboard goes back to the file name.
    new_call();
    to_file_prompt();
    caller().answer(file_prompt, "NOPE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    // Uses on() rather than answer(), because the key must come from the local keyboard and not
    // over the line.
    caller().on(not_listed_choice, [](ScriptedCaller&) { door_test::local_key('f'); });
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
}

TEST_F(Dialogue, r_after_a_restore_asks_again_with_a_fresh_search_key) {
    // The long name comes first and the one-letter name second. A key not blanked between the
    // rounds would keep ONGNAM1 behind the A and miss the second record.
    file("BACKUP01.VOL", index_record("LONGNAM1 ZIP") + index_record("A        ZIP"));
    to_file_prompt();
    caller().answer(file_prompt, "LONGNAM1.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().answer(another_file, "r");
    caller().answer(file_prompt, "A.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().answer(another_file, "\r");
    EXPECT_EQ(run_door(), exit_code::normal_end);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
    EXPECT_EQ(count(received(), " successfully restored!"), 2u);
    // Five arguments, not ten: the file is expected to hold the second run alone.
    ASSERT_EQ(tape_arguments().size(), 5u);
    EXPECT_EQ(tape_arguments()[2], "A.ZIP") << "the second restore found A.ZIP itself";
}

TEST_F(Dialogue, a_caller_without_ansi_sees_the_plain_title_and_no_escape_sequence) {
    // Replaces the drop file with one that has N as its graphics letter; the door reads it when
    // run_door starts.
    file("PCBOARD.SYS", door_test::PcboardSys().graphics('N').bytes());
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    const std::string seen = received();
    EXPECT_EQ(seen.find('\x1b'), std::string::npos);
    for (const char* line : plain_title)
        EXPECT_NE(seen.find(std::string(line) + "\r\n"), std::string::npos) << line;
    EXPECT_NE(seen.find('\f'), std::string::npos) << "a form feed clears the screen";
}

TEST_F(Dialogue, a_caller_with_ansi_sees_only_the_coloured_title) {
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    const std::string seen = received();
    // The clear sequence and all title lines are joined into one string, so the search fails if
    // anything is sent between them.
    std::string picture = std::string(ansi_title_clear) + "\r\n";
    for (const char* line : ansi_title) picture += std::string(line) + "\r\n";
    EXPECT_NE(seen.find(picture), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(ansi_title[0]).rfind("\x1b[39m\x1b[0;1;34m\x1b[16C", 0), 0u);
    // The last four bytes must be the attribute reset, so that the title's colours don't run on
    // into the text after it.
    EXPECT_EQ(std::string(ansi_title[15]).substr(std::string(ansi_title[15]).size() - 4), "\x1b[0m");
    for (const char* line : plain_title) EXPECT_EQ(seen.find(line), std::string::npos);
}

TEST_F(Dialogue, the_title_pictures_keep_their_layout) {
    // Upper word in lines 1-8 from column 17, lower word in lines 9-16 from column 9; the last line
    // of each word is its shadow; nothing wider than 65 columns.
    std::size_t upper_left = 80, lower_left = 80;
    // The left edge of each word is the smallest indent among its eight lines; starting at 80 lets
    // the first real indent win.
    for (int i = 0; i < title_lines; ++i) {
        std::string line = plain_title[i];
        SCOPED_TRACE(i);
        EXPECT_LE(line.size(), 65u);
        (i < 8 ? upper_left : lower_left) =
            std::min(i < 8 ? upper_left : lower_left, line.find_first_not_of(' '));
        bool shadow_line = i == 7 || i == 15;
        // Shadow lines, indexes 7 and 15, must have no full block (0xDB), and each other line must
        // have at least one.
        EXPECT_EQ(line.find('\xDB') == std::string::npos, shadow_line);
        // the coloured line draws the same cells
        std::string ansi = ansi_title[i], cells;
        // Replays the coloured line into plain cells. A sequence ending in m draws nothing; one
        // ending in C moves right and counts as blanks, so "\x1b[16C" adds 16. No other kind of
        // sequence is understood, so a title that used one would need this loop extended.
        for (std::size_t at = 0; at < ansi.size();) {
            if (ansi[at] == '\x1b') {
                std::size_t end = ansi.find_first_of("mC", at);
                // Skips the escape and the bracket; stoul then reads the digits and stops at the
                // C.
                if (ansi[end] == 'C') cells.append(std::stoul(ansi.substr(at + 2)), ' ');
                at = end + 1;
            } else {
                cells += ansi[at++];
            }
        }
        // Compares the full strings, so blanks at the end of a line must agree too.
        EXPECT_EQ(cells, line);
        EXPECT_NE(ansi.find(i < 8 ? "\x1b[16C" : (i == 8 ? "\x1b[7C" : "\x1b[9C")), std::string::npos);
    }
    // Indexes count from 0, so 16 is column 17 and 8 below is column 9.
    EXPECT_EQ(upper_left, 16u);
    EXPECT_EQ(lower_left, 8u);
}

TEST_F(Dialogue, carrier_lost_at_the_volume_prompt_ends_with_5_without_a_lookup) {
    std::filesystem::remove(path("QUARVEL.VOL"));  // a lookup would end with 2
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    // Drops the carrier instead of typing, at the moment the prompt has fully arrived.
    caller().on(volume_prompt_end, [](ScriptedCaller& line) { line.set_dcd(false); });
    EXPECT_EQ(run_door(), exit_code::exit_requested);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
}

// The sysop's files missing, or each a FIFO whose writer never writes (which, read, would hold
// the door for ever, deaf to the caller and the sysop): either way the door answers at once, as
// for a file it cannot open, and the call ends as it does for a missing one. (Windows has no
// FIFOs in its directories: there the files are only missing.)
TEST_F(Dialogue, the_sysop_s_files_missing_or_a_fifo_nobody_writes_end_as_they_should) {
    enum class Reach { title, instructions, volume };
    struct Case {
        const char* file;
        Reach reach;  // how far the caller goes before the door needs the file
        int code;
        const char* report;
    } cases[] = {
        {"quarvel.cfg", Reach::title, exit_code::no_configuration,
         "Error Opening QUARVEL.CFG! NOTIFY SYSOP IMMEDIATELY!"},
        {"QUARVEL.INS", Reach::instructions, exit_code::caller_quit, "ERROR: Unable to open: QUARVEL.INS"},
        {"QUARVEL.VOL", Reach::volume, exit_code::no_volume_list,
         "Error Opening VOLUME FILE FOR SCAN! NOTIFY SYSOP IMMEDIATELY!"},
        {"BACKUP01.VOL", Reach::volume, exit_code::no_configuration,
         "Error Opening BACKUP01.VOL FOR SCAN! NOTIFY SYSOP IMMEDIATELY!"},
    };
#ifdef _WIN32
    const bool kinds[] = {false};
#else
    const bool kinds[] = {false, true};
#endif
    for (const Case& c : cases) {
        for (const bool fifo : kinds) {
            SCOPED_TRACE(std::string(c.file) + (fifo ? " as a FIFO" : " missing"));
            standard_board();
            std::filesystem::remove(path(c.file));
#ifndef _WIN32
            int writer = -1;
            if (fifo) {
                ASSERT_EQ(mkfifo(path(c.file).c_str(), 0644), 0);
                // held open for writing, and never written: a reader would wait for it
                writer = open(path(c.file).c_str(), O_RDWR | O_NONBLOCK);
                ASSERT_GE(writer, 0);
            }
#endif
            new_call();
            switch (c.reach) {
                case Reach::title:
                    caller().answer("Press (Enter) to continue: ", "\r");
                    break;
                case Reach::instructions:
                    caller().answer(title_key, " ");
                    caller().answer(instructions_question, "Y\r");
                    caller().answer("Press any key...", " ");
                    caller().answer(file_prompt, "Q\r");
                    break;
                case Reach::volume:
                    to_file_prompt();
                    caller().answer(file_prompt, "MYFILE.ZIP\r");
                    caller().answer(volume_prompt_end, "BACKUP01\r");
                    caller().answer("Press (Enter) to continue: ", "\r");
                    break;
            }
            EXPECT_EQ(run_door(), c.code);
            EXPECT_EQ(caller().steps_done(), caller().steps_planned());
            EXPECT_NE(received().find(c.report), std::string::npos);
#ifndef _WIN32
            if (writer >= 0) close(writer);
#endif
            std::filesystem::remove(path(c.file));
        }
    }
}

TEST_F(Dialogue, a_configuration_without_its_download_line_ends_with_3_before_any_restore) {
    // the restore would otherwise go into the root of the drive and be reported a success
    file("quarvel.cfg", "C:\\TAPE\\\r\n");
    new_call();
    caller().answer("Press (Enter) to continue: ", "\r");
    EXPECT_EQ(run_door(), exit_code::no_configuration);
    EXPECT_EQ(caller().steps_done(), caller().steps_planned());
    EXPECT_NE(received().find("Error Opening QUARVEL.CFG! NOTIFY SYSOP IMMEDIATELY!"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("tape-argv.txt")));
}

TEST_F(Dialogue, a_failing_tape_program_gives_the_report_and_no_success_text) {
    // Only the exit status changes: the child still runs and records its arguments.
    tape_program(1);
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().answer("Press any key...", " ");
    EXPECT_EQ(run_door(), exit_code::restore_failed);
    EXPECT_EQ(tape_arguments().size(), 5u) << "the tape program ran";
    const std::string seen = received();
    EXPECT_NE(seen.find(std::string("Error Restoring File...REPORT->") + eight_bells +
                        " ERROR to your sysop IMMEDIATELY!Press any key..."),
              std::string::npos);
    EXPECT_EQ(seen.find("successfully restored"), std::string::npos);
    // With the bells gone from the screen and no error name to insert, the arrow is followed
    // directly by " ERROR".
    EXPECT_NE(local_screen().find("REPORT-> ERROR to your sysop"), std::string::npos)
        << "a program that ran and failed has no start error to name";
}

TEST_F(Dialogue, a_missing_tape_program_is_named_enoent_on_the_local_screen_only) {
    std::filesystem::remove(path("TAPE/TAPE.EXE"));
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().answer("Press any key...", " ");
    EXPECT_EQ(run_door(), exit_code::restore_failed);
    EXPECT_EQ(received().find("ENOENT"), std::string::npos);
    // The caller gets the same text as when the program ran and failed; only the local screen
    // tells the two cases apart.
    EXPECT_NE(received().find(std::string("REPORT->") + eight_bells + " ERROR"), std::string::npos);
    EXPECT_NE(local_screen().find("REPORT->ENOENT ERROR to your sysop"), std::string::npos) << local_screen();
}

// A caller waiting for the tape program is not idle. The program runs for a second and a half of
// the host's time (machine time follows the host while a child runs); the inactivity count is set
// as though the restore had already taken four minutes and 58 seconds, one idle second short of
// the time-out. No bell may sound during the restore, and after it the caller has the whole five
// minutes again.
TEST_F(Dialogue, a_long_restore_is_no_inactivity_and_the_count_starts_afresh_after_it) {
    tape_program(0, 1500);
    to_file_prompt();
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().on("restore in progress!", [](ScriptedCaller&) {
        tick_state.idle_minutes = 4;
        tick_state.idle_seconds = 58;
    });
    int64_t result_ns = 0;
    int64_t timeout_ns = 0;
    caller().on(another_file, [&](ScriptedCaller&) { result_ns = pc::Machine::current().now_ns(); });
    caller().on("Keyboard Timeout!", [&](ScriptedCaller&) { timeout_ns = pc::Machine::current().now_ns(); });
    EXPECT_EQ(run_door(), exit_code::normal_end);
    ASSERT_EQ(caller().steps_done(), caller().steps_planned());

    const std::string seen = received();
    const std::size_t restoring = seen.find("restore in progress!");
    const std::size_t restored = seen.find("MYFILE.ZIP successfully restored!");
    ASSERT_LT(restoring, restored);
    EXPECT_EQ(seen.substr(restoring, restored - restoring).find('\a'), std::string::npos)
        << "a warning bell during the restore";
    // three warning bells, at idle minutes 2, 3 and 4 after the restore; the last one is local
    EXPECT_EQ(count(seen.substr(restored), "\a"), 3 + 1) << "the exit message has its own bell";
    const double idle_after_s = (timeout_ns - result_ns) / 1e9;
    EXPECT_GE(idle_after_s, 306.0);
    EXPECT_LT(idle_after_s, 309.0);
}

TEST_F(Dialogue, a_local_caller_answers_on_the_sysop_s_keyboard) {
    file("PCBOARD.SYS", door_test::PcboardSys().connect_speed("Local").bytes());
    // Typed ahead, because in a local call no prompt reaches the scripted caller to set off an
    // answer. The keys follow the order of the questions: a blank for the title, N for the
    // instructions, Q for the file name. They go to the current machine, so a new_call after this
    // line would lose them.
    door_test::local_keys(" N\rQ\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    EXPECT_TRUE(received().empty()) << "nothing goes to the serial line in a local call";
    EXPECT_NE(local_screen().find("Enter name of the file you want to restore:"), std::string::npos);
}

}  // namespace
