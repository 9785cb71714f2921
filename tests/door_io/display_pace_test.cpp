// The pace of a text display: it checks the keyboard before every byte, and those checks must not
// be taken for a wait. On the local screen a long file takes milliseconds of machine time; to a
// caller it goes out back to back, pausing only where the transmit queue wraps; and a prompt
// after it still waits without spinning. Counted in machine time and calls, not host time.

#include <filesystem>
#include <fstream>

#include "door_io_fixture.h"
#include "pc/uart16550.h"
#include "support/scratch.h"

using namespace door_io_test;

namespace {

// Lines of 78 characters, numbered, about `bytes` in all.
std::string text_of_about(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(78, static_cast<char>('a' + i % 26));
        text += line + "\r\n";
    }
    return text;
}

class DisplayPaceTest : public DoorIoTest {
  protected:
    void SetUp() override {
        DoorIoTest::SetUp();
        door_state.ansi_graphics = 0;
    }

    std::string file(const std::string& bytes) {
        const std::string path = dir_ + "/PACE.TXT";
        std::ofstream(pc::test::host_path(path), std::ios::binary) << bytes;
        return path;
    }

    uint64_t idle_waits() { return machine().idle_stats().idle_waits; }

    pc::test::ScratchTree scratch_{"quarvel-pace"};
    std::string dir_ = scratch_.path();
};

TEST_F(DisplayPaceTest, a_long_file_on_the_local_screen_takes_milliseconds_and_no_idle_wait) {
    door_state.local_mode = 1;
    door_state.page_length = 0;
    const std::string bytes = text_of_about(20'000);
    const std::string path = file(bytes);
    const int64_t start = machine().now_ns();
    const uint64_t before = idle_waits();
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    EXPECT_EQ(idle_waits() - before, 0u);
    // a wait for the next timer tick every few bytes made this minutes
    EXPECT_LT(machine().now_ns() - start, 100 * ms);
    const std::string last_line = "line " + std::to_string(bytes.size() / 80 - 1) + " ";
    bool shown = false;
    for (int row = 0; row < 23; ++row) shown = shown || machine().row_text(row).rfind(last_line, 0) == 0;
    EXPECT_TRUE(shown) << "the last line is on the screen";
}

TEST_F(DisplayPaceTest, a_caller_gets_the_file_back_to_back_but_where_the_queue_wraps) {
    door_state.page_length = 0;
    const std::string bytes = text_of_about(14'000);
    const std::string path = file(bytes);
    forget_received();
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    const std::string sent = received();
    ASSERT_EQ(sent, "\r\n" + bytes);

    // The queue is written up to its last slot, then waits (in passes of 200 ms) until it has
    // emptied before it starts again at the front: the only pauses on the line.
    const int64_t char_ns = machine().uart(1).char_time_ns();
    const auto& out = caller().sent();
    int pauses = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const int64_t gap = out[i].time_ns - out[i - 1].time_ns;
        if (gap <= char_ns + char_ns / 2) continue;
        ++pauses;
        EXPECT_LT(gap, 200 * ms + 2 * char_ns) << "before byte " << i;
    }
    EXPECT_LE(pauses, static_cast<int>(sent.size() / 4095) + 1);
}

TEST_F(DisplayPaceTest, the_more_prompt_after_a_page_waits_without_spinning) {
    door_state.local_mode = 1;
    door_state.page_length = 23;
    const std::string path = file(text_of_about(3'000));
    sysop_presses_at(machine().now_ns() + 3'000 * ms, scan::enter, '\r');
    const uint64_t calls = machine().idle_stats().safe_points;
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    // the pages take some thousands of calls; three seconds of spinning at the prompt would take
    // millions
    EXPECT_LT(machine().idle_stats().safe_points - calls, 100'000u);
    EXPECT_GE(machine().now_ns(), 3'000 * ms);
}

}  // namespace
