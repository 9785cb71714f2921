// The caller's connections on a Windows host: Winsock sockets, and the standard streams as the
// host has them (a console, or pipes and files read and written by a thread of their own, since
// an anonymous pipe can neither be waited on nor written without the risk of blocking).
#include "pc/host/line/connection.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "pc/host/line/windows/sockets.h"
#include "pc/host/windows/errors.h"
#include "pc/host/windows/waiter.h"

namespace pc {

using host::windows::error_text;
using host::windows::waiter;

namespace {

constexpr int connect_timeout_ms = 10'000;
// What Winsock may hold of our output for a connection of ours: a caller who stops reading must
// show as CTS low within seconds, as with a modem's small buffer.
constexpr int connection_send_buffer_bytes = 16384;
constexpr int listen_backlog = 4;
// What a stream's thread reads ahead of the line, and what it takes of the line's output before
// the line has to wait: a pipe's reader who stops reading shows as CTS low, as on POSIX.
constexpr std::size_t read_ahead_bytes = 4096;
constexpr std::size_t write_behind_bytes = 4096;
// When a stream's thread is stopped, what it still has to write is waited for at most this long
// while it makes progress; a thread caught in a read or write that does not end is left to the
// end of the program.
constexpr DWORD final_write_stall_ms = 1'000;
constexpr DWORD thread_stop_ms = 500;

std::string socket_error_text(int error) {
    return error_text(static_cast<DWORD>(error));
}

SOCKET as_socket(HostStream stream) {
    return static_cast<SOCKET>(static_cast<uintptr_t>(stream));
}
HANDLE as_handle(HostStream stream) {
    return reinterpret_cast<HANDLE>(stream);
}

// Waits for a socket with select: readable (data, a connection, its end) or writable.
void select_socket(SOCKET socket, bool writable, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    select(0, writable ? nullptr : &set, writable ? &set : nullptr, &failed, &limit);
}

IoResult socket_failure() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS ? IoResult::nothing_now
                                                                                   : IoResult::ended;
}

// A socket we made: never inherited by the programs the door starts.
SOCKET new_socket(int family, int type, int protocol, std::string& error) {
    SOCKET s =
        WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        // older systems know no WSA_FLAG_NO_HANDLE_INHERIT
        s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) error = socket_error_text(WSAGetLastError());
    return s;
}

bool set_blocking(SOCKET socket, bool on) {
    u_long non_blocking = on ? 0 : 1;
    return ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

std::string address_text(const sockaddr* address, int length) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + service;
    return std::string(host) + ":" + service;
}

class SocketConnection final : public Connection {
  public:
    SocketConnection(SOCKET socket, bool owns) : socket_(socket), owns_(owns) {
        // the waiter makes it non-blocking too, once it watches it; every call here expects it
        set_blocking(socket_, false);
        source_ = waiter().add_socket(socket_);
    }

    ~SocketConnection() override {
        // the waiter lets go of the socket's events first: only then may it block again
        waiter().remove(source_);
        if (owns_) {
            discard_queued_input();
            closesocket(socket_);
        } else {
            // a board's socket goes back as boards hand it over, blocking
            set_blocking(socket_, true);
        }
    }

    IoResult read_now(void* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        const int n = recv(socket_, static_cast<char*>(buffer),
                           static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::done;
        }
        if (n == 0) return IoResult::ended;
        return socket_failure();
    }

    IoResult write_now(const void* buffer, std::size_t size, std::size_t& sent) override {
        sent = 0;
        const int n = send(socket_, static_cast<const char*>(buffer),
                           static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), 0);
        if (n >= 0) {
            sent = static_cast<std::size_t>(n);
            return IoResult::done;
        }
        return socket_failure();
    }

    void wait_readable(int timeout_ms) override { select_socket(socket_, false, timeout_ms); }
    void wait_writable(int timeout_ms) override { select_socket(socket_, true, timeout_ms); }
    void shut_down() override { shutdown(socket_, SD_BOTH); }
    void discard_queued_input() override {
        char buffer[4096];
        for (int reads = 0; reads < 64 && recv(socket_, buffer, sizeof buffer, 0) > 0; ++reads) {
        }
    }
    bool is_socket() const override { return true; }
    bool owns_streams() const override { return owns_; }
    std::string peer_address() const override {
        sockaddr_storage peer{};
        int length = sizeof peer;
        if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
        if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
        return address_text(reinterpret_cast<sockaddr*>(&peer), length);
    }
    void tune_for_a_caller() override {
        int bytes = connection_send_buffer_bytes;
        setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
        // characters go out one by one as the UART sends them
        BOOL on = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    WaitSource wait_source() const override { return source_; }
    HostStream input_stream() const override { return static_cast<HostStream>(socket_); }

  private:
    SOCKET socket_;
    bool owns_;
    WaitSource source_;
};

class SocketListener final : public Listener {
  public:
    SocketListener(SOCKET socket, uint16_t port) : socket_(socket), port_(port) {
        set_blocking(socket_, false);
        source_ = waiter().add_socket(socket_);
    }
    ~SocketListener() override {
        waiter().remove(source_);
        closesocket(socket_);
    }

    std::unique_ptr<Connection> accept_now() override {
        SOCKET caller = accept(socket_, nullptr, nullptr);
        if (caller == INVALID_SOCKET) return nullptr;
        // the accepted socket takes the listener's event selection along: its own replaces it
        WSAEventSelect(caller, nullptr, 0);
        SetHandleInformation(reinterpret_cast<HANDLE>(caller), HANDLE_FLAG_INHERIT, 0);
        return std::make_unique<SocketConnection>(caller, true);
    }
    uint16_t port() const override { return port_; }
    WaitSource wait_source() const override { return source_; }
    HostStream stream() const override { return static_cast<HostStream>(socket_); }

  private:
    SOCKET socket_;
    uint16_t port_;
    WaitSource source_;
};

// A stream that is no socket and no console (a pipe, a file, a device): a thread reads it ahead
// into a bounded buffer, with an event set while there is something for the line, and another
// writes what the line hands it. Their state is shared with the threads, which a stream that
// never ends a read or write may keep past the connection.
struct StreamThreads {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    bool input_is_pipe = false;
    HANDLE readable = nullptr;  // manual reset: set while `in` has something or the input ended

    std::mutex mutex;
    std::condition_variable changed;
    std::string in;
    bool in_ended = false;
    std::string out;
    bool writing = false;  // the writer holds bytes it took from `out`
    bool out_ended = false;
    bool stopping = false;

    ~StreamThreads() {
        if (readable != nullptr) CloseHandle(readable);
    }
};

DWORD WINAPI read_ahead(void* context) {
    auto* shared = static_cast<std::shared_ptr<StreamThreads>*>(context);
    std::shared_ptr<StreamThreads> s = std::move(*shared);
    delete shared;
    char buffer[read_ahead_bytes];
    for (;;) {
        {
            std::unique_lock lock(s->mutex);
            s->changed.wait(lock, [&] { return s->stopping || s->in.size() < read_ahead_bytes; });
            if (s->stopping) return 0;
        }
        DWORD got = 0;
        const BOOL ok = ReadFile(s->input, buffer, static_cast<DWORD>(read_ahead_bytes), &got, nullptr);
        // a pipe's writer may write nothing, which is no end; a file's end reads as nothing
        if (ok && got == 0 && s->input_is_pipe) continue;
        std::lock_guard lock(s->mutex);
        if (!ok || got == 0) {
            s->in_ended = true;
            SetEvent(s->readable);
            return 0;
        }
        s->in.append(buffer, got);
        SetEvent(s->readable);
    }
}

DWORD WINAPI write_behind(void* context) {
    auto* shared = static_cast<std::shared_ptr<StreamThreads>*>(context);
    std::shared_ptr<StreamThreads> s = std::move(*shared);
    delete shared;
    std::string chunk;
    for (;;) {
        {
            std::unique_lock lock(s->mutex);
            s->writing = false;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->stopping || !s->out.empty(); });
            if (s->out.empty()) return 0;  // stopping, and everything written
            chunk.swap(s->out);
            s->out.clear();
            s->writing = true;
        }
        std::size_t done = 0;
        bool failed = false;
        while (done < chunk.size()) {
            DWORD wrote = 0;
            if (!WriteFile(s->output, chunk.data() + done, static_cast<DWORD>(chunk.size() - done), &wrote,
                           nullptr)) {
                failed = true;
                break;
            }
            done += wrote;
        }
        chunk.clear();
        if (failed) {
            // the reader of our output has gone: the caller's line is lost, and the line hears of
            // it at once through its input, not only at its next write
            std::lock_guard lock(s->mutex);
            s->out_ended = true;
            s->out.clear();
            s->writing = false;
            if (s->readable != nullptr) SetEvent(s->readable);
            s->changed.notify_all();
            return 0;
        }
    }
}

HANDLE start_thread(LPTHREAD_START_ROUTINE routine, const std::shared_ptr<StreamThreads>& state) {
    auto* shared = new std::shared_ptr<StreamThreads>(state);
    HANDLE thread = CreateThread(nullptr, 64 * 1024, routine, shared, 0, nullptr);
    if (thread == nullptr) delete shared;
    return thread;
}

// Stops a stream's thread: one blocked in a read or a write is asked to give it up; one that
// does not is left to the end of the program with its share of the state.
void stop_thread(HANDLE thread) {
    if (thread == nullptr) return;
    const DWORD started = GetTickCount();
    while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT && GetTickCount() - started < thread_stop_ms)
        CancelSynchronousIo(thread);
    CloseHandle(thread);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The keys a console without virtual terminal input reports by their virtual key alone, as the
// VT sequences a terminal sends for them.
const char* key_sequence(WORD virtual_key) {
    switch (virtual_key) {
        case VK_UP:
            return "\x1b[A";
        case VK_DOWN:
            return "\x1b[B";
        case VK_RIGHT:
            return "\x1b[C";
        case VK_LEFT:
            return "\x1b[D";
        case VK_HOME:
            return "\x1b[H";
        case VK_END:
            return "\x1b[F";
        case VK_INSERT:
            return "\x1b[2~";
        case VK_DELETE:
            return "\x1b[3~";
        case VK_PRIOR:
            return "\x1b[5~";
        case VK_NEXT:
            return "\x1b[6~";
        default:
            return nullptr;
    }
}

// Standard input and output that are no socket: each a console or a stream served by a thread.
class StandardConnection final : public Connection {
  public:
    StandardConnection(HANDLE input, HANDLE output, bool owns) : owns_(owns) {
        state_ = std::make_shared<StreamThreads>();
        state_->input = input;
        state_->output = output;
        console_in_ = is_console(input);
        console_out_ = is_console(output);
        const bool input_open = input != nullptr && input != INVALID_HANDLE_VALUE;
        if (console_in_) {
            source_ = waiter().add_handle(input);
        } else {
            state_->readable = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            state_->input_is_pipe = input_open && GetFileType(input) == FILE_TYPE_PIPE;
            if (input_open) reader_ = start_thread(read_ahead, state_);
            if (reader_ == nullptr) {
                state_->in_ended = true;  // nothing to read: the input has ended
                SetEvent(state_->readable);
            }
            source_ = waiter().add_handle(state_->readable);
        }
        if (!console_out_) {
            if (output != nullptr && output != INVALID_HANDLE_VALUE)
                writer_ = start_thread(write_behind, state_);
            if (writer_ == nullptr) state_->out_ended = true;
        }
    }

    ~StandardConnection() override {
        waiter().remove(source_);
        {
            std::unique_lock lock(state_->mutex);
            // what the writer has still goes out while it makes progress
            std::size_t left = state_->out.size();
            DWORD progress = GetTickCount();
            while (!state_->out_ended && (state_->writing || !state_->out.empty()) &&
                   GetTickCount() - progress < final_write_stall_ms) {
                state_->changed.wait_for(lock, std::chrono::milliseconds(20));
                if (state_->out.size() < left || !state_->writing) {
                    left = state_->out.size();
                    progress = GetTickCount();
                }
            }
            state_->stopping = true;
            state_->changed.notify_all();
        }
        stop_thread(writer_);
        stop_thread(reader_);
        if (owns_) {
            if (state_->input != INVALID_HANDLE_VALUE && state_->input != nullptr) CloseHandle(state_->input);
            if (state_->output != state_->input && state_->output != INVALID_HANDLE_VALUE &&
                state_->output != nullptr)
                CloseHandle(state_->output);
        }
    }

    IoResult read_now(void* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        if (console_in_) return read_console(static_cast<char*>(buffer), size, got);
        std::lock_guard lock(state_->mutex);
        if (state_->in.empty())
            return state_->in_ended || state_->out_ended ? IoResult::ended : IoResult::nothing_now;
        got = std::min(size, state_->in.size());
        std::memcpy(buffer, state_->in.data(), got);
        state_->in.erase(0, got);
        if (state_->in.empty() && !state_->in_ended && !state_->out_ended) ResetEvent(state_->readable);
        state_->changed.notify_all();
        return IoResult::done;
    }

    IoResult write_now(const void* buffer, std::size_t size, std::size_t& sent) override {
        sent = 0;
        if (console_out_) {
            DWORD wrote = 0;
            if (!WriteFile(state_->output, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 4096)),
                           &wrote, nullptr))
                return IoResult::ended;
            sent = wrote;
            return IoResult::done;
        }
        std::lock_guard lock(state_->mutex);
        if (state_->out_ended) return IoResult::ended;
        const std::size_t room = write_behind_bytes - std::min(write_behind_bytes, state_->out.size());
        if (room == 0) return IoResult::nothing_now;
        sent = std::min(size, room);
        state_->out.append(static_cast<const char*>(buffer), sent);
        state_->changed.notify_all();
        return IoResult::done;
    }

    void wait_readable(int timeout_ms) override {
        const HANDLE handle = console_in_ ? state_->input : state_->readable;
        WaitForSingleObject(handle, static_cast<DWORD>(std::max(timeout_ms, 0)));
    }
    void wait_writable(int timeout_ms) override {
        if (console_out_) return;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)), [&] {
            return state_->out_ended || state_->out.size() < write_behind_bytes;
        });
    }
    void shut_down() override {}
    void discard_queued_input() override {}
    bool is_socket() const override { return false; }
    bool owns_streams() const override { return owns_; }
    std::string peer_address() const override { return {}; }
    void tune_for_a_caller() override {}
    WaitSource wait_source() const override { return source_; }
    HostStream input_stream() const override { return reinterpret_cast<HostStream>(state_->input); }

  private:
    // What the console has for us: each key pressed as the console's code page has it, the
    // cursor and editing keys as a terminal sends them; key releases, the mouse and the rest are
    // passed over.
    IoResult read_console(char* buffer, std::size_t size, std::size_t& got) {
        while (console_pending_.size() < size) {
            DWORD events = 0;
            if (!GetNumberOfConsoleInputEvents(state_->input, &events)) return IoResult::ended;
            if (events == 0) break;
            INPUT_RECORD records[32];
            DWORD read = 0;
            if (!ReadConsoleInputW(state_->input, records, std::min<DWORD>(events, 32), &read))
                return IoResult::ended;
            for (DWORD i = 0; i < read; ++i) {
                if (records[i].EventType != KEY_EVENT) continue;
                const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
                if (!key.bKeyDown) continue;
                std::string typed;
                if (key.uChar.UnicodeChar != 0) {
                    char bytes[8];
                    const int n = WideCharToMultiByte(GetConsoleCP(), 0, &key.uChar.UnicodeChar, 1, bytes,
                                                      sizeof bytes, nullptr, nullptr);
                    if (n > 0) typed.assign(bytes, static_cast<std::size_t>(n));
                } else if (const char* sequence = key_sequence(key.wVirtualKeyCode)) {
                    typed = sequence;
                }
                for (WORD r = 0; r < std::max<WORD>(key.wRepeatCount, 1); ++r) console_pending_ += typed;
            }
        }
        if (console_pending_.empty()) return IoResult::nothing_now;
        got = std::min(size, console_pending_.size());
        std::memcpy(buffer, console_pending_.data(), got);
        console_pending_.erase(0, got);
        return IoResult::done;
    }

    bool owns_;
    bool console_in_ = false;
    bool console_out_ = false;
    std::shared_ptr<StreamThreads> state_;
    HANDLE reader_ = nullptr;
    HANDLE writer_ = nullptr;
    WaitSource source_;
    std::string console_pending_;
};

// The raw modes of the consoles a call has set, in a fixed table so that a console control
// handler's thread can put them back.
struct SavedMode {
    std::atomic<HANDLE> input{nullptr};
    DWORD input_mode = 0;
    HANDLE output = nullptr;  // the console's screen, when standard output is one
    DWORD output_mode = 0;
};
SavedMode saved_modes[8];

}  // namespace

bool start_winsock(std::string& error) {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) error = "cannot start Winsock: " + socket_error_text(started);
    return started == 0;
}

bool socket_type(HostStream stream, int& type, std::string& error) {
    if (!start_winsock(error)) return false;
    type = 0;
    int length = sizeof type;
    if (stream < 0) {
        error = socket_error_text(WSAENOTSOCK);
        return false;
    }
    if (getsockopt(as_socket(stream), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) {
        error = socket_error_text(WSAGetLastError());
        return false;
    }
    return true;
}

std::unique_ptr<Connection> adopt_streams(HostStream input, HostStream output, bool owns) {
    std::string error;
    int type = 0;
    if (input == output && socket_type(input, type, error))
        return std::make_unique<SocketConnection>(as_socket(input), owns);
    return std::make_unique<StandardConnection>(as_handle(input), as_handle(output), owns);
}

std::unique_ptr<Connection> adopt_socket(HostStream socket, std::string& error) {
    int type = 0;
    std::string why;
    if (!socket_type(socket, type, why)) {
        error = "handle " + std::to_string(socket) + " is not a socket: " + why;
        return nullptr;
    }
    if (type != SOCK_STREAM) {
        error = "socket " + std::to_string(socket) + " is not a stream socket (type " + std::to_string(type) +
                ")";
        return nullptr;
    }
    return std::make_unique<SocketConnection>(as_socket(socket), false);
}

std::unique_ptr<Connection> connect_out(const std::string& address, uint16_t port, std::string& error) {
    if (!start_winsock(error)) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + address + ": " + socket_error_text(rc);
        return nullptr;
    }
    std::string last_error = "no address";
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
        s = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol, last_error);
        if (s == INVALID_SOCKET) continue;
        set_blocking(s, false);
        int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        int failure = rc == 0 ? 0 : WSAGetLastError();
        if (rc != 0 && failure == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_SET(s, &writable);
            FD_ZERO(&failed);
            FD_SET(s, &failed);
            timeval limit{connect_timeout_ms / 1000, 0};
            const int n = select(0, nullptr, &writable, &failed, &limit);
            failure = n > 0 ? 0 : WSAETIMEDOUT;
            if (n > 0) {
                int so_error = 0;
                int length = sizeof so_error;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length);
                failure = so_error;
            }
        }
        if (failure != 0) {
            last_error = socket_error_text(failure);
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        error = "cannot connect to " + address + ":" + service + ": " + last_error;
        return nullptr;
    }
    return std::make_unique<SocketConnection>(s, true);
}

std::unique_ptr<Listener> listen_at(const std::string& address, uint16_t port, std::string& error) {
    if (!start_winsock(error)) return nullptr;
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + address + ": " + socket_error_text(rc);
        return nullptr;
    }
    std::string last_error = "no address";
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
        s = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol, last_error);
        if (s == INVALID_SOCKET) continue;
        // nobody else may bind the port while we listen on it (SO_REUSEADDR would let them here)
        BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || listen(s, listen_backlog) != 0) {
            last_error = socket_error_text(WSAGetLastError());
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        error = "cannot listen on " + address + ":" + service + ": " + last_error;
        return nullptr;
    }
    sockaddr_storage bound{};
    int length = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    const uint16_t bound_port = bound.ss_family == AF_INET6
                                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::make_unique<SocketListener>(s, bound_port);
}

HostStream standard_input() {
    return reinterpret_cast<HostStream>(GetStdHandle(STD_INPUT_HANDLE));
}
HostStream standard_output() {
    return reinterpret_cast<HostStream>(GetStdHandle(STD_OUTPUT_HANDLE));
}

const char* host_stream_noun() {
    return "handle";
}

bool is_terminal(HostStream stream) {
    return is_console(as_handle(stream));
}

bool RawTerminalMode::enter(HostStream stream, void (*adjust)(void*, void*), void* context) {
    restore();
    const HANDLE input = as_handle(stream);
    DWORD original = 0;
    if (!is_console(input) || !GetConsoleMode(input, &original)) return false;
    int slot = -1;
    for (int i = 0; i < static_cast<int>(std::size(saved_modes)); ++i) {
        if (saved_modes[i].input.load() == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return false;
    // keys as typed: no line editing, no echo, Ctrl-C a key like any other; the cursor keys as a
    // terminal sends them where the console can
    DWORD raw = (original & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                              ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT)) |
                ENABLE_VIRTUAL_TERMINAL_INPUT;
    if (adjust) adjust(&raw, context);
    SavedMode& saved = saved_modes[slot];
    saved.input_mode = original;
    saved.output = nullptr;
    // the door's screen is ANSI: the console's screen reads it where it can
    const HANDLE screen = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD screen_mode = 0;
    if (is_console(screen) && GetConsoleMode(screen, &screen_mode)) {
        saved.output = screen;
        saved.output_mode = screen_mode;
    }
    saved.input.store(input);
    if (!SetConsoleMode(input, raw) && !SetConsoleMode(input, raw & ~ENABLE_VIRTUAL_TERMINAL_INPUT)) {
        saved.input.store(nullptr);
        return false;
    }
    if (saved.output != nullptr)
        SetConsoleMode(saved.output,
                       screen_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    slot_ = slot;
    return true;
}

void RawTerminalMode::restore() {
    if (slot_ < 0) return;
    SavedMode& saved = saved_modes[slot_];
    const HANDLE input = saved.input.exchange(nullptr);
    if (input != nullptr) {
        SetConsoleMode(input, saved.input_mode);
        if (saved.output != nullptr) SetConsoleMode(saved.output, saved.output_mode);
    }
    slot_ = -1;
}

void restore_terminal_modes() {
    for (SavedMode& saved : saved_modes) {
        const HANDLE input = saved.input.load();
        // left in the table: the guard that owns the slot puts it back once more, harmlessly
        if (input == nullptr) continue;
        SetConsoleMode(input, saved.input_mode);
        if (saved.output != nullptr) SetConsoleMode(saved.output, saved.output_mode);
    }
}

}  // namespace pc
