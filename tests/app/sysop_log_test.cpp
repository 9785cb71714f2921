// What the sysop learns without watching the call: the call log's lines, and the messages only
// the local screen showed, handed on when no screen shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/restore.h"
#include "pc/host/host_parts.h"
#include "support/host_signals.h"
#include "support/notice_sink.h"
#include "support/other_node.h"
#include "support/scratch.h"
#include "tests/app/door_fixture.h"
#include "tests/door_call/drop_builders.h"

namespace {

// Runs scripted calls through the door and checks two outputs: the lines in calls.log and the text
// arriving in a pipe whose write end the machine gets as notice_fd. A test first queues the
// caller's answers, each tied to one of the prompts below, then calls run_door(), and only then
// reads log() and notices(). The last test leaves the dialogue out and has forked processes write
// through pc::call_log directly.
constexpr const char* title_key = "Press any key..";
constexpr const char* instructions_question = "Would you Like to see the instructions? ";
constexpr const char* file_prompt = " Enter name of the file you want to restore: ";
constexpr const char* volume_prompt_end = " is in: ";
constexpr const char* not_listed_choice = "Choose <V> or <F> or press any other key to return to the BBS: ";
constexpr const char* another_file = "Press any key to quit or <R> to Restore another file: ";

// A final newline adds no empty line, a last line without one is still kept, and empty text gives
// no lines. Without a newline, `end` is npos and substr stops at the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class SysopLog : public door_test::DoorCall {
  protected:
    void SetUp() override {
        DoorCall::SetUp();
        pc::MachineConfig config;
        config.call_log_path = path("calls.log");
        config.notices = notices_;
        config.com[0].kind = "telnet";
        new_call(std::move(config));
        standard_board();
    }
    std::vector<std::string> log() const { return lines_of(read_file(path("calls.log"))); }
    std::string notices() { return notices_->take(); }
    static std::string screen_text() {
        std::string text;
        for (int row = 0; row < 25; ++row) text += pc::Machine::current().row_text(row) + "\n";
        return text;
    }
    // The caller asks for MYFILE.ZIP on BACKUP01 and takes the key after the failure report.
    void a_restore_that_fails() {
        caller().answer(title_key, " ");
        caller().answer(instructions_question, "N\r");
        caller().answer(file_prompt, "MYFILE.ZIP\r");
        caller().answer(volume_prompt_end, "BACKUP01\r");
        caller().answer("Press any key...", " ");
    }

    std::shared_ptr<pc::test::NoticeSink> notices_ = std::make_shared<pc::test::NoticeSink>();
};

// Each line: the local date and time, the node, the event and its fields.
void expect_line(const std::string& line, const std::string& event_and_fields) {
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(1993-06-15T10:[0-5][0-9]:[0-5][0-9]\+00:00 node 1 )" + event_and_fields)))
        << line;
}

TEST_F(SysopLog, a_call_logs_its_start_each_restore_asked_for_and_its_end) {
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    // a file name with a quote in it: the caller's text cannot fake a field
    caller().answer(file_prompt, "MY\"FILE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    // F leads back to the file prompt, so a single call asks for two restores and logs four lines:
    // call, restore, restore, end.
    caller().answer(not_listed_choice, "F");
    caller().answer(file_prompt, "myfile.zip\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().answer(another_file, "x");
    EXPECT_EQ(run_door(), exit_code::normal_end);
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 4u) << read_file(path("calls.log"));
    expect_line(lines[0], R"(call caller="JOHN PUBLIC" drop=pcboard line=telnet com=1)");
    // The pattern `\\"` matches a backslash and a quote: the log escapes the quote the caller
    // typed, so it does not end the field.
    expect_line(lines[1], R"(restore file="MY\\"FILE.ZIP" volume="BACKUP01" outcome=not-on-volume)");
    // The name was typed in lower case and is logged in upper case.
    expect_line(lines[2], R"(restore file="MYFILE.ZIP" volume="BACKUP01" outcome=restored tape=0)");
    expect_line(lines[3], R"(end reason=normal exit=0 minutes=0)");
    EXPECT_EQ(notices(), "") << "a call that went well leaves nothing for the board's log";
}

TEST_F(SysopLog, a_failed_restore_logs_the_tape_program_s_status_and_the_local_report_reaches_the_notices) {
    tape_program(3);
    a_restore_that_fails();
    EXPECT_EQ(run_door(), exit_code::restore_failed);
    std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 3u);
    expect_line(lines[1], R"(restore file="MYFILE.ZIP" volume="BACKUP01" outcome=failed tape=3)");
    expect_line(lines[2], R"(end reason=normal exit=6 minutes=0)");
    EXPECT_NE(notices().find("QUARVEL: TAPE: restoring"), std::string::npos)
        << "the tape program's own words";

    new_call([&] {
        pc::MachineConfig config;
        config.call_log_path = path("calls.log");
        config.notices = notices_;
        return config;
    }());
    std::filesystem::remove(path("TAPE/TAPE.EXE"));
    a_restore_that_fails();
    EXPECT_EQ(run_door(), exit_code::restore_failed);
    lines = log();
    ASSERT_EQ(lines.size(), 6u);
    expect_line(lines[4], R"(restore file="MYFILE.ZIP" volume="BACKUP01" outcome=failed tape=ENOENT)");
    EXPECT_EQ(notices(), "QUARVEL: Error Restoring File...REPORT->ENOENT ERROR to your sysop IMMEDIATELY!\n");
}

// A stop while the tape program runs reaches the program as well (the host passes SIGTERM on to
// it), and the call ends as a stop anywhere else does: exit 5 and the plain goodbye, with no
// report of a failed restore.
TEST_F(SysopLog, a_stop_during_the_restore_ends_the_call_as_a_stop_not_as_a_failed_restore) {
    pc::MachineConfig config;
    config.call_log_path = path("calls.log");
    config.host = std::make_unique<pc::host::HostParts>(false);
    new_call(std::move(config));
    tape_program(0, 5000);
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    caller().answer(file_prompt, "MYFILE.ZIP\r");
    caller().answer(volume_prompt_end, "BACKUP01\r");
    caller().on("restore in progress!", [](door_test::ScriptedCaller&) { pc::test::host_asks_to_end(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_door(), exit_code::exit_requested);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
        << "the tape program ran on";

    const std::string seen = received();
    const std::size_t restoring = seen.find("restore in progress!");
    ASSERT_NE(restoring, std::string::npos);
    const std::string after = seen.substr(restoring);
    EXPECT_EQ(after.find("Error Restoring File"), std::string::npos) << after;
    EXPECT_EQ(after.find("Press any key"), std::string::npos) << after;
    EXPECT_NE(after.find("Returning to system, Please wait..."), std::string::npos) << after;
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 3u);
    // the tape program's status as the host ended it: 128 + SIGTERM on POSIX; on Windows the end
    // of a Ctrl-Break, which carries no signal's number
#ifdef _WIN32
    const std::string stopped_status = "255";
#else
    const std::string stopped_status = "143";
#endif
    expect_line(lines[1],
                R"(restore file="MYFILE.ZIP" volume="BACKUP01" outcome=stopped tape=)" + stopped_status);
    expect_line(lines[2], R"(end reason=\S+ exit=5 minutes=0)");
}

TEST_F(SysopLog, a_failed_start_up_logs_its_end_and_hands_its_message_on) {
    std::filesystem::remove(path("PCBOARD.SYS"));
    EXPECT_EQ(run_door(), 1);
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 1u);
    const std::string host_detail =
        "On the host: " + path("PCBOARD.SYS") + ": " + pc::test::missing_file_words();
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(1993-06-15T10:00:0[0-9]\+00:00 node - end reason=start-up exit=1 minutes=0 why=.*)")))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(R"( why="ERROR: Unable to open: PCBOARD.SYS )" + host_detail + "\""))
        << lines[0];
    EXPECT_EQ(notices(), "QUARVEL: ERROR: Unable to open: PCBOARD.SYS\nQUARVEL: " + host_detail + "\n");
}

TEST_F(SysopLog, a_lost_carrier_s_message_shown_only_locally_reaches_the_notices) {
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    // The carrier drops when the file prompt appears, so no restore has been asked for yet.
    caller().on(file_prompt, [](door_test::ScriptedCaller& line) { line.set_dcd(false); });
    EXPECT_EQ(run_door(), exit_code::exit_requested);
    expect_line(log().back(), R"(end reason=carrier-lost exit=5 minutes=0)");
    EXPECT_EQ(notices(), "QUARVEL: CARRIER LOST!!\n");
}

// The node comes from the drop file as the board wrote it: whatever bytes it holds, the line
// keeps its fields, and only printable ASCII stands as it is.
TEST_F(SysopLog, a_node_from_the_drop_file_cannot_split_or_fake_the_line) {
    const struct {
        const char* node_line;
        const char* logged;
    } cases[] = {
        {"\x1b[", R"(\\x1B\[)"},        // a terminal sequence
        {"\"=", R"(\\"\\=)"},           // a quote and a field's equals sign
        {"\xE9\xFF", R"(\\xE9\\xFF)"},  // bytes past 0x7E
        {"7", "7"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path("calls.log"));
        new_call([&] {
            pc::MachineConfig config;
            config.call_log_path = path("calls.log");
            config.com[0].kind = "telnet";
            return config;
        }());
        file("DOOR.SYS", door_test::door_sys_file().line(1, "COM1:").line(4, c.node_line).text());
        caller().answer(title_key, " ");
        caller().answer(instructions_question, "N\r");
        caller().answer(file_prompt, "Q\r");
        EXPECT_EQ(run_door({"DOOR.SYS"}), exit_code::caller_quit);
        const std::vector<std::string> lines = log();
        ASSERT_GE(lines.size(), 2u) << c.logged;
        for (const std::string& line : lines) {
            EXPECT_TRUE(
                std::regex_match(line, std::regex(std::string(R"(1993-06-15T10:00:0[0-9]\+00:00 node )") +
                                                  c.logged + R"( (call|end) .*)")))
                << line;
            for (unsigned char byte : line) EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << line;
        }
    }
}

// A name from the drop file goes into the log as printable ASCII too.
TEST_F(SysopLog, a_caller_s_name_with_bytes_past_ascii_is_escaped) {
    file("DOOR.SYS", door_test::door_sys_file().line(1, "COM1:").line(10, "J\x99RG M\x9ALLER").text());
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door({"DOOR.SYS"}), exit_code::caller_quit);
    expect_line(log().front(), R"(call caller="J\\x99RG M\\x9ALLER" drop=door_sys line=telnet com=1)");
}

// The call's line says what the caller's line learnt when it answered: where the caller is, the
// terminal it named (the caller's own bytes, escaped like a name) and the character set chosen.
TEST_F(SysopLog, the_call_line_says_where_the_caller_is_and_the_terminal_and_character_set) {
    caller().set_caller("203.0.113.7:51234", "XTERM\"256\x1b[", "utf8");
    caller().answer(title_key, " ");
    caller().answer(instructions_question, "N\r");
    caller().answer(file_prompt, "Q\r");
    EXPECT_EQ(run_door(), exit_code::caller_quit);
    expect_line(log().front(), R"(call caller="JOHN PUBLIC" drop=pcboard line=telnet com=1 )"
                               R"(address=203\.0\.113\.7:51234 terminal="XTERM\\"256\\x1B\[" charset=utf8)");
}

// Every line's time says how far it is ahead of UTC, so the lines of nodes in different zones,
// or of the hour summer time repeats, still sort and compare.
TEST_F(SysopLog, the_time_of_each_line_carries_its_distance_from_utc) {
    const struct {
        int offset_minutes;
        const char* shown;
    } cases[] = {{330, "+05:30"}, {-300, "-05:00"}, {-30, "-00:30"}, {60, "+01:00"}};
    for (const auto& c : cases) {
        std::filesystem::remove(path("calls.log"));
        new_call([&] {
            pc::MachineConfig config;
            config.call_log_path = path("calls.log");
            config.start.utc_offset_minutes = c.offset_minutes;
            return config;
        }());
        caller().answer(title_key, " ");
        caller().answer(instructions_question, "N\r");
        caller().answer(file_prompt, "Q\r");
        EXPECT_EQ(run_door(), exit_code::caller_quit);
        for (const std::string& line : log()) {
            EXPECT_TRUE(std::regex_match(line, std::regex(std::string(R"(1993-06-15T10:00:0[0-9]\)") +
                                                          c.shown + R"( node 1 (call|end) .*)")))
                << line;
        }
    }
}

// A log that cannot be written is said once, on the local screen and in the notices, and the
// call goes on as if there were none.
TEST_F(SysopLog, a_log_that_cannot_be_written_is_said_once_and_the_call_goes_on) {
    std::filesystem::create_directories(path("LOGDIR"));
    const struct {
        std::string log;
        std::string why;
    } cases[] = {
        {path("MISSING/calls.log"), path("MISSING/calls.log") + ": " + pc::test::missing_directory_words()},
        {path("LOGDIR"), path("LOGDIR") + ": not a regular file"},
#ifdef _WIN32
        // a device: Windows' have a name in every directory
        {path("NUL"), path("NUL") + ": not a regular file"},
#else
        {"/dev/full", "/dev/full: not a regular file"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        new_call([&] {
            pc::MachineConfig config;
            config.call_log_path = c.log;
            config.notices = notices_;
            return config;
        }());
        tape_program(0);
        std::filesystem::remove(path("tape-argv.txt"));
        std::string at_the_title;
        caller().on(title_key, [&](door_test::ScriptedCaller& line) {
            at_the_title = screen_text();
            line.send(" ");
        });
        caller().answer(instructions_question, "N\r");
        caller().answer(file_prompt, "MYFILE.ZIP\r");
        caller().answer(volume_prompt_end, "BACKUP01\r");
        caller().answer(another_file, "x");
        // three lines were due: the call, the restore and the end
        EXPECT_EQ(run_door(), exit_code::normal_end);
        const std::string said = "The call log cannot be written: " + c.why;
        EXPECT_EQ(notices(), "QUARVEL: " + said + "\n");
        EXPECT_NE(read_file(path("tape-argv.txt")).find("MYFILE.ZIP"), std::string::npos)
            << "the restore went on";
        EXPECT_NE(at_the_title.find(said.substr(0, 60)), std::string::npos) << at_the_title;
    }
}

// A Ctrl-Break, or the host's SIGTERM or SIGINT that acts as one, ends the call as a stop.
TEST_F(SysopLog, a_break_ends_the_call_as_a_stop_not_as_a_normal_end) {
    caller().answer(title_key, " ");
    caller().on(instructions_question,
                [](door_test::ScriptedCaller&) { pc::Machine::current().request_break(); });
    EXPECT_EQ(run_door(), exit_code::exit_requested);
    expect_line(log().back(), R"(end reason=stop exit=5 minutes=0)");
}

// The common first mistake: the drop file names a port that QUARVEL_COMn gave no line. The call
// ends as before (exit 5), and the sysop is told which port and what to set, on both screens.
TEST_F(SysopLog, a_remote_call_on_a_port_with_no_line_names_the_port_and_the_variable_to_set) {
    file("DOOR.SYS", door_test::door_sys_file().line(1, "COM2:").text());
    EXPECT_EQ(run_door({"DOOR.SYS"}), exit_code::exit_requested);
    const std::string hint =
        "The drop file names COM2, which has no line: set QUARVEL_COM2 to the caller's line "
        "(stdio, socket:FD, telnet:PORT, connect:ADDR:PORT or tty:DEVICE)";
    EXPECT_EQ(notices(), "QUARVEL: CARRIER LOST!!\nQUARVEL: " + hint + "\n");
    EXPECT_NE(screen_text().find("The drop file names COM2, which has no line"), std::string::npos)
        << screen_text();
    expect_line(log().front(), R"(call caller="JOHN Q PUBLIC" drop=door_sys line=none com=2)");

    // a line the caller has left is no such mistake: only the lost carrier is said
    new_call([&] {
        pc::MachineConfig config;
        config.notices = notices_;
        return config;
    }());
    file("DOOR.SYS", door_test::door_sys_file().line(1, "COM1:").text());
    caller().set_dcd(false);
    EXPECT_EQ(run_door({"DOOR.SYS"}), exit_code::exit_requested);
    EXPECT_EQ(notices(), "QUARVEL: CARRIER LOST!!\n");
}

// Nodes of a board share one log: every line of every node arrives whole.
TEST_F(SysopLog, lines_of_nodes_writing_at_once_never_mix) {
    constexpr int nodes = 6, lines_each = 300;
    std::vector<std::string> node_lines;
    for (int node = 0; node < nodes; ++node)
        node_lines.push_back("node " + std::to_string(node) + " " + std::string(200, char('a' + node)));
    EXPECT_EQ(pc::test::nodes_logging_at_once(path("calls.log"), node_lines, lines_each), 0);
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(nodes * lines_each));
    for (const std::string& line : lines) {
        const int node = line[5] - '0';
        ASSERT_EQ(line, "node " + std::to_string(node) + " " + std::string(200, char('a' + node)));
    }
}

}  // namespace
