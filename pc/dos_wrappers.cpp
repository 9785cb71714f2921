// The door's view of DOS: each wrapper loads the registers and goes through int 21h, so every hook
// on the vector sees the door's own calls as well; spawn, getenv and TextFile are what the DOS C
// runtime built on top.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"
#include "pc/dos_kernel.h"
#include "pc/machine_impl.h"

namespace pc {

const char* dos_default_comspec() {
    const MachineConfig& config = internal::core().config;
    if (!config.host_comspec_is_a_host_path && std::getenv("COMSPEC") != nullptr) return nullptr;
    const std::string& shell = config.default_comspec;
    return shell.empty() ? nullptr : shell.c_str();
}

}  // namespace pc

namespace pc::dos {
namespace {

Regs call(Regs& r) {
    int86(0x21, r);
    return r;
}

Regs with_ah(uint8_t ah) {
    Regs r;
    r.set_ah(ah);
    return r;
}

int result(const Regs& r) {
    return r.carry ? (r.ax != 0 ? r.ax : 1) : 0;
}

// The C runtime's errno values for a failed start.
constexpr int c_enoent = 2;
constexpr int c_e2big = 7;
constexpr int c_enoexec = 8;
constexpr int c_ebadf = 9;
constexpr int c_enomem = 12;
constexpr int c_eacces = 13;
constexpr int c_einval = 22;
constexpr int c_emfile = 24;

// What the C runtime made of DOS's error numbers.
int errno_from_dos(int dos_error) {
    switch (dos_error) {
        case error::file_not_found:
        case error::path_not_found:
            return c_enoent;
        case error::too_many_open_files:
            return c_emfile;
        case error::access_denied:
            return c_eacces;
        case error::invalid_handle:
            return c_ebadf;
        case 8:
            return c_enomem;  // insufficient memory
        case 10:
            return c_e2big;  // bad environment
        case 11:
            return c_enoexec;  // bad format
        default:
            return c_einval;
    }
}

// DOS passes arguments in the 128-byte command tail of the child's PSP: a count byte, the
// arguments each after a blank, and the CR.
constexpr std::size_t command_tail_limit = 126;

}  // namespace

void display_char(uint8_t ch) {
    Regs r = with_ah(0x02);
    r.set_dl(ch);
    call(r);
}

void set_vector(uint8_t n, Handler handler) {
    Regs r = with_ah(0x25);
    r.set_al(n);
    r.handler = handler;
    call(r);
}

Handler get_vector(uint8_t n) {
    Regs r = with_ah(0x35);
    r.set_al(n);
    return call(r).handler;
}

Date get_date() {
    Regs r = with_ah(0x2A);
    call(r);
    return Date{r.cx, r.dh(), r.dl(), r.al()};
}

Time get_time() {
    Regs r = with_ah(0x2C);
    call(r);
    return Time{r.ch(), r.cl(), r.dh(), r.dl()};
}

int open(const char* path, uint8_t mode, int& handle) {
    Regs r = with_ah(0x3D);
    r.set_al(mode);
    r.ptr = const_cast<char*>(path);
    call(r);
    if (r.carry) return result(r);
    handle = r.ax;
    return 0;
}

int close(int handle) {
    Regs r = with_ah(0x3E);
    r.bx = static_cast<uint16_t>(handle);
    return result(call(r));
}

int read(int handle, void* buffer, uint16_t count, uint16_t& got) {
    Regs r = with_ah(0x3F);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.ptr = buffer;
    call(r);
    got = r.carry ? 0 : r.ax;
    return result(r);
}

int write(int handle, const void* buffer, uint16_t count, uint16_t& put) {
    Regs r = with_ah(0x40);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.ptr = const_cast<void*>(buffer);
    call(r);
    put = r.carry ? 0 : r.ax;
    return result(r);
}

int seek(int handle, int32_t offset, uint8_t from, uint32_t& position) {
    Regs r = with_ah(0x42);
    r.set_al(from);
    r.bx = static_cast<uint16_t>(handle);
    const auto raw = static_cast<uint32_t>(offset);
    r.cx = static_cast<uint16_t>(raw >> 16);
    r.dx = static_cast<uint16_t>(raw);
    call(r);
    if (r.carry) return result(r);
    position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
    return 0;
}

void* allocate(std::size_t bytes) {
    const std::size_t paragraphs = (bytes + 15) / 16;
    if (paragraphs > 0xFFFF) return nullptr;
    Regs r = with_ah(0x48);
    r.bx = static_cast<uint16_t>(paragraphs);
    call(r);
    return r.carry ? nullptr : r.ptr;
}

void release(void* block) {
    if (block == nullptr) return;
    Regs r = with_ah(0x49);
    r.ptr2 = block;
    call(r);
}

int spawn(const char* path, const char* const* argv, int& error_number) {
    if (path == nullptr || argv == nullptr) {
        error_number = c_einval;
        return -1;
    }
    std::size_t tail = 0;
    for (const char* const* a = argv[0] != nullptr ? argv + 1 : argv; *a != nullptr; ++a) {
        tail += 1 + std::strlen(*a);
    }
    if (tail > command_tail_limit) {
        error_number = c_e2big;
        return -1;
    }
    // The program's own name is the path when the caller gave no argv[0].
    const char* const own_name[] = {path, nullptr};
    ExecParams params;
    params.argv = argv[0] != nullptr ? argv : own_name;

    Regs r = with_ah(0x4B);
    r.set_al(0x00);  // load and execute
    r.ptr = const_cast<char*>(path);
    r.ptr2 = &params;
    call(r);
    if (r.carry) {
        error_number = errno_from_dos(r.ax);
        return -1;
    }
    Regs code = with_ah(0x4D);
    call(code);
    return code.al();
}

const char* getenv(const char* name) {
    if (name == nullptr) return nullptr;
    // DOS always has a COMSPEC
    if (std::strcmp(name, "COMSPEC") == 0 && dos_default_comspec() != nullptr) return dos_default_comspec();
    return std::getenv(name);
}

// ---- TextFile

int TextFile::open(const char* path) {
    close();
    eof_ = false;
    have_ = at_ = 0;
    int handle = -1;
    const int e = dos::open(path, open_mode::read | open_mode::deny_none, handle);
    if (e != 0) return e;
    handle_ = handle;
    return 0;
}

void TextFile::close() {
    if (handle_ >= 0) dos::close(handle_);
    handle_ = -1;
    eof_ = true;
    have_ = at_ = 0;
}

// Refills the window; returns the bytes now available (0 at the end of the file or a Ctrl-Z,
// after which nothing more is read). A CR that ends the window keeps its place so that it can be
// paired with a LF from the next read.
int TextFile::fill() {
    if (handle_ < 0 || eof_) return have_ - at_;
    if (at_ > 0) {
        std::memmove(window_, window_ + at_, have_ - at_);
        have_ = static_cast<uint16_t>(have_ - at_);
        at_ = 0;
    }
    uint16_t got = 0;
    if (have_ < sizeof window_ &&
        dos::read(handle_, window_ + have_, static_cast<uint16_t>(sizeof window_ - have_), got) != 0) {
        got = 0;  // a read error ends the text the way the runtime's reads did
    }
    if (got == 0) eof_ = true;
    // Ctrl-Z ends the file: nothing behind it is ever seen.
    if (void* z = std::memchr(window_ + have_, 0x1A, got)) {
        got = static_cast<uint16_t>(static_cast<uint8_t*>(z) - (window_ + have_));
        eof_ = true;
    }
    have_ = static_cast<uint16_t>(have_ + got);
    return have_ - at_;
}

// The next character after CR LF translation, or -1 at the end.
int TextFile::next() {
    if (at_ >= have_ && fill() == 0) return -1;
    const uint8_t c = window_[at_++];
    if (c != '\r') return c;
    if (at_ >= have_ && fill() == 0) return '\r';  // a CR at the very end stays a CR
    if (window_[at_] == '\n') {
        ++at_;
        return '\n';
    }
    return '\r';
}

char* TextFile::gets(char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || handle_ < 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        const int c = next();
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n == 0 && size > 1 ? nullptr : buffer;
}

std::size_t TextFile::read(void* buffer, std::size_t count) {
    if (handle_ < 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t n = 0;
    while (n < count) {
        const int c = next();
        if (c < 0) break;
        out[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

}  // namespace pc::dos
