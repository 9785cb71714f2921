// A telnet caller through the whole machine: the door's first port access answers, the bytes
// travel through the UART at the line rate, SIGHUP hangs up. Real sockets, simulated machine time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line_helpers.h"
#include "pc/bios.h"
#include "pc/host/host_parts.h"
#include "pc/host/line/telnet_line.h"
#include "pc/internal.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_line.h"

namespace pc {
namespace {

using namespace line_testing;

constexpr uint16_t com1 = 0x3F8;

// Lets the machine run until `done`, for at most the real-time deadline.
template <class Pred>
bool run_until(Pred done) {
    const int64_t give_up = monotonic_ms() + deadline_ms;
    while (!done()) {
        if (monotonic_ms() > give_up) return false;
        Machine::current().advance(1'000'000);
    }
    return true;
}

class TelnetMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StreamOptions options;
        options.telnet = true;
        options.terminal.drop_key_sequences = true;
        options.terminal.del_as_backspace = true;
        std::string error;
        auto line = TelnetLine::listen_on("", 0, options, error);
        ASSERT_TRUE(line) << error;
        port_ = line->port();
        MachineConfig config;
        config.com[0].line = std::move(line);
        config.com[0].baud = 9600;
        config.host = std::make_unique<host::HostParts>(false);  // SIGHUP, as in a real run
        Machine::boot(std::move(config)).set_under_test(true);
    }
    void TearDown() override {
        if (caller_ >= 0) close(caller_);
        Machine::destroy();
    }
    uint16_t port_ = 0;
    int caller_ = -1;
};

TEST_F(TelnetMachineTest, the_first_port_access_answers_and_bytes_go_through_the_uart) {
    caller_ = connect_to(port_);
    ASSERT_GE(caller_, 0);
    Machine::current().advance(10'000'000);
    EXPECT_FALSE(Machine::current().line(1)->dcd());  // nobody touched the port: not answered

    EXPECT_EQ(inb(com1 + 6) & 0xB0, 0xB0);             // answered: DCD, DSR, CTS
    EXPECT_EQ(read_exactly(caller_, 12).size(), 12u);  // the option offers

    write_all(caller_, "hi\r\n");
    std::string got;
    ASSERT_TRUE(run_until([&] {
        while (inb(com1 + 5) & 0x01) got += static_cast<char>(inb(com1));
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, "hi\r");

    for (char c : std::string("ok\xFF")) {
        while (!(inb(com1 + 5) & 0x20)) {
        }
        outb(com1, static_cast<uint8_t>(c));
    }
    std::string seen;
    EXPECT_TRUE(run_until([&] {
        seen += read_exactly(caller_, 4 - seen.size(), 1);
        return seen.size() == 4;
    }));
    EXPECT_EQ(seen, "ok\xFF\xFF");
}

TEST_F(TelnetMachineTest, what_the_uart_still_holds_when_the_program_ends_reaches_the_caller) {
    caller_ = connect_to(port_);
    ASSERT_GE(caller_, 0);
    EXPECT_EQ(inb(com1 + 6) & 0x80, 0x80);
    EXPECT_EQ(read_exactly(caller_, 12).size(), 12u);
    // FIFO on, then a goodbye written at once: it sits in the FIFO and the shift register
    outb(com1 + 2, 0x01);
    for (char c : std::string("bye.")) outb(com1, static_cast<uint8_t>(c));
    EXPECT_EQ(inb(com1 + 5) & 0x40, 0);  // not gone yet
    internal::restore_host();            // the program ends
    EXPECT_EQ(read_exactly(caller_, 4), "bye.");
}

TEST_F(TelnetMachineTest, the_sysop_sees_where_the_door_waits_until_the_caller_answers) {
    // the door's own screen, which comes back once the caller is there
    for (char c : std::string("door screen")) bios::teletype_output(static_cast<uint8_t>(c));
    const std::string row_before = Machine::current().row_text(12);
    auto* line = dynamic_cast<TelnetLine*>(Machine::current().line(1));
    ASSERT_NE(line, nullptr);
    std::string shown;
    int steps = 0;
    // the caller comes during the second look at the listener
    line->set_wait_step([&](WaitSource) {
        shown = Machine::current().row_text(12);
        if (++steps == 2) caller_ = connect_to(port_);
        return steps < 100;
    });
    EXPECT_EQ(inb(com1 + 6) & 0x80, 0x80);
    ASSERT_GE(steps, 2);
    EXPECT_NE(shown.find("Waiting for the caller: telnet 127.0.0.1 port " + std::to_string(port_)),
              std::string::npos)
        << shown;
    EXPECT_EQ(Machine::current().row_text(12), row_before);
    EXPECT_EQ(Machine::current().row_text(0).substr(0, 11), "door screen");
}

TEST_F(TelnetMachineTest, sighup_hangs_up_the_telnet_caller) {
    caller_ = connect_to(port_);
    ASSERT_GE(caller_, 0);
    EXPECT_EQ(inb(com1 + 6) & 0x80, 0x80);
    EXPECT_EQ(read_exactly(caller_, 12).size(), 12u);
    raise(SIGHUP);
    ASSERT_TRUE(run_until([] { return !(inb(com1 + 6) & 0x80); }));
    char c;
    EXPECT_EQ(read(caller_, &c, 1), 0);  // the caller sees the connection end
}

// The host's signals reach every line behind the ports, the scripted one of the tests too.
TEST(HostSignalsTest, sighup_drops_the_carrier_of_the_callers_line) {
    MachineConfig config;
    config.com[0].line = std::make_unique<TestLine>();
    config.host = std::make_unique<host::HostParts>(false);
    Machine& machine = Machine::boot(std::move(config));
    machine.set_under_test(true);
    EXPECT_EQ(inb(com1 + 6) & 0x80, 0x80);
    raise(SIGHUP);
    machine.advance(1'000'000);
    EXPECT_FALSE(test_line(machine, 1).dcd());
    EXPECT_EQ(inb(com1 + 6) & 0x88, 0x08);  // DCD gone, and the change marked
    Machine::destroy();
}

}  // namespace
}  // namespace pc
