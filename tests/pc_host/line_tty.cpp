// A tty line on a pseudo-terminal pair: the test holds the master side, the line opens the slave
// by its name as it would a serial port.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "line_helpers.h"
#include "pc/host/line/posix/tty_line.h"

namespace pc {
namespace {

using namespace line_testing;

struct PtyPair {
    int master = -1, slave = -1;
    std::string slave_name;
    PtyPair() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) slave_name = name;
    }
    ~PtyPair() {
        close_master();
        if (slave >= 0) close(slave);
    }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
};

TEST(tty_line, carries_bytes_both_ways_in_raw_mode_on_a_pseudo_terminal) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    std::string error;
    auto line = TtyLine::open_device(pty.slave_name, 9600, StreamOptions{}, error);
    ASSERT_TRUE(line) << error;

    termios mode{};
    ASSERT_EQ(tcgetattr(pty.slave, &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(mode.c_cflag & HUPCL, 0u);
    EXPECT_EQ(cfgetospeed(&mode), B9600);

    // a pseudo-terminal has no modem lines: it shows carrier while it is open
    EXPECT_FALSE(line->has_modem_lines());
    EXPECT_TRUE(line->dcd());
    EXPECT_TRUE(line->cts());
    EXPECT_TRUE(line->dsr());

    // raw both ways: no CR translation, no line editing, no signals, all eight bits
    write_all(pty.master, std::string("ping\r\x03\x7f\xDB", 8));
    EXPECT_EQ(receive_exactly(*line, 8), std::string("ping\r\x03\x7f\xDB", 8));
    transmit(*line, "pong\n\xFF");
    EXPECT_EQ(read_exactly(pty.master, 6), "pong\n\xFF");

    // the terminal's own modes come back with the line
    line.reset();
    ASSERT_EQ(tcgetattr(pty.slave, &mode), 0);
    EXPECT_NE(mode.c_lflag & ICANON, 0u);

    // the far end going away is carrier loss
    line = TtyLine::open_device(pty.slave_name, 9600, StreamOptions{}, error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->dcd());
    pty.close_master();
    EXPECT_TRUE(serve_until(*line, [&] { return !line->dcd(); }));
}

TEST(tty_line, a_device_that_is_not_there_or_not_a_terminal_is_a_clear_error) {
    std::string error;
    EXPECT_FALSE(TtyLine::open_device("/nonexistent/ttyS9", 9600, StreamOptions{}, error));
    EXPECT_NE(error.find("cannot open /nonexistent/ttyS9"), std::string::npos) << error;
    EXPECT_FALSE(TtyLine::open_device("/dev/null", 9600, StreamOptions{}, error));
    EXPECT_NE(error.find("/dev/null is not a terminal device"), std::string::npos) << error;
}

}  // namespace
}  // namespace pc
