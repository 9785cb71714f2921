// One call of each kind of caller (ANSI and plain) through every screen of the dialogue, compared
// byte for byte with the transcript kept beside this file: every text, colour, bell and line end
// the caller receives, the echo of the keys included. A change to any of them shows here.
//
// After a deliberate change to what the caller sees, QUARVEL_WRITE_TRANSCRIPTS=1 writes the
// transcripts anew; read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app/door_fixture.h"
#include "tests/door_call/drop_builders.h"

namespace {

std::filesystem::path transcript_path(const std::string& name) {
    return std::filesystem::path(__FILE__).parent_path() / "transcripts" / name;
}

// Where two transcripts part, with what each has there.
std::string first_difference(const std::string& expected, const std::string& got) {
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "they part at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) +
           "\n  kept: " + testing::PrintToString(expected.substr(from, 100)) +
           "\n  sent: " + testing::PrintToString(got.substr(from, 100));
}

class Transcript : public door_test::DoorCall, public testing::WithParamInterface<bool> {
  protected:
    bool ansi() const { return GetParam(); }

    void board() {
        standard_board();
        // a DOOR.SYS call on COM1 with a page length that puts a More prompt into the instructions
        file("DOOR.SYS", door_test::door_sys_file()
                             .line(1, "COM1:")
                             .line(20, ansi() ? "GR" : "NG")
                             .line(21, "10")
                             .line_count(31)
                             .text());
        std::string instructions;
        for (int i = 1; i <= 14; ++i) instructions += "Instruction line " + std::to_string(i) + ".\r\n";
        file("QUARVEL.INS", instructions);
        new_call();
    }

    // Every screen: the title, the instructions with a More prompt, an invalid name, an invalid
    // volume, a name not listed (back by V, then by F), a restore, R for another, a second restore
    // and the end.
    void script() {
        auto& c = caller();
        c.answer("Press any key..", " ");
        c.answer("Would you Like to see the instructions? ", "Y\r");
        c.answer("More: ", "Y\r");
        c.answer("Press any key...", " ");
        c.answer(" Enter name of the file you want to restore: ", "MYFILE.C\r");
        c.answer("Sorry you entered an invalid filename!", " ");
        c.answer(" Enter name of the file you want to restore: ", "MYFILE.ZIP\r");
        c.answer(" is in: ", "BACKUP09\r");
        c.answer("You entered an invalid volume..Press any key!", " ");
        c.answer(" is in: ", "BACKUP02\r");
        c.answer("Choose <V> or <F> or press any other key to return to the BBS: ", "V");
        c.answer(" is in: ", "BACKUP02\r");
        c.answer("Choose <V> or <F> or press any other key to return to the BBS: ", "F");
        c.answer(" Enter name of the file you want to restore: ", "MYFILE.ZIP\r");
        c.answer(" is in: ", "BACKUP01\r");
        c.answer("Press any key to quit or <R> to Restore another file: ", "R");
        c.answer(" Enter name of the file you want to restore: ", "DATA?.TXT\r");
        c.answer(" is in: ", "BACKUP01\r");
        c.answer("Press any key to quit or <R> to Restore another file: ", "X");
    }
};

TEST_P(Transcript, the_caller_receives_exactly_the_kept_transcript) {
    board();
    script();
    ASSERT_EQ(run_door({"DOOR.SYS"}), exit_code::normal_end);
    ASSERT_EQ(caller().steps_done(), caller().steps_planned()) << "the call did not go through every screen";
    const std::string sent = received();
    const auto path = transcript_path(ansi() ? "ansi_caller.bin" : "plain_caller.bin");
    if (std::getenv("QUARVEL_WRITE_TRANSCRIPTS")) write_file(path.string(), sent);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string kept = read_file(path.string());
    EXPECT_TRUE(sent == kept) << path.filename() << ": " << first_difference(kept, sent);
    // a plain caller is sent no escape sequence at all
    if (!ansi()) {
        EXPECT_EQ(sent.find('\x1b'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, Transcript, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ansi" : "plain";
                         });

}  // namespace
