// What the tools ask of the operating system, beside the C runtime's descriptors: one file per
// host (tools/lib/posix/, tools/lib/windows/), the same names in each. Text is UTF-8 throughout;
// a host whose own calls speak another encoding converts at the call. A failure comes back with
// the host's own words for it (strerror on POSIX, the system's message on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tools::host {

// The program's arguments as UTF-8 (Windows hands the C runtime a code page of its own), and the
// console set up for UTF-8 text. Called first thing in main.
std::vector<std::string> program_arguments(int argc, char** argv);

// An environment variable as UTF-8; false when it is not set.
bool environment(const char* name, std::string& value);

// A path the DOS path rules resolved ('/' between its components) in the host's own spelling.
std::string native_path(const std::string& path);

// `dir` and `name` joined with the host's separator.
std::string join(const std::string& dir, const std::string& name);

// The entries of `dir`, "." and ".." left out, in the order the host gives them.
bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string& error);

enum class EntryKind { none, file, directory, other };
// What bears the name; a link is not followed (it is "other").
EntryKind entry_kind(const std::string& path);
// Whether the path is a directory, following links.
bool is_directory(const std::string& path);

// Opens an existing plain file for reading: never waits (a FIFO bearing the name would wait for a
// writer), never follows a final link. The C runtime's descriptor, or -1 with `missing` set when
// nothing bears the name and `error` saying why otherwise.
int open_plain_file(const std::string& path, bool& missing, std::string& error);
// Reads at `offset`: the count, 0 at the end, -1. Where the descriptor's own position stands
// afterwards differs between hosts.
int64_t read_at(int fd, void* buffer, std::size_t count, int64_t offset);
bool file_size(int fd, int64_t& size);
bool set_file_size(int fd, int64_t size, std::string& error);
void close_file(int fd);

// The path made absolute, links resolved where the host has them; the path itself when it cannot.
std::string absolute_path(const std::string& path);
bool change_directory(const std::string& dir, std::string& error);
// Whether the host would start the file as a program.
bool can_run(const std::string& path);
// Whether new files can be made in the directory; `error` says why not.
bool can_write_directory(const std::string& dir, std::string& error);

// The local date and time of `t`, for any year a 64-bit time gives (where the host's own
// conversion stops short, the zone's offset at the nearest instant it converts is taken).
bool local_time(int64_t t, std::tm& local);

int64_t monotonic_ms();
void sleep_ms(int64_t ms);

}  // namespace tools::host
