// The machine's idle policy: which runs of polls are the program waiting, and how long the
// machine then sleeps, on the simulated clock (a jump) and on the real one (a wait on the host's
// waiter).
#include "pc/idle.h"

#include <algorithm>

#include "pc/waiter.h"

namespace pc::internal {

namespace {

// In simulated time a busy-wait on the timer count moves on in steps no larger than this, so
// delays keep their millisecond resolution.
constexpr int64_t simulated_timer_idle_step_ns = 100'000;
// On the real clock a sleep every 100 us would cost an eighth of a host core. In steps of this a
// delay ends within a quarter millisecond of its time, for some 5 % of a core while it runs (in
// steps of a millisecond, 2 %): a text held at the transmit queue's wrap waits in 200 ms pauses,
// and at 115200 baud each half millisecond they overran cost the line a thousandth of its rate.
constexpr int64_t real_time_timer_idle_step_ns = 250'000;
// This many polls in a row that found nothing new mean the program is waiting.
constexpr int idle_run_length = 8;
// ...unless the program did work of its own this recently. A program that checks the keyboard
// between pieces of work (an abort check before every byte of a text) polls a few hundred times
// between two pieces of output (the door's display: 255 at most), well under a millisecond. So
// within the window after its work the program is taken for waiting only after this many polls
// that found nothing: a program that really waits spins that long once, some tens of
// microseconds on the host, rather than the whole window; and having waited, its window is over.
constexpr int64_t busy_window_ns = 2'000'000;
constexpr int busy_idle_run_length = 512;
// A program that waits for a key or a line event and reads no clock lets the machine sleep through
// this many timer ticks, then serve them all, in order, before the program goes on: one carrier
// check period of a door, under half a second at any rate of the timer (9 times 65536 input
// clocks is 494 ms). Whatever the program does on the tick (a bell, a time-out, the status
// rows, the carrier check) moves by no more than that; input wakes the machine at once.
constexpr int64_t max_owed_ticks = 9;
// Catching up before a wait is repeated while events fall due during it, this often at most.
constexpr int max_settle_rounds = 4;
// What the machine sleeps on, at most (the serial lines, the sysop's terminal, the host's signals,
// a child's terminal and its end).
constexpr std::size_t max_wait_sources = 16;

// The earliest event of a device after `now_ns` (the timer's left out).
int64_t next_device_event_after(const Machine::Impl& m, int64_t now_ns) {
    int64_t next = never_ns;
    for (const internal::Device* d : m.devices) {
        const int64_t at = d->next_event_ns();
        if (at > now_ns) next = std::min(next, at);
    }
    return next;
}

// Whether the machine may sleep through timer ticks now and serve them after. Only when the
// program waits with no end of its own in view (`max_ns`: a run that read the timer's count moves
// in short steps) and has not read the BIOS tick count since its last event (a delay that counts
// ticks ends on the tick it waits for), and only
// when each owed tick can be taken at once when served: interrupts on, the timer unmasked and
// none of its requests latched or in service (a second edge on a latched request is lost, as on
// the real 8259).
bool may_owe_ticks(const Machine::Impl& m, int64_t max_ns, bool read_the_tick_count) {
    return max_ns == never_ns && !read_the_tick_count && m.interrupt_flag && m.hardware_depth == 0 &&
           ((m.pic.imr() | m.pic.irr() | m.pic.isr()) & 0x01) == 0 && !m.break_requested;
}

// After a sleep through ticks: every tick owed up to `until`, one at a time and in order, each
// with the machine as it was at its edge (the BIOS counts the tick, the program's hooks see it,
// the devices have come that far and no further). The simulated clock steps from edge to edge;
// the real one cannot go back, so the machine's time is held at each edge instead. The host is
// read after them all: whatever it brings came after these ticks.
void serve_owed_ticks(Machine::Impl& m, int64_t until) {
    if (!m.owing_ticks) return;
    m.owing_ticks = false;
    // most waits end at a device's event before the next edge (the timer caught up before them)
    if (until < m.pit.due_ns()) return;
    m.last_host_poll_ns = until;
    for (int64_t edge = m.pit.next_event_ns(); edge <= until; edge = m.pit.next_event_ns()) {
        if (m.config.simulated_time) {
            m.clock->jump_to(edge);
        } else {
            m.time_held_ns = edge;
            m.safe_point_ns = edge;
        }
        bring_up_to_date(m, edge);
        ++m.idle_stats.owed_ticks;
        deliver_pending();
    }
    m.time_held_ns = never_ns;
    // the next safe point reads the clock afresh
    m.safe_points_since_clock_read = real_time_clock_read_interval;
}

// Everything up to the clock's time after a sleep, the owed ticks served first.
void caught_up(Machine::Impl& m) {
    serve_owed_ticks(m, m.clock->now_ns());
    bring_up_to_date(m);
}

// The program is waiting: move on to the next event (at most `max_ns`), then catch up with it.
// The devices get ready for the wait first (a console draws, a line sends what the UART has
// sent), and only then is the wait's end chosen, so that nothing they do is left out of it.
void idle(Machine::Impl& m, int64_t max_ns) {
    ++m.idle_stats.idle_waits;
    const bool read_the_tick_count = m.tick_count_read_in_run;
    m.idle_pending = false;
    m.idle_run = 0;
    m.busy_until_ns = 0;  // the program waits: whatever work it did is over
    m.timer_read_in_run = false;
    m.tick_count_read_in_run = false;
    // the wait moves time on: the next safe point reads the clock
    m.safe_points_since_clock_read = real_time_clock_read_interval;
    // The devices catch up with the present and get ready; since getting ready takes time (a
    // console draws), they catch up again as long as something fell due meanwhile. An event left
    // behind the wait would be taken for one that waits for something else, and the wait would
    // run on past it (a character the UART finished, never sent on, until the next timer tick).
    int64_t now = m.clock->now_ns();
    for (int round = 0; round < max_settle_rounds; ++round) {
        wake_all(m);
        bring_up_to_date(m, now);
        for (std::size_t i = 0; i < m.devices.size(); ++i) m.devices[i]->before_idle();
        const int64_t settled = m.clock->now_ns();
        const bool fell_due = settled >= m.devices_due_ns || m.pit.next_event_ns() <= settled;
        now = settled;
        if (!fell_due) break;
    }
    wake_all(m);
    if (m.interrupt_flag && m.pic.pending() >= 0) return;  // delivered at once instead
    if (may_owe_ticks(m, max_ns, read_the_tick_count)) {
        m.owing_ticks = true;
        wait_until(m, std::min(next_device_event_after(m, now), m.pit.edge_ahead_ns(max_owed_ticks)));
        return;
    }
    int64_t target = next_event_after(m, now);
    if (max_ns < never_ns - now) target = std::min(target, now + max_ns);
    wait_until(m, target);
}

}  // namespace

void start_idle_policy(Machine::Impl& m) {
    m.timer_idle_step_ns =
        m.config.simulated_time ? simulated_timer_idle_step_ns : real_time_timer_idle_step_ns;
    if (!m.config.simulated_time) host_waiter().set_precise(true);
}

void stop_idle_policy(Machine::Impl& m) {
    if (!m.config.simulated_time) host_waiter().set_precise(false);
}

void idle_at_safe_point(Machine::Impl& m) {
    idle(m, m.timer_read_in_run ? m.timer_idle_step_ns : never_ns);
}

// The earliest scheduled change after `now_ns`. An event a device still reports at or before now
// waits for something else (a receiver that is not free) and cannot end an idle wait.
int64_t next_event_after(const Machine::Impl& m, int64_t now_ns) {
    int64_t next = m.pit.next_event_ns();
    for (const internal::Device* d : m.devices) {
        const int64_t at = d->next_event_ns();
        if (at > now_ns) next = std::min(next, at);
    }
    return next;
}

// Let machine time reach `target_ns`, then bring the devices up to it and read the host: the
// simulated clock jumps; the real one is waited for in the host's waiter, waking early on host
// input. A device whose source the waiter found with nothing is not read again (it only sends
// what waits to go out).
void wait_until(Machine::Impl& m, int64_t target_ns) {
    if (m.config.simulated_time) {
        serve_owed_ticks(m, target_ns);
        m.clock->jump_to(target_ns);
        bring_up_to_date(m);
        poll_host(m);
        return;
    }
    const int64_t wait_ns = target_ns - m.clock->now_ns();
    if (wait_ns <= 0) {
        caught_up(m);
        poll_host(m);
        return;
    }
    // built on the stack for every wait: no allocation on the way to sleep
    WaitSource sources[max_wait_sources];
    std::size_t count = 0;
    for (std::size_t i = 0; i < m.devices.size() && count < max_wait_sources; ++i)
        if (const WaitSource s = m.devices[i]->wait_source(); s.valid()) sources[count++] = s;
    for (std::size_t i = 0; i < m.watched.size() && count < max_wait_sources; ++i)
        sources[count++] = m.watched[i];
    Waiter& waiter = host_waiter();
    ++m.idle_stats.host_blocks;
    const bool woke = waiter.wait(sources, count, wait_ns);
    caught_up(m);
    if (!woke) {
        // a signal: whatever it meant is read below like everything else
        poll_host(m);
        return;
    }
    m.last_host_poll_ns = m.clock->now_ns();
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        internal::Device* d = m.devices[i];
        const WaitSource s = d->wait_source();
        if (s.valid() && !waiter.ready(s))
            d->host_quiet();
        else
            d->poll_host();
    }
    take_dues(m);
}

void idle_poll() {
    Machine::Impl& m = core();
    // An interrupt routine's polls are its work, never a wait: it has interrupts off, and a wait
    // begun there would hold back the very interrupts (the caller's next key) that end it until
    // some later event, the next timer tick at worst.
    if (m.hardware_depth > 0) return;
    if (++m.idle_run < idle_run_length) return;
    // a poll comes right after its safe point: that point's time serves
    if (m.idle_run >= busy_idle_run_length || m.safe_point_ns >= m.busy_until_ns) m.idle_pending = true;
}

void activity() {
    if (!booted_core) return;
    Machine::Impl& m = core();
    m.idle_run = 0;
    m.idle_pending = false;
    m.timer_read_in_run = false;
    m.tick_count_read_in_run = false;
}

void work() {
    activity();
    if (!booted_core) return;
    Machine::Impl& m = core();
    // an interrupt routine answers an event; it says nothing about what the program is doing
    // every machine call starts with its safe point, whose reading of the clock serves
    if (m.hardware_depth == 0) m.busy_until_ns = m.safe_point_ns + busy_window_ns;
}

void idle_wait(int64_t max_ns) {
    Machine::Impl& m = core();
    idle(m, max_ns);
    deliver_and_break(m);
}

int64_t next_event_ns() {
    const Machine::Impl& m = core();
    return next_event_after(m, m.clock->now_ns());
}

}  // namespace pc::internal
