// The drop files on disk: reading them at start-up and, for PCBOARD.SYS, writing the image back.
#include "door/call/drop_files.h"

#include <cstring>

#include "door/call/local_report.h"
#include "door/console/timekeeping.h"
#include "pc/dos.h"

uint16_t door_read_block(int handle, void* buffer, uint16_t n) {
    uint16_t got = 0;
    if (pc::dos::read(handle, buffer, n, got) != 0) return 0;
    return got;
}

int door_write_block(int handle, const void* buffer, uint16_t n) {
    // a write that takes part of the bytes is carried on from where it stopped, so the file gets
    // the whole block or the caller learns that it did not
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        uint16_t put = 0;
        if (pc::dos::write(handle, bytes, n, put) != 0 || put == 0) return 0;
        bytes += put;
        n = static_cast<uint16_t>(n - put);
    }
    return 1;
}

namespace {

void close_drop_file() {
    if (door_state.drop_file_handle >= 0) pc::dos::close(door_state.drop_file_handle);
    door_state.drop_file_handle = -1;
}

// Reads the start of the drop file into drop_image; the file stays open, at offset 0.
// Returns the count read, or 0 after reporting.
uint16_t read_drop_file(const char* path, uint16_t max_bytes, uint8_t open_mode) {
    uint32_t position = 0;
    if (pc::dos::open(path, open_mode, door_state.drop_file_handle) != 0) {
        door_state.drop_file_handle = -1;
        door_report_file_error(file_error::open, path);
        return 0;
    }
    uint16_t got = 0;
    if (pc::dos::seek(door_state.drop_file_handle, 0, pc::dos::seek_from::start, position) == 0)
        got = door_read_block(door_state.drop_file_handle, door_state.drop_image, max_bytes);
    if (got == 0 || pc::dos::seek(door_state.drop_file_handle, 0, pc::dos::seek_from::start, position) != 0) {
        close_drop_file();
        door_report_file_error(file_error::read, path);
        return 0;
    }
    door_state.drop_image_size = got;
    return got;
}

bool allocate_drop_image(uint16_t bytes) {
    door_state.drop_image = static_cast<uint8_t*>(pc::dos::allocate(bytes));
    if (!door_state.drop_image) {
        door_report_file_error(file_error::allocation, nullptr);
        return false;
    }
    std::memset(door_state.drop_image, 0, bytes);
    return true;
}

}  // namespace

int door_read_pcboard_sys(const char* path, uint16_t size) {
    if (size > pcboard_sys_size) size = pcboard_sys_size;
    // no other program may touch the file while the call runs: it goes back to the board at the end
    constexpr uint8_t mode = pc::dos::open_mode::read_write | pc::dos::open_mode::deny_all;
    if (!allocate_drop_image(pcboard_sys_size)) return 1;
    uint16_t got = read_drop_file(path, size, mode);
    if (got == 0) return 1;
    if (pcboard_sys_decode(door_state.drop_image, got, door_state) != 0) {
        close_drop_file();
        door_report_file_error(file_error::read, path);
        return 1;
    }
    return 0;
}

int door_read_text_drop_file(const char* path) {
    constexpr uint8_t mode = pc::dos::open_mode::read_write | pc::dos::open_mode::deny_none;
    // one byte more than is read, so the text is always terminated
    if (!allocate_drop_image(text_drop_max_bytes + 1)) return 1;
    uint16_t got = read_drop_file(path, text_drop_max_bytes, mode);
    if (got == 0) return 1;
    if (!text_drop_decode(door_state.drop_file_kind, reinterpret_cast<const char*>(door_state.drop_image),
                          got, door_state)) {
        // a local call here would leave the caller waiting on the line, unanswered
        close_drop_file();
        door_report_file_error(file_error::no_port, path);
        return 1;
    }
    // the logon is now, whatever the file says
    char now[9];
    door_time_string(now);
    std::memcpy(door_state.logon_time, now, 5);
    door_state.logon_time[5] = 0;
    return 0;
}

void door_pcboard_write_back(uint8_t reason) {
    DoorState& s = door_state;
    if (s.drop_file_kind != DropFileKind::pcboard || !s.drop_image || s.drop_file_handle < 0) return;
    if (reason == exit_reason::logged_off) {
        // the caller has logged off: the board must find no caller in the file
        std::memset(s.drop_image + 9, ' ', 127 - 9 + 1);
    } else {
        s.time_credit_saved = static_cast<int16_t>(s.time_credit_saved + s.time_credit);
        s.time_credit = 0;
        door_drop_put_word(static_cast<uint16_t>(s.time_credit_saved), s.pcboard_old_layout ? 119 : 78);
        // the minutes left as they are now, not as the last input wait saw them: a long restore
        // runs without any wait
        if (!s.pcboard_old_layout) door_drop_put_word(static_cast<uint16_t>(door_minutes_left()), 109);
    }
    // one write of the whole image from offset 0, so the board never finds half of it
    uint32_t position = 0;
    if (pc::dos::seek(s.drop_file_handle, 0, pc::dos::seek_from::start, position) != 0 ||
        !door_write_block(s.drop_file_handle, s.drop_image, s.drop_image_size)) {
        // a full disk leaves the file short: the sysop must hear of it, shut-down goes on
        door_report_file_error(file_error::write, s.drop_file_path);
    }
}
