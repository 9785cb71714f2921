#include "pc/host/posix/waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace pc::host::posix {

namespace {

// The kernel's default timer slack (50 us) would make every idle wait overrun by that much: a good
// part of a character time on a fast line, whose transmitter must be refilled in time.
constexpr unsigned long precise_timer_slack_ns = 1'000;

}  // namespace

PosixWaiter::PosixWaiter() {
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
    // room for every source a wait may watch, so that registering them later rarely grows it
    slots_.reserve(max_sources);
}

PosixWaiter::~PosixWaiter() {
    set_precise(false);
    for (int fd : wake_pipe_)
        if (fd >= 0) ::close(fd);
}

WaitSource PosixWaiter::add(int fd) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].used) {
            slots_[i] = Slot{fd, true, false};
            return WaitSource(static_cast<int32_t>(i));
        }
    }
    slots_.push_back(Slot{fd, true, false});
    return WaitSource(static_cast<int32_t>(slots_.size() - 1));
}

void PosixWaiter::set_descriptor(WaitSource source, int fd) {
    if (!source.valid() || static_cast<std::size_t>(source.slot()) >= slots_.size()) return;
    slots_[source.slot()].fd = fd;
    slots_[source.slot()].ready = false;
}

void PosixWaiter::remove(WaitSource source) {
    if (!source.valid() || static_cast<std::size_t>(source.slot()) >= slots_.size()) return;
    slots_[source.slot()] = Slot{};
}

int PosixWaiter::descriptor(WaitSource source) const {
    if (!source.valid() || static_cast<std::size_t>(source.slot()) >= slots_.size()) return -1;
    return slots_[source.slot()].fd;
}

bool PosixWaiter::wait(const WaitSource* sources, std::size_t count, int64_t timeout_ns) {
    // a source this wait does not name has nothing to report after it
    for (Slot& slot : slots_) slot.ready = false;
    // built on the stack for every wait: no allocation on the way to sleep
    pollfd fds[max_sources + 1];
    int32_t slot_of[max_sources + 1];
    nfds_t watched = 0;
    for (std::size_t i = 0; i < count && watched < max_sources; ++i) {
        const WaitSource s = sources[i];
        if (!s.valid() || static_cast<std::size_t>(s.slot()) >= slots_.size()) continue;
        const Slot& slot = slots_[s.slot()];
        if (slot.fd < 0) continue;
        fds[watched] = {slot.fd, POLLIN, 0};
        slot_of[watched++] = s.slot();
    }
    if (wake_pipe_[0] >= 0) {
        fds[watched] = {wake_pipe_[0], POLLIN, 0};
        slot_of[watched++] = -1;
    }
    if (timeout_ns < 0) timeout_ns = 0;
    timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                     static_cast<long>(timeout_ns % 1'000'000'000)};
    const int n = ppoll(fds, watched, &timeout, nullptr);
    if (n < 0) return false;
    for (nfds_t k = 0; k < watched; ++k) {
        if (fds[k].revents == 0) continue;
        if (slot_of[k] >= 0) {
            slots_[slot_of[k]].ready = true;
        } else {
            char drain[64];
            while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
        }
    }
    return true;
}

bool PosixWaiter::ready(WaitSource source) const {
    if (!source.valid() || static_cast<std::size_t>(source.slot()) >= slots_.size()) return false;
    return slots_[source.slot()].ready;
}

void PosixWaiter::wake() {
    if (wake_pipe_[1] < 0) return;
    const int saved = errno;
    const char byte = 0;
    (void)!::write(wake_pipe_[1], &byte, 1);
    errno = saved;
}

void PosixWaiter::set_precise(bool on) {
    if (on && saved_timer_slack_ns_ < 0) {
        saved_timer_slack_ns_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        prctl(PR_SET_TIMERSLACK, precise_timer_slack_ns, 0, 0, 0);
    } else if (!on && saved_timer_slack_ns_ >= 0) {
        if (saved_timer_slack_ns_ > 0)
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_timer_slack_ns_), 0, 0, 0);
        saved_timer_slack_ns_ = -1;
    }
}

PosixWaiter& waiter() {
    // never destroyed: owners of sources that outlive main's return still remove theirs
    static PosixWaiter* const the_waiter = new PosixWaiter;
    return *the_waiter;
}

DescriptorSource::~DescriptorSource() {
    if (source_.valid()) waiter().remove(source_);
}

WaitSource DescriptorSource::follow(int fd) {
    if (fd != fd_) {
        fd_ = fd;
        if (!source_.valid() && fd >= 0)
            source_ = waiter().add(fd);
        else
            waiter().set_descriptor(source_, fd);
    }
    return fd_ >= 0 ? source_ : WaitSource{};
}

}  // namespace pc::host::posix

namespace pc {

Waiter& host_waiter() {
    return host::posix::waiter();
}

}  // namespace pc
