// The waiter on a POSIX host: poll(2) on the descriptors behind the sources, and a pipe of its own
// for wake(). A descriptor is registered once, by whoever owns it (a line, the sysop's terminal,
// the signal handlers, a child program), and follows it when the owner's descriptor changes.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/waiter.h"

namespace pc::host::posix {

class PosixWaiter final : public Waiter {
  public:
    PosixWaiter();
    ~PosixWaiter() override;
    PosixWaiter(const PosixWaiter&) = delete;
    PosixWaiter& operator=(const PosixWaiter&) = delete;

    // A source for `fd` (-1: none yet); its slot is kept until remove().
    WaitSource add(int fd);
    // The owner's descriptor changed (-1: it has none now, and the source is never ready).
    void set_descriptor(WaitSource source, int fd);
    void remove(WaitSource source);
    int descriptor(WaitSource source) const;

    // Waiter
    bool wait(const WaitSource* sources, std::size_t count, int64_t timeout_ns) override;
    bool ready(WaitSource source) const override;
    void wake() override;
    void set_precise(bool on) override;

    // Sources one wait watches, at most (beside the waiter's own pipe).
    static constexpr std::size_t max_sources = 16;

  private:
    struct Slot {
        int fd = -1;
        bool used = false;
        bool ready = false;
    };
    std::vector<Slot> slots_;
    int wake_pipe_[2] = {-1, -1};
    long saved_timer_slack_ns_ = -1;  // the host's, while the waits are precise
};

// The process's waiter, as host_waiter() hands it to the machine.
PosixWaiter& waiter();

// A descriptor's source, registered at its first use and moved along when the descriptor changes;
// removed with its owner. For owners whose descriptor comes and goes (a connection answered, a
// caller gone): wait_source() asks follow(fd) with the descriptor of the moment.
class DescriptorSource {
  public:
    DescriptorSource() = default;
    ~DescriptorSource();
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    // The source for `fd` now; the default (no source) while `fd` is -1.
    WaitSource follow(int fd);

  private:
    WaitSource source_;
    int fd_ = -1;
};

}  // namespace pc::host::posix
