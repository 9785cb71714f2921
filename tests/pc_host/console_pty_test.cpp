// The console class on a pseudo-terminal: raw mode and its undoing, frames at most 60 times a
// second with the bell, keys into the BIOS buffer or raw to a child, Ctrl-C as a break.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "pc/bios.h"
#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/host/posix/bridge/tty_console.h"
#include "pc/internal.h"
#include "pc/machine.h"

namespace {

using pc::host::TtyConsole;

// What the terminal received, waiting up to two seconds for `expected` to show up in it.
std::string received(int master, const std::string& expected) {
    std::string text;
    // Each poll waits up to 10 ms, so 200 quiet rounds make the two seconds. The search runs over
    // all the text so far, so a sequence split between two reads is still found. On a timeout the
    // text comes back as it is, which is why callers search it again.
    for (int i = 0; i < 200 && text.find(expected) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Typed keys take a moment to cross the terminal; wait until all of them are there.
void type(int master, int slave, const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    for (int i = 0, waiting = 0; i < 200; ++i) {
        // FIONREAD counts the unread bytes without taking them. Bytes left over from an earlier
        // call would count too, so the console must have read those first.
        ioctl(slave, FIONREAD, &waiting);
        if (waiting >= static_cast<int>(keys.size())) return;
        timespec ts{0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
    FAIL() << "the keys never arrived";
}

// Puts a console on the slave side of a pseudo-terminal while the test plays the terminal at the
// master side. No host goes into the machine's config, so each test calls advance, poll_keys or
// before_idle itself and decides when things happen.
class ConsolePtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::MachineConfig config;
        pc::Machine::boot(std::move(config)).set_under_test(true);
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Taken before raw mode is entered, since this is the mode that restore is measured
        // against.
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        console_ = new TtyConsole(slave_);
        ASSERT_TRUE(console_->enter_raw_mode());
    }
    void TearDown() override {
        // Runs even if SetUp stopped early, when the pointer is still null and delete does
        // nothing. The master is closed afterwards, so the terminal still has its other end while
        // the console is destroyed.
        delete console_;
        close(master_);
    }

    int master_ = -1, slave_ = -1;
    struct termios before_ {};
    TtyConsole* console_ = nullptr;
};

TEST_F(ConsolePtyTest, frames_come_at_most_sixty_times_a_second_with_the_bell_and_the_mode_comes_back) {
    // Also drains the switch to the alternate screen, so that the next read starts with the frame.
    EXPECT_NE(received(master_, "\x1b[?1049h").find("\x1b[?1049h"), std::string::npos);
    struct termios raw {};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    // Without ISIG, Ctrl-C arrives as byte 3 instead of raising a signal; without ICANON, keys
    // arrive before Enter is pressed.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

    pc::bios::teletype_output('H');
    pc::bios::teletype_output('i');
    pc::bios::teletype_output(7);
    // The time is passed in, so the frame rate is tested with made-up times and no sleeping.
    const int64_t t0 = 1'000'000'000;
    console_->advance(t0);
    const std::string frame = received(master_, "\a");
    EXPECT_NE(frame.find("Hi"), std::string::npos) << frame;
    EXPECT_NE(frame.find('\a'), std::string::npos);
    EXPECT_EQ(console_->next_event_ns(), std::numeric_limits<int64_t>::max());  // nothing left to draw

    pc::bios::teletype_output('X');
    console_->advance(t0 + TtyConsole::frame_ns / 4);
    // The due time counts from the last frame drawn, not from this call: t0 plus one frame, not t0
    // plus one and a quarter.
    EXPECT_EQ(console_->next_event_ns(), t0 + TtyConsole::frame_ns);  // held back, and due then
    console_->advance(t0 + TtyConsole::frame_ns);
    EXPECT_EQ(console_->next_event_ns(), std::numeric_limits<int64_t>::max());
    const std::string second = received(master_, "X");
    EXPECT_NE(second.find('X'), std::string::npos);
    EXPECT_EQ(second.find("Hi"), std::string::npos);  // only what changed

    console_->restore();
    EXPECT_NE(received(master_, "\x1b[?1049l").find("\x1b[?1049l"), std::string::npos);
    struct termios after {};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
}

TEST_F(ConsolePtyTest, what_the_program_drew_is_shown_as_it_goes_idle_without_waiting_for_a_frame) {
    pc::bios::teletype_output('H');
    // before_idle is given no time, so this test starts from the machine's own clock instead of a
    // made-up value.
    const int64_t t0 = pc::Machine::current().now_ns();
    console_->advance(t0);
    EXPECT_NE(received(master_, "H").find('H'), std::string::npos);

    // the last piece of a page, then the prompt's wait: the page must not wait for the next frame
    pc::bios::teletype_output('Y');
    console_->advance(t0 + TtyConsole::frame_ns / 4);
    // Proves that the Y is still pending; otherwise its arrival below would say nothing about
    // before_idle.
    ASSERT_EQ(console_->next_event_ns(), t0 + TtyConsole::frame_ns) << "held back by the frame rate";
    console_->before_idle();
    EXPECT_NE(received(master_, "Y").find('Y'), std::string::npos);
    EXPECT_EQ(console_->next_event_ns(), std::numeric_limits<int64_t>::max()) << "nothing left to draw";
}

TEST_F(ConsolePtyTest, keys_go_into_the_bios_buffer_ctrl_c_is_a_break_and_a_child_gets_them_raw) {
    pc::BiosKeyboard& keyboard = pc::internal::keyboard();
    // F8, Alt-H and Enter: 5 + 2 + 1 = 8 bytes. All are waiting before the poll, so Esc and h are
    // read together and not taken for a lone Esc.
    type(master_, slave_, "\x1b[19~\x1bh\r");
    console_->poll_keys(keyboard, 0);
    uint16_t key = 0;
    ASSERT_TRUE(keyboard.pop(key));
    EXPECT_EQ(key, 0x4200);
    ASSERT_TRUE(keyboard.pop(key));
    EXPECT_EQ(key, 0x2300);
    ASSERT_TRUE(keyboard.pop(key));
    EXPECT_EQ(key, 0x1C0D);

    (void)pc::internal::take_break_request();
    // Any request left pending was discarded just above, so the one found below comes from this
    // byte.
    type(master_, slave_, "\x03");
    console_->poll_keys(keyboard, 0);
    EXPECT_TRUE(pc::internal::take_break_request());
    EXPECT_FALSE(keyboard.pop(key));

    int child[2];
    ASSERT_EQ(pipe(child), 0);
    console_->set_child_input(child[1]);
    type(master_, slave_, "dir\r\x1b[A\x03");
    console_->poll_keys(keyboard, 0);
    char buffer[16] = {};
    // 4 bytes for "dir" and Enter, 3 for cursor up and 1 for Ctrl-C make 8: the arrow stays an
    // escape sequence instead of becoming 4800h.
    EXPECT_EQ(read(child[0], buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "dir\r\x1b[A\x03");
    EXPECT_FALSE(keyboard.pop(key));
    EXPECT_FALSE(pc::internal::take_break_request());  // the child's Ctrl-C is the child's
    // Detached before the pipe is closed, so the console keeps no descriptor that is no longer
    // valid.
    console_->set_child_input(-1);
    close(child[0]);
    close(child[1]);
}

TEST(ConsoleSize, a_terminal_under_80_x_25_is_told_what_it_will_not_show_and_the_console_goes_on) {
    struct Case {
        unsigned short rows, cols;
        const char* notice;  // nullptr: none
    } cases[] = {
        {25, 80, nullptr},
        {24, 80,
         "this terminal is 80 x 24; the door's screen is 80 x 25, so the second status row will not show"},
        {20, 70,
         "this terminal is 70 x 20; the door's screen is 80 x 25, so the bottom 5 rows (the status rows "
         "among "
         "them) and the right 10 columns will not show"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        pc::MachineConfig config;
        pc::Machine::boot(std::move(config)).set_under_test(true);
        // Rows come first here but columns first in the notice: {24, 80} is reported as "80 x 24".
        // The size is set as the terminal is opened, before the console looks at it.
        winsize size{c.rows, c.cols, 0, 0};
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        auto* console = new TtyConsole(slave);
        ASSERT_TRUE(console->enter_raw_mode());
        // With no notice due, the wait is for the switch to the alternate screen. A notice would
        // come before that, so its absence can be checked without sitting out the two seconds.
        const std::string seen = received(master, c.notice ? c.notice : "\x1b[?1049h");
        if (c.notice) {
            EXPECT_NE(seen.find(std::string("QUARVEL: ") + c.notice), std::string::npos) << seen;
            EXPECT_LT(seen.find("QUARVEL: "), seen.find("\x1b[?1049h"))
                << "said before the door's screen takes over";
        } else {
            EXPECT_EQ(seen.find("QUARVEL: "), std::string::npos) << seen;
        }
        delete console;
        close(master);
    }
}

}  // namespace
