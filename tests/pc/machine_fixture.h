// A fresh simulated machine for every test, with a scripted caller on COM1, and small helpers
// that make software interrupts read like their documentation.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic8259.h"
#include "pc/pit8254.h"
#include "support/test_line.h"

namespace pc::testing {

inline MachineConfig test_config() {
    MachineConfig config;
    config.simulated_time = true;
    config.com[0].line = std::make_unique<TestLine>();
    return config;
}

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(test_config()); }
    Machine& boot(MachineConfig config) {
        Machine& m = Machine::boot(std::move(config));
        m.set_under_test(true);
        return m;
    }
    Machine& machine() { return Machine::current(); }
};

inline Regs call(uint8_t vector, uint8_t ah, uint8_t al = 0) {
    Regs regs;
    regs.set_ah(ah);
    regs.set_al(al);
    int86(vector, regs);
    return regs;
}

// DOS 25h / 35h straight through int86, as the door's own code does it.
inline void set_vector(uint8_t n, Handler handler) {
    Regs regs;
    regs.set_ah(0x25);
    regs.set_al(n);
    regs.handler = handler;
    int86(0x21, regs);
}

inline Handler get_vector(uint8_t n) {
    Regs regs;
    regs.set_ah(0x35);
    regs.set_al(n);
    int86(0x21, regs);
    return regs.handler;
}

inline void dos_puts(const char* text) {
    for (; *text; ++text) {
        Regs regs;
        regs.set_ah(0x02);
        regs.set_dl(static_cast<uint8_t>(*text));
        int86(0x21, regs);
    }
}

constexpr int64_t ms = 1'000'000;
constexpr int64_t seconds = 1'000 * ms;

}  // namespace pc::testing
