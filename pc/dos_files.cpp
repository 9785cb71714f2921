// DOS's file services (3Dh, 3Eh, 3Fh, 40h, 42h) and its memory (48h, 49h).
//
// Sharing modes hold across processes, the way SHARE made them hold across machines on a network:
// every open file carries byte-range locks at offsets far beyond any real data, one byte each for
// "open for reading", "open for writing", "denies reading", "denies writing" and "compatibility
// mode". They are the host's locks of an open file, so they belong to the open file and not to the
// process, vanish with it, and a child started later never inherits them. One lock open per file
// and process carries the union of that process's opens; conflicts inside the process are decided
// from the handle table, conflicts with other processes from the other locks on the file. The rules
// are DOS's, written here once; every host only lends its byte locks.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "pc/dos.h"
#include "pc/dos_kernel.h"
#include "pc/host_files.h"
#include "pc/internal.h"

namespace pc {
namespace {

namespace error = dos::error;
constexpr int invalid_function = 1;
constexpr int insufficient_memory = 8;
constexpr int invalid_block = 9;
constexpr int invalid_access_code = 12;

// DOS gives every process 20 handles; 0-4 start as the standard devices, and like every other
// handle each is handed out again once closed (the lowest free one first), which is how a DOS
// program sends its standard output into a file.
constexpr int handle_count = 20;

enum Access : uint8_t { access_read = 1, access_write = 2 };

// The marker bytes, at the top of the offset range where no file has data. Offsets are 64-bit on
// every host, so doors built for any of them lock the same bytes.
constexpr int64_t marker_base = std::numeric_limits<int64_t>::max() - 8;
enum Marker : uint8_t {
    marker_reading = 1 << 0,
    marker_writing = 1 << 1,
    marker_denies_reading = 1 << 2,
    marker_denies_writing = 1 << 3,
    marker_compatibility = 1 << 4,
};
constexpr int marker_count = 5;

struct SharedFile {
    FileIdentity identity;
    std::unique_ptr<HostFile> lock_file;
    uint8_t markers = 0;  // the union held on lock_file
    int opens = 0;
};

enum class Kind : uint8_t { closed, console_in, console_out, null_device, file };

struct Handle {
    Kind kind = Kind::closed;
    std::unique_ptr<HostFile> file;
    uint8_t access = 0;   // Access bits
    uint8_t sharing = 0;  // bits 4-6 of the open mode
    std::shared_ptr<SharedFile> shared;
};

struct DosFiles {
    std::array<Handle, handle_count> handles{};
    std::map<void*, uint32_t> blocks;  // 48h blocks and their size in paragraphs
    uint32_t memory_paragraphs = 0;    // what DOS may hand out in all
    uint32_t used_paragraphs = 0;
    uint16_t next_segment = 0x1000;
    dos::OpenFailure last_open_failure;
};

DosFiles& files() {
    static DosFiles state;
    return state;
}

void close_handle(Handle& h);

void reset_files(const MachineConfig& config) {
    DosFiles& s = files();
    // The previous machine's files go without touching their locks: after a fork the lock
    // opens are shared with the parent, whose locks a changed union would take away.
    for (Handle& h : s.handles) h = Handle{};
    s.last_open_failure = {};
    s.handles[0].kind = Kind::console_in;
    s.handles[1].kind = Kind::console_out;
    s.handles[2].kind = Kind::console_out;
    s.handles[3].kind = Kind::null_device;  // AUX and PRN are not modelled
    s.handles[4].kind = Kind::null_device;
    for (auto& [block, size] : s.blocks) delete[] static_cast<uint8_t*>(block);
    s.blocks.clear();
    s.used_paragraphs = 0;
    s.memory_paragraphs = static_cast<uint32_t>(config.dos_memory_bytes / 16);
}

void fail(Regs& r, int dos_error) {
    r.carry = true;
    r.ax = static_cast<uint16_t>(dos_error);
}

void succeed(Regs& r, uint16_t ax) {
    r.carry = false;
    r.ax = ax;
}

int dos_error_from_host(HostError e) {
    switch (e) {
        case HostError::not_found:
            return error::file_not_found;
        case HostError::path_not_found:
            return error::path_not_found;
        case HostError::too_many_open:
            return error::too_many_open_files;
        default:
            return error::access_denied;
    }
}

uint8_t deny_bits(uint8_t sharing) {
    switch (sharing) {
        case dos::open_mode::deny_all:
            return access_read | access_write;
        case dos::open_mode::deny_write:
            return access_write;
        case dos::open_mode::deny_read:
            return access_read;
        default:
            return 0;
    }
}

uint8_t markers_of(uint8_t access, uint8_t sharing) {
    uint8_t m = 0;
    if (access & access_read) m |= marker_reading;
    if (access & access_write) m |= marker_writing;
    if (sharing == dos::open_mode::compatibility) return m | marker_compatibility;
    const uint8_t deny = deny_bits(sharing);
    if (deny & access_read) m |= marker_denies_reading;
    if (deny & access_write) m |= marker_denies_writing;
    return m;
}

// Two opens of one file by the same process. Compatibility mode shares with itself inside a
// process and with nothing else.
bool conflict_in_process(const Handle& a, uint8_t access, uint8_t sharing) {
    const bool a_compat = a.sharing == dos::open_mode::compatibility;
    const bool b_compat = sharing == dos::open_mode::compatibility;
    if (a_compat || b_compat) return a_compat != b_compat;
    return (access & deny_bits(a.sharing)) != 0 || (a.access & deny_bits(sharing)) != 0;
}

// Whether any other open of the file holds a lock on the marker byte.
bool held_elsewhere(HostFile& lock_file, int marker_index) {
    return lock_file.locked_elsewhere(marker_base + marker_index);
}

// Moves the locks on `file` to the union `wanted`; false when a lock could not be taken (a
// foreign lock covers the byte), with the locks back at what they were.
bool apply_markers(SharedFile& file, uint8_t wanted) {
    const uint8_t before = file.markers;
    for (int i = 0; i < marker_count; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1 << i);
        if ((wanted & bit) && !(before & bit) && !file.lock_file->lock_shared(marker_base + i)) {
            for (int j = 0; j < i; ++j) {
                const uint8_t b = static_cast<uint8_t>(1 << j);
                if ((wanted & b) && !(before & b)) file.lock_file->unlock(marker_base + j);
            }
            return false;
        }
    }
    for (int i = 0; i < marker_count; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1 << i);
        if (!(wanted & bit) && (before & bit)) file.lock_file->unlock(marker_base + i);
    }
    file.markers = wanted;
    return true;
}

int index_of(Marker m) {
    return std::countr_zero(static_cast<unsigned>(m));
}

// Whether another process's opens forbid this one (or this one forbids theirs).
bool conflict_elsewhere(const SharedFile& file, uint8_t access, uint8_t sharing) {
    auto held = [&](Marker m) { return held_elsewhere(*file.lock_file, index_of(m)); };
    if (sharing == dos::open_mode::compatibility) {
        // compatibility mode denies everything to other processes
        return held(marker_reading) || held(marker_writing) || held(marker_compatibility);
    }
    const uint8_t deny = deny_bits(sharing);
    if (held(marker_compatibility)) return true;
    if ((access & access_read) && held(marker_denies_reading)) return true;
    if ((access & access_write) && held(marker_denies_writing)) return true;
    if ((deny & access_read) && held(marker_reading)) return true;
    if ((deny & access_write) && held(marker_writing)) return true;
    return false;
}

uint8_t union_of_opens(const SharedFile& file, const Handle* except) {
    uint8_t m = 0;
    for (const Handle& h : files().handles) {
        if (&h != except && h.kind == Kind::file && h.shared.get() == &file) {
            m |= markers_of(h.access, h.sharing);
        }
    }
    return m;
}

void close_handle(Handle& h) {
    if (h.kind == Kind::file) {
        std::shared_ptr<SharedFile> shared = std::move(h.shared);
        h = Handle{};
        if (shared && --shared->opens > 0) apply_markers(*shared, union_of_opens(*shared, nullptr));
    }
    h = Handle{};
}

std::shared_ptr<SharedFile> shared_file_for(const FileIdentity& identity) {
    for (const Handle& h : files().handles) {
        if (h.kind == Kind::file && h.shared->identity == identity) return h.shared;
    }
    return nullptr;
}

// The open mode's access (bits 0-2) and sharing mode (bits 4-6); false for a mode DOS refuses.
bool access_and_sharing(uint8_t mode, uint8_t& access, uint8_t& sharing) {
    const uint8_t access_code = mode & 0x07;
    sharing = mode & 0x70;
    if (access_code > dos::open_mode::read_write || sharing > dos::open_mode::deny_none) return false;
    access = access_code == dos::open_mode::read    ? access_read
             : access_code == dos::open_mode::write ? access_write
                                                    : access_read | access_write;
    return true;
}

// The lowest closed handle, or -1.
int free_handle() {
    const DosFiles& s = files();
    for (int i = 0; i < handle_count; ++i)
        if (s.handles[i].kind == Kind::closed) return i;
    return -1;
}

// Opens the host file for `access`: only a regular file, never waiting in the open (a FIFO, a
// device or a directory is refused, as DOS refuses to open a directory as a file). The open file,
// or null with the DOS error in `dos_error` and what the host said kept for the sysop.
std::unique_ptr<HostFile> open_host_file(const std::string& host, uint8_t access, int& dos_error) {
    HostFailure failure;
    auto file = host_files().open(host, (access & access_read) != 0, (access & access_write) != 0, failure);
    if (!file) {
        dos_error = dos_error_from_host(failure.error);
        files().last_open_failure = {host, failure.reason};
    }
    return file;
}

// The sharing record of the file open as `identity`: the one our other handles of it share, or a
// new one with an open of its own for the locks. Null when the file cannot be locked.
std::shared_ptr<SharedFile> sharing_record(const std::string& host, const FileIdentity& identity) {
    if (std::shared_ptr<SharedFile> shared = shared_file_for(identity)) return shared;
    auto shared = std::make_shared<SharedFile>();
    shared->identity = identity;
    // The locks are shared ones, which need a readable open whatever the handle's access.
    HostFailure failure;
    shared->lock_file = host_files().open(host, true, false, failure);
    if (!shared->lock_file || shared->lock_file->identity() != identity) return nullptr;
    return shared;
}

// Whether this open may join the others of the file, in this process and elsewhere; its markers
// are taken when it may.
int admit_open(const std::string& host, const FileIdentity& identity, uint8_t access, uint8_t sharing,
               std::shared_ptr<SharedFile>& shared_out) {
    for (const Handle& other : files().handles) {
        if (other.kind == Kind::file && other.shared->identity == identity &&
            conflict_in_process(other, access, sharing)) {
            return error::sharing_violation;
        }
    }
    std::shared_ptr<SharedFile> shared = sharing_record(host, identity);
    if (!shared) return error::access_denied;

    // Take our own markers first and only then look at the others', so that two processes opening
    // at the same moment can at worst both be refused, never both admitted.
    const uint8_t before = shared->markers;
    if (!apply_markers(*shared, before | markers_of(access, sharing))) return error::sharing_violation;
    if (conflict_elsewhere(*shared, access, sharing)) {
        apply_markers(*shared, before);
        return error::sharing_violation;
    }
    shared_out = std::move(shared);
    return 0;
}

int open_file(const char* dos_path, uint8_t mode, int& handle_out) {
    dos::OpenFailure& failure = files().last_open_failure;
    uint8_t access = 0, sharing = 0;
    if (!access_and_sharing(mode, access, sharing)) {
        failure = {"", "the program asked for an open mode DOS does not have"};
        return invalid_access_code;
    }
    std::string host;
    if (int e = dos_resolve_path(dos_path, host, &failure); e != 0) return e;
    const int handle = free_handle();
    if (handle < 0) {
        failure = {host, "the program has all its file handles open"};
        return error::too_many_open_files;
    }

    int dos_error = 0;
    std::unique_ptr<HostFile> file = open_host_file(host, access, dos_error);
    if (!file) return dos_error;
    std::shared_ptr<SharedFile> shared;
    if (int e = admit_open(host, file->identity(), access, sharing, shared); e != 0) {
        failure = {host, e == error::sharing_violation
                             ? "already open with a sharing mode that refuses this open"
                             : "its sharing locks could not be taken"};
        return e;
    }

    Handle& h = files().handles[handle];
    h.kind = Kind::file;
    h.file = std::move(file);
    h.access = access;
    h.sharing = sharing;
    h.shared = std::move(shared);
    ++h.shared->opens;
    handle_out = handle;
    return 0;
}

Handle* handle_at(uint16_t bx) {
    if (bx >= handle_count) return nullptr;
    Handle& h = files().handles[bx];
    return h.kind == Kind::closed ? nullptr : &h;
}

// 3Dh - open: DS:DX path, AL mode; AX handle.
void dos_open(Regs& r) {
    files().last_open_failure = {};
    int handle = -1;
    if (int e = open_file(static_cast<const char*>(r.ptr), r.al(), handle); e != 0) return fail(r, e);
    succeed(r, static_cast<uint16_t>(handle));
}

// 3Eh - close: BX handle.
void dos_close(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (h == nullptr) return fail(r, error::invalid_handle);
    close_handle(*h);
    succeed(r, r.ax);
}

// 3Fh - read: BX handle, CX count, DS:DX buffer; AX bytes read (0 at the end of the file).
void dos_read(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (h == nullptr) return fail(r, error::invalid_handle);
    if (h->kind != Kind::file) return succeed(r, 0);  // the console and NUL read as empty
    if (!(h->access & access_read)) return fail(r, error::access_denied);
    std::size_t got = 0;
    auto* buffer = static_cast<uint8_t*>(r.ptr);
    while (got < r.cx) {
        const int64_t n = h->file->read(buffer + got, r.cx - got);
        if (n < 0) {
            if (got == 0) return fail(r, error::access_denied);
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    succeed(r, static_cast<uint16_t>(got));
}

// 40h - write: BX handle, CX count, DS:DX buffer; AX bytes written. The console's bytes go
// through 02h one by one so that every hook on 21h sees them; a count of 0 on a file sets its
// end at the current position.
void dos_write(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (h == nullptr) return fail(r, error::invalid_handle);
    const uint16_t count = r.cx;
    const auto* bytes = static_cast<const uint8_t*>(r.ptr);
    switch (h->kind) {
        case Kind::console_out:
        case Kind::console_in:
            for (uint16_t i = 0; i < count; ++i) {
                Regs out;
                out.set_ah(0x02);
                out.set_dl(bytes[i]);
                int86(0x21, out);
            }
            return succeed(r, count);
        case Kind::null_device:
            return succeed(r, count);
        default:
            break;
    }
    if (!(h->access & access_write)) return fail(r, error::access_denied);
    if (count == 0) {
        const int64_t at = h->file->position();
        if (at < 0 || !h->file->truncate(at)) return fail(r, error::access_denied);
        return succeed(r, 0);
    }
    std::size_t put = 0;
    HostError write_error = HostError::none;
    while (put < count) {
        HostFailure failure;
        const int64_t n = h->file->write(bytes + put, count - put, failure);
        if (n <= 0) {
            write_error = n < 0 ? failure.error : HostError::disk_full;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // A full disk is a short count, as DOS reports it; anything else that wrote nothing fails.
    if (put == 0 && write_error != HostError::none && write_error != HostError::disk_full)
        return fail(r, error::access_denied);
    succeed(r, static_cast<uint16_t>(put));
}

// 42h - seek: AL origin, BX handle, CX:DX offset (signed); DX:AX new position.
void dos_seek(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (h == nullptr) return fail(r, error::invalid_handle);
    if (r.al() > dos::seek_from::end) return fail(r, invalid_function);
    if (h->kind != Kind::file) {
        r.dx = 0;
        return succeed(r, 0);
    }
    const int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
    // DOS itself would take a position before the start and fail the next read; the C runtime's
    // lseek refused it at once, which is what a door relies on when it seeks to a record number.
    const int64_t base = r.al() == dos::seek_from::start     ? 0
                         : r.al() == dos::seek_from::current ? h->file->position()
                                                             : h->file->size();
    if (base < 0 || base + offset < 0 || base + offset > static_cast<int64_t>(UINT32_MAX)) {
        return fail(r, invalid_function);
    }
    const int64_t at = h->file->set_position(base + offset);
    if (at < 0) return fail(r, invalid_function);
    r.dx = static_cast<uint16_t>(static_cast<uint32_t>(at) >> 16);
    succeed(r, static_cast<uint16_t>(at));
}

// 48h - allocate: BX paragraphs; AX segment, the block in `ptr`. On failure BX is the largest
// block still available. Every block costs one paragraph more for its arena header.
void dos_allocate(Regs& r) {
    DosFiles& s = files();
    const uint32_t wanted = r.bx;
    const uint32_t free_paragraphs = s.memory_paragraphs - s.used_paragraphs;
    if (wanted + 1 > free_paragraphs) {
        r.bx = static_cast<uint16_t>(free_paragraphs > 0 ? free_paragraphs - 1 : 0);
        return fail(r, insufficient_memory);
    }
    auto* block = new (std::nothrow) uint8_t[static_cast<std::size_t>(wanted) * 16 + 16]{};
    if (block == nullptr) {
        r.bx = 0;
        return fail(r, insufficient_memory);
    }
    s.blocks[block] = wanted + 1;
    s.used_paragraphs += wanted + 1;
    r.ptr = block;
    succeed(r, s.next_segment);
    s.next_segment = static_cast<uint16_t>(s.next_segment + wanted + 1);
}

// 49h - release: the block in `ptr2` (ES).
void dos_release(Regs& r) {
    DosFiles& s = files();
    auto it = s.blocks.find(r.ptr2);
    if (it == s.blocks.end()) return fail(r, invalid_block);
    s.used_paragraphs -= it->second;
    delete[] static_cast<uint8_t*>(it->first);
    s.blocks.erase(it);
    succeed(r, r.ax);
}

void boot_files(const MachineConfig& config) {
    dos_boot(config);
    internal::register_dos_function(0x3D, dos_open);
    internal::register_dos_function(0x3E, dos_close);
    internal::register_dos_function(0x3F, dos_read);
    internal::register_dos_function(0x40, dos_write);
    internal::register_dos_function(0x42, dos_seek);
    internal::register_dos_function(0x48, dos_allocate);
    internal::register_dos_function(0x49, dos_release);
}

void shutdown_files() {
    for (Handle& h : files().handles) close_handle(h);
}

}  // namespace

const internal::Module internal::dos_files_module{"dos files", boot_files, shutdown_files};

void dos_boot(const MachineConfig& config) {
    reset_files(config);
}

const dos::OpenFailure& dos::last_open_failure() {
    return files().last_open_failure;
}

}  // namespace pc
