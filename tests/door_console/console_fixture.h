// A fresh machine for the sysop console: a scripted caller on COM1, the door's state at program
// start, a 144-byte PCBOARD.SYS image of blanks, and helpers to press the sysop's keys at chosen
// machine times and to compare the status rows cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/base/door_state.h"
#include "door/console/hotkeys.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/display.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/door_reset.h"
#include "support/key_script.h"
#include "support/scratch.h"
#include "support/shell_child.h"
#include "support/test_line.h"

namespace door_console_test {

constexpr int64_t ms = 1'000'000;
constexpr int64_t seconds = 1'000 * ms;

// BIOS scan codes of the sysop's keys
namespace scan {
constexpr uint8_t esc = 0x01, enter = 0x1C, a = 0x1E, b = 0x30, c = 0x2E;
constexpr uint8_t f1 = 0x3B, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f7 = 0x41, f8 = 0x42, f9 = 0x43, f10 = 0x44;
constexpr uint8_t alt_h = 0x23, alt_x = 0x2D, alt_n = 0x31;
}  // namespace scan

// Hot-key codes as the dispatcher receives them.
constexpr uint16_t code_of(uint8_t scan_code) {
    return static_cast<uint16_t>(scan_code << 8);
}

// Sysop keys that land in the BIOS buffer at a chosen machine time. Just before a key lands the
// screen can be photographed, to see what the sysop saw at that moment.
inline pc::KeyScript key_script;
inline std::vector<std::string> photographed_rows;

inline int count_of(std::string_view haystack, std::string_view needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

inline std::string fit(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// One expected status row: 80 characters and the attribute of each cell.
struct ExpectedRow {
    std::string text;
    std::vector<uint8_t> attributes;
};

// `text` padded to 80 columns in `attribute`; `paint` then changes the attribute of some columns.
inline ExpectedRow expected_row(const std::string& text, uint8_t attribute = 0x70) {
    return ExpectedRow{fit(text, 80), std::vector<uint8_t>(80, attribute)};
}
inline void paint(ExpectedRow& row, int first_column, int last_column, uint8_t attribute) {
    for (int col = first_column; col <= last_column; ++col) row.attributes[col - 1] = attribute;
}

// A scratch directory for drop files and child programs, removed with its files.
class ScratchDirectory {
  public:
    std::string file(const std::string& name, std::string_view bytes) {
        const std::string file = tree_ / name;
        std::ofstream(pc::test::host_path(file), std::ios::binary) << bytes;
        return file;
    }
    std::string read(const std::string& file) {
        std::ifstream in(pc::test::host_path(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A program for COMSPEC that does what `child` says.
    std::string shell(const std::string& name, const pc::test::ShellChild& child) {
        return pc::test::make_shell_child(tree_, name, child);
    }

  private:
    pc::test::ScratchTree tree_{"quarvel-console"};
};

enum class Connection { local_caller, carrier, no_line };

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(); }
    // A fresh machine before the scratch directories go: the files and programs the call left
    // open close with the old one (Windows keeps a directory with an open file in it).
    void TearDown() override { pc::Machine::boot(pc::MachineConfig{}).set_under_test(true); }

    // Boots a fresh machine starting at `start` with the door's state at program start and a
    // PCBOARD.SYS caller in the newer layout, the local display on.
    void boot(pc::WallTime start = {}, pc::UartModel model = pc::UartModel::uart16550a) {
        pc::MachineConfig config;
        config.start = start;
        config.com[0].line = std::make_unique<pc::TestLine>();
        config.com[0].model = model;
        machine_ = &pc::Machine::boot(std::move(config));
        machine_->set_under_test(true);

        reset_door_modules();
        photographed_rows.clear();
        key_script.attach([] {
            photographed_rows.clear();
            for (int row = 0; row < 25; ++row)
                photographed_rows.push_back(pc::Machine::current().row_text(row));
        });
        pc::test::unset_env("COMSPEC");

        drop_image_.assign(144, ' ');
        door_state.drop_file_kind = DropFileKind::pcboard;
        door_state.drop_image = drop_image_.data();
        door_state.drop_image_size = 144;
        door_state.local_display = 1;
        door_state.ansi_graphics = 1;
        door_state.minutes_available = 60;
        std::strcpy(door_state.connect_speed, "14400");
        std::strcpy(door_state.dte_speed, "38400");
        std::strcpy(door_state.caller_name, "JOHN PUBLIC");
        std::strcpy(door_state.caller_first_name, "JOHN");
        std::strcpy(door_state.logon_time, "09:45");
        door_state.user_record_number = 12;
        local_set_attribute(7);
    }

    // What door start-up does around the console: the stamp, the serial driver with its hooks
    // (the tick hook among them), the status rows.
    void start_call(Connection connection) {
        door_start_stamp();
        if (connection == Connection::local_caller) {
            std::strcpy(door_state.connect_speed, "Local");
            door_state.local_mode = 1;
            door_state.com_port = 0;
        } else {
            door_state.com_port = 1;
            if (connection == Connection::no_line) caller().set_dcd(false);
        }
        door_serial_open(door_state.com_port);
        door_status_clear();
        door_state.drawing_status_line = 0;
        door_status_refresh();
    }

    pc::Machine& machine() { return *machine_; }
    pc::TestLine& caller() { return test_line(*machine_, 1); }
    uint8_t* image() { return drop_image_.data(); }

    void sysop_presses(uint8_t scan_code, uint8_t ch = 0) { machine_->push_key(scan_code, ch); }
    void sysop_presses_at(int64_t at_ns, uint8_t scan_code, uint8_t ch = 0, bool photograph = false) {
        key_script.press_at({at_ns, scan_code, ch, photograph});
    }

    // Everything the door has queued for the caller, once it has left the UART.
    std::string received() {
        machine_->advance_until([] { return door_serial_tx_count() == 0 && serial_port.tx_busy == 0; },
                                20 * seconds);
        machine_->advance(10 * ms);
        return caller().received();
    }

    int bells_sent() {
        int n = 0;
        for (const auto& sent : caller().sent()) n += sent.byte == 7;
        return n;
    }

    void expect_row(int row_1_based, const ExpectedRow& expected) {
        const int row = row_1_based - 1;
        for (int col = 0; col < 80; ++col) {
            EXPECT_EQ(static_cast<char>(machine_->cell_char(row, col)), expected.text[col])
                << "row " << row_1_based << ", column " << col + 1 << "\n  shown:    |"
                << machine_->row_text(row) << "|\n  expected: |" << expected.text << "|";
            EXPECT_EQ(machine_->cell_attr(row, col), expected.attributes[col])
                << "row " << row_1_based << ", column " << col + 1;
        }
    }

    // Every cell of the screen, to show that something drew nothing.
    std::vector<uint16_t> screen_cells() {
        std::vector<uint16_t> cells;
        for (int row = 0; row < 25; ++row) {
            for (int col = 0; col < 80; ++col) {
                cells.push_back(static_cast<uint16_t>(machine_->cell_attr(row, col) << 8 |
                                                      machine_->cell_char(row, col)));
            }
        }
        return cells;
    }

    std::string trimmed_row(int row_1_based) {
        std::string text = machine_->row_text(row_1_based - 1);
        const auto end = text.find_last_not_of(' ');
        text.erase(end == std::string::npos ? 0 : end + 1);
        return text;
    }

    // for drop files and child programs
    ScratchDirectory scratch;

  private:
    pc::Machine* machine_ = nullptr;
    std::vector<uint8_t> drop_image_;
};

}  // namespace door_console_test
