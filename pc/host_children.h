// Child programs on the host (DOS 4Bh): a program started with exactly the argument vector given,
// on a terminal of the host's kind, whose output the machine passes through DOS's console. The
// machine declares the service; the build's host implements it (pc/host/posix/children.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/host_error.h"
#include "pc/waiter.h"

namespace pc {

// How a child ended.
struct ChildExit {
    enum class How { exited, by_signal, other };
    How how = How::exited;
    int code = 0;  // its exit code, or the number of the host's signal that ended it
};

class HostChild {
  public:
    // Closes the child's terminal. A child that has not ended goes on without it.
    virtual ~HostChild() = default;

    // What the child has written, up to `size` bytes, without waiting: the count, 0 when nothing
    // is there now, -1 once nothing more can come (every holder of the terminal's other side has
    // closed it).
    virtual int64_t read_output(uint8_t* buffer, std::size_t size) = 0;
    // The sysop's keys for it, raw, into its terminal.
    virtual void write_input(const uint8_t* bytes, std::size_t size) = 0;
    // Whether it has ended, without waiting; `exit` then says how.
    virtual bool ended(ChildExit& exit) = 0;
    // The host's interrupt (Ctrl-C) for the child and everything it started.
    virtual void interrupt() = 0;
    // Its terminal hangs up, as when the sysop's terminal is lost.
    virtual void hang_up() = 0;

    // What the machine's waiter watches while the child runs: its terminal (something written,
    // or closed) and its end (none where the host cannot wait for it).
    virtual WaitSource output_source() const = 0;
    virtual WaitSource end_source() const = 0;
};

class HostChildren {
  public:
    virtual ~HostChildren() = default;
    // Starts `program` (a host path) with exactly `argv` (argv[0] its own name, ending with
    // nullptr) in a session of its own, its output on a new terminal of 25 rows and 80 columns
    // and its input there too when `with_keyboard`, else an input that is at its end. Nothing
    // else of ours goes with it. nullptr when it could not start, with `failure` saying why.
    virtual std::unique_ptr<HostChild> start(const std::string& program, const char* const* argv,
                                             bool with_keyboard, HostFailure& failure) = 0;
};

// The child programs of the host the program was built for.
HostChildren& host_children();

}  // namespace pc
