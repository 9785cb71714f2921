// The hot paths of the virtual PC and the door kit on the simulated clock: what decides how fast
// the test suite runs and how much host CPU a busy door needs. Each benchmark checks, outside
// its timed loop, that the work arrived where it was sent, and fails rather than report a figure
// for work that did not happen.
//   bench_machine [Google Benchmark options, e.g. --benchmark_filter=uart]
#include "pc/machine.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/dos.h"
#include "pc/host/line/stream_line.h"
#include "pc/host/line/telnet_codec.h"
#include "pc/host/terminal_screen.h"
#include "pc/pc.h"
#include "pc/uart16550.h"
#include "support/test_line.h"
#include "tests/support/door_reset.h"

namespace {

constexpr int64_t ms = 1'000'000;
constexpr int64_t s = 1'000 * ms;
constexpr uint32_t line_baud = 115200;

constexpr uint16_t com1_thr = 0x3F8, com1_rbr = 0x3F8, com1_fcr = 0x3FA, com1_lsr = 0x3FD;
constexpr uint8_t lsr_dr = 0x01, lsr_thre = 0x20, lsr_temt = 0x40;
constexpr uint8_t fcr_enable = 0x01;

// A fresh simulated machine with a scripted caller on COM1 at `baud`, as the tests boot it.
pc::Machine& boot_machine(uint32_t baud = line_baud) {
    pc::MachineConfig config;
    config.simulated_time = true;
    config.com[0].line = std::make_unique<pc::TestLine>();
    config.com[0].baud = baud;
    pc::Machine& machine = pc::Machine::boot(std::move(config));
    machine.set_under_test(true);
    return machine;
}

// Printable text in no short pattern, lines of `line_length` ended by CR LF.
std::string text_of(std::size_t size, std::size_t line_length = 78) {
    std::string text;
    text.reserve(size);
    uint32_t seed = 12345;
    while (text.size() < size) {
        if (text.size() % (line_length + 2) == line_length) {
            text += "\r\n";
            continue;
        }
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>('!' + (seed >> 16) % 94);
    }
    text.resize(size);
    return text;
}

std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// ---- DOS 02h through the ANSI console driver into BIOS video memory ----

// A screenful of the door's kind of ANSI: a cursor position, colours and a cleared line end for
// every row, words in alternating colours.
std::string ansi_screen() {
    std::string text;
    char sequence[32];
    for (int row = 1; row <= 24; ++row) {
        std::snprintf(sequence, sizeof sequence, "\x1b[%d;1H\x1b[K", row);
        text += sequence;
        for (int word = 0; word < 8; ++word) {
            std::snprintf(sequence, sizeof sequence, "\x1b[%d;3%d;4%dm", word % 2, (row + word) % 8,
                          word % 3 == 0 ? 4 : 0);
            text += sequence;
            text += "QUARVEL";
            text += "\x1b[0m ";
        }
        text += "\x1b[s\x1b[2C*\x1b[u";
    }
    // not the last column: a character there would scroll the screen
    text += "\x1b[1;37;44m\x1b[25;79HZ";
    return text;
}

void dos_console_output(benchmark::State& state) {
    const bool with_ansi = state.range(0) != 0;
    pc::Machine& machine = boot_machine();
    // plain text scrolls: the last full line ends up on the row above the cursor
    const std::string text = with_ansi ? ansi_screen() : text_of(24 * 80 * 4);
    for (auto _ : state) {
        for (char c : text) pc::dos::display_char(static_cast<uint8_t>(c));
        benchmark::ClobberMemory();
    }
    bool arrived = false;
    if (with_ansi) {
        arrived = machine.cell_char(24, 78) == 'Z' && machine.cell_attr(24, 78) == 0x1F &&
                  machine.row_text(0).substr(0, 7) == "QUARVEL" && machine.cell_char(0, 66) == '*';
    } else {
        const std::size_t last_line_end = text.rfind("\r\n");
        const std::size_t last_line_start = text.rfind("\r\n", last_line_end - 1) + 2;
        arrived =
            trimmed(machine.row_text(23)) == text.substr(last_line_start, last_line_end - last_line_start);
    }
    if (!arrived) state.SkipWithError("the text did not reach the screen");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(with_ansi ? "full of SGR and cursor sequences" : "plain text, scrolling");
}
BENCHMARK(dos_console_output)->ArgName("ansi")->Arg(0)->Arg(1);

// ---- the UART model at 115200 baud ----

// Virtual seconds that passed per host second, as a counter.
benchmark::Counter virtual_seconds_per_second(int64_t virtual_ns) {
    return benchmark::Counter(static_cast<double>(virtual_ns) / 1e9, benchmark::Counter::kIsRate);
}
benchmark::Counter host_time_per_item(int64_t items) {
    return benchmark::Counter(static_cast<double>(items),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The program writes THR whenever LSR shows it empty, the way a door sends without its
// interrupt routine; the timer keeps ticking meanwhile.
void uart_transmit(benchmark::State& state) {
    pc::Machine& machine = boot_machine();
    pc::TestLine& line = test_line(machine, 1);
    const std::string text = text_of(1024);
    std::size_t sent = 0;
    const int64_t start_ns = machine.now_ns();
    for (auto _ : state) {
        line.clear_sent();
        for (char c : text) {
            while ((pc::inb(com1_lsr) & lsr_thre) == 0) {
            }
            pc::outb(com1_thr, static_cast<uint8_t>(c));
        }
        while ((pc::inb(com1_lsr) & lsr_temt) == 0) {
        }
        sent += line.sent().size();
    }
    const int64_t virtual_ns = machine.now_ns() - start_ns;
    if (line.received() != text || sent != static_cast<std::size_t>(state.iterations()) * text.size())
        state.SkipWithError("the line did not receive what THR was given");
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.counters["host_per_char"] = host_time_per_item(static_cast<int64_t>(sent));
    state.counters["virtual_s_per_s"] = virtual_seconds_per_second(virtual_ns);
}
BENCHMARK(uart_transmit);

// The caller sends a block at once; the program polls LSR for data ready and reads RBR, each
// byte arriving a character time after the one before. The FIFO is on (trigger level 1), as a
// program that reads a 16550A at this rate has it.
void uart_receive(benchmark::State& state) {
    pc::Machine& machine = boot_machine();
    pc::TestLine& line = test_line(machine, 1);
    pc::outb(com1_fcr, fcr_enable);
    const std::string text = text_of(1024);
    // the block takes 1024 character times; a lost byte would leave the loop waiting for ever
    const int64_t block_limit_ns = 2 * static_cast<int64_t>(text.size()) * machine.uart(1).char_time_ns();
    std::string got;
    got.reserve(text.size());
    std::size_t received = 0;
    bool all_received = true;
    const int64_t start_ns = machine.now_ns();
    for (auto _ : state) {
        line.send(text);
        got.clear();
        const int64_t deadline_ns = machine.now_ns() + block_limit_ns;
        while (got.size() < text.size() && machine.now_ns() < deadline_ns) {
            if (pc::inb(com1_lsr) & lsr_dr) got += static_cast<char>(pc::inb(com1_rbr));
        }
        received += got.size();
        all_received = all_received && got == text;
        if (!all_received) break;
    }
    const int64_t virtual_ns = machine.now_ns() - start_ns;
    if (!all_received) state.SkipWithError("RBR did not give what the caller sent");
    state.SetItemsProcessed(static_cast<int64_t>(received));
    state.counters["host_per_char"] = host_time_per_item(static_cast<int64_t>(received));
    state.counters["virtual_s_per_s"] = virtual_seconds_per_second(virtual_ns);
}
BENCHMARK(uart_receive);

// ---- the door's whole output path ----

// The door as start-up leaves it for an ANSI caller on COM1 at 115200 baud: the serial driver
// open with every hook installed, the local screen mirrored.
class DoorCall {
  public:
    DoorCall() : machine_(boot_machine()) {
        reset_door_modules();
        start_ansi_call_on_com1(drop_image_);
    }
    DoorCall(const DoorCall&) = delete;
    DoorCall& operator=(const DoorCall&) = delete;

    bool open() const { return serial_port.open == 1; }
    pc::Machine& machine() { return machine_; }
    pc::TestLine& caller() { return test_line(machine_, 1); }

    // Until the queue is empty and the caller has `bytes` in all. The driver is done with a text
    // once its last bytes are in the UART's FIFO, up to 16 characters before they are on the line.
    bool drain(std::size_t bytes) {
        pc::TestLine& line = caller();
        return machine_.advance_until(
            [&] { return door_serial_tx_count() == 0 && line.sent().size() >= bytes; }, 60 * s, ms / 4);
    }

  private:
    pc::Machine& machine_;
    std::string drop_image_;
};

// A text through door_puts: the local copy on the screen, the transmit queue (waiting for room
// once a text is longer than the queue), the door's interrupt routine refilling the FIFO, and the
// line. The machine runs until the last byte has gone out.
void door_output(benchmark::State& state) {
    DoorCall call;
    if (!call.open()) {
        state.SkipWithError("the serial driver did not open");
        return;
    }
    const std::string text = text_of(static_cast<std::size_t>(state.range(0)));
    std::size_t received = 0;
    bool drained = true;
    const int64_t start_ns = call.machine().now_ns();
    for (auto _ : state) {
        call.caller().clear_sent();
        // a sysop at the keyboard: the inactivity time-out must not cut a long run short
        door_idle_reset();
        door_puts(text.c_str());
        drained = call.drain(text.size()) && drained;
        received += call.caller().sent().size();
    }
    const int64_t virtual_ns = call.machine().now_ns() - start_ns;
    const std::size_t expected = static_cast<std::size_t>(state.iterations()) * text.size();
    if (!drained || received != expected || call.caller().received() != text || door_state.exit_requested)
        state.SkipWithError("the caller did not receive the text");
    state.SetBytesProcessed(static_cast<int64_t>(received));
    state.counters["virtual_s_per_s"] = virtual_seconds_per_second(virtual_ns);
}
BENCHMARK(door_output)->ArgName("bytes")->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The door's output path alone: a text of 4000 bytes into the empty queue, as the door refills it
// once the wrap rule's pause has found it empty. The interrupt routine takes bytes from the queue
// as the line sends them; nothing waits for room. Between two texts (not timed) the line sends
// what is left and the queue starts again at its first slot.
void door_output_refill(benchmark::State& state) {
    DoorCall call;
    if (!call.open()) {
        state.SkipWithError("the serial driver did not open");
        return;
    }
    const std::string text = text_of(4000);
    std::size_t received = 0;
    bool drained = true;
    for (auto _ : state) {
        door_idle_reset();
        door_puts(text.c_str());
        state.PauseTiming();
        drained = call.drain(text.size()) && drained;
        received += call.caller().sent().size();
        call.caller().clear_sent();
        door_serial_flush_tx();
        state.ResumeTiming();
    }
    const std::size_t expected = static_cast<std::size_t>(state.iterations()) * text.size();
    if (!drained || received != expected || door_state.exit_requested)
        state.SkipWithError("the caller did not receive the text");
    state.SetBytesProcessed(static_cast<int64_t>(received));
}
BENCHMARK(door_output_refill)->Unit(benchmark::kMillisecond);

// ---- virtual time itself: a door waiting at a prompt ----

// The caller's key comes ten virtual seconds after the door started to wait for it; meanwhile
// the timer ticks, the door's tick hook supervises, and the wait loop polls. What counts is how
// many virtual seconds of that pass per host second.
void idle_at_prompt(benchmark::State& state) {
    constexpr int64_t wait_ns = 10 * s;
    // well inside the caller's hour, and the same day
    constexpr int64_t fresh_call_after_ns = 20 * 60 * s;
    auto call = std::make_unique<DoorCall>();
    int64_t waited_ns = 0;
    bool every_key_arrived = call->open();
    for (auto _ : state) {
        if (call->machine().now_ns() > fresh_call_after_ns) {
            state.PauseTiming();
            call.reset();
            call = std::make_unique<DoorCall>();
            every_key_arrived = every_key_arrived && call->open();
            state.ResumeTiming();
        }
        const int64_t start_ns = call->machine().now_ns();
        call->caller().send_at(start_ns + wait_ns, "k");
        const uint16_t key = door_wait_key();
        benchmark::DoNotOptimize(key);
        const int64_t waited = call->machine().now_ns() - start_ns;
        waited_ns += waited;
        every_key_arrived = every_key_arrived && key == 'k' && waited >= wait_ns;
    }
    if (!every_key_arrived || door_state.exit_requested)
        state.SkipWithError("the wait did not end with the caller's key");
    state.SetItemsProcessed(state.iterations());
    state.counters["virtual_s_per_s"] = virtual_seconds_per_second(waited_ns);
    state.SetLabel("items are keys, each after 10 s of waiting");
}
BENCHMARK(idle_at_prompt)->Unit(benchmark::kMicrosecond);

// ---- telnet input on a caller's connection ----

// What a telnet client sends while a caller types and pastes: text with CR NUL and CR LF line
// ends, doubled 0xFF and the odd no-operation command. `data_bytes` is what the door must get.
struct TelnetInput {
    std::string wire;
    std::size_t data_bytes = 0;
};

TelnetInput telnet_input(std::size_t wire_size) {
    TelnetInput input;
    const std::string text = text_of(wire_size, 60);
    std::size_t i = 0;
    while (input.wire.size() < wire_size) {
        const char c = text[i++ % text.size()];
        if (c == '\r') {
            // CR LF, or the CR NUL a client sends for a bare Return: one CR for the door
            input.wire += (i % 3 == 0) ? std::string("\r\0", 2) : std::string("\r\n");
            ++input.data_bytes;
            ++i;  // the LF of the text is spent
        } else if (i % 97 == 0) {
            input.wire += "\xFF\xFF";  // a 0xFF in the data
            ++input.data_bytes;
        } else if (i % 251 == 0) {
            input.wire += "\xFF\xF1";  // IAC NOP
        } else {
            input.wire += c;
            ++input.data_bytes;
        }
    }
    return input;
}

// A telnet line on a socket pair: the client's bytes go in at one end; the line reads them at a
// host poll, takes the telnet commands out, turns the line ends into CR and hands the UART its
// bytes. Options replies would come back, but a NOP asks for none.
void telnet_line_input(benchmark::State& state) {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    const int client_fd = fds[1];
    pc::StreamOptions options;
    options.telnet = true;
    options.terminal.drop_key_sequences = true;
    options.terminal.del_as_backspace = true;
    {
        pc::StreamLine line(fds[0], fds[0], options, true);
        const TelnetInput input = telnet_input(static_cast<std::size_t>(state.range(0)));
        std::size_t delivered = 0;
        bool whole = true;
        for (auto _ : state) {
            std::size_t written = 0;
            while (written < input.wire.size()) {
                const ssize_t n =
                    ::write(client_fd, input.wire.data() + written, input.wire.size() - written);
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            std::size_t got = 0;
            uint8_t byte = 0;
            // a block larger than the line's input high water takes more than one poll
            for (int poll = 0; poll < 8 && got < input.data_bytes; ++poll) {
                line.poll_host();
                while (line.receive(byte)) ++got;
            }
            benchmark::DoNotOptimize(byte);
            delivered += got;
            whole = whole && written == input.wire.size() && got == input.data_bytes;
        }
        if (!whole || !line.dcd()) state.SkipWithError("the line did not deliver the caller's data");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.wire.size()));
        state.counters["data_bytes_per_second"] = benchmark::Counter(
            static_cast<double>(delivered), benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1024);
    }
    ::close(client_fd);
}
// A key at a time as a caller types, and a block as a caller pastes.
BENCHMARK(telnet_line_input)->ArgName("wire_bytes")->Arg(1)->Arg(4000);

// The telnet codec alone on each engine the build has, the same input in reads of `wire_bytes`:
// our own engine beside libtelnet's in one run.
void telnet_codec_input(benchmark::State& state, pc::TelnetEngineMaker engine) {
    const TelnetInput input = telnet_input(4000);
    const auto* wire = reinterpret_cast<const uint8_t*>(input.wire.data());
    const auto piece = static_cast<std::size_t>(state.range(0));
    pc::TelnetCodec codec(engine);
    std::string data;
    data.reserve(input.wire.size());
    bool whole = true;
    for (auto _ : state) {
        data.clear();
        for (std::size_t at = 0; at < input.wire.size(); at += piece)
            codec.receive(wire + at, std::min(piece, input.wire.size() - at), data);
        benchmark::DoNotOptimize(data.data());
        // the line ends are the caller terminal's to fold; the codec keeps them as they came
        whole = whole && data.size() >= input.data_bytes && data.size() < input.wire.size();
    }
    if (!whole) state.SkipWithError("the codec did not pass the caller's data on");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.wire.size()));
}
BENCHMARK_CAPTURE(telnet_codec_input, built_in, pc::built_in_telnet_engine)
    ->ArgName("wire_bytes")
    ->Arg(1)
    ->Arg(4000);
#if defined(QUARVEL_LIBTELNET)
BENCHMARK_CAPTURE(telnet_codec_input, libtelnet, pc::libtelnet_engine)
    ->ArgName("wire_bytes")
    ->Arg(1)
    ->Arg(4000);
#endif

// ---- the host console's frame ----

using Cells = pc::host::ScreenRenderer::Cells;

// A screen of coloured text with box-drawing characters, as a door's screens look, shifted by
// `offset` so that every frame differs from the one before in every cell.
Cells screen_of(int offset) {
    Cells cells{};
    constexpr uint8_t attributes[] = {0x07, 0x0E, 0x1F, 0x0C, 0x8A, 0x70};
    for (int row = 0; row < pc::host::ScreenRenderer::rows; ++row) {
        for (int col = 0; col < pc::host::ScreenRenderer::cols; ++col) {
            const int n = row + offset + col;
            const auto ch = static_cast<uint8_t>(col % 20 == 0 ? 0xB3 : 'A' + n % 26);
            const uint8_t attribute = attributes[(row + offset + col / 8) % 6];
            cells[row * pc::host::ScreenRenderer::cols + col] = static_cast<uint16_t>(attribute << 8 | ch);
        }
    }
    return cells;
}

// Turns the next frame into terminal output: every cell changed (a scroll, a cleared screen), or
// one row (a line the caller types, the status row's clock).
void console_frame(benchmark::State& state) {
    const bool whole_screen = state.range(0) != 0;
    pc::host::ScreenRenderer renderer;
    Cells frames[2] = {screen_of(0), screen_of(1)};
    if (!whole_screen) {
        frames[1] = frames[0];
        for (int col = 0; col < 60; ++col)
            frames[1][12 * 80 + col] = static_cast<uint16_t>(0x0F00 | ('a' + col % 26));
    }
    std::string out;
    renderer.render(frames[0], 0, 0, out);
    std::size_t bytes = 0;
    std::size_t smallest_frame = std::string::npos;
    int frame = 1;
    for (auto _ : state) {
        out.clear();
        renderer.render(frames[frame], 12, frame ? 60 : 0, out);
        benchmark::DoNotOptimize(out.data());
        bytes += out.size();
        smallest_frame = std::min(smallest_frame, out.size());
        frame ^= 1;
    }
    // every changed cell is at least its character on the terminal
    const std::size_t changed_cells = whole_screen ? 25 * 80 : 60;
    if (smallest_frame < changed_cells) state.SkipWithError("a frame left changed cells out");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(whole_screen ? "items are frames, all 2000 cells changed"
                                : "items are frames, one row of 60 cells changed");
}
BENCHMARK(console_frame)->ArgName("whole_screen")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
