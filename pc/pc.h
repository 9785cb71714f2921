// The machine as the door sees it: I/O ports, the interrupt flag, software interrupts through the
// vector table, the BIOS data area and the end of the program. Door code calls nothing else of the
// host; everything below is carried out by the virtual PC (pc/machine.h).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct Regs;

// An interrupt vector: the routine that INT n (or IRQ n - 8) reaches.
using Handler = void (*)(Regs&);

// The register image of a software interrupt. AX..DX carry their 8-bit halves as accessors, so a
// call reads like its documentation (AH = function, AL = value). Buffers travel in `ptr` (DS:DX)
// and `ptr2` (ES:BX); a vector travels in `handler` (DS:DX of 25h, ES:BX of 35h).
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;  // CF: set by DOS on failure, AX then holds the error number
    bool zero = false;   // ZF: int 16h function 01h clears it when a key is waiting
    void* ptr = nullptr;
    void* ptr2 = nullptr;
    Handler handler = nullptr;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

// Port I/O. An unmapped port reads 0xFF and ignores writes.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

// The CPU's interrupt flag. Hardware interrupts are delivered only while it is set.
void cli();
void sti();
bool interrupts_enabled();

// INT n: clears the interrupt flag for the call and restores it on return, as the instruction does.
void int86(uint8_t n, Regs& regs);

// Continue in the routine that was installed before, the way a hook jumps to the old vector.
void chain(Handler previous, Regs& regs);

// The BIOS data area (segment 0x40): 0040:006C tick count, 0040:0070 midnight flag.
uint16_t peek16(uint16_t segment, uint16_t offset);
uint32_t peek32(uint16_t segment, uint16_t offset);
uint8_t peek8(uint16_t segment, uint16_t offset);

// End the program with an exit code. The host terminal is restored first.
[[noreturn]] void end_program(int code);

// Text that the local screen alone showed (a start-up failure, a drop file that could not be
// written back). With no sysop terminal the machine hands it on, line by line, to the host's
// standard error, unless that is the caller's line: a board's log then says why. Control
// characters other than LF are left out; an unended last line goes out when the program ends.
void sysop_notice(const char* text);

// How far the local time that DOS gives (2Ah, 2Ch) is ahead of UTC now, in minutes (negative west
// of Greenwich): DOS knows no time zone, the host does, and a log shared with other programs wants it.
int utc_offset_minutes();

// Appends `line` and a LF to the host's call log (QUARVEL_LOG) in one write, so that the nodes of
// a board can share one file without their lines running into each other. False when no log is
// kept or the write failed.
bool call_log(const char* line);
// Why the last call_log() could not write its line: the log's host path and the host's words
// ("/var/log/quarvel/calls.log: No such file or directory"). Empty when it wrote its line or no
// log is kept.
const char* call_log_failure();

// What is behind serial port `com` (1..4) on the host: "telnet", "connect", "socket", "stdio",
// "tty", "none", or "line" for one the host glue did not name.
const char* com_line_kind(int com);

// What the line behind serial port `com` (1..4) knows of its caller, for the call log; a field
// the line does not know is empty.
struct CallerLine {
    std::string address;   // the caller's end of the connection: "203.0.113.7:51234"
    std::string terminal;  // the terminal type the caller's client named, byte for byte as it came
    std::string charset;   // what the line speaks to the caller: "cp437" or "utf8"
};
CallerLine com_caller(int com);

}  // namespace pc
