// Callers that no user at a terminal would be, and a board that keeps the drop file to itself.
#include <optional>

#include "e2e/harness/raw_caller.h"
#include "e2e/suite/door_call.h"

namespace e2e {
namespace {

// Resident memory of a process in KiB, from /proc.
long resident_kib(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// How long shut-down may take to give up on a caller who takes nothing: the drain makes five
// stalled attempts of one 55 ms pause for each byte queued at the close, and what is queued is
// the exit message after a newline and the colour sequence (at most 18 bytes for those two).
double drain_bound_s(const std::string& exit_message) {
    return 5 * (18 + exit_message.size()) * 0.055;
}
const std::string sysop_request_message = "\r\n\x07Sysop has requested your return to the board...";

// What the caller's terminal shows of the data: XON and XOFF are flow control, which a terminal
// acts on and does not show. The door sends them ahead of everything queued, so one can fall inside
// a text that the UART's FIFO has half sent.
std::string without_flow_control(const std::string& data) {
    std::string shown;
    for (char c : data)
        if (c != '\x11' && c != '\x13') shown += c;
    return shown;
}

class Load : public DoorCall {
  protected:
    // A caller who has stopped reading while the door shows instructions far longer than the
    // connection can buffer: the line pushes back and the door's CTS goes low, which the sysop's
    // serial port page shows (stepping through the pages with Alt-H is the sysop in control).
    void stall_during_a_long_display(std::optional<RawCaller>& raw) {
        std::string text;
        while (text.size() < 4 << 20)
            text += "A line of instructions that nobody will ever read to its end.\r\n";
        board.write("QUARVEL.INS", text);
        board.caller_page_length(0);  // shown nonstop
        start(CallSetup().line(",baud=115200"));
        // a small receive window, so the connection fills soon
        raw.emplace(RawCaller::dial(port, 20, 4096));
        ASSERT_NE(raw->wait_for("Press any key..", 20), std::string::npos);
        raw->send(" ");
        ASSERT_NE(raw->wait_for("instructions? ", 20), std::string::npos);
        raw->send("Y\r");
        // from here on the caller reads nothing
        ASSERT_TRUE(eventually(
            [&] {
                sysop.keys({"M-h"});
                sysop.keys({"M-h"});
                if (!sysop.shows("DTE Baud:", 2s)) return false;
                const bool blocked = sysop.screen().find("CTS: 0") != std::string::npos;
                sysop.keys({"M-h"});
                sysop.shows("ALT-H=Help", 2s);
                return blocked;
            },
            60s))
            << sysop.screen();
    }

    // A raw caller dials and goes through the title to the file-name prompt.
    RawCaller dial_raw_to_file_prompt() {
        RawCaller raw = RawCaller::dial(port);
        EXPECT_NE(raw.wait_for("Press any key..", 20), std::string::npos) << raw.data();
        raw.send(" ");
        EXPECT_NE(raw.wait_for("instructions? ", 20), std::string::npos) << raw.data();
        raw.send("N\r");
        EXPECT_NE(raw.wait_for("you want to restore: ", 20), std::string::npos) << raw.data();
        return raw;
    }
    // TAPE.EXE that takes its time before it restores.
    void slow_tape(int seconds) {
        // TAPE.EXE is a link to quarvel-tape: replace the link, not what it points to
        run({"rm", "-f", board.board("TAPE/TAPE.EXE")});
        board.write("TAPE/TAPE.EXE", "#!/bin/sh\nsleep " + std::to_string(seconds) + "\nexec '" + out_dir() +
                                         "/quarvel-tape' \"$@\"\n");
        run({"chmod", "+x", board.board("TAPE/TAPE.EXE")});
    }
};

TEST_F(Load, a_caller_sending_a_megabyte_without_pause_is_throttled_and_memory_stays_flat) {
    // the tape takes three seconds: meanwhile nothing reads the receive ring
    slow_tape(3);
    start(CallSetup().line(",baud=115200"));
    RawCaller raw = dial_raw_to_file_prompt();
    ASSERT_FALSE(HasFailure());
    raw.send("MYFILE.ZIP\r");
    ASSERT_NE(raw.wait_for(" is in: ", 20), std::string::npos);
    raw.send("BACKUP01\r");
    ASSERT_NE(raw.wait_for("restore in progress!", 20), std::string::npos);

    // R answers the result with another restore; the R's after it are typed at the file-name
    // prompt, far more than a name may have
    const std::string flood(1 << 20, 'R');
    const pid_t door = sysop.pid();
    const long rss_start_kib = resident_kib(door);
    long rss_max_kib = rss_start_kib;
    std::size_t sent = 0;
    double next_sample_s = monotonic_s();
    double last_heard_s = monotonic_s();
    const double give_up_s = monotonic_s() + 200;
    // until the door has taken it all: everything sent, the restore over and the door quiet for
    // a while (it rings the bell for every key that does not fit)
    bool restored = false;
    while (monotonic_s() < give_up_s &&
           (sent < flood.size() || !restored || monotonic_s() - last_heard_s < 1.5)) {
        if (sent < flood.size()) sent += raw.send_some(flood.data() + sent, flood.size() - sent);
        // the caller reads all the while: only its sending is unruly
        if (raw.read_some(0.01)) last_heard_s = monotonic_s();
        if (!restored)
            restored = without_flow_control(raw.data()).find("MYFILE.ZIP successfully restored!") !=
                       std::string::npos;
        ASSERT_FALSE(raw.hung_up()) << "the door dropped the line";
        if (monotonic_s() >= next_sample_s) {
            const long rss = resident_kib(door);
            ASSERT_GT(rss, 0) << "the door is gone";
            rss_max_kib = std::max(rss_max_kib, rss);
            next_sample_s += 0.5;
        }
    }
    ASSERT_EQ(sent, flood.size()) << "the door stopped taking input";
    // the door told the caller to stop while the ring was full during the restore, and to go on
    // once the dialogue read from it again
    const std::size_t xoff = raw.data().find('\x13');
    ASSERT_NE(xoff, std::string::npos) << "no XOFF";
    EXPECT_NE(raw.data().find('\x11', xoff), std::string::npos) << "no XON after the XOFF";
    EXPECT_TRUE(restored);
    // a megabyte kept in the door would show; allocator noise would not
    EXPECT_LT(rss_max_kib - rss_start_kib, 512)
        << "resident memory grew from " << rss_start_kib << " KiB to " << rss_max_kib << " KiB";
    std::printf("[ flood ] resident memory %ld KiB at the start, at most %ld KiB\n", rss_start_kib,
                rss_max_kib);

    // and the door goes on as ever: the long name is refused, Q ends the call
    raw.send("\r");
    const std::size_t refused = raw.wait_for("Sorry you entered an invalid filename!", 20);
    ASSERT_NE(refused, std::string::npos) << raw.data().size() << " bytes came back";
    raw.send(" ");
    EXPECT_NE(raw.wait_for("you want to restore: ", 20, refused), std::string::npos);
    raw.send("Q\r");
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::caller_quit));
}

TEST_F(Load, a_caller_that_stops_reading_leaves_the_sysop_in_control_and_f8_ends_the_call) {
    std::optional<RawCaller> raw;
    ASSERT_NO_FATAL_FAILURE(stall_during_a_long_display(raw));
    const double f8_s = monotonic_s();
    sysop.keys({"F8"});
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::exit_requested));
    const double took_s = monotonic_s() - f8_s;
    const double bound_s = drain_bound_s(sysop_request_message);
    EXPECT_LT(took_s, bound_s + 3.0) << "F8 took " << took_s << " s to end the call";
    std::printf("[ stalled ] the door ended %.2f s after F8 (bound %.2f s)\n", took_s, bound_s);
}

TEST_F(Load, a_second_f8_ends_the_wait_for_a_caller_that_stops_reading_at_once) {
    // the sysop who will not wait for the goodbye to give up presses F8 again
    std::optional<RawCaller> raw;
    ASSERT_NO_FATAL_FAILURE(stall_during_a_long_display(raw));
    sysop.keys({"F8"});
    ASSERT_FALSE(sysop.ended(1s)) << "the door did not wait for the caller to take its goodbye";
    const double second_f8_s = monotonic_s();
    sysop.keys({"F8"});
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::exit_requested));
    const double took_s = monotonic_s() - second_f8_s;
    EXPECT_LT(took_s, 3.0) << "the second F8 took " << took_s << " s to end the call";
    std::printf("[ stalled ] the door ended %.2f s after a second F8\n", took_s);
}

TEST_F(Load, a_caller_holding_xoff_at_shut_down_makes_the_drain_give_up_within_its_bound) {
    start();
    RawCaller raw = dial_raw_to_file_prompt();
    ASSERT_FALSE(HasFailure());
    // XOFF, and never another byte: every byte would resume output
    raw.send("\x13");
    ASSERT_TRUE(local_shows("Enter name of the file")) << sysop.screen();
    raw.forget();
    const double f8_s = monotonic_s();
    sysop.keys({"F8"});
    ASSERT_TRUE(sysop.ended(60s)) << sysop.screen();
    const double took_s = monotonic_s() - f8_s;
    ASSERT_NO_FATAL_FAILURE(ended_with(exit_code::exit_requested));
    const double bound_s = drain_bound_s(sysop_request_message);
    EXPECT_LT(took_s, bound_s + 3.0) << "shut-down took " << took_s << " s";
    EXPECT_GT(took_s, 5 * 0.055) << "the drain did not wait at all";
    while (raw.read_some(0.1)) {
    }
    EXPECT_EQ(raw.data().find("Sysop has requested"), std::string::npos) << "output went on after XOFF";
    std::printf("[ xoff ] the door ended %.2f s after F8 (bound %.2f s)\n", took_s, bound_s);
}

TEST_F(Load, a_drop_file_held_by_another_door_is_reported_and_start_up_exits_1) {
    // the first door has a call in progress on the node, its drop file open to itself
    DropFile drop = drop_file(DropKind::pcboard_new);
    const std::string path = board.place(drop);
    const uint16_t first_port = free_port();
    std::map<std::string, std::string> env = board.door_env("telnet:127.0.0.1:" + std::to_string(first_port));
    env["QUARVEL_CONSOLE"] = "none";
    Child first({out_dir() + "/quarvel", path, "USERS"},
                {.env = env, .cwd = board.board(), .pipe_stdin = false});
    RawCaller first_caller = RawCaller::dial(first_port);
    ASSERT_NE(first_caller.wait_for("Press any key..", 20), std::string::npos);

    // a second door started on the same node
    start();
    ASSERT_TRUE(local_shows("ERROR: Unable to open: NODE\\PCBOARD.SYS", 10s)) << sysop.screen();
    ASSERT_NO_FATAL_FAILURE(ended_with(1));
    EXPECT_EQ(board.read(drop_on_board), drop.bytes) << "the second door wrote the first one's drop file";

    // the first call goes on undisturbed
    first_caller.send(" ");
    ASSERT_NE(first_caller.wait_for("instructions? ", 20), std::string::npos);
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(20s));
}

}  // namespace
}  // namespace e2e
