// Reports for the sysop alone: the text goes to the local screen and to the machine's notice.
#include "door/call/local_report.h"

#include "door/base/door_state.h"
#include "door/call/call_log.h"
#include "door/io/output.h"
#include "pc/dos.h"
#include "pc/pc.h"

namespace {

constexpr const char* bell_line = "\a\r\n";
constexpr const char* allocation_failed = "Unable to allocate memory\n";
constexpr const char* open_failed = "ERROR: Unable to open: ";
constexpr const char* read_failed = "Error reading: ";
constexpr const char* no_port_named = "ERROR: No port (COMn, COM0 or LOCAL) in: ";
constexpr const char* write_failed = "Error writing: ";
constexpr const char* line_end = "\r\n";

}  // namespace

void door_report_local(const char* text) {
    local_write(text);
    pc::sysop_notice(text);
    door_log_note_report(text);
}

void door_report_file_error(int kind, const char* path) {
    door_report_local(bell_line);
    if (kind == file_error::allocation) {
        door_report_local(allocation_failed);
        return;
    }
    if (kind == file_error::write) {
        // at shut-down: the image stays, and the exit message follows on a line of its own
        door_report_local(write_failed);
        door_report_local(path ? path : "");
        door_report_local(line_end);
        return;
    }
    door_report_local(kind == file_error::open      ? open_failed
                      : kind == file_error::no_port ? no_port_named
                                                    : read_failed);
    door_report_local(path ? path : "");
    pc::dos::release(door_state.drop_image);
    door_state.drop_image = nullptr;
}
