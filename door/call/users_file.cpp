// The USERS file on disk.
#include "door/call/users_file.h"

#include <cstring>

#include "door/call/drop_files.h"
#include "door/call/local_report.h"
#include "pc/dos.h"

namespace {

constexpr const char* allocation_failed = "Unable to allocate memory\n";
constexpr const char* open_failed = "Unable to open USERS file!\n";
constexpr const char* seek_failed = "Error finding USER record!\n";
constexpr const char* read_failed = "Error reading USERS\n";

int refuse(const char* message, int handle) {
    door_report_local(message);
    if (handle >= 0) pc::dos::close(handle);
    pc::dos::release(door_state.users_record_image);
    door_state.users_record_image = nullptr;
    return 0;
}

}  // namespace

int door_lookup_user_record(const char* path, uint16_t size, CallerRecord* record) {
    DoorState& s = door_state;
    uint16_t record_size = s.pcboard_old_layout ? users_old_record_size : size;
    if (record_size != users_record_size && record_size != users_old_record_size)
        record_size = users_record_size;

    s.users_record_image = static_cast<uint8_t*>(pc::dos::allocate(users_record_size));
    if (!s.users_record_image) {
        door_report_local(allocation_failed);
        return 0;
    }
    // a record cut short by the end of the file reads as zeros past its end
    std::memset(s.users_record_image, 0, users_record_size);

    int handle = -1;
    if (pc::dos::open(path ? path : "", pc::dos::open_mode::read_write | pc::dos::open_mode::deny_none,
                      handle) != 0) {
        door_report_local(open_failed);
        door_report_why_not_opened();
        return refuse("", -1);
    }

    // record numbers count from 1; record 0 would lie before the file
    uint32_t position = 0;
    int32_t offset = (static_cast<int32_t>(s.user_record_number) - 1) * record_size;
    if (s.user_record_number == 0 || pc::dos::seek(handle, offset, pc::dos::seek_from::start, position) != 0)
        return refuse(seek_failed, handle);
    if (door_read_block(handle, s.users_record_image, record_size) == 0) return refuse(read_failed, handle);
    // leave the file at the start of the caller's record, however much of it there was
    if (pc::dos::seek(handle, offset, pc::dos::seek_from::start, position) != 0)
        return refuse(seek_failed, handle);

    uint8_t page_length =
        users_record_decode(s.users_record_image, record_size, s.user_record_number, *record);
    if (record_size == users_record_size) s.page_length = page_length;
    s.users_file_handle = handle;
    return 1;
}
