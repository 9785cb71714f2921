// Typed wrappers for the DOS services the door uses (int 21h and what the DOS C runtime gave on
// top of it). Each goes through int86, so the door's own hooks on 21h see every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/pc.h"

namespace pc::dos {

// DOS error numbers as AX carries them after a failed call.
namespace error {
constexpr int file_not_found = 2;
constexpr int path_not_found = 3;
constexpr int too_many_open_files = 4;
constexpr int access_denied = 5;
constexpr int invalid_handle = 6;
constexpr int sharing_violation = 32;
}  // namespace error

// Open modes of 3Dh: access in bits 0-2, sharing in bits 4-6.
namespace open_mode {
constexpr uint8_t read = 0x00;
constexpr uint8_t write = 0x01;
constexpr uint8_t read_write = 0x02;
constexpr uint8_t compatibility = 0x00;
constexpr uint8_t deny_all = 0x10;
constexpr uint8_t deny_write = 0x20;
constexpr uint8_t deny_read = 0x30;
constexpr uint8_t deny_none = 0x40;
}  // namespace open_mode

namespace seek_from {
constexpr uint8_t start = 0;
constexpr uint8_t current = 1;
constexpr uint8_t end = 2;
}  // namespace seek_from

void display_char(uint8_t ch);                // 02h
void set_vector(uint8_t n, Handler handler);  // 25h
Handler get_vector(uint8_t n);                // 35h

struct Date {
    uint16_t year;
    uint8_t month, day, weekday;
};
struct Time {
    uint8_t hour, minute, second, hundredths;
};
Date get_date();  // 2Ah
Time get_time();  // 2Ch

// Each returns 0 on success or the DOS error number.
int open(const char* path, uint8_t mode, int& handle);                     // 3Dh
int close(int handle);                                                     // 3Eh
int read(int handle, void* buffer, uint16_t count, uint16_t& got);         // 3Fh
int write(int handle, const void* buffer, uint16_t count, uint16_t& put);  // 40h
int seek(int handle, int32_t offset, uint8_t from, uint32_t& position);    // 42h

// Why the last 3Dh failed, for the sysop and never for the caller: the host path the DOS path
// came to (as far as it got; empty when it got nowhere, as on a drive that is not mapped) and the
// reason, in the host's own words when the host refused. Both empty after an open that succeeded.
struct OpenFailure {
    std::string host_path;
    std::string reason;
};
const OpenFailure& last_open_failure();

// 48h/49h: memory for the few buffers the door allocates once; nullptr when DOS has none.
void* allocate(std::size_t bytes);
void release(void* block);

// 4Bh load-and-execute, then 4Dh, as the C runtime's spawnv(P_WAIT, ...) gave it: returns the
// child's exit code, or -1 with `error_number` set to the C runtime's errno for a failed start
// (ENOENT 2, E2BIG 7, ENOEXEC 8, ENOMEM 12, EINVAL 22). argv ends with nullptr.
int spawn(const char* path, const char* const* argv, int& error_number);

// The environment block of the program (COMSPEC and friends); nullptr when unset.
const char* getenv(const char* name);

// The DOS C runtime's text mode on top of 3Dh/3Fh: CR LF reads as one LF, Ctrl-Z ends the file,
// and gets() fills a fixed window the way fgets does.
class TextFile {
  public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile() { close(); }

    // Opens read-only, deny none. Returns 0 or the DOS error number.
    int open(const char* path);
    void close();
    bool is_open() const { return handle_ >= 0; }

    // fgets: reads up to size - 1 characters, stops after a LF (which is kept), NUL-terminates.
    // Returns nullptr at end of file (or Ctrl-Z) with nothing read.
    char* gets(char* buffer, int size);
    // fread in text mode: up to `count` bytes after CR LF translation; 0 at end of file.
    std::size_t read(void* buffer, std::size_t count);

  private:
    int fill();
    int next();  // the next character after CR LF translation, -1 at the end
    int handle_ = -1;
    bool eof_ = false;
    uint8_t window_[512] = {};
    uint16_t have_ = 0;
    uint16_t at_ = 0;
};

}  // namespace pc::dos
