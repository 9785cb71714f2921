// Whole calls started by a DOOR32.SYS: a telnet caller on the socket the board handed over, and
// a local call on the sysop's keyboard.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/restore.h"
#include "board_fixture.h"
#include "build/drop_file_handover.h"
#include "door/base/door_state.h"
#include "pc/host/board_handover.h"
#include "pc/internal.h"
#include "pc/machine.h"
#include "stream_caller.h"
#include "support/test_line.h"
#include "tests/support/door_reset.h"

using namespace board_test;

namespace {

constexpr const char* tape_output = "TAPE: restoring for the sysop only";

class Door32Call : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(board_.dir());
        setenv("QUARVEL_DRIVE_C", board_.dir().c_str(), 1);
        // a developer running this in a terminal must not get the local screen on it
        setenv("QUARVEL_CONSOLE", "none", 1);
        board_.restore_service();
    }
    void TearDown() override {
        pc::Machine::destroy();
        std::filesystem::current_path(previous_dir_);
    }

    // The machine as the door finds it at program start.
    static void boot(pc::MachineConfig config) {
        reset_door_modules();
        pc::Machine::boot(std::move(config)).set_under_test(true);
    }
    // `quarvel1 DROPFILE`; the exit code, whether the dialogue returned it or the kit ended the program.
    static int run_door(const std::string& drop_file) {
        std::string program = "QUARVEL1", argument = drop_file;
        char* argv[] = {program.data(), argument.data(), nullptr};
        BuildOptions options;
        options.arguments_passed = 1;
        try {
            return restore_dialogue(options, 2, argv);
        } catch (const pc::ProgramEnded& ended) {
            return ended.code;
        }
    }
    static std::string row(int n) { return pc::Machine::current().row_text(n); }
    static std::string local_screen() {
        std::string text;
        for (int r = 0; r < 25; ++r) text += row(r);
        return text;
    }

    CleanEnvironment environment_;
    ScratchBoard board_;
    std::filesystem::path previous_dir_;
};

TEST_F(Door32Call, a_telnet_caller_on_the_handed_over_socket_restores_a_file) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int door_end = pair[0], caller_end = pair[1];
    board_.file("NODE1/DOOR32.SYS", Door32Sys().comm(2, door_end).baud("115200").text());
    // a 0xFF in what the caller is shown must reach it doubled
    board_.file("QUARVEL.VOL", "BACKUP01\r\nBACKUP02\r\n\xff\r\n");

    const pc::BoardHandover board = board_handover_from_drop_file("C:\\NODE1\\DOOR32.SYS");
    pc::MachineConfig config;
    std::string message;
    ASSERT_TRUE(pc::config_from_environment(config, message, board)) << message;
    EXPECT_EQ(config.com[0].baud, 115200u);
    boot(std::move(config));

    // a telnet client's habits: commands among the keys, CR LF and CR NUL line ends
    using namespace telnet;
    const std::string window_size = {iac, sb, naws, 0, 80, 0, 24, iac, se};
    StreamCaller caller(caller_end, caller_end);
    caller.answer(title_key, std::string{iac, nop} + " ");
    caller.answer(instructions_question, "N" + window_size + "\r\n");
    caller.answer(file_prompt, std::string("myfile.zip") + iac + ga + std::string("\r\0", 2));
    caller.answer(volume_prompt_end, "BACKUP01\r\n");
    caller.answer(another_file, "x");
    caller.stay_until(goodbye);
    caller.start();
    const int code = run_door("C:\\NODE1\\DOOR32.SYS");
    const std::string status_rows = row(23) + "\n" + row(24);
    pc::internal::restore_host();  // the program's end: what the UART still holds goes out
    caller.door_ended();
    caller.finish();

    EXPECT_EQ(code, exit_code::normal_end);
    EXPECT_FALSE(caller.timed_out());
    EXPECT_EQ(caller.steps_done(), caller.steps_planned());
    EXPECT_EQ(board_.tape_arguments(),
              (std::vector<std::string>{board_.path("TAPE/TAPE.EXE"), "SRS", "MYFILE.ZIP", "/T\\DOWNLOAD",
                                        "/LBACKUP01"}));
    const std::string seen = caller.seen();
    EXPECT_NE(seen.find(restored), std::string::npos);
    EXPECT_NE(seen.find(goodbye), std::string::npos)
        << testing::PrintToString(seen.substr(seen.size() > 100 ? seen.size() - 100 : 0));
    EXPECT_EQ(seen.find(tape_output), std::string::npos) << "the tape program's output stays local";
    EXPECT_NE(seen.find("\xff\xff"), std::string::npos) << "0xFF goes out doubled";
    EXPECT_FALSE(telnet::negotiates(seen)) << "the board negotiated already; the door asks nothing again";
    EXPECT_TRUE(telnet::asks_terminal_type(seen))
        << "but which terminal the caller has, for its character set";

    // the sysop's rows show who the board said is on, on which node, at which speed
    EXPECT_EQ(status_rows.rfind("1 (115K) John Public", 0), 0u) << status_rows;
    EXPECT_NE(status_rows.find("Sec=100"), std::string::npos) << status_rows;
    close(door_end);
    close(caller_end);
}

// The sysop at the local keyboard: types each answer once its prompt is on the local screen. It
// sits where a caller's line would be, since the machine looks at its lines whenever it waits,
// but a local call never touches the port.
class SysopAtKeyboard : public pc::TestLine {
  public:
    void answer(const std::string& prompt, const std::string& keys) { steps_.push_back({prompt, keys}); }
    std::size_t steps_done() const { return next_; }
    std::size_t steps_planned() const { return steps_.size(); }

    void poll_host() override {
        if (next_ == steps_.size()) return;
        pc::Machine& machine = pc::Machine::current();
        std::string screen;
        for (int r = 0; r < 23; ++r) screen += machine.row_text(r);
        // a prompt counts once the cursor has reached its end: the door then waits for the answer
        int cursor_row = 0, cursor_col = 0;
        machine.cursor(cursor_row, cursor_col);
        const std::string& prompt = steps_[next_].prompt;
        const std::size_t at = screen.rfind(prompt);
        if (at == std::string::npos) return;
        const std::size_t end = at + prompt.size();
        if (static_cast<int>(end / 80) != cursor_row || static_cast<int>(end % 80) != cursor_col) return;
        for (char c : steps_[next_].keys) machine.push_key(c == '\r' ? 0x1C : 0x10, static_cast<uint8_t>(c));
        ++next_;
    }

  private:
    struct Step {
        std::string prompt;
        std::string keys;
    };
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

TEST_F(Door32Call, comm_type_0_is_a_local_call_on_the_sysop_s_keyboard) {
    board_.file("DOOR32.SYS", Door32Sys().comm(0, 0).baud("0").ending("\r\n").text());
    const pc::BoardHandover board = board_handover_from_drop_file("DOOR32.SYS");
    pc::LineSetting setting;
    bool wired = true;
    std::string message;
    ASSERT_TRUE(pc::board_line_setting(board, setting, wired, message)) << message;
    EXPECT_FALSE(wired) << "a local call has no line";

    auto sysop = std::make_unique<SysopAtKeyboard>();
    SysopAtKeyboard& keyboard = *sysop;
    keyboard.answer(title_key, " ");
    keyboard.answer(instructions_question, "N\r");
    keyboard.answer(file_prompt, "MYFILE.ZIP\r");
    keyboard.answer(volume_prompt_end, "BACKUP01\r");
    keyboard.answer(another_file, "x");
    pc::MachineConfig config;
    config.com[0].line = std::move(sysop);
    boot(std::move(config));

    EXPECT_EQ(run_door("DOOR32.SYS"), exit_code::normal_end);
    EXPECT_EQ(keyboard.steps_done(), keyboard.steps_planned());
    EXPECT_EQ(door_state.local_mode, 1);
    EXPECT_FALSE(keyboard.touched()) << "a local call never touches the serial port";
    EXPECT_TRUE(keyboard.received().empty());
    EXPECT_EQ(read_file(board_.path("DOWNLOAD/MYFILE.ZIP")), "restored\n");
    EXPECT_EQ(row(23).rfind("1 (Local) John Public", 0), 0u) << row(23);
    EXPECT_NE(local_screen().find(tape_output), std::string::npos);
}

}  // namespace
