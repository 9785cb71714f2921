// The three programs, each with every kind of drop file: a telnet caller restores a file from a
// tape and leaves; the door ends normally and hands the call back.
#include "e2e/suite/door_call.h"

namespace e2e {
namespace {

struct ProgramCase {
    const char* program;
    DropKind drop;
};

class ProgramWithDropFile : public DoorCall, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramWithDropFile, restores_a_file_and_ends_normally) {
    const ProgramCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_and_dial(CallSetup().run(c.program).with(c.drop)));
    ASSERT_NO_FATAL_FAILURE(restore());

    // the sysop watched the call: the dialogue in the caller window, the status rows below it
    EXPECT_TRUE(local_shows("MYFILE.ZIP successfully restored!")) << sysop.screen();
    EXPECT_TRUE(local_shows("QUARVEL Tape Door 1.0")) << sysop.screen();
    if (c.drop == DropKind::pcboard_new) {
        // only quarvel looks the caller up in USERS, where the demo caller's city is
        const bool city_shown = sysop.screen().find("DEMO CALLER - BYTE HARBOR, CA") != std::string::npos;
        EXPECT_EQ(city_shown, std::string(c.program) == "quarvel") << sysop.screen();
    }

    ASSERT_NO_FATAL_FAILURE(answer("Press any key to quit or <R> to Restore another file: ", "x"));
    EXPECT_TRUE(caller_sees("Returning to system, Please wait...")) << caller.screen_text();
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::normal_end));
    EXPECT_TRUE(caller.line_closed()) << "the line stays up after the door ended";
    if (c.drop == DropKind::door32) {
        // the board's login agreed the first four; the door took the socket as it was and asked
        // only which terminal the caller has
        EXPECT_EQ(caller.options_received(),
                  (std::vector<std::string>{"WILL ECHO", "WILL SUPPRESS GO AHEAD", "WILL BINARY", "DO BINARY",
                                            "DO TERMINAL TYPE", "IAC SB TERMINAL-TYPE SEND"}));
    }

    const std::string drop_after = board.read(drop_on_board);
    if (c.drop == DropKind::pcboard_new) {
        // the minutes left as they stood at the end, and the time credit handed back
        EXPECT_GE(word_at(drop_after, 109), 58);
        EXPECT_LE(word_at(drop_after, 109), 60);
        EXPECT_EQ(word_at(drop_after, 78), 0);
    }
    std::string zip = board.read("DOWNLOAD/MYFILE.ZIP");
    EXPECT_NE(zip.find("MYFILE.TXT"), std::string::npos) << "MYFILE.ZIP was not restored";
}

std::string case_name(const ::testing::TestParamInfo<ProgramCase>& info) {
    return std::string(info.param.program) + "_" + kind_name(info.param.drop);
}

constexpr DropKind every_kind[] = {DropKind::pcboard_new, DropKind::pcboard_old, DropKind::callinfo,
                                   DropKind::dorinfo,     DropKind::generic,     DropKind::door_sys,
                                   DropKind::door32};

std::vector<ProgramCase> every_program_with_every_kind() {
    std::vector<ProgramCase> cases;
    for (const char* program : {"quarvel", "quarvel1", "quarvel2"})
        for (DropKind kind : every_kind) cases.push_back({program, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramWithDropFile, ::testing::ValuesIn(every_program_with_every_kind()),
                         case_name);

}  // namespace
}  // namespace e2e
