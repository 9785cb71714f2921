// Whole calls through a real caller's line, as the board's configuration sets it up, on the
// simulated clock: Enter as terminals and clients send it, and the cursor and function keys of
// today's terminals, reach the dialogue as the caller meant them.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/restore.h"
#include "board_fixture.h"
#include "door/base/door_state.h"
#include "pc/host/line/line_setting.h"
#include "pc/host/line/stream_line.h"
#include "pc/machine.h"
#include "tests/door_call/drop_builders.h"
#include "tests/support/door_reset.h"

using namespace board_test;

namespace {

constexpr const char* invalid_file = "Sorry you entered an invalid filename!";

// The caller at the far end of a socket pair behind a line of the setting given: answers each
// prompt once it has fully come out of the UART, by writing to its end of the connection, which
// the line reads at its next host poll as it would a real caller's.
class AnsweringCaller : public pc::StreamLine {
  public:
    AnsweringCaller(int ours, int peer, const pc::StreamOptions& options)
        : StreamLine(ours, ours, options, false), peer_(peer) {}
    void answer(const std::string& prompt, const std::string& keys) { steps_.push_back({prompt, keys}); }
    std::size_t steps_done() const { return next_; }
    std::size_t steps_planned() const { return steps_.size(); }
    const std::string& seen() const { return seen_; }

    void transmit(uint8_t byte) override {
        StreamLine::transmit(byte);
        seen_ += static_cast<char>(byte);
        if (next_ < steps_.size() && seen_.find(steps_[next_].prompt, matched_at_) != std::string::npos) {
            matched_at_ = seen_.size();
            const std::string& keys = steps_[next_++].keys;
            (void)!write(peer_, keys.data(), keys.size());
        }
        // what the door sends is read off, so that the connection never fills up
        char drain[4096];
        while (recv(peer_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }

  private:
    struct Step {
        std::string prompt, keys;
    };
    int peer_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t matched_at_ = 0;
    std::string seen_;
};

class CallerKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(board_.dir());
        setenv("QUARVEL_DRIVE_C", board_.dir().c_str(), 1);
        board_.restore_service();
        board_.file("DOOR.SYS", door_test::door_sys_file().line(1, "COM1:").text());
    }
    void TearDown() override {
        pc::Machine::destroy();
        std::filesystem::current_path(previous_dir_);
        close(pair_[0]);
        close(pair_[1]);
    }
    // A caller on COM1 behind a line set up as `setting` says (its kind is the stream's own).
    AnsweringCaller& call_on(const std::string& setting_text) {
        pc::LineSetting setting;
        std::string error;
        EXPECT_TRUE(pc::parse_line_setting(setting_text, setting, error)) << error;
        auto line = std::make_unique<AnsweringCaller>(pair_[0], pair_[1], pc::stream_options(setting));
        AnsweringCaller& caller = *line;
        pc::MachineConfig config;
        config.simulated_time = true;
        config.com[0].line = std::move(line);
        reset_door_modules();
        pc::Machine::boot(std::move(config)).set_under_test(true);
        return caller;
    }
    static int run_door() {
        std::string program = "QUARVEL1", argument = "DOOR.SYS";
        char* argv[] = {program.data(), argument.data(), nullptr};
        BuildOptions options;
        options.arguments_passed = 1;
        try {
            return restore_dialogue(options, 2, argv);
        } catch (const pc::ProgramEnded& ended) {
            return ended.code;
        }
    }

    CleanEnvironment environment_;
    ScratchBoard board_;
    std::filesystem::path previous_dir_;
    int pair_[2] = {-1, -1};
};

const std::vector<std::string> restore_of_myfile = {"TAPE.EXE", "SRS", "MYFILE.ZIP", "/T\\DOWNLOAD",
                                                    "/LBACKUP01"};

// A raw line (standard input and output, a board passing its telnet stream through) with a
// client that ends its lines with CR NUL: the NUL must not swallow the next key.
TEST_F(CallerKeys, enter_as_cr_nul_on_a_raw_line_is_one_enter) {
    for (const char* setting : {"stdio", "connect:bbs.example:23,raw"}) {
        SCOPED_TRACE(setting);
        const std::string enter("\r\0", 2);
        AnsweringCaller& caller = call_on(setting);
        caller.answer(title_key, " ");
        caller.answer(instructions_question, "N" + enter);
        caller.answer(file_prompt, "MYFILE.ZIP" + enter);
        caller.answer(volume_prompt_end, "BACKUP01" + enter);
        caller.answer(another_file, "x");
        EXPECT_EQ(run_door(), exit_code::normal_end);
        EXPECT_EQ(caller.steps_done(), caller.steps_planned());
        std::vector<std::string> args = board_.tape_arguments();
        if (!args.empty()) args[0] = "TAPE.EXE";
        EXPECT_EQ(args, restore_of_myfile);
        pc::Machine::destroy();
        std::filesystem::remove(board_.path("tape-log.txt"));
    }
}

// CR LF: the LF is no key for "Press any key to quit or <R>": the caller's own R is, and the door
// asks for another file. LF CR: one answer, so the file prompt gets no empty one.
TEST_F(CallerKeys, enter_as_cr_lf_or_lf_cr_leaves_no_key_behind) {
    AnsweringCaller& caller = call_on("stdio");
    caller.answer(title_key, " ");
    caller.answer(instructions_question, "N\n\r");
    caller.answer(file_prompt, "MYFILE.ZIP\r\n");
    caller.answer(volume_prompt_end, "BACKUP01\r\n");
    caller.answer(another_file, "R");
    caller.answer(file_prompt, "Q\r\n");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    EXPECT_EQ(caller.steps_done(), caller.steps_planned());
    EXPECT_EQ(caller.seen().find(invalid_file), std::string::npos);
}

// Arrows and function keys of a VT terminal, pressed where a person would: they do nothing, and
// nothing of them lands in an answer. ESC alone is a key, after its short wait.
TEST_F(CallerKeys, cursor_and_function_keys_put_nothing_into_answers) {
    AnsweringCaller& caller = call_on("stdio");
    caller.answer(title_key, "\x1bOP\x1b");  // F1, then ESC: the ESC is the key
    caller.answer(instructions_question, "\x1b[6~N\r");
    caller.answer(file_prompt, "MYFILEX\x1b[D\x7f.ZIP\x1b[1;5C\r");
    caller.answer(volume_prompt_end, "\x1b[ABACKUP01\r");
    caller.answer(another_file, "x");
    EXPECT_EQ(run_door(), exit_code::normal_end);
    EXPECT_EQ(caller.steps_done(), caller.steps_planned());
    EXPECT_EQ(caller.seen().find(invalid_file), std::string::npos);
    std::vector<std::string> args = board_.tape_arguments();
    if (!args.empty()) args[0] = "TAPE.EXE";
    EXPECT_EQ(args, restore_of_myfile);
}

}  // namespace
