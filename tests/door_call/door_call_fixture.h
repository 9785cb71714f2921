// A fresh machine for the call's life: a scripted caller on COM1, the door's state at program
// start, and a scratch directory that is both the current directory and drive C:, where the tests
// put the drop files and USERS files they build.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/base/door_state.h"
#include "door/call/lifecycle.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/display.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "drop_builders.h"
#include "pc/dos.h"
#include "pc/host/host_parts.h"
#include "pc/machine.h"
#include "support/door_reset.h"
#include "support/scratch.h"
#include "support/test_line.h"

namespace door_test {

constexpr int64_t ms = 1'000'000;
constexpr int64_t seconds = 1'000 * ms;

class DoorCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = std::make_unique<pc::test::ScratchTree>("quarvel-call");
        dir_ = scratch_->path();
        cwd_ = std::make_unique<pc::test::WorkingDirectory>(dir_);
        pc::test::set_env("QUARVEL_DRIVE_C", dir_);
        boot();
    }
    void TearDown() override {
        pc::test::unset_env("QUARVEL_DRIVE_C");
        // a fresh machine first: the files the test left open close with the old one (Windows
        // keeps an open file's directory from going)
        pc::Machine::boot(pc::MachineConfig{}).set_under_test(true);
        cwd_.reset();
        scratch_.reset();
    }

    void boot(pc::MachineConfig config = {}) {
        if (!config.com[0].line) config.com[0].line = std::make_unique<pc::TestLine>();
        // the host's signals, as a real run has them: the lifecycle ends by SIGTERM and SIGHUP
        if (!config.host) config.host = std::make_unique<pc::host::HostParts>(false);
        machine_ = &pc::Machine::boot(std::move(config));
        machine_->set_under_test(true);
        reset_door_modules();
    }

    // Files in the scratch directory; `name` may hold subdirectories, made as needed.
    void write_file(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = pc::test::host_path(dir_ + "/" + name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void write_file(const std::string& name, const char* bytes) { write_file(name, std::string(bytes)); }
    template <class Builder>
    void write_file(const std::string& name, const Builder& builder) {
        write_file(name, builder.text());
    }
    std::string file_bytes(const std::string& name) {
        std::ifstream in(pc::test::host_path(dir_ + "/" + name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // door_startup with the arguments given; the exit code when start-up ended the program.
    std::optional<int> start(const char* first, const char* second = nullptr, const char* third = nullptr) {
        args_.clear();
        for (const char* a : {first, second, third}) args_.push_back(a ? std::string(a) : std::string());
        char* argv[3];
        for (int i = 0; i < 3; ++i)
            argv[i] = (i == 0 ? first : i == 1 ? second : third) ? args_[i].data() : nullptr;
        try {
            door_startup(argv[0], argv[1], argv[2]);
        } catch (const pc::ProgramEnded& ended) {
            return ended.code;
        }
        return std::nullopt;
    }

    // Everything the door has queued for the caller, once it has left the UART.
    std::string received() {
        machine_->advance(50 * ms);
        return caller().received();
    }

    // The local screen's rows as text, blanks at the end removed, joined by newlines.
    std::string screen() {
        std::string all;
        for (int row = 0; row < 25; ++row) {
            std::string text = machine_->row_text(row);
            text.erase(text.find_last_not_of(' ') + 1);
            all += text + "\n";
        }
        return all;
    }

    pc::Machine& machine() { return *machine_; }
    pc::TestLine& caller() { return test_line(*machine_, 1); }
    const std::string& dir() const { return dir_; }

  private:
    pc::Machine* machine_ = nullptr;
    std::unique_ptr<pc::test::ScratchTree> scratch_;
    std::unique_ptr<pc::test::WorkingDirectory> cwd_;
    std::string dir_;
    std::vector<std::string> args_;
};

}  // namespace door_test
