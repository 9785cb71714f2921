// The caller's lines on Windows, with real sockets through 127.0.0.1, real pipes and a real
// child program: what the Linux line tests show of carrier, CTS and the bytes, over Winsock and
// Win32 handles. Every wait is for a condition with a generous deadline, never for a fixed while.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>

#include "pc/host/board_handover.h"
#include "pc/host/line/line_setting.h"
#include "pc/host/line/stdio_line.h"
#include "pc/host/line/stream_line.h"
#include "pc/host/line/telnet_line.h"
#include "pc/host/line/windows/sockets.h"
#include "pc/host/windows/errors.h"
#include "pc/waiter.h"

namespace pc {
namespace {

constexpr int deadline_ms = 20'000;

int64_t monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Winsock {
    Winsock() {
        std::string error;
        EXPECT_TRUE(start_winsock(error)) << error;
    }
};

// A listener on the loopback address at a port the system picks.
SOCKET listen_on_loopback(uint16_t& port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

SOCKET connect_to(uint16_t port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Two ends of a TCP connection through 127.0.0.1: ours for the line, the peer's for the test.
struct SocketPair {
    SOCKET ours = INVALID_SOCKET, peer = INVALID_SOCKET;
    explicit SocketPair(int small_buffers = 0) {
        uint16_t port = 0;
        const SOCKET listener = listen_on_loopback(port);
        peer = connect_to(port);
        ours = accept(listener, nullptr, nullptr);
        closesocket(listener);
        if (small_buffers != 0) {
            setsockopt(ours, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small_buffers),
                       sizeof(int));
            setsockopt(peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small_buffers),
                       sizeof(int));
        }
    }
    ~SocketPair() {
        if (ours != INVALID_SOCKET) closesocket(ours);
        close_peer();
    }
    void close_peer() {
        if (peer != INVALID_SOCKET) closesocket(peer);
        peer = INVALID_SOCKET;
    }
};

template <class Pred>
bool serve_until(Line& line, Pred done, int timeout_ms = deadline_ms) {
    const int64_t give_up = monotonic_ms() + timeout_ms;
    line.poll_host();
    while (!done()) {
        if (monotonic_ms() > give_up) return false;
        host_waiter().wait_for(line.wait_source(), 20'000'000);
        line.poll_host();
    }
    return true;
}

std::string take_input(Line& line) {
    std::string got;
    uint8_t byte = 0;
    while (line.receive(byte)) got += static_cast<char>(byte);
    return got;
}

std::string receive_exactly(Line& line, std::size_t count) {
    std::string got;
    serve_until(line, [&] {
        got += take_input(line);
        return got.size() >= count;
    });
    return got;
}

void transmit(Line& line, const std::string& bytes) {
    for (char c : bytes) line.transmit(static_cast<uint8_t>(c));
    line.poll_host();
}

void write_all(SOCKET s, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The peer's side: reads until `count` bytes, the end of the connection, or the deadline.
std::string read_exactly(SOCKET s, std::size_t count, int timeout_ms = deadline_ms) {
    std::string got;
    const int64_t give_up = monotonic_ms() + timeout_ms;
    while (got.size() < count && monotonic_ms() < give_up) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval step{0, 50'000};
        if (select(0, &readable, nullptr, nullptr, &step) <= 0) continue;
        char buffer[4096];
        const int n = recv(s, buffer, static_cast<int>(std::min(sizeof buffer, count - got.size())), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Whether the peer sees the end of the connection (no more bytes) within the deadline.
bool sees_the_end(SOCKET s) {
    const int64_t give_up = monotonic_ms() + deadline_ms;
    while (monotonic_ms() < give_up) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval step{0, 50'000};
        if (select(0, &readable, nullptr, nullptr, &step) <= 0) continue;
        char c;
        return recv(s, &c, 1, 0) <= 0;
    }
    return false;
}

std::unique_ptr<Line> line_for(const std::string& text, std::string& error) {
    LineSetting setting;
    if (!parse_line_setting(text, setting, error)) return nullptr;
    return open_line(setting, error);
}

std::string number(SOCKET s) {
    return std::to_string(static_cast<uintptr_t>(s));
}

TEST(windows_socket_line,
     carries_bytes_both_ways_and_drops_carrier_after_the_last_byte_and_leaves_the_socket_open) {
    Winsock winsock;
    SocketPair pair;
    std::string error;
    {
        auto line = line_for("socket:" + number(pair.ours) + ",raw", error);
        ASSERT_TRUE(line) << error;
        EXPECT_TRUE(line->dcd());
        EXPECT_TRUE(line->dsr());
        EXPECT_TRUE(line->cts());
        EXPECT_NE(line->caller_address().find("127.0.0.1:"), std::string::npos) << line->caller_address();

        write_all(pair.peer, std::string("hello\xFF\r\x7f", 8));
        // DEL arrives as BS unless the setting keeps it
        EXPECT_EQ(receive_exactly(*line, 8), std::string("hello\xFF\r\b", 8));
        transmit(*line, "world\xFF\r\n");
        EXPECT_EQ(read_exactly(pair.peer, 8), "world\xFF\r\n");

        // the caller's last words still arrive; the carrier goes once they are delivered
        write_all(pair.peer, "bye");
        pair.close_peer();
        auto* stream = static_cast<StreamLine*>(line.get());
        ASSERT_TRUE(serve_until(*line, [&] { return stream->host_fd() == no_host_stream; }));
        EXPECT_TRUE(line->dcd());
        EXPECT_EQ(take_input(*line), "bye");
        EXPECT_FALSE(line->dcd());
        EXPECT_FALSE(line->dsr());
    }
    // the board's socket is the board's: still open after the line is gone
    int type = 0;
    EXPECT_TRUE(socket_type(static_cast<HostStream>(pair.ours), type, error)) << error;
}

TEST(windows_socket_line, a_connection_that_stops_taking_bytes_shows_cts_low_until_it_takes_them_again) {
    Winsock winsock;
    SocketPair pair(4096);
    StreamLine line(static_cast<HostStream>(pair.ours), static_cast<HostStream>(pair.ours), StreamOptions{},
                    false);
    std::size_t sent = 0;
    while (line.cts() && sent < (1u << 22)) {
        for (int i = 0; i < 512; ++i) line.transmit(static_cast<uint8_t>(sent++ % 251));
        line.poll_host();
    }
    ASSERT_FALSE(line.cts()) << "the connection took " << sent << " bytes without pushing back";
    EXPECT_TRUE(line.dcd());
    std::string got;
    ASSERT_TRUE(serve_until(line, [&] {
        got += read_exactly(pair.peer, sent - got.size(), 20);
        return got.size() == sent && line.cts();
    }));
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 251) << i;
}

TEST(windows_socket_line, dropping_dtr_hangs_up_the_connection_for_every_holder) {
    Winsock winsock;
    SocketPair pair;
    StreamLine line(static_cast<HostStream>(pair.ours), static_cast<HostStream>(pair.ours), StreamOptions{},
                    false);
    line.set_dtr(true);
    transmit(line, "NO CARRIER");
    line.set_dtr(false);
    EXPECT_FALSE(line.dcd());
    EXPECT_EQ(read_exactly(pair.peer, 100), "NO CARRIER");
    EXPECT_TRUE(sees_the_end(pair.peer));
}

TEST(windows_telnet_line, listens_answers_one_caller_speaks_telnet_and_hangs_up) {
    Winsock winsock;
    std::string error;
    StreamOptions options;
    options.telnet = true;
    auto line = TelnetLine::listen_on("127.0.0.1", 0, options, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->answer_point(), "127.0.0.1 port " + std::to_string(line->port()));
    // nobody else may listen there meanwhile
    auto second = TelnetLine::listen_on("127.0.0.1", line->port(), options, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(line->port()) + ": "),
              std::string::npos)
        << error;

    const SOCKET caller = connect_to(line->port());
    ASSERT_NE(caller, INVALID_SOCKET);
    line->touch();  // answers the caller waiting
    ASSERT_TRUE(line->answered());
    EXPECT_TRUE(line->dcd());
    EXPECT_EQ(line->answer_point(), "");
    // the offer, as on every host: WILL ECHO, WILL SGA, WILL BINARY, DO BINARY
    EXPECT_EQ(read_exactly(caller, 12), std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12));
    // a command is taken out and a doubled 0xFF is one; 0xFF sent is doubled
    write_all(caller, std::string("a\xFF\xF1"
                                  "b\xFF\xFF",
                                  6));
    EXPECT_EQ(receive_exactly(*line, 3), "ab\xFF");
    transmit(*line, "\xFFz");
    EXPECT_EQ(read_exactly(caller, 3), "\xFF\xFFz");
    // no second caller: the listener is gone once the first is answered
    EXPECT_EQ(connect_to(line->port()), INVALID_SOCKET);

    line->hang_up();
    EXPECT_FALSE(line->dcd());
    EXPECT_TRUE(sees_the_end(caller));
    closesocket(caller);
}

TEST(windows_connect_line, connects_out_and_says_why_when_it_cannot) {
    Winsock winsock;
    uint16_t port = 0;
    const SOCKET board = listen_on_loopback(port);
    ASSERT_NE(board, INVALID_SOCKET);
    std::string error;
    auto line = line_for("connect:127.0.0.1:" + std::to_string(port) + ",raw", error);
    ASSERT_TRUE(line) << error;
    const SOCKET answered = accept(board, nullptr, nullptr);
    transmit(*line, "ATDT");
    EXPECT_EQ(read_exactly(answered, 4), "ATDT");
    write_all(answered, "CONNECT");
    EXPECT_EQ(receive_exactly(*line, 7), "CONNECT");
    EXPECT_EQ(line->caller_address(), "");  // the board's address, not a caller's
    closesocket(answered);
    closesocket(board);

    // the port is closed now: the refusal in the system's words
    EXPECT_FALSE(line_for("connect:127.0.0.1:" + std::to_string(port), error));
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + std::to_string(port) + ": "), std::string::npos)
        << error;
    EXPECT_GT(error.size(), std::string("cannot connect to 127.0.0.1:" + std::to_string(port) + ": ").size());
}

TEST(windows_line_settings, refuse_what_is_no_socket_or_no_windows_line_with_the_reason) {
    Winsock winsock;
    std::string error;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const SOCKET datagram = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const std::string event_number = std::to_string(reinterpret_cast<uintptr_t>(event));
    const std::string not_a_socket = host::windows::error_text(WSAENOTSOCK);
    struct Case {
        std::string setting;
        std::string message;
    } cases[] = {
        {"socket:" + event_number, "handle " + event_number + " is not a socket: " + not_a_socket},
        {"socket:" + number(datagram), "socket " + number(datagram) + " is not a stream socket (type 2)"},
        {"tty:/dev/ttyS0",
         "tty:/dev/ttyS0: Windows has no terminal devices; a serial port is COM1 to COM255"},
        {"socket:x", "\"x\" is not a handle number"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(line_for(c.setting, error)) << c.setting;
        EXPECT_EQ(error, c.message) << c.setting;
    }
    closesocket(datagram);
    CloseHandle(event);
}

// DOOR32.SYS names the caller's SOCKET, inherited from the board. Wine cannot hand a socket
// through CreateProcess (the child's socket fails with WSAENOTSOCK), so the test makes its own
// hand-over in one process: the socket duplicated as a board duplicates it for a door.
SOCKET duplicated(SOCKET s) {
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(s, GetCurrentProcessId(), &info) != 0) return INVALID_SOCKET;
    return WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                      WSA_FLAG_OVERLAPPED);
}

TEST(windows_board_handover, a_duplicated_socket_becomes_the_telnet_caller_on_com1) {
    Winsock winsock;
    SocketPair pair;
    const SOCKET handed = duplicated(pair.ours);
    ASSERT_NE(handed, INVALID_SOCKET) << host::windows::error_text(WSAGetLastError());
    BoardHandover board;
    board.connection = BoardHandover::Connection::telnet;
    board.type_number = 2;
    board.has_handle = true;
    board.handle = static_cast<int32_t>(handed);
    board.baud = 57600;
    LineSetting setting;
    bool wired = false;
    std::string message;
    ASSERT_TRUE(board_line_setting(board, setting, wired, message)) << message;
    EXPECT_TRUE(wired);
    EXPECT_EQ(setting.kind, LineSetting::Kind::socket);
    EXPECT_EQ(setting.fd, board.handle);
    EXPECT_TRUE(setting.telnet);
    EXPECT_EQ(setting.baud, 57600u);
    {
        std::string error;
        auto line = open_line(setting, error);
        ASSERT_TRUE(line) << error;
        // nothing is negotiated again: the caller's bytes and ours, 0xFF doubled on the way out
        transmit(*line, "Welcome\xFF");
        EXPECT_EQ(read_exactly(pair.peer, 9), "Welcome\xFF\xFF");
        write_all(pair.peer, "y\r");
        EXPECT_EQ(receive_exactly(*line, 2), "y\r");
    }
    // the board keeps its socket as it handed it over, blocking: a read waits for the caller
    struct Read {
        SOCKET socket;
        char byte = 0;
        int result = 0;
    } read{handed};
    const HANDLE reader = CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            auto* r = static_cast<Read*>(context);
            r->result = recv(r->socket, &r->byte, 1, 0);
            return 0;
        },
        &read, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(reader, 100), static_cast<DWORD>(WAIT_TIMEOUT)) << "the read did not wait";
    write_all(pair.peer, "!");
    EXPECT_EQ(WaitForSingleObject(reader, deadline_ms), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(reader);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.byte, '!');

    // a serial link on a socket is its bytes as they are
    board.connection = BoardHandover::Connection::serial;
    board.type_number = 1;
    ASSERT_TRUE(board_line_setting(board, setting, wired, message)) << message;
    EXPECT_EQ(setting.kind, LineSetting::Kind::socket);
    EXPECT_FALSE(setting.telnet);
    closesocket(handed);
}

TEST(windows_board_handover, a_handle_that_is_no_stream_socket_is_refused_naming_it_and_the_reason) {
    Winsock winsock;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const SOCKET datagram = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const std::string not_a_socket = host::windows::error_text(WSAENOTSOCK);
    const int32_t event_number = static_cast<int32_t>(reinterpret_cast<uintptr_t>(event));
    // a number that is no handle of this process at all
    const int32_t closed_number = [] {
        const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CloseHandle(h);
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(h));
    }();
    struct Case {
        BoardHandover::Connection connection;
        bool has_handle;
        int32_t handle;
        std::string message;
    } cases[] = {
        {BoardHandover::Connection::telnet, false, 0, "comm type 2 needs the caller's handle on line 2"},
        {BoardHandover::Connection::telnet, true, event_number,
         "the caller's handle " + std::to_string(event_number) +
             " is not a socket of this program: " + not_a_socket},
        {BoardHandover::Connection::telnet, true, closed_number,
         "the caller's handle " + std::to_string(closed_number) +
             " is not a socket of this program: " + not_a_socket},
        {BoardHandover::Connection::telnet, true, -5,
         "the caller's handle -5 is not a socket of this program: " + not_a_socket},
        {BoardHandover::Connection::telnet, true, static_cast<int32_t>(datagram),
         "the caller's handle " + number(datagram) + " is a socket but no stream (type 2)"},
        {BoardHandover::Connection::serial, true, event_number,
         "the caller's handle " + std::to_string(event_number) + " is not a socket of this program: " +
             not_a_socket + "; QUARVEL_COM1=COMn names a serial caller's port"},
    };
    for (const Case& c : cases) {
        BoardHandover board;
        board.connection = c.connection;
        board.type_number = c.connection == BoardHandover::Connection::telnet ? 2 : 1;
        board.has_handle = c.has_handle;
        board.handle = c.handle;
        LineSetting setting;
        bool wired = true;
        std::string message;
        EXPECT_FALSE(board_line_setting(board, setting, wired, message)) << c.message;
        EXPECT_FALSE(wired);
        EXPECT_EQ(message, c.message);
    }
    closesocket(datagram);
    CloseHandle(event);
}

// A door on pipes, as a board that runs its doors on standard input and output starts it.
class PipedDoor {
  public:
    PipedDoor() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE child_in = nullptr, child_out = nullptr;
        if (!CreatePipe(&child_in, &to_door_, &inherit, 0) ||
            !CreatePipe(&from_door_, &child_out, &inherit, 0))
            return;
        SetHandleInformation(to_door_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(from_door_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        wchar_t command[] = L"quarvel-windows-line-peer.exe upper";
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            process_ = process.hProcess;
            CloseHandle(process.hThread);
        }
        CloseHandle(child_in);
        CloseHandle(child_out);
    }
    ~PipedDoor() {
        close_input();
        close_output();
        if (process_ != nullptr) {
            TerminateProcess(process_, 9);
            CloseHandle(process_);
        }
    }
    bool started() const { return process_ != nullptr; }
    void write(const std::string& bytes) {
        DWORD wrote = 0;
        WriteFile(to_door_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    }
    // Reads what the door sends until `count` bytes, the end, or the deadline.
    std::string read(std::size_t count) {
        std::string got;
        const int64_t give_up = monotonic_ms() + deadline_ms;
        while (got.size() < count && monotonic_ms() < give_up) {
            DWORD available = 0;
            if (!PeekNamedPipe(from_door_, nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                Sleep(5);
                continue;
            }
            char buffer[4096];
            DWORD n = 0;
            if (!ReadFile(from_door_, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) ||
                n == 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }
    void close_input() {
        if (to_door_ != nullptr) CloseHandle(to_door_);
        to_door_ = nullptr;
    }
    void close_output() {
        if (from_door_ != nullptr) CloseHandle(from_door_);
        from_door_ = nullptr;
    }
    // The door's exit code once it has ended, -1 when it does not within the deadline.
    int exit_code() {
        if (WaitForSingleObject(process_, deadline_ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

  private:
    HANDLE to_door_ = nullptr;
    HANDLE from_door_ = nullptr;
    HANDLE process_ = nullptr;
};

TEST(windows_stdio_line,
     a_door_on_pipes_gets_the_callers_bytes_and_its_last_words_out_after_the_end_of_input) {
    PipedDoor door;
    ASSERT_TRUE(door.started());
    door.write("hello");
    EXPECT_EQ(door.read(5), "HELLO");
    door.write(std::string(3000, 'k'));
    EXPECT_EQ(door.read(3000), std::string(3000, 'K'));
    // the end of its input is the carrier's loss: what it says then still reaches the board
    door.close_input();
    EXPECT_EQ(door.read(6), "[3005]");
    EXPECT_EQ(door.exit_code(), 0);
}

TEST(windows_stdio_line, a_reader_that_went_away_is_carrier_loss_not_a_hang) {
    PipedDoor door;
    ASSERT_TRUE(door.started());
    door.write("x");
    EXPECT_EQ(door.read(1), "X");
    door.close_output();
    door.write("more");
    EXPECT_EQ(door.exit_code(), 3);
}

}  // namespace
}  // namespace pc
