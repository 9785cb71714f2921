// The telnet line with a real caller: the Debian telnet client driven by expect, and a plain
// socket where the bytes on the wire matter.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "line_helpers.h"
#include "pc/host/line/telnet_line.h"

namespace pc {
namespace {

using namespace line_testing;

StreamOptions telnet_options() {
    StreamOptions options;
    options.telnet = true;
    options.terminal.drop_key_sequences = true;
    options.terminal.del_as_backspace = true;
    return options;
}

std::unique_ptr<TelnetLine> listening_line() {
    std::string error;
    auto line = TelnetLine::listen_on("", 0, telnet_options(), error);
    EXPECT_TRUE(line) << error;
    if (!line) return nullptr;
    // a caller who never comes must not hang the test
    const int64_t give_up = monotonic_ms() + deadline_ms;
    line->set_wait_step([give_up](WaitSource listening) {
        host_waiter().wait_for(listening, 50'000'000);
        return monotonic_ms() < give_up;
    });
    return line;
}

// An expect script written for the test, in a directory of its own.
class Script {
  public:
    explicit Script(const std::string& text) {
        char dir[] = "/tmp/quarvel-telnet-XXXXXX";
        dir_ = mkdtemp(dir) ? dir : "";
        path_ = dir_ + "/caller.exp";
        std::ofstream(path_) << text;
    }
    ~Script() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string dir_, path_;
};

// The caller's side: wait for the door's READY, type a line and one more key, expect A 0xFF B
// and then hang up.
constexpr char typing_caller[] = R"(
set timeout 20
spawn telnet 127.0.0.1 [lindex $argv 0]
fconfigure $spawn_id -encoding binary -translation binary
expect {
    "READY" {}
    timeout { puts "NO-READY"; exit 2 }
}
send "hello\r"
send "x"
expect {
    -re "A\xffB" { puts "GOT-FF" }
    -re "A.+B" { puts "WRONG-FF"; exit 3 }
    timeout { puts "NO-FF"; exit 4 }
}
close
wait
exit 0
)";

TEST(telnet_line, a_real_telnet_caller_types_a_line_sees_0xff_once_and_hangs_up) {
    auto line = listening_line();
    ASSERT_TRUE(line);
    Script script(typing_caller);
    Child caller({"expect", script.path(), std::to_string(line->port())});
    ASSERT_TRUE(caller.started());

    EXPECT_FALSE(line->dcd());
    line->touch();
    ASSERT_TRUE(line->answered()) << caller.output();
    EXPECT_TRUE(line->dcd());
    EXPECT_TRUE(line->dsr());
    transmit(*line, "READY\r\n");

    // the typed line, a single CR whatever the client sent for Enter, then the next key
    EXPECT_EQ(receive_exactly(*line, 7), "hello\rx") << caller.output();
    transmit(*line,
             "A\xFF"
             "B\r\n");
    EXPECT_TRUE(serve_until(*line, [&] { return !line->dcd(); })) << caller.output();
    EXPECT_EQ(caller.wait(), 0) << caller.output();
    EXPECT_NE(caller.output().find("GOT-FF"), std::string::npos) << caller.output();
}

constexpr char waiting_caller[] = R"(
set timeout 20
spawn telnet 127.0.0.1 [lindex $argv 0]
expect {
    -re "READY.*closed by foreign host" { puts "HUNG-UP" }
    eof { puts "NO-READY"; exit 2 }
    timeout { puts "STILL-ON"; exit 5 }
}
exit 0
)";

TEST(telnet_line, dropping_dtr_closes_the_callers_connection) {
    auto line = listening_line();
    ASSERT_TRUE(line);
    Script script(waiting_caller);
    Child caller({"expect", script.path(), std::to_string(line->port())});
    line->touch();
    ASSERT_TRUE(line->answered()) << caller.output();
    line->set_dtr(true);
    transmit(*line, "READY\r\n");
    line->set_dtr(false);
    EXPECT_FALSE(line->dcd());
    EXPECT_EQ(caller.wait(), 0) << caller.output();
    EXPECT_NE(caller.output().find("HUNG-UP"), std::string::npos) << caller.output();
}

TEST(telnet_line, answers_one_caller_at_the_first_touch_and_offers_echo_sga_and_binary) {
    auto line = listening_line();
    ASSERT_TRUE(line);
    int caller = connect_to(line->port());
    ASSERT_GE(caller, 0);
    // connected in the listener's queue, but not answered: no carrier, nothing on the wire
    line->poll_host();
    EXPECT_FALSE(line->dcd());
    transmit(*line, "lost");

    line->touch();
    ASSERT_TRUE(line->answered());
    EXPECT_TRUE(line->dcd());
    // IAC WILL ECHO, IAC WILL SGA, IAC WILL BINARY, IAC DO BINARY
    EXPECT_EQ(read_exactly(caller, 12), std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12));
    // the caller agrees; those answers are the protocol's, not the door's input
    write_all(caller, std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00"
                                  "ok",
                                  14));
    EXPECT_EQ(receive_exactly(*line, 2), "ok");

    // one caller per call: the listener is gone
    EXPECT_LT(connect_to(line->port()), 0);
    close(caller);
    EXPECT_TRUE(serve_until(*line, [&] { return !line->dcd(); }));
}

TEST(telnet_line, sends_at_once_and_a_caller_who_stops_reading_shows_as_cts_low_before_much_is_on_its_way) {
    auto line = listening_line();
    ASSERT_TRUE(line);
    int caller = connect_to(line->port());
    ASSERT_GE(caller, 0);
    line->touch();
    ASSERT_TRUE(line->answered());
    // every character goes out as the UART sends it: an echo of three characters (Backspace,
    // blank, Backspace) must not wait for acknowledgements in between
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(getsockopt(line->host_fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);
    // the caller reads nothing from here on; the door sends until the line holds it back
    std::size_t sent = 0;
    const int64_t give_up = monotonic_ms() + deadline_ms;
    while (line->cts() && monotonic_ms() < give_up && sent < (8u << 20)) {
        transmit(*line, std::string(1024, 'x'));
        line->poll_host();
        sent += 1024;
    }
    EXPECT_FALSE(line->cts()) << sent << " bytes sent and CTS still high";
    // the caller's own receive buffer and a few kilobytes of ours, not the megabytes the kernel
    // would grow our buffer to
    EXPECT_LT(sent, 512u * 1024) << "bytes sent before CTS went low";
    close(caller);
}

TEST(telnet_line, a_wait_that_gives_up_leaves_the_port_without_carrier) {
    std::string error;
    auto line = TelnetLine::listen_on("127.0.0.1", 0, telnet_options(), error);
    ASSERT_TRUE(line) << error;
    int steps = 0;
    line->set_wait_step([&](WaitSource) { return ++steps < 3; });
    line->touch();
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(line->answered());
    EXPECT_FALSE(line->dcd());
    // hanging up stops the listening for good
    line->hang_up();
    EXPECT_LT(connect_to(line->port()), 0);
}

// Bytes a telnet client sends, and the door's questions it waits for.
namespace wire {
const std::string do_terminal_type("\xFF\xFD\x18", 3);
const std::string will_terminal_type("\xFF\xFB\x18", 3);
const std::string wont_terminal_type("\xFF\xFC\x18", 3);
const std::string send_terminal_type("\xFF\xFA\x18\x01\xFF\xF0", 6);
std::string terminal_type_is(const std::string& name) {
    return std::string("\xFF\xFA\x18\x00", 4) + name + std::string("\xFF\xF0", 2);
}
}  // namespace wire

// Reads from `fd` until `wanted` has come (or the deadline); true when it did.
bool read_until(int fd, const std::string& wanted, std::string& seen) {
    const int64_t give_up = monotonic_ms() + deadline_ms;
    while (seen.find(wanted) == std::string::npos && monotonic_ms() < give_up) {
        const std::string got = read_exactly(fd, 1, 100);
        seen += got;
    }
    return seen.find(wanted) != std::string::npos;
}

// A telnet line that asks its caller's terminal type, with that caller connected (-1 when not).
std::unique_ptr<TelnetLine> learning_line_with_caller(int& caller) {
    StreamOptions options = telnet_options();
    options.learn_terminal_type = true;
    std::string error;
    auto line = TelnetLine::listen_on("", 0, options, error);
    EXPECT_TRUE(line) << error;
    caller = line ? connect_to(line->port()) : -1;
    return line;
}

TEST(telnet_line, asks_the_terminal_type_and_speaks_utf8_to_the_vt_family_and_cp437_otherwise) {
    struct Case {
        const char* what;
        std::string answer;  // to DO TERMINAL-TYPE; a name when it agrees
        bool utf8;
    } cases[] = {
        {"xterm", "XTERM-256COLOR", true},          {"a Linux console", "linux", true},
        {"a BBS terminal", "ANSI-BBS", false},      {"SyncTERM", "syncterm", false},
        {"a client that will not tell", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int caller = -1;
        auto line = learning_line_with_caller(caller);
        ASSERT_TRUE(line);
        ASSERT_GE(caller, 0);
        std::thread client([&] {
            std::string seen;
            if (!read_until(caller, wire::do_terminal_type, seen)) return;
            if (c.answer.empty()) {
                write_all(caller, wire::wont_terminal_type);
                return;
            }
            // typed before the choice: it waits for it, and is read in the character set chosen
            write_all(caller, wire::will_terminal_type + "\u00e9");
            if (!read_until(caller, wire::send_terminal_type, seen)) return;
            write_all(caller, wire::terminal_type_is(c.answer));
        });
        line->touch();
        client.join();
        ASSERT_TRUE(line->answered());
        EXPECT_EQ(line->speaks_utf8(), c.utf8);
        // what the call log is told: the caller's end of the connection, the name and the choice
        sockaddr_in own{};
        socklen_t own_length = sizeof own;
        ASSERT_EQ(getsockname(caller, reinterpret_cast<sockaddr*>(&own), &own_length), 0);
        EXPECT_EQ(line->caller_address(), "127.0.0.1:" + std::to_string(ntohs(own.sin_port)));
        EXPECT_EQ(line->caller_terminal(), c.answer);
        EXPECT_EQ(line->caller_charset(), c.utf8 ? "utf8" : "cp437");
        if (!c.answer.empty()) {
            EXPECT_EQ(receive_exactly(*line, c.utf8 ? 1 : 2), c.utf8 ? "\x82" : "\xC3\xA9");
        }
        transmit(*line, "\xDB");
        std::string seen;
        EXPECT_TRUE(read_until(caller, c.utf8 ? "\u2588" : "\xDB", seen));
        close(caller);
    }
}

// A client that speaks no telnet at all (a raw TCP client) is not kept waiting for the answer.
TEST(telnet_line, a_client_that_answers_no_option_gets_its_first_byte_within_the_bound) {
    int caller = -1;
    auto line = learning_line_with_caller(caller);
    ASSERT_TRUE(line);
    ASSERT_GE(caller, 0);
    const int64_t started_ms = monotonic_ms();
    line->touch();
    transmit(*line, "hello");
    std::string seen;
    ASSERT_TRUE(read_until(caller, "hello", seen));
    const int64_t waited_ms = monotonic_ms() - started_ms;
    EXPECT_FALSE(line->speaks_utf8());
    EXPECT_GE(waited_ms, terminal_type_reply_ms - 5);
    // the bound and a generous allowance for a loaded machine: never the second stage's wait
    EXPECT_LT(waited_ms, terminal_type_reply_ms + terminal_type_name_ms) << waited_ms << " ms";
    close(caller);
}

TEST(telnet_line, listening_on_a_taken_port_is_a_clear_error) {
    std::string error;
    auto first = TelnetLine::listen_on("127.0.0.1", 0, telnet_options(), error);
    ASSERT_TRUE(first) << error;
    auto second = TelnetLine::listen_on("127.0.0.1", first->port(), telnet_options(), error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first->port())), std::string::npos)
        << error;
}

}  // namespace
}  // namespace pc
