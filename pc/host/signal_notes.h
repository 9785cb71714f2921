// What the host's stop handlers noted, and what the machine makes of it at a safe point, the
// same on every host. A handler (a POSIX signal handler, a Windows console control handler on a
// thread of its own) only counts what came and wakes the machine's waiter; the device of the
// host's signals calls act() from its host poll.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {
class HostChild;
}

namespace pc::host {

// Counts safe to bump from a signal handler and from another thread.
struct SignalNotes {
    std::atomic<uint32_t> breaks{0};     // Ctrl-Break, or the host asks the call to end
    std::atomic<uint32_t> resizes{0};    // the sysop's terminal changed size
    std::atomic<uint32_t> continues{0};  // the program goes on after a stop
    std::atomic<uint32_t> hang_ups{0};   // the caller's carrier is gone
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

SignalNotes& signal_notes();

// The child program running now, nullptr when none (set_running_child keeps it), for what the
// machine does at a safe point; a handler reaches the child through what its host keeps of it.
HostChild*& running_child_program();

// What a noted signal does: a hang-up drops the carrier of every caller's line, a break is
// requested (the door ends the call in order), the sysop's terminal is taken again after a stop
// and drawn again after a resize.
class SignalActions {
  public:
    // What was noted before this machine belongs to no one.
    void catch_up();
    void act();

  private:
    uint32_t seen_breaks_ = 0;
    uint32_t seen_resizes_ = 0;
    uint32_t seen_continues_ = 0;
    uint32_t seen_hang_ups_ = 0;
};

}  // namespace pc::host
