// The serial port on Win32, on cables of pseudo-terminals that tests/windows/null_modem.py lays
// between COM ports of wine's prefix (run by scripts/wine-com-tests). What wine can show on them:
// bytes both ways at the rate set, the waiter waking for them, the far end going away, and the
// errors for a port that is missing or is no serial port. A pseudo-terminal has no modem lines.
#include "pc/host/line/windows/com_device.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "com_cables.h"
#include "pc/host/windows/waiter.h"

namespace {

using namespace com_cables;

TEST(com_device, carries_every_byte_value_both_ways_unchanged) {
    REQUIRE_CABLES();
    auto a = open_port("QUARVEL_TEST_CABLE_A");
    auto b = open_port("QUARVEL_TEST_CABLE_B");
    ASSERT_TRUE(a && b);
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += "\r\n\x11\x13\x1a\xff";  // no CR translation, no XON/XOFF, no end of file

    ASSERT_TRUE(send_all(*a, all));
    EXPECT_EQ(receive(*b, all.size()), all);
    const std::string back(all.rbegin(), all.rend());
    ASSERT_TRUE(send_all(*b, back));
    EXPECT_EQ(receive(*a, back.size()), back);
}

TEST(com_device, the_waiter_sleeps_until_a_byte_comes_and_wakes_for_it) {
    REQUIRE_CABLES();
    auto a = open_port("QUARVEL_TEST_CABLE_A");
    auto b = open_port("QUARVEL_TEST_CABLE_B");
    ASSERT_TRUE(a && b);
    char buffer[16];
    std::size_t n = 0;
    EXPECT_EQ(b->read_now(buffer, sizeof buffer, n), Io::nothing_now);
    // nothing on the cable: the wait runs its time
    EXPECT_FALSE(waiter().wait_for(b->wait_source(), 100'000'000));

    ASSERT_TRUE(send_all(*a, "x"));
    const auto started = Clock::now();
    EXPECT_TRUE(waiter().wait_for(b->wait_source(), 5'000'000'000));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    ASSERT_EQ(b->read_now(buffer, sizeof buffer, n), Io::done);
    EXPECT_EQ(std::string(buffer, n), "x");
    // taken: the source is quiet again until the next byte
    EXPECT_EQ(b->read_now(buffer, sizeof buffer, n), Io::nothing_now);
    EXPECT_FALSE(waiter().wait_for(b->wait_source(), 100'000'000));
}

TEST(com_device, runs_at_the_rate_it_was_set_to) {
    REQUIRE_CABLES();
    // the cable carries each way at the rate the sending port's device was set to
    for (uint32_t baud : {1200u, 115200u}) {
        auto a = open_port("QUARVEL_TEST_CABLE_A", baud);
        auto b = open_port("QUARVEL_TEST_CABLE_B", baud);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->baud(), baud);
        const std::string text(120, 'r');  // a second at 1200 baud, 10 ms at 115200
        const auto started = Clock::now();
        ASSERT_TRUE(send_all(*a, text));
        EXPECT_EQ(receive(*b, text.size()), text);
        const auto took = Clock::now() - started;
        if (baud == 1200) {
            EXPECT_GE(took, std::chrono::milliseconds(800)) << baud;
        }
    }
}

TEST(com_device, a_long_stream_each_way_at_once_loses_nothing) {
    REQUIRE_CABLES();
    auto a = open_port("QUARVEL_TEST_CABLE_A");
    auto b = open_port("QUARVEL_TEST_CABLE_B");
    ASSERT_TRUE(a && b);
    std::string to_b, to_a;
    for (int i = 0; i < 40'000; ++i) {
        to_b += static_cast<char>(i * 7);
        to_a += static_cast<char>(i * 13 + 1);
    }
    // both ends write and read in turn, as a line does at its safe points
    std::string got_a, got_b;
    std::size_t at_a = 0, at_b = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while ((got_a.size() < to_a.size() || got_b.size() < to_b.size()) && Clock::now() < deadline) {
        std::size_t n = 0;
        if (at_b < to_b.size() && a->write_now(to_b.data() + at_b, to_b.size() - at_b, n) == Io::done)
            at_b += n;
        if (at_a < to_a.size() && b->write_now(to_a.data() + at_a, to_a.size() - at_a, n) == Io::done)
            at_a += n;
        if (b->read_now(buffer, sizeof buffer, n) == Io::done) got_b.append(buffer, n);
        if (a->read_now(buffer, sizeof buffer, n) == Io::done) got_a.append(buffer, n);
        const pc::WaitSource sources[] = {a->wait_source(), b->wait_source()};
        waiter().wait(sources, 2, 5'000'000);
    }
    EXPECT_EQ(got_b.size(), to_b.size());
    EXPECT_TRUE(got_b == to_b);
    EXPECT_EQ(got_a.size(), to_a.size());
    EXPECT_TRUE(got_a == to_a);
}

TEST(com_device, what_is_written_last_goes_out_before_the_port_closes) {
    REQUIRE_CABLES();
    auto b = open_port("QUARVEL_TEST_CABLE_B", 9600);
    auto a = open_port("QUARVEL_TEST_CABLE_A", 9600);
    ASSERT_TRUE(a && b);
    const std::string last(960, 'z');  // a second at 9600 baud: still in flight at the close
    ASSERT_TRUE(send_all(*a, last));
    a.reset();
    EXPECT_EQ(receive(*b, last.size()), last);
}

TEST(com_device, the_far_end_going_away_ends_the_port_and_wakes_the_waiter) {
    REQUIRE_CABLES();
    auto a = open_port("QUARVEL_TEST_HANGUP_A");
    auto b = open_port("QUARVEL_TEST_HANGUP_B");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(send_all(*b, "bye"));
    EXPECT_EQ(receive(*a, 3), "bye");
    b.reset();  // the cable's peer end closes: A's device is hung up
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    Io r = Io::nothing_now;
    char buffer[16];
    while (r != Io::ended && Clock::now() < deadline) {
        std::size_t n = 0;
        r = a->read_now(buffer, sizeof buffer, n);
        if (r == Io::nothing_now) {
            EXPECT_TRUE(waiter().wait_for(a->wait_source(), 10'000'000'000));
        }
    }
    EXPECT_EQ(r, Io::ended);
    // once ended it stays so, and the waiter does not sleep on it
    std::size_t n = 0;
    EXPECT_EQ(a->read_now(buffer, sizeof buffer, n), Io::ended);
    EXPECT_EQ(a->write_now("x", 1, n), Io::ended);
    EXPECT_TRUE(waiter().wait_for(a->wait_source(), 1'000'000'000));
}

TEST(com_device, a_pseudo_terminal_shows_no_modem_lines) {
    REQUIRE_CABLES();
    auto a = open_port("QUARVEL_TEST_CABLE_A");
    ASSERT_TRUE(a);
    // wine reads no modem lines of a pseudo-terminal, and can set none
    EXPECT_FALSE(a->has_modem_lines());
    EXPECT_EQ(a->modem_status(), 0u);
}

TEST(com_device, a_port_that_is_missing_or_no_serial_port_is_a_clear_error) {
    REQUIRE_CABLES();
    std::string error;
    const std::string missing = port("QUARVEL_TEST_MISSING");
    EXPECT_FALSE(ComDevice::open(missing, ComLineSettings{9600, false}, error));
    EXPECT_EQ(error.rfind("cannot open \\\\.\\" + missing + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot open \\\\.\\" + missing + ": ").size()) << error;

    const std::string null = port("QUARVEL_TEST_NOT_A_PORT");
    EXPECT_FALSE(ComDevice::open(null, ComLineSettings{9600, false}, error));
    EXPECT_EQ(error.rfind("\\\\.\\" + null + " is not a serial port: ", 0), 0u) << error;

    EXPECT_FALSE(ComDevice::open("COM0", ComLineSettings{}, error));
    EXPECT_EQ(error, "\"COM0\" is not a serial port (COM1 to COM255)");
}

}  // namespace
