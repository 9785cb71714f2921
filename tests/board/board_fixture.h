// A board on this host, for the tests of the hand-over and of the installation recipes: a scratch
// directory with the door's files (the door's current directory and drive C:), DOOR32.SYS files
// built line by line, and a TAPE.EXE that records how it was called.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"

namespace board_test {

// What the caller meets on the way through one restore of MYFILE.ZIP.
constexpr const char* title_key = "Press any key..";
constexpr const char* instructions_question = "Would you Like to see the instructions? ";
constexpr const char* file_prompt = " Enter name of the file you want to restore: ";
constexpr const char* volume_prompt_end = " is in: ";
constexpr const char* another_file = "Press any key to quit or <R> to Restore another file: ";
constexpr const char* restored = "MYFILE.ZIP successfully restored!";
constexpr const char* goodbye = "Returning to system, Please wait...      \r\n";

// DOOR32.SYS as a board writes it; each setter is one of its eleven lines.
class Door32Sys {
  public:
    Door32Sys& comm(int type, int handle) {
        lines_[0] = std::to_string(type);
        lines_[1] = std::to_string(handle);
        return *this;
    }
    Door32Sys& baud(const std::string& rate) { return line(3, rate); }
    Door32Sys& name(const std::string& real, const std::string& alias) {
        return line(6, real).line(7, alias);
    }
    Door32Sys& emulation(int code) { return line(10, std::to_string(code)); }
    Door32Sys& line(std::size_t n, const std::string& text) {
        lines_[n - 1] = text;
        return *this;
    }
    Door32Sys& ending(const std::string& end) {
        ending_ = end;
        return *this;
    }
    std::string text() const {
        std::string t;
        for (const std::string& l : lines_) t += l + ending_;
        return t;
    }

  private:
    std::vector<std::string> lines_ = {"2",  "0", "38400", "The Tape Vault", "2", "John Public", "JP", "100",
                                       "60", "1", "1"};
    std::string ending_ = "\n";  // as a board on this host writes it
};

// 41-byte index records, with the name in its 12 directory-listing columns.
inline std::string index_record(const std::string& name_columns) {
    std::string record = name_columns;
    record.resize(39, ' ');
    return record + "\r\n";
}

// The scratch board. TAPE.EXE is a shell script: it writes its arguments, one a line, to the file
// QUARVEL_TEST_TAPE_LOG names, puts the restored file in place and says so on its output, which
// the door keeps on the local screen.
class ScratchBoard {
  public:
    ScratchBoard() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-board-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
    }
    ~ScratchBoard() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchBoard(const ScratchBoard&) = delete;
    ScratchBoard& operator=(const ScratchBoard&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void file(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }

    // The restore service's files, with TAPE.EXE in C:\TAPE\ and files restored into \DOWNLOAD.
    void restore_service() const {
        file("QUARVEL.CFG", "C:\\TAPE\\\r\nDOWNLOAD\r\n");
        file("QUARVEL.INS", "Name the file, then its volume.\r\n");
        file("QUARVEL.VOL", "BACKUP01\r\nBACKUP02\r\n");
        file("BACKUP01.VOL", index_record("MYFILE   ZIP"));
        file("BACKUP02.VOL", index_record("OTHER    ZIP"));
        std::filesystem::create_directories(path("DOWNLOAD"));
        file("TAPE/TAPE.EXE",
             "#!/bin/sh\n"
             "printf '%s\\n' \"$0\" \"$@\" > \"$QUARVEL_TEST_TAPE_LOG\"\n"
             "echo 'TAPE: restoring for the sysop only'\n"
             "echo restored > DOWNLOAD/MYFILE.ZIP\n");
        std::filesystem::permissions(path("TAPE/TAPE.EXE"), std::filesystem::perms::owner_all);
        setenv("QUARVEL_TEST_TAPE_LOG", path("tape-log.txt").c_str(), 1);
    }
    // The arguments TAPE.EXE was started with, its own name first.
    std::vector<std::string> tape_arguments() const {
        std::vector<std::string> args;
        std::string text = read_file(path("tape-log.txt"));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }

  private:
    std::string dir_;
};

// The environment a test runs the door in: none of the variables that wire the machine, unless
// the test sets them, and all of them as they were afterwards.
class CleanEnvironment {
  public:
    CleanEnvironment() {
        for (const char* name : names) {
            const char* value = getenv(name);
            saved_.push_back(value ? std::string(value) : std::string("\x01unset"));
            unsetenv(name);
        }
    }
    ~CleanEnvironment() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i] == "\x01unset")
                unsetenv(names[i]);
            else
                setenv(names[i], saved_[i].c_str(), 1);
        }
    }
    CleanEnvironment(const CleanEnvironment&) = delete;
    CleanEnvironment& operator=(const CleanEnvironment&) = delete;

  private:
    static constexpr const char* names[] = {"QUARVEL_COM1",    "QUARVEL_COM2",         "QUARVEL_COM3",
                                            "QUARVEL_COM4",    "QUARVEL_CONSOLE",      "QUARVEL_DRIVE_C",
                                            "QUARVEL_DRIVE_Z", "QUARVEL_TEST_TAPE_LOG"};
    std::vector<std::string> saved_;
};

// Telnet's command bytes.
namespace telnet {
constexpr char iac = '\xff';
constexpr char nop = '\xf1';
constexpr char ga = '\xf9';
constexpr char sb = '\xfa';
constexpr char se = '\xf0';
constexpr char naws = '\x1f';
// Whether `bytes` hold an option negotiation (IAC WILL, WONT, DO or DONT) that is not an escaped
// data byte 0xFF. The door's question for the terminal type (IAC DO TERMINAL-TYPE) is asked of
// every telnet caller and is not counted: it changes nothing a board negotiated.
inline bool negotiates(const std::string& bytes) {
    constexpr uint8_t do_command = 253, terminal_type = 24;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != iac) continue;
        const auto command = static_cast<uint8_t>(bytes[i + 1]);
        const bool asks_terminal_type = command == do_command && i + 2 < bytes.size() &&
                                        static_cast<uint8_t>(bytes[i + 2]) == terminal_type;
        if (command >= 251 && command <= 254 && !asks_terminal_type) return true;
        ++i;  // IAC IAC, or any other command
    }
    return false;
}
// Whether the door asked for the terminal type.
inline bool asks_terminal_type(const std::string& bytes) {
    return bytes.find(std::string{iac, static_cast<char>(253), 24}) != std::string::npos;
}
}  // namespace telnet

}  // namespace board_test
