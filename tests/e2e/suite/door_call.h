// One call to a built door program: a scratch board, the sysop's terminal (tmux) with the door
// in it, and a caller on COM1. The steps of the restore dialogue are helpers, so each case reads
// as the call it makes; the checks every run ends with are here too.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/restore.h"
#include "e2e/harness/board.h"
#include "e2e/harness/process.h"
#include "e2e/harness/sysop_terminal.h"
#include "e2e/harness/telnet_caller.h"

namespace e2e {

struct CallSetup {
    std::string program = "quarvel";
    DropKind drop = DropKind::pcboard_new;
    std::string line_options;                // appended to the COM1 setting, e.g. ",baud=115200"
    std::map<std::string, std::string> env;  // more environment for the door
    std::optional<DropFile> custom_drop;     // in place of the builder's file of that kind

    CallSetup& run(std::string name) {
        program = std::move(name);
        return *this;
    }
    CallSetup& with(DropKind kind) {
        drop = kind;
        return *this;
    }
    CallSetup& line(std::string options) {
        line_options = std::move(options);
        return *this;
    }
    CallSetup& with(DropFile file, DropKind kind) {
        custom_drop = std::move(file);
        drop = kind;
        return *this;
    }
    CallSetup& set(const std::string& name, const std::string& value) {
        env[name] = value;
        return *this;
    }
};

class DoorCall : public ::testing::Test {
  protected:
    // Places the drop file and starts the program in the sysop's terminal with its build's
    // arguments: the drop file, and the USERS file for quarvel and quarvel2.
    void start(const CallSetup& setup = {});
    // DOOR32.SYS: a board (door32_board.py) answers the telnet caller on `port`, agrees the
    // telnet options, and runs the door32 example script for the program with the socket on
    // the handle DOOR32.SYS names.
    void start_on_handed_over_socket();
    // Starts and has the telnet caller dial in.
    void start_and_dial(const CallSetup& setup = {});

    // The dialogue's steps, each waiting for its prompt on the caller's screen first.
    void answer(const std::string& prompt, const std::string& keys);
    void through_title();   // the title's "Press any key.."
    void to_file_prompt();  // no instructions
    void to_volume_prompt(const std::string& file = "MYFILE.ZIP");
    void restore(const std::string& file = "MYFILE.ZIP", const std::string& volume = "BACKUP01");

    // The door has ended with `code` and left everything as it should: the terminal in its
    // mode, the drop file whole, no half-written file in the download directory.
    void ended_with(int code, std::chrono::milliseconds limit = 30s);
    void board_is_sound();

    // The local screen, as the sysop sees it.
    bool local_shows(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return sysop.shows(text, limit);
    }
    bool caller_sees(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return caller.sees(text, limit);
    }

    ScratchBoard board;
    SysopTerminal sysop{board.dir()};
    TelnetCaller caller{board.dir()};
    uint16_t port = free_port();
    CallSetup setup_;
    std::string drop_path;      // as the door is given it
    std::string drop_on_board;  // the same, relative to the board's directory
    std::string drop_before;    // the drop file as the board wrote it
};

// The drop file's bytes as the door left them.
inline uint16_t word_at(const std::string& image, std::size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(image[offset]) | static_cast<uint8_t>(image[offset + 1])
                                                                           << 8);
}

}  // namespace e2e
