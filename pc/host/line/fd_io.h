// Descriptor I/O for the lines, without blocking and without changing the descriptor's own
// modes: a board's socket or the standard streams are shared with the processes that handed
// them over, and O_NONBLOCK on them would outlive us there.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pc {

enum class IoResult { done, nothing_now, ended };

// Reads what is there now. `done` with `got` > 0, `nothing_now` when there is nothing yet,
// `ended` at end of input or a failed connection.
IoResult read_now(int fd, bool is_socket, void* buffer, std::size_t size, std::size_t& got);
// Writes what fits now (`sent` may be less than `size`); `ended` when the peer has gone.
// Never raises SIGPIPE.
IoResult write_now(int fd, bool is_socket, const void* buffer, std::size_t size, std::size_t& sent);

bool is_socket(int fd);
bool is_open_descriptor(int fd);

// Raw mode on a terminal, put back by restore_terminal_modes() (also from signal paths, so the
// saved modes live in a fixed table) or when the guard ends.
class RawTerminalMode {
  public:
    RawTerminalMode() = default;
    ~RawTerminalMode() { restore(); }
    RawTerminalMode(const RawTerminalMode&) = delete;
    RawTerminalMode& operator=(const RawTerminalMode&) = delete;

    // Saves the terminal's modes and makes it raw (no echo, no line editing, no signals, 8 bits,
    // reads return what is there); `adjust` may change the raw modes further before they are set.
    bool enter(int fd, void (*adjust)(void* termios, void* context) = nullptr, void* context = nullptr);
    void restore();

  private:
    int slot_ = -1;
};

// Puts every terminal in raw mode back as it was found (async-signal-safe).
void restore_terminal_modes();

}  // namespace pc
