#include "e2e/suite/door_call.h"

namespace e2e {

void DoorCall::start(const CallSetup& setup) {
    setup_ = setup;
    DropFile drop = setup.custom_drop ? *setup.custom_drop : drop_file(setup.drop);
    drop_path = board.place(drop);
    drop_on_board = "NODE/" + drop.name;
    drop_before = drop.bytes;
    if (setup.drop == DropKind::door32) {
        start_on_handed_over_socket();
        return;
    }
    std::vector<std::string> argv = {out_dir() + "/" + setup.program, drop_path};
    if (setup.program != "quarvel1") argv.push_back("USERS");
    std::map<std::string, std::string> env =
        board.door_env("telnet:127.0.0.1:" + std::to_string(port) + setup.line_options);
    for (const auto& [name, value] : setup.env) env[name] = value;
    sysop.start(argv, env, board.board());
}

void DoorCall::start_on_handed_over_socket() {
    // the board writes host paths; the example hands the door the one it is given on drive Z:
    const std::string host_drop = board.board(drop_on_board);
    drop_path = "Z:" + host_drop;
    std::string program = setup_.program + " \"$drop\"";
    if (setup_.program == "quarvel") program += " 'C:\\USERS'";
    const std::vector<std::string> argv = {"python3",
                                           source_dir() + "/tests/e2e/harness/door32_board.py",
                                           std::to_string(port),
                                           host_drop,
                                           "/bin/sh",
                                           board.door32_example(program),
                                           host_drop};
    // what the board negotiated before the door ran is all the client may ever be asked
    caller.trace_options();
    // the example sets the door's environment; COM1 is the socket the board hands over
    sysop.start(argv, setup_.env, board.board());
}

void DoorCall::start_and_dial(const CallSetup& setup) {
    start(setup);
    ASSERT_TRUE(caller.dial(port)) << "no answer on port " << port << "; the sysop's screen:\n"
                                   << sysop.screen();
    if (setup.drop == DropKind::generic)
        answer("Please enter first and last name (MAX 25) -> ", "demo caller\r");
}

void DoorCall::answer(const std::string& prompt, const std::string& keys) {
    ASSERT_TRUE(caller.sees(prompt)) << "the caller never saw \"" << prompt << "\"; the caller's screen:\n"
                                     << caller.screen_text() << "\nthe sysop's screen:\n"
                                     << sysop.screen();
    caller.type(keys);
}

void DoorCall::through_title() {
    answer("Press any key..", " ");
}

void DoorCall::to_file_prompt() {
    ASSERT_NO_FATAL_FAILURE(through_title());
    ASSERT_NO_FATAL_FAILURE(answer("Would you Like to see the instructions? ", "N\r"));
    ASSERT_TRUE(caller.sees("Enter name of the file you want to restore: ")) << caller.screen_text();
}

void DoorCall::to_volume_prompt(const std::string& file) {
    ASSERT_NO_FATAL_FAILURE(to_file_prompt());
    caller.type(file + "\r");
    ASSERT_TRUE(caller.sees(" is in: ")) << caller.screen_text();
}

void DoorCall::restore(const std::string& file, const std::string& volume) {
    ASSERT_NO_FATAL_FAILURE(to_volume_prompt(file));
    caller.type(volume + "\r");
    ASSERT_TRUE(caller.sees(file + " successfully restored!")) << caller.screen_text();
}

void DoorCall::ended_with(int code, std::chrono::milliseconds limit) {
    ASSERT_TRUE(sysop.ended(limit)) << "the door did not end; the sysop's screen:\n"
                                    << sysop.screen() << "\nthe caller's screen:\n"
                                    << caller.screen_text();
    EXPECT_EQ(sysop.exit_code(), code) << sysop.screen();
    std::string why;
    EXPECT_TRUE(sysop.terminal_restored(why)) << why;
    board_is_sound();
}

void DoorCall::board_is_sound() {
    // the drop file keeps its size and the caller area the board wrote (no reason here logs the
    // caller off)
    const std::string drop_after = board.read(drop_on_board);
    EXPECT_EQ(drop_after.size(), drop_before.size());
    if (setup_.drop == DropKind::pcboard_new) {
        EXPECT_EQ(drop_after.substr(9, 20), drop_before.substr(9, 20)) << "caller area";
        EXPECT_EQ(drop_after.substr(84, 25), drop_before.substr(84, 25)) << "caller's name";
    } else if (setup_.drop != DropKind::pcboard_old) {
        EXPECT_EQ(drop_after, drop_before) << "a text drop file is never written";
    }
    // the download directory holds whole files only: no temporary file of the tape program left
    for (const std::string& name : board.listing("DOWNLOAD")) {
        EXPECT_NE(name.front(), '.') << "left in DOWNLOAD: " << name;
    }
    if (file_exists(board.board("DOWNLOAD/MYFILE.ZIP"))) {
        std::string zip = board.read("DOWNLOAD/MYFILE.ZIP");
        // a zip archive ends with its end-of-central-directory record
        EXPECT_EQ(zip.substr(0, 2), "PK");
        EXPECT_NE(zip.rfind("PK\x05\x06"), std::string::npos) << "MYFILE.ZIP is cut short";
    }
}

}  // namespace e2e
