// A fresh machine with a scripted caller on COM1 and the door's serial driver open, as start-up
// leaves it: every hook installed, the caller window above the status rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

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
#include "support/test_line.h"

namespace door_io_test {

constexpr int64_t ms = 1'000'000;

// BIOS scan codes of the keys the tests press
namespace scan {
constexpr uint8_t f1 = 0x3B, f8 = 0x42, f9 = 0x43, f10 = 0x44, alt_h = 0x23;
constexpr uint8_t enter = 0x1C, backspace = 0x0E, k = 0x25;
}  // namespace scan

// Sysop keys that land in the BIOS buffer at a chosen machine time.
inline pc::KeyScript key_script;

// A caller (or sysop) who answers a prompt each time it has appeared once more on the caller's
// side: what a scripted line cannot do by itself, since the answer must not arrive early.
struct Answer {
    std::string caller_bytes;  // typed by the caller
    uint8_t local_scan = 0;    // or a key pressed by the sysop
};
struct Responder {
    std::string prompt;
    std::deque<Answer> answers;
    int answered = 0;
};
inline Responder responder;

// The responder looks from the timer tick, ahead of the door's own tick hook.
inline pc::Handler tick_before_responder = nullptr;

inline int count_of(std::string_view haystack, std::string_view needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

inline void responder_tick(pc::Regs& regs) {
    auto& machine = pc::Machine::current();
    if (!responder.answers.empty() &&
        count_of(test_line(machine, 1).received(), responder.prompt) > responder.answered) {
        const Answer answer = responder.answers.front();
        responder.answers.pop_front();
        ++responder.answered;
        if (answer.local_scan != 0) {
            machine.push_key(answer.local_scan, 0);
        } else {
            test_line(machine, 1).send(answer.caller_bytes);
        }
    }
    pc::chain(tick_before_responder, regs);
}

// Writes `count` cells of `ch` in `attribute` from (row, col) without touching the cursor rules.
inline void fill_cells(int row, int col, uint8_t ch, uint8_t attribute, uint16_t count) {
    pc::bios::set_cursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
    pc::bios::write_char_attr(ch, attribute, count);
}

class DoorIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::MachineConfig config;
        config.com[0].line = std::make_unique<pc::TestLine>();
        machine_ = &pc::Machine::boot(std::move(config));
        machine_->set_under_test(true);

        reset_door_modules();
        key_script.attach();
        responder = Responder{};

        display_buffer = static_cast<char*>(pc::dos::allocate(display_buffer_size));
        ASSERT_NE(display_buffer, nullptr);
        start_ansi_call_on_com1(drop_image_);
        ASSERT_EQ(serial_port.open, 1);

        tick_before_responder = pc::dos::get_vector(0x08);
        pc::dos::set_vector(0x08, responder_tick);
    }

    pc::Machine& machine() { return *machine_; }
    pc::TestLine& caller() { return test_line(*machine_, 1); }

    // The caller types `text`, one byte every `gap_ms`, starting a little from now.
    void caller_types(std::string_view text, int64_t gap_ms = 2) {
        int64_t at = machine_->now_ns();
        for (char c : text) {
            at += gap_ms * ms;
            caller().send_at(at, std::string_view(&c, 1));
        }
    }

    // The sysop presses keys: into the BIOS buffer now (at most 15).
    void sysop_types(std::string_view text) {
        for (char c : text) machine_->push_key(0, static_cast<uint8_t>(c));
    }
    void sysop_presses(uint8_t scan_code, uint8_t ch = 0) { machine_->push_key(scan_code, ch); }
    void sysop_presses_at(int64_t at_ns, uint8_t scan_code, uint8_t ch = 0) {
        key_script.press_at({at_ns, scan_code, ch});
    }

    // Everything the door has queued, once it has left the UART.
    std::string received() {
        machine_->advance_until([] { return door_serial_tx_count() == 0 && serial_port.tx_busy == 0; },
                                20'000 * ms);
        machine_->advance(10 * ms);
        return caller().received();
    }
    // Forgets what the caller has received so far.
    void forget_received() {
        received();
        caller().clear_sent();
    }

    // Rows 24 and 25 as the status area would leave them: S and T cells in 0x70.
    void mark_status_rows() {
        local_window_full();
        fill_cells(23, 0, 'S', 0x70, 80);
        fill_cells(24, 0, 'T', 0x70, 80);
        local_window_restore();
        local_set_attribute(7);
    }
    void expect_status_rows_kept() {
        for (int col = 0; col < 80; ++col) {
            EXPECT_EQ(machine_->cell_char(23, col), 'S') << "row 23, column " << col;
            EXPECT_EQ(machine_->cell_attr(23, col), 0x70) << "row 23, column " << col;
            EXPECT_EQ(machine_->cell_char(24, col), 'T') << "row 24, column " << col;
            EXPECT_EQ(machine_->cell_attr(24, col), 0x70) << "row 24, column " << col;
        }
    }

    std::string row(int r) {
        std::string text = machine_->row_text(r);
        const auto end = text.find_last_not_of(' ');
        text.erase(end == std::string::npos ? 0 : end + 1);
        return text;
    }

    std::pair<int, int> cursor() {
        int r = 0, c = 0;
        machine_->cursor(r, c);
        return {r, c};
    }

  private:
    pc::Machine* machine_ = nullptr;
    std::string drop_image_;
};

inline std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace door_io_test
