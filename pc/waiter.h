// How the machine sleeps on the host: until one of the things it watches has something for it (a
// caller's connection, the sysop's terminal, a child program, the host's signals), a deadline
// passes, or somebody wakes it. The machine declares it; the build's host implements it
// (pc/host/posix/ on POSIX systems) and hands out the sources as the things are registered there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// One thing the waiter can watch, as its host registered it; the default one stands for nothing.
class WaitSource {
  public:
    constexpr WaitSource() = default;
    constexpr explicit WaitSource(int32_t slot) : slot_(slot) {}
    constexpr bool valid() const { return slot_ >= 0; }
    constexpr int32_t slot() const { return slot_; }
    friend constexpr bool operator==(WaitSource, WaitSource) = default;

  private:
    int32_t slot_ = -1;
};

class Waiter {
  public:
    virtual ~Waiter() = default;

    // Sleeps until one of `sources` has something (input, an end, an error), wake() is called, or
    // `timeout_ns` of host time has passed (0: only looks). Invalid sources are left out. False
    // when a signal cut the sleep short: nothing is known of the sources then. Allocates nothing.
    virtual bool wait(const WaitSource* sources, std::size_t count, int64_t timeout_ns) = 0;
    // Whether `source` had something when the last wait ended (false for one it did not name).
    virtual bool ready(WaitSource source) const = 0;
    // Ends the wait in progress, or the next one, at once. Safe from a signal handler and from
    // another thread.
    virtual void wake() = 0;
    // While the machine runs on the real clock its sleeps end as close to their time as the host
    // allows (a character time on a fast line is some tens of microseconds); off puts the host's
    // own precision back.
    virtual void set_precise(bool on) = 0;

    // Sleeps until `source` alone has something, at most `timeout_ns`; whether it has.
    bool wait_for(WaitSource source, int64_t timeout_ns) {
        return wait(&source, 1, timeout_ns) && ready(source);
    }
};

// The waiter of the host the program was built for.
Waiter& host_waiter();

}  // namespace pc
