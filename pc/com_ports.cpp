// The four serial ports of the board: a UART at each base, the line from the configuration behind
// it, and the interrupt wires into the 8259.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "pc/bios_video.h"
#include "pc/internal.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic8259.h"
#include "pc/uart16550.h"

namespace pc {

namespace {

struct PortWiring {
    uint16_t base;
    int irq;
};
constexpr PortWiring wiring[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};
constexpr int port_count = 4;

// While a line waits for its caller the machine is looked after this often (real time).
constexpr int64_t answer_poll_ns = 20'000'000;
// On the real clock the line is told of the characters of a burst at most this late, and the
// machine wakes that much less often while a fast line sends.
constexpr int64_t real_time_transmit_event_interval_ns = 1'000'000;

// While a line waits for its caller, the sysop's screen says where; the door's own screen
// comes back once the caller answers (or the wait gives up).
constexpr char waiting_notice_start[] = " Waiting for the caller: telnet ";
constexpr char waiting_notice_end[] = " ";
constexpr uint8_t waiting_notice_row = 12;
constexpr uint8_t waiting_notice_attribute = 0x1F;  // bright white on blue

class WaitingNotice {
  public:
    explicit WaitingNotice(const std::string& where) : saved_(internal::video()) {
        const std::string text = waiting_notice_start + where + waiting_notice_end;
        BiosVideo& video = internal::video();
        const int width = std::min<int>(static_cast<int>(text.size()), BiosVideo::cols);
        const int left = (BiosVideo::cols - width) / 2;
        for (int i = 0; i < width; ++i) {
            video.set_cursor(waiting_notice_row, static_cast<uint8_t>(left + i));
            video.write_char_attr(static_cast<uint8_t>(text[i]), waiting_notice_attribute, 1);
        }
        video.set_cursor(saved_.cursor_row(), saved_.cursor_col());
    }
    ~WaitingNotice() { internal::video().restore(saved_); }
    WaitingNotice(const WaitingNotice&) = delete;
    WaitingNotice& operator=(const WaitingNotice&) = delete;

  private:
    BiosVideo saved_;
};

class ComPort final : public internal::Device {
  public:
    ComPort(int index, const SerialConfig& config, bool real_time)
        : index_(index), uart_(config.model), line_(config.line.get()) {
        if (real_time) uart_.set_transmit_event_interval(real_time_transmit_event_interval_ns);
        uart_.connect_irq(&ComPort::irq_changed, this);
        uart_.program_as_board(config.baud);
        uart_.attach(line_);
        // what a host line reads before the program has set the port up waits in it (receiver_ready)
        if (line_ && line_->reads_a_host()) uart_.connect_receiver(false);
        if (line_) line_->set_wait_step(&ComPort::wait_for_caller);
    }

    Uart16550& uart() { return uart_; }
    Line* line() const { return line_; }
    int irq() const { return wiring[index_].irq; }
    uint16_t base() const { return wiring[index_].base; }

    static uint8_t read_port(void* device, uint16_t port) {
        auto* com = static_cast<ComPort*>(device);
        com->touch();
        const auto reg = static_cast<uint8_t>((port - com->base()) & 7);
        uint8_t value = com->uart_.read(reg);
        com->report_read(reg, value);
        return value;
    }

    static void write_port(void* device, uint16_t port, uint8_t value) {
        auto* com = static_cast<ComPort*>(device);
        com->touch();
        com->last_write_ns_ = internal::now_ns();
        const auto reg = static_cast<uint8_t>((port - com->base()) & 7);
        com->uart_.write(reg, value);
        com->report_write(reg);
    }

    // Device
    void advance(int64_t now_ns) override { uart_.advance(now_ns); }
    int64_t next_event_ns() const override { return uart_.next_event_ns(); }
    int64_t due_ns() const override { return uart_.due_ns(); }
    void poll_host() override;
    // the waiter found nothing to read: only what the UART has sent still goes out
    void host_quiet() override {
        if (!line_) return;
        line_->poll_host_output();
        uart_.advance(internal::now_ns());  // what the connection took may have raised CTS
    }
    WaitSource wait_source() const override { return line_ ? line_->wait_source() : WaitSource{}; }
    // What the UART has sent reaches the connection before the machine sleeps. Nothing is read
    // here: the sleep itself watches the line, and a byte read now would come after the
    // sleep's end was chosen.
    void before_idle() override {
        if (!line_) return;
        receiver_ready();
        line_->poll_host_output();
    }

    // The program has ended, but the chip goes on sending what its FIFO and shift register hold,
    // as it would on the board: a door that waited for THR empty still has its last character
    // on the way.
    void finish_sending() {
        constexpr int characters_in_flight = 16 + 1;
        int64_t now = internal::now_ns();
        for (int i = 0; i <= characters_in_flight; ++i) {
            if (uart_.read(uart_reg::lsr) & lsr::temt) return;
            now += uart_.char_time_ns();
            uart_.advance(now);
        }
    }

  private:
    // The program's first access of the port is when a listening line answers its caller. The
    // answer may take real time, so the chip is brought up to date after it.
    void touch() {
        if (touched_) return;
        touched_ = true;  // first, so that whatever runs while we wait cannot answer twice
        if (!line_) return;
        if (const std::string where = line_->answer_point(); !where.empty()) {
            WaitingNotice notice(where);
            line_->touch();
        } else {
            line_->touch();
        }
        answered_ = true;
        uart_.advance(internal::now_ns());
    }

    // What the caller typed before the door started, or while the line answered, waits in the
    // line until the program is ready to take it: its interrupt path is complete (received-data
    // interrupts on, OUT2, the IRQ unmasked at the 8259), or, for a program that polls the chip
    // with those interrupts off, once it has left the chip's registers alone for a while. By
    // then the driver has set the chip up and its resets (each reads RBR and forgets it) are
    // behind it. On the board that had answered already such a key would come a moment after the
    // door's start; on a host, the door's start-up takes host time (milliseconds on a loaded
    // machine), and a key dated any earlier was complete in RBR for a reset to discard.
    void receiver_ready() {
        if (!answered_ || receiver_ready_ || !line_->reads_a_host()) return;
        const bool interrupts = uart_.receive_interrupt_enabled();
        const bool path_complete =
            interrupts && uart_.interrupt_gate_open() && !(Machine::current().pic().imr() & (1u << irq()));
        const bool polls_a_set_up_chip =
            !interrupts && internal::now_ns() - last_write_ns_ >= polling_setup_ns;
        if (!path_complete && !polls_a_set_up_chip) return;
        receiver_ready_ = true;
        const int64_t now = internal::now_ns();
        uart_.advance(now);
        uart_.connect_receiver(true);
        uart_.line_input_arrived(now);
        uart_.advance(now);
    }

    // What a register access says of the program, for the machine's idle decision.
    //
    // A read that changed nothing is the program waiting, unless it told the program to act: LSR
    // with a character ready, IIR with an interrupt pending (a character to take: taken for a
    // wait, the next event would arrive on top of it).
    void report_read(uint8_t reg, uint8_t value) {
        const bool calls_for_action = (reg == uart_reg::lsr && (value & lsr::dr)) ||
                                      (reg == uart_reg::iir && !(value & iir::no_interrupt));
        if (calls_for_action || uart_.last_access_changed())
            internal::activity();
        else
            internal::idle_poll();
    }
    // A write that gives a register other than THR a new value (IER, FCR, LCR, MCR, SCR, the
    // divisor) is the program setting the chip up or switching its interrupts on to send what it
    // queued: work of its own. A byte for THR is activity (what usually follows is a wait for the
    // transmitter), and a write that changed nothing is no more than a poll.
    void report_write(uint8_t reg) {
        if (!uart_.last_access_changed())
            internal::idle_poll();
        else if (reg != uart_reg::thr || uart_.divisor_latch_access())
            internal::work();
        else
            internal::activity();
    }

    static void irq_changed(void* context, bool level);

    // Waiting for a caller inside the first port access: the clock, the console and a break keep
    // being served. Hanging up (the host hangs the line up while the machine is served here) or
    // a break ends the wait without a caller; the break stays requested for DOS to act on.
    static bool wait_for_caller(WaitSource listening) {
        host_waiter().wait_for(listening, answer_poll_ns);
        internal::idle_wait(0);
        if (internal::take_break_request()) {
            internal::request_break();
            return false;
        }
        return true;
    }

    int index_;
    Uart16550 uart_;
    Line* line_;  // owned by the machine's configuration
    bool touched_ = false;
    bool answered_ = false;                      // the first access, and a listening line's answer, are over
    bool receiver_ready_ = false;                // see receiver_ready
    int64_t last_write_ns_ = -polling_setup_ns;  // the program's last write to the port's registers
    // How long a program that polls the chip leaves its registers alone before it is taken for
    // reading them: longer than the machine's longest idle sleep (nine ticks), which may fall
    // inside the driver's reset, where a run of status reads looks like a wait.
    static constexpr int64_t polling_setup_ns = 1'000'000'000;
};

std::unique_ptr<ComPort> ports[port_count];
bool irq_levels[8] = {};

// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3. On the card, OUT2 switches the UART's driver onto
// the bus line; a card with OUT2 low leaves it alone. Two enabled drivers on one ISA line would
// fight; we take the OR, so an enabled port's request is never lost and a port whose OUT2 is low
// (as programs leave the port they do not use) never disturbs its neighbour.
void ComPort::irq_changed(void* context, bool) {
    const int irq = static_cast<ComPort*>(context)->irq();
    bool level = false;
    for (const auto& port : ports)
        if (port && port->irq() == irq && port->uart_.irq_output()) level = true;
    if (level == irq_levels[irq]) return;
    irq_levels[irq] = level;
    internal::set_irq_line(irq, level);
}

void ComPort::poll_host() {
    if (!line_) return;
    receiver_ready();
    // What the line held already moves at its own times; what it reads now is on the wire from
    // this moment on, not from the chip's last look at it: the receiver starts now and its
    // character time is the next event.
    const int64_t now = internal::now_ns();
    uart_.advance(now);
    line_->poll_host();
    uart_.line_input_arrived(now);
    uart_.advance(now);
}

void boot_com_ports(const MachineConfig& config) {
    // The machine keeps its configuration, and the lines in it, for its lifetime.
    const auto& serial = config.com;
    for (int i = 0; i < port_count; ++i) ports[i].reset();
    for (bool& level : irq_levels) level = false;
    for (int i = 0; i < port_count; ++i) {
        ports[i] = std::make_unique<ComPort>(i, serial[i], !config.simulated_time);
        internal::map_ports(ports[i]->base(), 8, ports[i].get(), &ComPort::read_port, &ComPort::write_port,
                            ports[i].get());
        internal::attach_device(ports[i].get());
    }
}

void shutdown_com_ports() {
    for (const auto& port : ports) {
        if (!port || !port->line()) continue;
        port->finish_sending();
        port->line()->poll_host();  // the last words still go out
    }
}

ComPort& port_for(int com) {
    if (com < 1 || com > port_count || !ports[com - 1])
        throw std::out_of_range("pc: no COM" + std::to_string(com));
    return *ports[com - 1];
}

}  // namespace

const internal::Module internal::com_ports_module{"com ports", boot_com_ports, shutdown_com_ports};

// Whoever holds the chip or the line can change them between two safe points.
Uart16550& Machine::uart(int com) {
    wake_devices();
    return port_for(com).uart();
}

Line* Machine::line(int com) {
    wake_devices();
    return port_for(com).line();
}

CallerLine com_caller(int com) {
    if (com < 1 || com > port_count || !ports[com - 1]) return {};
    const Line* line = ports[com - 1]->line();
    if (line == nullptr) return {};
    return {line->caller_address(), line->caller_terminal(), line->caller_charset()};
}

}  // namespace pc
