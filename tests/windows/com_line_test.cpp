// The serial port as the caller's line on Win32 (QUARVEL_COMn=COMk), on the cables of
// scripts/wine-com-tests: built once the Windows build has every bridge a line needs.
#include "pc/host/line/windows/com_line.h"

#include <gtest/gtest.h>

#include "com_cables.h"
#include "pc/host/line/line_setting.h"

namespace {

using namespace com_cables;
using pc::host::windows::ComLine;

// Serves the line as the machine does (host polls, woken by its source) until `done`.
template <class Pred>
bool serve_until(pc::Line& line, Pred done, int timeout_ms = 10'000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    line.poll_host();
    while (!done()) {
        if (Clock::now() > deadline) return false;
        waiter().wait_for(line.wait_source(), 20'000'000);
        line.poll_host();
    }
    return true;
}

TEST(com_line, a_com_setting_opens_the_port_and_carries_the_caller_raw_both_ways) {
    REQUIRE_CABLES();
    pc::LineSetting setting;
    std::string error;
    ASSERT_TRUE(pc::parse_line_setting(port("QUARVEL_TEST_CABLE_A") + ",baud=19200,del=keep,keys=keep",
                                       setting, error))
        << error;
    std::unique_ptr<pc::Line> line = pc::open_line(setting, error);
    ASSERT_TRUE(line) << error;
    auto peer = open_port("QUARVEL_TEST_CABLE_B", 19200);
    ASSERT_TRUE(peer);

    // a pseudo-terminal has no modem lines: the port shows carrier while it is open
    EXPECT_TRUE(line->dcd());
    EXPECT_TRUE(line->dsr());
    EXPECT_TRUE(line->cts());
    EXPECT_FALSE(line->ri());
    line->set_dtr(true);
    line->set_rts(true);

    const std::string from_caller("ping\r\x03\x7f\xDB\xff\x1b[A", 11);
    ASSERT_TRUE(send_all(*peer, from_caller));
    std::string got;
    EXPECT_TRUE(serve_until(*line, [&] {
        uint8_t byte = 0;
        while (line->receive(byte)) got += static_cast<char>(byte);
        return got.size() >= from_caller.size();
    }));
    EXPECT_EQ(got, from_caller);

    const std::string to_caller("pong\n\xFF\x00", 7);
    for (char c : to_caller) line->transmit(static_cast<uint8_t>(c));
    line->poll_host_output();
    EXPECT_EQ(receive(*peer, to_caller.size()), to_caller);
}

TEST(com_line, the_far_end_going_away_is_carrier_loss) {
    REQUIRE_CABLES();
    std::string error;
    auto line = ComLine::open_port(port("QUARVEL_TEST_HANGUP2_A"), ComLineSettings{9600, false},
                                   pc::StreamOptions{}, error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->has_modem_lines());
    auto peer = open_port("QUARVEL_TEST_HANGUP2_B", 9600);  // by its device path
    ASSERT_TRUE(peer);
    EXPECT_TRUE(line->dcd());
    ASSERT_TRUE(send_all(*peer, "bye"));
    peer.reset();
    // what came before the end is still delivered, then the carrier drops
    std::string got;
    EXPECT_TRUE(serve_until(*line, [&] {
        uint8_t byte = 0;
        while (line->receive(byte)) got += static_cast<char>(byte);
        return !line->dcd();
    }));
    EXPECT_EQ(got, "bye");
    EXPECT_FALSE(line->dsr());
}

}  // namespace
