// The machine: boot, time, safe points, port dispatch, devices and modules, the end of the
// program. When the program waits and how the machine sleeps then is the idle policy's
// (pc/idle.cpp).
#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>

#include "pc/idle.h"
#include "pc/machine_impl.h"

namespace pc {

namespace {

// What one machine call costs in simulated time. An ISA port access took about a microsecond on
// the machines the door was written for and an INT a few; 250 ns keeps tight loops moving in
// virtual time while two timer readings a call apart can still see the same count (one count is
// 838 ns), as on the real chip.
constexpr int64_t call_cost_ns = 250;
// The host is read at most this often while the program works.
constexpr int64_t simulated_host_poll_interval_ns = 100'000;
// On the real clock a read of the host costs a system call or two (a send and a receive on a
// caller's connection, some microseconds each): every 100 us while the program writes a screenful
// that was a fifth of its time. A caller's key still reaches the machine within this of its
// arrival while the program works, and at once while it waits (the wait watches the lines).
constexpr int64_t real_time_host_poll_interval_ns = 1'000'000;

std::unique_ptr<Machine> current_machine;
bool host_restored = false;

// The machine's modules in the order they boot and shut down; the host bridge comes in before
// the last (the sysop's notices go out once the sysop's terminal has been put back).
const internal::Module* const modules_before_host[] = {
    &internal::com_ports_module, &internal::dos_exec_module, &internal::dos_files_module};
const internal::Module* const modules_after_host[] = {&internal::sysop_services_module};

}  // namespace

namespace internal {

// Brings everything up to machine time `now` (the clock read once by the caller: on the real clock
// a read is the dearest part of a safe point).
void bring_up_to_date(Machine::Impl& m, int64_t now) {
    if (m.pit.advance(now)) {
        // mode 2: OUT drops for one input clock and rises again at the reload; the rise is the edge
        internal::set_irq_line(0, false);
        internal::set_irq_line(0, true);
    }
    if (now < m.devices_due_ns) return;
    int64_t due = never_ns;
    for (internal::Device* d : m.devices) {
        if (now >= d->due_seen_ns) {
            d->advance(now);
            d->due_seen_ns = d->due_ns();
        }
        due = std::min(due, d->due_seen_ns);
    }
    m.devices_due_ns = due;
}

void bring_up_to_date(Machine::Impl& m) {
    bring_up_to_date(m, m.clock->now_ns());
}

// Something may have changed every device: each is advanced at the next safe point.
void wake_all(Machine::Impl& m) {
    for (internal::Device* d : m.devices) d->due_seen_ns = 0;
    m.devices_due_ns = 0;
}

// Each device has just read its host side (and caught up with what it read): what it says of
// itself now holds until the next access.
void take_dues(Machine::Impl& m) {
    int64_t due = never_ns;
    for (internal::Device* d : m.devices) {
        d->due_seen_ns = d->due_ns();
        due = std::min(due, d->due_seen_ns);
    }
    m.devices_due_ns = due;
}

void poll_host(Machine::Impl& m) {
    m.last_host_poll_ns = m.clock->now_ns();
    for (std::size_t i = 0; i < m.devices.size(); ++i) m.devices[i]->poll_host();
    take_dues(m);
}

// What every safe point ends with: interrupts the flag allows, then a pending break.
void deliver_and_break(Machine::Impl& m) {
    internal::deliver_pending();
    if (m.break_requested && m.hardware_depth == 0 && !m.in_break) {
        m.break_requested = false;
        struct InBreak {
            Machine::Impl& m;
            explicit InBreak(Machine::Impl& mm) : m(mm) { m.in_break = true; }
            ~InBreak() { m.in_break = false; }
        } guard{m};
        Regs regs;
        int86(0x23, regs);
    }
}

}  // namespace internal

namespace {

using internal::bring_up_to_date;
using internal::deliver_and_break;
using internal::wake_all;

// Before a register access the device catches up with the present; after it, it may have
// something to do sooner than it had.
void before_access(const Machine::Impl& m, internal::Device* owner) {
    // every access follows its safe point at once
    if (owner) owner->advance(m.safe_point_ns);
}
void after_access(Machine::Impl& m, internal::Device* owner) {
    if (!owner) return;
    owner->due_seen_ns = owner->due_ns();
    m.devices_due_ns = std::min(m.devices_due_ns, owner->due_seen_ns);
}

const Machine::Impl::PortRange* find_port(const Machine::Impl& m, uint16_t port) {
    // later mappings win, so a module can take over a range
    for (auto it = m.ports.rbegin(); it != m.ports.rend(); ++it)
        if (port >= it->first && port - it->first < it->count) return &*it;
    return nullptr;
}

void timer_read(Machine::Impl& m) {
    m.timer_read_in_run = true;
    internal::idle_poll();
}

void map_core_ports(Machine::Impl& m) {
    internal::map_ports(
        0x20, 2, &m.pic,
        [](void* d, uint16_t port) {
            internal::idle_poll();
            return static_cast<Pic8259*>(d)->read(static_cast<uint8_t>(port - 0x20));
        },
        [](void* d, uint16_t port, uint8_t value) {
            static_cast<Pic8259*>(d)->write(static_cast<uint8_t>(port - 0x20), value);
        });
    internal::map_ports(
        0x40, 4, &m.pit,
        [](void* d, uint16_t port) {
            Machine::Impl& core = internal::core();
            timer_read(core);
            return static_cast<Pit8254*>(d)->read(static_cast<uint8_t>(port - 0x40), core.safe_point_ns);
        },
        [](void* d, uint16_t port, uint8_t value) {
            static_cast<Pit8254*>(d)->write(static_cast<uint8_t>(port - 0x40), value,
                                            internal::core().safe_point_ns);
        });
}

}  // namespace

Machine::Impl::Impl(MachineConfig&& c) : config(std::move(c)) {
    if (!config.clock && !config.simulated_time)
        throw std::logic_error("pc: a machine on the real clock needs the host's clock (pc/host/clock.h)");
    clock = config.clock ? std::move(config.clock) : std::make_unique<SimulatedClock>(config.start);
    config.simulated_time = clock->simulated();
    host_poll_interval_ns =
        config.simulated_time ? simulated_host_poll_interval_ns : real_time_host_poll_interval_ns;
    internal::start_idle_policy(*this);
    pic.reset();
    pit.reset(clock->now_ns());
    video.reset();
    keyboard.reset();
    ansi.reset();
    vectors.fill(&internal::iret_routine);
    vectors[0x08] = &internal::bios_timer_routine;
    vectors[0x10] = &internal::bios_video_routine;
    vectors[0x16] = &internal::bios_keyboard_routine;
    vectors[0x21] = &internal::dos_routine;
    vectors[0x23] = &internal::dos_break_routine;
    // 0040:0049 video mode, 004A columns, 0084 rows - 1, as the BIOS sets them for mode 3
    bios_data[0x49] = BiosVideo::text_mode;
    bios_data[0x4A] = BiosVideo::cols;
    bios_data[0x84] = BiosVideo::rows - 1;
    // 0040:006C starts at the time of day the board started us at, as the BIOS counts it
    int hundredths = 0;
    const WallTime w = clock->wall(0, hundredths);
    const int64_t seconds = w.hour * 3600 + w.minute * 60 + w.second;
    const auto ticks = static_cast<uint32_t>(seconds * Pit8254::input_hz / 65536);
    for (int i = 0; i < 4; ++i) bios_data[0x6C + i] = static_cast<uint8_t>(ticks >> (8 * i));
}

Machine::Impl::~Impl() {
    internal::stop_idle_policy(*this);
}

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Machine::~Machine() {
    if (internal::booted_core == impl_.get()) internal::booted_core = nullptr;
}

Machine& Machine::boot(MachineConfig config) {
    internal::booted_core = nullptr;
    current_machine.reset();
    current_machine.reset(new Machine(std::move(config)));
    internal::booted_core = current_machine->impl_.get();
    host_restored = false;
    Impl& m = *current_machine->impl_;
    map_core_ports(m);
    for (const internal::Module* module : modules_before_host) module->boot(m.config);
    if (m.config.host) m.config.host->boot(m.config);
    for (const internal::Module* module : modules_after_host) module->boot(m.config);
    return *current_machine;
}

Machine& Machine::current() {
    if (!current_machine) throw std::logic_error("pc: no machine has been booted");
    return *current_machine;
}

bool Machine::booted() {
    return current_machine != nullptr;
}

void Machine::destroy() {
    internal::booted_core = nullptr;
    current_machine.reset();
}

int64_t Machine::now_ns() const {
    return impl_->clock->now_ns();
}

void Machine::advance(int64_t ns) {
    Impl& m = *impl_;
    const int64_t target = m.clock->now_ns() + ns;
    // the polls before the halt were no idle loop of the program's: it ran on in between
    internal::activity();
    bring_up_to_date(m);
    deliver_and_break(m);
    // The CPU is halted: time moves from event to event, and each one is served as it falls due.
    while (m.clock->now_ns() < target) {
        const int64_t now = m.clock->now_ns();
        internal::wait_until(m, std::min(internal::next_event_after(m, now), target));
        deliver_and_break(m);
    }
}

Pic8259& Machine::pic() {
    return impl_->pic;
}
Pit8254& Machine::pit() {
    return impl_->pit;
}
BiosVideo& Machine::video() {
    return impl_->video;
}
BiosKeyboard& Machine::keyboard() {
    return impl_->keyboard;
}

void Machine::push_key(uint8_t scan, uint8_t ch) {
    impl_->keyboard.push(scan, ch);
}
void Machine::request_break() {
    internal::request_break();
}

uint8_t Machine::cell_char(int row, int col) const {
    return static_cast<uint8_t>(impl_->video.cell(row, col));
}
uint8_t Machine::cell_attr(int row, int col) const {
    return static_cast<uint8_t>(impl_->video.cell(row, col) >> 8);
}
std::string Machine::row_text(int row) const {
    std::string text(BiosVideo::cols, ' ');
    for (int col = 0; col < BiosVideo::cols; ++col) text[col] = static_cast<char>(cell_char(row, col));
    return text;
}
void Machine::cursor(int& row, int& col) const {
    row = impl_->video.cursor_row();
    col = impl_->video.cursor_col();
}

const std::vector<PortAccess>& Machine::port_log() const {
    return impl_->port_log;
}
void Machine::clear_port_log() {
    impl_->port_log.clear();
}

const IdleStats& Machine::idle_stats() const {
    return impl_->idle_stats;
}

void Machine::wake_devices() {
    wake_all(*impl_);
}

void Machine::watch(WaitSource source) {
    if (!source.valid()) return;
    if (std::find(impl_->watched.begin(), impl_->watched.end(), source) == impl_->watched.end())
        impl_->watched.push_back(source);
}
void Machine::unwatch(WaitSource source) {
    std::erase(impl_->watched, source);
}

bool Machine::under_test() const {
    return impl_->under_test;
}
void Machine::set_under_test(bool on) {
    impl_->under_test = on;
}

uint8_t inb(uint16_t port) {
    internal::safe_point();
    Machine::Impl& m = internal::core();
    uint8_t value = 0xFF;
    if (const auto* range = find_port(m, port); range && range->read) {
        before_access(m, range->owner);
        value = range->read(range->device, port);
        after_access(m, range->owner);
    }
    if (m.config.log_ports) m.port_log.push_back({m.safe_point_ns, port, value, false});
    return value;
}

void outb(uint16_t port, uint8_t value) {
    internal::safe_point();
    Machine::Impl& m = internal::core();
    if (m.config.log_ports) m.port_log.push_back({m.safe_point_ns, port, value, true});
    if (const auto* range = find_port(m, port); range && range->write) {
        before_access(m, range->owner);
        range->write(range->device, port, value);
        after_access(m, range->owner);
    }
}

namespace {
// Real-mode addressing onto the one piece of memory the machine models: 0000:0400 .. 0000:04FF.
const uint8_t* bios_data_at(uint16_t segment, uint16_t offset) {
    const uint32_t linear = (static_cast<uint32_t>(segment) << 4) + offset;
    if (linear < 0x400 || linear >= 0x500) return nullptr;
    return &internal::core().bios_data[linear - 0x400];
}
uint8_t peek_byte(uint16_t segment, uint16_t offset) {
    const uint8_t* p = bios_data_at(segment, offset);
    return p ? *p : 0;
}

// 0040:006C, the BIOS tick count, and 0040:0070, its midnight flag.
constexpr uint32_t tick_count_first = 0x46C;
constexpr uint32_t tick_count_end = 0x471;

// Reading the BIOS data area is how programs watch the tick count: a poll. A program that reads
// the count itself (not an interrupt routine) counts ticks, and the machine must not sleep
// through one.
void peeked(uint16_t segment, uint16_t offset, uint32_t size) {
    const uint32_t linear = (static_cast<uint32_t>(segment) << 4) + offset;
    Machine::Impl& m = internal::core();
    if (linear < tick_count_end && linear + size > tick_count_first && m.hardware_depth == 0)
        m.tick_count_read_in_run = true;
    internal::idle_poll();
}
}  // namespace

uint8_t peek8(uint16_t segment, uint16_t offset) {
    internal::safe_point();
    peeked(segment, offset, 1);
    return peek_byte(segment, offset);
}

uint16_t peek16(uint16_t segment, uint16_t offset) {
    internal::safe_point();
    peeked(segment, offset, 2);
    return static_cast<uint16_t>(peek_byte(segment, offset) |
                                 peek_byte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

uint32_t peek32(uint16_t segment, uint16_t offset) {
    internal::safe_point();
    peeked(segment, offset, 4);
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | peek_byte(segment, static_cast<uint16_t>(offset + i));
    return value;
}

int utc_offset_minutes() {
    return internal::wall_time().utc_offset_minutes;
}

[[noreturn]] void end_program(int code) {
    if (current_machine) internal::flush_sysop_notices();
    if (current_machine && current_machine->under_test()) throw ProgramEnded{code};
    internal::restore_host();
    std::exit(code);
}

namespace internal {

Machine::Impl* booted_core = nullptr;

void no_machine() {
    throw std::logic_error("pc: no machine has been booted");
}

int64_t now_ns() {
    return core().clock->now_ns();
}

WallTime wall_time() {
    int hundredths = 0;
    const Machine::Impl& m = core();
    return m.clock->wall(m.clock->now_ns(), hundredths);
}

int wall_hundredths() {
    int hundredths = 0;
    const Machine::Impl& m = core();
    m.clock->wall(m.clock->now_ns(), hundredths);
    return hundredths;
}

void safe_point() {
    Machine::Impl& m = core();
    ++m.idle_stats.safe_points;
    int64_t now = m.safe_point_ns;
    if (m.config.simulated_time) {
        m.clock->spend(call_cost_ns);
        now = m.clock->now_ns();
    } else if (++m.safe_points_since_clock_read >= real_time_clock_read_interval) {
        m.safe_points_since_clock_read = 0;
        // held while an owed tick is served (the safe points between readings keep the held time)
        now = std::min(m.clock->now_ns(), m.time_held_ns);
    }
    m.safe_point_ns = now;
    // Most safe points find nothing due: no timer edge, no device event, no host poll, no wait.
    if (now < m.pit.due_ns() && now < m.devices_due_ns &&
        now - m.last_host_poll_ns < m.host_poll_interval_ns && !m.idle_pending) {
        deliver_and_break(m);
        return;
    }
    bring_up_to_date(m, now);
    if (m.idle_pending)
        idle_at_safe_point(m);
    else if (now - m.last_host_poll_ns >= m.host_poll_interval_ns)
        poll_host(m);
    deliver_and_break(m);
}

void map_ports(uint16_t first, uint16_t count, void* device, PortRead read, PortWrite write, Device* owner) {
    core().ports.push_back({first, count, device, read, write, owner});
}

void request_break() {
    if (current_machine) core().break_requested = true;
}

bool take_break_request() {
    Machine::Impl& m = core();
    const bool requested = m.break_requested;
    m.break_requested = false;
    return requested;
}

HostBridge* host_bridge() {
    return core().config.host.get();
}

void attach_device(Device* device) {
    device->due_seen_ns = 0;
    core().devices_due_ns = 0;
    auto& devices = core().devices;
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
}

void detach_device(Device* device) {
    if (!current_machine) return;
    std::erase(core().devices, device);
}

BiosKeyboard& keyboard() {
    return core().keyboard;
}
BiosVideo& video() {
    return core().video;
}

void restore_host() {
    if (host_restored) return;
    host_restored = true;
    for (const Module* module : modules_before_host) module->shutdown();
    if (current_machine && current_machine->impl().config.host)
        current_machine->impl().config.host->shutdown();
    for (const Module* module : modules_after_host) module->shutdown();
}

}  // namespace internal
}  // namespace pc
