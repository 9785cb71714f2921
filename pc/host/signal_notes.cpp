#include "pc/host/signal_notes.h"

#include "pc/host/console_device.h"
#include "pc/host/signals.h"
#include "pc/host_children.h"
#include "pc/internal.h"
#include "pc/machine.h"

namespace pc::host {
namespace {

// Every line behind a serial port loses its carrier.
void hang_up_lines() {
    Machine& machine = Machine::current();
    for (int com = 1; com <= 4; ++com)
        if (Line* line = machine.line(com)) line->hang_up();
}

}  // namespace

SignalNotes& signal_notes() {
    static SignalNotes notes;
    return notes;
}

HostChild*& running_child_program() {
    static HostChild* child = nullptr;
    return child;
}

void sysop_terminal_lost() {
    if (HostChild* child = running_child_program()) child->hang_up();
    internal::request_break();
}

void SignalActions::catch_up() {
    const SignalNotes& notes = signal_notes();
    seen_breaks_ = notes.breaks.load();
    seen_resizes_ = notes.resizes.load();
    seen_continues_ = notes.continues.load();
    seen_hang_ups_ = notes.hang_ups.load();
}

void SignalActions::act() {
    const SignalNotes& notes = signal_notes();
    if (const uint32_t n = notes.hang_ups.load(); n != seen_hang_ups_) {
        seen_hang_ups_ = n;
        hang_up_lines();
    }
    if (const uint32_t n = notes.breaks.load(); n != seen_breaks_) {
        seen_breaks_ = n;
        internal::request_break();
    }
    if (const uint32_t n = notes.continues.load(); n != seen_continues_) {
        seen_continues_ = n;
        resume_console();
    }
    if (const uint32_t n = notes.resizes.load(); n != seen_resizes_) {
        seen_resizes_ = n;
        redraw_console();
    }
}

}  // namespace pc::host
