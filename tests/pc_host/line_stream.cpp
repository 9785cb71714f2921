// Stream lines on real descriptors: a socket handed over, a connection out to a listener,
// standard input and output, and the caller-terminal options on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "line_helpers.h"
#include "pc/host/line/stdio_line.h"
#include "pc/host/line/stream_line.h"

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

TEST(socket_line, carries_bytes_both_ways_unchanged_and_ends_in_carrier_loss_after_the_last_byte) {
    SocketPair pair;
    {
        StreamLine line(pair.ours, pair.ours, StreamOptions{}, false);
        EXPECT_TRUE(line.dcd());
        EXPECT_TRUE(line.dsr());
        EXPECT_TRUE(line.cts());

        // (an Enter of two bytes arrives as one CR on every line: see the caller-terminal tests)
        write_all(pair.peer, std::string("hello\xFF\r\x7f", 8));
        EXPECT_EQ(receive_exactly(line, 8), std::string("hello\xFF\r\x7f", 8));
        transmit(line, "world\xFF\r\n");
        EXPECT_EQ(read_exactly(pair.peer, 8), "world\xFF\r\n");

        // the caller's last words still arrive; the carrier goes once they are delivered
        write_all(pair.peer, "bye");
        pair.close_peer();
        ASSERT_TRUE(serve_until(line, [&] { return line.host_fd() < 0; }));
        EXPECT_TRUE(line.dcd());
        EXPECT_EQ(take_input(line), "bye");
        EXPECT_FALSE(line.dcd());
        EXPECT_FALSE(line.dsr());
    }
    // the board's descriptor is the board's: still open after the line is gone
    EXPECT_NE(fcntl(pair.ours, F_GETFD), -1);
}

TEST(socket_line, a_caller_who_never_pauses_does_not_make_the_line_hold_more_and_more) {
    SocketPair pair;
    StreamLine line(pair.ours, pair.ours, StreamOptions{}, false);
    fcntl(pair.peer, F_SETFL, fcntl(pair.peer, F_GETFL) | O_NONBLOCK);
    // four megabytes through the line, the UART always a little behind, so what waits for it
    // never runs out
    const std::string chunk(4096, 'k');
    const std::size_t total = 4u << 20;
    std::size_t written = 0, taken = 0;
    std::size_t heap_start = 0, heap_most = 0;
    while (taken < total) {
        while (written < total) {
            ssize_t n = write(pair.peer, chunk.data(), std::min(chunk.size(), total - written));
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        line.poll_host();
        uint8_t byte = 0;
        for (int i = 0; i < 3000 && line.input_waiting() > 1 && line.receive(byte); ++i) ++taken;
        if (line.input_waiting() <= 1 && written == total) taken += take_input(line).size();
        const struct mallinfo2 m = mallinfo2();
        const std::size_t heap = m.uordblks + m.hblkhd;  // large blocks are mapped on their own
        if (heap_start == 0) heap_start = heap;
        heap_most = std::max(heap_most, heap);
    }
    EXPECT_EQ(taken, total);
    EXPECT_LT(heap_most - heap_start, 256u * 1024) << "the line's heap grew by " << heap_most - heap_start;
}

TEST(socket_line, dropping_dtr_hangs_up_the_connection_for_every_holder) {
    SocketPair pair;
    StreamLine line(pair.ours, pair.ours, StreamOptions{}, false);
    line.set_dtr(true);
    transmit(line, "NO CARRIER");
    line.set_dtr(false);
    EXPECT_FALSE(line.dcd());
    // what was sent before the drop is there, then the end of the connection
    EXPECT_EQ(read_exactly(pair.peer, 100), "NO CARRIER");
    char c;
    EXPECT_EQ(read(pair.peer, &c, 1), 0);
}

TEST(socket_line, with_telnet_removes_commands_turns_line_ends_into_cr_and_doubles_0xff) {
    SocketPair pair;
    StreamLine line(pair.ours, pair.ours, telnet_options(), false);
    // the board negotiated already: nothing of ours comes before the door's own bytes
    transmit(line, "x\xFFy");
    EXPECT_EQ(read_exactly(pair.peer, 4), "x\xFF\xFFy");

    const std::string from_caller =
        std::string("a\xFF\xFB\x1F", 4) +                           // IAC WILL NAWS
        std::string("b\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 10) +  // IAC SB NAWS .. IAC SE
        std::string(
            "c\xFF\xFF"
            "d\r\0"
            "e\r\n"
            "f\n"
            "g\x7f",
            13);
    write_all(pair.peer, from_caller);
    EXPECT_EQ(receive_exactly(line, 12), std::string("abc\xFF"
                                                     "d\re\rf\rg\x08",
                                                     12));
    // the refusal of NAWS went back to the caller
    EXPECT_EQ(read_exactly(pair.peer, 3), "\xFF\xFE\x1F");
}

TEST(socket_line, a_connection_that_stops_taking_bytes_shows_cts_low_until_it_takes_them_again) {
    SocketPair pair;
    int small = 4096;
    setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    StreamLine line(pair.ours, pair.ours, StreamOptions{}, false);

    std::size_t sent = 0;
    while (line.cts() && sent < (1u << 19)) {
        for (int i = 0; i < 512; ++i) line.transmit(static_cast<uint8_t>(sent++ % 251));
        line.poll_host();
    }
    ASSERT_FALSE(line.cts()) << "the connection took " << sent << " bytes without pushing back";
    std::string got;
    ASSERT_TRUE(serve_until(line, [&] {
        got += read_exactly(pair.peer, sent - got.size(), 20);
        return got.size() == sent && line.cts();
    }));
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 251) << i;
}

// The door has sent its last screen and ended while the connection was full: the UART is done,
// the line still holds what the connection had no room for.
TEST(socket_line, what_a_full_connection_has_not_taken_when_the_line_ends_still_reaches_the_caller) {
    SocketPair pair;
    int small = 4096;
    setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto line = std::make_unique<StreamLine>(pair.ours, pair.ours, StreamOptions{}, false);
    std::size_t sent = 0;
    while (line->cts() && sent < (1u << 19)) {
        for (int i = 0; i < 512; ++i) line->transmit(static_cast<uint8_t>(sent++ % 251));
        line->poll_host();
    }
    ASSERT_FALSE(line->cts());
    ASSERT_GT(line->output_waiting(), 0u);

    // the caller reads on only once the line is going
    std::atomic<bool> ending{false};
    std::string got;
    std::thread caller([&] {
        while (!ending.load()) std::this_thread::yield();
        got = read_exactly(pair.peer, sent);
    });
    ending.store(true);
    line.reset();
    caller.join();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 251) << i;
}

// Closing a TCP connection with input we never read resets it, and the reset throws away what the
// kernel still holds for the caller.
TEST(connect_line, keys_the_caller_typed_ahead_do_not_cost_it_the_end_of_the_output) {
    uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4096);
    ASSERT_GE(listener, 0);

    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "DTR dropped" : "line closed");
        std::string error;
        auto line = StreamLine::connect_to("127.0.0.1", port, StreamOptions{}, error);
        ASSERT_TRUE(line) << error;
        int caller = accept(listener, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        // more than the caller's receive window: the rest waits in our kernel
        const std::size_t sent = 24 * 1024;
        for (std::size_t i = 0; i < sent; ++i) line->transmit(static_cast<uint8_t>(i % 253));
        line->poll_host();
        write_all(caller, "keys typed ahead");
        if (hang_up) {
            line->set_dtr(true);
            line->set_dtr(false);
        }
        line.reset();
        std::string got = read_exactly(caller, sent + 1);
        EXPECT_EQ(got.size(), sent);
        for (std::size_t i = 0; i < std::min(sent, got.size()); ++i)
            ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 253) << i;
        close(caller);
    }
    close(listener);
}

TEST(socket_line, with_utf8_the_caller_sees_unicode_and_types_cp437) {
    SocketPair pair;
    StreamOptions options;
    options.terminal.utf8 = true;
    StreamLine line(pair.ours, pair.ours, options, false);
    transmit(line, "\xDB\x82 \x1b[2J.");
    EXPECT_EQ(read_exactly(pair.peer, 14), "\u2588\u00e9 \x1b[2J\x1b[H.");
    write_all(pair.peer, "\u00e9\u2591\u20ac!");  // the euro sign has no place in CP437
    EXPECT_EQ(receive_exactly(line, 4), "\x82\xB0?!");
}

TEST(connect_line, connects_out_to_a_listener_and_speaks_telnet_both_ways) {
    uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    ASSERT_GE(listener, 0);

    std::string error;
    auto line = StreamLine::connect_to("127.0.0.1", port, telnet_options(), error);
    ASSERT_TRUE(line) << error;
    int board = accept(listener, nullptr, nullptr);
    ASSERT_GE(board, 0);
    EXPECT_EQ(line->caller_address(), "") << "the peer is the board, not the caller";

    transmit(*line, "menu\xFF\r\n");
    EXPECT_EQ(read_exactly(board, 8), "menu\xFF\xFF\r\n");
    write_all(board, std::string("ok\r\0", 4));
    EXPECT_EQ(receive_exactly(*line, 3), "ok\r");
    EXPECT_TRUE(line->dcd());
    close(board);
    EXPECT_TRUE(serve_until(*line, [&] { return !line->dcd(); }));

    // nobody listens any more
    close(listener);
    auto refused = StreamLine::connect_to("127.0.0.1", port, telnet_options(), error);
    EXPECT_FALSE(refused);
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

// A child whose standard input and output are pipes runs an upper-casing echo on a stdio line
// until its carrier goes, then says so.
TEST(stdio_line, carries_bytes_both_ways_and_reports_end_of_input_as_carrier_loss) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[0]), close(to_child[1]), close(from_child[0]), close(from_child[1]);
        auto line = make_stdio_line(StreamOptions{});
        serve_until(*line, [&] {
            for (char c : take_input(*line)) line->transmit(static_cast<uint8_t>(toupper(c)));
            return !line->dcd();
        });
        transmit(*line, line->dcd() ? "[still here]" : "[carrier lost]");
        line.reset();
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    write_all(to_child[1], "hello");
    EXPECT_EQ(read_exactly(from_child[0], 5), "HELLO");
    close(to_child[1]);
    EXPECT_EQ(read_exactly(from_child[0], 14), "[carrier lost]");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(from_child[0]);
}

TEST(stdio_line, a_reader_that_went_away_is_carrier_loss_not_the_end_of_the_program) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    close(fds[0]);  // nobody reads what we write
    struct sigaction previous {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, &previous);
    {
        StdioLine line(input[0], fds[1], StreamOptions{});
        transmit(line, "anyone?");
        EXPECT_FALSE(line.dcd());
    }
    sigaction(SIGPIPE, &previous, nullptr);
    close(fds[1]);
    close(input[0]);
    close(input[1]);
}

}  // namespace
}  // namespace pc
