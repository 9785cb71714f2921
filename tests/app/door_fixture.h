// A door call on a fresh simulated machine: the board's files in a scratch directory (the door's
// current directory and drive C:), a scripted caller on COM1 that answers prompts as they arrive,
// the local keyboard, and a real child program standing in for TAPE.EXE.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/restore.h"
#include "door/base/door_state.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/display.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/machine.h"
#include "support/door_reset.h"
#include "support/files.h"
#include "support/scratch.h"
#include "support/test_line.h"

namespace door_test {

// PCBOARD.SYS in its new layout, a caller on COM1 with an hour left.
class PcboardSys {
  public:
    PcboardSys() {
        bytes_.fill(' ');
        put(0, "-1");  // display on
        put(2, " 0");
        put(4, " 0");
        put(6, " 0");
        put(9, " 0");
        graphics('Y');
        put(13, "38400");
        connect_speed("38400");
        word(23, 2);
        put(25, "JOHN");
        word(52, 600);
        word(54, 0);
        put(56, "10:00");
        word(61, 60);
        word(63, 0);
        for (int i = 65; i < 80; ++i) bytes_[i] = 0;
        put(84, "JOHN PUBLIC");
        minutes_left(60);
        bytes_[111] = 1;
        put(112, "00:00");  // the colon at 114 marks the new layout
        put(117, " 0");
        put(119, " 0");
        for (int i = 121; i < 125; ++i) bytes_[i] = 0;
        bytes_[125] = '1';
    }
    PcboardSys& graphics(char letter) {
        bytes_[11] = static_cast<uint8_t>(letter);
        return *this;
    }
    PcboardSys& connect_speed(const char* text) {
        for (int i = 18; i < 23; ++i) bytes_[i] = ' ';
        put(18, text);
        return *this;
    }
    PcboardSys& minutes_left(uint16_t minutes) {
        word(109, minutes);
        return *this;
    }
    std::string bytes() const { return std::string(bytes_.begin(), bytes_.end()); }

  private:
    void put(int offset, const char* text) { std::memcpy(bytes_.data() + offset, text, std::strlen(text)); }
    void word(int offset, uint16_t value) {
        bytes_[offset] = static_cast<uint8_t>(value);
        bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    std::array<uint8_t, 144> bytes_{};
};

// The caller: answers each prompt once it has fully arrived on the line, as a person would. An
// action may also type on the sysop's keyboard or drop the carrier.
class ScriptedCaller : public pc::TestLine {
  public:
    struct Step {
        std::string prompt;
        std::function<void(ScriptedCaller&)> action;
    };
    void on(const std::string& prompt, std::function<void(ScriptedCaller&)> action) {
        steps_.push_back({prompt, std::move(action)});
    }
    void answer(const std::string& prompt, const std::string& keys) {
        on(prompt, [keys](ScriptedCaller& caller) { caller.send(keys); });
    }
    std::size_t steps_done() const { return next_; }
    std::size_t steps_planned() const { return steps_.size(); }
    const std::string& seen() const { return seen_; }

    void transmit(uint8_t byte) override {
        pc::TestLine::transmit(byte);
        seen_.push_back(static_cast<char>(byte));
        if (next_ < steps_.size() && seen_.find(steps_[next_].prompt, matched_at_) != std::string::npos) {
            matched_at_ = seen_.size();
            steps_[next_++].action(*this);
        }
    }

  private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t matched_at_ = 0;
    std::string seen_;
};

// A key on the sysop's keyboard: the character with a plausible scan code.
inline void local_key(char ch) {
    uint8_t scan = ch == '\r' ? 0x1C : 0x10;
    pc::Machine::current().push_key(scan, static_cast<uint8_t>(ch));
}
inline void local_keys(const std::string& keys) {
    for (char ch : keys) local_key(ch);
}

// The test binary doubles as TAPE.EXE: started with QUARVEL_TEST_ARGV_FILE set, it writes its
// argument vector there, one argument a line, sleeps QUARVEL_TEST_TAPE_SLEEP_MS milliseconds (if
// set) and ends with QUARVEL_TEST_EXIT_STATUS.
void install_recording_tape_program(const std::string& path);

class DoorCall : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = std::make_unique<pc::test::ScratchTree>("quarvel-door");
        board_ = scratch_->path();
        cwd_ = std::make_unique<pc::test::WorkingDirectory>(board_);
        pc::test::set_env("QUARVEL_DRIVE_C", board_);
        new_call();
    }
    // A fresh machine and door, as at program start, with a new scripted caller on COM1.
    void new_call(pc::MachineConfig config = {}) {
        reset_door_modules();

        auto line = std::make_unique<ScriptedCaller>();
        caller_ = line.get();
        config.simulated_time = true;
        config.com[0].line = std::move(line);
        pc::Machine::boot(std::move(config)).set_under_test(true);
    }
    void TearDown() override {
        pc::test::unset_env("QUARVEL_DRIVE_C");
        pc::test::unset_env("QUARVEL_TEST_ARGV_FILE");
        pc::test::unset_env("QUARVEL_TEST_EXIT_STATUS");
        pc::test::unset_env("QUARVEL_TEST_TAPE_SLEEP_MS");
        // a fresh machine first: the files the call left open close with the old one (Windows
        // keeps an open file's directory from going)
        pc::Machine::boot(pc::MachineConfig{}).set_under_test(true);
        cwd_.reset();
        scratch_.reset();
    }

    std::string path(const std::string& name) const { return board_ + "/" + name; }
    void file(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }

    // A complete board: drop file, configuration, one volume with its index.
    void standard_board(char graphics = 'Y') {
        file("PCBOARD.SYS", PcboardSys().graphics(graphics).bytes());
        file("quarvel.cfg", "C:\\TAPE\\\r\nDOWNLOAD\r\n");
        file("QUARVEL.INS", "How to restore a file.\r\n");
        file("QUARVEL.VOL", "BACKUP01\r\nBACKUP02\r\n");
        file("BACKUP01.VOL", index_record("MYFILE   ZIP") + index_record("DATA?    TXT"));
        file("BACKUP02.VOL", index_record("OTHER    ZIP"));
        std::filesystem::create_directories(path("DOWNLOAD"));
        tape_program(0);
    }
    // A 41-byte index record with the given 12 name columns.
    static std::string index_record(const std::string& name_columns) {
        std::string record = name_columns;
        record.resize(39, ' ');
        return record + "\r\n";
    }
    // TAPE.EXE in C:\TAPE\ records its arguments, takes `sleep_ms` of the host's time, and ends
    // with `status`.
    void tape_program(int status, int sleep_ms = 0) {
        install_recording_tape_program(path("TAPE/TAPE.EXE"));
        pc::test::set_env("QUARVEL_TEST_ARGV_FILE", path("tape-argv.txt"));
        pc::test::set_env("QUARVEL_TEST_EXIT_STATUS", std::to_string(status));
        pc::test::set_env("QUARVEL_TEST_TAPE_SLEEP_MS", std::to_string(sleep_ms));
    }
    std::vector<std::string> tape_arguments() const {
        std::vector<std::string> args;
        std::string text = read_file(path("tape-argv.txt"));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }

    // Runs the door as the program `quarvel1 PCBOARD.SYS` (or with `args`); returns the exit code,
    // whether the dialogue returned it or the kit ended the program.
    int run_door(std::vector<std::string> args = {"PCBOARD.SYS"}, int arguments_passed = 1) {
        BuildOptions options;
        options.arguments_passed = arguments_passed;
        std::vector<std::string> storage = {"QUARVEL1"};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        try {
            return restore_dialogue(options, static_cast<int>(storage.size()), argv.data());
        } catch (const pc::ProgramEnded& ended) {
            return ended.code;
        }
    }

    ScriptedCaller& caller() { return *caller_; }
    // What the caller received, in order.
    std::string received() const { return caller_->seen(); }

    std::unique_ptr<pc::test::ScratchTree> scratch_;
    std::unique_ptr<pc::test::WorkingDirectory> cwd_;
    std::string board_;
    ScriptedCaller* caller_ = nullptr;
};

}  // namespace door_test
